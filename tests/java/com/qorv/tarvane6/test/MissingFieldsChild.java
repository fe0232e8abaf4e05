package com.qorv.tarvane6.test;

import com.qorv.tarvane6.jni.OrchestraJNI;
import com.qorv.tarvane6.jni.StatusSignalJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;

// Run with the classes of tests/java/missing_fields first on the class path:
// StatusSignalJNI without "ecutimeStampSeconds", OrchestraJNI without "id".
// Loads the hardware library and prints what the natives answer.
public final class MissingFieldsChild {
    public static void main(String[] args) {
        System.loadLibrary("QORV_TarvaneTools");
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        System.out.println("loaded");
        final StatusSignalJNI s = new StatusSignalJNI();
        s.network = "";
        s.deviceHash = 0x83;
        s.spn = 2032;
        s.value = 4.0;
        s.statusCode = 5;
        System.out.println("refresh " + s.JNI_RefreshSignal(0) + " value " + s.value + " statusCode " + s.statusCode);
        System.out.println("wait " + s.JNI_WaitForSignal(0) + " value " + s.value);
        System.out.println("all " + StatusSignalJNI.JNI_WaitForAll("", 0, new StatusSignalJNI[] {s}) + " value "
                + s.value + " statusCode " + s.statusCode);
        System.out.println("units " + s.JNI_GetUnits());
        final OrchestraJNI orchestra = new OrchestraJNI();
        System.out.println("create " + orchestra.JNI_Create());
        System.out.println("close " + orchestra.JNI_Close());
        System.out.println("play " + orchestra.JNI_Play());
        System.out.println("time " + orchestra.JNI_GetCurrentTime());
        System.out.println("playing " + orchestra.JNI_IsPlaying());
    }
}
