package com.qorv.tarvane6.jni;

public class ErrorReportingJNI {
    public static native void reportStatusCode(int statusCode, String location);
}
