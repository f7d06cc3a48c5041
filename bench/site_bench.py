#!/usr/bin/env python3
"""Vorbel against nginx, side by side in one run.

Builds a Release build and serves one fixture site (a 2 KiB index.html, a 64 KiB and an 8 MiB file)
with three servers on loopback: the program as users run it (`vorbel -h`, offscreen, copied into a
folder of its own with its own vorbel.cfg naming the site) on port 80, the window-less site server
bench/serve_site on another port, and nginx (two workers, keepalive_timeout 0, access_log off). wrk
drives each with "Connection: close" at 32 and 256 connections; the table shows requests/s, MB/s,
p99 latency, errors and, where `perf stat` works, the server's CPU time and context switches per
request, then vorbel's ratios to nginx and to serve_site.

A shared machine's noise moves single runs by a fifth and more, so each case runs several rounds,
the servers taking turns, and the table shows the median of each figure (errors: the sum).

Run as root (port 80), best in a network namespace of its own:
    unshare -n bash -c 'ip link set lo up && python3 bench/site_bench.py [--seconds 10] [--rounds 5]'
"""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILES = [("index.html", 2 * 1024), ("file64k.bin", 64 * 1024), ("file8m.bin", 8 * 1024 * 1024)]
CONNECTIONS = [32, 256]
VORBEL_PORT = 80
SERVE_SITE_PORT = 8088
NGINX_PORT = 8089


def build():
    release = os.path.join(TOP, "build-release")
    subprocess.run(["cmake", "-S", TOP, "-B", release, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVORBEL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", release, "--target", "serve_site", "vorbel"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(release, "bench", "serve_site"), os.path.join(release, "src", "app", "vorbel")


def make_site(root):
    os.makedirs(root)
    for name, size in FILES:
        with open(os.path.join(root, name), "wb") as f:
            os.fchmod(f.fileno(), 0o644)
            if name.endswith(".html"):
                f.write((b"<!doctype html><title>bench</title><p>" + b"x" * size)[:size])
            else:
                f.write(os.urandom(size))


def wait_for_port(port, deadline=10.0):
    import socket
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def start_vorbel(work, root, executable):
    """The program started hidden (-h) from a folder of its own, whose vorbel.cfg names the site."""
    folder = os.path.join(work, "vorbel")
    runtime = os.path.join(work, "run")
    os.makedirs(folder)
    os.makedirs(runtime, mode=0o700)
    shutil.copy2(executable, folder)
    with open(os.path.join(folder, "vorbel.cfg"), "w", newline="\r\n") as f:
        f.write(f"[Path]\nSite={root}\n")
    environment = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    environment.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=runtime)
    process = subprocess.Popen([os.path.join(folder, "vorbel"), "-h"], env=environment)
    wait_for_port(VORBEL_PORT)
    return process


def start_serve_site(root, executable):
    process = subprocess.Popen([executable, root, str(SERVE_SITE_PORT)])
    wait_for_port(SERVE_SITE_PORT)
    return process


def start_nginx(work, root):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes 2;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    keepalive_timeout 0;
    sendfile on;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    server {{ listen 127.0.0.1:{NGINX_PORT}; root {root}; }}
}}
""")
    process = subprocess.Popen(["nginx", "-c", conf, "-p", work, "-g", "daemon off;"])
    wait_for_port(NGINX_PORT)
    # The master listens before it starts its workers, and perf must count the workers too.
    end = time.monotonic() + 10
    while len(process_tree(process.pid)) < 3 and time.monotonic() < end:
        time.sleep(0.05)
    return process


def process_tree(pid):
    """pid and its children (nginx's workers), as a list for perf's -p."""
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [str(pid)] + children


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


def run_wrk(url, connections, seconds, pids, work):
    perf = start_perf(pids, os.path.join(work, "perf.csv")) if pids else None
    if perf is not None:
        time.sleep(0.3)  # perf attaches to every thread before the load starts
    # wrk's own 2 s timeout counts the slowest 8 MiB answers at 256 connections as errors.
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s", "--latency",
                          "-H", "Connection: close", url], check=True, capture_output=True, text=True).stdout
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


def run_in_turns(servers, path, connections, seconds, rounds, work):
    """Runs wrk on each server in turn, rounds times over, and gives each server's median figures."""
    runs = {name: [] for name in servers}
    for _ in range(rounds):
        for name, (port, pids) in servers.items():
            runs[name].append(run_wrk(f"http://127.0.0.1:{port}/{path}", connections, seconds, pids, work))
    return {name: {key: sum(r[key] for r in results) if key == "errors" else statistics.median(r[key] for r in results)
                   for key in results[0]} for name, results in runs.items()}


def print_case(name, connections, figures):
    for server, f in figures.items():
        print(f"{name:12} {connections:>5} {server:10} | {f['rps']:>8.0f} {f['mbs']:>8.1f} {f['p99']:>8.2f} "
              f"{f['errors']:>4} | {f['cpu_us']:>7.1f} {f['cs']:>6.2f}")
    v, n, s = figures["vorbel"], figures["nginx"], figures["serve_site"]
    print(f"{'':29}   vorbel/nginx: rps {v['rps'] / n['rps']:.2f}  MB/s {v['mbs'] / n['mbs']:.2f}  "
          f"p99 {v['p99'] / n['p99']:.2f}x;  vorbel/serve_site: rps {v['rps'] / s['rps']:.2f}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--vorbel", help="this vorbel executable instead of a fresh Release build")
    parser.add_argument("--serve-site", help="this serve_site executable instead of a fresh Release build")
    parser.add_argument("--case", action="append", metavar="FILE:CONNS",
                        help="only these cases, e.g. index.html:32 (repeatable)")
    args = parser.parse_args()
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install {tool}")
    measure = perf_works()
    if not measure:
        print("perf stat does not work here: no CPU and context-switch figures", file=sys.stderr)
    serve_site, vorbel = (args.serve_site, args.vorbel) if args.serve_site and args.vorbel else build()
    cases = [(name, connections) for name, _ in FILES for connections in CONNECTIONS]
    if args.case:
        cases = [(name, int(connections)) for name, connections in (case.split(":") for case in args.case)]
    work = tempfile.mkdtemp(prefix="vorbel-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user and must read the site
    root = os.path.join(work, "site")
    make_site(root)
    processes = []
    try:
        processes.append(start_serve_site(root, serve_site))
        processes.append(start_vorbel(work, root, vorbel))
        processes.append(start_nginx(work, root))
        servers = {
            name: (port, process_tree(process.pid) if measure else None)
            for name, port, process in zip(("serve_site", "vorbel", "nginx"),
                                           (SERVE_SITE_PORT, VORBEL_PORT, NGINX_PORT), processes)
        }
        print(f"{'file':12} {'conns':>5} {'server':10} | {'rps':>8} {'MB/s':>8} {'p99 ms':>8} {'err':>4} | "
              f"{'us/req':>7} {'cs/req':>6}")
        for name, connections in cases:
            print_case(name, connections, run_in_turns(servers, name, connections, args.seconds, args.rounds, work))
    finally:
        for process in processes:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
