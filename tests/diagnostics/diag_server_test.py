#!/usr/bin/env python3
"""The diagnostics server at the wire: a build loaded by diag_host, its server
on a port of the test's choosing, talked to over 127.0.0.1 with plain sockets
and http.client.

Usage: diag_server_test.py DIAG_HOST LIBRARY CASE

Timed checks wait for events (a line of the host, a connect, an EOF) and allow
for a loaded machine around the server's own times.
"""
import base64
import contextlib
import http.client
import json
import os
import queue
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

def framed(body):
    """The fixed reply around a body."""
    return (b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\nCache-Control: no-cache, no-store\r\n\r\n" % len(body)) + body


INITCAN = b"GET /?action=initcan HTTP/1.1\r\n\r\n"
INITCAN_BODY = (b'{"GeneralReturn":{"Action":"initcan","CANbus":"","Error":0,"ErrorMessage":"No Error",'
                b'"ID":0,"Model":""}}')
REPLY = framed(INITCAN_BODY)
# Beyond the server's own times, for a busy machine (sanitizers, parallel tests).
SLACK = 0.3
# How long "nothing more arrives" is watched for.
QUIET = 0.3


class Failure(Exception):
    pass


def reported(fn, *args):
    """Runs fn(*args) as a test script's main does: prints "passed" and gives 0,
    or prints the failure and gives 1."""
    try:
        fn(*args)
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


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
    """True when no server of ours answers on the port: the connect is refused, or
    whoever took it (a listener another test opened on a port freed meanwhile)
    does not answer an initcan request as the server does."""
    try:
        s = connect(port, timeout=1.0)
    except ConnectionRefusedError:
        return True
    with s:
        try:
            s.sendall(INITCAN)
            return read_exactly(s, len(REPLY)) != REPLY
        except OSError:  # reset, or silent for a second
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


def ask(s, request=INITCAN):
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

    running = []  # the hosts started and not ended yet

    def __init__(self, host, library, *options, port=None, cwd=None):
        self.port = port or free_port()
        self.proc = subprocess.Popen([host, library, str(self.port), *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=1,
                                     encoding="utf-8", errors="surrogateescape", cwd=cwd)
        Host.running.append(self)
        self.out = queue.Queue()
        self.err = []
        self.logs = []
        self.err_changed = threading.Condition()
        self.readers = [threading.Thread(target=self._read_out, daemon=True),
                        threading.Thread(target=self._read_err, daemon=True)]
        for reader in self.readers:
            reader.start()
        self.loaded = float(self.expect("LOADED").split()[2]) / 1e9

    def _read_out(self):
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith(("[tarvane-", "[tarvane] ")):  # the library's own log lines
                with self.err_changed:
                    self.logs.append((now(), line))
                    self.err_changed.notify_all()
            else:
                self.out.put(line)
        self.out.put(None)

    def log_times(self, pattern):
        """The times the library's stdout lines matching the pattern were read."""
        regex = re.compile(pattern)
        with self.err_changed:
            return [at for at, line in self.logs if regex.search(line)]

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

    def log_count(self, pattern):
        """How many of the library's stdout lines match the pattern, counting every line
        printed before now: the host's answer to a command comes after them."""
        self.command("rss", "RSS")
        return len(self.log_times(pattern))

    def end(self):
        """Closes the host's input and waits until it has exited (it unloads the library
        first; killed when it does not within a minute), so that every file it wrote is
        closed: its exit code."""
        if self in Host.running:
            Host.running.remove(self)
        try:
            self.proc.stdin.close()
        except OSError:  # it has gone already
            pass
        try:
            code = self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        for reader in self.readers:  # the pipes end with the process: the readers take the last lines
            reader.join(timeout=60)
        return code

    def finish(self):
        """Ends the host, which must exit with 0."""
        code = self.end()
        check(code == 0, "the host exited with %s:\n%s" % (code, self.stderr()))


@contextlib.contextmanager
def scratch():
    """A temporary directory for hosts to work in (their simulated flash files,
    uploads). Every host still running when the block ends, also by a failed check,
    is ended before the directory is removed, so that none of its files is open or
    still being written then."""
    with tempfile.TemporaryDirectory() as work:
        try:
            yield work
        finally:
            while Host.running:
                Host.running[-1].end()


# The library's lines on device exchanges, printed once watch_exchanges asks for
# them; among them the line of a request that its device left unanswered.
EXCHANGE_LEVEL = 16
UNANSWERED = r"^\[tarvane-diag\] TP failed, device was: "


def watch_exchanges(h, console=0):
    """Has the library print its lines on device exchanges, beside those of the
    levels in `console`: device_route looks at them."""
    body, doc = route(h.port, "action=enablelog&levels_pf=%d" % (console | EXCHANGE_LEVEL))
    check(error_of(doc) == 0, repr(body))


NOT_LISTED = -120  # the device dispatcher did not find the device in the listing


def device_route(h, query, payload=None, error=0, timeout=60, before=None, decoded=None):
    """A device route of a simulated or fake device (a POST when there is a payload),
    asked again, as the desktop tool's user asks again, while the library logs that
    the device left a request of it unanswered, or once the device is listed again
    after a scan found it silent and left it out; a route expected to fail with
    `error` (a request the device refuses by not answering it) is not asked again
    once it does. The library waits for each answer as long as for a real device;
    these devices are run by threads of the test's process, which a busy machine
    can keep from the CPU for longer than that. `before` is called before each ask
    (to forget what an earlier ask sent). Needs watch_exchanges. The first answer
    without such a miss (or with the error expected), or the last by the deadline."""
    deadline = now() + timeout
    # The id read into 32 bits (saturating) names the device of its low byte.
    number = max(-2**31, min(2**31 - 1, int(urllib.parse.parse_qs(query)["id"][0]))) & 0xFF
    while True:
        if before is not None:
            before()
        misses = h.log_count(UNANSWERED)
        body, doc = route(h.port, query) if payload is None else post_route(h.port, query, payload, decoded)
        if (error != 0 and error_of(doc) == error) or now() >= deadline:
            return body, doc
        if error_of(doc) == NOT_LISTED:
            listed(h.port, lambda a: by_id(a, number), "device %d listed again" % number, deadline - now())
            print("asked again, the device was not listed: " + query, file=sys.stderr)
        elif h.log_count(UNANSWERED) > misses:
            print("asked again, a request went unanswered: " + query, file=sys.stderr)
        else:
            return body, doc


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
        s.sendall(INITCAN)
        check(read_exactly(s, len(REPLY)) == REPLY, "the reply's bytes")
        check(nothing_more(s), "bytes after the reply")

    # Keep-alive: two requests on one connection, answered in turn.
    conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=5)
    conn.request("GET", "/?action=initcan")
    first = conn.getresponse()
    sock = conn.sock
    check((first.status, first.reason, first.read()) == (200, "OK", INITCAN_BODY), "first answer")
    check(first.getheader("Content-Type") == "application/json", "content type")
    check(first.getheader("Cache-Control") == "no-cache, no-store", "cache control")
    conn.request("GET", "/?action=initcan")
    second = conn.getresponse()
    check((second.status, second.read()) == (200, INITCAN_BODY), "second answer")
    check(conn.sock is sock and sock is not None, "the second request reconnected")
    conn.close()

    # A request line written in two parts is one request.
    with connect(h.port) as s:
        s.sendall(INITCAN[:15])
        time.sleep(0.05)
        s.sendall(INITCAN[15:])
        check(read_exactly(s, len(REPLY)) == REPLY, "reply to the split request")
        check(nothing_more(s), "more than one reply to the split request")

    # Neither TLS nor a leading NUL gets a single byte back.
    for name, data in (("TLS ClientHello", client_hello()), ("leading NUL", b"\x00" + INITCAN)):
        with connect(h.port) as s:
            s.sendall(data)
            try:
                check(read_to_eof(s, 3) == b"", "%s got bytes" % name)
            except socket.timeout:
                raise Failure("%s: the connection stayed open" % name)

    # A peer that resets before reading its reply: the host serves on.
    for _ in range(3):
        s = connect(h.port)
        s.sendall(INITCAN)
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


def served_by(port, deadline):
    """Asks an initcan until it is answered (a connection beyond the server's
    limit is closed at once, and tried again): the time of the answer, None by
    the deadline."""
    while now() < deadline:
        try:
            with connect(port) as s:
                if ask(s) == REPLY:
                    return now()
        except OSError:
            pass
        time.sleep(0.05)
    return None


def closed_without_reply(s, timeout):
    """True when the peer closes the connection (an EOF or a reset) within the
    time without sending a byte."""
    try:
        return read_to_eof(s, timeout) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def case_slow_headers(host, library):
    """31 connections that send their header block a byte every 2 s, beside a
    client whose requests keep coming with each write ending inside the next
    one, take every slot; the slow ones only until 10 s after their first byte:
    a new client is answered within 15 s, the slow ones are closed without a
    reply, and the busy client is answered throughout."""
    h = Host(host, library)
    h.expect("READY")
    stop = threading.Event()
    busy = connect(h.port, timeout=30)
    check(ask(busy) == REPLY, "the busy client was not served")
    cut = len(INITCAN) // 2
    busy_answers = []

    def keep_asking():
        try:
            busy.sendall(INITCAN[:cut])
            while not stop.is_set():
                busy.sendall(INITCAN[cut:] + INITCAN[:cut])  # the end of one request, the start of the next
                busy_answers.append((now(), read_exactly(busy, len(REPLY))))
                stop.wait(0.2)
        except OSError as e:
            busy_answers.append((now(), repr(e)))

    slow = [connect(h.port, timeout=30) for _ in range(31)]

    def drip():
        for i in range(len(INITCAN)):
            for s in slow:
                try:
                    s.send(INITCAN[i:i + 1])
                except OSError:
                    pass  # closed by the server
            if stop.wait(2):
                return

    workers = [threading.Thread(target=keep_asking, daemon=True), threading.Thread(target=drip, daemon=True)]
    started = now()
    for worker in workers:
        worker.start()
    # Every slot is taken: one more connection is closed at once.
    with connect(h.port, timeout=30) as extra:
        check(closed_without_reply(extra, 20), "a 33rd connection was served")
    answered = served_by(h.port, started + 30)
    check(answered is not None, "no answer in 30 s while the slow headers come")
    check(answered - started <= 15, "answered %.1f s after the slow headers began" % (answered - started))
    for i, s in enumerate(slow):
        check(closed_without_reply(s, 30), "slow connection %d stayed open or got bytes" % i)
        s.close()
    # The busy client goes on past the 10 s a header block may take.
    deadline = started + 40
    while not busy_answers or (busy_answers[-1][0] < started + 12 and busy_answers[-1][1] == REPLY):
        check(now() < deadline, "the busy client got no answers")
        time.sleep(0.05)
    stop.set()
    for worker in workers:
        worker.join(timeout=30)
    wrong = [(round(at - started, 1), a) for at, a in busy_answers if a != REPLY]
    check(not wrong, "the busy client: %r" % wrong[:2])
    busy.close()
    h.finish()


def kernel_limit(name, default):
    """The largest a TCP buffer grows to on its own (the last of net.ipv4.<name>)."""
    try:
        with open("/proc/sys/net/ipv4/" + name) as f:
            return int(f.read().split()[2])
    except (OSError, ValueError, IndexError):
        return default


def case_non_reader(host, library):
    """A client that sends request after request and reads none of the replies
    is closed within 15 s once the server can send no more, so it holds no
    slot; others are served meanwhile. The replies are long (a list of 60
    devices), so that a few hundred of them fill the buffers, and the client
    sends no more than it takes to fill them."""
    h = Host(host, library)
    h.expect("READY")
    # Device numbers 0 to 59 (the low 6 bits of the address).
    publish(h, ";".join(DEVICE.replace("Left arm", "Arm %02d" % i).replace("4199239", str(0x401340 + i))
                        for i in range(60)), b'"Arm 59"')
    request = b"GET /?action=getdevices HTTP/1.1\r\n\r\n"
    with connect(h.port) as s:
        reply = len(framed(body_of(s, request)))
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    for option in (socket.SO_RCVBUF, socket.SO_SNDBUF):
        s.setsockopt(socket.SOL_SOCKET, option, 4096)  # the replies pile up at the server soon, the requests here
    s.connect(("127.0.0.1", h.port))
    s.setblocking(False)
    # Enough to fill the buffers: the replies the server's send buffer and our
    # receive buffer hold, then requests the stalled server no longer reads,
    # in its receive buffer and our send buffer.
    bound = (((kernel_limit("tcp_wmem", 4 << 20) + s.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)) // reply + 1)
             * len(request) + kernel_limit("tcp_rmem", 6 << 20) + s.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF))
    burst = request * 64
    sent = 0
    progress = now()  # the last time the server took bytes: its replies stalled no later
    closed = None
    served = False
    while closed is None and now() - progress < 30:
        check(sent <= bound, "%d bytes of requests taken and the server still reads" % sent)
        try:
            taken = s.send(burst)
            if taken > 0:
                sent += taken
                progress = now()
                continue
        except BlockingIOError:
            pass
        except (ConnectionResetError, BrokenPipeError):
            closed = now()
            break
        if not served:
            with connect(h.port, timeout=30) as other:
                check(ask(other) == REPLY, "another client was not served")
            served = True
        time.sleep(0.05)
    check(closed is not None, "the client that never reads stayed connected for 30 s")
    check(closed - progress <= 15, "closed %.1f s after its replies stalled" % (closed - progress))
    s.close()
    check(served_by(h.port, now() + 10) is not None, "no answer after the close")
    h.finish()


def case_announced_sizes(host, library):
    """30 connections announce a 16 MiB payload and send 4 bytes of it: the
    server holds what arrived, not what was announced; its memory stays within
    16 MiB of its level, and is back within it once the clients left."""
    h = Host(host, library)
    h.expect("READY")
    clients = [connect(h.port, timeout=30) for _ in range(30)]
    for s in clients:
        check(ask(s) == REPLY, "a connection was not served")
    before = h.command("peak", "PEAK").split()
    level = int(h.command("rss", "RSS").split()[1])
    base = level
    if "not-reset" in before:
        # The next peak is then the process's whole life's: growth shows only above the peak so far.
        print("the memory peak could not be counted afresh: measured above the peak so far", file=sys.stderr)
        base = max(level, int(before[1]))
    for s in clients:
        s.sendall(post_head(length=16 << 20, decoded=16 << 20) + b"$@$QUJD")
    # A GET abandons each pending POST; its answer shows that the POST was read.
    for s in clients:
        check(get(s, b"action=initcan") == error_envelope(b""), "the POST was not pending")
    peak = int(h.command("peak", "PEAK").split()[1])
    check(peak - base < 16 << 10, "resident memory grew by %d KiB" % (peak - base))
    for s in clients:
        s.close()
    check(served_by(h.port, now() + 10) is not None, "no answer after the clients left")
    after = int(h.command("rss", "RSS").split()[1])
    check(after - level < 16 << 10, "resident memory %d KiB above its level after the clients left" % (after - level))
    h.finish()


def crowd(port, count, wave=40):
    """`count` clients, `wave` at a time, each sending an initcan as soon as it
    is connected and keeping its connection until all are done: what each got
    (the reply; b"" when it was closed, or never taken). In waves, as beyond
    the listen backlog a connect waits out the kernel's SYN retries; one not
    taken within its time counts as closed."""
    results = [None] * count
    held = []
    lock = threading.Lock()

    def client(i):
        try:
            s = connect(port, timeout=60)
        except OSError:
            results[i] = b""  # never taken by the server
            return
        with lock:
            held.append(s)
        try:
            s.sendall(INITCAN)
            results[i] = read_exactly(s, len(REPLY))  # b"" when closed
        except socket.timeout:
            results[i] = "no answer and no close"
        except OSError:
            results[i] = b""  # reset

    try:
        for first in range(0, count, wave):
            threads = [threading.Thread(target=client, args=(i,), daemon=True)
                       for i in range(first, min(first + wave, count))]
            for t in threads:
                t.start()
            for t in threads:
                t.join(timeout=180)
    finally:
        with lock:
            for s in held:
                s.close()
    return results


def case_crowd(host, library):
    """200 clients together, twice: each is answered or closed without a reply,
    at least the 32 the server takes first are answered, the server answers
    afterwards, and the second crowd leaves the memory where the first left it
    (the first fills what the runtime keeps of ended threads). The memory is
    not checked under ThreadSanitizer, whose runtime's own memory (the shadow
    of each new heap address, what it keeps of ended threads) can grow from
    crowd to crowd by more than the check allows."""
    h = Host(host, library)
    h.expect("READY")
    with open("/proc/%d/maps" % h.proc.pid) as maps:
        thread_sanitizer = "libtsan" in maps.read()
    check(served_by(h.port, now() + 10) is not None, "not served")
    levels = []
    for _ in range(2):
        results = crowd(h.port, 200)
        check(all(r in (REPLY, b"") for r in results), "an answer other than the reply or a close: %r"
              % [r for r in results if r not in (REPLY, b"")][:3])
        answered = sum(1 for r in results if r == REPLY)
        check(answered >= 32, "%d of %d answered" % (answered, len(results)))
        check(served_by(h.port, now() + 10) is not None, "no answer after the crowd")
        levels.append(int(h.command("rss", "RSS").split()[1]))
    check(thread_sanitizer or levels[1] - levels[0] < 8 << 10,
          "resident memory %d KiB above its level after a second crowd" % (levels[1] - levels[0]))
    h.finish()


def body_of(s, request=None, timeout=5.0):
    """Sends the request (if any) and reads one reply: its body."""
    if request is not None:
        s.sendall(request)
    s.settimeout(timeout)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        check(chunk, "the connection closed before a reply")
        head += chunk
    check(head.startswith(b"HTTP/1.1 200 OK\r\n"), "status line: %r" % head)
    length = int(re.search(rb"Content-Length: (\d+)\r\n", head).group(1))
    body = read_exactly(s, length)
    check(len(body) == length, "short body")
    return body


def get(s, query):
    return body_of(s, b"GET /?" + query + b" HTTP/1.1\r\n\r\n")


def envelope(action=b"", canbus=b"", error=0, message=b"No Error", id=0, model=b""):
    return (b'{"GeneralReturn":{"Action":"%s","CANbus":"%s","Error":%d,"ErrorMessage":"%s","ID":%d,"Model":"%s"}}'
            % (action, canbus, error, message, id, model))


NOT_FOUND = (b"Specified device was not found. Verify the device is connected and powered, "
             b"and that the CAN bus is terminated.")
