#!/usr/bin/env python3
"""The example robot program, in C and in Java, as a new user runs it.

Both programs run at the same time, each in a work directory of its own,
against the simulation build. Their printouts must have the same units line
and header and the same fixed columns, and must show motors that move like
motors: under duty 0.25 both currents are positive while the rotors speed up
and settle at a small value near the motor's free speed; after neutral (the
default neutral mode, coast) the currents are 0 and the rotors slow down; no
rotor ever turns faster than its motor's free speed at the applied voltage.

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
# The motor voltage of each request, and how far above the free speed a
# reading may lie (the rotor readout's steps, a loaded machine's late passes).
REQUEST_VOLTS = {"duty 0.25": 0.25 * SUPPLY_VOLTS, "voltage 6 V": 6.0, "neutral (coast)": 6.0}
FREE_SPEED_MARGIN = 1.05
# A settled current under duty 0.25 is small: at most a tenth of what
# either motor draws stalled at 3 V.
SETTLED_AMPERES = 5.0
# Rows a little slower than the row before still count as not slower: the
# readout's steps are 1/204.8 rotation per second.
VELOCITY_NOISE = 0.05

COLUMNS = ["RotorVelocity", "RotorPosition", "SupplyVoltage", "StatorCurrent", "SupplyCurrent", "TorqueCurrent"]
# time, device, request, the six signals, status: fixed widths.
ROW = re.compile(r"^([ \d.]{6})  (.{9})  (.{15})" + r" ([ \d.-]{13})" * 6 + r" ([ \d-]{6})$")
IMU = re.compile(r"^  6\.00  Auklin2 5: Yaw (-?\d+\.\d{3}) deg, Fault_Undervoltage (\d+\.\d{3}) \(status (-?\d+)\)$")
JNI_WARNING = re.compile(r"WARNING in native method|WARNING: JNI|FATAL ERROR in native method")
TIMEOUT_S = 300


def run_both(sim_robot, java, class_path, library, java_env):
    """Starts both programs at once and returns (stdout, stderr, exit code) of each."""
    with tempfile.TemporaryDirectory(prefix="tarvane-sim-robot-") as work:
        c_dir = os.path.join(work, "c")
        java_dir = os.path.join(work, "java")
        os.mkdir(c_dir)
        os.mkdir(java_dir)
        env = dict(os.environ)
        env.update(java_env)
        children = [
            subprocess.Popen([sim_robot, library], cwd=c_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True),
            subprocess.Popen([java, "-Xcheck:jni", "-cp", class_path, "SimRobot", library], cwd=java_dir, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True),
        ]
        results = []
        for child in children:
            out, err = child.communicate(timeout=TIMEOUT_S)
            results.append((out, err, child.returncode))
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
        assert 0.0 <= r["RotorVelocity"] <= free * FREE_SPEED_MARGIN, (
            f"{where}: {r['RotorVelocity']} rps at {r['time']} s, free speed {free:.3f} rps")

    duty, volts, coast = rows[:8], rows[8:16], rows[16:]
    free_duty = RPM_PER_VOLT[device] * REQUEST_VOLTS["duty 0.25"] / 60.0
    for r in duty:
        for column in ("StatorCurrent", "SupplyCurrent", "TorqueCurrent"):
            assert r[column] > 0.0, f"{where}: {column} {r[column]} A at {r['time']} s under duty"
    for before, after in zip(duty, duty[1:]):
        assert after["RotorVelocity"] >= before["RotorVelocity"] - VELOCITY_NOISE, (
            f"{where}: slower under duty at {after['time']} s")
    settled = duty[-1]
    assert settled["TorqueCurrent"] < SETTLED_AMPERES and settled["StatorCurrent"] < SETTLED_AMPERES, (
        f"{where}: {settled['StatorCurrent']} A at the end of duty")
    assert settled["RotorVelocity"] >= 0.9 * free_duty, (
        f"{where}: {settled['RotorVelocity']} rps at the end of duty, free speed {free_duty:.3f}")
    assert volts[-1]["RotorVelocity"] > settled["RotorVelocity"], f"{where}: not faster at 6 V"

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


def main():
    sim_robot, java, class_path, library = sys.argv[1:5]
    java_env = dict(item.split("=", 1) for item in sys.argv[5:])
    results = run_both(sim_robot, java, class_path, library, java_env)
    layouts = []
    for name, (out, err, code) in zip(("C", "Java"), results):
        assert code == 0, f"{name}: exit code {code}\n{out}\n{err}"
        assert not JNI_WARNING.search(out + err), f"{name}: {err}"
        units, header, rows = table(name, out)
        for device in RPM_PER_VOLT:
            check_motor(name, device, [r for r in rows if r["device"] == device])
        assert len(rows) == 48, f"{name}: {len(rows)} rows"
        layouts.append((units, header))
    assert layouts[0] == layouts[1], f"C and Java differ:\n{layouts[0]}\n{layouts[1]}"
    print(results[0][0])
    print(results[1][0])


if __name__ == "__main__":
    main()
