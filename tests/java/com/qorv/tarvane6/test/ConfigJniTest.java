package com.qorv.tarvane6.test;

import com.qorv.tarvane6.configs.jni.ConfigJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;

// Config lines through ConfigJNI in a process whose locale writes numbers
// with a decimal comma (CTest runs it under LC_ALL=de_DE.UTF-8).
public final class ConfigJniTest {
    public static void main(String[] args) {
        System.loadLibrary("QORV_TarvaneTools");
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        Check.run("writers", ConfigJniTest::writers);
        Check.run("readers", ConfigJniTest::readers);
        Check.finish();
    }

    private static void writers() {
        Check.equal("9,f_0.5\n", ConfigJNI.Serializedouble(9, 0.5), "double");
        Check.equal("9,f_1.23457e+06\n", ConfigJNI.Serializedouble(9, 1234567.0), "double with exponent");
        Check.equal("5,b_1\n", ConfigJNI.Serializeboolean(5, true), "bool");
        Check.equal("5,s_-7\n", ConfigJNI.Serializeint(5, -7), "int");
    }

    private static void readers() {
        Check.equal(12, ConfigJNI.Deserializeint(7, "7,s_12"), "int");
        Check.equal(-1.0, ConfigJNI.Deserializedouble(1, "3,s_4\n1,s_-1082130432\n"), "double from raw bits");
        Check.equal(true, ConfigJNI.Deserializeboolean(1, "1,s_7"), "bool");
        Check.equal(0, ConfigJNI.Deserializeint(234, "1234,s_5\n"), "an id without a line reads 0");
        Check.equal(0, ConfigJNI.Deserializeint(5, "5,f_0.5"), "a typed line reads 0");
        Check.equal(0, ConfigJNI.Deserializeint(5, null), "null text reads 0");
    }
}
