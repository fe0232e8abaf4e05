import com.qorv.tarvane6.controls.jni.ControlJNI;
import com.qorv.tarvane6.jni.ErrorReportingJNI;
import com.qorv.tarvane6.jni.HardwareJNI;
import com.qorv.tarvane6.jni.PlatformJNI;
import com.qorv.tarvane6.jni.StatusSignalJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.nio.file.Paths;
import java.util.Locale;
import java.util.concurrent.locks.LockSupport;

// A Java robot program against simulated motor controllers, on the natives of
// tarvane-jni.jar: loads the simulation build with System.load, creates a
// Drakmor (3), a Quellis (4) and an Auklin2 (5) inertial measurement unit,
// keeps the robot enabled, moves the rotor of each motor controller by a small
// physics model every millisecond, drives both open loop (duty cycle 0.25 for
// 2 s, 6 V for 2 s, then neutral for 2 s) and prints six status signals of
// each device every 250 ms in columns under one header line, the same lines
// as examples/sim_robot.c. The devices keep their default neutral mode,
// coast: after neutral the bridge is off, the currents are 0 and the rotors
// slow down through their friction alone. The Auklin2's yaw and undervoltage
// fault are printed once at the end. A call that fails ends the program with
// exit code 1 after the library has reported the status. The devices keep
// their simulated flash files in the working directory.
//
//   java -Xcheck:jni -cp tarvane-jni.jar:<this class> SimRobot <path of libQORV_TarvaneTools_Sim.so>
public final class SimRobot {
    private static final String BUS = "";

    // Device kind, id and model name of each simulated motor controller, and
    // the velocity constant (rpm per volt) of its motor as the device computes
    // its currents: the Drakmor's integrated motor turns 483.3 rpm per volt,
    // the Quellis with its default motor type 615.9 rpm per volt (the MotorKV it
    // reports). With no load the rotor turns at this many rpm per volt of motor
    // voltage: its free speed. The torque per ampere follows: 60 / (2π × rpm per
    // volt) Nm/A, 0.0198 for the Drakmor, 0.0155 for the Quellis.
    private static final String[] NAMES = {"Drakmor", "Quellis"};
    private static final int[] TYPES = {5, 8};
    private static final int[] IDS = {3, 4};
    private static final String[] MODELS = {"drakmor", "quellis"};
    private static final double[] RPM_PER_VOLT = {483.3333333333333, 615.9167};

    private static final String[] SIGNAL_NAMES = {"RotorVelocity", "RotorPosition", "SupplyVoltage",
        "StatorCurrent", "SupplyCurrent", "TorqueCurrent"};
    private static final int[] SIGNAL_IDS = {2041, 2042, 2037, 2035, 2036, 2034};

    // The inertial measurement unit and the signals printed for it.
    private static final String IMU_NAME = "Auklin2";
    private static final int IMU_TYPE = 7;
    private static final int IMU_ID = 5;
    private static final String IMU_MODEL = "auklin 2";
    private static final String[] IMU_SIGNAL_NAMES = {"Yaw", "Fault_Undervoltage"};
    private static final int[] IMU_SIGNAL_IDS = {973, 10010};

    // Milliseconds of each phase, and how often things happen.
    private static final int DUTY_MS = 2000;
    private static final int VOLTAGE_MS = 2000;
    private static final int NEUTRAL_MS = 2000;
    private static final int PRINT_PERIOD_MS = 250;
    private static final int REQUEST_PERIOD_MS = 10;
    private static final int FEED_PERIOD_MS = 20;

    // What each rotor drives: its inertia (kg m²), the drag of its load (Nm per
    // rad/s) and the friction of its bearings (Nm). The same for both motors.
    // The device's current follows its motor voltage pass by pass: on a busy
    // machine, where this loop's passes come late, the rotor can overshoot its
    // free speed for a moment, with a braking current, before it settles.
    private static final double INERTIA = 0.0015;
    private static final double LOAD_DRAG = 0.0001;
    private static final double FRICTION = 0.005;
    // The longest step the rotor model takes: after a longer pause of this loop
    // the current read is too old to be applied for the whole time.
    private static final double MAX_STEP_SECONDS = 0.02;

    // The columns: time, device, the request being sent, the six signals, the read status.
    private static final String HEADER_FORMAT = "%6s  %-9s  %-15s %13s %13s %13s %13s %13s %13s %6s";
    private static final String ROW_FORMAT = "%6.2f  %-9s  %-15s %13.3f %13.3f %13.3f %13.3f %13.3f %13.3f %6d";

