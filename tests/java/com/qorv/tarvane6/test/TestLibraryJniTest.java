package com.qorv.tarvane6.test;

import com.qorv.tarvane6.jni.CANBusJNI;
import com.qorv.tarvane6.jni.SignalLoggerJNI;
import com.qorv.tarvane6.jni.VeskReplayJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

// The natives against the tests' library: the loopback transport, a platform
// double behind the replay calls and a recording log session.
public final class TestLibraryJniTest {
    private static final int INVALID_PARAM = -1002;

    public static void main(String[] args) {
        System.load(System.getProperty("tarvane.testlib"));
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        Check.run("JNI_OnLoad filled every cache", () -> Check.equal("", Probe.missingFieldIds(), "missing"));
        Check.run("bus status and kind", TestLibraryJniTest::busStatus);
        Check.run("user-signal writers", TestLibraryJniTest::writers);
        Check.run("string writer cuts at a character boundary", TestLibraryJniTest::stringWriter);
        Check.run("writers with the logger stopped", TestLibraryJniTest::loggerStopped);
        Check.run("replay wait time-out", TestLibraryJniTest::isPlaying);
        Check.run("replay readers", TestLibraryJniTest::readers);
        Check.run("replay readers refuse and keep the fields", TestLibraryJniTest::readerFailures);
        Check.run("Java stack capture", TestLibraryJniTest::stackTrace);
        Check.finish();
    }

    private static byte[] bytes(int... values) {
        final byte[] result = new byte[values.length];
        for (int i = 0; i < values.length; ++i) result[i] = (byte) values[i];
        return result;
    }

    private static ByteBuffer littleEndian(int size) {
        return ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
    }

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    private static void busStatus() {
        Probe.setBus("can7", false, 0.25f, 1, 2, 3, 4);
        final CANBusJNI bus = new CANBusJNI();
        Check.equal(0, bus.JNI_GetStatus("can7"), "status");
        Check.equal(0.25f, bus.busUtilization, "busUtilization");
        Check.equal(1, bus.busOffCount, "busOffCount");
        Check.equal(2, bus.txFullCount, "txFullCount");
        Check.equal(3, bus.rec, "rec");
        Check.equal(4, bus.tec, "tec");
        Check.equal(false, CANBusJNI.JNI_IsNetworkFD("can7"), "classic bus");
        Probe.setBus("can8", true, 0, 0, 0, 0, 0);
        Check.equal(true, CANBusJNI.JNI_IsNetworkFD("can8"), "CAN FD bus");
    }

    private static void writers() {
        Check.equal(0, Probe.startRecording(), "logger started");
        int records = Probe.recordCount();

        Check.equal(-10015, SignalLoggerJNI.JNI_WriteDoubleArray("over", new double[9], "m", 0), "9 doubles");
        Check.equal(-10015, SignalLoggerJNI.JNI_WriteFloatArray(null, new float[17], null, 0), "checked first");
        Check.equal(-10015, SignalLoggerJNI.JNI_WriteRaw("over", new byte[65], 0), "65 bytes");
        Check.equal(records, Probe.recordCount(), "nothing logged");

        final double[] doubles = {1.5, -2.25, 3, 4, 5, 6, 7, 1e300};
        Check.equal(0, SignalLoggerJNI.JNI_WriteDoubleArray("Speeds", doubles, "m/s", 0), "8 doubles");
        Check.equal(records + 1, Probe.recordCount(), "one record");
        Check.equal(9, Probe.recordType(records), "type");
        Check.equal("Speeds", Probe.recordName(records), "name");
        Check.equal("m/s", Probe.recordUnits(records), "units");
        final ByteBuffer expected = littleEndian(64);
        for (double value : doubles) expected.putDouble(value);
        Check.equal(expected.array(), Probe.recordPayload(records), "64-byte payload");
        records++;

        // Each writer: type code and payload bytes.
        Check.equal(0, SignalLoggerJNI.JNI_WriteRaw("Raw", bytes(1, 0xFF), 0), "raw");
        Check.equal(0, SignalLoggerJNI.JNI_WriteBoolean("Armed", true, 0), "boolean");
        Check.equal(0, SignalLoggerJNI.JNI_WriteInteger("Count", -2L, "n", 0), "integer");
        Check.equal(0, SignalLoggerJNI.JNI_WriteFloat("Ratio", 0.5f, "", 0), "float");
        Check.equal(0, SignalLoggerJNI.JNI_WriteDouble("Volts", 12.5, "V", 0), "double");
        Check.equal(0, SignalLoggerJNI.JNI_WriteBooleanArray("Flags", new boolean[] {true, false}, 0), "booleans");
        Check.equal(0, SignalLoggerJNI.JNI_WriteIntegerArray("Ids", new long[] {7}, "", 0), "integers");
        Check.equal(0, SignalLoggerJNI.JNI_WriteFloatArray("Gains", new float[16], "", 0), "16 floats");
        Check.equal(0, SignalLoggerJNI.JNI_WriteIntegerArray("None", new long[0], "", 0), "empty array");
        final Object[][] cases = {
            {0, bytes(1, 0xFF)},
            {1, bytes(1)},
            {2, littleEndian(8).putLong(-2).array()},
            {3, littleEndian(4).putFloat(0.5f).array()},
            {4, littleEndian(8).putDouble(12.5).array()},
            {6, bytes(1, 0)},
            {7, littleEndian(8).putLong(7).array()},
            {8, new byte[64]},
            {7, new byte[0]},
        };
        Check.equal(records + cases.length, Probe.recordCount(), "one record per write");
        for (int i = 0; i < cases.length; ++i) {
            Check.equal(cases[i][0], Probe.recordType(records + i), "type of record " + i);
            Check.equal(cases[i][1], Probe.recordPayload(records + i), "payload of record " + i);
        }
        Check.equal("V", Probe.recordUnits(records + 4), "units of the double");
    }

