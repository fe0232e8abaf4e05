package com.qorv.tarvane6.jni;

// The fields the library caches at load; the status-read natives come later.
public class StatusSignalJNI {
    public String network;
    public int deviceHash;
    public int spn;
    public int unitsKey;
    public double value;
    public double hwtimeStampSeconds;
    public double swtimeStampSeconds;
    public double ecutimeStampSeconds;
    public int statusCode;
}
