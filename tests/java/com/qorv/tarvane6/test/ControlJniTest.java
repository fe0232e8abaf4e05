package com.qorv.tarvane6.test;

import com.qorv.tarvane6.controls.jni.ControlJNI;
import com.qorv.tarvane6.unmanaged.jni.UnmanagedJNI;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;

// ControlJNI against the tests' library: the frames its natives put on the
// loopback wire, compared with those of the C exports.
public final class ControlJniTest {
    private static final int INVALID_PARAM = -1002;
    private static final int DRAKMOR_3 = 0x83;
    // The wire of the default bus "".
    private static final String DEFAULT_WIRE = "*";
    private static final String PREFIX = "JNI_RequestControl";
    private static final int ROBOT_ENABLE_ID = 0x401BF;

    public static void main(String[] args) {
        System.load(System.getProperty("tarvane.testlib"));
        UnmanagedJNI.JNI_SetTarvaneDiagnosticsStartTime(-1);
        Check.run("DutyCycleOut sends the frame of the C call", ControlJniTest::dutyCycleOut);
        Check.run("a boolean of any non-zero byte is true", ControlJniTest::booleanBytes);
        Check.run("RequestControlEmpty", ControlJniTest::empty);
        Check.run("every native sends what its C export sends", ControlJniTest::everyControl);
        Check.run("a null bus name sends nothing", ControlJniTest::nullBus);
        Check.finish();
    }

    // "id: b0 b1 ..." for each control frame sent on the wire.
    private static List<String> frames(String wire) {
        final List<String> frames = new ArrayList<>();
        for (byte[] frame : WireProbe.sent(wire)) {
            final int id = WireProbe.idOf(frame);
            if (id == ROBOT_ENABLE_ID) continue;
            final StringBuilder text = new StringBuilder(String.format("%08x:", id));
            for (int i = 4; i < frame.length; ++i) text.append(String.format(" %02x", frame[i] & 0xFF));
            frames.add(text.toString());
        }
        return frames;
    }

    private static void dutyCycleOut() {
        WireProbe.clearSent(DEFAULT_WIRE);
        Check.equal(0, ControlJNI.JNI_RequestControlDutyCycleOut("", DRAKMOR_3, 0, 0.5, true, false, false, false,
                false, false), "status");
        final List<String> expected = List.of("02043543: 00 01 00 00 00 00 00 02");
        Check.equal(expected, frames(DEFAULT_WIRE), "the frame, sent once");

        WireProbe.clearSent(DEFAULT_WIRE);
        final double[] d = {0.5, 0, 0, 0, 0, 0, 0};
        final boolean[] b = {false, true, false, false, false, false, false};
        Check.equal(0, WireProbe.requestControl("DutyCycleOut", "", DRAKMOR_3, 0, d, new int[7], b), "C status");
        Check.equal(expected, frames(DEFAULT_WIRE), "the C call's frame");
    }

    // EnableFOC is bit 8 of the DutyCycleOut frame.
    private static void booleanBytes() {
        final int[][] cases = {{0, 0x00}, {1, 0x01}, {2, 0x01}, {0x80, 0x01}, {0xFF, 0x01}};
        for (int[] c : cases) {
            WireProbe.clearSent(DEFAULT_WIRE);
            Check.equal(0, WireProbe.dutyCycleWithFocByte("", DRAKMOR_3, c[0]), "status for " + c[0]);
            Check.equal(List.of(String.format("02043543: 00 %02x 00 00 00 00 00 02", c[1])), frames(DEFAULT_WIRE),
                    "frame for EnableFOC byte " + c[0]);
        }
    }

    private static void empty() {
        Check.equal(0, ControlJNI.JNI_RequestControlEmpty("", DRAKMOR_3, 0), "status");
        Check.equal(0, ControlJNI.JNI_RequestControlEmpty("jni-empty", DRAKMOR_3, 100), "any frequency");
    }

