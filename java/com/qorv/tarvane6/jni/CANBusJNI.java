package com.qorv.tarvane6.jni;

public class CANBusJNI {
    public float busUtilization;
    public int busOffCount;
    public int txFullCount;
    public int rec;
    public int tec;

    public native int JNI_GetStatus(String bus);

    public static native boolean JNI_IsNetworkFD(String bus);
}
