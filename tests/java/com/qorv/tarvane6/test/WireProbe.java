package com.qorv.tarvane6.test;

// Natives of the tests' library: the loopback wire, a scripted config device,
// the library clock and the C control exports.
final class WireProbe {
    private WireProbe() {}

    // Queues a received frame with both time stamps (library clock, us) and
    // waits until the bus's cache holds it: false after 10 s.
    static native boolean receive(String bus, int arbId, byte[] data, long hwUs, long swUs);

    static native long nowUs();

    // The frames sent on the bus's wire: each its id (4 bytes, big-endian) and payload.
    static native byte[][] sent(String bus);

    // The id of a frame of sent().
    static int idOf(byte[] frame) {
        return ((frame[0] & 0xFF) << 24) | ((frame[1] & 0xFF) << 16) | ((frame[2] & 0xFF) << 8) | (frame[3] & 0xFF);
    }

    static native void clearSent(String bus);

    static native boolean waitForSent(String bus, int arbId, int count, int timeoutMs);

    // A device on the bus's wire that accepts every config write sent on
    // requestId (answering on replyId) and records the whole messages; it
    // replaces an earlier one.
    static native void startConfigDevice(String bus, int requestId, int replyId);

    static native void stopConfigDevice();

    // The whole messages the config device received, in order.
    static native byte[][] configRequests();

    // c_qorv_tarvane6_RequestControl<name>: parameter k is d[k], i[k] or b[k] by
    // the type the export takes there. Integer.MIN_VALUE for a name without
    // export or arrays whose length is not the parameter count.
    static native int requestControl(String name, String bus, int deviceHash, double updateFreqHz, double[] d, int[] i,
                                     boolean[] b);

    // ControlJNI.JNI_RequestControlDutyCycleOut(bus, hash, 0, 0.5, enableFoc, false, ...)
    // with enableFoc as the raw jboolean byte.
    static native int dutyCycleWithFocByte(String bus, int deviceHash, int enableFoc);
}
