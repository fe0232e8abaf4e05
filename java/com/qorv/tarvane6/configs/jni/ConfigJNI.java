package com.qorv.tarvane6.configs.jni;

public class ConfigJNI {
    public String serializedString;

    public static native boolean Deserializeboolean(int spn, String text);

    public static native double Deserializedouble(int spn, String text);

    public static native int Deserializeint(int spn, String text);

    public native int GetConfigs(String bus, int deviceHash, double timeoutSeconds);

    public static native String Serializeboolean(int spn, boolean value);

    public static native String Serializedouble(int spn, double value);

    public static native String Serializeint(int spn, int value);

    public native int SetConfigs(String bus, int deviceHash, double timeoutSeconds, boolean sendAll,
                                 boolean sendUnchanged);
}
