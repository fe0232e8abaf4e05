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
NAMES = ["R&D <b>x</b> 'q'", "Arm 7"]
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
    """(heading, column heads, rows) of every level-2 heading followed by a table."""
    ordered = sorted(doc.iter(), key=lambda e: e.order)
    found = []
    for i, element in enumerate(ordered):
        if element.tag != "h2":
            continue
        table = None
        for later in ordered[i + 1:]:
            if later.tag == "h2":
                break
            if later.tag == "table":
                table = later
                break
        if table is None:
            continue
        rows = table.find_all("tr")
        heads = [th.text for th in rows[0].find_all("th")]
        body = []
        for row in rows[1:]:
            cells = row.find_all("td")
            ids = [int(MARKER.match(c.text).group(1)) for c in cells[1:] if MARKER.match(c.text)]
            body.append((cells[0].text, ids))
        found.append((element.text, heads, body))
    return found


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
globalThis.setInterval = () => 0;
"""
DOM_DUMP = r"""
const out = {};
for (const id in elements) out[id] = {style: elements[id].style, innerHTML: elements[id].innerHTML};
console.log(JSON.stringify(out));
"""


@unittest.skipUnless(shutil.which("node"), "no JavaScript engine installed")
class Scripts(unittest.TestCase):
    def run_page(self, code, overrides):
        page = template(code)
        values = {key: {"Value": "0" if key.isdigit() else key, "Units": ""} for key in selftest_render.keys(page)}
        values.update({key: {"Value": v[0], "Units": v[1]} for key, v in overrides.items()})
        doc = selftest_render.parse(selftest_render.render(page, values))
        element_ids = sorted({e.id for e in doc.iter() if e.id})
        program = DOM_STUB % json.dumps(element_ids)
        program += "\n".join(s.text for s in doc.find_all("script")) + DOM_DUMP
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
