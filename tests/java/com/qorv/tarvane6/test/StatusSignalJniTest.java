package com.qorv.tarvane6.test;

import com.qorv.tarvane6.jni.StatusSignalJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.IntSupplier;

// StatusSignalJNI against the tests' library: status frames received on the
// loopback wire, read back into Java objects.
public final class StatusSignalJniTest {
    private static final int INVALID_PARAM = -1002;
    private static final int RX_TIMEOUT = -1003;
    private static final int STALE = 1000;
    private static final int UNTOUCHED = 777;
    // The wire of the default bus "".
    private static final String DEFAULT_WIRE = "*";
    // Drakmor (model code 2) numbers 3 to 7 and frame 69 of a Drakmor.
    private static final int DRAKMOR_3 = 0x83;
    private static final int FRAME_69 = 0x02044540;
    // Signals of frame 69: DutyCycle (12 bits at 32, 1/1024), TorqueCurrent
    // (16 bits at 48, 0.01 A), RotorVelocity (19 bits at 130, 1/512 rps) and
    // the device time stamp (40 bits at 472, 256 us).
    private static final int DUTY_CYCLE = 2032;
    private static final int TORQUE_CURRENT = 2034;
    private static final int ROTOR_VELOCITY = 2041;

    public static void main(String[] args) {
        System.load(System.getProperty("tarvane.testlib"));
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        Check.run("JNI_RefreshSignal reads the cached frame without waiting", StatusSignalJniTest::refresh);
        Check.run("a signal without frame", StatusSignalJniTest::noFrame);
        Check.run("JNI_WaitForSignal waits for a new frame", StatusSignalJniTest::waitForSignal);
        Check.run("JNI_WaitForAll reads every element on the bus given", StatusSignalJniTest::waitForAll);
        Check.run("JNI_WaitForAll writes each element's status", StatusSignalJniTest::statusPerElement);
        Check.run("JNI_WaitForAll with an empty array", StatusSignalJniTest::emptyArray);
        Check.run("units", StatusSignalJniTest::units);
        Check.run("null bus names and elements", StatusSignalJniTest::nulls);
        Check.run("classes without a field the natives need", StatusSignalJniTest::missingFields);
        Check.run("update frequencies", StatusSignalJniTest::updateFrequencies);
        Check.run("update frequencies refuse null inputs", StatusSignalJniTest::updateFrequencyNulls);
        Check.finish();
    }

    // Pinnix (model code 1547) number 3, its config channel, and two signals
    // of its frame 260 (CAN FD).
    private static final int PINNIX_3 = 0x182C3;
    private static final int CONFIG_REQUEST = 0x0B047C03;
    private static final int CONFIG_REPLY = 0x0B047C43;
    private static final int S1_STATE = 2677;
    private static final int S2_STATE = 2678;

    // The config write of frame `frame`'s period: config 1015 (frame index, period).
    private static byte[] periodWrite(int frame, int periodMs) {
        return new byte[] {(byte) 0xC5, 0x06, 0x0D, 0, 0, 0, (byte) 0xF7, 0x03, (byte) frame, (byte) (frame >> 8),
            (byte) periodMs, (byte) (periodMs >> 8)};
    }

    private static int framesSentWithId(String wire, int arbId) {
        int count = 0;
        for (byte[] frame : WireProbe.sent(wire)) count += WireProbe.idOf(frame) == arbId ? 1 : 0;
        return count;
    }

    private static int frame69(int deviceHash) {
        return FRAME_69 | (deviceHash & 0x3F);
    }

    private static void placeBits(byte[] payload, int startBit, int length, long value) {
        for (int k = 0; k < length; ++k) {
            final int n = startBit + k;
            if (((value >> k) & 1) != 0) payload[n / 8] |= (byte) (1 << (n % 8));
        }
    }

    // The frames' adapter receive time lies 4 ms before the system receive
    // time, and the device time stamp about 2 ms after the adapter's.
    private static final long ADAPTER_LEAD_US = 4000;

    private static long deviceCounts(long hwUs) {
        return (hwUs + 2000) / 256;
    }

