#!/usr/bin/env python3
"""The self-test pages at the wire: the simulation build loaded by diag_host
with simulated devices, its template and values routes read with http.client,
and the two merged and parsed the way the desktop tool shows them.

Usage: selftest_pages_wire_test.py DIAG_HOST LIBRARY SELFTEST_PAGE_DUMP CASE

SELFTEST_PAGE_DUMP writes the templates as built by the library's sources, for
the byte comparison with what the template route serves.
"""
import json
import os
import re
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import diag_server_test as wire  # noqa: E402
import selftest_render  # noqa: E402

from diag_server_test import Failure, Host, by_id, check, device_route, error_of, listed, route  # noqa: E402

NAMED_ROWS = ("Device Name", "CAN Bus Info", "Build-Info", "Firmware Version", "Tarvane Version", "Serial No")
SIMULATED_BUS = "This device is simulated on the default CAN Bus"
MARKER = re.compile(r"^v(\d+)$")

# (device type, device id, model as listed, model code of its page, page title)
SENSORS = [
    (6, 2, "Encorix vers. H", "261", "Encorix Self Test Response"),
    (7, 3, "Auklin 2", "789", "Auklin 2 Self Test Response"),
    (9, 4, "Lumetra", "1290", "Lumetra Self Test Response"),
    (10, 5, "Pinnix", "1547", "Pinnix Self Test Response"),
]
MOTOR_CONTROLLERS = [
    (5, 1, "Drakmor vers. C", "2", "Drakmor Self Test Response"),
    (8, 2, "Quellis", "1026", "Drakmor Self Test Response"),
]


def built_templates(dump, folder):
    subprocess.run([dump, folder], check=True)
    pages = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            pages[name[:-len(".html")]] = f.read()
    return pages


def query(model, number):
    return "&model=%s&id=%d&canbus=" % (urllib.parse.quote(model), number)


def values_route(h, model, number):
    """The values route's row object, and its member names in the order the body holds them."""
    body, doc = device_route(h, "action=decoratedselftest" + query(model, number))
    check(error_of(doc) == 0 and isinstance(doc["SelfTest"], dict), "%s: %r" % (model, body[:300]))
    names = [k for k, _ in dict(json.loads(body, object_pairs_hook=list))["SelfTest"]]
    return doc["SelfTest"], names


def shown(member):
    """A row's text in the page: its value, then a blank and its units when it has any."""
    return member["Value"] + " " + member["Units"] if member["Units"] else member["Value"]


def check_rows_filled(model, page, rows):
    """Every placeholder the reply carries is replaced, and every table cell that holds
    an id's placeholder shows that row of the reply."""
    keys = selftest_render.keys(page)
    numeric = [k for k in keys if k.isdigit()]
    rendered = selftest_render.render(page, rows)
    left = [k for k in selftest_render.keys(rendered) if k in rows]
    check(not left, "%s: placeholders left in place: %r" % (model, left))
    # The simulated firmware answers every id of its page.
    check(all(k in rows for k in numeric), "%s: ids of the page not in the reply: %r"
          % (model, [k for k in numeric if k not in rows]))
    check(all(k in keys for k in NAMED_ROWS), "%s: named keys %r" % (model, [k for k in NAMED_ROWS if k not in keys]))
    markers = {k: {"Value": "v" + k if k.isdigit() else k, "Units": ""} for k in keys}
    layout = selftest_render.sections(selftest_render.parse(selftest_render.render(page, markers)))
    filled = selftest_render.sections(selftest_render.parse(rendered))
    check([s[:2] for s in filled] == [s[:2] for s in layout], "%s: sections %r" % (model, [s[0] for s in filled]))
    for (heading, _, want_rows), (_, _, got_rows) in zip(layout, filled):
        want = [(label, [shown(rows[MARKER.match(c).group(1)]) if MARKER.match(c) else c for c in cells])
                for label, cells in want_rows]
        check(got_rows == want, "%s, %s: %r, expected %r" % (model, heading, got_rows, want))
    return selftest_render.parse(rendered)


