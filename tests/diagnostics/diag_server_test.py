#!/usr/bin/env python3
"""The diagnostics server at the wire: a build loaded by diag_host, its server
on a port of the test's choosing, talked to over 127.0.0.1 with plain sockets
and http.client.

Usage: diag_server_test.py DIAG_HOST LIBRARY CASE

Timed checks wait for events (a line of the host, a connect, an EOF) and allow
for a loaded machine around the server's own times.
"""
import http.client
import queue
import re
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

REPLY = (b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n"
         b"Content-Length: 2\r\nCache-Control: no-cache, no-store\r\n\r\n{}")
# Beyond the server's own times, for a busy machine (sanitizers, parallel tests).
SLACK = 0.3
# How long "nothing more arrives" is watched for.
QUIET = 0.3


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    """A port nobody listens on: bound on 127.0.0.1 with port 0, read back, closed."""
    for _ in range(20):
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.bind(("127.0.0.1", 0))
                return s.getsockname()[1]
        except OSError:
            continue
    raise Failure("no free port")


def now():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def connect(port, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.settimeout(timeout)
    return s


def refuses(port):
    try:
        connect(port).close()
        return False
    except ConnectionRefusedError:
        return True


def connect_until(port, deadline):
    """Connects until it succeeds: the time of the first success, None by the deadline."""
    while now() < deadline:
        try:
            connect(port).close()
            return now()
        except ConnectionRefusedError:
            time.sleep(0.002)
    return None


def read_exactly(s, count):
    data = b""
    while len(data) < count:
        chunk = s.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def nothing_more(s):
    """True when nothing arrives (and the connection stays open) for QUIET seconds."""
    s.settimeout(QUIET)
    try:
        return s.recv(1) is None
    except socket.timeout:
        return True
    finally:
        s.settimeout(5.0)


def read_to_eof(s, timeout):
    """All bytes until EOF; raises socket.timeout when no EOF comes in time."""
    s.settimeout(timeout)
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            return data
        data += chunk


def ask(s, request=b"GET /?a HTTP/1.1\r\n\r\n"):
    s.sendall(request)
    return read_exactly(s, len(REPLY))


def client_hello():
    """The first bytes a TLS client sends."""
    context = ssl.create_default_context()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


class Host:
    """diag_host with its server on a port of its own; its lines are read as they come."""

    def __init__(self, host, library, *options, port=None):
        self.port = port or free_port()
        self.proc = subprocess.Popen([host, library, str(self.port), *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.out = queue.Queue()
        self.err = []
        self.err_changed = threading.Condition()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()
        self.loaded = float(self.expect("LOADED").split()[2]) / 1e9

    def _read_out(self):
        for line in self.proc.stdout:
            self.out.put(line.rstrip("\n"))
        self.out.put(None)

    def _read_err(self):
        for line in self.proc.stderr:
            with self.err_changed:
                self.err.append((now(), line.rstrip("\n")))
                self.err_changed.notify_all()

    def expect(self, prefix, timeout=60):
        try:
            line = self.out.get(timeout=timeout)
        except queue.Empty:
            raise Failure("no line %r from the host" % prefix)
        check(line is not None and line.startswith(prefix), "expected %r from the host, got %r\n%s"
              % (prefix, line, self.stderr()))
        return line

    def command(self, text, answer="OK"):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return self.expect(answer)

    def command_time(self, text, answer="OK"):
        return float(self.command(text, answer).split()[1]) / 1e9

    def wait_err(self, pattern, timeout=30):
        """The time the first stderr line matching the pattern was read."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.err_changed:
            while True:
                for at, line in self.err:
                    if regex.search(line):
                        return at
                left = deadline - time.monotonic()
                check(left > 0, "no stderr line like %r:\n%s" % (pattern, self.stderr()))
                self.err_changed.wait(left)

    def err_count(self, pattern):
        regex = re.compile(pattern)
        with self.err_changed:
            return sum(1 for _, line in self.err if regex.search(line))

    def stderr(self):
        with self.err_changed:
            return "\n".join(line for _, line in self.err)

    def finish(self):
        """Closes the host's input: it unloads the library and must exit with 0."""
        self.proc.stdin.close()
        code = self.proc.wait(timeout=60)
        time.sleep(0.05)  # the readers take the last lines
        check(code == 0, "the host exited with %s:\n%s" % (code, self.stderr()))


SERVER = r"^\[tarvane-diagnostics\] Server \d+\.\d+\.\d+ \(.+\) "


def case_start(host, library):
    h = Host(host, library)
    started = connect_until(h.port, h.loaded + 5)
    check(started is not None, "never accepted")
    check(started - h.loaded <= 0.1 + SLACK, "accepted %.3f s after the start call" % (started - h.loaded))
    h.wait_err(SERVER + "running on port: %d$" % h.port)
    h.expect("READY")

    # The port cannot change once the server listens.
    other = free_port()
    h.command("port %d" % other)
    check(refuses(other), "listens on the second port")
    with connect(h.port) as s:
        check(ask(s) == REPLY, "reply on the first port")

    # The framing, byte for byte, and nothing after it.
    with connect(h.port) as s:
        s.sendall(b"GET /?a HTTP/1.1\r\n\r\n")
        check(read_exactly(s, len(REPLY)) == REPLY, "the reply's bytes")
        check(nothing_more(s), "bytes after the reply")

    # Keep-alive: two requests on one connection, answered in turn.
    conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=5)
    conn.request("GET", "/?action=getversion")
    first = conn.getresponse()
    sock = conn.sock
    check((first.status, first.reason, first.read()) == (200, "OK", b"{}"), "first answer")
    check(first.getheader("Content-Type") == "application/json", "content type")
    check(first.getheader("Cache-Control") == "no-cache, no-store", "cache control")
    conn.request("GET", "/?action=getversion")
    second = conn.getresponse()
    check((second.status, second.read()) == (200, b"{}"), "second answer")
    check(conn.sock is sock and sock is not None, "the second request reconnected")
    conn.close()

    # A request line written in two parts is one request.
    with connect(h.port) as s:
        s.sendall(b"GET /?a HT")
        time.sleep(0.05)
        s.sendall(b"TP/1.1\r\n\r\n")
        check(read_exactly(s, len(REPLY)) == REPLY, "reply to the split request")
        check(nothing_more(s), "more than one reply to the split request")

    # Neither TLS nor a leading NUL gets a single byte back.
    for name, data in (("TLS ClientHello", client_hello()), ("leading NUL", b"\x00GET /?a HTTP/1.1\r\n\r\n")):
        with connect(h.port) as s:
            s.sendall(data)
            try:
                check(read_to_eof(s, 3) == b"", "%s got bytes" % name)
            except socket.timeout:
                raise Failure("%s: the connection stayed open" % name)

    # A peer that resets before reading its reply: the host serves on.
    for _ in range(3):
        s = connect(h.port)
        s.sendall(b"GET /?a HTTP/1.1\r\n\r\n")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    with connect(h.port) as s:
        check(ask(s) == REPLY, "no reply after a reset peer")
    check(h.proc.poll() is None, "the host ended")
    h.finish()


def case_idle_close(host, library):
    h = Host(host, library)
    h.expect("READY")
    with connect(h.port, timeout=10) as s:
        check(ask(s) == REPLY, "reply")
        start = now()
        try:
            check(read_to_eof(s, 10) == b"", "bytes from an idle connection")
        except socket.timeout:
            raise Failure("the idle connection stayed open")
        idle = now() - start
    check(4.5 <= idle <= 5.5, "closed after %.3f s of idling" % idle)
    h.finish()


def check_start_window(h, since, delay, name):
    """Refused just before the delay is over, accepted soon after."""
    wait = since + delay - 0.1 - now()
    check(wait > 0, "%s: the test came too late to see the port refuse" % name)
    time.sleep(wait)
    check(refuses(h.port), "%s: accepted before %.1f s" % (name, delay - 0.1))
    accepted = connect_until(h.port, since + delay + 5)
    check(accepted is not None, "%s: never accepted" % name)
    # The delay is counted in 10 ms ticks, each of which a busy machine stretches a little.
    check(accepted - since <= delay + 0.2 + SLACK + 0.1 * delay, "%s: accepted after %.3f s" % (name, accepted - since))


def case_default_delay(host, library):
    h = Host(host, library, "--no-start")
    check_start_window(h, h.loaded, 5.0, "default delay")
    h.finish()


def case_set_delay(host, library):
    h = Host(host, library, "--no-start")
    since = h.command_time("seconds 2.5")
    check_start_window(h, since, 2.5, "2.5 s")
    h.finish()


def case_port_in_use(host, library):
    h = Host(host, library, "--hold")
    failed = SERVER + "first attempt to open server failed at port %d$" % h.port
    h.wait_err(failed)
    time.sleep(0.3)  # some thirty more attempts
    released = h.command_time("release", "RELEASED")
    opened = h.wait_err(SERVER + "running on port: %d$" % h.port)
    check(opened - released <= 0.05 + SLACK, "listening %.3f s after the port was free" % (opened - released))
    h.expect("READY")
    check(h.err_count(failed) == 1, "the failed open was reported %d times" % h.err_count(failed))
    h.finish()


def case_stop(host, library):
    h = Host(host, library)
    h.expect("READY")
    clients = [connect(h.port) for _ in range(2)]
    for s in clients:
        check(ask(s) == REPLY, "reply before the stop")
    h.command("seconds -1")
    for s in clients:
        try:
            check(read_to_eof(s, 3) == b"", "bytes at the stop")
        except socket.timeout:
            raise Failure("a connection stayed open after the stop")
        s.close()
    deadline = now() + 3
    while not refuses(h.port):
        check(now() < deadline, "the port still accepts after the stop")
        time.sleep(0.005)
    h.command("seconds 1")
    time.sleep(1.5)
    check(refuses(h.port), "a stopped server opened again")

    h.command("dispose")
    h.command("dispose")
    h.finish()
    shutdown = SERVER.split(" Server ")[0] + r" Server shutdown cleanly\. \(dur:\d+\)$"
    check(h.err_count(shutdown) == 1, "shutdown reported %d times:\n%s" % (h.err_count(shutdown), h.stderr()))


def case_unload(host, library):
    h = Host(host, library)
    h.expect("READY")
    with connect(h.port) as s:
        check(ask(s) == REPLY, "reply before the unload")
        left = h.command("unload", "UNLOADED")
        check(left == "UNLOADED", "threads left after dlclose: %s" % left)
        try:
            check(read_to_eof(s, 3) == b"", "bytes at the unload")
        except socket.timeout:
            raise Failure("a connection outlived the library")
    check(refuses(h.port), "the port accepts after the unload")
    h.finish()


def case_limits(host, library):
    # Every socket of the server has a number above 1100.
    h = Host(host, library, "--fds", "1100")
    h.expect("READY")
    served = []
    for i in range(32):
        s = connect(h.port)
        check(ask(s) == REPLY, "connection %d not served" % (i + 1))
        served.append(s)
    with connect(h.port) as extra:
        try:
            check(read_to_eof(extra, 3) == b"", "the 33rd connection got bytes")
        except socket.timeout:
            raise Failure("the 33rd connection stayed open")
    for i, s in enumerate(served):
        check(ask(s) == REPLY, "connection %d not served after the 33rd" % (i + 1))
        s.close()
    h.finish()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__, "cases:", " ".join(CASES), file=sys.stderr)
        return 2
    try:
        CASES[sys.argv[3]](sys.argv[1], sys.argv[2])
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
