#!/usr/bin/env python3
"""An unedited save at the wire: the simulation build loaded by diag_host with
one simulated device, random config images installed, and each config route's
document read and posted back unchanged, while a network listener of the
host keeps the frames between the library and the device. For each save:

- what the library writes (C4) is what the device sent for the read: the
  whole image byte for byte on the config group road, each element with the
  raw value read on the element-list road;
- the image the device sends back after the write (the route's read-back) is
  the image it sent for the read, byte for byte, but for the configs whose
  writes the device's own firmware stores through arithmetic that does not
  give back what it showed (see FIRMWARE_ARITHMETIC): there, exactly what
  that arithmetic gives.

Usage: config_save_wire_test.py DIAG_HOST LIBRARY KINDS IMAGES [SEED]

KINDS is a kind, several separated by commas, or "all". One kind runs in this
process; several run at the same time, each in a process of its own with a
host of its own, and the output of each is shown under its name.

The images are random (seeded: SEED, 106 by default) within the ranges the
device's documents give. A failure names the seed and the image's number and
shows the raw images.

Each route is asked as the desktop tool's user asks it: again when the
library logs that the device left a request of it unanswered (the simulated
device runs on threads that a busy machine can keep from the CPU for longer
than the library waits). Asking a save again posts the same document: the
device then holds what one save of it leaves, and the frames compared are
those of the last ask (see Tap.forget).
"""
import concurrent.futures
import copy
import json
import math
import os
import random
import struct
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from diag_server_test import (Failure, Host, by_id, check, device_route, error_of, listed, now,  # noqa: E402
                              reported, scratch, watch_exchanges)

NUMBER = 3
# The device kinds: simulated type, model as listed, the config routes it has.
# The Pinnix and the Lumetra have no config-document form (getconfig gives
# -135); the Auklin 2's config-document form is left out: the document its
# model selects holds none of the configs the device has, so it shows no
# values and refuses their save without writing. The Brisant and the Ombrel
# have no description form (getconfigv2 gives -10041).
KINDS = {
    "quellis": (8, "Quellis", ("v1", "v2")),
    "drakmor": (5, "Drakmor vers. C", ("v1", "v2")),
    "pinnix": (10, "Pinnix", ("v2",)),
    "lumetra": (9, "Lumetra", ("v2",)),
    "auklin2": (7, "Auklin 2", ("v2",)),
    "encorix": (6, "Encorix vers. H", ("v1", "v2")),
    "brisant": (0, "Brisant", ("v1",)),
    "ombrel": (1, "Ombrel", ("v1",)),
}
ROUTES = {"v1": ("getconfig", "setconfig"), "v2": ("getconfigv2", "setconfigv2")}
# The frames between the library and the device: ids F000 to F07F in their low
# 16 bits under this mask (the device's own or a temporary address); bit 6 set
# on the device's replies.
LISTEN_MASK, LISTEN_VALUE, REPLY_BIT = 0xF080, 0xF000, 0x40
# The device's config image in its replies: C3's (a previous-generation
# controller's image after 03) or C5 02's (the element list after 05 02); its
# answer to a write; the library's write.
IMAGE_REPLIES = (b"\x03", b"\x05\x02")
WRITE_ANSWER = b"\x04"
WRITE_REQUEST = b"\xC4"
ELEMENT_LIST = b"\x0D\x00\x00\x00"


