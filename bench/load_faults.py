#!/usr/bin/env python3
"""Vorbel's site server under long load, with figures.

Serves a fixture site (a 2 KiB index.html and a 64 KiB file) with serve_site on a free loopback
port and checks, printing what it measures:
  1. wrk for --seconds (30) at 256 connections with "Connection: close": zero socket errors and
     zero non-2xx responses; afterwards the server's threads and open files come back to their
     idle counts (the idle threads that the thread cache parks for reuse end after 10 s);
  2. 1000 idle connections held open, each stopped in a request line: the server's
     threads and memory with them, and requests/s of wrk against the 64 KiB file with them
     compared to a run without them; once they are closed, the counts come back to idle;
  3. SIGTERM while 1000 idle connections are held and wrk runs: the server stops at once.
With --hostile, instead (a run of several minutes), clients that would hold the server, with its
real limits (30 s for silence and for a request's head, 60 s for a reader that
reads nothing, 4096 connections, 64 KiB heads, 1 MiB bodies):
  4. 20 clients that send a byte every 5 s, then 10000 slow clients (silent, or stopped in a
     request line): the connections held, threads and memory, whether a client is served
     meanwhile, and how long until all are closed and serving is back;
  5. 100 readers of a 100 MB file that read nothing: the kernel's TCP memory held, and until when;
  6. body and header bombs: 20 clients announcing 64 MiB bodies, 20 sending 1 MiB bodies and 20
     sending 16 MB of headers: resident memory before, at the peak and 10 s after;
  7. descriptors run out (the server's limit lowered to 128 and held connections taking them):
     CPU time over 2 s, what clients get meanwhile, and how long service takes to come back.
With --flood, instead (--flood-seconds, 10, for each of two floods), a host that would lock every
other client out, from 127.0.0.1 and nine more loopback addresses so that the bound fills without
any one address passing its share of 1024:
  8. 5000 connections opened once and held silent, and
  9. 10000 connections stopped in a request line, each reopened as soon as the server cuts it;
during each, a well-behaved client on 127.0.0.2 asks ten times a second: the share answered, each
within 1 s (at least 99 %), the connections and memory held, and how many were refused or cut.
With --pressure, instead (in a network namespace of its own, entered with unshare -n, so that it
can give the loopback IPv6 addresses; --pressure-seconds, 30, for the first case):
 10. slow readers: 6000 connections from 8 addresses (750 each) ask for an 8 MiB file, never read
     and are reopened when the server closes them; a client from another address asks every
     0.4 s: at least 95 % of at least 50 answered within 1 s; the attacker's CPU share;
 11. an office behind one address: one machine holds 1024 kept connections and reopens those
     that close; a colleague at the same address asks 34 times: at least 95 % answered;
 12. IPv6 neighbours: fd00::2 holds 1024 connections; fd00::3, of the same /64, asks 20 times:
     every one answered;
with the server's threads and memory during each and after it.
The exit status is 1 when a check fails.

Run from anywhere:  python3 bench/load_faults.py [--seconds 30] [--serve-site PATH] [--hostile | --flood | --pressure]
Without --serve-site it builds serve_site in build-release first.
"""
import argparse
import os
import select
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDLE_CONNECTIONS = 1000
SETTLE_SECONDS = 20


