import com.qorv.tarvane6.jni.HardwareJNI;
import com.qorv.tarvane6.jni.PlatformJNI;
import com.qorv.tarvane6.jni.StatusSignalJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.util.Locale;

/** The same robot program as robot.c, in Java on the installed tarvane-jni.jar: loads the simulation
    build given as its argument, creates a Drakmor with a 12 V supply and waits for the supply voltage
    its status frames report. */
public final class Robot {
    private static final int DRAKMOR = 5;
    private static final int ID = 3;

    private Robot() {}

    public static void main(String[] args) {
        System.load(args[0]);
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        int status = PlatformJNI.JNI_SimCreate(DRAKMOR, ID);
        if (status == 0) status = PlatformJNI.JNI_SimSetPhysicsInput(DRAKMOR, ID, "SupplyVoltage", 12.0);
        if (status != 0) {
            System.err.println("Drakmor " + ID + ": status " + status);
            System.exit(1);
        }
        final StatusSignalJNI signal = new StatusSignalJNI();
        signal.network = "";
        signal.deviceHash = HardwareJNI.getDeviceHash(ID, "drakmor", "");
        signal.spn = 2037;
        boolean supplied = false;
        for (int attempt = 0; attempt < 60 && !supplied; ++attempt) {
            status = signal.JNI_WaitForSignal(1.0);
            supplied = status >= 0 && signal.value > 11.5 && signal.value < 12.5;
        }
        System.out.println(String.format(Locale.ROOT, "SupplyVoltage %.2f %s (status %d)", signal.value,
                signal.JNI_GetUnits(), status));
        PlatformJNI.JNI_SimDestroyAll();
        System.exit(supplied ? 0 : 1);
    }
}
