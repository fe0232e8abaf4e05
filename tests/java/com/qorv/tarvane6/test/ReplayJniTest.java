package com.qorv.tarvane6.test;

import com.qorv.tarvane6.jni.UtilsJNI;
import com.qorv.tarvane6.jni.VeskReplayJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;

// The replay library as a Java robot program sees it: a vesk file loaded and
// played, and a user signal of it read back. The file (a "Speed" of 4.25 rps
// at 20 ms, among a few frames) is written before the test by its fixture.
public final class ReplayJniTest {
    public static void main(String[] args) {
        System.loadLibrary("QORV_TarvaneTools_Replay");
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        Check.run("the build", ReplayJniTest::build);
        Check.run("a loaded file's user signal", ReplayJniTest::userSignal);
        Check.finish();
    }

    private static void build() {
        Check.isTrue(UtilsJNI.isReplay(), "isReplay");
        Check.isTrue(UtilsJNI.isSimulation(), "isSimulation");
    }

    private static void userSignal() throws InterruptedException {
        final String path = System.getenv("TARVANE_REPLAY_FILE");
        Check.isTrue(path != null, "the file's path is given");
        Check.equal(0, VeskReplayJNI.JNI_LoadFile(path), "JNI_LoadFile");
        Check.isTrue(VeskReplayJNI.JNI_IsFileLoaded(), "JNI_IsFileLoaded");
        final VeskReplayJNI replay = new VeskReplayJNI();
        final long end = System.nanoTime() + 30_000_000_000L;
        int status = replay.JNI_GetDouble("Speed");
        while (status != 0 && System.nanoTime() < end) {
            Thread.sleep(5);
            status = replay.JNI_GetDouble("Speed");
        }
        Check.equal(0, status, "JNI_GetDouble");
        Check.equal(Double.valueOf(4.25), replay.data, "data");
        Check.equal("rps", replay.units, "units");
        Check.isTrue(replay.timestampSec >= 0.0 && replay.timestampSec < 1.0,
                "the time stamp is on the replay timeline: " + replay.timestampSec);
        Check.equal(-1002, replay.JNI_GetDouble(null), "a null name");
        VeskReplayJNI.JNI_CloseFile();
        Check.isTrue(!VeskReplayJNI.JNI_IsFileLoaded(), "closed");
    }
}