def build():
    build_dir = os.path.join(TOP, "build-release")
    subprocess.run(["cmake", "-S", TOP, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVORBEL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "serve_site"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bench", "serve_site")


def make_site(root):
    os.makedirs(root)
    with open(os.path.join(root, "index.html"), "wb") as f:
        f.write((b"<!doctype html><title>load</title><p>" + b"x" * 2048)[:2048])
    with open(os.path.join(root, "file64k.bin"), "wb") as f:
        f.write(os.urandom(64 * 1024))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=10)


def fetch(port, target="/index.html"):
    """The status line of one GET, read to the server's close."""
    with connect(port) as s:
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    return reply.split(b"\r\n", 1)[0].decode()


def listening_sockets(port):
    """The number of sockets listening on port (IPv4 and IPv6), from /proc/net."""
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                local, state = line.split()[1], line.split()[3]
                count += state == "0A" and int(local.rsplit(":", 1)[1], 16) == port
    return count


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names.append(f.read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass  # the thread ended meanwhile
    return names


def wait_until_serving(pid, port):
    """Waits, without connecting, until every listening socket on port has its listener thread:
    a connection would leave a parked thread behind for a while."""
    end = time.monotonic() + SETTLE_SECONDS
    while time.monotonic() < end:
        listeners = listening_sockets(port)
        if listeners and sum("Listener" in name for name in thread_names(pid)) == listeners:
            return
        time.sleep(0.05)
    raise RuntimeError(f"serve_site does not listen on port {port}")


class Figures:
    """Threads, open files and resident memory of a process, from /proc. Connection threads, and
    the idle ones parked for reuse, carry the scheduler's name: they are counted apart too."""


    def __init__(self, pid):
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
        self.threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
        self.rss_kib = int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))
        self.files = len(os.listdir(f"/proc/{pid}/fd"))
        self.connection_threads = sum(name == "Scheduler User" for name in thread_names(pid))

    def __str__(self):
        return (f"{self.threads} threads ({self.connection_threads} of connections or parked), {self.files} open "
                f"files, {self.rss_kib / 1024:.1f} MiB resident")


def settle(pid, is_idle):
    """Seconds until is_idle holds for the server's figures, or None."""
    start = time.monotonic()
    while time.monotonic() - start < SETTLE_SECONDS:
        if is_idle(Figures(pid)):
            return time.monotonic() - start
        time.sleep(0.1)
    return None


def same_counts(idle):
    return lambda now: now.threads == idle.threads and now.files == idle.files


def run_wrk(url, connections, seconds):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "-H", "Connection: close", url],
                         check=True, capture_output=True, text=True).stdout
    errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    non_2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return {
        "requests": int(re.search(r"(\d+) requests in", out).group(1)),
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "socket_errors": sum(int(x) for x in errors.groups()) if errors else 0,
        "socket_error_text": errors.group(0) if errors else "none",
        "non_2xx": int(non_2xx.group(1)) if non_2xx else 0,
    }


class Checks:
    def __init__(self):
        self.failed = []

    def expect(self, condition, text):
        print(f"  {'ok  ' if condition else 'FAIL'} {text}", flush=True)
        if not condition:
            self.failed.append(text)


def back_to_idle(checks, pid, idle, after):
    right_after = Figures(pid)
    took = settle(pid, same_counts(idle))
    print(f"  right after {after}: {right_after}")
    checks.expect(took is not None, f"threads and open files back to idle after {after}"
                  + (f" (in {took:.1f} s)" if took is not None else f": {Figures(pid)}"))


def load_with_close(checks, pid, port, idle, seconds):
    print(f"\n1. wrk {seconds} s, 256 connections, Connection: close, /index.html")
    r = run_wrk(f"http://127.0.0.1:{port}/index.html", 256, seconds)
    print(f"  {r['requests']} requests, {r['rps']:.0f} requests/s; socket errors: {r['socket_error_text']}; "
          f"non-2xx: {r['non_2xx']}")
    checks.expect(r["socket_errors"] == 0, "zero socket errors")
    checks.expect(r["non_2xx"] == 0, "zero non-2xx responses")
    back_to_idle(checks, pid, idle, "the load")


def idle_crowd(checks, pid, port, idle, seconds):
    url = f"http://127.0.0.1:{port}/file64k.bin"
    print(f"\n2. {IDLE_CONNECTIONS} idle connections; wrk {seconds} s, 32 connections, /file64k.bin")
    without = run_wrk(url, 32, seconds)
    settle(pid, same_counts(idle))
    before = Figures(pid)
    crowd = []
    try:
        for _ in range(IDLE_CONNECTIONS):
            crowd.append(connect(port))
            crowd[-1].sendall(b"GET /index.ht")
        # Connections are accepted in the order their first bytes came: once a later one is
        # answered, every idle one has its connection thread.
        checks.expect(fetch(port) == "HTTP/1.1 200 OK", "a request is answered with the crowd held")
        held = Figures(pid)
        print(f"  before the crowd: {before}")
        print(f"  with the crowd:   {held}")
        print(f"  memory per idle connection: {(held.rss_kib - before.rss_kib) / IDLE_CONNECTIONS:.1f} KiB")
        checks.expect(held.threads >= before.threads + IDLE_CONNECTIONS, "one thread per idle connection")
        with_crowd = run_wrk(url, 32, seconds)
        ratio = with_crowd["rps"] / without["rps"]
        print(f"  requests/s without the crowd {without['rps']:.0f}, with it {with_crowd['rps']:.0f} "
              f"({ratio:.2f} of it)")
        for r in (without, with_crowd):
            checks.expect(r["socket_errors"] == 0 and r["non_2xx"] == 0, "zero errors: " + r["socket_error_text"])
    finally:
        for s in crowd:
            s.close()
    back_to_idle(checks, pid, idle, "closing the crowd")