    private static double deviceSeconds(long hwUs) {
        return deviceCounts(hwUs) * 0.000256;
    }

    // DutyCycle 0.5, TorqueCurrent 1.5 A, RotorVelocity 2 rps.
    private static byte[] payload69(long hwUs) {
        final byte[] payload = new byte[64];
        placeBits(payload, 32, 12, 512);
        placeBits(payload, 48, 16, 150);
        placeBits(payload, 130, 19, 1024);
        placeBits(payload, 472, 40, deviceCounts(hwUs));
        return payload;
    }

    // A frame 69 of the device received at `swUs`.
    private static boolean receive(int deviceHash, long swUs) {
        final long hwUs = swUs - ADAPTER_LEAD_US;
        return WireProbe.receive(DEFAULT_WIRE, frame69(deviceHash), payload69(hwUs), hwUs, swUs);
    }

    private static StatusSignalJNI signal(String network, int deviceHash, int spn) {
        final StatusSignalJNI signal = new StatusSignalJNI();
        signal.network = network;
        signal.deviceHash = deviceHash;
        signal.spn = spn;
        signal.value = 9.5;
        signal.unitsKey = 1;
        signal.hwtimeStampSeconds = -1;
        signal.swtimeStampSeconds = -1;
        signal.ecutimeStampSeconds = -1;
        signal.statusCode = UNTOUCHED;
        return signal;
    }

    // Runs the read while another thread keeps receiving fresh frames of the
    // device, so that a wait begun at any time sees one arrive.
    private static int whileReceiving(int deviceHash, IntSupplier read) throws InterruptedException {
        final AtomicBoolean done = new AtomicBoolean();
        final Thread sender = new Thread(() -> {
            while (!done.get()) {
                if (!receive(deviceHash, WireProbe.nowUs())) return;
            }
        });
        sender.start();
        try {
            return read.getAsInt();
        } finally {
            done.set(true);
            sender.join();
        }
    }

    // A time-out of 0 reads the cache with a maximum age of 300 ms: a frame
    // 250 ms old is fresh, one 400 ms old stale (its value still delivered).
    // A read that itself took the frame past 300 ms is tried again.
    private static void refresh() {
        boolean checked = false;
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            final long stamp = WireProbe.nowUs() - 250_000;
            Check.isTrue(receive(DRAKMOR_3, stamp), "received");
            final StatusSignalJNI refreshed = signal("", DRAKMOR_3, DUTY_CYCLE);
            final StatusSignalJNI waited = signal("", DRAKMOR_3, DUTY_CYCLE);
            final int refreshStatus = refreshed.JNI_RefreshSignal(0);
            final int waitStatus = waited.JNI_WaitForSignal(0);
            if (WireProbe.nowUs() - stamp > 300_000) continue;
            checked = true;
            for (StatusSignalJNI s : new StatusSignalJNI[] {refreshed, waited}) {
                Check.equal(0.5, s.value, "value");
                Check.equal(DUTY_CYCLE, s.unitsKey, "units key");
                Check.equal((stamp - ADAPTER_LEAD_US) / 1e6, s.hwtimeStampSeconds, "adapter time stamp");
                Check.equal(stamp / 1e6, s.swtimeStampSeconds, "system time stamp");
                Check.isTrue(Math.abs(deviceSeconds(stamp - ADAPTER_LEAD_US) - s.ecutimeStampSeconds) < 1e-9,
                        "device time stamp " + s.ecutimeStampSeconds);
                Check.equal(UNTOUCHED, s.statusCode, "statusCode untouched");
            }
            Check.equal(0, refreshStatus, "JNI_RefreshSignal");
            Check.equal(0, waitStatus, "JNI_WaitForSignal with time-out 0 does not wait");
        }
        Check.isTrue(checked, "a read within 50 ms of the frame");

