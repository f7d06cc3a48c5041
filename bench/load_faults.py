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
The exit status is 1 when a check fails.

Run from anywhere:  python3 bench/load_faults.py [--seconds 30] [--serve-site PATH]
Without --serve-site it builds serve_site in build-release first.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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
        except FileNotFoundError:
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=30, help="length of the Connection: close run")
    parser.add_argument("--compare-seconds", type=int, default=10, help="length of each run with and without "
                        "the idle crowd")
    parser.add_argument("--serve-site", help="a built serve_site; built in build-release when missing")
    args = parser.parse_args()
    if shutil.which("wrk") is None:
        sys.exit("wrk is missing: apt-get install wrk")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * IDLE_CONNECTIONS)), hard))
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
