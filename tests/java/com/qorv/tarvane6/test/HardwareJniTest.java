package com.qorv.tarvane6.test;

import com.qorv.tarvane6.configs.jni.ConfigJNI;
import com.qorv.tarvane6.controls.jni.ControlJNI;
import com.qorv.tarvane6.jni.CANBusJNI;
import com.qorv.tarvane6.jni.ControlConfigJNI;
import com.qorv.tarvane6.jni.ErrorReportingJNI;
import com.qorv.tarvane6.jni.HardwareJNI;
import com.qorv.tarvane6.jni.OrchestraJNI;
import com.qorv.tarvane6.jni.PlatformJNI;
import com.qorv.tarvane6.jni.SignalLoggerJNI;
import com.qorv.tarvane6.jni.StatusSignalJNI;
import com.qorv.tarvane6.jni.UtilsJNI;
import com.qorv.tarvane6.jni.VeskReplayJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.io.File;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.FileSystem;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Comparator;
import java.util.Map;
import java.util.stream.Stream;

// The hardware library as a Java robot program sees it.
public final class HardwareJniTest {
    private static final int NOT_SUPPORTED = -10005;
    private static final int INVALID_PARAM = -1002;
    private static final int TX_FAILED = -1001;

    // Every class with natives.
    private static final Class<?>[] NATIVE_CLASSES = {
        CANBusJNI.class, ConfigJNI.class, ControlConfigJNI.class, ErrorReportingJNI.class, HardwareJNI.class,
        PlatformJNI.class, SignalLoggerJNI.class, UnmanagedJNI.class, UtilsJNI.class, VeskReplayJNI.class,
        ControlJNI.class, OrchestraJNI.class, StatusSignalJNI.class,
    };

    public static void main(String[] args) {
        System.loadLibrary("QORV_TarvaneTools");
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        Check.run("every native binds", HardwareJniTest::everyNativeBinds);
        Check.run("simple natives", HardwareJniTest::simpleNatives);
        Check.run("simulation and replay are not available", HardwareJniTest::simulationAndReplay);
        Check.run("configs on a bus without transport", HardwareJniTest::configs);
        Check.run("null arguments", HardwareJniTest::nullArguments);
        Check.run("error report", HardwareJniTest::errorReport);
        Check.run("a missing class refuses the library", HardwareJniTest::missingClass);
        Check.finish();
    }

    // Arguments of the calls that must not use the defaults: the diagnostics
    // server stays off, and the report names its location.
    private static final Map<String, Object[]> ARGUMENTS = Map.of(
            "JNI_SetTarvaneDiagnosticsStartTime", new Object[] {-1.0},
            "reportStatusCode", new Object[] {0, "binding check"});

    private static Object defaultOf(Class<?> type) {
        if (type == int.class) return 0;
        if (type == long.class) return 0L;
        if (type == float.class) return 0f;
        if (type == double.class) return 0.0;
        if (type == boolean.class) return false;
        if (type == String.class) return "";
        if (type.isArray()) return java.lang.reflect.Array.newInstance(type.getComponentType(), 0);
        return null;
    }

    private static void everyNativeBinds() throws Exception {
        int called = 0;
        for (Class<?> type : NATIVE_CLASSES) {
            for (Method method : type.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                final Object target = Modifier.isStatic(method.getModifiers())
                        ? null : type.getDeclaredConstructor().newInstance();
                Object[] arguments = ARGUMENTS.get(method.getName());
                if (arguments == null) {
                    final Class<?>[] types = method.getParameterTypes();
                    arguments = new Object[types.length];
                    for (int i = 0; i < types.length; ++i) arguments[i] = defaultOf(types[i]);
                }
                try {
                    method.invoke(target, arguments);
                    called++;
                } catch (InvocationTargetException e) {
                    Check.fail(type.getSimpleName() + "." + method.getName() + " threw " + e.getCause());
                }
            }
        }
        Check.equal(65 + 62 + 11 + 4 + 5, called, "natives called");
    }

