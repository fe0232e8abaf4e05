package com.qorv.tarvane6.jni;

public class UtilsJNI {
    public static native double getCurrentTimeSeconds();

    public static native double getSystemTimeSeconds();

    public static native boolean isSimulation();

    public static native boolean isReplay();
}