def single(value):
    """The value rounded to single precision (a product or quotient of two
    singles computed in double and rounded so is the single operation's)."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def single_of(raw):
    return struct.unpack("<f", struct.pack("<I", raw))[0]


def raw_of(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


# The largest single.
SINGLE_MAX = single_of(0x7F7FFFFF)


# ---- The firmware's own arithmetic --------------------------------------------------


def mount_pose_again(raw):
    """The Auklin 2 keeps its mount pose in radians and shows degrees, each way
    in single precision."""
    radians = single(single_of(raw) * single(0.0174533))
    return raw_of(single(radians * single(57.2958)))


def timesync_again(raw):
    """The motor controllers keep the timesync frequency as a period in whole
    milliseconds (20 up to 50 Hz, 2 from 500 Hz) and show 1000 / period."""
    hertz = single_of(raw)
    if hertz == 0.0:
        return raw_of(0.0)
    period = 20 if hertz <= 50.0 else 2 if hertz >= 500.0 else math.trunc(single(1000.0 / hertz))
    return raw_of(single(1000.0 / period))


# Per kind, config id -> what a write of the value the device showed leaves.
FIRMWARE_ARITHMETIC = {
    "auklin2": {958: mount_pose_again, 959: mount_pose_again, 960: mount_pose_again},
    "quellis": {2419: timesync_again},
    "drakmor": {2419: timesync_again},
}


def elements(image):
    """An element list (its header, then id u16 and raw u32 each) as (id, raw) pairs."""
    return [struct.unpack_from("<HI", image, at) for at in range(len(ELEMENT_LIST), len(image) - 5, 6)]


def stored_again(kind, image):
    """The image the device shows after a write of what it showed."""
    arithmetic = FIRMWARE_ARITHMETIC.get(kind, {})
    out = bytearray(image)
    for number, (ident, raw) in enumerate(elements(image) if arithmetic else []):
        if ident in arithmetic:
            struct.pack_into("<I", out, len(ELEMENT_LIST) + 6 * number + 2, arithmetic[ident](raw))
    return bytes(out)


def differences(before, after):
    if len(before) != len(after):
        return "%d bytes, then %d" % (len(before), len(after))
    if before.startswith(ELEMENT_LIST):
        pairs = zip(elements(before), elements(after))
        return ", ".join("id %d: %08X then %08X" % (a[0], a[1], b[1]) for a, b in pairs if a != b)
    return ", ".join("word at %d: %08X then %08X" % (at, struct.unpack_from("<I", before, at)[0],
                                                     struct.unpack_from("<I", after, at)[0])
                     for at in range(0, len(before) - 3, 4) if before[at:at + 4] != after[at:at + 4])


# ---- The frames ---------------------------------------------------------------------


class Tap:
    """The frames between the library and the device as the host's network
    listener keeps them, put together into ISO 15765-2 messages: the device's
    config images and write answers, the library's writes."""

    def __init__(self, h):
        self.h = h
        self.open = {}  # id -> [length, bytes so far]
        self.heard = []  # ("image" | "written" | "write", bytes), oldest first
        h.command("listen %X %X" % (LISTEN_MASK, LISTEN_VALUE))

    def forget(self):
        """Drops what was heard so far, before each ask of a route. What an earlier
        ask brought and the listener hands on only now still comes first: there,
        a read's image shows the same image (nothing was written since), and a
        save's write and what follows its answer are those of the same document
        over the same image."""
        self.h.command("heard", "HEARD")
        self.open.clear()
        self.heard = []

    def _take(self, reply, message):
        if not reply:
            if message.startswith(WRITE_REQUEST):
                self.heard.append(("write", message[len(WRITE_REQUEST):]))
            return
        if message.startswith(WRITE_ANSWER):
            self.heard.append(("written", b""))
        for prefix in IMAGE_REPLIES:
            if message.startswith(prefix):
                self.heard.append(("image", message[len(prefix):]))

    def _feed(self, frame):
        ident, text = frame.split(":")
        data = bytes.fromhex(text)
        reply = int(ident, 16) & REPLY_BIT != 0
        kind = data[0] >> 4 if data else None
        if kind == 0:
            self._take(reply, data[1:1 + (data[0] & 0x0F)])
        elif kind == 1:
            self.open[ident] = [((data[0] & 0x0F) << 8) | data[1], bytearray(data[2:8])]
        elif kind == 2 and ident in self.open:
            length, body = self.open[ident]
            body += data[1:8]
            if len(body) >= length:
                del self.open[ident]
                self._take(reply, bytes(body[:length]))

    def _until(self, found, what):
        """Listens until `found` picks an index in what was heard (the listener's
        thread may hand frames on after the route has answered): the entries up
        to it, which are then dropped."""
        deadline = now() + 30
        while True:
            at = found([kind for kind, _ in self.heard])
            if at is not None:
                taken, self.heard = self.heard[:at + 1], self.heard[at + 1:]
                return taken
            check(now() < deadline, "%s: heard %r" % (what, [kind for kind, _ in self.heard]))
            for frame in self.h.command("heard", "HEARD").split()[1:]:
                self._feed(frame)
            time.sleep(0.01)

    def image(self, what):
        """The next config image the device sends."""
        return self._until(lambda kinds: kinds.index("image") if "image" in kinds else None, what)[-1][1]

    def saved(self, what):
        """The library's next write, and the first config image the device sends
        after answering it. (A read-back request that the device does not
        answer in time is not an error of the route: it then compares the last
        image it had. Here it is: the image after the write is not seen.)"""
        def found(kinds):
            if "write" not in kinds or "written" not in kinds[kinds.index("write"):]:
                return None
            answered = kinds.index("written", kinds.index("write"))
            return kinds.index("image", answered) if "image" in kinds[answered:] else None
        taken = self._until(found, what)
        return next(data for kind, data in taken if kind == "write"), taken[-1][1]


