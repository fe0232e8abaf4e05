package com.qorv.tarvane6.test;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.TimeUnit;

// The Java tests' checks: each failed check prints a line, and finish() ends
// the program with exit code 1 after any failure. Child JVMs run with the
// options of this one (the library path and -Xcheck:jni) and its environment.
final class Check {
    private static int failures = 0;

    private Check() {}

    static void fail(String what) {
        failures++;
        System.out.println("FAILED: " + what);
        new Throwable().printStackTrace(System.out);
    }

    static void equal(Object expected, Object actual, String what) {
        if (!Objects.deepEquals(expected, actual)) {
            fail(what + ": expected <" + describe(expected) + "> but was <" + describe(actual) + ">");
        }
    }

    static void isTrue(boolean condition, String what) {
        if (!condition) fail(what);
    }

    static void contains(String text, String part, String what) {
        if (text == null || !text.contains(part)) fail(what + ": <" + part + "> not in <" + text + ">");
    }

    private static String describe(Object value) {
        if (value instanceof byte[]) return Arrays.toString((byte[]) value);
        if (value instanceof boolean[]) return Arrays.toString((boolean[]) value);
        if (value instanceof long[]) return Arrays.toString((long[]) value);
        if (value instanceof float[]) return Arrays.toString((float[]) value);
        if (value instanceof double[]) return Arrays.toString((double[]) value);
        if (value == null) return "null";
        return value + " (" + value.getClass().getSimpleName() + ")";
    }

    interface Body {
        void run() throws Exception;
    }

    static void run(String name, Body body) {
        System.out.println("[ RUN ] " + name);
        final int before = failures;
        try {
            body.run();
        } catch (Throwable t) {
            fail(name + " threw " + t);
            t.printStackTrace(System.out);
        }
        System.out.println(failures == before ? "[  OK ] " + name : "[FAIL ] " + name);
    }

    static void finish() {
        System.out.println(failures == 0 ? "all checks passed" : failures + " checks failed");
        System.out.flush();
        System.exit(failures == 0 ? 0 : 1);
    }

    static final class Child {
        int exitCode;
        String out;
        String err;
    }

    // Runs `mainClass` in a new JVM with the class path given.
    static Child runJava(String classPath, String mainClass) throws IOException, InterruptedException {
        return runJava(classPath, mainClass, false);
    }

    // `refusesLibrary`: the JVM unloads the library again while loading it.
    // This JVM then formats a message with the library's name after dlclose
    // has freed it; AddressSanitizer would stop the child at that read, which
    // is the JVM's and not the library's, so printf arguments go unchecked.
    static Child runJava(String classPath, String mainClass, boolean refusesLibrary)
            throws IOException, InterruptedException {
        final String java = ProcessHandle.current().info().command()
                .orElse(System.getProperty("java.home") + File.separator + "bin" + File.separator + "java");
        final List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"), "-cp", classPath, mainClass));
        final File out = File.createTempFile("child", ".out");
        final File err = File.createTempFile("child", ".err");
        try {
            final ProcessBuilder builder = new ProcessBuilder(command).redirectOutput(out).redirectError(err);
            final String sanitizer = builder.environment().get("ASAN_OPTIONS");
            if (refusesLibrary && sanitizer != null) builder.environment().put("ASAN_OPTIONS", sanitizer + ":check_printf=0");
            final Process process = builder.start();
            final Child child = new Child();
            if (!process.waitFor(120, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                child.exitCode = -1;
            } else {
                child.exitCode = process.exitValue();
            }
            child.out = Files.readString(out.toPath(), StandardCharsets.ISO_8859_1);
            child.err = Files.readString(err.toPath(), StandardCharsets.ISO_8859_1);
            System.out.println("--- " + mainClass + " exited with " + child.exitCode);
            System.out.print(child.out);
            System.out.print(child.err);
            isTrue(!child.out.contains("WARNING") && !child.err.contains("WARNING"), mainClass + " had no JNI warning");
            return child;
        } finally {
            out.delete();
            err.delete();
        }
    }
}
