package com.qorv.tarvane6.jni;

// StatusSignalJNI without the field "ecutimeStampSeconds".
public class StatusSignalJNI {
    public String network;
    public int deviceHash;
    public int spn;
    public int unitsKey;
    public double value;
    public double hwtimeStampSeconds;
    public double swtimeStampSeconds;
    public int statusCode;

    public native int JNI_RefreshSignal(double timeoutSeconds);

    public native int JNI_WaitForSignal(double timeoutSeconds);

    public static native int JNI_WaitForAll(String network, double timeoutSeconds, StatusSignalJNI[] signals);

    public native String JNI_GetUnits();
}
