package com.qorv.tarvane6.test;

import com.qorv.tarvane6.jni.OrchestraJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

// OrchestraJNI against the tests' library: the orchestra's id in the Java
// object, and the tone frames of its devices on the loopback wire.
public final class OrchestraJniTest {
    private static final int INVALID_PARAM = -1002;
    private static final int INVALID_ORCHESTRA = -1904;
    private static final int MUSIC_FILE_NOT_FOUND = -1900;
    // The wire of the default bus "".
    private static final String DEFAULT_WIRE = "*";
    private static final int TONE_FRAME_ID = 0x204423F;
    private static final int WAIT_MS = 10_000;

    public static void main(String[] args) {
        System.load(System.getProperty("tarvane.testlib"));
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        // First: the process has created no orchestra yet.
        Check.run("JNI_Create stores 1, then 2", OrchestraJniTest::create);
        Check.run("JNI_Close sets id 0 whatever the status", OrchestraJniTest::close);
        Check.run("unknown ids", OrchestraJniTest::unknownIds);
        Check.run("null strings", OrchestraJniTest::nullStrings);
        Check.run("devices on their tracks play their notes", OrchestraJniTest::tracks);
        Check.finish();
    }

    private static void create() {
        final OrchestraJNI first = new OrchestraJNI();
        final OrchestraJNI second = new OrchestraJNI();
        Check.equal(0, first.JNI_Create(), "first");
        Check.equal(1, first.id, "first id");
        Check.equal(0, second.JNI_Create(), "second");
        Check.equal(2, second.id, "second id");
        Check.equal(0, first.JNI_Close(), "close first");
        Check.equal(0, second.JNI_Close(), "close second");
    }

    private static void close() {
        final OrchestraJNI orchestra = new OrchestraJNI();
        Check.equal(0, orchestra.JNI_Create(), "create");
        final int id = orchestra.id;
        Check.equal(0, orchestra.JNI_Close(), "close");
        Check.equal(0, orchestra.id, "id after close");
        orchestra.id = id;
        Check.equal(INVALID_ORCHESTRA, orchestra.JNI_Close(), "closed twice");
        Check.equal(0, orchestra.id, "id after a failed close");
        orchestra.id = 4242;
        Check.equal(INVALID_ORCHESTRA, orchestra.JNI_Close(), "never created");
        Check.equal(0, orchestra.id, "id after closing an unknown id");
    }

    private static void unknownIds() {
        for (int id : new int[] {0, 4242}) {
            final OrchestraJNI orchestra = new OrchestraJNI();
            orchestra.id = id;
            Check.equal(0.0, orchestra.JNI_GetCurrentTime(), "time of " + id);
            Check.equal(false, orchestra.JNI_IsPlaying(), "playing of " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_Play(), "play " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_Pause(), "pause " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_Stop(), "stop " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_ClearDevices(), "clear " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_AddDevice("", 0x83), "add " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_AddDeviceWithTrack("", 0x83, 1), "add with track " + id);
            Check.equal(INVALID_ORCHESTRA, orchestra.JNI_LoadMusic("missing.mus"), "load " + id);
            Check.equal(id, orchestra.id, "id untouched");
        }
    }

    private static void nullStrings() {
        final OrchestraJNI orchestra = new OrchestraJNI();
        Check.equal(0, orchestra.JNI_Create(), "create");
        Check.equal(INVALID_PARAM, orchestra.JNI_LoadMusic(null), "path");
        Check.equal(INVALID_PARAM, orchestra.JNI_AddDevice(null, 0x83), "bus");
        Check.equal(INVALID_PARAM, orchestra.JNI_AddDeviceWithTrack(null, 0x83, 0), "bus with track");
        Check.equal(MUSIC_FILE_NOT_FOUND, orchestra.JNI_LoadMusic("missing.mus"), "the load's status");
        Check.equal(0, orchestra.JNI_Close(), "close");
    }

    private static void littleEndian(ByteArrayOutputStream out, long value, int size) {
        for (int i = 0; i < size; ++i) out.write((int) (value >> (8 * i)));
    }