def stop_under_load(checks, server, port):
    print(f"\n3. SIGTERM with {IDLE_CONNECTIONS} idle connections and wrk at 256 connections running")
    crowd = [connect(port) for _ in range(IDLE_CONNECTIONS)]
    for s in crowd:
        s.sendall(b"GET /index.ht")
    load = subprocess.Popen(["wrk", "-t2", "-c256", "-d4s", "-H", "Connection: close",
                             f"http://127.0.0.1:{port}/file64k.bin"], stdout=subprocess.DEVNULL)
    try:
        time.sleep(2)
        held = Figures(server.pid)
        started = time.monotonic()
        server.send_signal(signal.SIGTERM)
        code = server.wait(timeout=60)
        took = time.monotonic() - started
        print(f"  at the stop: {held}")
        checks.expect(code == 0, f"serve_site stopped with status {code} in {took:.2f} s")
    finally:
        load.wait()
        for s in crowd:
            s.close()


def cpu_seconds(pid):
    """User and system CPU time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tcp_memory_kib():
    """The kernel's memory in TCP buffers, all sockets together, from /proc/net/sockstat."""
    with open("/proc/net/sockstat") as f:
        pages = int(re.search(r"^TCP:.* mem (\d+)", f.read(), re.M).group(1))
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


def closed_by_server(sock, wait=0.0):
    """Whether the server has closed sock (or reset it), waiting up to wait seconds."""
    sock.settimeout(wait if wait > 0 else 0.001)
    try:
        return sock.recv(65536) == b""
    except (socket.timeout, BlockingIOError):
        return False
    except OSError:
        return True


def try_fetch(port, target="/index.html", timeout=5):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        return reply.split(b"\r\n", 1)[0].decode() or "closed without a reply"
    except socket.timeout:
        return f"no reply within {timeout} s"
    except OSError as e:
        return f"error {e.errno}"


