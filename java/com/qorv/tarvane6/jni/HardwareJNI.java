package com.qorv.tarvane6.jni;

public class HardwareJNI {
    public static native int getDeviceHash(int deviceId, String model, String bus);
}
