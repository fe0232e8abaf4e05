package com.qorv.tarvane6.unmanaged.jni;

public class UnmanagedJNI {
    public static native void JNI_FeedEnable(int timeoutMs);

    public static native int JNI_GetApiCompliancy();

    public static native boolean JNI_GetEnableState();

    public static native int JNI_GetTarvaneVersion();

    public static native void JNI_LoadTarvane();

    public static native int JNI_SetTarvaneDiagnosticsStartTime(double seconds);

    public static native int JNI_IoControl(int ioControlCode, long parameter);

    public static native void JNI_IoControlArray(int ioControlCode, byte[] data);
}