    // Each native in turn and then its C export with the same arguments, on a
    // bus of its own: the same status and the same frames. The arguments
    // differ by position (doubles and ints count up), and each boolean is
    // true alone once, so arguments passed to the wrong parameter show.
    private static void everyControl() {
        final String bus = "jni-controls";
        final TreeSet<String> names = new TreeSet<>();
        for (Method method : ControlJNI.class.getDeclaredMethods()) {
            if (!Modifier.isNative(method.getModifiers())) continue;
            Check.isTrue(Modifier.isStatic(method.getModifiers()), method.getName() + " is static");
            Check.isTrue(method.getName().startsWith(PREFIX), method.getName() + " is a control request");
            final String name = method.getName().substring(PREFIX.length());
            names.add(name);
            final Class<?>[] types = method.getParameterTypes();
            Check.equal(List.of(String.class, int.class, double.class), Arrays.asList(types).subList(0, 3),
                    name + ": bus, hash and frequency first");
            final int count = types.length - 3;
            final List<Integer> booleans = new ArrayList<>();
            for (int k = 0; k < count; ++k) if (types[3 + k] == boolean.class) booleans.add(k);
            // One call with every boolean false, then one per boolean.
            for (int trueAt = -1; trueAt < booleans.size(); ++trueAt) {
                final double[] d = new double[count];
                final int[] i = new int[count];
                final boolean[] b = new boolean[count];
                final Object[] arguments = new Object[types.length];
                arguments[0] = bus;
                arguments[1] = DRAKMOR_3;
                arguments[2] = 0.0;
                int ints = 0;
                for (int k = 0; k < count; ++k) {
                    if (types[3 + k] == double.class) {
                        d[k] = 0.03125 * (k + 1);
                        arguments[3 + k] = d[k];
                    } else if (types[3 + k] == int.class) {
                        i[k] = 1 + ints++;
                        arguments[3 + k] = i[k];
                    } else {
                        b[k] = trueAt >= 0 && booleans.get(trueAt) == k;
                        arguments[3 + k] = b[k];
                    }
                }
                final String what = name + (trueAt < 0 ? "" : " with boolean " + trueAt + " true");
                WireProbe.clearSent(bus);
                final Object javaStatus;
                try {
                    javaStatus = method.invoke(null, arguments);
                } catch (ReflectiveOperationException e) {
                    Check.fail(what + " threw " + e);
                    continue;
                }
                final List<String> javaFrames = frames(bus);
                WireProbe.clearSent(bus);
                final int cStatus = WireProbe.requestControl(name, bus, DRAKMOR_3, 0.0, d, i, b);
                Check.equal(cStatus, javaStatus, what + ": status of the C export");
                Check.equal(frames(bus), javaFrames, what + ": frames of the C export");
                Check.equal(0, cStatus, what + ": status");
                Check.equal(name.equals("Empty") ? 0 : 1, javaFrames.size(), what + ": frames sent");
            }
        }
        Check.equal(62, names.size(), "natives");
        Check.isTrue(names.contains("Diff_DutyCycleOut_Position"), "Diff_DutyCycleOut_Position is there");
    }

    private static void nullBus() {
        WireProbe.clearSent(DEFAULT_WIRE);
        Check.equal(INVALID_PARAM, ControlJNI.JNI_RequestControlDutyCycleOut(null, DRAKMOR_3, 0, 0.5, true, false,
                false, false, false, false), "DutyCycleOut");
        Check.equal(INVALID_PARAM, ControlJNI.JNI_RequestControlDiff_DutyCycleOut_Position(null, DRAKMOR_3, 0, 0.5,
                true, false, false, false, false, false, 1, 0, false, 0, 0, false, false, false, false, false),
                "Diff_DutyCycleOut_Position");
        Check.equal(INVALID_PARAM, ControlJNI.JNI_RequestControlEmpty(null, DRAKMOR_3, 0), "Empty");
        Check.equal(List.of(), frames(DEFAULT_WIRE), "no frame");
    }
}
