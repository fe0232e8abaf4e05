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
// Drakmor (3) and a Quellis (4), keeps the robot enabled, runs a small physics
// loop for each rotor every millisecond, drives both open loop (duty cycle
// 0.25 for 2 s, 6 V for 3 s, then neutral) and prints six status signals of
// each device every 100 ms, fifty times from 0.3 s on. A call that fails ends
// the program with exit code 1 after the library has reported the status.
// The devices keep their simulated flash files in the working directory.
//
//   java -Xcheck:jni -cp tarvane-jni.jar:<this class> SimRobot <path of libQORV_TarvaneTools_Sim.so>
public final class SimRobot {
    private static final String BUS = "";

    // Device kind, id and model name of each simulated device.
    private static final String[] NAMES = {"Drakmor", "Quellis"};
    private static final int[] TYPES = {5, 8};
    private static final int[] IDS = {3, 4};
    private static final String[] MODELS = {"drakmor", "quellis"};

    private static final String[] SIGNAL_NAMES = {"RotorVelocity", "RotorPosition", "SupplyVoltage",
        "StatorCurrent", "SupplyCurrent", "TorqueCurrent"};
    private static final int[] SIGNAL_IDS = {2041, 2042, 2037, 2035, 2036, 2034};

    // Milliseconds of each phase, and how often things happen.
    private static final int DUTY_MS = 2000;
    private static final int VOLTAGE_MS = 3000;
    private static final int FIRST_PRINT_MS = 300;
    private static final int PRINT_PERIOD_MS = 100;
    private static final int PRINTS = 50;
    private static final int REQUEST_PERIOD_MS = 10;
    private static final int FEED_PERIOD_MS = 20;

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
        final String[] units = new String[SIGNAL_IDS.length];
        for (int d = 0; d < devices; ++d) {
            final String device = NAMES[d] + " " + IDS[d];
            hashes[d] = HardwareJNI.getDeviceHash(IDS[d], MODELS[d], BUS);
            if (hashes[d] == 0) fail(device + ": the library knows no model " + MODELS[d]);
            check(PlatformJNI.JNI_SimCreate(TYPES[d], IDS[d]), device + ": create");
            check(PlatformJNI.JNI_SimSetPhysicsInput(TYPES[d], IDS[d], "SupplyVoltage", 12.0),
                    device + ": supply voltage");
            for (int s = 0; s < SIGNAL_IDS.length; ++s) {
                final StatusSignalJNI signal = new StatusSignalJNI();
                signal.network = BUS;
                signal.deviceHash = hashes[d];
                signal.spn = SIGNAL_IDS[s];
                signals[d][s] = signal;
                units[s] = signal.JNI_GetUnits();
            }
        }

        // The rotor of each device: velocity (rotations per second) and position (rotations).
        final double[] velocity = new double[devices];
        final double[] position = new double[devices];
        final double dt = 0.001;
        final int totalMs = FIRST_PRINT_MS + (PRINTS - 1) * PRINT_PERIOD_MS;
        long deadline = System.nanoTime();
        for (int ms = 0; ms <= totalMs; ++ms) {
            if (ms % FEED_PERIOD_MS == 0) UnmanagedJNI.JNI_FeedEnable(100);

            for (int d = 0; d < devices; ++d) {
                final double motorVoltage = PlatformJNI.JNI_SimGetPhysicsValue(TYPES[d], IDS[d], "MotorVoltage");
                velocity[d] += (10.0 * motorVoltage - velocity[d]) * dt / 0.1;
                position[d] += velocity[d] * dt;
                check(PlatformJNI.JNI_SimSetPhysicsInput(TYPES[d], IDS[d], "RotorVelocity", velocity[d]),
                        NAMES[d] + ": rotor velocity");
                check(PlatformJNI.JNI_SimSetPhysicsInput(TYPES[d], IDS[d], "RawRotorPosition", position[d]),
                        NAMES[d] + ": rotor position");
            }

            if (ms % REQUEST_PERIOD_MS == 0) {
                for (int d = 0; d < devices; ++d) {
                    if (ms < DUTY_MS) {
                        check(ControlJNI.JNI_RequestControlDutyCycleOut(BUS, hashes[d], 100, 0.25, false, false,
                                false, false, false, false), NAMES[d] + ": duty cycle");
                    } else if (ms < DUTY_MS + VOLTAGE_MS) {
                        check(ControlJNI.JNI_RequestControlVoltageOut(BUS, hashes[d], 100, 6.0, false, false, false,
                                false, false, false), NAMES[d] + ": voltage");
                    } else if (ms == DUTY_MS + VOLTAGE_MS) {
                        check(ControlJNI.JNI_RequestControlNeutralOut(BUS, hashes[d], 0, false),
                                NAMES[d] + ": neutral");
                    }
                }
            }

            if (ms >= FIRST_PRINT_MS && (ms - FIRST_PRINT_MS) % PRINT_PERIOD_MS == 0) {
                for (int d = 0; d < devices; ++d) {
                    final StringBuilder line = new StringBuilder(
                            String.format(Locale.ROOT, "%5.1f s %s %d:", ms / 1000.0, NAMES[d], IDS[d]));
                    int status = 0;
                    for (int s = 0; s < SIGNAL_IDS.length; ++s) {
                        final StatusSignalJNI signal = signals[d][s];
                        final int read = signal.JNI_RefreshSignal(0.0);
                        check(read, NAMES[d] + ": " + SIGNAL_NAMES[s]);
                        if (status == 0) status = read;
                        line.append(String.format(Locale.ROOT, " %s %.3f %s", SIGNAL_NAMES[s], signal.value,
                                units[s]));
                        if (s + 1 < SIGNAL_IDS.length) line.append(',');
                    }
                    line.append(" (status ").append(status).append(')');
                    System.out.println(line);
                }
                System.out.flush();
            }

            deadline += 1_000_000L;
            for (long wait = deadline - System.nanoTime(); wait > 0; wait = deadline - System.nanoTime()) {
                LockSupport.parkNanos(wait);
            }
        }

        check(PlatformJNI.JNI_SimDestroyAll(), "destroy the simulated devices");
    }
}
