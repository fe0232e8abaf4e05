#!/usr/bin/env python3
"""The example robot program, in C and in Java, as a new user runs it.

The programs run one after the other, each in a work directory of its own,
against the simulation build, as scripts/demo runs them. Their printouts must
have the same units line and header and the same fixed columns, and must show
motors that move like motors: under duty 0.25 and then 6 V the rotors speed
up and settle near the motor's free speed at a small positive current; after
neutral (the default neutral mode, coast) the currents are 0 and the rotors
slow down.

What is checked is what holds however far the programs fall behind on a busy
machine: the ends of the phases, where the rotors have settled, and the coast.
On the way there a late pass shows: the device's current follows its motor
voltage pass by pass, so passes far apart let the rotor overshoot its free
speed a little (with a braking current), and a stall longer than the enable's
100 ms lets the device coast until the program catches up.

  sim_robot_example_test.py <sim_robot> <java> <class path> <simulation library>
                            [<VAR=value> of the Java program's environment]...
"""
import os
import re
import subprocess
import sys
import tempfile

# The free speed of each motor: the velocity constant (rpm per volt) with
# which its device computes the currents, times the motor voltage.
RPM_PER_VOLT = {"Drakmor 3": 483.3333333333333, "Quellis 4": 615.9167}
SUPPLY_VOLTS = 12.0
# The motor voltage of each request; how far above the free speed a settled
# reading may lie (the rotor readout's steps), and any reading on the way
# (a loaded machine's overshoot).
REQUEST_VOLTS = {"duty 0.25": 0.25 * SUPPLY_VOLTS, "voltage 6 V": 6.0, "neutral (coast)": 6.0}
FREE_SPEED_MARGIN = 1.05
OVERSHOOT_MARGIN = 1.3
# A settled current under duty 0.25 is small: at most a tenth of what
# either motor draws stalled at 3 V.
SETTLED_AMPERES = 5.0
# Rows a little faster than the row before still count as not faster: the
# readout's steps are 1/204.8 rotation per second.
VELOCITY_NOISE = 0.05
# The rows at the end of a driven phase that count as settled.
SETTLED_ROWS = 2

COLUMNS = ["RotorVelocity", "RotorPosition", "SupplyVoltage", "StatorCurrent", "SupplyCurrent", "TorqueCurrent"]
# time, device, request, the six signals, status: fixed widths.
ROW = re.compile(r"^([ \d.]{6})  (.{9})  (.{15})" + r" ([ \d.-]{13})" * 6 + r" ([ \d-]{6})$")
IMU = re.compile(r"^  6\.00  Auklin2 5: Yaw (-?\d+\.\d{3}) deg, Fault_Undervoltage (\d+\.\d{3}) \(status (-?\d+)\)$")
JNI_WARNING = re.compile(r"WARNING in native method|WARNING: JNI|FATAL ERROR in native method")
TIMEOUT_S = 300


def run_both(sim_robot, java, class_path, library, java_env):
    """Runs the C program, then the Java one; returns (stdout, stderr, exit code) of each."""
    with tempfile.TemporaryDirectory(prefix="tarvane-sim-robot-") as work:
        env = dict(os.environ)
        env.update(java_env)
        runs = [("c", [sim_robot, library], None),
                ("java", [java, "-Xcheck:jni", "-cp", class_path, "SimRobot", library], env)]
        results = []
        for name, command, run_env in runs:
            directory = os.path.join(work, name)
            os.mkdir(directory)
            done = subprocess.run(command, cwd=directory, env=run_env, capture_output=True, text=True,
                                  timeout=TIMEOUT_S)
            results.append((done.stdout, done.stderr, done.returncode))
        return results


def table(name, out):
    """The program's own lines (the library's start with "[tarvane"): units, header, rows, IMU line."""
    lines = [line for line in out.splitlines() if line and not line.startswith("[tarvane")]
    assert len(lines) >= 3, f"{name}: too few lines:\n{out}"
    units, header, rows, last = lines[0], lines[1], lines[2:-1], lines[-1]
    assert header.split() == ["time", "device", "request"] + COLUMNS + ["status"], f"{name}: header {header!r}"
    parsed = []
    for row in rows:
        match = ROW.match(row)
        assert match and len(row) == len(header), f"{name}: not in the columns of the header:\n{header}\n{row}"
        fields = [f.strip() for f in match.groups()]
        values = dict(zip(COLUMNS, map(float, fields[3:9])))
        parsed.append({"time": float(fields[0]), "device": fields[1], "request": fields[2], "status": int(fields[9]),
                       **values})
    imu = IMU.match(last)
    assert imu, f"{name}: the Auklin2 line is {last!r}"
    assert float(imu.group(2)) == 0.0, f"{name}: the Auklin2 reports an undervoltage: {last!r}"
    return units, header, parsed


