#!/usr/bin/env python3
"""Vorbel against nginx, side by side in one run, one request per connection and persistent.

Builds a Release build and serves one fixture site (a 2 KiB index.html, a 64 KiB and an 8 MiB file)
with the program as users run it (`vorbel -h`, offscreen, copied into a folder of its own with its
own vorbel.cfg naming the site) on port 80 and with nginx (two workers, access_log off), all on
loopback, and drives them with wrk:
  close      wrk with "Connection: close" at 32 and 256 connections, against vorbel, the window-less
             site server bench/serve_site and nginx with keepalive_timeout 0;
  keepalive  wrk's default (connections kept open, no Connection header) for 2 KiB and 64 KiB at 32
             and 256 connections and 8 MiB at 32, against vorbel and nginx as its users run it
             (keepalive_timeout and keepalive_requests at their defaults: 75 s, 1000 requests);
             then 1,000 idle persistent connections: the resident memory of an idle `vorbel -h`
             before and with them open (each made one request, then nothing; nginx's beside it) and
             how long a SIGTERM takes to end vorbel while they are open.
The table shows requests/s, MB/s, p99 latency, errors and, where `perf stat` works, the server's
CPU time and context switches per request, then vorbel's ratios to nginx (and to serve_site); a
summary of the ratios closes the run.

A shared machine's noise moves single runs by a fifth and more, so each case runs several rounds,
the servers taking turns, and the table shows the median of each figure (errors: the sum).

Run as root (port 80), best in a network namespace of its own:
    unshare -n bash -c 'ip link set lo up && python3 bench/site_bench.py [--mode close|keepalive|both|idle]
        [--seconds 10] [--rounds 5] [--case index.html:32 ...] [--vorbel PATH --serve-site PATH]'
--mode idle runs only the idle-connection figures; --no-idle leaves them out of keepalive and both.
"""
import argparse
import os
import re
import resource
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import (build, end_on_signals, process_tree, rss_kib, start_nginx, start_vorbel, stop,  # noqa: E402
                      wait_for_port)

FILES = [("index.html", 2 * 1024), ("file64k.bin", 64 * 1024), ("file8m.bin", 8 * 1024 * 1024)]
CLOSE_CASES = [(name, connections) for name, _ in FILES for connections in (32, 256)]
KEEPALIVE_CASES = [("index.html", 32), ("index.html", 256), ("file64k.bin", 32), ("file64k.bin", 256),
                   ("file8m.bin", 32)]
VORBEL_PORT = 80
SERVE_SITE_PORT = 8088
NGINX_CLOSE_PORT = 8089
NGINX_KEEPALIVE_PORT = 8090
IDLE_VORBEL_PORT = 8091
IDLE_CONNECTIONS = 1000


def make_site(root):
    os.makedirs(root)
    for name, size in FILES:
        with open(os.path.join(root, name), "wb") as f:
            os.fchmod(f.fileno(), 0o644)
            if name.endswith(".html"):
                f.write((b"<!doctype html><title>bench</title><p>" + b"x" * size)[:size])
            else:
                f.write(os.urandom(size))


def start_serve_site(root, executable):
    process = subprocess.Popen([executable, root, str(SERVE_SITE_PORT)])
    wait_for_port(SERVE_SITE_PORT)
    return process


def perf_works():
    if shutil.which("perf") is None:
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "task-clock,context-switches", "true"],
                           capture_output=True, text=True)
    return probe.returncode == 0 and "not supported" not in probe.stderr


def unit_bytes(text):
    number, unit = re.match(r"([\d.]+)\s*([KMG]?B)", text).groups()
    return float(number) * {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}[unit]


def unit_ms(text):
    number, unit = re.match(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(number) * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit]