# ---- Random images ------------------------------------------------------------------


def whole(rng, low, high):
    """A whole number from low to high: now and then one of the two."""
    return rng.choice((low, high)) if rng.random() < 0.2 else rng.randint(low, high)


def magnitude(rng, low, high):
    """A value from low to high whose magnitude is spread evenly over the powers
    of ten there (from 1e-37, the smallest a single holds in full, where the
    range takes in 0): small and large magnitudes alike. None when the range
    is a point."""
    sides = []
    if high > 0:
        sides.append((1, max(low, 1e-37), high))
    if low < 0:
        sides.append((-1, max(-high, 1e-37), -low))
    sides = [side for side in sides if side[1] < side[2]]
    if not sides:
        return None
    sign, bottom, top = rng.choice(sides)
    return sign * 10 ** rng.uniform(math.log10(bottom), math.log10(top))


def random_description_value(rng, config):
    """A value within the config's documented range: one of its enumerated
    values, a boolean, a whole number (now and then one of the range's ends)
    or a single: one of the range's ends, a magnitude anywhere in it, or a
    value within a million of zero."""
    if config["EnumValues"]:
        return float(rng.choice(config["EnumValues"])["Value"])
    if config["Type"] == "Boolean":
        return float(rng.randint(0, 1))
    low, high = config["MinValue"], config["MaxValue"]
    if config["Type"] == "Integer":
        return float(whole(rng, math.ceil(low), math.floor(high)))
    draw, value = rng.random(), None
    if draw < 0.2:
        value = rng.choice((low, high))
    elif draw < 0.5:
        value = magnitude(rng, low, high)
    if value is None:
        near_low, near_high = max(low, -1e6), min(high, 1e6)
        value = rng.uniform(near_low, near_high) if near_low <= near_high else rng.uniform(low, high)
    return single(max(-SINGLE_MAX, min(SINGLE_MAX, value)))


def ramp_seconds(word):
    """A ramp word as the seconds it reads as (cut to whole milliseconds)."""
    return 0.0 if word == 0 else math.trunc(1023.0 / (word * 100.0) * 1000.0) * 0.001


def random_controller_value(rng, key, value):
    """A previous-generation controller's value by its key: one of the words its
    record holds (now and then the least or the greatest), as the document
    shows it. Keys not named take a small whole number (the firmware keeps
    what its record can hold)."""
    if isinstance(value, bool):
        return rng.random() < 0.5
    if "Ramp" in key:
        return ramp_seconds(rng.choice((0, rng.randint(1, 60), whole(rng, 1, 65535))))
    if key.endswith("Forward Output") or key == "Peak Output":
        return whole(rng, 0, 1023) / 1023
    if key.endswith("Reverse Output"):
        return -whole(rng, 0, 1023) / 1023
    if key == "Neutral Deadband":
        return whole(rng, 0, 250) / 1023
    if key in ("kP", "kI", "kD"):
        return whole(rng, 0, 0xFFFFFFFF) * 2.0 ** -22
    if key == "kF":
        return whole(rng, -0x80000000, 0x7FFFFFFF) * 2.0 ** -22
    if key.endswith("Sensor Coefficient"):
        return whole(rng, 0, 0xFFFF) / 65536
    if key == "Voltage Compensation Saturation":
        return whole(rng, 0, 0xFFFF) / 256
    if key in ("I Zone", "Allowable Error", "Peak Current Duration"):
        return float(whole(rng, 0, 0xFFFF))
    if key.startswith("Soft Limit"):
        return float(whole(rng, -0x80000000, 0x7FFFFFFF))
    if key in ("Max Integral Accum", "Cruise Velocity", "Acceleration"):
        return float(whole(rng, 0, 0xFFFFFFFF))
    if key in ("Peak Current Limit", "Continuous Current Limit"):
        return float(whole(rng, 0, 255))
    if key == "Neutral Mode":
        return rng.randint(0, 1)
    if key == "Loop Period Ms":
        return whole(rng, 1, 64)
    return whole(rng, 0, 15) if isinstance(value, int) else float(whole(rng, 0, 15))


