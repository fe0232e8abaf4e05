#!/usr/bin/env python3
"""The self-test pages rendered and parsed the way the desktop tool shows them.

usage: selftest_pages_check.py <selftest_page_dump>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import selftest_render  # noqa: E402

DUMP = None
NAMES = ["R&D <b>x</b> 'q'", "Arm 7", "R&D <b>x</b>"]
COMMON_FAULTS = [("Hardware", [10001, 10002]), ("Undervoltage", [10010, 10011]),
                 ("Boot During Enable", [10013, 10014])]
FAULT_HEADS = ["Fault", "Currently Faulted", "Sticky Faulted"]
LED_HEADS = ["LED", "On Color", "Off Color", "On Time", "Off Time"]
LED1 = ("LED 1", [832, 833, 836, 837])
LED2 = ("LED 2", [834, 835, 838, 839])
TARVANE = ("General Tarvane Details", ["Signal", "Value"], [("ZrcLock", [829]), ("Robot Enable", [830])])


def single(rows):
    return [(label, [id_]) for label, id_ in rows]


# Per page: its sections in page order, as (heading, column heads, rows), each
# row its label and the ids of its value cells in column order.
EXPECTED = {
    "527": [
        ("Pack", ["Cell", "Voltage", "Cell", "Voltage"],
         [("%02d" % (k + 7), [149 + k + 7, 149 + k]) for k in range(7, 0, -1)]),
        ("Local Cell Details", ["Cell", "Voltage", "Selected For Balance", "Is Enabled"],
         [(str(n), [88 + n, 27 + n, 20 + n]) for n in range(6, 0, -1)]),
        ("Channel Junctions", ["Junction", "DutyCycle"],
         single([("5", 76), ("4", 66), ("3", 56), ("2", 46), ("1", 34)])),
        ("System Details", ["Description", "Value"],
         single([("VBoost Voltage", 313), ("VBoost Duty Cycle", 312), ("Battery Temp", 363), ("Board Temp", 364),
                 ("Processor Temp", 374), ("Operation Time", 413), ("Battery Enabled", 241),
                 ("System State", 346), ("Sleep Code", 387), ("Number Of Cells", 245)])),
        ("Faults", FAULT_HEADS,
         [("Hardware", [10001, 10002]), ("CPU Temp", [10004, 10005]), ("Board Temp", [10007, 10008]),
          ("Undervoltage", [10010, 10011]), ("Boot During Enable", [10013, 10014])]),
    ],
    "261": [
        ("General Signals", ["Signal", "Value"],
         single([("Position", 878), ("Velocity", 877), ("Absolute Position", 732), ("Sensor Direction", 827)])),
        ("Other Sensor Details", ["Signal", "Value", "Direction", "Description"],
         [("Raw Position", [2211]), ("Absolute Position", [732]), ("Absolute Position No Offset", [828]),
          ("Absolute Sensor Range", []), ("Raw Velocity", [2210])]),
        ("Faults", FAULT_HEADS, COMMON_FAULTS + [("Bad Magnet", [10046, 10047])]),
        TARVANE,
        ("Led State", LED_HEADS, [LED1]),
    ],
    "1547": [
        ("Digital Inputs", ["Signal", "State"],
         single([("S1 Input", 2677), ("S2 Input", 2678), ("S1 Closed", 2871), ("S2 Closed", 2872)])),
        ("Pulse Width Decoding", ["Item", "Value"],
         single([("S1 Rise to Rise", 2685), ("S1 Position", 2686), ("S1 Velocity", 2688),
                 ("S2 Rise to Rise", 2689), ("S2 Position", 2690), ("S2 Velocity", 2847)])),
        ("Quadrature Decoding", ["Item", "Value"],
         single([("Quadrature Position", 2679), ("Quadrature Velocity", 2857)])),
        ("Miscellaneous", ["Item", "Value"],
         single([("Supply Voltage", 2693), ("Output Current", 2694), ("Is Overcurrent", 2692)])),
        ("Faults", FAULT_HEADS, COMMON_FAULTS + [("5V Fault", [10118, 10119])]),
        TARVANE,
        ("Led State", LED_HEADS, [LED1, LED2]),
    ],
    "1290": [
        ("General Signals", ["Signal", "Value"],
         single([("Ambient Signal", 2398), ("Distance (in)", 2393), ("Distance (m)", 2392),
                 ("Proximity Detected", 2396), ("Distance Standard Deviation", 2399), ("Measurement Time", 2394),
                 ("Optical Center X", 2400), ("Optical Center Y", 2401), ("Signal Strength", 2395),
                 ("Real FOV Center X", 2402), ("Real FOV Center Y", 2403), ("Real FOV Range X", 2404),
                 ("Real FOV Range Y", 2405)])),
        ("Other Sensor Details", ["Signal", "Value", "Description"],
         single([("Update Mode", 2409), ("Update Freq", 2410)])),
        ("Faults", FAULT_HEADS, COMMON_FAULTS),
        TARVANE,
        ("Led State", LED_HEADS, [LED1]),
    ],
    "789": [
        ("Yaw Pitch Roll", ["Signal", "Value"], single([("Yaw", 973), ("Pitch", 974), ("Roll", 975)])),
        ("3 Dimensional Vectors", ["Signal", "X", "Y", "Z"],
         [("Gravity Vector", [980, 981, 982]), ("Accumulated Gyro", [988, 989, 990]),
          ("Magnetic Field", [1005, 1006, 1007]), ("Raw Magnetometer Value", [1008, 1009, 1010]),
          ("Device Angular Rate", [1000, 1001, 1002]), ("World Angular Rate", [991, 992, 993]),
          ("Acceleration", [994, 995, 996])]),
        ("Quaternion", ["Axis", "Component"], single([("W", 976), ("X", 977), ("Y", 978), ("Z", 979)])),
        ("Faults", FAULT_HEADS,
         COMMON_FAULTS + [("Accelerometer Fault", [10019, 10020]), ("Gyro Fault", [10022, 10023]),
                          ("Magnetometer Fault", [10025, 10026]), ("Boot into Motion", [10028, 10029]),
                          ("Motion Stack Data Late", [10031, 10032]), ("Motion Stack Late", [10034, 10035]),
                          ("Accelerometer Saturated", [10040, 10041]), ("Gyroscope Saturated", [10043, 10044]),
                          ("Magnetometer Saturated", [10037, 10038])]),
        ("Details", ["Signal", "Value"],
         single([("ZrcLock", 829), ("Robot Enable", 830), ("Miscellaneous Flags", 2889)])),
        ("Led State", LED_HEADS, [LED1, LED2]),
    ],
}

# The two motor-controller pages in one table, as their common description
# gives them: per section its heading, its column heads (none: no head row)
# and its rows as (label, Drakmor ids, Quellis ids), where ABSENT marks a row
# the page does not have and SAME a Quellis row equal to the Drakmor row.
ABSENT = None
SAME = "same"
PID_REF_HEADS = ["Name", "Reference", "Reference Slope", "Error"]
PID_OUT_HEADS = ["Name", "Feed Forward", "Proportional Out", "Integrated Accum", "Derivative Out", "Total Out"]
MOTOR = [
    ("Led State", LED_HEADS, [(LED1[0], LED1[1], SAME), (LED2[0], LED2[1], SAME)]),
    ("Motor Status", ["Signal", "Value"],
     [("Motor Type", [2369], ABSENT), ("Connected Motor", ABSENT, [2369]), ("Control Mode", [2055], SAME),
      ("Bridge", [2217], SAME), ("Duty Cycle", [874], SAME), ("Torque Current", [2034], SAME),
      ("Supply Current", [2036], SAME), ("Supply Voltage", [2037], SAME), ("5V Voltage", ABSENT, [2849]),
      ("Inverted", [2031], SAME), ("Motor Output Status", [2085], SAME)]),
    ("Position And Velocity", ["Source", "Position", "Velocity"],
     [("Feedback", [878, 877], SAME), ("Rotor", [2042, 2041], SAME), ("Sensor", [2240, 2241], SAME)]),
    ("Differential Position And Velocity", [],
     [("Average", [2101, 2100], SAME), ("Difference", [2105, 2104], SAME)]),
    ("Peak Output", ["Mode", "Forward", "Reverse", "Differential"],
     [("Duty Cycle", [2164, 2165, 2203], SAME), ("Voltage", [2166, 2167, 2204], SAME),
      ("Torque Amps", [2168, 2169, 2205], SAME)]),
    ("Limit Switch", ["Signal", "Value", "Set Position on limit", "Value to set position on limit"],
     [("ForwardLimit", [2029, 2183, 2184], SAME), ("ReverseLimit", [2030, 2189, 2190], SAME)]),
    ("Details", ["Signal", "Value"],
     [("System State", [614], SAME), ("ZRC Lock", [829], SAME), ("Robot Enable", [830], SAME),
      ("Device Enable", [1049], SAME), ("Neutral Mode", [2158], SAME), ("Feedback Device", [2174], [2706]),
      ("Feedback Device ID", [2175], SAME), ("Sensor to Mech Ratio", [2172], SAME),
      ("Rotor to Sensor Ratio", [2173], SAME), ("Rotor Offset", [2171], ABSENT), ("Sensor Phase", ABSENT, [2707]),
      ("Absolute Sensor Offset", ABSENT, [2705]), ("Absolute Sensor Range", ABSENT, []),
      ("Quadrature Edges Per Rotation", ABSENT, [2708]), ("Motor Temperature Status", ABSENT, [2056]),
      ("Motor Temperature", ABSENT, [2057]), ("Device Temperature", [2038], SAME),
      ("Processor Temperature", [2039], SAME), ("Ancillary Device Temperature", [2343], SAME)]),
    ("PID Reference and Error", PID_REF_HEADS,
     [("Position", [2065, 2082, 2067], SAME), ("Velocity", [2066, 2083, 2068], SAME)]),
    ("PID Output", PID_OUT_HEADS,
     [("Percent Supply", [2052, 2072, 2049, 2075, 2078], SAME),
      ("Motor Voltage", [2053, 2073, 2050, 2076, 2079], SAME),
      ("Torque Current", [2054, 2074, 2051, 2077, 2080], SAME)]),
    ("Differential PID Reference and Error", PID_REF_HEADS,
     [("Position", [2107, 2124, 2109], SAME), ("Velocity", [2108, 2125, 2110], SAME)]),
    ("Differential PID Output", PID_OUT_HEADS,
     [("Percent Supply", [2096, 2114, 2093, 2117, 2120], SAME),
      ("Motor Voltage", [2097, 2115, 2094, 2118, 2121], SAME),
      ("Torque Current", [2098, 2116, 2095, 2119, 2122], SAME)]),
]
# The fault rows in the Quellis page's order; True marks the rows both pages
# have. The Drakmor page has those, in this order, except that its
# "Remote Sensor Position Overflow" row comes before "Remote Sensor Reset".
MOTOR_FAULTS = [
    ("Hardware", [10001, 10002], True), ("Motor Arrangement Not Selected", [10121, 10122], False),
    ("Boot During Enable", [10013, 10014], True), ("Forward Hard Limit", [10070, 10071], True),
    ("Reverse Hard Limit", [10067, 10068], True), ("Forward Soft Limit", [10076, 10077], True),
    ("Reverse Soft Limit", [10073, 10074], True), ("Remote Sensor Data Invalid", [10085, 10086], True),
    ("Missing Remote Limit Switch", [10082, 10083], True), ("Missing Remote Soft Limit", [10079, 10080], True),
    ("Processor Temperature", [10004, 10005], True), ("Device Temperature", [10007, 10008], True),
    ("Motor Temperature Sensor Missing", [10112, 10113], False),
    ("Motor Temperature Sensor Too Hot", [10115, 10116], False), ("Bridge Brownout", [10049, 10050], True),
    ("Bridge Short", [10103, 10104], False), ("Hall Sensor Missing", [10106, 10107], False),
    ("Drive Disabled Due to Missing Hall", [10109, 10110], False), ("Undervoltage", [10010, 10011], True),
    ("Supply Overvoltage", [10061, 10062], True), ("Unstable Supply Voltage", [10064, 10065], True),
    ("Stator Current Limit", [10091, 10092], True), ("Supply Current Limit", [10094, 10095], True),
    ("Fused Sensor Out of Sync", [10088, 10089], True), ("Remote Sensor Reset", [10052, 10053], True),
    ("Remote Sensor Position Overflow", [10058, 10059], True), ("Missing Differential Drakmor", [10055, 10056], True),
    ("Static Brake Disabled", [10100, 10101], True),
]


def motor_page(quellis):
    page = []
    for heading, heads, rows in MOTOR:
        body = []
        for label, drakmor, quellis_ids in rows:
            ids = (drakmor if quellis_ids == SAME else quellis_ids) if quellis else drakmor
            if ids is not ABSENT:
                body.append((label, ids))
        page.append((heading, heads, body))
    faults = [(label, ids) for label, ids, both in MOTOR_FAULTS if quellis or both]
    if not quellis:
        reset = [label for label, _ in faults].index("Remote Sensor Reset")
        faults[reset], faults[reset + 1] = faults[reset + 1], faults[reset]
    page.append(("Faults", FAULT_HEADS, faults))
    return page


EXPECTED["2"] = motor_page(False)
EXPECTED["1026"] = motor_page(True)

MARKER = re.compile(r"^v(\d+)$")


def template(code):
    with open(os.path.join(DUMP, code + ".html"), encoding="utf-8") as f:
        return f.read()


def marker_values(page):
    """Numeric key N becomes "vN"; a named key becomes its own name."""
    return {key: {"Value": "v" + key if key.isdigit() else key, "Units": ""}
            for key in selftest_render.keys(page)}


def rendered(code, values=None):
    page = template(code)
    all_values = marker_values(page)
    all_values.update(values or {})
    return selftest_render.parse(selftest_render.render(page, all_values))


def sections(doc):
    """The page's tables, each row its label and the ids of its value cells in column order."""
    return [(heading, heads, [(label, [int(MARKER.match(c).group(1)) for c in cells if MARKER.match(c)])
                              for label, cells in rows])
            for heading, heads, rows in selftest_render.sections(doc)]