def wait_for(condition, limit):
    """Seconds until condition() holds, polled every 0.2 s, or None after limit seconds."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if condition():
            return time.monotonic() - start
        time.sleep(0.2)
    return None


def slow_clients(checks, pid, port, idle):
    total = 10000
    print(f"\n4. 20 clients send a byte every 5 s; then {total} slow clients: half silent, half stopped in a "
          "request line")
    before = Figures(pid)
    crowd, dribblers = [], []
    started = time.monotonic()
    try:
        for _ in range(20):
            s = connect(port)
            s.sendall(b"G")
            dribblers.append(s)
        for i in range(total):
            s = connect(port)
            if i % 2:
                s.sendall(b"GET /index.ht")
            crowd.append(s)
        print(f"  {time.monotonic() - started:.1f} s to open them")
        time.sleep(3)
        held = Figures(pid)
        refused = sum(closed_by_server(s) for s in crowd)
        print(f"  before: {before}")
        print(f"  3 s later: {held}; {refused} of the {total} closed at once by the server")
        checks.expect(held.connection_threads <= 4096 + 64, "at most about 4096 connections held")
        print(f"  a client during the flood: {try_fetch(port)}")
        open_dribblers = list(dribblers)
        closed_at = []
        while open_dribblers and time.monotonic() - started < 90:
            for s in list(open_dribblers):
                if closed_by_server(s):
                    closed_at.append(time.monotonic() - started)
                    open_dribblers.remove(s)
                else:
                    try:
                        s.sendall(b"E")
                    except OSError:
                        pass
            time.sleep(5)
        checks.expect(not open_dribblers and 25 < min(closed_at) and max(closed_at) < 45,
                      f"clients sending a byte every 5 s closed after {min(closed_at or [0]):.0f} to "
                      f"{max(closed_at or [0]):.0f} s")
        took = wait_for(lambda: all(closed_by_server(s) for s in crowd), 60)
        checks.expect(took is not None, f"every slow client closed by the server "
                      f"{time.monotonic() - started:.0f} s after the first connected")
        status = try_fetch(port)
        checks.expect(status == "HTTP/1.1 200 OK", f"a client after the flood: {status}")
        print(f"  after: {Figures(pid)}")
    finally:
        for s in crowd + dribblers:
            s.close()
    back_to_idle(checks, pid, idle, "the slow clients")


def stalled_readers(checks, pid, port, root):
    count = 100
    print(f"\n5. {count} readers of a 100 MB file that read nothing")
    with open(os.path.join(root, "file100m.bin"), "wb") as f:
        f.write(os.urandom(1 << 20) * 100)
    base = tcp_memory_kib()
    readers = []
    try:
        for _ in range(count):
            s = connect(port)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /file100m.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            readers.append(s)
        started = time.monotonic()
        time.sleep(5)
        peak = tcp_memory_kib()
        print(f"  TCP memory: {base / 1024:.1f} MiB before, {peak / 1024:.1f} MiB with them, {Figures(pid)}")
        took = wait_for(lambda: tcp_memory_kib() < base + (peak - base) / 10, 90)
        checks.expect(took is not None, f"stalled readers dropped and their TCP memory freed "
                      f"{time.monotonic() - started:.0f} s after they stopped reading "
                      f"({tcp_memory_kib() / 1024:.1f} MiB left)")
    finally:
        for s in readers:
            s.close()
        os.remove(os.path.join(root, "file100m.bin"))


def bombs(checks, pid, port):
    print("\n6. 20 clients announcing 64 MiB bodies, 20 sending 1 MiB bodies, 20 sending 16 MB of headers")
    body = b"b" * (1 << 20)
    header = b"X-Bomb: " + b"h" * 16000 + b"\r\n"
    before = Figures(pid).rss_kib
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    statuses = []

    def bomb(head, payload, repeat):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
                s.sendall(head)
                try:
                    for _ in range(repeat):
                        s.sendall(payload)
                except OSError:
                    pass
                reply = b""
                while chunk := s.recv(65536):
                    reply += chunk
        except OSError:
            reply = b""
        statuses.append(reply.split(b"\r\n", 1)[0].decode() or "closed")

    threads = []
    for _ in range(20):
        threads.append(threading.Thread(target=bomb, args=(
            b"POST / HTTP/1.1\r\nContent-Length: 67108864\r\n\r\n", body, 64)))
        threads.append(threading.Thread(target=bomb, args=(
            b"POST /index.html HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", body, 1)))
        threads.append(threading.Thread(target=bomb, args=(b"GET / HTTP/1.1\r\n", header, 1000)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    with open(f"/proc/{pid}/status") as f:
        peak = int(re.search(r"^VmHWM:\s+(\d+)", f.read(), re.M).group(1))
    time.sleep(10)
    after = Figures(pid).rss_kib
    print(f"  answers: " + ", ".join(f"{statuses.count(s)} x {s}" for s in sorted(set(statuses))))
    print(f"  resident memory: {before / 1024:.1f} MiB before, {peak / 1024:.1f} MiB at the peak, "
          f"{after / 1024:.1f} MiB 10 s after")
    checks.expect(peak - before < 64 * 1024, "the peak stays within 64 MiB of the start")
    checks.expect(after - before < 16 * 1024, "memory goes back to within 16 MiB of the start")


def descriptors(checks, server, port):
    print("\n7. descriptors run out: the server's limit lowered to 128, held connections take them")
    resource.prlimit(server.pid, resource.RLIMIT_NOFILE, (128, 128))
    held = []
    try:
        for _ in range(200):
            s = connect(port)
            s.sendall(b"GET /index.ht")
            held.append(s)
        time.sleep(2)
        cpu = cpu_seconds(server.pid)
        time.sleep(2)
        cpu = cpu_seconds(server.pid) - cpu
        print(f"  {Figures(server.pid)}")
        checks.expect(cpu < 0.2, f"CPU time over 2 s with descriptors exhausted: {cpu:.2f} s")
        answers = [try_fetch(port, timeout=2) for _ in range(5)]
        print(f"  clients meanwhile: {answers}")
    finally:
        for s in held:
            s.close()
    started = time.monotonic()
    took = wait_for(lambda: try_fetch(port) == "HTTP/1.1 200 OK", 20)
    checks.expect(took is not None, f"served again {time.monotonic() - started:.2f} s after the descriptors "
                  "were freed")


FLOOD_ADDRESSES = ["127.0.0.1"] + [f"127.0.1.{i}" for i in range(1, 10)]


def flood_connect(port, i, line):
    """A connection of the flood from its i-th address, having sent line; None when refused."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2,
                                     source_address=(FLOOD_ADDRESSES[i % len(FLOOD_ADDRESSES)], 0))
        if line:
            s.sendall(line)
        return s
    except OSError:
        return None