# Words of a previous-generation controller that its document cannot set
# exactly are set as a robot program sets them, by parameter writes (each
# answered with its value): the ramps, whose many words that read as one time
# no document value picks (20000 reads 0 s), and an Ombrel's current limits,
# which its document does not carry. Number, image word, range; the current
# limits read as at least 1.
PARAMETER_WRITE = {"brisant": 0x02041880, "ombrel": 0x01041880}
PARAMETER_WORDS = {
    "brisant": ((301, 124, 0xFFFF), (302, 128, 0xFFFF)),
    "ombrel": ((301, 124, 0xFFFF), (302, 128, 0xFFFF), (362, 112, 0xFF), (361, 116, 0xFFFF), (360, 120, 0xFF)),
}
AT_LEAST_ONE = (360, 361, 362)


def parameter_write(number, value):
    return bytes([number >> 4, (number & 0x0F) << 4]) + struct.pack(">I", value) + bytes(2)


# ---- The test -----------------------------------------------------------------------


def run(host, library, kind, count, seed):
    device_type, model, routes = KINDS[kind]
    query = "&model=%s&id=%d&canbus=" % (urllib.parse.quote(model), NUMBER)
    group_road = routes == ("v1",)
    rng = random.Random(seed)
    with scratch() as work:  # the simulated flash files are relative to it
        h = Host(host, library, "--device", "%d:%d" % (device_type, NUMBER), cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        listed(h.port, lambda devices: by_id(devices, NUMBER) is not None, model)
        tap = Tap(h)

        def read(form, where=query):
            """The route's document, and the image the device sent for it."""
            body, doc = device_route(h, "action=%s%s" % (ROUTES[form][0], where), before=tap.forget)
            check(error_of(doc) == 0, "%s %s: %d" % (model, ROUTES[form][0], error_of(doc)))
            return doc["Device"], tap.image(ROUTES[form][0])

        def write(form, document, where=query):
            """Posts the document: the route's status, what the library wrote and
            the image the device sent back after the write. Only 0 and -132 (the
            read-back differs from the upload) come with a read-back; any other
            status fails at once."""
            upload = {"Device": document} if form == "v2" else {"Configs": document["Configs"]}
            body, doc = device_route(h, "action=%s%s" % (ROUTES[form][1], where), json.dumps(upload).encode(),
                                     before=tap.forget)
            status = error_of(doc)
            check(status in (0, -132), "%s %s: %d" % (model, ROUTES[form][1], status))
            return (status,) + tap.saved(ROUTES[form][1])

        # The document whose values each image replaces (its configs and ranges stay).
        layout, _ = read("v1" if group_road else "v2")

        def install():
            """Random values through the description form, or through the
            controller's document and its parameters: the device keeps what its
            firmware takes of them (-132: the read-back shows what it took)."""
            document = copy.deepcopy(layout)
            if not group_road:
                for group in document:
                    for config in group["Configs"]:
                        config["Value"] = random_description_value(rng, config)
                write("v2", document)
                return
            # A Brisant's document sets a Brisant's current limits too.
            for group in document["Configs"]:
                group["Values"] = {key: random_controller_value(rng, key, value)
                                   for key, value in group["Values"].items()}
            _, _, image = write("v1", document)
            words = [(number, word, whole(rng, 0, top)) for number, word, top in PARAMETER_WORDS[kind]]
            for number, _, value in words:
                h.command("send %X %s" % (PARAMETER_WRITE[kind] | NUMBER, parameter_write(number, value).hex()))
            shown = [(word, max(value, 1) if number in AT_LEAST_ONE else value) for number, word, value in words]
            deadline = now() + 30
            while any(struct.unpack_from("<I", image, word)[0] != value for word, value in shown):
                check(now() < deadline, "the words set %r: %s" % (shown, image.hex()))
                _, image = read("v1")

        def save_unedited(number):
            install()
            for form in routes:
                where = "%s %s" % (model, form)
                document, before = read(form)
                status, written, after = write(form, document)
                if group_road:
                    check(written == before, "%s: the library wrote %s\nread:    %s\nwritten: %s"
                          % (where, differences(before, written), before.hex(), written.hex()))
                else:
                    shown = dict(elements(before))
                    check(written.startswith(ELEMENT_LIST) and elements(written) and
                          all(shown.get(ident) == raw for ident, raw in elements(written)),
                          "%s: the library wrote elements it did not read\nread:    %s\nwritten: %s"
                          % (where, before.hex(), written.hex()))
                expected = stored_again(kind, before)
                check(after == expected, "%s: the save changed the image (%s)\nread:       %s\nread back:  %s"
                      % (where, differences(expected, after), before.hex(), after.hex()))
                # -132 tells that the device did not keep a value as it was sent:
                # right where its firmware's arithmetic changed one.
                check(status == 0 or (status == -132 and expected != before), "%s: the save answered %d"
                      % (where, status))

        for number in range(count):
            try:
                save_unedited(number)
            except Failure as failure:
                raise Failure("seed %d, image %d: %s" % (seed, number, failure)) from None
        h.finish()


# How long one kind's process may run: less than the test lanes' 600 s.
KIND_SECONDS = 540


def run_apart(host, library, kinds, count, seed):
    """Each kind in a process of its own, all at the same time: True when every
    one passed. What each printed is shown under its name, the kinds that
    passed first, then those that failed. A kind still running after
    KIND_SECONDS is ended and fails, so that the others' output is shown
    before the test's own time-out."""
    def one(kind):
        command = [sys.executable, os.path.abspath(__file__), host, library, kind, str(count), str(seed)]
        try:
            return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8",
                                  errors="replace", timeout=KIND_SECONDS)
        except subprocess.TimeoutExpired as e:
            output = e.output.decode("utf-8", "replace") if isinstance(e.output, bytes) else e.output or ""
            return subprocess.CompletedProcess(command, -1, output + "\nstill running after %d s" % KIND_SECONDS)
    with concurrent.futures.ThreadPoolExecutor(len(kinds)) as pool:
        done = dict(zip(kinds, pool.map(one, kinds)))
    failed = [kind for kind in kinds if done[kind].returncode != 0]
    for kind in [kind for kind in kinds if kind not in failed] + failed:
        lines = done[kind].stdout.splitlines()
        asked = sum(1 for line in lines if line.startswith("asked again"))
        state = "failed (exit code %d)" % done[kind].returncode if kind in failed else "passed"
        print("---- %s: %s, %d routes asked again" % (kind, state, asked))
        for line in lines:
            print("  " + line)
    if failed:
        print("FAILED:", ", ".join(failed), file=sys.stderr)
    return not failed


def main():
    args = sys.argv[1:]
    kinds = [] if len(args) < 3 else list(KINDS) if args[2] == "all" else args[2].split(",")
    if len(args) not in (4, 5) or not kinds or any(kind not in KINDS for kind in kinds):
        print(__doc__, "kinds:", " ".join(KINDS), file=sys.stderr)
        return 2
    host, library, count = args[0], args[1], int(args[3])
    seed = int(args[4]) if len(args) == 5 else 106
    if len(kinds) > 1:
        return 0 if run_apart(host, library, kinds, count, seed) else 1
    return reported(run, host, library, kinds[0], count, seed)


if __name__ == "__main__":
    sys.exit(main())
