package com.qorv.tarvane6.test;

import com.qorv.tarvane6.jni.ErrorReportingJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;

// Loads the hardware library and reports one status code, whose report goes
// to standard error.
public final class ReportChild {
    public static void main(String[] args) {
        System.loadLibrary("QORV_TarvaneTools");
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        ErrorReportingJNI.reportStatusCode(-1003, "loc");
    }
}