PARSE_ERROR = (b'{"GeneralReturn":{"Action":"","Device":"","Error":-127,'
               b'"ErrorMessage":"Only GET or POST with valid arguments is supported","ID":""}}')
# name|model|bus|arbId|firmware|compliancy|hardwareRev|vendor|bootloaderRev|manDate|softStatus|serial|3 flags
DEVICE = "Left arm|Quellis|can0|4199239|25.1.0.3|7|1.2|Maker|2.0|2025-03-04|ok|00112233445566778899AABBCCDDEEFF|1|0|1"
DEVICE_ENTRY = (b'{"BootloaderRev":"2.0","CANbus":"can0","Compliancy":7,"CurrentVers":"25.1.0.3","HardwareRev":"1.2",'
                b'"ID":7,"ManDate":"2025-03-04","Model":"Quellis","Name":"Left arm","NexivoDevName":"",'
                b'"SerialNo":"00112233445566778899AABBCCDDEEFF","SoftStatus":"ok","SupportsConfigs":true,'
                b'"SupportsControl_v2":false,"SupportsDecoratedSelfTest":true,"Vendor":"Maker"}')


def publish(h, devices, expect_in_reply):
    """Publishes a device list and waits until getdevices shows it."""
    h.command("publish " + devices)
    deadline = now() + 10
    with connect(h.port) as s:
        while True:
            body = get(s, b"action=getdevices")
            if expect_in_reply in body:
                return body
            check(now() < deadline, "the list was never published: %r" % body)
            time.sleep(0.01)


def case_envelope(host, library):
    h = Host(host, library)
    h.expect("READY")
    with connect(h.port) as s:
        for path in (b"/anything", b"/"):
            check(body_of(s, b"GET " + path + b"?action=initcan HTTP/1.1\r\n\r\n") == envelope(b"initcan"),
                  "initcan on %r" % path)
        empty = b'{"BusUtilPerc":-1.0,"DeviceArray":[],' + envelope(b"getdevices")[1:]
        check(get(s, b"action=getdevices") == empty, "the empty list")
    body = publish(h, DEVICE, b'"Left arm"')
    check(body == b'{"BusUtilPerc":-1.0,"DeviceArray":[' + DEVICE_ENTRY + b"]," + envelope(b"getdevices")[1:],
          "the list of one: %r" % body)

    with connect(h.port) as s:
        cases = [
            (b"action=initcan&canbus=a%20b", envelope(b"initcan", canbus=b"a b")),
            (b"action=initcan&canbus=a+b", envelope(b"initcan", canbus=b"a b")),
            (b"action=initcan&id=7x", envelope(b"initcan", id=7)),
            (b"action=initcan&id=-1", envelope(b"initcan", id=-1)),
            # A name without a value is ignored: the action stays.
            (b"action=initcan&action=", envelope(b"initcan")),
            # A value holding "=" is ignored, also when written %3D: no action.
            (b"action=initcan=x", envelope(error=-120, message=NOT_FOUND)),
            (b"action=initcan%3Dx", envelope(error=-120, message=NOT_FOUND)),
            (b"", envelope(error=-120, message=NOT_FOUND)),
            (b"action=blink&canbus=can0&model=Quellis&id=8", envelope(b"blink", b"can0", -120, NOT_FOUND, 8, b"Quellis")),
            (b"action=Blink&canbus=can0&model=Quellis&id=7",
             envelope(b"Blink", b"can0", -116, b"This diagnostic action is not supported.", 7, b"Quellis")),
            (b"action=shutdown", envelope(b"shutdown", error=-120, message=NOT_FOUND)),
        ]
        for query, expected in cases:
            body = get(s, query)
            check(body == expected, "%r: %r" % (query, body))

        # Parse errors keep the connection usable.
        for line in (b"PUT /?action=initcan HTTP/1.1", b"get /?action=initcan HTTP/1.1", b"GARBAGE"):
            body = body_of(s, line + b"\r\n\r\n")
            check(body == PARSE_ERROR, "%r: %r" % (line, body))
        check(get(s, b"action=initcan") == envelope(b"initcan"), "a GET after the parse errors")
    h.finish()


def post_head(query=b"action=initcan", length=4, decoded=3):
    head = b"POST /?" + query + b" HTTP/1.1\r\n"
    if length is not None:
        head += b"Content-Length: %d\r\nX-Decoded-Size: %d\r\n" % (length, decoded)
    return head + b"\r\n"


def error_envelope(message):
    return b'{"GeneralReturn":{"Action":"","Device":"","Error":-127,"ErrorMessage":"' + message + b'","ID":""}}'


def case_post(host, library):
    h = Host(host, library)
    h.expect("READY")
    posted = envelope(b"initcan")[:-2] + b',"POSTResponse":"action=initcan&x=a b"}}'
    with connect(h.port) as s:
        # One chunk: headers and the whole payload.
        body = body_of(s, post_head(b"action=initcan&x=a%20b") + b"$@$QUJD$@$")
        check(body == posted, "one-chunk POST: %r" % body)
        # The size headers come in a later chunk: nothing is answered before.
        s.sendall(post_head(b"action=initcan&x=a+b", length=None))
        check(nothing_more(s), "an answer before the size headers")
        body = body_of(s, b"Content-Length: 4\r\nX-Decoded-Size: 3\r\n$@$QUJD$@$")
        check(body == posted, "POST with later headers: %r" % body)
        # Sizes that do not fit.
        body = body_of(s, post_head(length=5, decoded=10))
        check(body == error_envelope(b"Decoded size cannot be greater than content size"), repr(body))
        s.sendall(post_head(length=4, decoded=3))
        body = body_of(s, b"$@$QUJDRA$@$")
        check(body == error_envelope(b"Payload size (6) or content size (6) header does not match expected size (4)"),
              repr(body))
        # A chunk more than 10 s (of the library's clock) after the previous one.
        s.sendall(post_head())
        check(nothing_more(s), "an answer before the payload")
        h.command("skip 10500")
        body = body_of(s, b"$@$QUJD$@$")
        check(body == error_envelope(b"Request is stale. Please try again"), repr(body))
        check(get(s, b"action=initcan") == envelope(b"initcan"), "a GET after the stale POST")
        # A GET while a POST is pending abandons it, with the connection's last error text.
        s.sendall(post_head())
        body = get(s, b"action=initcan")
        check(body == error_envelope(b"Request is stale. Please try again"), repr(body))
        check(get(s, b"action=initcan") == envelope(b"initcan"), "a GET after the abandoned POST")

    # A POST refused at its headers, sent as http.client sends it (headers and
    # payload together): its payload is dropped as an accepted POST's would be
    # taken (bytes before the opening marker skipped too), and the GET that
    # follows on the same connection gets its own answer.
    conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=10)
    large = b"$@$" + base64.b64encode(bytes(range(256)) * 60) + b"$@$"  # spans several reads
    for payload, length, decoded, message in (
            (b"$@$QUJD$@$", 4, 10, b"Decoded size cannot be greater than content size"),
            (large, len(large) - 6, len(large), b"Decoded size cannot be greater than content size"),
            (b"\r\n$@$QUJD$@$", 4, 10, b"Decoded size cannot be greater than content size"),
            (b"$@$QUJD$@$", 20000000, 3,
             b"Payload size (0) or content size (0) header does not match expected size (20000000)")):
        conn.request("POST", "/?action=initcan", body=payload,
                     headers={"Content-Length": str(length), "X-Decoded-Size": str(decoded)})
        body = conn.getresponse().read()
        check(body == error_envelope(message), "%r... announced as %d: %r" % (payload[:8], length, body))
        sock = conn.sock
        conn.request("GET", "/?action=initcan")
        body = conn.getresponse().read()
        check(body == envelope(b"initcan"), "the GET after %r... announced as %d: %r" % (payload[:8], length, body))
        check(conn.sock is sock, "the connection was not kept")
    conn.close()
    # Refused POSTs cut as the parser takes them: the sizes come in a later read
    # with the start of the payload, whose rest comes in the next one; a line
    # end before the opening marker. The GET that follows gets its own answer.
    decoded_larger = error_envelope(b"Decoded size cannot be greater than content size")
    with connect(h.port) as s:
        s.sendall(post_head(length=None))
        check(nothing_more(s), "an answer before the size headers")
        body = body_of(s, b"Content-Length: 4\r\nX-Decoded-Size: 9\r\n\r\n$@$QU")
        check(body == decoded_larger, "sizes in a later read: %r" % body)
        s.sendall(b"JD$@$")
        check(get(s, b"action=initcan") == envelope(b"initcan"), "the GET after the sizes in a later read")
        body = body_of(s, post_head(length=4, decoded=9) + b"\r\n$@$QUJD$@$")
        check(body == decoded_larger, "a line end before the marker: %r" % body)
        check(get(s, b"action=initcan") == envelope(b"initcan"), "the GET after a line end before the marker")
    h.finish()


def case_caps(host, library):
    h = Host(host, library)
    h.expect("READY")
    with connect(h.port) as s:
        get(s, b"action=initcan")
        before = int(h.command("rss", "RSS").split()[1])
        body = body_of(s, post_head(length=4000000000, decoded=3))
        check(body == error_envelope(
            b"Payload size (0) or content size (0) header does not match expected size (4000000000)"), repr(body))
        after = int(h.command("rss", "RSS").split()[1])
        check(after - before < 1024, "resident memory grew by %d KiB" % (after - before))
        check(get(s, b"action=initcan") == envelope(b"initcan"), "a GET after the refused POST")
        # Text that is not UTF-8 is replaced, and the reply is sent.
        body = get(s, b"action=%FF%FE")
        check(body == envelope(b"\xef\xbf\xbd\xef\xbf\xbd", error=-120, message=NOT_FOUND), repr(body))
    body = publish(h, "\udcc3(" + DEVICE[len("Left arm"):], b"Quellis")
    check(b'"Name":"\xef\xbf\xbd("' in body, repr(body))
    h.finish()


