package com.qorv.tarvane6.jni;

public class SignalLoggerJNI {
    public static native int JNI_EnableAutoLogging(boolean enable);

    public static native int JNI_SetLoggerPath(String path);

    public static native int JNI_StartLogger();

    public static native int JNI_StopLogger();

    public static native int JNI_WriteRaw(String name, byte[] data, double latencySeconds);

    public static native int JNI_WriteBoolean(String name, boolean value, double latencySeconds);

    public static native int JNI_WriteInteger(String name, long value, String units, double latencySeconds);

    public static native int JNI_WriteFloat(String name, float value, String units, double latencySeconds);

    public static native int JNI_WriteDouble(String name, double value, String units, double latencySeconds);

    public static native int JNI_WriteString(String name, String value, double latencySeconds);

    public static native int JNI_WriteBooleanArray(String name, boolean[] values, double latencySeconds);

    public static native int JNI_WriteIntegerArray(String name, long[] values, String units, double latencySeconds);

    public static native int JNI_WriteFloatArray(String name, float[] values, String units, double latencySeconds);

    public static native int JNI_WriteDoubleArray(String name, double[] values, String units, double latencySeconds);
}
