package com.qorv.tarvane6.jni;

// The field the library caches at load; the orchestra natives come later.
public class OrchestraJNI {
    public int id;
}