    private SimRobot() {}

    // Ends the program when `status` is an error: the library reports the
    // status with its description, the simulated devices go away.
    private static void check(int status, String what) {
        if (status >= 0) return;
        ErrorReportingJNI.reportStatusCode(status, "SimRobot: " + what);
        fail(what + " failed with status " + status);
    }

    private static void fail(String why) {
        System.err.println("SimRobot: " + why);
        PlatformJNI.JNI_SimDestroyAll();
        System.exit(1);
    }

    private static int hashOf(String device, int id, String model) {
        final int hash = HardwareJNI.getDeviceHash(id, model, BUS);
        if (hash == 0) fail(device + ": the library knows no model " + model);
        return hash;
    }

    private static StatusSignalJNI signalOf(int hash, int id) {
        final StatusSignalJNI signal = new StatusSignalJNI();
        signal.network = BUS;
        signal.deviceHash = hash;
        signal.spn = id;
        return signal;
    }

    // Reads the signals; returns the first non-zero status.
    private static int refresh(StatusSignalJNI[] signals, String device, String[] names) {
        int status = 0;
        for (int s = 0; s < signals.length; ++s) {
            final int read = signals[s].JNI_RefreshSignal(0.0);
            check(read, device + ": " + names[s]);
            if (status == 0) status = read;
        }
        return status;
    }

    // One step of a rotor of `rpmPerVolt` under the torque-producing current
    // `amperes` for dt seconds: velocity in rotations per second, position in
    // rotations, element d of each array.
    private static void moveRotor(double rpmPerVolt, double amperes, double dt, double[] velocity,
            double[] position, int d) {
        final double newtonMetresPerAmpere = 60.0 / (2.0 * Math.PI * rpmPerVolt);
        final double torque = newtonMetresPerAmpere * amperes - LOAD_DRAG * 2.0 * Math.PI * velocity[d];
        double v = velocity[d] + torque / INERTIA / (2.0 * Math.PI) * dt;
        // The bearings' friction slows the rotor down to a stop, never past it.
        final double slowing = FRICTION / INERTIA / (2.0 * Math.PI) * dt;
        if (v > slowing) {
            v -= slowing;
        } else if (v < -slowing) {
            v += slowing;
        } else {
            v = 0.0;
        }
        velocity[d] = v;
        position[d] += v * dt;
    }

    public static void main(String[] args) {
        if (args.length > 0) {
            System.load(Paths.get(args[0]).toAbsolutePath().toString());
        } else {
            System.loadLibrary("QORV_TarvaneTools_Sim");
        }
        check(UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1), "no diagnostics server");

        final int devices = NAMES.length;
        final int[] hashes = new int[devices];
        final StatusSignalJNI[][] signals = new StatusSignalJNI[devices][SIGNAL_IDS.length];
        for (int d = 0; d < devices; ++d) {
            final String device = NAMES[d] + " " + IDS[d];
            hashes[d] = hashOf(device, IDS[d], MODELS[d]);
            check(PlatformJNI.JNI_SimCreate(TYPES[d], IDS[d]), device + ": create");
            check(PlatformJNI.JNI_SimSetPhysicsInput(TYPES[d], IDS[d], "SupplyVoltage", 12.0),
                    device + ": supply voltage");
            for (int s = 0; s < SIGNAL_IDS.length; ++s) signals[d][s] = signalOf(hashes[d], SIGNAL_IDS[s]);
        }
        // An Auklin2 without a supply reads 0 V and reports an undervoltage after
        // 301 passes: it gets the 12 V the motors get.
        final String imu = IMU_NAME + " " + IMU_ID;
        final int imuHash = hashOf(imu, IMU_ID, IMU_MODEL);
        check(PlatformJNI.JNI_SimCreate(IMU_TYPE, IMU_ID), imu + ": create");
        check(PlatformJNI.JNI_SimSetPhysicsInput(IMU_TYPE, IMU_ID, "SupplyVoltage", 12.0), imu + ": supply voltage");
        final StatusSignalJNI[] imuSignals = new StatusSignalJNI[IMU_SIGNAL_IDS.length];
        for (int s = 0; s < IMU_SIGNAL_IDS.length; ++s) imuSignals[s] = signalOf(imuHash, IMU_SIGNAL_IDS[s]);