class Pages(unittest.TestCase):
    def test_rows_equal_the_page_tables(self):
        for code, expected in EXPECTED.items():
            with self.subTest(page=code):
                got = sections(rendered(code))
                self.assertEqual([s[0] for s in got], [s[0] for s in expected])
                for got_section, want in zip(got, expected):
                    self.assertEqual(got_section[1], want[1], want[0])
                    self.assertEqual(got_section[2], [(label, ids) for label, ids in want[2]], want[0])

    def test_value_cells_hold_one_placeholder_and_nothing_else(self):
        for code in EXPECTED:
            page = template(code)
            for cell in re.findall(r"<td>(.*?)</td>", page):
                if "<!--[" in cell:
                    self.assertRegex(cell, r"^<!--\[\d+\]-->$", code)

    def test_battery_management_system_page(self):
        doc = rendered("527")
        pack = doc.find("table", id="pack")
        rows = pack.find_all("tr")[1:]
        self.assertEqual([r.id for r in rows], ["c%02d" % k for k in range(7, 0, -1)])
        for row in rows:
            self.assertEqual(row.style, "display:table-row;")
        self.assertEqual([c.text for c in rows[0].find_all("td")], ["14", "v163", "07", "v156"])
        paragraphs = [p.text for p in doc.find_all("p")]
        self.assertFalse(any(p.startswith("Serial No") for p in paragraphs))
        self.assertEqual(paragraphs[-1], "Build-Info")
        self.assertFalse(any("Total Operation Time" in p for p in paragraphs))
        self.assertIsNone(doc.find(cls="leds"))
        self.assertNotIn("Led State", [h.text for h in doc.find_all("h2")])

    def test_encorix_page(self):
        doc = rendered("261")
        cell = doc.find("td", id="abs_sensor_range")
        self.assertEqual(cell.text, "")
        self.assertEqual(cell.children, [])
        carets = doc.find_all("div", cls="direction_indicator")
        self.assertEqual([c.id for c in carets], ["qeiPosition", "absPosIndicator", "absPosIndicatorNoOffset"])
        for caret in carets:
            self.assertEqual(caret.parent.attrs.get("align"), "center")
            span = caret.find("span")
            self.assertEqual((span.style, span.text), ("color:black", "^"))
        for comment in ("taken from description of RawPos", "taken from description of RawVel"):
            self.assertIn(" " + comment + " ", doc.comments)
        self.assertEqual([d.id for d in doc.find_all(cls="box")], ["led1"])
        self.assertEqual([p.text for p in doc.find_all("p")][0:2], ["CAN Bus Info", "Serial No: Serial No"])

    def test_lumetra_page(self):
        doc = rendered("1290")
        canvas = doc.find("canvas", id="lumetra_fov")
        self.assertEqual((canvas.attrs["width"], canvas.attrs["height"]), ("200", "200"))
        heading = [h for h in doc.find_all("h2") if h.text == "FOV Visualizer"]
        self.assertEqual(len(heading), 1)
        self.assertLess(doc.find(cls="leds").order, heading[0].order)
        self.assertLess(heading[0].order, canvas.order)
        self.assertIsNotNone(doc.find("td", id="update_mode"))
        self.assertEqual(len(doc.find_all("script")), 2)

    def test_auklin2_page(self):
        doc = rendered("789")
        ordered = sorted(doc.iter(), key=lambda e: e.order)
        h1 = doc.find("h1", cls="device")
        h4 = doc.find("h4", id="update_auklin")
        bus = [p for p in doc.find_all("p") if p.text == "CAN Bus Info"][0]
        self.assertEqual((h4.style, h4.text), ("color:red", ""))
        self.assertEqual(ordered.index(h4), ordered.index(h1) + 1)
        self.assertEqual(ordered.index(bus), ordered.index(h4) + 1)
        self.assertEqual([d.id for d in doc.find_all(cls="box")], ["led1", "led2"])
        body = doc.find("body")
        self.assertIs(body.find("script"), doc.find("script"))
        self.assertNotIn("</body>", template("789"))

    def test_motor_controller_pages(self):
        for code in ("2", "1026"):
            with self.subTest(page=code):
                doc = rendered(code)
                self.assertEqual(doc.find("title").text, "Drakmor Self Test Response")
                differential = [h for h in doc.find_all("h2") if h.text == "Differential Position And Velocity"]
                self.assertEqual(len(differential), 1)
                table = [t for t in doc.find_all("table") if t.order > differential[0].order][0]
                self.assertEqual(table.find_all("th"), [])
                invert = [p for p in doc.find_all("p") if p.text.startswith("Invert State: ")]
                self.assertEqual([p.text for p in invert], ["Invert State: v2031"])
                self.assertIn(" Invert state is completely handled by javascript ", doc.comments)
                text = doc.find("p", id="invert_text")
                self.assertEqual((text.text, text.children), ("", []))
                self.assertEqual(text.order, invert[0].order + 1)
                body = doc.find("div", id="osprin-body")
                self.assertEqual([d.id for d in body.children], ["square-1", "square-2"])
                self.assertEqual([(d.tag, d.text, d.children) for d in body.children], [("div", " ", [])] * 2)
                led_state = [h for h in doc.find_all("h2") if h.text == "Led State"][0]
                self.assertLess(body.order, led_state.order)
                self.assertEqual([d.id for d in doc.find_all(cls="box")], ["led1", "led2"])
                self.assertEqual([p.text for p in doc.find_all("p")][0:3],
                                 ["CAN Bus Info", "Serial No: Serial No", "Firmware Version: Firmware Version"])
                self.assertEqual([p.text for p in doc.find_all("p")][-4:],
                                 ["Total Operation Time: v413", 'Press "Blink" to clear sticky faults',
                                  "Tarvane Version: Tarvane Version", "Build-Info"])
                self.assertEqual(len(doc.find_all("script")), 1)
        quellis = rendered("1026")
        cell = quellis.find("td", id="abs_sensor_range")
        self.assertEqual((cell.text, cell.children), ("", []))
        self.assertEqual(cell.parent.find("td").text, "Absolute Sensor Range")
        self.assertIsNone(rendered("2").find(id="abs_sensor_range"))
        self.assertNotIn("2709", template("2"))

    def test_motor_controller_fault_rows(self):
        faults = {code: dict((s[0], s[2]) for s in sections(rendered(code)))["Faults"] for code in ("2", "1026")}
        labels = {code: [label for label, _ in rows] for code, rows in faults.items()}
        self.assertEqual((len(faults["2"]), len(faults["1026"])), (22, 28))
        reset, overflow = ("Remote Sensor Reset", [10052, 10053]), ("Remote Sensor Position Overflow", [10058, 10059])
        drakmor = faults["2"]
        self.assertEqual(drakmor.index(overflow) + 1, drakmor.index(reset))
        quellis = faults["1026"]
        self.assertEqual(quellis.index(reset) + 1, quellis.index(overflow))
        self.assertEqual(quellis[1], ("Motor Arrangement Not Selected", [10121, 10122]))
        self.assertEqual([label for label in labels["1026"] if label not in labels["2"]],
                         ["Motor Arrangement Not Selected", "Motor Temperature Sensor Missing",
                          "Motor Temperature Sensor Too Hot", "Bridge Short", "Hall Sensor Missing",
                          "Drive Disabled Due to Missing Hall"])


