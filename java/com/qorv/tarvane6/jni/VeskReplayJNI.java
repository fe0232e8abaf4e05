package com.qorv.tarvane6.jni;

public class VeskReplayJNI {
    public String units;
    public double timestampSec;
    public Object data;

    public native int JNI_GetRaw(String name);

    public native int JNI_GetBoolean(String name);

    public native int JNI_GetInteger(String name);

    public native int JNI_GetFloat(String name);

    public native int JNI_GetDouble(String name);

    public native int JNI_GetString(String name);

    public native int JNI_GetBooleanArray(String name);

    public native int JNI_GetIntegerArray(String name);

    public native int JNI_GetFloatArray(String name);

    public native int JNI_GetDoubleArray(String name);

    public static native boolean JNI_IsPlaying(double timeoutSeconds);

    public static native int JNI_LoadFile(String path);

    public static native void JNI_SetSpeed(double speed);

    public static native int JNI_StepTiming(double seconds);

    public static native void JNI_CloseFile();

    public static native boolean JNI_IsFileLoaded();

    public static native int JNI_Play();

    public static native int JNI_Pause();

    public static native int JNI_Stop();
}