        // The rotor of each device: velocity (rotations per second) and position (rotations).
        final double[] velocity = new double[devices];
        final double[] position = new double[devices];
        String request = "";
        final int totalMs = DUTY_MS + VOLTAGE_MS + NEUTRAL_MS;
        long deadline = System.nanoTime();
        long last = deadline;
        for (int ms = 0; ms <= totalMs; ++ms) {
            if (ms % FEED_PERIOD_MS == 0) UnmanagedJNI.JNI_FeedEnable(100);

            // Each rotor moves by the time that really passed since the last
            // pass, as the firmware steps by the time that really passed.
            final long now = System.nanoTime();
            final double dt = Math.min((now - last) * 1e-9, MAX_STEP_SECONDS);
            last = now;
            for (int d = 0; d < devices; ++d) {
                final double amperes = PlatformJNI.JNI_SimGetPhysicsValue(TYPES[d], IDS[d], "TorqueCurrent");
                moveRotor(RPM_PER_VOLT[d], amperes, dt, velocity, position, d);
                check(PlatformJNI.JNI_SimSetPhysicsInput(TYPES[d], IDS[d], "RotorVelocity", velocity[d]),
                        NAMES[d] + ": rotor velocity");
                check(PlatformJNI.JNI_SimSetPhysicsInput(TYPES[d], IDS[d], "RawRotorPosition", position[d]),
                        NAMES[d] + ": rotor position");
            }

            if (ms > 0 && ms % PRINT_PERIOD_MS == 0) {
                if (ms == PRINT_PERIOD_MS) {
                    // The units of the columns, then the header.
                    final StringBuilder units = new StringBuilder("units: time s");
                    for (int s = 0; s < SIGNAL_IDS.length; ++s) {
                        units.append(", ").append(SIGNAL_NAMES[s]).append(' ').append(signals[0][s].JNI_GetUnits());
                    }
                    System.out.println(units);
                    System.out.println(String.format(Locale.ROOT, HEADER_FORMAT, "time", "device", "request",
                            SIGNAL_NAMES[0], SIGNAL_NAMES[1], SIGNAL_NAMES[2], SIGNAL_NAMES[3], SIGNAL_NAMES[4],
                            SIGNAL_NAMES[5], "status"));
                }
                for (int d = 0; d < devices; ++d) {
                    final StatusSignalJNI[] row = signals[d];
                    final int status = refresh(row, NAMES[d], SIGNAL_NAMES);
                    System.out.println(String.format(Locale.ROOT, ROW_FORMAT, ms / 1000.0, NAMES[d] + " " + IDS[d],
                            request, row[0].value, row[1].value, row[2].value, row[3].value, row[4].value,
                            row[5].value, status));
                }
                System.out.flush();
            }

            if (ms % REQUEST_PERIOD_MS == 0) {
                for (int d = 0; d < devices; ++d) {
                    if (ms < DUTY_MS) {
                        check(ControlJNI.JNI_RequestControlDutyCycleOut(BUS, hashes[d], 100, 0.25, false, false,
                                false, false, false, false), NAMES[d] + ": duty cycle");
                        request = "duty 0.25";
                    } else if (ms < DUTY_MS + VOLTAGE_MS) {
                        check(ControlJNI.JNI_RequestControlVoltageOut(BUS, hashes[d], 100, 6.0, false, false, false,
                                false, false, false), NAMES[d] + ": voltage");
                        request = "voltage 6 V";
                    } else if (ms == DUTY_MS + VOLTAGE_MS) {
                        check(ControlJNI.JNI_RequestControlNeutralOut(BUS, hashes[d], 0, false),
                                NAMES[d] + ": neutral");
                        request = "neutral (coast)";
                    }
                }
            }

            deadline += 1_000_000L;
            for (long wait = deadline - System.nanoTime(); wait > 0; wait = deadline - System.nanoTime()) {
                LockSupport.parkNanos(wait);
            }
        }

        // The inertial measurement unit at the end.
        final int imuStatus = refresh(imuSignals, IMU_NAME, IMU_SIGNAL_NAMES);
        final StringBuilder line = new StringBuilder(String.format(Locale.ROOT, "%6.2f  %s:", totalMs / 1000.0, imu));
        for (int s = 0; s < imuSignals.length; ++s) {
            final String units = imuSignals[s].JNI_GetUnits();
            line.append(String.format(Locale.ROOT, " %s %.3f%s%s", IMU_SIGNAL_NAMES[s], imuSignals[s].value,
                    units.isEmpty() ? "" : " ", units));
            if (s + 1 < imuSignals.length) line.append(',');
        }
        line.append(" (status ").append(imuStatus).append(')');
        System.out.println(line);
        System.out.flush();

        check(PlatformJNI.JNI_SimDestroyAll(), "destroy the simulated devices");
    }
}