def start_perf(pids, out):
    """Counts the server's CPU time and context switches until it is interrupted."""
    return subprocess.Popen(["perf", "stat", "-x,", "-o", out, "-e", "task-clock,context-switches",
                             "-p", ",".join(pids)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_perf(out):
    counts = {}
    with open(out) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[0].replace(".", "").isdigit():
                counts[fields[2]] = float(fields[0])
    return counts.get("task-clock"), counts.get("context-switches")


def run_wrk(url, connections, seconds, pids, work, close):
    perf = start_perf(pids, os.path.join(work, "perf.csv")) if pids else None
    if perf is not None:
        time.sleep(0.3)  # perf attaches to every thread before the load starts
    # wrk's own 2 s timeout counts the slowest 8 MiB answers at 256 connections as errors.
    command = ["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s", "--latency"]
    if close:
        command += ["-H", "Connection: close"]
    out = subprocess.run(command + [url], check=True, capture_output=True, text=True).stdout
    errors = 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors += sum(int(x) for x in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        errors += int(m.group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    result = {
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "mbs": unit_bytes(re.search(r"Transfer/sec:\s+(\S+)", out).group(1)) / 1024 ** 2,
        "p99": unit_ms(re.search(r"\s99%\s+(\S+)", out).group(1)),
        "errors": errors,
        "cpu_us": float("nan"),
        "cs": float("nan"),
    }
    if perf is not None:
        perf.send_signal(signal.SIGINT)
        perf.wait()
        task_ms, switches = read_perf(os.path.join(work, "perf.csv"))
        if task_ms is not None and switches is not None and requests > 0:
            result["cpu_us"] = task_ms * 1000 / requests
            result["cs"] = switches / requests
    return result


def run_in_turns(servers, path, connections, seconds, rounds, work, close):
    """Runs wrk on each server in turn, rounds times over, and gives each server's median figures."""
    runs = {name: [] for name in servers}
    for _ in range(rounds):
        for name, (port, pids) in servers.items():
            runs[name].append(run_wrk(f"http://127.0.0.1:{port}/{path}", connections, seconds, pids, work, close))
    return {name: {key: sum(r[key] for r in results) if key == "errors" else statistics.median(r[key] for r in results)
                   for key in results[0]} for name, results in runs.items()}


def ratios(figures):
    v, n = figures["vorbel"], figures["nginx"]
    return {"rps": v["rps"] / n["rps"], "mbs": v["mbs"] / n["mbs"], "p99": v["p99"] / n["p99"] if n["p99"] else float("inf"),
            "errors": (v["errors"], n["errors"])}


def print_case(mode, name, connections, figures):
    for server, f in figures.items():
        print(f"{mode:9} {name:12} {connections:>5} {server:10} | {f['rps']:>8.0f} {f['mbs']:>8.1f} "
              f"{f['p99']:>8.2f} {f['errors']:>4} | {f['cpu_us']:>7.1f} {f['cs']:>6.2f}")
    r = ratios(figures)
    line = f"{'':39}   vorbel/nginx: rps {r['rps']:.2f}  MB/s {r['mbs']:.2f}  p99 {r['p99']:.2f}x"
    if "serve_site" in figures:
        line += f";  vorbel/serve_site: rps {figures['vorbel']['rps'] / figures['serve_site']['rps']:.2f}"
    print(line, flush=True)


def print_summary(results):
    print(f"\n{'mode':9} {'case':20} | vorbel/nginx: {'rps':>5} {'MB/s':>5} {'p99':>6} | errors vorbel nginx")
    for mode, name, connections, figures in results:
        r = ratios(figures)
        print(f"{mode:9} {name + ' x ' + str(connections):20} | {'':13} {r['rps']:>5.2f} {r['mbs']:>5.2f} "
              f"{r['p99']:>5.2f}x | {r['errors'][0]:>13} {r['errors'][1]:>5}")


def get(sock, path="/index.html"):
    """One GET on an open connection, read to the end of its body; gives the response head."""
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the response head")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    length = int(m.group(1)) if m else 0
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        body += chunk
    return head.decode("latin-1")


def still_open(sock):
    """Whether the server has kept this connection open (no end of stream waiting to be read)."""
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    events = poller.poll(0)
    if not events:
        return True
    if events[0][1] & (select.POLLHUP | select.POLLERR):
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except OSError:
        return False


def thread_count(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("Threads:")).split()[1])


def idle_crowd(port, pids):
    """Opens IDLE_CONNECTIONS connections, each making one request and then idling; gives the server's
    resident memory (KiB) before and with them, and how many the server kept open."""
    with socket.create_connection(("127.0.0.1", port)) as s:  # warm the server up before the baseline
        get(s)
    time.sleep(1)
    before = rss_kib(pids)
    crowd = []
    try:
        for _ in range(IDLE_CONNECTIONS):
            crowd.append(socket.create_connection(("127.0.0.1", port), timeout=10))
            get(crowd[-1])
        time.sleep(1)
        return before, rss_kib(pids), sum(still_open(s) for s in crowd), crowd
    except BaseException:
        for s in crowd:
            s.close()
        raise


def idle_figures(work, root, vorbel_executable, nginx_pids):
    """Memory of 1,000 idle persistent connections, and a stop with them open."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * IDLE_CONNECTIONS)), hard))
    print(f"\n{IDLE_CONNECTIONS} idle persistent connections (one request each, then nothing):")
    process = start_vorbel(work, root, vorbel_executable, port=IDLE_VORBEL_PORT, name="vorbel-idle")
    crowd = []
    try:
        threads_idle = thread_count(process.pid)
        before, held, kept, crowd = idle_crowd(IDLE_VORBEL_PORT, [process.pid])
        threads_held = thread_count(process.pid)
        print(f"  vorbel: {before / 1024:.1f} MiB idle, {held / 1024:.1f} MiB with them "
              f"(+{(held - before) / 1024:.1f} MiB, {(held - before) / IDLE_CONNECTIONS:.1f} KiB each); "
              f"kept open {kept}; threads {threads_idle} -> {threads_held}")
        took = stop(process, timeout=30)
        print(f"  vorbel: SIGTERM with them open ended it in {took:.3f} s, exit status {process.returncode}",
              flush=True)
    finally:
        for s in crowd:
            s.close()
        stop(process)
    if nginx_pids:
        before, held, kept, crowd = idle_crowd(NGINX_KEEPALIVE_PORT, nginx_pids)
        for s in crowd:
            s.close()
        print(f"  nginx:  {before / 1024:.1f} MiB idle, {held / 1024:.1f} MiB with them "
              f"(+{(held - before) / 1024:.1f} MiB); kept open {kept}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mode", choices=("close", "keepalive", "both", "idle"), default="both")
    parser.add_argument("--no-idle", action="store_true", help="leave out the idle-connection figures")
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--vorbel", help="this vorbel executable instead of a fresh Release build")
    parser.add_argument("--serve-site", help="this serve_site executable instead of a fresh Release build")
    parser.add_argument("--case", action="append", metavar="FILE:CONNS",
                        help="only these cases, in each mode run, e.g. index.html:32 (repeatable)")
    args = parser.parse_args()
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install {tool}")
    measure = perf_works()
    if not measure and args.mode != "idle":
        print("perf stat does not work here: no CPU and context-switch figures", file=sys.stderr)
    serve_site, vorbel = (args.serve_site, args.vorbel) if args.serve_site and args.vorbel else build()
    plan = []
    if args.mode in ("close", "both"):
        plan.append(("close", CLOSE_CASES))
    if args.mode in ("keepalive", "both"):
        plan.append(("keepalive", KEEPALIVE_CASES))
    if args.case:
        chosen = [(name, int(connections)) for name, connections in (case.split(":") for case in args.case)]
        plan = [(mode, chosen) for mode, _ in plan]
    end_on_signals()
    work = tempfile.mkdtemp(prefix="vorbel-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user and must read the site
    root = os.path.join(work, "site")
    make_site(root)
    processes = []
    try:
        nginx = start_nginx(work, root, [(NGINX_CLOSE_PORT, False), (NGINX_KEEPALIVE_PORT, True)])
        processes.append(nginx)
        nginx_pids = process_tree(nginx.pid)
        if plan:
            processes.append(start_serve_site(root, serve_site))
            processes.append(start_vorbel(work, root, vorbel))
            pids = {"serve_site": process_tree(processes[1].pid), "vorbel": process_tree(processes[2].pid),
                    "nginx": nginx_pids}
            print(f"{'mode':9} {'file':12} {'conns':>5} {'server':10} | {'rps':>8} {'MB/s':>8} {'p99 ms':>8} "
                  f"{'err':>4} | {'us/req':>7} {'cs/req':>6}")
            results = []
            for mode, cases in plan:
                ports = {"close": {"serve_site": SERVE_SITE_PORT, "vorbel": VORBEL_PORT, "nginx": NGINX_CLOSE_PORT},
                         "keepalive": {"vorbel": VORBEL_PORT, "nginx": NGINX_KEEPALIVE_PORT}}[mode]
                servers = {name: (port, pids[name] if measure else None) for name, port in ports.items()}
                for name, connections in cases:
                    figures = run_in_turns(servers, name, connections, args.seconds, args.rounds, work,
                                           close=mode == "close")
                    print_case(mode, name, connections, figures)
                    results.append((mode, name, connections, figures))
            print_summary(results)
        if args.mode == "idle" or (args.mode in ("keepalive", "both") and not args.no_idle):
            idle_figures(work, root, vorbel, nginx_pids)
    finally:
        for process in reversed(processes):
            stop(process)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit("interrupted; everything the run started has ended")
