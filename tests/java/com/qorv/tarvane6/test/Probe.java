package com.qorv.tarvane6.test;

// Natives of the tests' library (not of the product libraries).
final class Probe {
    private Probe() {}

    // Starts the signal logger and records the user signals it receives: 0.
    static native int startRecording();

    static native int recordCount();

    static native int recordType(int index);

    static native String recordName(int index);

    static native String recordUnits(int index);

    static native byte[] recordPayload(int index);

    // The first call puts the platform double behind the replay calls.
    static native void scriptSignal(String name, int type, byte[] data, byte[] units, double timestampSeconds);

    static native void failReplayReads(int status);

    static native int lastIsRunningTimeout();

    static native void setBus(String bus, boolean fd, float busUtilization, int busOffCount, int txFullCount, int rec,
                              int tec);

    // The cached field ids JNI_OnLoad could not fill, separated by blanks.
    static native String missingFieldIds();

    static native String javaStackTrace();

    static native long lastStackTraceTime();

    static native void setLastStackTraceTime(long timeMs);
}