    private static void simpleNatives() {
        Check.equal(129, HardwareJNI.getDeviceHash(1, "drakmor", ""), "drakmor 1");
        Check.equal(0, HardwareJNI.getDeviceHash(1, "unknown", ""), "unknown model");
        Check.equal(13, UnmanagedJNI.JNI_GetApiCompliancy(), "API compliancy");
        Check.equal(1639168, UnmanagedJNI.JNI_GetTarvaneVersion(), "version");
        Check.equal(0, UnmanagedJNI.JNI_IoControl(7, 42L), "I/O control");
        Check.equal(false, UtilsJNI.isSimulation(), "isSimulation");
        Check.equal(false, UtilsJNI.isReplay(), "isReplay");
        final double before = UtilsJNI.getSystemTimeSeconds();
        Check.isTrue(UtilsJNI.getSystemTimeSeconds() >= before, "system time runs forward");
        Check.isTrue(UtilsJNI.getCurrentTimeSeconds() > 0, "library time");
        Check.equal(false, CANBusJNI.JNI_IsNetworkFD("drovmek"), "drovmek is classic CAN");

        // A bus without transport: every statistic 0.
        final CANBusJNI bus = new CANBusJNI();
        bus.busUtilization = 5f;
        bus.rec = 9;
        Check.equal(0, bus.JNI_GetStatus("drovmek"), "bus status");
        Check.equal(0f, bus.busUtilization, "bus utilization");
        Check.equal(0, bus.rec, "rec");

        Check.equal(0, ControlConfigJNI.JNI_RequestConfigApply("drovmek", 129, 0.1, "1,b_1\n", false), "no apply");
        Check.equal(-125, SignalLoggerJNI.JNI_EnableAutoLogging(true), "auto logging");
        Check.equal(0, PlatformJNI.JNI_ReportLegacySwerve(), "legacy report");

        UnmanagedJNI.JNI_FeedEnable(500);
        Check.equal(true, UnmanagedJNI.JNI_GetEnableState(), "fed");
        UnmanagedJNI.JNI_FeedEnable(0);
        Check.equal(false, UnmanagedJNI.JNI_GetEnableState(), "fed with time-out 0");
    }