class Escaping(unittest.TestCase):
    def rows(self, index):
        with open(os.path.join(DUMP, "rows_%d.json" % index), encoding="utf-8") as f:
            return json.load(f)

    def test_markup_in_a_device_name_shows_as_text(self):
        doc = rendered("789", self.rows(0))
        h1 = doc.find("h1", cls="device")
        self.assertEqual(h1.text, NAMES[0])
        self.assertEqual(h1.children, [])
        self.assertIsNone(doc.find("b"))

    def test_markup_in_a_device_name_shows_as_text_on_a_motor_controller_page(self):
        doc = rendered("2", self.rows(2))
        h1 = doc.find("h1", cls="device")
        self.assertEqual(h1.text, "R&D <b>x</b>")
        self.assertEqual(h1.children, [])
        self.assertIsNone(doc.find("b"))

    def test_a_plain_name_is_answered_unchanged(self):
        rows = self.rows(1)
        self.assertEqual(list(rows), ["Device Name", "CAN Bus Info", "Build-Info", "Firmware Version",
                                      "Tarvane Version", "Serial No"])
        self.assertEqual(rows["Device Name"], {"Units": "", "Value": "Arm 7"})
        self.assertEqual(rendered("789", rows).find("h1", cls="device").text, "Arm 7")


DOM_STUB = r"""
const ids = new Set(%s);
const elements = {};
function makeElement(id) {
  const context = new Proxy({}, {get: (t, k) => (k in t ? t[k] : () => {}), set: (t, k, v) => { t[k] = v; return true; }});
  return {id: id, style: {}, innerHTML: "", width: 200, height: 200, getContext: () => context};
}
globalThis.document = {getElementById: (id) => {
  if (!ids.has(id)) return null;
  if (!(id in elements)) elements[id] = makeElement(id);
  return elements[id];
}};
const timers = [];
globalThis.setInterval = (fn, ms) => { timers.push({fn: fn, ms: ms}); return timers.length; };
"""
# The elements the scripts touched, the periods of the timers they started
# ("#timers") and, per tick of the 10 ms timers, the two squares' transforms
# ("#ticks").
DOM_DUMP = r"""
const out = {};
out["#timers"] = timers.map((t) => t.ms);
out["#ticks"] = [];
for (let i = 0; i < %d; i++) {
  for (const t of timers) if (t.ms == 10) t.fn();
  out["#ticks"].push(["square-1", "square-2"].map((id) => id in elements ? elements[id].style.transform : null));
}
for (const id in elements) out[id] = {style: elements[id].style, innerHTML: elements[id].innerHTML};
console.log(JSON.stringify(out));
"""