    private static void stringWriter() {
        final int first = Probe.recordCount();
        final String a63 = "a".repeat(63);
        final Object[][] cases = {
            {"x".repeat(300), ascii("x".repeat(64))},
            {a63 + "é", ascii(a63)},
            {"a".repeat(62) + "é", ("a".repeat(62) + "é").getBytes(StandardCharsets.UTF_8)},
            // A supplementary character is two surrogates of three bytes each
            // in modified UTF-8: it is kept whole or left out whole.
            {"a".repeat(59) + "\uD83D\uDE00", ascii("a".repeat(59))},
            {"a".repeat(58) + "\uD83D\uDE00", concat(ascii("a".repeat(58)), bytes(0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80))},
            {"", new byte[0]},
        };
        for (Object[] c : cases) Check.equal(0, SignalLoggerJNI.JNI_WriteString("Text", (String) c[0], 0), "write");
        Check.equal(first + cases.length, Probe.recordCount(), "one record per write");
        for (int i = 0; i < cases.length; ++i) {
            Check.equal(5, Probe.recordType(first + i), "type of case " + i);
            Check.equal(cases[i][1], Probe.recordPayload(first + i), "bytes of case " + i);
        }
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_WriteString("Text", null, 0), "null text");
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_WriteString(null, "x", 0), "null name");
        Check.equal(first + cases.length, Probe.recordCount(), "nothing logged for null texts");
    }

    private static byte[] concat(byte[] a, byte[] b) {
        final byte[] result = new byte[a.length + b.length];
        System.arraycopy(a, 0, result, 0, a.length);
        System.arraycopy(b, 0, result, a.length, b.length);
        return result;
    }

    private static void loggerStopped() {
        Check.equal(0, SignalLoggerJNI.JNI_StopLogger(), "stopped");
        Check.equal(-10031, SignalLoggerJNI.JNI_WriteBoolean("Armed", true, 0), "boolean");
        Check.equal(-10031, SignalLoggerJNI.JNI_WriteString("Text", "x", 0), "string");
        Check.equal(-10031, SignalLoggerJNI.JNI_WriteDoubleArray("Speeds", new double[8], "m/s", 0), "doubles");
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_WriteString("Text", null, 0), "null text");
    }

    private static void isPlaying() {
        Probe.failReplayReads(0);  // puts the platform double in place
        final double[][] cases = {{0.5, 500}, {70.0, 65535}, {-1.0, 0}, {Double.NaN, 0}, {0.0019, 1}, {65.535, 65535}};
        for (double[] c : cases) {
            Check.equal(true, VeskReplayJNI.JNI_IsPlaying(c[0]), "playing");
            Check.equal((int) c[1], Probe.lastIsRunningTimeout(), "time-out for " + c[0] + " s");
        }
    }

    private static void readers() {
        final byte[] doubles = littleEndian(24).putDouble(1.5).putDouble(-2).putDouble(1e300).array();
        Probe.scriptSignal("doubles", 9, doubles, ascii("m/s"), 12.5);
        Probe.scriptSignal("flag", 1, bytes(0x02), ascii(""), 1);
        Probe.scriptSignal("bytes", 5, bytes(0xFF, 0x41), bytes(0xC3, 0xA9, 0xFF), 2);
        Probe.scriptSignal("text", 5, bytes('h', 'i', 0, 'x'), ascii(""), 2);
        Probe.scriptSignal("integer", 2, littleEndian(8).putLong(-7).array(), ascii("n"), 3);
        Probe.scriptSignal("float", 3, littleEndian(4).putFloat(0.25f).array(), ascii(""), 3);
        Probe.scriptSignal("double", 4, littleEndian(8).putDouble(-0.5).array(), ascii(""), 3);
        Probe.scriptSignal("raw", 0, bytes(9, 8, 7), ascii(""), 4);
        Probe.scriptSignal("flags", 6, bytes(0, 1, 7), ascii(""), 4);
        Probe.scriptSignal("integers", 7, littleEndian(16).putLong(1).putLong(-1).array(), ascii(""), 4);
        Probe.scriptSignal("floats", 8, littleEndian(9).putFloat(1).putFloat(2).array(), ascii(""), 4);

        final VeskReplayJNI replay = new VeskReplayJNI();
        Check.equal(0, replay.JNI_GetDoubleArray("doubles"), "double array");
        Check.equal(new double[] {1.5, -2, 1e300}, replay.data, "doubles");
        Check.equal("m/s", replay.units, "units");
        Check.equal(12.5, replay.timestampSec, "time stamp");

        Check.equal(0, replay.JNI_GetBoolean("flag"), "boolean");
        Check.equal(Boolean.TRUE, replay.data, "byte 0x02 reads as true");

        Check.equal(0, replay.JNI_GetString("bytes"), "string of any bytes");
        Check.equal("\uFFFDA", replay.data, "FF 41");
        Check.equal("\u00E9\uFFFD", replay.units, "units of any bytes");
        Check.equal(0, replay.JNI_GetString("text"), "string");
        Check.equal("hi", replay.data, "text up to its NUL");

        Check.equal(0, replay.JNI_GetInteger("integer"), "integer");
        Check.equal(-7L, replay.data, "long");
        Check.equal(0, replay.JNI_GetFloat("float"), "float");
        Check.equal(0.25f, replay.data, "float value");
        Check.equal(0, replay.JNI_GetDouble("double"), "double");
        Check.equal(-0.5, replay.data, "double value");
        Check.equal(0, replay.JNI_GetRaw("raw"), "raw");
        Check.equal(bytes(9, 8, 7), replay.data, "raw bytes");
        Check.equal(0, replay.JNI_GetBooleanArray("flags"), "boolean array");
        Check.equal(new boolean[] {false, true, true}, replay.data, "booleans");
        Check.equal(0, replay.JNI_GetIntegerArray("integers"), "integer array");
        Check.equal(new long[] {1, -1}, replay.data, "longs");
        Check.equal(0, replay.JNI_GetFloatArray("floats"), "float array");
        Check.equal(new float[] {1, 2}, replay.data, "whole floats only");
    }

    private static void readerFailures() {
        Probe.scriptSignal("float", 3, littleEndian(4).putFloat(0.25f).array(), ascii("rps"), 3);
        final VeskReplayJNI replay = new VeskReplayJNI();
        replay.units = "before";
        replay.timestampSec = 99;
        final Object data = new Object();
        replay.data = data;
        Check.equal(INVALID_PARAM, replay.JNI_GetDouble("float"), "float read as double");
        Check.equal(INVALID_PARAM, replay.JNI_GetDoubleArray("float"), "float read as double array");
        Probe.failReplayReads(-10034);
        Check.equal(-10034, replay.JNI_GetFloat("float"), "platform failure");
        Probe.failReplayReads(0);
        Check.equal(INVALID_PARAM, replay.JNI_GetFloat(null), "null name");
        Check.equal("before", replay.units, "units untouched");
        Check.equal(99.0, replay.timestampSec, "time stamp untouched");
        Check.isTrue(replay.data == data, "data untouched");
    }

    private static void stackTrace() {
        Probe.setLastStackTraceTime(0);
        final String stack = Probe.javaStackTrace();
        Check.contains(stack, "com.qorv.tarvane6.test.TestLibraryJniTest.stackTrace(", "the caller's frame");
        Check.isTrue(stack.endsWith("\n"), "one frame per line");
        final long captured = Probe.lastStackTraceTime();
        Check.isTrue(captured > 0, "capture time noted");
        Check.equal("Stack Trace not received for performance reasons.", Probe.javaStackTrace(),
                "a second capture right after the first");

        // 100 ms after a capture: inside the 500 ms window.
        Probe.setLastStackTraceTime(System.currentTimeMillis() - 100);
        Check.equal("Stack Trace not received for performance reasons.", Probe.javaStackTrace(), "throttled");

        // A capture time in the future (the clock was set back) is pulled back to now.
        final long future = System.currentTimeMillis() + 3_600_000;
        Probe.setLastStackTraceTime(future);
        Check.equal("Stack Trace not received for performance reasons.", Probe.javaStackTrace(), "still throttled");
        Check.isTrue(Probe.lastStackTraceTime() < future, "capture time pulled back");
    }
}