    private static void simulationAndReplay() {
        for (int type = 0; type <= 10; ++type) {
            Check.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimCreate(type, 0), "SimCreate " + type);
        }
        Check.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimDestroyAll(), "SimDestroyAll");
        Check.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimSetPhysicsInput(8, 1, "SupplyVoltage", 12), "physics input");
        Check.equal(0.0, PlatformJNI.JNI_SimGetPhysicsValue(8, 1, "SupplyVoltage"), "physics value");

        Check.equal(true, VeskReplayJNI.JNI_IsPlaying(60.0), "playing at once");
        Check.equal(false, VeskReplayJNI.JNI_IsFileLoaded(), "no file loaded");
        Check.equal(NOT_SUPPORTED, VeskReplayJNI.JNI_LoadFile("x.vesk"), "load file");
        Check.equal(NOT_SUPPORTED, VeskReplayJNI.JNI_Play(), "play");
        Check.equal(NOT_SUPPORTED, VeskReplayJNI.JNI_StepTiming(0.02), "step");
        final VeskReplayJNI replay = new VeskReplayJNI();
        replay.timestampSec = 4.5;
        Check.equal(NOT_SUPPORTED, replay.JNI_GetDoubleArray("x"), "read");
        Check.equal(null, replay.units, "units untouched");
        Check.equal(4.5, replay.timestampSec, "time stamp untouched");
        Check.equal(null, replay.data, "data untouched");
    }

    // The bus has no transport: every exchange fails at its request.
    private static void configs() {
        Check.equal(TX_FAILED, ControlConfigJNI.JNI_RequestConfigApply("drovmek", 129, 0.1, "1,b_1\n", true),
                "apply");
        Check.equal(0, ControlConfigJNI.JNI_RequestConfigApply("drovmek", 129, 0.1, "1,b_1\n", false),
                "no apply");
        Check.equal("1,b_1\n", ConfigJNI.Serializeboolean(1, true), "line");
        Check.equal(5, ConfigJNI.Deserializeint(1, "1,s_5\n"), "value");
        final ConfigJNI config = new ConfigJNI();
        Check.equal(TX_FAILED, config.GetConfigs("drovmek", 129, 0.1), "get configs");
        Check.equal(null, config.serializedString, "no text came back");
        Check.equal(INVALID_PARAM, config.SetConfigs("drovmek", 129, 0.1, false, false), "null serializedString");
        config.serializedString = "";
        Check.equal(0, config.SetConfigs("drovmek", 129, 0.1, false, false), "empty text sends nothing");
        config.serializedString = "1,s_5\n\n";
        Check.equal(INVALID_PARAM, config.SetConfigs("drovmek", 129, 0.1, false, false), "malformed text");
        config.serializedString = "1,s_5\n";
        Check.equal(TX_FAILED, config.SetConfigs("drovmek", 129, 0.1, false, false), "set configs");
    }

    // A null Java string or array: -1002 or the neutral value, never an exception.
    private static void nullArguments() {
        Check.equal(0, HardwareJNI.getDeviceHash(1, null, ""), "device hash");
        Check.equal(false, CANBusJNI.JNI_IsNetworkFD(null), "network type");
        Check.equal(INVALID_PARAM, new CANBusJNI().JNI_GetStatus(null), "bus status");
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_SetLoggerPath(null), "logger path");
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_WriteDoubleArray("x", null, "", 0), "null array");
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_WriteDouble("x", 1, null, 0), "null units");
        Check.equal(INVALID_PARAM, SignalLoggerJNI.JNI_WriteBoolean(null, true, 0), "null name");
        Check.equal(INVALID_PARAM, PlatformJNI.JNI_SimSetPhysicsInput(0, 0, null, 1), "physics name");
        Check.equal(0.0, PlatformJNI.JNI_SimGetPhysicsValue(0, 0, null), "physics value");
        Check.equal(INVALID_PARAM, VeskReplayJNI.JNI_LoadFile(null), "replay path");
        Check.equal(INVALID_PARAM, new VeskReplayJNI().JNI_GetString(null), "replay name");
        Check.equal(INVALID_PARAM, ControlConfigJNI.JNI_RequestConfigApply(null, 0, 0.1, "", false), "config bus");
        Check.equal(INVALID_PARAM, new ConfigJNI().GetConfigs(null, 0, 0.1), "configs bus");
        Check.equal(false, ConfigJNI.Deserializeboolean(1, null), "deserialize");
        ErrorReportingJNI.reportStatusCode(-1003, null);
    }

    // Where a class was loaded from: the test classes' folder or the jar.
    private static Path locationOf(Class<?> type) throws Exception {
        return Paths.get(type.getProtectionDomain().getCodeSource().getLocation().toURI());
    }

    private static void errorReport() throws Exception {
        final Check.Child child = Check.runJava(System.getProperty("java.class.path"), ReportChild.class.getName());
        Check.equal(0, child.exitCode, "exit code");
        Check.contains(child.err, "CAN frame not received/too-stale. Check the CAN bus wiring, CAN bus utilization, "
                + "and power to the device.\n\tloc\n", "report");
    }

    // The jar's classes without one of the classes JNI_OnLoad looks up (the
    // first, one in the middle, the last): it names that class and refuses
    // the library.
    private static void missingClass() throws Exception {
        final Path jar = locationOf(CANBusJNI.class);
        final String tests = locationOf(LoadOnly.class).toString();
        for (String missing : new String[] {"com/qorv/tarvane6/configs/jni/ConfigJNI",
                "com/qorv/tarvane6/jni/OrchestraJNI", "com/qorv/tarvane6/jni/VeskReplayJNI"}) {
            final Path copy = Files.createTempDirectory("classes");
            try {
                try (FileSystem jarFiles = FileSystems.newFileSystem(jar);
                        Stream<Path> files = Files.walk(jarFiles.getPath("/"))) {
                    for (Path file : (Iterable<Path>) files::iterator) {
                        final String relative = file.toString().substring(1);
                        if (relative.equals(missing + ".class")) continue;
                        final Path target = copy.resolve(relative);
                        if (Files.isDirectory(file)) {
                            Files.createDirectories(target);
                        } else {
                            Files.copy(file, target);
                        }
                    }
                }
                final Check.Child child = Check.runJava(copy + File.pathSeparator + tests,
                        LoadOnly.class.getName(), true);
                Check.equal(0, child.exitCode, missing + ": exit code");
                Check.contains(child.err, "could not load class " + missing + "\n", missing + ": message");
                Check.equal("threw java.lang.UnsatisfiedLinkError\n", child.out, missing + ": what loading threw");
            } finally {
                try (Stream<Path> files = Files.walk(copy)) {
                    files.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
                }
            }
        }
    }
}