def probe_while(port, seconds):
    """Asks for /index.html from 127.0.0.2 ten times a second for seconds: (answered within 1 s, asked)."""
    answered, asked = 0, 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked += 1
        begun = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1, source_address=("127.0.0.2", 0)) as s:
                s.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                reply = b""
                while time.monotonic() - begun < 1 and (chunk := s.recv(65536)):
                    reply += chunk
            answered += reply.startswith(b"HTTP/1.1 200 ") and time.monotonic() - begun < 1
        except OSError:
            pass
        time.sleep(max(0.0, 0.1 - (time.monotonic() - begun)))
    return answered, asked


def flood(checks, pid, port, idle, seconds):
    for number, total, line, reopen in ((8, 5000, b"", False), (9, 10000, b"GET /index.ht", True)):
        what = "silent, opened once" if not reopen else "stopped in a request line, reopened when cut"
        print(f"\n{number}. {total} connections {what}, from {len(FLOOD_ADDRESSES)} addresses")
        crowd = [flood_connect(port, i, line) for i in range(total)]
        stop = threading.Event()
        reopened = [0]

        def keep_open():
            while not stop.is_set():
                for i, s in enumerate(crowd):
                    if stop.is_set():
                        break
                    if s is None or closed_by_server(s):
                        if s is not None:
                            s.close()
                        crowd[i] = flood_connect(port, i, line)
                        reopened[0] += 1

        keeper = threading.Thread(target=keep_open) if reopen else None
        try:
            if keeper:
                keeper.start()
            answered, asked = probe_while(port, seconds)
            held = Figures(pid)
            print(f"  {sum(s is not None for s in crowd)} of the flood connected; {reopened[0]} reopened")
            print(f"  held: {held}")
            checks.expect(asked and answered >= 0.99 * asked,
                          f"a client elsewhere answered within 1 s {answered} of {asked} times")
            checks.expect(held.rss_kib < 200 * 1024, f"resident memory {held.rss_kib // 1024} MiB under 200 MiB")
        finally:
            stop.set()
            if keeper:
                keeper.join()
            for s in crowd:
                if s is not None:
                    s.close()
        back_to_idle(checks, pid, idle, "the flood")


READER_ADDRESSES = [f"127.0.2.{i}" for i in range(1, 9)]
PROBE_ADDRESS = "127.0.0.2"
OFFICE_ADDRESS = "127.0.0.5"
IPV6_HOLDER, IPV6_NEIGHBOUR = "fd00::2", "fd00::3"