def check_device(h, pages, model, number, code, title, entry):
    """The template route serves the built page; the values route gives the six
    named rows and the element rows, its members in ascending byte order of their
    names as in every reply, and the rows fill the page."""
    body, doc = route(h.port, "action=decoratedselftesttemplate" + query(model, number))
    check(error_of(doc) == 0, "%s: %r" % (model, body[:300]))
    page = doc["SelfTestTemplate"]
    check(page == pages[code], "%s: the template route's page differs from the built page %s" % (model, code))
    check("<title>%s</title>" % title in page, "%s: title" % model)

    rows, member_order = values_route(h, model, number)
    # The server writes every object's members in ascending byte order of their names.
    check(member_order == sorted(member_order, key=lambda k: k.encode()), "%s: %r" % (model, member_order))
    check(all(k in rows for k in NAMED_ROWS), "%s: named rows %r" % (model, sorted(rows)))
    check(all(rows[k]["Units"] == "" for k in NAMED_ROWS), "%s: %r" % (model, rows))
    check(rows["Device Name"]["Value"] == entry["Name"], "%s: %r" % (model, rows["Device Name"]))
    check(rows["CAN Bus Info"]["Value"] == SIMULATED_BUS, "%s: %r" % (model, rows["CAN Bus Info"]))
    check(re.match(wire.BUILD_INFO, rows["Build-Info"]["Value"]), "%s: %r" % (model, rows["Build-Info"]))
    check(rows["Firmware Version"]["Value"] == entry["CurrentVers"], "%s: %r" % (model, rows["Firmware Version"]))
    check(re.match(r"^\d+\.\d+\.\d+$", rows["Tarvane Version"]["Value"]), "%s: %r" % (model, rows))
    signal_rows = [k for k in rows if k not in NAMED_ROWS]
    check(signal_rows and all(k.isdigit() and str(int(k)) == k for k in signal_rows), "%s: %r" % (model, sorted(rows)))
    check_rows_filled(model, page, rows)
    return page


def check_markup_name(h, model, number, page, name_query, name, escaped):
    """A name set through "setname" that holds markup shows as text in the page."""
    body, doc = device_route(h, "action=setname&newname=" + name_query + query(model, number))
    check(error_of(doc) == 0 and doc["NewName"] == name, "%s: %r" % (model, body))
    rows, _ = values_route(h, model, number)
    check(rows["Device Name"] == {"Units": "", "Value": escaped}, "%s: %r" % (model, rows["Device Name"]))
    doc = check_rows_filled(model, page, rows)
    h1 = doc.find("h1", cls="device")
    check(h1 is not None and h1.text == name and h1.children == [], "%s: h1 %r" % (model, h1 and h1.pieces))
    check(doc.find("b") is None, "%s: a b element in the page" % model)


def run(host, library, dump, devices, renamed):
    with wire.scratch() as work:
        os.mkdir(os.path.join(work, "pages"))
        pages = built_templates(dump, os.path.join(work, "pages"))
        options = [o for kind, number, _, _, _ in devices for o in ("--device", "%d:%d" % (kind, number))]
        h = Host(host, library, *options, cwd=work)
        h.expect("READY")
        wire.watch_exchanges(h)
        listing = listed(h.port, lambda a: all(by_id(a, d[1]) for d in devices), "the simulated devices")
        for kind, number, model, code, title in devices:
            entry = by_id(listing, number)
            check(entry["Model"] == model and entry["SupportsDecoratedSelfTest"], repr(entry))
            page = check_device(h, pages, model, number, code, title, entry)
            if model in renamed:
                check_markup_name(h, model, number, page, *renamed[model])
            # A device that is not listed: the dispatcher answers, no template is looked at.
            body, doc = route(h.port, "action=decoratedselftesttemplate" + query(model, 63))
            check(error_of(doc) == -120 and "SelfTestTemplate" not in doc, "%s 63: %r" % (model, body))
        h.finish()


def case_sensors(host, library, dump):
    """Simulated Encorix 2, Auklin2 3, Lumetra 4 and Pinnix 5; the Pinnix renamed."""
    run(host, library, dump, SENSORS, {"Pinnix": ("%3Cb%3EPin%3C%2Fb%3E", "<b>Pin</b>", "&lt;b&gt;Pin&lt;/b&gt;")})


def case_motor_controllers(host, library, dump):
    """Simulated Drakmor 1 and Quellis 2, both renamed."""
    arm = ("%3Cb%3EArm%3C%2Fb%3E", "<b>Arm</b>", "&lt;b&gt;Arm&lt;/b&gt;")
    run(host, library, dump, MOTOR_CONTROLLERS, {"Drakmor vers. C": arm, "Quellis": arm})


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in CASES:
        print(__doc__, "cases:", " ".join(CASES), file=sys.stderr)
        return 2
    try:
        CASES[sys.argv[4]](sys.argv[1], sys.argv[2], sys.argv[3])
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
