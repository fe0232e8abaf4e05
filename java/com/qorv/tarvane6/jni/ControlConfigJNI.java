package com.qorv.tarvane6.jni;

public class ControlConfigJNI {
    public static native int JNI_RequestConfigApply(String bus, int deviceHash, double timeoutSeconds, String config,
                                                    boolean apply);
}
