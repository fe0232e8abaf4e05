package com.qorv.tarvane6.jni;

// One status signal of a device: the request fields (bus, device hash, signal
// id) and the fields a read writes back.
public class StatusSignalJNI {
    public String network;
    public int deviceHash;
    public int spn;
    public int unitsKey;
    public double value;
    public double hwtimeStampSeconds;
    public double swtimeStampSeconds;
    public double ecutimeStampSeconds;
    public int statusCode;

    // Reads this signal from the latest received frame.
    public native int JNI_RefreshSignal(double timeoutSeconds);

    // Waits for a new frame of this signal, then reads it.
    public native int JNI_WaitForSignal(double timeoutSeconds);

    // Waits for a new frame of every signal, then reads them all on `network`.
    public static native int JNI_WaitForAll(String network, double timeoutSeconds, StatusSignalJNI[] signals);

    public native String JNI_GetUnits();
}