def enter_namespace():
    """Runs this script again in a network namespace of its own, unless it runs in one already:
    its loopback gets the IPv6 addresses of case 12, and nothing else on the machine is flooded."""
    if os.environ.get("VORBEL_BENCH_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for address in (IPV6_HOLDER, IPV6_NEIGHBOUR):
            subprocess.run(["ip", "-6", "addr", "add", f"{address}/64", "dev", "lo", "nodad"], check=True)
        return
    env = dict(os.environ, VORBEL_BENCH_NETNS="1")
    sys.exit(subprocess.run(["unshare", "-n", sys.executable] + sys.argv, env=env).returncode)


def attack_with_readers(port, total):
    """The attacker of case 10, run as a process of its own: total connections from the reader
    addresses, each asking for the 8 MiB file and reading nothing, each reopened once the server
    closes or resets it. Non-blocking, so that a connect the full queue holds back stalls no other."""
    poller = select.epoll()
    sockets = {}

    def open_one(i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((READER_ADDRESSES[i % len(READER_ADDRESSES)], 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sockets[s.fileno()] = (s, i, False)
        poller.register(s.fileno(), select.EPOLLOUT | select.EPOLLRDHUP)

    for i in range(total):
        open_one(i)
    while True:
        for fd, events in poller.poll(1):
            s, i, asked = sockets[fd]
            if events & (select.EPOLLERR | select.EPOLLHUP | select.EPOLLRDHUP):
                poller.unregister(fd)
                del sockets[fd]
                s.close()
                open_one(i)
            elif events & select.EPOLLOUT and not asked:
                try:
                    s.send(b"GET /file8m.bin HTTP/1.1\r\nHost: x\r\n\r\n")
                except OSError:
                    continue
                sockets[fd] = (s, i, True)
                poller.modify(fd, select.EPOLLRDHUP)


def probe_once(port, source, limit=1.0, family=socket.AF_INET, host="127.0.0.1"):
    """One request from source on a connection of its own: whether it was answered 200 within limit."""
    begun = time.monotonic()
    try:
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.settimeout(limit)
            s.bind((source, 0))
            s.connect((host, port))
            s.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            reply = b""
            while time.monotonic() - begun < limit and (chunk := s.recv(65536)):
                reply += chunk
        return reply.startswith(b"HTTP/1.1 200 ") and time.monotonic() - begun < limit
    except OSError:
        return False


def slow_reader_flood(checks, pid, port, root, seconds):
    total = 6000
    print(f"\n10. {total} readers of an 8 MiB file from {len(READER_ADDRESSES)} addresses, reading nothing, "
          f"reopened when closed, {seconds} s; a client from {PROBE_ADDRESS} every 0.4 s")
    with open(os.path.join(root, "file8m.bin"), "wb") as f:
        f.write(os.urandom(1 << 20) * 8)
    attacker = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--attack-readers", str(port),
                                 str(total)])
    try:
        time.sleep(3)
        cpu_before, begun = cpu_seconds(attacker.pid), time.monotonic()
        answered, asked, peak = 0, 0, Figures(pid)
        while asked < 50 or time.monotonic() - begun < seconds:
            start = time.monotonic()
            answered += probe_once(port, PROBE_ADDRESS)
            asked += 1
            if asked % 10 == 0:
                now = Figures(pid)
                peak = now if now.threads > peak.threads else peak
            time.sleep(max(0.0, 0.4 - (time.monotonic() - start)))
        share = (cpu_seconds(attacker.pid) - cpu_before) / (time.monotonic() - begun)
        print(f"  during the flood (most threads seen): {peak}")
        print(f"  the attacker's CPU share: {share * 100:.0f} % of one core")
        checks.expect(answered >= 0.95 * asked, f"a client elsewhere answered within 1 s {answered} of {asked} times")
    finally:
        attacker.kill()
        attacker.wait()
        os.remove(os.path.join(root, "file8m.bin"))


def hold_kept(port, source, count, family=socket.AF_INET, host="127.0.0.1"):
    """count connections from source that each got one answer and are kept: the open ones."""
    held = []
    for _ in range(count):
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
            s.settimeout(5)
            s.bind((source, 0))
            s.connect((host, port))
            s.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n")
            if s.recv(65536).startswith(b"HTTP/1.1 200 "):
                held.append(s)
                continue
            s.close()
        except OSError:
            pass
    return held


def office(checks, pid, port, idle):
    print(f"\n11. one machine at {OFFICE_ADDRESS} holds 1024 kept connections and reopens those that close; "
          "a colleague at the same address asks 34 times")
    held = hold_kept(port, OFFICE_ADDRESS, 1024)
    stop = threading.Event()

    def reopen():
        while not stop.is_set():
            for i, s in enumerate(held):
                if stop.is_set():
                    break
                if closed_by_server(s):
                    s.close()
                    held[i:i + 1] = hold_kept(port, OFFICE_ADDRESS, 1) or [s]

    keeper = threading.Thread(target=reopen)
    keeper.start()
    try:
        print(f"  the machine holds {len(held)}; {Figures(pid)}")
        answered = 0
        for _ in range(34):
            answered += probe_once(port, OFFICE_ADDRESS, limit=5)
            time.sleep(0.2)
        checks.expect(answered >= 0.95 * 34, f"the colleague answered {answered} of 34 times")
    finally:
        stop.set()
        keeper.join()
        for s in held:
            s.close()
    back_to_idle(checks, pid, idle, "the office")


def ipv6_neighbours(checks, pid, port, idle):
    print(f"\n12. {IPV6_HOLDER} holds 1024 connections; {IPV6_NEIGHBOUR}, of the same /64, asks 20 times")
    held = hold_kept(port, IPV6_HOLDER, 1024, socket.AF_INET6, "::1")
    try:
        print(f"  {IPV6_HOLDER} holds {len(held)}; {Figures(pid)}")
        answered = sum(probe_once(port, IPV6_NEIGHBOUR, 5, socket.AF_INET6, "::1") for _ in range(20))
        checks.expect(answered == 20, f"the neighbour answered {answered} of 20 times")
    finally:
        for s in held:
            s.close()
    back_to_idle(checks, pid, idle, "the IPv6 neighbours")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30, help="length of the Connection: close run")
    parser.add_argument("--compare-seconds", type=int, default=10, help="length of each run with and without "
                        "the idle crowd")
    parser.add_argument("--serve-site", help="a built serve_site; built in build-release when missing")
    parser.add_argument("--hostile", action="store_true", help="the hostile clients instead (several minutes)")
    parser.add_argument("--flood", action="store_true", help="one host flooding the connection bound instead")
    parser.add_argument("--flood-seconds", type=int, default=10, help="length of each flood")
    parser.add_argument("--pressure", action="store_true", help="slow readers, an office and IPv6 neighbours "
                        "instead")
    parser.add_argument("--pressure-seconds", type=int, default=30, help="length of the slow readers' flood")
    parser.add_argument("--attack-readers", nargs=2, type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.attack_readers:
        attack_with_readers(*args.attack_readers)
    if args.pressure:
        enter_namespace()
    if shutil.which("wrk") is None and not args.pressure:
        sys.exit("wrk is missing: apt-get install wrk")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 24 * IDLE_CONNECTIONS)), hard))
    serve_site = args.serve_site or build()
    work = tempfile.mkdtemp(prefix="vorbel-load-")
    root = os.path.join(work, "site")
    make_site(root)
    port = free_port()
    server = subprocess.Popen([serve_site, root, str(port)])
    checks = Checks()
    try:
        wait_until_serving(server.pid, port)
        idle = Figures(server.pid)
        print(f"serve_site {server.pid} on port {port}, idle: {idle}")
        if args.pressure:
            slow_reader_flood(checks, server.pid, port, root, args.pressure_seconds)
            back_to_idle(checks, server.pid, idle, "the slow readers")
            office(checks, server.pid, port, idle)
            ipv6_neighbours(checks, server.pid, port, idle)
        elif args.flood:
            flood(checks, server.pid, port, idle, args.flood_seconds)
        elif args.hostile:
            slow_clients(checks, server.pid, port, idle)
            stalled_readers(checks, server.pid, port, root)
            bombs(checks, server.pid, port)
            descriptors(checks, server, port)
        else:
            load_with_close(checks, server.pid, port, idle, args.seconds)
            idle_crowd(checks, server.pid, port, idle, args.compare_seconds)
            stop_under_load(checks, server, port)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)
    print(f"\n{'all checks passed' if not checks.failed else 'FAILED: ' + '; '.join(checks.failed)}")
    sys.exit(1 if checks.failed else 0)


if __name__ == "__main__":
    main()