@unittest.skipUnless(shutil.which("node"), "no JavaScript engine installed")
class Scripts(unittest.TestCase):
    def run_page(self, code, overrides, ticks=0, missing=()):
        """Runs the page's scripts with every numeric value 0 but the overrides,
        leaving the keys in missing unreplaced, then ticks the 10 ms timers."""
        page = template(code)
        values = {key: {"Value": "0" if key.isdigit() else key, "Units": ""} for key in selftest_render.keys(page)}
        values.update({key: {"Value": v[0], "Units": v[1]} for key, v in overrides.items()})
        for key in missing:
            del values[key]
        doc = selftest_render.parse(selftest_render.render(page, values))
        element_ids = sorted({e.id for e in doc.iter() if e.id})
        program = DOM_STUB % json.dumps(element_ids)
        program += "\n".join(s.text for s in doc.find_all("script")) + DOM_DUMP % ticks
        with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
            f.write(program)
        try:
            result = subprocess.run(["node", f.name], capture_output=True, text=True, timeout=60)
        finally:
            os.unlink(f.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_cell_count_shows_or_hides_the_pack(self):
        for cells, display in (("0", "none"), ("14", "inline")):
            state = self.run_page("527", {"245": (cells, ""), "842": ("0", "")})
            self.assertEqual(state["pack"]["style"]["display"], display)
            self.assertEqual(state["faults"]["style"]["display"], "none")
            self.assertEqual(state["c01"]["style"]["display"], "table-row")
        state = self.run_page("527", {"842": ("3", "")})
        self.assertEqual(state["faults"]["style"]["display"], "inline")

    def test_discontinuity_point_gives_the_sensor_range(self):
        state = self.run_page("261", {"2709": ("0.5", "rotations"), "732": ("0.25", "rotations")})
        self.assertEqual(state["abs_sensor_range"]["innerHTML"], "[-0.500000, 0.500000) rotations")
        self.assertEqual(state["absPosIndicator"]["style"]["transform"], "rotate(-0.25turn)")

    def test_flags_choose_the_auklin_message(self):
        for flags, shown in (("129", True), ("131", True), ("161", False), ("128", False), ("x", False)):
            message = self.run_page("789", {"2889": (flags, "")})["update_auklin"]["innerHTML"]
            self.assertEqual(bool(message), shown, flags)
            if shown:
                self.assertTrue(message.startswith("Power Auklin with stable voltage between 11.5 and 13.5 volts"))
                self.assertIn('<a href="https://docs.qorv.example/tarvane/changelog">changelog</a> for details',
                              message)

    def test_lumetra_update_mode_sentence(self):
        for mode, start in (("ShortRange100Hz", "Updates distance"), ("ShortRangeUserFreq", "Uses short-range"),
                            ("LongRangeUserFreq", "Uses long-range"), ("Other", "Uses long-range")):
            state = self.run_page("1290", {"2409": (mode, "")})
            self.assertTrue(state["update_mode"]["innerHTML"].startswith(start), mode)

    INVERT_LINK = re.compile(r'see <a href="https://[a-z.]+\.example/[^"]*" target="_blank">'
                             r'the motor invert docs</a>\.$')

    def test_invert_state_turns_the_squares_and_explains_it(self):
        cases = (("PositiveIsClockwise", 1, "Skarn is inverted, which means it will rotate clockwise"),
                 ("PositiveIsCounterClockwise", -1,
                  "Skarn is not inverted, which means it will rotate counter-clockwise"))
        for code in ("2", "1026"):
            for value, step, start in cases:
                with self.subTest(page=code, invert=value):
                    state = self.run_page(code, {"2031": (value, "")}, ticks=362)
                    self.assertEqual(sorted(state["#timers"]), [10, 100])
                    ticks = state["#ticks"]
                    for n in (0, 1, 2, 359):
                        self.assertEqual(ticks[n], ["rotate(%ddeg)" % (step * n), "rotate(%ddeg)" % (step * n + 45)])
                    # After a full turn the angle starts again from 0.
                    self.assertEqual(ticks[360], ["rotate(0deg)", "rotate(45deg)"])
                    self.assertEqual(ticks[361][0], "rotate(%ddeg)" % step)
                    text = state["invert_text"]["innerHTML"]
                    self.assertTrue(text.startswith(start + " when outputting a positive duty cycle. This is as seen "
                                                    "from the front of the motor, see <a "), text)
                    self.assertRegex(text, self.INVERT_LINK)

    def test_any_other_invert_text_leaves_the_explanation_empty(self):
        for code in ("2", "1026"):
            for overrides, missing in (({"2031": ("", "")}, ()), ({"2031": ("positiveisclockwise", "")}, ()),
                                       ({"2031": ("PositiveIsClockwise ", "")}, ()), ({}, ("2031",))):
                with self.subTest(page=code, overrides=overrides, missing=missing):
                    state = self.run_page(code, overrides, ticks=3, missing=missing)
                    self.assertEqual(state["#timers"], [100])
                    self.assertEqual(state["invert_text"]["innerHTML"], "")
                    self.assertEqual(state["#ticks"], [[None, None]] * 3)

    def test_discontinuity_point_gives_the_quellis_sensor_range(self):
        state = self.run_page("1026", {"2709": ("0.5", "rotations")})
        self.assertEqual(state["abs_sensor_range"]["innerHTML"], "[-0.500000, 0.500000) rotations")
        state = self.run_page("2", {"842": ("1", "")})
        self.assertNotIn("abs_sensor_range", state)
        self.assertEqual(state["faults"]["style"]["display"], "inline")


def main():
    global DUMP
    dump = sys.argv.pop(1)
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([dump, folder] + NAMES, check=True)
        DUMP = folder
        result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