    // Eleven tracks; track t plays 100 + t Hz for ten minutes.
    private static Path music() throws Exception {
        final int tracks = 11;
        final ByteArrayOutputStream out = new ByteArrayOutputStream();
        littleEndian(out, 0x01000000, 4);
        littleEndian(out, tracks, 2);
        for (int t = 0; t < tracks; ++t) littleEndian(out, 1, 2);
        for (int t = 0; t < tracks; ++t) {
            littleEndian(out, 100 + t, 2);
            littleEndian(out, 0, 2);
            littleEndian(out, 0, 4);
            littleEndian(out, 600_000, 4);
        }
        int sum = 0;
        for (byte b : out.toByteArray()) sum += b & 0xFF;
        littleEndian(out, -sum, 4);
        final Path path = Paths.get("orchestra-jni.mus").toAbsolutePath();
        Files.write(path, out.toByteArray());
        return path;
    }

    // The last tone frame on the wire as "count device:Hz ...".
    private static String lastTones() {
        byte[] last = null;
        for (byte[] frame : WireProbe.sent(DEFAULT_WIRE)) {
            final int id = WireProbe.idOf(frame);
            if (id == TONE_FRAME_ID) last = frame;
        }
        if (last == null) return "none";
        long word = 0;
        for (int i = 0; i < 8; ++i) word |= (long) (last[4 + i] & 0xFF) << (8 * i);
        final int count = (int) ((word >> 2) & 3);
        final StringBuilder text = new StringBuilder(Integer.toString(count));
        final int[] deviceBits = {4, 24, 44};
        for (int slot = 0; slot < count; ++slot) {
            final int at = deviceBits[slot];
            text.append(' ').append((word >> at) & 0x3F).append(':').append((word >> (at + 6)) & 0x3FFF);
        }
        return text.toString();
    }

    // AddDeviceWithTrack takes the low 16 bits of the track (65545 is track 9),
    // and the next AddDevice joins the track after it. An id with bits above
    // the low 16 names the same orchestra.
    private static void tracks() throws Exception {
        final Path path = music();
        try {
            final OrchestraJNI orchestra = new OrchestraJNI();
            Check.equal(0, orchestra.JNI_Create(), "create");
            Check.equal(0, orchestra.JNI_AddDevice("", 0x85), "first device on track 0");
            Check.equal(0, orchestra.JNI_ClearDevices(), "cleared");
            Check.equal(0, orchestra.JNI_AddDeviceWithTrack("", 0x83, 65545), "track 9");
            Check.equal(0, orchestra.JNI_AddDevice("", 0x84), "the next track");
            final OrchestraJNI alias = new OrchestraJNI();
            alias.id = orchestra.id + 65536;
            Check.equal(0, alias.JNI_LoadMusic(path.toString()), "load through the high-bit id");
            Check.equal(false, orchestra.JNI_IsPlaying(), "loaded, not playing");

            WireProbe.clearSent(DEFAULT_WIRE);
            Check.equal(0, orchestra.JNI_Play(), "play");
            Check.equal(true, orchestra.JNI_IsPlaying(), "playing");
            Check.isTrue(WireProbe.waitForSent(DEFAULT_WIRE, TONE_FRAME_ID, 1, WAIT_MS), "a tone frame");
            Check.equal("2 3:109 4:110", lastTones(), "device 3 on track 9, device 4 on track 10");

            final long deadline = System.nanoTime() + WAIT_MS * 1_000_000L;
            while (orchestra.JNI_GetCurrentTime() == 0.0 && System.nanoTime() < deadline) Thread.onSpinWait();
            Check.isTrue(orchestra.JNI_GetCurrentTime() > 0.0, "the play time runs");
            Check.equal(0, orchestra.JNI_Pause(), "pause");
            Check.equal(false, orchestra.JNI_IsPlaying(), "paused");
            Check.isTrue(orchestra.JNI_GetCurrentTime() > 0.0, "the play time is kept");
            Check.equal(0, orchestra.JNI_Stop(), "stop");
            Check.equal(0.0, orchestra.JNI_GetCurrentTime(), "back to 0");
            Check.equal(0, orchestra.JNI_Close(), "close");
        } finally {
            Files.deleteIfExists(path);
        }
    }
}
