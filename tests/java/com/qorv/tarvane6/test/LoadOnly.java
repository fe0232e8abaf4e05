package com.qorv.tarvane6.test;

// Loads the hardware library and prints what loading threw, if anything.
public final class LoadOnly {
    public static void main(String[] args) {
        try {
            System.loadLibrary("QORV_TarvaneTools");
            System.out.println("loaded");
        } catch (Throwable t) {
            System.out.println("threw " + t.getClass().getName());
        }
    }
}
