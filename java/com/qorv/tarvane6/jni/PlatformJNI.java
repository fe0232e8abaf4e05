package com.qorv.tarvane6.jni;

public class PlatformJNI {
    public static native int JNI_ReportLegacySwerve();

    public static native int JNI_SimCreate(int deviceType, int deviceId);

    public static native int JNI_SimDestroy(int deviceType, int deviceId);

    public static native int JNI_SimGetLastError(int deviceType, int deviceId);

    public static native double JNI_SimGetPhysicsValue(int deviceType, int deviceId, String name);

    public static native int JNI_SimSetPhysicsInput(int deviceType, int deviceId, String name, double value);

    public static native int JNI_SimDestroyAll();
}