        final long old = WireProbe.nowUs() - 400_000;
        Check.isTrue(receive(DRAKMOR_3, old), "received");
        final StatusSignalJNI stale = signal("", DRAKMOR_3, TORQUE_CURRENT);
        Check.equal(STALE, stale.JNI_RefreshSignal(0), "400 ms old");
        Check.equal(1.5, stale.value, "a stale frame's value");
    }

    // A failed read leaves the value 0.0 (the result was cleared) and the time
    // stamps of the fetch, 0 without frame; "statusCode" is not written.
    private static void noFrame() {
        final StatusSignalJNI s = signal("", 0x84, DUTY_CYCLE);
        Check.equal(RX_TIMEOUT, s.JNI_RefreshSignal(0), "status");
        Check.equal(0.0, s.value, "value");
        Check.equal(0.0, s.hwtimeStampSeconds, "adapter time stamp");
        Check.equal(0.0, s.swtimeStampSeconds, "system time stamp");
        Check.equal(0.0, s.ecutimeStampSeconds, "device time stamp");
        Check.equal(UNTOUCHED, s.statusCode, "statusCode untouched");
        Check.equal(RX_TIMEOUT, signal("", 0x84, DUTY_CYCLE).JNI_WaitForSignal(0.05), "a wait without frame");
    }

    private static void waitForSignal() throws InterruptedException {
        final StatusSignalJNI s = signal("", 0x85, TORQUE_CURRENT);
        final int status = whileReceiving(0x85, () -> s.JNI_WaitForSignal(5.0));
        Check.equal(0, status, "status");
        Check.equal(1.5, s.value, "value");
        Check.equal(TORQUE_CURRENT, s.unitsKey, "units key");
        Check.isTrue(s.swtimeStampSeconds > 0 && s.ecutimeStampSeconds > 0, "time stamps of the frame");
        Check.equal(UNTOUCHED, s.statusCode, "statusCode untouched");
    }

    // The elements' own "network" fields name other buses, or none.
    private static void waitForAll() throws InterruptedException {
        final StatusSignalJNI[] signals = {
            signal("jni-elsewhere", DRAKMOR_3, DUTY_CYCLE),
            signal(null, DRAKMOR_3, TORQUE_CURRENT),
            signal("jni-nowhere", DRAKMOR_3, ROTOR_VELOCITY),
        };
        final int status = whileReceiving(DRAKMOR_3, () -> StatusSignalJNI.JNI_WaitForAll("", 5.0, signals));
        Check.equal(0, status, "status");
        final double[] values = {0.5, 1.5, 2.0};
        final int[] keys = {DUTY_CYCLE, TORQUE_CURRENT, ROTOR_VELOCITY};
        for (int i = 0; i < signals.length; ++i) {
            Check.equal(values[i], signals[i].value, "value " + i);
            Check.equal(keys[i], signals[i].unitsKey, "units key " + i);
            Check.equal(0, signals[i].statusCode, "statusCode " + i);
            final StatusSignalJNI s = signals[i];
            Check.isTrue(Math.abs(s.swtimeStampSeconds - s.hwtimeStampSeconds - ADAPTER_LEAD_US / 1e6) < 1e-6,
                    "system and adapter time stamps " + i);
            final long hwUs = Math.round(s.hwtimeStampSeconds * 1e6);
            Check.isTrue(Math.abs(deviceSeconds(hwUs) - s.ecutimeStampSeconds) < 1e-9, "device time stamp " + i);
        }

        // Read on a bus without frames, although the element names the default bus.
        final StatusSignalJNI[] quiet = {signal("", DRAKMOR_3, DUTY_CYCLE)};
        Check.equal(RX_TIMEOUT, StatusSignalJNI.JNI_WaitForAll("jni-quiet", 0, quiet), "on the bus given");
        Check.equal(RX_TIMEOUT, quiet[0].statusCode, "its statusCode");
        Check.equal(0.0, quiet[0].value, "its value");
    }

    // Without a wait (time-out 0): the first non-zero status is returned, and
    // each element gets its own.
    private static void statusPerElement() {
        Check.isTrue(receive(0x86, WireProbe.nowUs() - 5_000_000), "received");
        final StatusSignalJNI[] signals = {signal("", 0x86, DUTY_CYCLE), signal("", 0x87, DUTY_CYCLE)};
        Check.equal(STALE, StatusSignalJNI.JNI_WaitForAll("", 0, signals), "status");
        Check.equal(STALE, signals[0].statusCode, "stale frame");
        Check.equal(0.5, signals[0].value, "its value");
        Check.equal(RX_TIMEOUT, signals[1].statusCode, "no frame");
        Check.equal(0.0, signals[1].value, "its value");
    }

    private static void emptyArray() {
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_WaitForAll("", 1, new StatusSignalJNI[0]), "nothing to wait for");
        Check.equal(0, StatusSignalJNI.JNI_WaitForAll("", 0, new StatusSignalJNI[0]), "no wait");
    }

    private static void units() {
        Check.equal("rotations per second", signal("", 0, ROTOR_VELOCITY).JNI_GetUnits(), "RotorVelocity");
        Check.equal("A", signal(null, 0, TORQUE_CURRENT).JNI_GetUnits(), "the network is not read");
        Check.equal("", signal("", 0, 2891).JNI_GetUnits(), "an id without entry");
        Check.equal("rotations per second", signal("", 0, 65536 + ROTOR_VELOCITY).JNI_GetUnits(),
                "the id's low 16 bits");
    }

    private static void nulls() {
        final StatusSignalJNI s = signal(null, DRAKMOR_3, DUTY_CYCLE);
        Check.equal(INVALID_PARAM, s.JNI_RefreshSignal(0), "refresh");
        Check.equal(INVALID_PARAM, s.JNI_WaitForSignal(0), "wait");
        Check.equal(9.5, s.value, "value untouched");
        Check.equal(-1.0, s.swtimeStampSeconds, "time stamp untouched");

        final StatusSignalJNI element = signal("", DRAKMOR_3, DUTY_CYCLE);
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_WaitForAll(null, 0, new StatusSignalJNI[] {element}), "bus");
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_WaitForAll("", 0, null), "array");
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_WaitForAll("", 0, new StatusSignalJNI[] {element, null}),
                "null element");
        Check.equal(UNTOUCHED, element.statusCode, "statusCode untouched");
        Check.equal(9.5, element.value, "value untouched");
    }

    // Against a device that accepts every config write on the default bus.
    private static void updateFrequencies() {
        WireProbe.startConfigDevice(DEFAULT_WIRE, CONFIG_REQUEST, CONFIG_REPLY);
        try {
            final StatusSignalJNI s1 = signal("", PINNIX_3, S1_STATE);
            Check.equal(100.0, s1.JNI_GetAppliedUpdateFrequency(), "the default of frame 260: 10 ms");
            WireProbe.clearSent(DEFAULT_WIRE);
            Check.equal(0, s1.JNI_SetUpdateFrequency(50.0, 0.1), "set 50 Hz");
            Check.equal(0, s1.JNI_SetUpdateFrequency(100.0, 0.1), "set 100 Hz");
            byte[][] requests = WireProbe.configRequests();
            Check.equal(2, requests.length, "two writes");
            Check.equal(periodWrite(260, 20), requests[0], "frame 260 at 20 ms");
            Check.equal(periodWrite(260, 10), requests[1], "frame 260 at 10 ms");
            // The request at the wire: a first frame and one consecutive frame each.
            final byte[][] sent = WireProbe.sent(DEFAULT_WIRE);
            final List<byte[]> configFrames = new ArrayList<>();
            for (byte[] frame : sent) {
                if (WireProbe.idOf(frame) == CONFIG_REQUEST) configFrames.add(Arrays.copyOfRange(frame, 4, frame.length));
            }
            Check.equal(4, configFrames.size(), "request frames");
            Check.equal(new byte[] {0x10, 0x0C, (byte) 0xC5, 0x06, 0x0D, 0, 0, 0}, configFrames.get(2), "first frame");
            Check.equal(new byte[] {0x21, (byte) 0xF7, 0x03, 0x04, 0x01, 0x0A, 0, (byte) 0xAA}, configFrames.get(3),
                    "consecutive frame");
            Check.equal(100.0, s1.JNI_GetAppliedUpdateFrequency(), "applied");

            final StatusSignalJNI s2 = signal("", PINNIX_3, S2_STATE);
            Check.equal(0, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(4.0, new StatusSignalJNI[] {s2}, 0.1),
                    "all at 4 Hz");
            requests = WireProbe.configRequests();
            Check.equal(3, requests.length, "one more write");
            Check.equal(periodWrite(260, 10), requests[2], "S1State still wants 10 ms");

            // Frames 223, 233, 235, 236, 259 and 182 have no recorded period yet.
            Check.equal(0, StatusSignalJNI.JNI_OptimizeUpdateFrequencies("", PINNIX_3, 0.0, 0.1), "optimize");
            requests = WireProbe.configRequests();
            Check.equal(9, requests.length, "six frames optimized");
            Check.equal(periodWrite(223, 0), requests[3], "frame 223 first");
            Check.equal(periodWrite(182, 0), requests[8], "frame 182 last");

            Check.equal(0, StatusSignalJNI.JNI_ResetUpdateFrequencies("", PINNIX_3, 0.1), "reset");
            requests = WireProbe.configRequests();
            Check.equal(16, requests.length, "seven defaults written");
            Check.equal(periodWrite(260, 10), requests[9], "frame 260's default");
            Check.equal(periodWrite(182, 250), requests[15], "frame 182's default");
            Check.equal(4.0, signal("", PINNIX_3, 733).JNI_GetAppliedUpdateFrequency(), "frame 223: 250 ms");
        } finally {
            WireProbe.stopConfigDevice();
        }
    }

    private static void updateFrequencyNulls() {
        final int before = framesSentWithId(DEFAULT_WIRE, CONFIG_REQUEST);
        final StatusSignalJNI good = signal("", PINNIX_3, S2_STATE);
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(100.0,
                new StatusSignalJNI[] {good, null}, 0.1), "a null element");
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(100.0,
                new StatusSignalJNI[] {good, signal(null, PINNIX_3, S1_STATE)}, 0.1), "an element without network");
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(100.0, null, 0.1), "no array");
        Check.equal(0, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(100.0, new StatusSignalJNI[0], 0.1), "none");
        final StatusSignalJNI noNetwork = signal(null, PINNIX_3, S1_STATE);
        Check.equal(INVALID_PARAM, noNetwork.JNI_SetUpdateFrequency(100.0, 0.1), "set without network");
        Check.equal(0.0, noNetwork.JNI_GetAppliedUpdateFrequency(), "applied without network");
        Check.equal(INVALID_PARAM, good.JNI_SetUpdateFrequency(Double.NaN, 0.1), "NaN");
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_OptimizeUpdateFrequencies(null, PINNIX_3, 0.0, 0.1), "optimize");
        Check.equal(INVALID_PARAM, StatusSignalJNI.JNI_ResetUpdateFrequencies(null, PINNIX_3, 0.1), "reset");
        Check.equal(before, framesSentWithId(DEFAULT_WIRE, CONFIG_REQUEST), "nothing sent");
        Check.equal(100.0, good.JNI_GetAppliedUpdateFrequency(), "nothing stored: frame 260's default");
    }

    // A child JVM whose StatusSignalJNI lacks "ecutimeStampSeconds" and whose
    // OrchestraJNI lacks "id" loads the hardware library.
    private static void missingFields() throws Exception {
        final String classes = System.getProperty("java.class.path");
        final String variants = System.getProperty("tarvane.missingfields");
        final Check.Child child = Check.runJava(variants + File.pathSeparator + classes,
                MissingFieldsChild.class.getName());
        Check.equal(0, child.exitCode, "exit code");
        Check.equal(String.join("\n",
                "loaded",
                "refresh -1002 value 4.0 statusCode 5",
                "wait -1002 value 4.0",
                "all -1002 value 4.0 statusCode 5",
                "units fractional",
                "create -1002",
                "close -1002",
                "play -1002",
                "time 0.0",
                "playing false",
                ""), child.out, "what the natives answered");
    }
}