def route(port, query):
    """One GET through http.client: the raw body and its JSON."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", "/?" + query)
        reply = conn.getresponse()
        check(reply.status == 200, "status %d for %r" % (reply.status, query))
        body = reply.read()
    finally:
        conn.close()
    return body, json.loads(body)


def error_of(doc):
    return doc["GeneralReturn"]["Error"]


VERSION_INDEX = '\n{\n  "latest": "2023.1.0.0",\n  "mandatory": "2023.1.0.0"\n}\n'


def case_versions(host, library):
    h = Host(host, library)
    h.expect("READY")
    pattern = r"\[tarvane-diagnostics\] Server (\d+\.\d+\.\d+ \([^)]*\))"
    h.wait_err(pattern)
    version = re.search(pattern, h.stderr())
    body, doc = route(h.port, "action=getversion")
    check(error_of(doc) == 0, repr(body))
    check(doc["Compliancy"] == 13 and doc["ReleaseInfo"] == "ZRC2025" and doc["System"] == "Windows", repr(body))
    check(doc["Version"] == version.group(1), repr(body))
    check(re.fullmatch(r"/.+/tarvane-uploads-%d/" % os.getuid(), doc["SearchDirectory"]), repr(body))
    check(body.startswith(b'{"Compliancy":13,"GeneralReturn":'), "members in name order: %r" % body)
    body, doc = route(h.port, "action=getwendlexindex")
    check(doc["Versions"] == VERSION_INDEX and error_of(doc) == 0, repr(body))
    check(json.loads(doc["Versions"]) == {"latest": "2023.1.0.0", "mandatory": "2023.1.0.0"}, "index text")
    h.finish()


def case_bus_stats(host, library):
    h = Host(host, library)
    h.expect("READY")
    h.command("status * 0.25 1 2 3 4 0")
    body, doc = route(h.port, "action=getcanbusstats")
    check(body.startswith(b'{"BusOffCnt":1,"BusUtilPerc":0.25,"GeneralReturn":') and body.endswith(b',"REC":3,"TEC":4,"TxFullCnt":2}'),
          repr(body))
    check(error_of(doc) == 0, repr(body))
    before = h.command("buses", "BUSES")
    body, doc = route(h.port, "action=getcanbusstats&canbus=foo")
    check(error_of(doc) == -10018 and set(doc) == {"GeneralReturn"}, repr(body))
    check(h.command("buses", "BUSES") == before, "the bus list changed: %r" % before)
    # A failing status query answers no statistics.
    h.command("status * 0.5 0 0 0 0 -1")
    body, doc = route(h.port, "action=getcanbusstats")
    check(error_of(doc) == -10018 and set(doc) == {"GeneralReturn"}, repr(body))
    h.finish()


# application 25.1.0.3, bootloader 1.2, 5 June 2024, revision 3.4, flags 3, 'A',
# utilisation 37, bus enabled, 5 V 5.0, V+ 12.5, reset flags 0x1234
RECORD = "19010003" "0102" "05" "06" "E807" "0304" "0300" "41" "00" "25" "01" "0000" "0000A040" "00004841" "34120000"
RECORD_TEXT = ("\tUSB Status:                   Application\n"
               "\tUSB Name:                     \n"
               "\t\n"
               "\tApplication Firmware:         25.1.0.3\n"
               "\tBootloader Firmware:          1.2\n"
               "\tManufacture Date:             June 5, 2024\n"
               "\tManufacture Revision:         3.4\n"
               "\tESP32 Enable:                 true\n"
               "\tCAN Bus Termination:          false\n"
               "\t                              \n"
               "\tV+ Supply (V):                12.5\n"
               "\t5V Supply (V):                5\n"
               "\tCAN Bus Util (%):             37\n"
               "\tCAN Bus Enable:               true\n"
               "\tReset Flags:                  0x1234\n")


def case_adapter_info(host, library):
    h = Host(host, library)
    h.expect("READY")
    h.command("addbus can0")
    h.command("inject can0 1FFFFFFE " + RECORD)
    deadline = now() + 10
    while True:
        body, doc = route(h.port, "action=getnexivcachedinfo&canbus=can0")
        if error_of(doc) == 0 or now() > deadline:
            break
    check(error_of(doc) == 0, repr(body))
    check(doc["Output"] == RECORD_TEXT, "the record text:\n%s" % doc["Output"])
    lines = doc["Output"].split("\n")
    check(len(lines) == 16 and lines[-1] == "", "15 lines")
    # Month 0: the date in numbers; any other status byte: "Invalid".
    h.command("inject can0 1FFFFFFE " + RECORD[:14] + "00" + RECORD[16:28] + "5A" + RECORD[30:])
    deadline = now() + 10
    while True:
        body, doc = route(h.port, "action=getnexivcachedinfo&canbus=can0")
        if "0/5/2024" in doc.get("Output", "") or now() > deadline:
            break
    check(doc["Output"].split("\n")[5] == "\tManufacture Date:             0/5/2024", repr(body))
    check(doc["Output"].split("\n")[0] == "\tUSB Status:                   Invalid", repr(body))
    # 600 ms later without a record.
    h.command("skip 600")
    body, doc = route(h.port, "action=getnexivcachedinfo&canbus=can0")
    check(error_of(doc) == -1003 and "Output" not in doc, repr(body))
    before = h.command("buses", "BUSES")
    body, doc = route(h.port, "action=getnexivcachedinfo&canbus=elsewhere")
    check(error_of(doc) == -1003 and "Output" not in doc, repr(body))
    check(h.command("buses", "BUSES") == before, "the bus list changed")
    h.finish()


WAKE = "4F93F:01B9ABABABABABAB"
BROADCAST = "1F04FFFE:3300000000000000"
# The frames the device discovery sends on every listed bus.
DISCOVERY_IDS = {"4F9BF", "4F87F", "4F8FF", "4F9FF"}
# The device scan's frames: the host version and the alive broadcast.
SCAN_FRAMES = {"402BF:02190100", "4F93F:023E00AAAAAAAAAA"}


def sent_frames(h, bus):
    """The frames sent on the bus since the last look, without those of the device discovery and scan."""
    frames = h.command("sent " + bus, "SENT").split()[1:]
    return [f for f in frames if f.split(":")[0] not in DISCOVERY_IDS and f.split("@")[0] not in SCAN_FRAMES]


def case_broadcast(host, library):
    h = Host(host, library)
    h.expect("READY")
    h.command("addbus can0")
    check(h.command("buses", "BUSES") == "BUSES can0", "the bench's bus list")
    h.command("sent can0", "SENT")
    body, doc = route(h.port, "action=auklin2workaround&nexivoname=*")
    check(error_of(doc) == 0, repr(body))
    frames = sent_frames(h, "can0")
    check([f.split("@")[0] for f in frames] == [WAKE] * 5 + [BROADCAST] + [WAKE] * 5, repr(frames))
    times = [int(f.split("@")[1]) for f in frames]
    for i in list(range(0, 5)) + list(range(6, 10)):
        check(times[i + 1] - times[i] >= 10000, "frames %d and %d %d us apart" % (i, i + 1, times[i + 1] - times[i]))
    for query, error in (("action=auklin2workaround&nexivoname=nope", -1002),
                         ("action=auklin2workaround&nexivoname=", -1002),
                         ("action=auklin2workaround", -1002)):
        body, doc = route(h.port, query)
        check(error_of(doc) == error, "%s: %r" % (query, body))
    check(sent_frames(h, "can0") == [], "frames sent for refused names")
    check(h.command("buses", "BUSES") == "BUSES can0", "the bus list changed")
    # By name.
    body, doc = route(h.port, "action=auklin2workaround&nexivoname=can0")
    check(error_of(doc) == 0 and len(sent_frames(h, "can0")) == 11, repr(body))
    h.finish()


def case_fake_devices(host, library):
    """The scenario presets of the fake devices, through the bench host: the
    discovery of the server's device interface gives both devices of one
    number a temporary number of their own."""
    h = Host(host, library)
    h.expect("READY")
    check(h.command("fakedevices same-number *") == "OK 2", "two devices")
    check(h.command("fakedevices nothing-like-it *") == "OK 0", "an unknown scenario")
    deadline = now() + 30
    while True:
        numbers = [int(n) for n in h.command("fakenumbers *", "NUMBERS").split()[1:]]
        if len(numbers) == 2 and min(numbers) >= 0:
            break
        check(now() < deadline, "the devices got no temporary numbers: %r" % numbers)
        time.sleep(0.05)
    check(numbers[0] != numbers[1] and max(numbers) <= 62, repr(numbers))
    check("*" in h.command("buses", "BUSES").split()[1:], "the default bus is listed")
    h.finish()


def listed(port, predicate, what, timeout=60):
    """Polls getdevices until the predicate holds for its device array: that array."""
    deadline = now() + timeout
    while True:
        body, doc = route(port, "action=getdevices")
        if predicate(doc["DeviceArray"]):
            return doc["DeviceArray"]
        check(now() < deadline, "%s: %r" % (what, body))
        time.sleep(0.05)


def by_id(devices, number):
    return next((d for d in devices if d["ID"] == number), None)


SIM_QUELLIS = {"Model": "Quellis", "Name": "Quellis (Device ID 4)", "CANbus": "", "NexivoDevName": "",
               "CurrentVers": "25.1.0.0 (Tarvane 5)", "BootloaderRev": "0.1", "HardwareRev": "1.2",
               "ManDate": "Jan 1, 2021", "Compliancy": 13, "Vendor": "Qorvi Electronics",
               "SoftStatus": "Simulated Device.", "SupportsConfigs": True, "SupportsControl_v2": True,
               "SupportsDecoratedSelfTest": True}


def case_identity_bench(host, library):
    """The identity routes through the bench host, on a fake device numbered 4
    on two buses: "BENCH", and "nosuch", whose upper-cased name is no bus."""
    h = Host(host, library)
    h.expect("READY")
    for bus in ("BENCH", "nosuch"):
        check(h.command("fakedevices identity " + bus) == "OK 1", "the device on " + bus)
    watch_exchanges(h)
    listed(h.port, lambda a: sorted(d["CANbus"] for d in a if d["ID"] == 4) == ["BENCH", "nosuch"],
           "listed on both buses")
    device = "&model=Quellis&id=4&canbus=BENCH"

    def requests(bus, service):
        """Single-frame requests of the service sent on the bus since the last look."""
        frames = [f.split("@")[0] for f in h.command("sent " + bus, "SENT").split()[1:]]
        return [f for f in frames if f.split(":")[1][2:4] == service]

    requests("BENCH", "BD")
    body, doc = route(h.port, "action=setid&newid=63" + device)
    check(error_of(doc) == -109 and doc["NewID"] == 63, repr(body))
    check(requests("BENCH", "BD") == [], "an id request for 63")
    body, doc = device_route(h, "action=blink" + device, before=lambda: requests("BENCH", "BD"))
    check(error_of(doc) == 0, repr(body))
    check(len(requests("BENCH", "BD")) == 1, "one blink request")
    # The id names a device taken as an 8-bit value, read first as a 32-bit
    # strtol reads it: saturating instead of wrapping onto the number in its
    # low bits. Both numbers beyond the range would wrap onto 4; saturated, the
    # upper one's low byte (0xFF) names no device, the lower one's (0x00)
    # names device 0, which is not listed here.
    for other, echoed, reaches in ((260, 260, True), (-252, -252, True), (68, 68, False),
                                   (4294967300, 2147483647, False),  # 2^32 + 4
                                   (-4294967292, -2147483648, False)):  # -(2^32 - 4)
        body, doc = device_route(h, "action=blink&model=Quellis&id=%d&canbus=BENCH" % other,
                                 error=0 if reaches else NOT_LISTED, before=lambda: requests("BENCH", "BD"))
        check(error_of(doc) == (0 if reaches else NOT_LISTED) and doc["GeneralReturn"]["ID"] == echoed,
              "id %d: %r" % (other, body))
        check(len(requests("BENCH", "BD")) == (1 if reaches else 0), "id %d: blink requests" % other)

    h.command("sent BENCH", "SENT")
    body, doc = route(h.port, "action=calmountpose" + device)
    check(error_of(doc) == 0, repr(body))
    frames = [f.split("@")[0] for f in h.command("sent BENCH", "SENT").split()[1:]]
    check(frames.count("15042844:0100000000000000") == 1, repr(frames))
    h.command("sent nosuch", "SENT")
    body, doc = route(h.port, "action=calmountpose&model=Quellis&id=4&canbus=nosuch")
    check(error_of(doc) == -123, repr(body))
    for bus in ("nosuch", "BENCH"):
        frames = h.command("sent " + bus, "SENT").split()[1:]
        check(not any(f.startswith("15042844:") for f in frames), "a frame on %s: %r" % (bus, frames))

    body, doc = device_route(h, "action=setid&newid=62" + device)
    check(error_of(doc) == 0 and doc["NewID"] == 62, repr(body))
    body, doc = route(h.port, "action=getdevices")
    check(any(d["ID"] == 62 and d["CANbus"] == "BENCH" for d in doc["DeviceArray"]), "listed under 62: %r" % body)
    requests("BENCH", "BD")
    for other in (5, 4, 62 + 64):
        body, doc = route(h.port, "action=blink&model=Quellis&id=%d&canbus=BENCH" % other)
        check(error_of(doc) == -120, "id %d: %r" % (other, body))
    check(requests("BENCH", "BD") == [], "a blink request for another number")
    h.finish()


def wait_scans(h, count, timeout=60):
    """Waits until the server thread has logged that many more scans."""
    target = len(h.log_times(STATE_LINE)) + count
    deadline = now() + timeout
    while len(h.log_times(STATE_LINE)) < target:
        check(now() < deadline, "no scans logged")
        time.sleep(0.02)


def rename_shown_at_once(h, device, number, name_query, name):
    """Renames a device and reads the listing at once: the route has written the new
    name into it. Asked again when the server refreshed the listing in between: on a
    busy machine that refresh may bring a list it built before the rename, or leave
    out a device that its scan found silent."""
    deadline = now() + 60
    while True:
        refreshes = h.log_count(STATE_LINE)
        body, doc = device_route(h, "action=setname&newname=" + name_query + device)
        check(error_of(doc) == 0 and doc["NewName"] == name, repr(body))
        body, doc = route(h.port, "action=getdevices")
        entry = by_id(doc["DeviceArray"], number)
        if entry is not None and entry["Name"] == name:
            return
        check(h.log_count(STATE_LINE) > refreshes and now() < deadline, "at once: %r" % body)
        print("asked again, the listing was refreshed meanwhile: " + name_query, file=sys.stderr)


def case_sim_devices(host, library):
    """The simulation build with a Quellis 4, a Drakmor 3, a Pinnix 2 and a
    Lumetra 5: the scan lists all four, and the identity routes reach the Quellis."""
    with scratch() as work:  # the simulated flash files are relative to it
        h = Host(host, library, "--device", "8:4", "--device", "5:3", "--device", "10:2", "--device", "9:5",
                 cwd=work)
        h.expect("READY")
        watch_exchanges(h, console=15)  # and the server thread's line after every scan
        devices = listed(h.port, lambda a: by_id(a, 4) and by_id(a, 3) and by_id(a, 2) and by_id(a, 5),
                         "the four devices")
        quellis = by_id(devices, 4)
        check({k: quellis[k] for k in SIM_QUELLIS} == SIM_QUELLIS, repr(quellis))
        drakmor = by_id(devices, 3)
        check(drakmor["Model"] == "Drakmor vers. C" and drakmor["Name"] == "Drakmor vers. C (Device ID 3)",
              repr(drakmor))
        # The sensor answers its status request without the control flag.
        pinnix = by_id(devices, 2)
        check((pinnix["Model"], pinnix["Name"], pinnix["SupportsControl_v2"], pinnix["SupportsDecoratedSelfTest"])
              == ("Pinnix", "Pinnix (Device ID 2)", False, True), repr(pinnix))
        lumetra = by_id(devices, 5)
        check((lumetra["Model"], lumetra["Name"], lumetra["SupportsControl_v2"], lumetra["SupportsDecoratedSelfTest"])
              == ("Lumetra", "Lumetra (Device ID 5)", False, True), repr(lumetra))

        device = "&model=Quellis&id=4&canbus="
        for action in ("blink", "factorydef"):
            body, doc = device_route(h, "action=" + action + device)
            check(error_of(doc) == 0, repr(body))
        rename_shown_at_once(h, device, 4, "Arm%20Left", "Arm Left")
        wait_scans(h, 3)  # each reads the stored name back
        check(by_id(listed(h.port, lambda a: by_id(a, 4), "Quellis"), 4)["Name"] == "Arm Left", "after scans")
        # Text that is not UTF-8 is stored as it is and shown replaced.
        body, doc = device_route(h, "action=setname&newname=%C3%28" + device)
        check(error_of(doc) == 0 and doc["NewName"] == "\ufffd(", repr(body))
        wait_scans(h, 3)
        check(by_id(listed(h.port, lambda a: by_id(a, 4), "Quellis"), 4)["Name"] == "\ufffd(", "after scans")
        # The firmware refuses an id change (BD sub-function 0 answers 0x11).
        body, doc = device_route(h, "action=setid&newid=7" + device, error=-109)
        check(error_of(doc) == -109 and doc["NewID"] == 7, repr(body))
        body, doc = route(h.port, "action=entercal" + device)
        check(error_of(doc) == -125, repr(body))
        check(by_id(listed(h.port, lambda a: by_id(a, 4), "Quellis"), 4)["Model"] == "Quellis", "still listed")
        h.finish()


SIM_BRISANT = {"Model": "Brisant", "Name": "Brisant (Device ID 5)", "CANbus": "", "CurrentVers": "22.0 (Tarvane 5)",
               "BootloaderRev": "3.1", "HardwareRev": "1.7", "ManDate": "Aug 13, 2015",
               "SoftStatus": "Simulated Device."}


def case_sim_brisant(host, library):
    """The simulation build with a Brisant 5: the enumeration finds it, its
    device information (0xB0) fills the listing, and the identity routes reach
    its diagnostic services (blink 0xBD, name 0xC7 and 0xC8, factory default 0xC5)."""
    with scratch() as work:
        h = Host(host, library, "--device", "0:5", cwd=work)
        h.expect("READY")
        watch_exchanges(h, console=15)
        brisant = by_id(listed(h.port, lambda a: by_id(a, 5), "the Brisant"), 5)
        check({k: brisant[k] for k in SIM_BRISANT} == SIM_BRISANT, repr(brisant))
        device = "&model=Brisant&id=5&canbus="
        for action in ("blink", "factorydef"):
            body, doc = device_route(h, "action=" + action + device)
            check(error_of(doc) == 0, repr(body))
        body, doc = device_route(h, "action=setname&newname=Arm-1" + device)
        check(error_of(doc) == 0 and doc["NewName"] == "Arm-1", repr(body))
        wait_scans(h, 3)  # each reads the stored name back
        check(by_id(listed(h.port, lambda a: by_id(a, 5), "Brisant"), 5)["Name"] == "Arm-1", "after scans")
        # This generation changes its number through the enumeration, not
        # through 0xBD sub-function 0, which it refuses (0x11).
        body, doc = device_route(h, "action=setid&newid=9" + device, error=-109)
        check(error_of(doc) == -109, repr(body))
        h.finish()


def elements(*pairs):
    """Self-test elements as the hex text of their wire bytes: u16 id, u32 raw, little-endian."""
    return "".join(struct.pack("<HI", signal, raw).hex() for signal, raw in pairs)


BLOCK_HEAD = "070D000000"  # after the positive reply byte 05: 07 0D and 3 bytes not examined
BUILD_INFO = r"^Build: [A-Z][a-z]{2} [ \d]\d \d{4} \d{2}:\d{2}:\d{2}$"
BUILD_LINE = r"^Build:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$"
NAMED_ROWS = ("Build-Info", "CAN Bus Info", "Device Name", "Firmware Version", "Serial No", "Tarvane Version")


def bench_device(h):
    """The fake Quellis 4 of the "identity" scenario on the bench bus, once listed: its query and entry."""
    check(h.command("fakedevices identity BENCH") == "OK 1", "the device")
    devices = listed(h.port, lambda a: by_id(a, 4), "the device listed")
    return "&model=Quellis&id=4&canbus=BENCH", by_id(devices, 4)


def case_selftest_bench(host, library):
    """The element read of a fake device answering C5 07 with scripted blocks:
    the device details and the decorated self-test rows."""
    h = Host(host, library)
    h.expect("READY")
    watch_exchanges(h)
    device, entry = bench_device(h)

    def answer(text):
        check(h.command("fakeservice BENCH 4 C5 07 " + text) == "OK 1", "scripted")

    def details(*pairs, head=BLOCK_HEAD, tail=""):
        answer(head + elements(*pairs) + tail)
        return device_route(h, "action=deviceinformation" + device)

    h.command("sent BENCH", "SENT")
    body, doc = details((829, 5), tail="1122")
    check(error_of(doc) == 0 and b'"DeviceDetails":{"Zrc Lock":true}' in body, repr(body))
    # The request went on frame 304 of the device's temporary number, as one single frame.
    temp = int(h.command("fakenumbers BENCH", "NUMBERS").split()[1])
    frames = [f.split("@")[0] for f in h.command("sent BENCH", "SENT").split()[1:]]
    check("%X:02C507AAAAAAAAAA" % (0x0204F900 | temp) in frames, repr(frames))
    body, doc = details((836, 100))  # the loopback bus is CAN FD: 100 x 0.016 s
    check(error_of(doc) == 0 and doc["DeviceDetails"] == {"LED1 On Time": "1.600000"}, repr(body))
    _, doc = details((832, 2))
    colour = doc["DeviceDetails"]["LED1 On Color"]
    _, doc = details((832, 1))
    check(doc["DeviceDetails"]["LED1 On Color"] != colour, "two colours read alike: %r" % colour)
    _, doc = details((832, 1), (832, 2))
    check(doc["DeviceDetails"] == {"LED1 On Color": colour}, "the later element wins: %r" % doc)
    body, doc = details((900, 1), (828, 7))
    check(error_of(doc) == 0 and b'"DeviceDetails":null' in body, repr(body))
    for head, pairs in ((BLOCK_HEAD, ()), ("070C000000", ((829, 1),))):  # no elements, another format
        body, doc = details(*pairs, head=head)
        check(error_of(doc) == -10011 and doc["DeviceDetails"] is None, repr(body))
    answer("silent")
    started = now()
    body, doc = device_route(h, "action=deviceinformation" + device, error=-1003)
    check(error_of(doc) == -1003 and doc["DeviceDetails"] is None, repr(body))
    check(now() - started >= 0.9, "gave up after %.2f s" % (now() - started))

    # The decorated rows: the named ones, then one per known element.
    answer(BLOCK_HEAD + elements((822, 0xFFFFFFFF), (65000, 1), (836, 50)))
    body, doc = device_route(h, "action=decoratedselftest" + device)
    check(error_of(doc) == 0, repr(body))
    rows = doc["SelfTest"]
    check(sorted(rows) == sorted(NAMED_ROWS + ("822", "836")), repr(body))
    check(rows["822"] == {"Units": "", "Value": "-1"}, repr(rows["822"]))
    check(rows["836"] == {"Units": "s", "Value": "0.800000"}, repr(rows["836"]))
    check(rows["Device Name"] == {"Units": "", "Value": entry["Name"]}, repr(rows))
    check(rows["CAN Bus Info"]["Value"] == "This device is on a non-Nexivo CAN Bus", repr(rows))
    check(rows["Firmware Version"]["Value"] == entry["CurrentVers"], repr(rows))
    check(rows["Tarvane Version"] == {"Units": "", "Value": "25.3.0"}, repr(rows))
    check(re.match(BUILD_INFO, rows["Build-Info"]["Value"]), repr(rows["Build-Info"]))
    answer(BLOCK_HEAD)
    body, doc = device_route(h, "action=decoratedselftest" + device)
    check(error_of(doc) == -10011 and b'"SelfTest":null' in body, repr(body))
    h.finish()


def case_selftest_routes(host, library):
    """The template and text self-test routes and the signal lists on
    published devices: one with the decorated self-test, one without, one of
    a model without a code."""
    h = Host(host, library)
    h.expect("READY")
    fields = "|%s|can0|%d|1.0|13|||||||1|1|%d"  # ids of no maker's form: the scan leaves them
    devices = ";".join(("Arm" + fields % ("Quellis", 0x401341, 1), "Old" + fields % ("Brisant", 0x401342, 0),
                        "Skarn" + fields % ("Skarn EV", 0x401343, 1), "Ctl" + fields % ("Brisant", 0x02400005, 0)))
    publish(h, devices, b'"Name":"Skarn"')
    query = "&canbus=can0&model=%s&id=%d"
    body, doc = route(h.port, "action=selftest" + query % ("Quellis", 1))
    check(error_of(doc) == -144 and "SelfTest" not in doc, repr(body))
    # A published record of device type 0 (bits 24-28 of its id): no report, the status named.
    body, doc = route(h.port, "action=selftest" + query % ("Brisant", 2))
    check(error_of(doc) == -125, repr(body))
    lines = doc["SelfTest"].split("\n")
    check(lines[:4] == ["This device is on a non-Nexivo CAN Bus", "", "Old : Error Code : FeatureNotSupported", ""]
          and re.match(BUILD_LINE, lines[4]) and lines[5:] == ['Press "Refresh" to close.', ""], repr(body))
    # A Brisant (device type 2, firmware 1.0) whose frames never come: its report
    # says so and keeps the items that need no frame.
    body, doc = route(h.port, "action=selftest" + query % ("Brisant", 5))
    check(error_of(doc) == 0, repr(body))
    lines = doc["SelfTest"].split("\n")
    check(lines[:12] == ["This device is on a non-Nexivo CAN Bus", "Some frames are missing, make sure latest firmware is "
                         "flashed.", "FIRMWARE MUST BE UPDATED!", "", "PID0 (primary)", "", "PID1 (aux)", "", "", "",
                         '"Blink / Clear Faults" clears sticky faults.', ""]
          and re.match(BUILD_LINE, lines[12]) and lines[13:] == ['Press "Refresh" to close.', ""], repr(body))
    body, doc = route(h.port, "action=decoratedselftesttemplate" + query % ("Skarn%20EV", 3))
    check(error_of(doc) == -1601 and doc["SelfTestTemplate"] == "", repr(body))
    body, doc = route(h.port, "action=decoratedselftesttemplate" + query % ("Quellis", 1))
    page = doc["SelfTestTemplate"]
    check(error_of(doc) == 0 and page.startswith("\n<!DOCTYPE html>") and "<!--[Device Name]-->" in page, repr(body[:200]))
    body, doc = route(h.port, "action=getsignals" + query % ("Skarn%20EV", 3))
    check(error_of(doc) == 0 and b'"Signals":[]' in body, repr(body))
    # A model without a code has no device hash: the element read fails with the encoder's
    # status, while the value read goes on with hash 0 and finds no frame.
    body, doc = route(h.port, "action=deviceinformation" + query % ("Skarn%20EV", 3))
    check(error_of(doc) == -10018 and b'"DeviceDetails":null' in body, repr(body))
    body, doc = route(h.port, "action=decoratedselftest" + query % ("Brisant", 2))
    check(error_of(doc) == -10018 and b'"SelfTest":null' in body, repr(body))
    body, doc = route(h.port, "action=getsignalvalue&signals=2042" + query % ("Skarn%20EV", 3))
    check(error_of(doc) == -1003 and list(doc["Values"]) == ["2042"], repr(body))
    body, doc = route(h.port, "action=getsignals" + query % ("Quellis", 1))
    check(error_of(doc) == 0 and len(doc["Signals"]) == 145, "%d Quellis signals" % len(doc["Signals"]))
    check(all(sorted(e) == ["Id", "Name", "Summary", "Units"] for e in doc["Signals"]), repr(body[:300]))
    body, doc = route(h.port, "action=getcommonsignals")
    lists = doc["Signals"]
    check(error_of(doc) == 0 and sorted(lists) == ["Auklin 2", "Drakmor", "Encorix", "Lumetra", "Pinnix", "Quellis"],
          repr(body[:300]))
    check(len(lists["Drakmor"]) == 23 and lists["Drakmor"][0]["Id"] == 2032 and lists["Drakmor"][0]["Name"] == "Output",
          repr(lists["Drakmor"][0]))
    check(len(lists["Quellis"]) == 19 and not any("TorqueCurrent" in e["Name"] for e in lists["Quellis"]),
          repr(lists["Quellis"]))
    check([(e["Name"], e["Id"]) for e in lists["Encorix"]] == [("Position", 2208), ("Velocity", 2206)],
          repr(lists["Encorix"]))
    h.finish()


def case_signals_bench(host, library):
    """Live values of a fake device from status frames injected on its bus."""
    h = Host(host, library)
    h.expect("READY")
    device, _ = bench_device(h)
    body, doc = route(h.port, "action=getsignalvalue" + device)
    check(error_of(doc) == -107 and "Values" not in doc, repr(body))
    # Frame 69 of the Quellis 4 (CAN FD) carries 2042, RotorPosition: 27 bits at 149, 1/4096.
    payload = bytearray(64)
    payload[149 // 8:149 // 8 + 4] = struct.pack("<I", (4096 * 3) << (149 % 8))
    h.command("inject BENCH 2044544 " + payload.hex())
    time.sleep(0.5)  # past the largest age of a read without time-out
    body, doc = route(h.port, "action=getsignalvalue&signals=2042,abc,2042x" + device)
    check(error_of(doc) == 1000, repr(body))
    check(doc["Values"] == {"2042": 3.0, "abc": 3.0, "2042x": 3.0}, repr(body))
    # 2090 of frame 70, which never came: the failure wins over the warning in either order.
    for signals in ("2042,2090", "2090,2042"):
        body, doc = route(h.port, "action=getsignalvalue&signals=" + signals + device)
        check(error_of(doc) == -1003 and sorted(doc["Values"]) == ["2042", "2090"], repr(body))
    h.finish()


def case_sim_selftest(host, library):
    """The self-test and signal routes on a simulated Quellis 4 beside a Drakmor 3,
    a Pinnix 2 and a Lumetra 5."""
    with scratch() as work:
        h = Host(host, library, "--device", "8:4", "--device", "5:3", "--device", "10:2", "--device", "9:5",
                 cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        devices = listed(h.port, lambda a: by_id(a, 4) and by_id(a, 3) and by_id(a, 2) and by_id(a, 5),
                         "the four devices")
        quellis = "&model=Quellis&id=4&canbus="
        body, doc = device_route(h, "action=decoratedselftest" + quellis)
        check(error_of(doc) == 0, repr(body))
        rows = doc["SelfTest"]
        check(rows["Device Name"] == {"Units": "", "Value": "Quellis (Device ID 4)"}, repr(rows))
        check(rows["CAN Bus Info"] == {"Units": "", "Value": "This device is simulated on the default CAN Bus"},
              repr(rows))
        check(rows["Firmware Version"]["Value"] == "25.1.0.0 (Tarvane 5)", repr(rows))
        check(rows["Tarvane Version"]["Value"] == "25.3.0", repr(rows))
        check(re.match(BUILD_INFO, rows["Build-Info"]["Value"]), repr(rows["Build-Info"]))
        signal_rows = [k for k in rows if k not in NAMED_ROWS]
        check(signal_rows and all(k.isdigit() and str(int(k)) == k for k in signal_rows), repr(sorted(rows)))
        check(all(sorted(rows[k]) == ["Units", "Value"] for k in rows), repr(rows))

        body, doc = route(h.port, "action=getsignalvalue&signals=2042,abc" + quellis)
        check(error_of(doc) in (0, 1000) and sorted(doc["Values"]) == ["2042", "abc"], repr(body))
        check(doc["Values"]["2042"] == doc["Values"]["abc"], repr(body))
        drakmor = "&model=" + urllib.parse.quote(by_id(devices, 3)["Model"]) + "&id=3&canbus="
        for query, count in ((quellis, 145), (drakmor, 128), ("&model=Pinnix&id=2&canbus=", 30),
                             ("&model=Lumetra&id=5&canbus=", 25)):
            body, doc = route(h.port, "action=getsignals" + query)
            check(error_of(doc) == 0 and len(doc["Signals"]) == count, "%s: %d" % (query, len(doc["Signals"])))
        h.finish()


def case_sim_legacy_selftest(host, library):
    """The text self-test of the simulation build on a Drakmor 1, which
    announces the decorated self-test: refused, no report."""
    with scratch() as work:
        h = Host(host, library, "--device", "5:1", cwd=work)
        h.expect("READY")
        drakmor = by_id(listed(h.port, lambda a: by_id(a, 1), "the Drakmor"), 1)
        check(drakmor["SupportsDecoratedSelfTest"], repr(drakmor))
        body, doc = route(h.port, "action=selftest&model=%s&id=1&canbus=" % urllib.parse.quote(drakmor["Model"]))
        check(error_of(doc) == -144 and "SelfTest" not in doc, repr(body))
        h.finish()


def case_sim_brisant_selftest(host, library):
    """The text self-test of a simulated Brisant 3 (firmware 22.0, brushed), found
    by the enumeration: the report of the simulation build from the controller's
    status frames, and its output configs once a config read has cached the image."""
    with scratch() as work:
        h = Host(host, library, "--device", "0:3", cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        brisant = by_id(listed(h.port, lambda a: by_id(a, 3), "the Brisant"), 3)
        query = "&model=%s&id=3&canbus=" % urllib.parse.quote(brisant["Model"])

        def report():
            body, doc = device_route(h, "action=selftest" + query)
            check(error_of(doc) == 0, repr(body))
            lines = doc["SelfTest"].split("\n")
            check(lines[0] == "This device is simulated on the default CAN Bus", repr(body))
            check(re.match(BUILD_LINE, lines[-3]) and lines[-2:] == ['Press "Refresh" to close.', ""], repr(body))
            check('"Blink / Clear Faults" clears sticky faults.' in lines, repr(body))
            return lines

        lines = report()
        text = "\n".join(lines)
        check("Motor Type: Brushed" in lines, text)
        check(any(l.startswith("Mode:") and " [" in l and l.endswith(" V]") for l in lines), text)
        check("PID0 (primary)" in lines and "PID1 (aux)" in lines, text)
        check(any(l.startswith("I-Supply: ") and "Bus: " in l for l in lines), text)  # not an Ombrel's line
        for absent in ("Some frames are missing", "FIRMWARE MUST BE UPDATED!", "Configurations"):
            check(absent not in text, "%r in:\n%s" % (absent, text))

        # The config read caches the device's image in its record: the next report shows two of its configs.
        body, doc = device_route(h, "action=getconfig" + query)
        check(error_of(doc) == 0, repr(body[:300]))
        lines = report()
        text = "\n".join(lines)
        at = lines.index("Configurations") if "Configurations" in lines else -1
        check(at > 0 and lines[at - 1] == "" and
              lines[at + 1] == "  Nominal Output: [0.00, 0.00]   |   Peak Output: [-1.00, 1.00]", text)
        h.finish()


def post_route(port, query, payload, decoded=None):
    """One POST through http.client, its payload Base64 between the markers, announced
    with its Base64 length and X-Decoded-Size (the payload's length unless given):
    the raw body and its JSON."""
    encoded = base64.b64encode(payload)
    size = len(payload) if decoded is None else decoded
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("POST", "/?" + query, body=b"$@$" + encoded + b"$@$",
                     headers={"Content-Length": str(len(encoded)), "X-Decoded-Size": str(size)})
        reply = conn.getresponse()
        check(reply.status == 200, "status %d for %r" % (reply.status, query))
        body = reply.read()
    finally:
        conn.close()
    return body, json.loads(body)


def config_value(description, signal):
    """The value of a config in a config description (None when it is not there)."""
    return next((c["Value"] for g in description for c in g["Configs"] if c["SignalId"] == signal), None)


def with_config_value(description, signal, value):
    """A copy of the description with the config's value replaced."""
    changed = json.loads(json.dumps(description))
    for group in changed:
        for config in group["Configs"]:
            if config["SignalId"] == signal:
                config["Value"] = value
    return changed


def upload_directory(work):
    """The server's upload directory when TMPDIR is `work`, created as the server wants it."""
    directory = os.path.join(work, "tarvane-uploads-%d" % os.geteuid())
    os.makedirs(directory, mode=0o700, exist_ok=True)
    os.chmod(directory, 0o700)
    return directory


def case_sim_configs(host, library):
    """The config routes on a simulated Quellis 4: read, written from a POST and from
    an uploaded file, reset by the factory default, in both JSON forms."""
    with scratch() as work:
        os.environ["TMPDIR"] = work  # the host's upload directory is under it
        h = Host(host, library, "--device", "8:4", cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        listed(h.port, lambda a: by_id(a, 4), "the Quellis")
        quellis = "&model=Quellis&id=4&canbus="

        def read_description():
            body, doc = device_route(h, "action=getconfigv2" + quellis)
            check(error_of(doc) == 0 and doc["JsonVersion"] == 2 and isinstance(doc["Device"], list), repr(body[:300]))
            return doc

        original = read_description()
        check(config_value(original["Device"], 2160) == 120.0, "2160: %r" % config_value(original["Device"], 2160))
        upload = dict(original, Device=with_config_value(original["Device"], 2160, 40.0))
        body, doc = device_route(h, "action=setconfigv2" + quellis, json.dumps(upload).encode())
        check(error_of(doc) == 0 and config_value(doc["Device"], 2160) == 40.0, repr(body[:300]))
        check(config_value(read_description()["Device"], 2160) == 40.0, "not kept")
        body, doc = device_route(h, "action=factorydef" + quellis)
        check(error_of(doc) == 0, repr(body))
        check(config_value(read_description()["Device"], 2160) == 120.0, "not reset")

        with open(os.path.join(upload_directory(work), "cfg.json"), "w") as f:
            json.dump(upload, f)
        body, doc = device_route(h, "action=setconfigv2&file=cfg.json" + quellis)
        check(error_of(doc) == 0 and config_value(doc["Device"], 2160) == 40.0, repr(body[:300]))
        check(config_value(read_description()["Device"], 2160) == 40.0, "not written from the file")

        # The config-document form: the same config under its display name.
        body, doc = device_route(h, "action=getconfig" + quellis)
        check(error_of(doc) == 0 and "JsonVersion" not in doc, repr(body[:300]))
        limits = next(g for g in doc["Device"]["Configs"] if g["Name"] == "Current Limits")
        check(limits["Values"]["Stator Current Limit"] == 40.0, repr(limits))
        limits["Values"]["Stator Current Limit"] = 120.0
        body, written = device_route(h, "action=setconfig" + quellis, json.dumps({"Device": None,
                                   "Configs": doc["Device"]["Configs"]}).encode())
        check(error_of(written) == 0, repr(body[:300]))
        limits = next(g for g in written["Device"]["Configs"] if g["Name"] == "Current Limits")
        check(limits["Values"]["Stator Current Limit"] == 120.0, repr(limits))
        check(config_value(read_description()["Device"], 2160) == 120.0, "not written in the document form")
        h.finish()


DRAKMOR_GROUPS = ["Motor Output", "Current Limits", "Slot 0", "Slot 1", "Slot 2", "Voltage", "Torque Current",
                  "Feedback", "Differential Sensors", "Differential Constants", "Open Loop Ramps",
                  "Closed Loop Ramps", "Closed Loop General", "Hardware Limit Switch", "Software Limit Switch",
                  "Glidara", "Custom Params", "Audio"]
ENCORIX_MAGNET = b'"Values":{"Magnet Offset":0.0,"Sensor Direction":false,"Sensor Discontinuity Point":0.5}'


def case_sim_config_documents(host, library):
    """The config routes through the config description documents, on a simulated
    Drakmor 1 and Encorix 2: the device's element list shown by its document,
    and an edited document written back and read again."""
    with scratch() as work:
        os.environ["TMPDIR"] = work
        h = Host(host, library, "--device", "5:1", "--device", "6:2", cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        devices = listed(h.port, lambda a: by_id(a, 1) and by_id(a, 2), "the Drakmor and the Encorix")
        check((by_id(devices, 1)["Model"], by_id(devices, 2)["Model"]) == ("Drakmor vers. C", "Encorix vers. H"),
              repr(devices))
        drakmor = "&model=Drakmor%20vers.%20C&id=1&canbus="

        def groups(body, doc):
            check(error_of(doc) == 0 and sorted(doc["Device"]) == ["Configs"],
                  "%r: %r" % (doc.get("GeneralReturn"), body[:300]))
            return {g["Name"]: g for g in doc["Device"]["Configs"]}

        body, doc = device_route(h, "action=getconfig" + drakmor)
        configs = doc["Device"]["Configs"] if isinstance(doc.get("Device"), dict) else None
        check(error_of(doc) == 0 and configs is not None, repr(body[:300]))
        check([g["Name"] for g in configs] == DRAKMOR_GROUPS, repr([g.get("Name") for g in configs]))
        for group in configs:
            check(sorted(group) == ["Description", "Name", "Ordinal", "Sort", "Type", "Values"], repr(group))
            check(group["Sort"] == 0 and group["Ordinal"] == 0 and group["Type"] == "", repr(group))
            check(isinstance(group["Values"], dict) and group["Values"], "%s: %r" % (group["Name"], group["Values"]))
        by_name = groups(body, doc)
        check(by_name["Custom Params"]["Values"]["Custom Param 0"] != 42, repr(by_name["Custom Params"]))
        check(by_name["Motor Output"]["Values"]["Inverted"] is False, repr(by_name["Motor Output"]))

        by_name["Custom Params"]["Values"]["Custom Param 0"] = 42
        by_name["Motor Output"]["Values"]["Inverted"] = True
        body, written = device_route(h, "action=setconfig" + drakmor, json.dumps({"Configs": configs}).encode())
        shown = groups(body, written)
        check((shown["Custom Params"]["Values"]["Custom Param 0"], shown["Motor Output"]["Values"]["Inverted"])
              == (42, True), "setconfig: %r %r" % (shown["Custom Params"], shown["Motor Output"]))
        body, doc = device_route(h, "action=getconfig" + drakmor)
        again = groups(body, doc)
        check((again["Custom Params"]["Values"]["Custom Param 0"], again["Motor Output"]["Values"]["Inverted"])
              == (42, True), "getconfig after setconfig: %r %r" % (again["Custom Params"], again["Motor Output"]))
        # Nothing else changed.
        check([g for g in doc["Device"]["Configs"] if g["Name"] not in ("Custom Params", "Motor Output")]
              == [g for g in configs if g["Name"] not in ("Custom Params", "Motor Output")], repr(body[:600]))

        body, doc = device_route(h, "action=getconfig&model=Encorix%20vers.%20H&id=2&canbus=")
        magnet = groups(body, doc).get("Magnet Configs")
        check(magnet is not None and magnet["Values"] == {"Magnet Offset": 0.0, "Sensor Direction": False,
                                                          "Sensor Discontinuity Point": 0.5}, repr(body))
        check(ENCORIX_MAGNET in body, "the values' JSON kinds: %r" % body)
        h.finish()


def image_hex(*configs):
    """A config image as hex: the element-list header and (id, single) elements, little-endian."""
    return "0D000000" + "".join(struct.pack("<Hf", signal, value).hex().upper() for signal, value in configs)


def case_configs_bench(host, library):
    """The config routes against fake devices with scripted config replies: Quellis 4
    (a device of kind 4), 5 (kind 2), both with the config image, and 6 without it."""
    with scratch() as work:
        os.environ["TMPDIR"] = work
        h = Host(host, library)
        h.expect("READY")
        watch_exchanges(h)
        check(h.command("fakedevices configs BENCH") == "OK 3", "the devices")
        listed(h.port, lambda a: all(by_id(a, n) for n in (4, 5, 6)), "the three devices")

        def device(number):
            return "&model=Quellis&id=%d&canbus=BENCH" % number

        seen = {}

        def new_requests(number):
            """The requests the device received since the last look."""
            requests = h.command("fakerequests BENCH %d" % number, "REQUESTS").split()[1:]
            fresh = requests[seen.get(number, 0):]
            seen[number] = len(requests)
            return fresh

        def script(number, service, sub, text):
            check(h.command("fakeservice BENCH %d %s %s %s" % (number, service, sub, text)) == "OK 1", "scripted")

        # Reads: C5 02 (800 ms) for the device of kind 4, C3 (500 ms) for the other.
        for number in (4, 5, 6):
            new_requests(number)
        script(4, "C5", "02", "delay300:02" + image_hex((2160, 120.0)))  # answered 05 02 and the image
        script(5, "C3", "-", image_hex((2160, 120.0)))
        for number, request in ((4, "C502"), (5, "C3")):
            body, doc = device_route(h, "action=getconfigv2" + device(number), before=lambda: new_requests(number))
            check(error_of(doc) == 0 and doc["JsonVersion"] == 2 and config_value(doc["Device"], 2160) == 120.0,
                  "%d: %r" % (number, body))
            requests = [r for r in new_requests(number) if r.startswith(("C3", "C502"))]
            check(requests == [request], "%d: %r" % (number, requests))
        script(4, "C5", "02", "silent")
        started = now()
        body, doc = device_route(h, "action=getconfigv2" + device(4), error=-128)
        check(error_of(doc) == -128 and doc["Device"] is None and doc["JsonVersion"] == 2, repr(body))
        check(now() - started >= 0.8, "gave up after %.2f s" % (now() - started))
        # Without the capability and without a stored image: nothing is asked for.
        body, doc = device_route(h, "action=getconfig" + device(6), error=-128, before=lambda: new_requests(6))
        check(error_of(doc) == -128 and doc["Device"] is None, repr(body))
        requests = new_requests(6)
        check("BB" in requests and not any(r.startswith(("C3", "C5")) for r in requests), repr(requests))

        # Writes, on device 5: C4 and the image, then the read-back.
        script(5, "C3", "-", image_hex((2160, 120.0), (2162, 70.0)))
        _, two = device_route(h, "action=getconfigv2" + device(5))
        check(config_value(two["Device"], 2162) == 70.0, repr(two))
        script(5, "C3", "-", image_hex((2160, 40.0)))
        _, one = device_route(h, "action=getconfigv2" + device(5))
        script(5, "C4", "-", "-")
        body, doc = device_route(h, "action=setconfigv2" + device(5), json.dumps(one).encode(),
                                 before=lambda: new_requests(5))
        check(error_of(doc) == 0 and doc["Device"] == one["Device"], repr(body))
        requests = [r for r in new_requests(5) if r.startswith(("C3", "C4"))]
        check(requests == ["C4" + image_hex((2160, 40.0)), "C3"], repr(requests))
        # The read-back lacks an uploaded config: the read-back is shown.
        body, doc = device_route(h, "action=setconfigv2" + device(5), json.dumps(two).encode(), error=-132)
        check(error_of(doc) == -132 and doc["Device"] == one["Device"], repr(body))
        # Refused: the upload is shown and nothing is read back.
        for code, error in (("EF", -10028), ("EE", -10042), ("22", -133)):
            script(5, "C4", "-", "refuse" + code)
            body, doc = device_route(h, "action=setconfigv2" + device(5), json.dumps(two).encode(), error=error,
                                     before=lambda: new_requests(5))
            check(error_of(doc) == error and doc["Device"] == two, "%s: %r" % (code, body))
            requests = [r for r in new_requests(5) if r.startswith(("C3", "C4"))]
            check(len(requests) == 1 and requests[0].startswith("C4"), "%s: %r" % (code, requests))
        # Without the capability: refused before anything is sent.
        body, doc = post_route(h.port, "action=setconfigv2" + device(6), json.dumps(one).encode())
        check(error_of(doc) == -125 and doc["Device"] == one, repr(body))
        check(not any(r.startswith("C4") for r in new_requests(6)), "a write to device 6")

        # Sources.
        script(5, "C4", "-", "-")
        with open(os.path.join(work, "cfg.json"), "w") as f:
            json.dump(one, f)
        with open(os.path.join(upload_directory(work), "cfg.json"), "w") as f:
            json.dump(one, f)
        for query in ("action=setconfig", "action=setconfig&file=", "action=setconfig&file=../cfg.json",
                      "action=setconfigv2&file=" + urllib.parse.quote(os.path.join(work, "cfg.json"), safe="")):
            body, doc = route(h.port, query + device(5))
            check(error_of(doc) == -128 and "Device" not in doc, "%s: %r" % (query, body))
        body, doc = post_route(h.port, "action=setconfig" + device(5), b"not json")
        check(error_of(doc) == -700 and doc["Device"] is None, repr(body))
        # JSON that is no description: refused, and the upload is shown as it came.
        for upload in ({"Configs": []}, None):
            body, doc = post_route(h.port, "action=setconfigv2" + device(5), json.dumps(upload).encode())
            check(error_of(doc) == -700 and doc["Device"] == upload, repr(body))
        # Announced larger than it decodes to: only the decoded bytes are parsed.
        payload = json.dumps(one).encode()
        body, doc = device_route(h, "action=setconfigv2" + device(5), payload, decoded=len(base64.b64encode(payload)))
        check(error_of(doc) == 0 and doc["Device"] == one["Device"], repr(body))
        body, doc = device_route(h, "action=setconfigv2&file=cfg.json" + device(5))
        check(error_of(doc) == 0 and doc["Device"] == one["Device"], repr(body))

        # These devices announce no schema configs, so the document form takes the
        # config group road (a Quellis: the Drakmor's 412-byte image). Its save
        # reads the device's image first, in the same operation, and writes the
        # document over it: unchanged, the very bytes read. Unanswered, nothing
        # is written.
        held = struct.pack("<I", 2) + bytes((7 * k + 1) & 0xFF for k in range(408))
        held = held[:332] + bytes(4) + held[336:]  # no quadrature index: the word is 0
        script(5, "C3", "-", held.hex())
        body, doc = route(h.port, "action=getconfig" + device(5))
        check(error_of(doc) == 0 and isinstance(doc["Device"], dict), repr(body[:300]))
        new_requests(5)
        body, written = post_route(h.port, "action=setconfig" + device(5), json.dumps(doc["Device"]).encode())
        check(error_of(written) == 0, repr(body[:300]))
        requests = [r for r in new_requests(5) if r.startswith(("C3", "C4"))]
        check(requests == ["C3", "C4" + held.hex().upper(), "C3"], repr(requests))
        script(5, "C3", "-", "silent")
        body, written = post_route(h.port, "action=setconfig" + device(5), json.dumps(doc["Device"]).encode())
        check(error_of(written) == -128, repr(body[:300]))
        check(not any(r.startswith("C4") for r in new_requests(5)), "written without the device's image")

        # An answer later than the 500 ms wait of C3 (last: the late reply is left unread).
        script(5, "C3", "-", "delay650:" + image_hex((2160, 120.0)))
        started = now()
        body, doc = device_route(h, "action=getconfigv2" + device(5), error=-128)
        check(error_of(doc) == -128 and doc["Device"] is None and doc["JsonVersion"] == 2, repr(body))
        check(now() - started >= 0.5, "gave up after %.2f s" % (now() - started))
        h.finish()


def kzm_image(sectors, product=20, version=(1, 2)):
    """A KZM image: header without description, then sectors of 1536 bytes at 0x4000 on."""
    image = bytes([0xAA, version[0], version[1], 0, product, 0])
    for i in range(sectors):
        data = bytes((i * 7 + k) & 0xFF for k in range(1536))
        image += b"\xAA" + struct.pack("<II", 0x4000 + i * 1536, 1536) + data
    return image


PROGRESS_STEPS = [0, 2, 3, 4, 6, 8, 10] + list(range(11, 90)) + [93, 96, 97, 99]


class Poller:
    """Polls "progress" every 20 ms on a connection of its own until stopped: the replies."""

    def __init__(self, port, device):
        self.port, self.device = port, device
        self.replies, self.stop, self.error = [], threading.Event(), None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            while not self.stop.is_set():
                conn.request("GET", "/?action=progress" + self.device)
                doc = json.loads(conn.getresponse().read())
                self.replies.append((error_of(doc), doc["Progress"]))
                time.sleep(0.02)
            conn.close()
        except Exception as e:  # reported by finish()
            self.error = e

    def finish(self):
        self.stop.set()
        self.thread.join(timeout=60)
        check(self.error is None, "the progress poll failed: %r" % self.error)
        return self.replies


def in_thread(fn, *args):
    """Runs fn(*args) on a thread: a join function that returns its result (or raises its error)."""
    result = {}

    def run():
        try:
            result["value"] = fn(*args)
        except Exception as e:
            result["error"] = e

    thread = threading.Thread(target=run, daemon=True)
    thread.start()

    def join():
        thread.join(timeout=120)
        check(not thread.is_alive(), "still running")
        if "error" in result:
            raise result["error"]
        return result["value"]
    return join


def case_firmware_bench(host, library):
    """The firmware routes against the fake bootloader device 5 on the bench bus:
    sources of the image, the check of the whole image, a 100-sector upgrade
    watched from a second connection while a third is refused, two upgrades at
    once, and a long upgrade with the next request pipelined behind it."""
    with scratch() as work:
        os.environ["TMPDIR"] = work
        h = Host(host, library)
        h.expect("READY")
        check(h.command("fakedevices bootloader BENCH") == "OK 1", "the device")
        listed(h.port, lambda a: by_id(a, 5), "the device listed")
        device = "&model=Quellis&id=5&canbus=BENCH"
        uploads = upload_directory(work) + "/"

        def services():
            return [r[:2] for r in h.command("fakerequests BENCH 5", "REQUESTS").split()[1:]]

        body, doc = route(h.port, "action=progress" + device)
        check(error_of(doc) == -126 and doc["Progress"] == 0, repr(body))
        body, doc = route(h.port, "action=fieldupgrade" + device)
        check(error_of(doc) == -206 and doc["UpdateMessage"] == "No KZM to flash" and doc["Size"] == 0, repr(body))
        # Names outside the upload directory are never opened: no file, no POST.
        with open(os.path.join(work, "fw.kzm"), "wb") as f:
            f.write(kzm_image(2))
        for name in ("../fw.kzm", os.path.join(work, "fw.kzm"), "sub/fw.kzm"):
            body, doc = route(h.port, "action=fieldupgrade&file=" + urllib.parse.quote(name, safe="") + device)
            check(error_of(doc) == -206 and doc["Size"] == 0 and doc["Path"] == "", "%s: %r" % (name, body))
        check("B9" not in services(), "a bootloader request for a name outside")

        # A bad second sector is found before the device is touched; no upgrade shows as running.
        bad = bytearray(kzm_image(3))
        bad[6 + 1545] = 0x00
        poller = Poller(h.port, device)
        body, doc = post_route(h.port, "action=fieldupgrade" + device, bytes(bad))
        replies = poller.finish()
        check(error_of(doc) == -204 and doc["UpdateMessage"] == "Quellis (Device ID 5) : InvalidKzmBadSectHeader",
              repr(body))
        check(replies and all(r == (-126, 0) for r in replies), repr(replies))
        check("B9" not in services(), "a bootloader request for a bad image")
        # So is a header without sectors, posted or named: the device would be erased for nothing.
        with open(os.path.join(uploads, "empty.kzm"), "wb") as f:
            f.write(kzm_image(0))
        for how, upgrade_by in (("posted", lambda: post_route(h.port, "action=fieldupgrade" + device, kzm_image(0))),
                                ("named", lambda: route(h.port, "action=fieldupgrade&file=empty.kzm" + device))):
            body, doc = upgrade_by()
            check(error_of(doc) == -203 and doc["UpdateMessage"] == "Quellis (Device ID 5) : InvalidKzmNoSects",
                  "%s: %r" % (how, body))
        check(not {"B9", "B7", "B1"} & set(services()), "a bootloader, erase or write request for no sectors")

        # The upgrade of 100 sectors, posted on one connection.
        image = kzm_image(100)
        before = len(services())
        poller = Poller(h.port, device)
        upgrade = in_thread(post_route, h.port, "action=fieldupgrade" + device, image)
        deadline = now() + 60
        while not any(e == 0 for e, _ in poller.replies):
            check(now() < deadline, "the upgrade never showed as running: %r" % poller.replies)
            time.sleep(0.01)
        # Meanwhile every other device operation is refused at once, a second upgrade too.
        body, doc = route(h.port, "action=blink" + device)
        check(error_of(doc) == -100, repr(body))
        body, doc = route(h.port, "action=fieldupgrade" + device)
        check(error_of(doc) == -100 and doc["UpdateMessage"] == "Already Firmware Updating" and doc["Path"] == ""
              and doc["Size"] == "", repr(body))
        # Still running: the flash has seconds to go after its first steps.
        body, doc = route(h.port, "action=progress" + device)
        check(error_of(doc) == 0, "the refusals came after the upgrade: %r" % body)
        body, doc = upgrade()
        replies = poller.finish()
        check(error_of(doc) == 0 and doc["UpdateMessage"] == "" and doc["Path"] == uploads
              and doc["Size"] == len(image), repr(body))
        percents = [p for e, p in replies if e == 0]
        check(percents == sorted(percents) and set(percents) <= set(PROGRESS_STEPS), repr(percents))
        check(len(set(percents)) > 3, "too few steps seen: %r" % percents)
        check(all(r == (-126, 0) for r in replies if r[0] != 0), repr(replies))
        seen = services()[before:]
        expected = ["B9", "BB", "B5", "B7"] + ["B1"] * 100 + ["B5", "B8"] + ["B8"] * 10 + ["BB"]
        first = seen.index("B9")
        check(seen[first - 1] == "BB" and seen[first:first + len(expected)] == expected, repr(seen))
        requests = h.command("fakerequests BENCH 5", "REQUESTS").split()[1:][before:]
        writes = [r for r in requests if r.startswith("B1")]
        second = image[6 + 1545 + 9:6 + 2 * 1545]
        check(writes[1] == "B1" + struct.pack(">I", 0x4000 + 1536).hex().upper() + second.hex().upper(),
              "the second sector's write: %s..." % writes[1][:40])

        # From a file in the upload directory, read as it is.
        small = kzm_image(2)
        with open(os.path.join(uploads, "fw.kzm"), "wb") as f:
            f.write(small)
        body, doc = route(h.port, "action=fieldupgrade&file=fw.kzm" + device)
        check(error_of(doc) == 0 and doc["Path"] == uploads + "fw.kzm" and doc["Size"] == len(small), repr(body))
        body, doc = route(h.port, "action=progress" + device)
        check(error_of(doc) == -126 and doc["Progress"] == 0, repr(body))

        # Two upgrades that arrive together: one flashes the device, the other is refused.
        image = kzm_image(30)
        encoded = base64.b64encode(image)
        head = (b"POST /?action=fieldupgrade" + device.encode() + b" HTTP/1.1\r\n"
                b"Content-Length: %d\r\nX-Decoded-Size: %d\r\n\r\n" % (len(encoded), len(image)))
        before = len(services())
        both = [connect(h.port, timeout=60) for _ in range(2)]
        for s in both:
            s.sendall(head + b"$@$" + encoded)  # all but the closing marker
        for s in both:
            check(nothing_more(s), "an answer before the payload ended")
        for s in both:
            s.sendall(b"$@$")
        docs = [json.loads(body_of(s, timeout=60)) for s in both]
        for s in both:
            s.close()
        check(sorted(error_of(doc) for doc in docs) == [-100, 0], repr(docs))
        refused = next(doc for doc in docs if error_of(doc) == -100)
        check(refused["UpdateMessage"] == "Already Firmware Updating" and refused["Path"] == ""
              and refused["Size"] == "", repr(refused))
        seen = services()[before:]
        check((seen.count("B9"), seen.count("B7"), seen.count("B1")) == (1, 1, 30), "one upgrade: %r" % seen)

        # An upgrade that takes longer than a header block may (the erase is
        # answered after 6 s here), named on a connection whose read also holds
        # the start of the next request; the rest of it comes while the upgrade
        # runs. Both are answered: the next request's time starts once the
        # server reads again, and what waits is read before any time is up.
        image = kzm_image(100)
        with open(os.path.join(uploads, "fw.kzm"), "wb") as f:
            f.write(image)
        check(h.command("fakeservice BENCH 5 B7 - delay6000:") == "OK 1", "the erase delayed")
        upgrade_line = b"GET /?action=fieldupgrade&file=fw.kzm" + device.encode() + b" HTTP/1.1\r\n\r\n"
        poller = Poller(h.port, device)
        with connect(h.port, timeout=60) as s:
            started = now()
            s.sendall(upgrade_line + INITCAN[:10])
            while not any(e == 0 for e, _ in poller.replies):
                check(now() < started + 60, "the upgrade never showed as running: %r" % poller.replies)
                time.sleep(0.01)
            s.sendall(INITCAN[10:])
            doc = json.loads(body_of(s, timeout=120))
            took = now() - started
            check(error_of(doc) == 0 and doc["Size"] == len(image), repr(doc))
            check(body_of(s, timeout=30) == INITCAN_BODY, "the request after the upgrade")
        poller.finish()
        check(took > 10.5, "the upgrade took %.1f s: too quick to show anything" % took)
        h.finish()


STATE_LINE = r"^\[tarvane-bootstrap\] num1="


def case_log_masks(host, library):
    h = Host(host, library)
    h.expect("READY")
    body, doc = route(h.port, "action=enablelog")
    check(error_of(doc) == 0 and doc["levels_ds"] == 1 and doc["levels_pf"] == 15, repr(body))
    deadline = now() + 30
    while len(h.log_times(STATE_LINE)) < 6:
        check(now() < deadline, "no state lines on stdout")
        time.sleep(0.05)
    times = h.log_times(STATE_LINE)
    gaps = [b - a for a, b in zip(times[1:], times[2:])]
    check(0.05 < sum(gaps) / len(gaps) < 0.1 + SLACK, "state lines %r apart" % gaps)
    for query, ds, pf in (("action=enablelog&levels_ds=4&levels_pf=0", 4, 0),
                          ("action=enablelog&levels_ds=abc", 0, 15),
                          # A name without a value is no parameter: the defaults.
                          ("action=enablelog&levels_ds=&levels_pf=", 1, 15)):
        body, doc = route(h.port, query)
        check(doc["levels_ds"] == ds and doc["levels_pf"] == pf and error_of(doc) == 0, repr(body))
    route(h.port, "action=enablelog")
    body, doc = route(h.port, "action=disablelog")
    check(error_of(doc) == 0, repr(body))
    # Whatever was printed before the reply has been read by now.
    h.command("buses", "BUSES")
    count = len(h.log_times(STATE_LINE))
    time.sleep(0.5)
    h.command("buses", "BUSES")
    check(len(h.log_times(STATE_LINE)) == count, "state lines after disablelog")
    h.finish()


def case_shutdown(host, library):
    # The thread sanitizer would wait a second of its own at exit.
    os.environ["TSAN_OPTIONS"] = (os.environ.get("TSAN_OPTIONS", "") + " atexit_sleep_ms=0").strip()
    h = Host(host, library)
    h.expect("READY")
    h.command("earlyshutdown")
    body, doc = route(h.port, "action=shutdown")
    answered = now()
    check(error_of(doc) == 0, repr(body))
    code = h.proc.wait(timeout=60)
    ended = now()
    check(code == 0, "the host exited with %s:\n%s" % (code, h.stderr()))
    # The process ends on its own soon after the answer (generous: a loaded machine).
    check(ended - answered < 10, "the host took %.3f s to exit" % (ended - answered))
    h.wait_err(r"^\[tarvane-diagnostics\] Server shutdown cleanly\. \(dur:", timeout=5)



def run_tool(port, cmd, path=None):
    query = {"action": "runnexiv", "cmd": cmd}
    if path is not None:
        query["path"] = path
    return route(port, urllib.parse.urlencode(query))


def tool_args(directory):
    with open(os.path.join(directory, "args"), "rb") as f:
        return f.read().split(b"\0")[:-1]


def case_tool(host, library):
    fake = os.path.join(os.path.dirname(host), "fake_nexiv")
    h = Host(host, library)
    h.expect("READY")
    # By default the tool is looked for beside the library only.
    libdir = os.path.dirname(os.path.realpath(library))
    body, doc = run_tool(h.port, "--version")
    check(error_of(doc) == -145 and doc["Output"] == "" and doc["Command"] == libdir + "/nexiv --version", repr(body))
    with tempfile.TemporaryDirectory() as directory:
        directory = os.path.realpath(directory)
        tool = os.path.join(directory, "nexiv")
        shutil.copy(fake, tool)
        os.chmod(tool, 0o755)
        h.command("tooldir " + directory)

        # ("&" cannot reach a parameter: the query is decoded before it is split.)
        cmd = 'a "b c" d|f>g;$(h)`i`'
        for path in (None, "", directory, directory + "/"):
            body, doc = run_tool(h.port, cmd, path)
            check(error_of(doc) == 0 and doc["Command"] == tool + " " + cmd and doc["Output"] == "", repr(body))
            check(tool_args(directory) == [b"a", b"b c", b"d|f>g;$(h)`i`"], repr(tool_args(directory)))

        cases = [
            ("out:6F6B0A err:6261640A exit:3", -145, "ok\nbad\n"),
            ("out:FF41", 0, "\ufffdA"),
            ("out:410042", 0, "A"),
            ("fill:100000", 0, "".join(chr(97 + i % 26) for i in range(100000))),
        ]
        for cmd, error, output in cases:
            body, doc = run_tool(h.port, cmd)
            check(error_of(doc) == error and doc["Output"] == output, "%s: %r" % (cmd, body[:200]))

        # Another directory, or a tool others may change: nothing runs.
        os.remove(os.path.join(directory, "args"))
        with tempfile.TemporaryDirectory() as other:
            shutil.copy(fake, os.path.join(other, "nexiv"))
            os.chmod(os.path.join(other, "nexiv"), 0o755)
            for path in (other, other + "/", "/nowhere/"):
                body, doc = run_tool(h.port, "x", path)
                check(error_of(doc) == -145 and doc["Output"] == "" and doc["Command"] == path + "nexiv x", repr(body))
        os.chmod(tool, 0o775)
        body, doc = run_tool(h.port, "x")
        check(error_of(doc) == -145 and doc["Output"] == "" and doc["Command"] == tool + " x", repr(body))
        check(not os.path.exists(os.path.join(directory, "args")), "a refused tool ran")
        os.chmod(tool, 0o755)

        # A version query does not wait for a run that holds the lock.
        pidfile = os.path.join(directory, "pid")
        os.remove(pidfile)
        results = {}
        long_run = threading.Thread(target=lambda: results.update(long=run_tool(h.port, "sleep:5000 out:646F6E65")))
        long_run.start()
        deadline = now() + 30
        while not os.path.exists(pidfile):
            check(now() < deadline, "the long run did not start")
            time.sleep(0.01)
        started = now()
        body, doc = run_tool(h.port, "--version out:32352E31")
        check(error_of(doc) == 0 and doc["Output"] == "25.1", repr(body))
        check(long_run.is_alive(), "the version query waited for the long run (%.2f s)" % (now() - started))
        long_run.join(60)
        check(results["long"][1]["Output"] == "done" and error_of(results["long"][1]) == 0, repr(results))

        # A tool that never ends is killed at the time-out and reaped.
        h.command("tooltimeout 1000")
        os.remove(pidfile)
        started = now()
        body, doc = run_tool(h.port, "out:7374696C6C sleep:600000")
        took = now() - started
        check(error_of(doc) == -145 and doc["Output"] == "still", repr(body))
        check(1.0 <= took < 1.0 + 5 * SLACK + 1, "answered after %.2f s" % took)
        with open(pidfile) as f:
            pid = int(f.read())
        check(not os.path.exists("/proc/%d" % pid), "the tool is still there")
    h.finish()


DIAG_ENABLE = "401BF:0100"
# DutyCycleOut of a Quellis 4 in the diagnostics requests' frame base:
# (13 * 16 + 5) << 6 | 0x48000 | device type 2 and maker 4 | 4.
QUELLIS4_DUTY_CYCLE = 0x0204B544
DRAKMOR5_DUTY_CYCLE = 0x0204B545
# Field values every DutyCycleOut request carries besides its Output.
DUTY_FLAGS = ("&EnableFOC=b_True&OverrideBrakeDurNeutral=b_False&LimitForwardMotion=b_False"
              "&LimitReverseMotion=b_False&IgnoreHardwareLimits=b_False&UseTimesync=b_False")
# name|model|bus|arbId|...|configs|controlV2|decorated; ids of no maker's form, which the scan leaves.
CONTROL_BENCH = ";".join((
    "Arm|Quellis|can0|%d|25.1.0.3|13|1.2|Maker|2.0|d|ok|s|1|1|1" % 0x401344,
    "Leg|Drakmor vers. C|can0|%d|25.1.0.3|13|1.2|Maker|2.0|d|ok|s|1|1|1" % 0x401345,
    "Bare|Quellis|can0|%d|25.1.0.3|13|1.2|Maker|2.0|d|ok|s|0|1|1" % 0x401346,
    "Odd|Skarn EV|can0|%d|25.1.0.3|13|1.2|Maker|2.0|d|ok|s|1|1|1" % 0x401347,
    "Enc|Encorix|can0|%d|25.1.0.3|13|1.2|Maker|2.0|d|ok|s|1|0|1" % 0x401348,
    "Pin|Pinnix|can0|%d|25.1.0.3|13|1.2|Maker|2.0|d|ok|s|1|0|1" % 0x401349,
    # Type byte 2; without the maker byte, which the discovery would take up (its frame has it).
    "Old|Brisant|can0|%d|22.0|0|1.7|Maker|3.1|d|ok|s|0|0|0" % 0x0200FC05,
    "Older|Brisant|can1|%d|22.0|0|1.7|Maker|3.1|d|ok|s|0|0|0" % 0x0200FC06,
))
QUELLIS4 = "&model=Quellis&id=4&canbus=can0"
DRAKMOR5 = "&model=Drakmor%20vers.%20C&id=5&canbus=can0"
BRISANT5 = "&model=Brisant&id=5&canbus=can0"
BRISANT6 = "&model=Brisant&id=6&canbus=can1"


class Wire:
    """The frames the bench buses carry, taken from the host as they come: (bus, "ID:BYTES", time in us)."""

    def __init__(self, h, buses=("can0", "can1")):
        self.h, self.buses, self.frames = h, buses, []
        self.take()
        self.frames = []

    def take(self):
        for bus in self.buses:
            for f in sent_frames(self.h, bus):
                frame, at = f.split("@")
                self.frames.append((bus, frame, int(at)))

    def of(self, arb_id=None, frame=None):
        """The frames of that id (or exactly that frame): (bus, bytes hex, time)."""
        return [(bus, f.split(":")[1], at) for bus, f, at in self.frames
                if (frame is not None and f == frame) or (arb_id is not None and f.split(":")[0] == "%X" % arb_id)]

    def settle(self, done=lambda w: True, timeout=20):
        """Takes frames until `done` holds and then nothing more of the control workers comes for QUIET seconds."""
        deadline = now() + timeout
        last, last_change = None, now()
        while True:
            self.take()
            ours = len([f for f in self.frames if not f[1].startswith("401BF:") or f[1] == DIAG_ENABLE])
            if ours != last:
                last, last_change = ours, now()
            if done(self) and now() - last_change >= QUIET:
                return self
            check(now() < deadline, "the frames never settled: %r" % self.frames[-20:])
            time.sleep(0.02)

    def clear(self):
        self.take()
        self.frames = []


def control_route(h, query, error=0):
    body, doc = route(h.port, query)
    check(error_of(doc) == error, "%s: %r" % (query, body))
    return doc


def case_control_bench(host, library):
    """The "controlv2" worker at the bench buses: what it sends after each
    request, for how long, and the diagnostic enable frame beside it."""
    h = Host(host, library)
    h.expect("READY")
    publish(h, CONTROL_BENCH, b'"Name":"Older"')
    wire = Wire(h)
    duty = "action=controlv2&controlmode=DutyCycleOut&controlen=true"

    # Requests every 50 ms for two devices: one control frame per pass and
    # device, with the enable frame; the last request of each (another Output)
    # goes out on the next nine passes, and then nothing more.
    for i in range(12):
        output = "0.5" if i == 11 else "0.25"
        control_route(h, duty + "&Output=f_" + output + DUTY_FLAGS + QUELLIS4)
        control_route(h, duty + "&Output=f_-" + output + DUTY_FLAGS + DRAKMOR5)
        time.sleep(0.05)
    def last_run(frames):
        """The frames of the last payload, once a second payload has come."""
        return [f for f in frames if f[1] == frames[-1][1]] if len({b for _, b, _ in frames}) == 2 else []

    wire.settle(lambda w: len(last_run(w.of(QUELLIS4_DUTY_CYCLE))) >= 9 and
                len(last_run(w.of(DRAKMOR5_DUTY_CYCLE))) >= 9)
    quellis, drakmor = wire.of(QUELLIS4_DUTY_CYCLE), wire.of(DRAKMOR5_DUTY_CYCLE)
    check(len({b for _, b, _ in quellis}) == 2 and len({b for _, b, _ in drakmor}) == 2, repr(wire.frames[-30:]))
    last_quellis, last_drakmor = last_run(quellis), last_run(drakmor)
    check(len(last_quellis) == 9 and len(last_drakmor) == 9, "after the last requests: %d and %d frames"
          % (len(last_quellis), len(last_drakmor)))
    check(quellis[-9:] == last_quellis and drakmor[-9:] == last_drakmor, "the earlier control after the last")
    check(abs(len(quellis) - len(drakmor)) <= 1, "%d and %d frames" % (len(quellis), len(drakmor)))
    # One enable frame per device and pass.
    check(len(wire.of(frame=DIAG_ENABLE)) == len(quellis) + len(drakmor), "%d enable frames for %d controls"
          % (len(wire.of(frame=DIAG_ENABLE)), len(quellis) + len(drakmor)))

    def once(query, controls, enables):
        """One request: the control frames of the Quellis 4 and the enable frames it brings."""
        wire.clear()
        control_route(h, query)
        wire.settle(lambda w: len(w.of(QUELLIS4_DUTY_CYCLE)) >= controls and len(w.of(frame=DIAG_ENABLE)) >= enables)
        got = (len(wire.of(QUELLIS4_DUTY_CYCLE)), len(wire.of(frame=DIAG_ENABLE)))
        check(got == (controls, enables), "%s: %r frames" % (query, got))

    plain = "action=controlv2&controlmode=DutyCycleOut&Output=f_0.1" + DUTY_FLAGS + QUELLIS4
    for enable in ("", "&controlen=false", "&controlen=yes", "&controlen=0", "&controlen=", "&controlen=11"):
        once(plain + enable, 0, 0)
    for enable in ("&controlen=1", "&controlen=true", "&controlen=tx", "&controlen=True", "&controlen=T"):
        once(plain + enable, 9, 9)
    # A robot program's transmit enable: the control frames alone.
    h.command("transmit 1")
    once(plain + "&controlen=1", 9, 0)
    h.command("transmit 0")

    # Typed values that make no field: the control is incomplete and nothing of it
    # is sent, but the entry lives (its enable frames) for nine passes.
    fields = dict(p.split("=") for p in DUTY_FLAGS.lstrip("&").split("&"))
    for name, text in (("EnableFOC", "b_true"), ("EnableFOC", "b_1"), ("EnableFOC", "True"), ("Output", "f_nan"),
                       ("Output", "f_inf"), ("Output", "f_-inf"), ("Output", "f_1e999"), ("Output", "d_0.5")):
        values = dict(fields, Output="f_0.1")
        values[name] = text
        once("action=controlv2&controlmode=DutyCycleOut&controlen=1&" +
             "&".join("%s=%s" % kv for kv in values.items()) + QUELLIS4, 0, 9)
    # Text after a number and a malformed number are taken (0.0 is sent).
    once("action=controlv2&controlmode=DutyCycleOut&controlen=1&Output=f_0.1xyz" + DUTY_FLAGS + QUELLIS4, 9, 9)
    once("action=controlv2&controlmode=DutyCycleOut&controlen=1&Output=f_abc" + DUTY_FLAGS + QUELLIS4, 9, 9)
    # An unknown mode is stored too (and sends only the enable frame); refused requests store nothing.
    once("action=controlv2&controlmode=Bogus&controlen=1" + QUELLIS4, 0, 9)
    for query, error in (("action=controlv2&controlen=1" + QUELLIS4, -125),
                         (duty + "&Output=f_0.1" + DUTY_FLAGS + "&model=Quellis&id=6&canbus=can0", -125),
                         (duty + "&Output=f_0.1" + DUTY_FLAGS + "&model=Skarn%20EV&id=7&canbus=can0", -135),
                         (duty + "&Output=f_0.1" + DUTY_FLAGS + "&model=Quellis&id=9&canbus=can0", -120)):
        wire.clear()
        control_route(h, query, error)
        wire.settle()
        check(not wire.of(frame=DIAG_ENABLE) and not wire.of(QUELLIS4_DUTY_CYCLE), "%s: %r" % (query, wire.frames))

    # The control descriptions.
    doc = control_route(h, "action=getcontrols&model=Drakmor%20vers.%20C&id=5&canbus=can0")
    controls = doc["Controls"]
    check(len(controls) == 37, "%d Drakmor modes" % len(controls))
    duty_mode = controls["DutyCycleOut"]
    check(duty_mode["Summary"] == "Request a specified motor duty cycle." and
          duty_mode["Description"] == duty_mode["Summary"] and duty_mode["RequiresNexivo"] is False, repr(duty_mode))
    check([p["Name"] for p in duty_mode["ConstructorParams"]] ==
          ["Output"] + [kv.split("=")[0] for kv in DUTY_FLAGS.lstrip("&").split("&")], repr(duty_mode))
    check(duty_mode["ConstructorParams"][0] == {"Name": "Output", "Description": "Output", "Max": "1.0", "Min": "-1.0",
                                                "Type": "double", "Units": "fractional"}, repr(duty_mode))
    check(duty_mode["ConstructorParams"][1] == {"Name": "EnableFOC", "Description": "EnableFOC", "Default": "true",
                                                "Type": "bool", "Units": ""}, repr(duty_mode))
    check("Glidara\u00ae" in controls["GlidaraDutyCycle"]["Summary"], repr(controls["GlidaraDutyCycle"]))
    body, _ = route(h.port, "action=getcontrols" + DRAKMOR5)
    check("Glidara\u00ae".encode() in body and b"\\u00" not in body, "the summaries in UTF-8")
    check(controls["DynamicGlidaraVoltage"]["RequiresNexivo"] is True, repr(controls["DynamicGlidaraVoltage"]))
    quellis_controls = control_route(h, "action=getcontrols" + QUELLIS4)["Controls"]
    missing = sorted(set(controls) - set(quellis_controls))
    check(len(quellis_controls) == 29 and missing == sorted(
        [m for m in controls if m.endswith("TorqueCurrentFOC")] + ["MusicTone"]), repr(missing))
    check(all(quellis_controls[m] == controls[m] for m in quellis_controls), "the Quellis modes differ")
    for model, number, error, expected in (("Encorix", 8, 0, {}), ("Pinnix", 9, 0, {}), ("Skarn%20EV", 7, -135, None)):
        body, doc = route(h.port, "action=getcontrols&model=%s&id=%d&canbus=can0" % (model, number))
        check(error_of(doc) == error and doc["Controls"] == expected, repr(body))
    h.finish()


def case_legacy_control_bench(host, library):
    """The "control" worker: the packed control frame of a previous-generation
    controller, sent on the nine passes after each request."""
    h = Host(host, library)
    h.expect("READY")
    publish(h, CONTROL_BENCH, b'"Name":"Older"')
    wire = Wire(h)
    frame5, frame6 = 0x02040205, 0x02040206

    def once(query, controls, enables, arb_id=frame5):
        wire.clear()
        control_route(h, "action=control" + query)
        wire.settle(lambda w: len(w.of(arb_id)) >= controls and len(w.of(frame=DIAG_ENABLE)) >= enables)
        frames = wire.of(arb_id)
        got = (len(frames), len(wire.of(frame=DIAG_ENABLE)))
        check(got == (controls, enables), "%s: %r frames" % (query, got))
        return frames

    def payload(frames):
        """The one payload of the frames, without the check bit (byte 6 bit 4)."""
        check(len({b for _, b, _ in frames}) == 1, repr(frames))
        data = bytearray.fromhex(frames[0][1])
        check(len(data) == 8, repr(frames))
        data[6] &= ~0x10
        return data.hex().upper()

    check(payload(once("&controlen=true&demand0=1193046" + BRISANT5, 9, 0)) == "1234560000000800", "demand0")
    check(payload(once("&controlen=true&demand1=1" + BRISANT5, 9, 0)) == "0000000000400800", "demand1 1")
    check(payload(once("&controlen=True&demand1=4" + BRISANT5, 9, 0)) == "0000000001000800", "demand1 4")
    check(payload(once("&controlen=TRUE&demand1=-1&controlmode=31" + BRISANT5, 9, 0)) == "000000FFFFCF0800",
          "demand1 -1")
    for enable in ("", "&controlen=1", "&controlen=false", "&controlen=t"):
        once("&demand0=5" + enable + BRISANT5, 0, 0)
    # The enable frame on request, only while no robot program enables transmit.
    once("&controlen=true&nonzrcroboten=true" + BRISANT5, 9, 9)
    once("&nonzrcroboten=true" + BRISANT5, 0, 9)
    h.command("transmit 1")
    once("&controlen=true&nonzrcroboten=true" + BRISANT5, 9, 0)
    h.command("transmit 0")

    # Another device takes over at once: the first one's frames end before the other's begin.
    wire.clear()
    control_route(h, "action=control&controlen=true&demand0=7" + BRISANT5)
    control_route(h, "action=control&controlen=true&demand0=8" + BRISANT6)
    wire.settle(lambda w: len(w.of(frame6)) >= 9)
    first, second = wire.of(frame5), wire.of(frame6)
    check(len(second) == 9 and all(bus == "can1" for bus, _, _ in second), repr(second))
    check(all(at < second[0][2] for _, _, at in first), "%r then %r" % (first, second))
    # A device of another type is refused, and the stored control runs its course.
    wire.clear()
    control_route(h, "action=control&controlen=true&demand0=9" + BRISANT5)
    control_route(h, "action=control&controlen=true&demand0=10" + QUELLIS4, -125)
    wire.settle(lambda w: len(w.of(frame5)) >= 9)
    check(len(wire.of(frame5)) == 9 and payload(wire.of(frame5)) == "0000090000000800", repr(wire.frames))
    check(len(wire.of(LEGACY_QUELLIS_FRAME)) == 0, "a frame for the refused device")
    h.finish()


# The control frame id the legacy route would give the Quellis 4 of the bench (type byte 0).
LEGACY_QUELLIS_FRAME = (0x401344 & 0xFF04023F) | 0x40200


def case_sim_control(host, library):
    """"controlv2" drives a simulated Quellis 4 (beside a Drakmor 3 and a
    Pinnix 2): its output follows the requested duty cycle while the requests
    come every 50 ms, and returns to 0 once they stop."""
    with scratch() as work:
        h = Host(host, library, "--device", "8:4", "--device", "5:3", "--device", "10:2", cwd=work)
        h.expect("READY")
        devices = listed(h.port, lambda a: by_id(a, 4) and by_id(a, 3) and by_id(a, 2), "the three devices")
        drakmor = "&model=" + urllib.parse.quote(by_id(devices, 3)["Model"]) + "&id=3&canbus="
        for query, count in ((drakmor, 37), ("&model=Quellis&id=4&canbus=", 29), ("&model=Pinnix&id=2&canbus=", 0)):
            body, doc = route(h.port, "action=getcontrols" + query)
            check(error_of(doc) == 0 and len(doc["Controls"]) == count, "%s: %r" % (query, body[:200]))
        quellis = "&model=Quellis&id=4&canbus="
        request = "action=controlv2&controlmode=DutyCycleOut&Output=f_0.25&controlen=true" + DUTY_FLAGS + quellis

        def output():
            body, doc = route(h.port, "action=getsignalvalue&signals=2032" + quellis)
            check(error_of(doc) in (0, 1000), repr(body))
            return doc["Values"]["2032"]

        check(output() == 0, "the output before any request")
        started, reached = now(), None
        while now() - started < 1.5:
            control_route(h, request)
            if reached is None and abs(output() - 0.25) < 1e-3:
                reached = now() - started
            time.sleep(0.05)
        check(reached is not None and reached < 0.5 + SLACK, "the output reached 0.25 after %r s" % reached)
        check(abs(output() - 0.25) < 1e-3, "the output while the requests come")
        stopped = now()
        while abs(output()) > 1e-9:
            check(now() - stopped < 1 + SLACK, "the output is still %r" % output())
            time.sleep(0.02)
# The plot benches' devices, published on can0 with ids of no maker's form (the
# scan leaves them): Quellis 1 to 3, a Brisant without a device hash, and
# previous-generation controllers of device type 2 (numbers 5 and 6) and of type 0x15.
PLOT_FIELDS = "|%s|can0|%d|1.0|13|||||||1|1|1"
PLOT_DEVICES = ";".join(name + PLOT_FIELDS % (model, arb_id) for name, model, arb_id in (
    ("Q1", "Quellis", 0x401341), ("Q2", "Quellis", 0x401342), ("Q3", "Quellis", 0x401343),
    ("B4", "Brisant", 0x401344), ("C5", "Brisant", 0x02400005), ("C6", "Brisant", 0x02400006),
    ("I7", "Brisant", 0x15400007)))


def quellis_frame(number, frame, bits):
    """The id of a status frame of a Quellis on the CAN FD bus, and its 64 bytes from (start, length, raw) fields."""
    value = 0
    for start, length, raw in bits:
        value |= (raw & ((1 << length) - 1)) << start
    return 0x02040000 | (frame + 208) << 6 | number, value.to_bytes(64, "little")


def inject_at(h, arb_id, payload, adapter_us, system_us=0):
    h.command("injectat can0 %X %s %d %d" % (arb_id, payload.hex(), adapter_us, system_us))


def poll_plot(port, query, done, what, timeout=30):
    """Repeats the request until done(doc) holds: its body and document."""
    deadline = now() + timeout
    while True:
        body, doc = route(port, query)
        if done(doc):
            return body, doc
        check(now() < deadline, "%s: %r" % (what, body[:400]))
        time.sleep(0.02)


def last_ordinal(doc):
    return doc["Points"][-1]["Ordinal"] if doc["Points"] else None


def inject_paced(h, query, groups, next_ordinal):
    """Injects groups of (id, payload, adapter us, system us) frames that give one
    point each, ten groups at a time, each ten once the points of the ten before
    have come (a stream session holds 100 frames): the next ordinal after them."""
    for at in range(0, len(groups), 10):
        batch = groups[at:at + 10]
        for group in batch:
            for frame in group:
                inject_at(h, *frame)
        next_ordinal += len(batch)
        poll_plot(h.port, query, lambda d: last_ordinal(d) == next_ordinal - 1, "point %d" % (next_ordinal - 1))
    return next_ordinal


# Fields of frame 69: DutyCycle 2032 (12 bits at 32, 1/1024), RotorVelocity 2041 (19 at 130,
# 1/512), RotorPosition 2042 (27 at 149, 1/4096); of frame 70: DifferentialDutyCycle 2088.
def frame69(number, duty=512, velocity=1024, position=4096 * 3):
    return quellis_frame(number, 69, ((32, 12, duty), (130, 19, velocity), (149, 27, position)))


def case_plotzel_bench(host, library):
    """The "plotzel" route on published Quellis devices, with status frames
    injected with chosen adapter time stamps."""
    h = Host(host, library)
    h.expect("READY")
    publish(h, PLOT_DEVICES, b'"Name":"I7"')
    q1 = "action=plotzel&canbus=can0&model=Quellis&id=1"

    # The first request answers the empty state; its signals show from the next one on.
    body, doc = route(h.port, q1 + "&signals=0,70000,abc,12x,5,5")
    check(error_of(doc) == 0 and doc["Points"] == [] and doc["Count"] == 0 and doc["Signals"] == [], repr(body))
    body, doc = route(h.port, q1 + "&signals=2032,2042,2160,822")
    check(error_of(doc) == 0 and doc["Signals"] == [12, 5], repr(body))
    body, doc = route(h.port, q1)
    check(doc["Signals"] == [12, 5, 2032, 2042, 2160, 822], "no \"signals\": the list stays: %r" % body)

    # Two signals of one frame share its point; 2160 and 822 (no field: kinds 0 and 1) and 5
    # (unknown) are never sampled, not even from a frame of index 0 (id bits 6-14 = 208); the time goes on
    # the 0.1 ms grid.
    arb_id, payload = frame69(1)
    inject_at(h, arb_id, payload, 1234567)
    inject_at(h, 0x02040000 | 208 << 6 | 1, bytes([0xFF] * 64), 1300000)
    inject_at(h, arb_id, frame69(1, duty=-256, position=-4096)[1], 1400049)
    body, doc = poll_plot(h.port, q1, lambda d: d["Count"] >= 2, "two points")
    check(doc["Count"] == 2, repr(body))
    check(doc["Points"] == [{"Ordinal": 0, "Timestamp": 1.2346, "Signals": {"2032": 0.5, "2042": 3.0}},
                            {"Ordinal": 1, "Timestamp": 1.4, "Signals": {"2032": -0.25, "2042": -1.0}}], repr(body))
    check(b'"Timestamp":1.2346' in body, repr(body))

    # Signals of different frames at different times: separate points.
    q3 = "action=plotzel&canbus=can0&model=Quellis&id=3"
    route(h.port, q3 + "&signals=2032,2088")
    inject_at(h, *frame69(3), 2000000)
    inject_at(h, *quellis_frame(3, 70, ((2, 16, 1024),)), 2000500)
    _, doc = poll_plot(h.port, q3, lambda d: d["Count"] >= 2, "points")
    check([p["Signals"] for p in doc["Points"]] == [{"2032": 0.5}, {"2088": 1.0}], repr(doc["Points"]))

    # Signal list upkeep over the library clock: ids not named again stay 4 s after they
    # were last named and go after 6 s.
    route(h.port, q3 + "&signals=7,5")
    h.command("skip 4000")
    route(h.port, q3 + "&signals=5")
    _, doc = route(h.port, q3 + "&signals=5")
    check(doc["Signals"] == [2032, 2088, 7, 5], "ids went after 4 s: %r" % doc["Signals"])
    h.command("skip 2000")
    route(h.port, q3 + "&signals=5")
    _, doc = route(h.port, q3)
    check(doc["Signals"] == [5], "ids stayed after 6 s: %r" % doc["Signals"])

    # Resolution: three signals keep 150 points by default.
    q2 = "action=plotzel&canbus=can0&model=Quellis&id=2"
    route(h.port, q2 + "&signals=2032,2041,2042")
    ordinal = inject_paced(h, q2, [[frame69(2, duty=k) + (3000000 + 1000 * k,)] for k in range(160)], 0)
    _, doc = route(h.port, q2)
    check(doc["Count"] == 150 and [p["Ordinal"] for p in doc["Points"]] == list(range(10, 160)), repr(doc["Count"]))
    check(all(sorted(p["Signals"]) == ["2032", "2041", "2042"] for p in doc["Points"]), repr(doc["Points"][:2]))
    # "resolution=10" drops the 140 oldest at once; its own reply still shows 150.
    _, doc = route(h.port, q2 + "&resolution=10")
    check(doc["Count"] == 150, repr(doc["Count"]))
    _, doc = route(h.port, q2 + "&resolution=-1")
    check(doc["Count"] == 10 and [p["Ordinal"] for p in doc["Points"]] == list(range(150, 160)), repr(doc["Points"]))
    # "-1" keeps every point, while each request says so.
    unbounded = q2 + "&resolution=-1"
    ordinal = inject_paced(h, unbounded, [[frame69(2, duty=k) + (4000000 + 1000 * k,)] for k in range(200)], ordinal)
    _, doc = route(h.port, unbounded)
    check(doc["Count"] == 210 and [p["Ordinal"] for p in doc["Points"]] == list(range(150, 360)), repr(doc["Count"]))
    # "0": the ring empties at once and then holds only the newest point.
    route(h.port, q2 + "&resolution=0")
    _, doc = route(h.port, q2 + "&resolution=0")
    check(doc["Count"] == 0 and doc["Points"] == [], repr(doc))
    for k in range(3):
        inject_at(h, *frame69(2, duty=k), 5000000 + 1000 * k)
    _, doc = poll_plot(h.port, q2 + "&resolution=0", lambda d: last_ordinal(d) == 362, "the newest point")
    check(doc["Count"] == 1 and doc["Points"][0]["Timestamp"] == 5.002, repr(doc))
    # A resolution without digits or out of int32: the default (3 x 50) again, which keeps it.
    for text in ("abc", "2147483648", "", "-"):
        route(h.port, q2 + "&resolution=" + text)
        _, doc = route(h.port, q2 + "&resolution=-1")
        check(doc["Count"] == 1, "%r: %r" % (text, doc["Count"]))

    # F10: a model without a device hash has no plot.
    body, doc = route(h.port, "action=plotzel&canbus=can0&model=Brisant&id=4&signals=2032")
    check(error_of(doc) == -135 and sorted(doc) == ["GeneralReturn"], repr(body))
    h.finish()


def legacy_frame(number, api, b, system_us):
    """A previous-generation controller's status frame: id, 8 bytes and time stamps."""
    return 0x02040000 | api | number, bytes(b), 0, system_us


def seconds(us):
    """A system time stamp as the plot shows it."""
    return us * 0.000001


def case_plot_bench(host, library):
    """The "plot" route on published previous-generation controllers, with
    their status frames injected with chosen system time stamps."""
    h = Host(host, library)
    h.expect("READY")
    publish(h, PLOT_DEVICES, b'"Name":"I7"')
    c5 = "action=plot&canbus=can0&model=Brisant&id=5"
    c6 = "action=plot&canbus=can0&model=Brisant&id=6"

    # Another device type: refused, with the plot's members as they are, and nothing changes.
    body, doc = route(h.port, "action=plot&canbus=can0&model=Brisant&id=7&Channels=1")
    check(error_of(doc) == -125 and (doc["Points"], doc["Count"], doc["Channels"]) == ([], 0, 3), repr(body))
    body, doc = route(h.port, c5)
    check(error_of(doc) == 0 and (doc["Points"], doc["Count"], doc["Channels"]) == ([], 0, 3), repr(body))

    # The first request's two channels keep 100 points.
    inject_paced(h, c5, [[legacy_frame(5, 0x1440, [0, 0, k, 0, 1, 2, 0x40, 0x18], 3000000 + 1000 * k)]
                         for k in range(110)], 0)
    _, doc = route(h.port, c5)
    check(doc["Count"] == 100 and doc["Points"][0]["Ordinal"] == 10, repr(doc["Count"]))
    check(doc["Points"][-1] == {"Ordinal": 109, "Time": seconds(3109000), "SensorPos": 109 * 8, "SensorVel": 8,
                                "Current": 1.125}, repr(doc["Points"][-1]))

    # Closed-loop error frames before the encoding is known give nothing.
    _, doc = route(h.port, c5 + "&Channels=65")
    check(doc["Channels"] == 3, repr(doc["Channels"]))
    inject_at(h, *legacy_frame(5, 0x1700, [0x12, 0x34, 0x56, 0, 0, 0, 0, 0], 4000000))
    # MotorOutput: bits 8-10 from b3, 0-7 from b4, signed, / 1023.
    inject_at(h, *legacy_frame(5, 0x01C0, [0, 0, 0, 0x07, 0xFF, 0, 0, 0], 4500000))
    _, doc = poll_plot(h.port, c5, lambda d: last_ordinal(d) == 110, "the motor output")
    check(doc["Points"][-1] == {"Ordinal": 110, "Time": seconds(4500000), "MotorOutput": -1 / 1023.0},
          repr(doc["Points"][-2:]))
    # A 0x16C0 frame with b7 bit 4 clear: the plain 24-bit form from then on.
    inject_at(h, *legacy_frame(5, 0x16C0, [0, 0, 1, 0, 2, 0x80, 0, 0], 5000000))
    inject_at(h, *legacy_frame(5, 0x1700, [0xFF, 0xFF, 0xFE, 0x20, 0, 0, 0, 0], 5100000))
    _, doc = poll_plot(h.port, c5, lambda d: last_ordinal(d) == 111, "the closed-loop error")
    check(doc["Points"][-1] == {"Ordinal": 111, "Time": seconds(5100000), "CloseLoopErr0": -2}, repr(doc["Points"][-1]))
    # With b7 bit 4 set: the 22-bit form, times 8 with b3 bit 5.
    inject_at(h, *legacy_frame(5, 0x16C0, [0, 0, 1, 0, 2, 0, 0, 0x10], 5200000))
    inject_at(h, *legacy_frame(5, 0x1700, [0xFF, 0xFF, 0xFE, 0x20, 0, 0, 0, 0], 5300000))
    _, doc = poll_plot(h.port, c5, lambda d: last_ordinal(d) == 112, "the closed-loop error")
    check(doc["Points"][-1] == {"Ordinal": 112, "Time": seconds(5300000), "CloseLoopErr0": -16}, repr(doc["Points"][-1]))
    check(doc["Count"] == 100, repr(doc["Count"]))

    # 769: MotorOutput and the trajectory, 150 points; nothing of the other frames.
    route(h.port, c5 + "&Channels=769")
    _, doc = route(h.port, c5)
    check(doc["Channels"] == 769 and doc["Count"] == 100, repr(doc["Count"]))
    groups = [[legacy_frame(5, api, [0, 0, 1, 0, 1, 0, 0, 0], 6000000 + 1000 * k)
               for api in (0x1440, 0x16C0, 0x1740, 0x01C0)] for k in range(150)]
    # b7 bit 0 with s16 = 20000: eight times, past the 16-bit range.
    groups.append([legacy_frame(5, 0x1640, [0, 0, 3, 0x4E, 0x20, 0, 0, 0x01], 6200000)])
    groups.append([legacy_frame(5, 0x1640, [0, 0, 3, 0, 5, 0, 0, 0x02], 6300000)])
    last = inject_paced(h, c5, groups, 113) - 1
    _, doc = route(h.port, c5)
    check(doc["Count"] == 150 and last_ordinal(doc) == last, repr(doc["Count"]))
    names = {k for p in doc["Points"] for k in p} - {"Ordinal", "Time"}
    check(names == {"MotorOutput", "ActTrajPos", "ActTrajVel"}, repr(names))
    check(doc["Points"][-2:] == [
        {"Ordinal": last - 1, "Time": seconds(6200000), "ActTrajPos": 3, "ActTrajVel": 160000},
        {"Ordinal": last, "Time": seconds(6300000), "ActTrajPos": 24, "ActTrajVel": 5}], repr(doc["Points"][-2:]))

    # Device 6: 5's points stay until pushed out; the ordinals count on.
    route(h.port, c6)
    inject_at(h, *legacy_frame(5, 0x01C0, [0] * 8, 6999000))  # no longer followed
    for k in range(3):
        inject_at(h, *legacy_frame(6, 0x01C0, [0, 0, 0, 0, k, 0, 0, 0], 7000000 + 1000 * k))
    _, doc = poll_plot(h.port, c6, lambda d: last_ordinal(d) == last + 3, "device 6's frames")
    check(doc["Count"] == 150 and doc["Points"][-4]["Ordinal"] == last and doc["Points"][-4]["ActTrajVel"] == 5,
          repr(doc["Points"][-4:]))
    check([p["MotorOutput"] for p in doc["Points"][-3:]] == [0.0, 1 / 1023.0, 2 / 1023.0], repr(doc["Points"][-3:]))

    # A mask without digits reads as 0: every channel off, the ring empty.
    route(h.port, c6 + "&Channels=x")
    _, doc = route(h.port, c6)
    check(doc["Channels"] == 0 and doc["Count"] == 0, repr(doc))
    h.finish()


def case_sim_plotzel(host, library):
    """"plotzel" end to end: the simulation build with a Quellis 4, polled every 50 ms."""
    with scratch() as work:
        h = Host(host, library, "--device", "8:4", cwd=work)
        h.expect("READY")
        listed(h.port, lambda a: by_id(a, 4), "the Quellis")
        query = "action=plotzel&canbus=&model=Quellis&id=4&signals=2032,2042"
        body, doc = route(h.port, query)
        check(error_of(doc) == 0 and (doc["Points"], doc["Count"], doc["Signals"]) == ([], 0, []), repr(body))
        first = now()
        deadline = first + 30
        while True:
            time.sleep(0.05)
            body, doc = route(h.port, query)
            if now() - first >= 0.2 and doc["Count"] >= 1:
                break
            check(now() < deadline, "no points: %r" % body)
        check(error_of(doc) == 0 and doc["Signals"] == [2032, 2042] and 1 <= doc["Count"] <= 100, repr(body[:400]))
        check([p["Ordinal"] for p in doc["Points"]] == list(range(doc["Count"])), repr(body[:400]))
        for point in doc["Points"]:
            grid = point["Timestamp"] * 10000
            check(abs(grid - round(grid)) < 1e-6 and set(point["Signals"]) <= {"2032", "2042"}, repr(point))
        # Unasked for more than 5 s (counted in 10 ms passes, which a loaded machine
        # stretches), the device is dropped: the next request starts from nothing.
        time.sleep(6.5)
        body, doc = route(h.port, query)
        check(error_of(doc) == 0 and (doc["Points"], doc["Count"], doc["Signals"]) == ([], 0, []), repr(body[:400]))
        h.finish()


SIM_BRISANT_ENTRY = {
    "BootloaderRev": "3.1", "CANbus": "", "Compliancy": 0, "CurrentVers": "22.0 (Tarvane 5)", "HardwareRev": "1.7",
    "ID": 5, "ManDate": "Aug 13, 2015", "Model": "Brisant", "Name": "Brisant (Device ID 5)", "NexivoDevName": "",
    "SerialNo": "00000000000000000000000000000001", "SoftStatus": "Simulated Device.", "SupportsConfigs": True,
    "SupportsControl_v2": False, "SupportsDecoratedSelfTest": False, "Vendor": "Qorvi Electronics"}
SIM_OMBREL_ENTRY = {
    "Model": "Ombrel", "Name": "Ombrel (Device ID 6)", "BootloaderRev": "0.1", "HardwareRev": "1.0",
    "ManDate": "Jan 1, 2017", "CurrentVers": "22.0 (Tarvane 5)", "Vendor": "Partner Vendor",
    "SoftStatus": "Simulated Device.", "ID": 6, "CANbus": ""}


BRISANT_GROUPS = ["Motor Output", "Current Limit", "Voltage Comp", "Hardware Limit Switches",
                  "Software Limit Switches", "Glidara", "Motion Profile", "Closed Loop", "Slot 0", "Slot 1", "Slot 2",
                  "Slot 3", "Remote Sensor", "Home Sensor", "Advanced Sensor and Meas"]


def case_sim_legacy_pair(host, library):
    """A simulated Brisant 5 and Ombrel 6 end to end: found by the enumeration
    and listed with their device information, reached by the identity routes,
    driven by "control" and followed by "plot", refused by the routes that need
    a device hash, and read by the self-test and config routes."""
    with scratch() as work:
        h = Host(host, library, "--device", "0:5", "--device", "1:6", cwd=work)
        h.expect("READY")
        watch_exchanges(h, console=15)  # and the server thread's line after every scan
        devices = listed(h.port, lambda a: by_id(a, 5) and by_id(a, 6), "the Brisant and the Ombrel", timeout=15)
        brisant, ombrel = by_id(devices, 5), by_id(devices, 6)
        check(brisant == SIM_BRISANT_ENTRY, repr(brisant))
        check(sorted(ombrel) == sorted(SIM_BRISANT_ENTRY) and
              {k: ombrel[k] for k in SIM_OMBREL_ENTRY} == SIM_OMBREL_ENTRY, repr(ombrel))
        # Both stay listed, unchanged, over 5 s of scans.
        watched, scans = now(), len(h.log_times(STATE_LINE))
        while now() - watched < 5 or len(h.log_times(STATE_LINE)) < scans + 2:
            check(now() - watched < 60, "no scans logged")
            _, doc = route(h.port, "action=getdevices")
            array = doc["DeviceArray"]
            check(by_id(array, 5) == brisant and by_id(array, 6) == ombrel, "during the scans: %r" % array)
            time.sleep(0.1)
        b5 = "&model=Brisant&id=5&canbus="
        o6 = "&model=Ombrel&id=6&canbus="

        # Hash-free models: the routes that need a device hash refuse, the server keeps serving.
        for device in (b5, o6):
            for action in ("plotzel&signals=2032",
                           "controlv2&controlmode=DutyCycleOut&Output=f_0.25&controlen=true"):
                body, doc = route(h.port, "action=" + action + device)
                check(error_of(doc) == -135, "%s: %r" % (action, body))
            body, doc = route(h.port, "action=getcontrols" + device)
            check(error_of(doc) == -135 and "Controls" in doc and doc["Controls"] is None, repr(body))
            body, doc = route(h.port, "action=deviceinformation" + device)
            check(error_of(doc) == -10018 and "DeviceDetails" in doc and doc["DeviceDetails"] is None, repr(body))
            body, doc = route(h.port, "action=getsignalvalue&signals=2032" + device)
            check(error_of(doc) < 0 and list(doc["Values"]) == ["2032"], repr(body))

        # The self-test texts and the config documents of both.
        ombrel_groups = [g for g in BRISANT_GROUPS if g != "Current Limit"]
        for device, supply, groups in ((b5, "I-Supply: ", BRISANT_GROUPS), (o6, "Bus: ", ombrel_groups)):
            body, doc = device_route(h, "action=selftest" + device)
            check(error_of(doc) == 0 and isinstance(doc.get("SelfTest"), str), repr(body[:300]))
            lines = doc["SelfTest"].split("\n")
            check(lines[0] == "This device is simulated on the default CAN Bus" and
                  any(l.startswith(supply) for l in lines) and lines[-2:] == ['Press "Refresh" to close.', ""],
                  doc["SelfTest"])
            body, doc = device_route(h, "action=getconfig" + device)
            configs = doc["Device"].get("Configs") if isinstance(doc.get("Device"), dict) else None
            check(error_of(doc) == 0 and configs and [g["Name"] for g in configs] == groups, repr(body[:300]))

        # Legacy control and plot: the output follows the demand while the
        # requests come every 50 ms, and returns to 0 once they stop.
        def drive(device):
            plot = "action=plot" + device
            route(h.port, plot + "&Channels=1")
            control = "action=control&controlen=true&nonzrcroboten=true&controlmode=0&demand0=512" + device
            target = 512 / 1023.0

            def newest(since):
                """The motor output of the newest point after the ordinal, None without one."""
                _, doc = route(h.port, plot)
                check(error_of(doc) == 0 and doc["Channels"] == 1, repr(doc["GeneralReturn"]))
                points = [p for p in doc["Points"] if p["Ordinal"] > since and "MotorOutput" in p]
                return (points[-1]["MotorOutput"], points[-1]["Ordinal"]) if points else (None, since)

            _, seen = newest(-1)
            started = now()
            while True:
                control_route(h, control)
                value, seen = newest(seen)
                if value == target:
                    break
                check(now() - started < 10, "%s: the output is %r, not 512/1023" % (device, value))
                time.sleep(0.05)
            held = now()
            while now() - held < 1:  # the stream of control frames is unbroken
                control_route(h, control)
                value, seen = newest(seen)
                check(value in (None, target), "%s: the output while the requests come: %r" % (device, value))
                time.sleep(0.05)
            stopped = now()
            while True:
                time.sleep(0.1)
                value, seen = newest(seen)
                if value == 0:
                    break
                check(now() - stopped < 10, "%s: the output is still %r after the requests stopped" % (device, value))
            while True:  # and the points after it stay at 0
                value, seen = newest(seen)
                if value is not None:
                    check(value == 0, "%s: the output came back: %r" % (device, value))
                    break
                check(now() - stopped < 20, "%s: no more points" % device)
                time.sleep(0.1)

        drive(b5)
        drive(o6)

        # Identity routes on the Brisant. The blink asks for sub-function 3 (the
        # firmware refuses 0 with 0x11, which would give -109) and then clears the
        # sticky faults (0xC5 00; unanswered it would give -143).
        for action in ("blink", "factorydef"):
            body, doc = route(h.port, "action=" + action + b5)
            check(error_of(doc) == 0, "%s: %r" % (action, body))
        body, doc = route(h.port, "action=setid&newid=7" + b5)
        check(error_of(doc) == -109 and doc["NewID"] == 7, repr(body))
        wait_scans(h, 2)
        array = listed(h.port, lambda a: by_id(a, 5), "the Brisant after setid", timeout=15)
        check(by_id(array, 7) is None and by_id(array, 5)["Model"] == "Brisant", repr(array))
        body, doc = route(h.port, "action=setname&newname=Left" + b5)
        check(error_of(doc) == 0 and doc["NewName"] == "Left", repr(body))
        wait_scans(h, 3)  # each reads the stored name back
        check(by_id(listed(h.port, lambda a: by_id(a, 5), "Brisant", timeout=15), 5)["Name"] == "Left", "after scans")

# The config group road's templates of the previous-generation controllers:
# (Name, Type, Ordinal, Sort, Description) of every entry, in template order.
MOTOR_CONTROLLER_TEMPLATE = [
    ("Motor Output", "MotorOutputGroup", 0, 0, "Group of all configs relating to motor output"),
    ("Current Limit", "CurrentLimitGroup", 0, 1, "Group of all configs relating to current limit"),
    ("Voltage Comp", "VoltageCompGroup", 0, 2, "Group of all configs relating to current limit"),
    ("Hardware Limit Switches", "HardLimitSwitchGroup", 0, 3, "Group of all configs relating to hardware limit switches"),
    ("Software Limit Switches", "SoftLimitSwitchGroup", 0, 4, "Group of all configs relating to software limit switches"),
    ("Glidara", "GlidaraGroup", 0, 5, "Group of all configs relating to PID 1"),
    ("Motion Profile", "MotionProfileGroup", 0, 6, "Group of all configs relating to software limit switches"),
    ("Closed Loop", "ClosedLoopGroup", 0, 7, "Group of all configs relating to slot 0"),
] + [("Slot %d" % s, "SlotGroup", s, 8 + s, "Group of all configs relating to slot %d" % s) for s in range(4)] + [
    ("Remote Sensor", "RemoteSensorGroup", 0, 12, "Remote Filters"),
    ("Home Sensor", "HomeSensorGroup", 0, 13, "Group of all configs relating to software limit switches"),
    ("Advanced Sensor and Meas", "AdvancedSensorMeas", 0, 14,
     "Group of configs relating to advanced sensor features and filters"),
]
OMBREL_TEMPLATE = [entry for entry in MOTOR_CONTROLLER_TEMPLATE if entry[0] != "Current Limit"]


def config_groups(h, query, template):
    """A "getconfig" of a previous-generation controller: its entries, checked
    against the template (order, keys, names, types, ordinals, sorts and
    descriptions), by name."""
    body, doc = device_route(h, "action=getconfig" + query)
    check(error_of(doc) == 0 and isinstance(doc.get("Device"), dict) and sorted(doc["Device"]) == ["Configs"],
          repr(body[:300]))
    configs = doc["Device"]["Configs"]
    check(all(sorted(g) == ["Description", "Name", "Ordinal", "Sort", "Type", "Values"] for g in configs),
          repr(body[:600]))
    shown = [(g["Name"], g["Type"], g["Ordinal"], g["Sort"], g["Description"]) for g in configs]
    check(shown == template, "%s: %r" % (query, shown))
    return {g["Name"]: g["Values"] for g in configs}, configs


def check_fresh_controller(values, what):
    """The values a freshly booted previous-generation controller shows: its
    defaults as the firmware builds its config image."""
    output = values["Motor Output"]
    check((output["Neutral Mode"], output["Peak Forward Output"], output["Peak Reverse Output"],
           output["Neutral Deadband"]) == (0, 1.0, -1.0, 41 / 1023), "%s: %r" % (what, output))
    sensing = values["Advanced Sensor and Meas"]
    check((sensing["Velocity Period"], sensing["Velocity Window"], sensing["Voltage Meas Filter"]) == (100, 64, 32),
          "%s: %r" % (what, sensing))
    check(values["Closed Loop"]["PID 0 Primary Sensor Coefficient"] == 1.0, "%s: %r" % (what, values["Closed Loop"]))
    for s in range(4):
        slot = values["Slot %d" % s]
        check((slot["Peak Output"], slot["Loop Period Ms"]) == (1.0, 1), "%s slot %d: %r" % (what, s, slot))


def case_sim_legacy_configs(host, library):
    """The config group road end to end on a simulated Brisant 3 and Ombrel 4:
    "getconfig" shows a fresh device's image as the controller's template (the
    Ombrel without its current-limit group), and a "setconfig" of that document
    with two changed values is written, read back and shown by the next read."""
    with scratch() as work:
        h = Host(host, library, "--device", "0:3", "--device", "1:4", cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        devices = listed(h.port, lambda a: by_id(a, 3) and by_id(a, 4), "the Brisant and the Ombrel")
        check((by_id(devices, 3)["Model"], by_id(devices, 4)["Model"]) == ("Brisant", "Ombrel"), repr(devices))
        for number, model, template in ((3, "Brisant", MOTOR_CONTROLLER_TEMPLATE), (4, "Ombrel", OMBREL_TEMPLATE)):
            query = "&model=%s&id=%d&canbus=" % (model, number)
            values, configs = config_groups(h, query, template)
            check_fresh_controller(values, model)
            if model == "Brisant":
                check(sorted(values["Current Limit"]) ==
                      ["Continuous Current Limit", "Peak Current Duration", "Peak Current Limit"], repr(values))
            else:
                # The Ombrel's record holds its sensor kinds as (kind + 2) mod 16: the
                # zeroed fields of a fresh device read as kind 14.
                check((values["Closed Loop"]["PID 0 Primary Feedback Sensor"],
                       values["Closed Loop"]["PID 1 Aux Feedback Sensor"], values["Remote Sensor"]["Sum Term 0"])
                      == (14, 14, 14), repr(values["Closed Loop"]))

            changed = json.loads(json.dumps(configs))
            changed[0]["Values"]["Neutral Mode"] = 1
            changed[0]["Values"]["Nominal Forward Output"] = 0.5
            body, written = device_route(h, "action=setconfig" + query, json.dumps({"Configs": changed}).encode())
            check(error_of(written) == 0, "%s: %r" % (model, body[:300]))
            again, read = config_groups(h, query, template)
            check(written["Device"]["Configs"] == read, "%s: the read-back shown is not what the next read shows"
                  % model)
            output = again["Motor Output"]
            check((output["Neutral Mode"], output["Nominal Forward Output"]) == (1, 512 / 1023),
                  "%s: %r" % (model, output))
            # Nothing else changed.
            check({k: v for k, v in output.items() if k not in ("Neutral Mode", "Nominal Forward Output")} ==
                  {k: v for k, v in values["Motor Output"].items() if k not in ("Neutral Mode", "Nominal Forward Output")},
                  "%s: %r" % (model, output))
            check(read[1:] == configs[1:], "%s: other groups changed:\n%r\n%r" % (model, read[1:], configs[1:]))
        h.finish()


def case_sim_config_group_choice(host, library):
    """The choice between the two config roads on a simulated Ombrel 4 and Drakmor 1:
    the Ombrel goes through the config groups (its template, with the Glidara
    member's own key added), the Drakmor, which announces the schema configs,
    through its config description document."""
    with scratch() as work:
        h = Host(host, library, "--device", "1:4", "--device", "5:1", cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        devices = listed(h.port, lambda a: by_id(a, 4) and by_id(a, 1), "the Ombrel and the Drakmor")
        values, configs = config_groups(h, "&model=Ombrel&id=4&canbus=", OMBREL_TEMPLATE)
        check(sorted(values["Glidara"]) == ["Acceleration", "Cruise Velocity", "Curve Strength"] and
              type(values["Glidara"]["Curve Strength"]) is int, repr(values["Glidara"]))
        # The members write their own kinds over the template's defaults.
        check(values["Closed Loop"]["PID 1 Polarity"] is False and type(values["Slot 0"]["Loop Period Ms"]) is int,
              repr(values))

        body, doc = device_route(h, "action=getconfig&model=%s&id=1&canbus=" % urllib.parse.quote(by_id(devices, 1)["Model"]))
        check(error_of(doc) == 0 and isinstance(doc.get("Device"), dict), repr(body[:300]))
        groups = doc["Device"]["Configs"]
        check([g["Name"] for g in groups] == DRAKMOR_GROUPS, repr([g.get("Name") for g in groups]))
        check([g["Sort"] for g in groups] == [0] * 18, repr([g.get("Sort") for g in groups]))
        h.finish()


def case_sim_ombrel_selftest(host, library):
    """The text self-test of a simulated Ombrel 4: a controller without sensor
    ports or current measurement, whose bus line shows the voltage alone."""
    with scratch() as work:
        h = Host(host, library, "--device", "1:4", cwd=work)
        h.expect("READY")
        watch_exchanges(h)
        listed(h.port, lambda a: by_id(a, 4), "the Ombrel")
        body, doc = device_route(h, "action=selftest&model=Ombrel&id=4&canbus=")
        check(error_of(doc) == 0, repr(body))
        lines = doc["SelfTest"].split("\n")
        text = "\n".join(lines)
        check(lines[0] == "This device is simulated on the default CAN Bus", text)
        check(re.match(BUILD_LINE, lines[-3]) and lines[-2:] == ['Press "Refresh" to close.', ""], text)
        check("Motor Type: Brushed" in lines and "PID0 (primary)" in lines and "PID1 (aux)" in lines, text)
        check(any(l.startswith("Mode:") and l.endswith(" V]") for l in lines), text)
        bus = [l for l in lines if l.startswith("Bus: ")]
        check(len(bus) == 1 and "I-Supply" not in bus[0] and "Temp" not in bus[0], text)
        check(re.match(r"^Bus: \d+\.\d\dV$", bus[0]), text)
        check(not any("I-Supply" in l for l in lines), text)
        # No sensor ports: neither the quadrature nor the analog input is reported;
        # the own limit inputs are absent and read open.
        for absent in ("Quad/MagEnc(rel)", "Analog: ", "PulseWidth/MagEnc(abs)", "Some frames are missing",
                       "Configurations"):
            check(absent not in text, "%r in:\n%s" % (absent, text))
        at = lines.index("Limit Switches")
        check(lines[at + 1:at + 3] == ["  Forward:Open", "  Reverse:Open"], text)
        h.finish()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__, "cases:", " ".join(CASES), file=sys.stderr)
        return 2
    return reported(CASES[sys.argv[3]], sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
