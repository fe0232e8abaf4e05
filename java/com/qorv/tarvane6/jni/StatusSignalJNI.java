package com.qorv.tarvane6.jni;

// One status signal of a device: the request fields (bus, device hash, signal
// id) and the fields a read writes back.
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

    // Reads this signal from the latest received frame.
    public native int JNI_RefreshSignal(double timeoutSeconds);

    // Waits for a new frame of this signal, then reads it.
    public native int JNI_WaitForSignal(double timeoutSeconds);

    // Waits for a new frame of every signal, then reads them all on `network`.
    public static native int JNI_WaitForAll(String network, double timeoutSeconds, StatusSignalJNI[] signals);

    public native String JNI_GetUnits();

    // The update frequency that applies to this signal, in Hz.
    public native double JNI_GetAppliedUpdateFrequency();

    // Sets how often the device sends this signal.
    public native int JNI_SetUpdateFrequency(double frequencyHz, double timeoutSeconds);

    // Sets how often the device sends each signal, every one on its own "network".
    public static native int JNI_SetUpdateFrequencyForAll(double frequencyHz, StatusSignalJNI[] signals,
                                                          double timeoutSeconds);

    // Gives every status frame of the device that nothing asked for the frequency.
    public static native int JNI_OptimizeUpdateFrequencies(String network, int deviceHash, double frequencyHz,
                                                           double timeoutSeconds);

    // Restores the device's default update frequencies.
    public static native int JNI_ResetUpdateFrequencies(String network, int deviceHash, double timeoutSeconds);
}