def check_motor(name, device, rows):
    where = f"{name} {device}"
    # Every 0.25 s from 0.25 s to 6 s; 2 s of each request.
    assert [r["time"] for r in rows] == [0.25 * k for k in range(1, 25)], f"{where}: times {[r['time'] for r in rows]}"
    expected = ["duty 0.25"] * 8 + ["voltage 6 V"] * 8 + ["neutral (coast)"] * 8
    assert [r["request"] for r in rows] == expected, f"{where}: requests {[r['request'] for r in rows]}"
    for r in rows:
        assert r["status"] >= 0, f"{where}: read status {r['status']} at {r['time']} s"
        free = RPM_PER_VOLT[device] * REQUEST_VOLTS[r["request"]] / 60.0
        assert 0.0 <= r["RotorVelocity"] <= free * OVERSHOOT_MARGIN, (
            f"{where}: {r['RotorVelocity']} rps at {r['time']} s, free speed {free:.3f} rps")

    duty, volts, coast = rows[:8], rows[8:16], rows[16:]
    # Each driven phase ends settled near the free speed of its voltage, at a
    # small positive current, faster than it began.
    before = {"RotorVelocity": 0.0}
    for phase in (duty, volts):
        request = phase[0]["request"]
        free = RPM_PER_VOLT[device] * REQUEST_VOLTS[request] / 60.0
        for r in phase[-SETTLED_ROWS:]:
            for column in ("StatorCurrent", "SupplyCurrent", "TorqueCurrent"):
                assert 0.0 < r[column] < SETTLED_AMPERES, (
                    f"{where}: {column} {r[column]} A at {r['time']} s, settled under {request}")
            assert 0.9 * free <= r["RotorVelocity"] <= free * FREE_SPEED_MARGIN, (
                f"{where}: {r['RotorVelocity']} rps at {r['time']} s, settled under {request}, free speed {free:.3f}")
        assert phase[-1]["RotorVelocity"] > before["RotorVelocity"], f"{where}: not faster under {request}"
        before = phase[-1]

    # Coast: the bridge is off, nothing drives or brakes the rotor; it slows
    # down through friction. The first row may still show the last driven frame.
    for r in coast[1:]:
        for column in ("StatorCurrent", "SupplyCurrent", "TorqueCurrent"):
            assert abs(r[column]) < 0.005, f"{where}: {column} {r[column]} A at {r['time']} s in coast"
    for before, after in zip([volts[-1]] + coast, coast):
        assert after["RotorVelocity"] <= before["RotorVelocity"] + VELOCITY_NOISE, (
            f"{where}: faster in coast at {after['time']} s")
    assert coast[-1]["RotorVelocity"] < volts[-1]["RotorVelocity"] - 1.0, (
        f"{where}: {volts[-1]['RotorVelocity']} rps before neutral, {coast[-1]['RotorVelocity']} rps 2 s later")
    assert coast[-1]["RotorVelocity"] > 0.0, f"{where}: stopped within 2 s of coasting"


def check(results):
    layouts = []
    for name, (out, err, code) in zip(("C", "Java"), results):
        assert code == 0, f"{name}: exit code {code}"
        assert not JNI_WARNING.search(out + err), f"{name}: a JNI warning"
        units, header, rows = table(name, out)
        for device in RPM_PER_VOLT:
            check_motor(name, device, [r for r in rows if r["device"] == device])
        assert len(rows) == 48, f"{name}: {len(rows)} rows"
        layouts.append((units, header))
    assert layouts[0] == layouts[1], f"C and Java differ:\n{layouts[0]}\n{layouts[1]}"


def main():
    sim_robot, java, class_path, library = sys.argv[1:5]
    java_env = dict(item.split("=", 1) for item in sys.argv[5:])
    results = run_both(sim_robot, java, class_path, library, java_env)
    # Both printouts come first, whatever the outcome, for the one who reads a failure.
    for name, (out, err, code) in zip(("C", "Java"), results):
        print(f"--- {name} (exit code {code})\n{out}\n--- {name}, standard error\n{err}")
    check(results)


if __name__ == "__main__":
    main()
