#!/usr/bin/env python3
"""Vorbel against nginx, side by side in one run.

Builds a Release build, serves one fixture site (a 2 KiB index.html, a 64 KiB and an 8 MiB file)
with Vorbel on port 80 and with nginx (two workers, keepalive_timeout 0, access_log off) on another
loopback port, drives both with wrk sending "Connection: close" at 32 and 256 connections, and
prints requests/s, MB/s, p99 latency, errors and the Vorbel/nginx ratios.

A shared machine's noise moves single runs by a fifth and more, so each case runs several rounds,
the two servers taking turns, and the table shows the median of each figure (errors: the sum).

Run as root (port 80), from anywhere:  python3 bench/site_bench.py [--seconds 10] [--rounds 5]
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
NGINX_PORT = 8089


def build():
    subprocess.run(["cmake", "-S", TOP, "-B", os.path.join(TOP, "build-release"), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DVORBEL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(TOP, "build-release"), "--target", "serve_site"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(TOP, "build-release", "bench", "serve_site")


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
    return process


def unit_bytes(text):
    number, unit = re.match(r"([\d.]+)\s*([KMG]?B)", text).groups()
    return float(number) * {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}[unit]


def unit_ms(text):
    number, unit = re.match(r"([\d.]+)(us|ms|s|m)", text).groups()
    return float(number) * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit]


def run_wrk(url, connections, seconds):
    out = subprocess.run(["wrk", "-t2", f"-c{connections}", f"-d{seconds}s", "--latency", "-H", "Connection: close",
                          url], check=True, capture_output=True, text=True).stdout
    errors = 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        errors += sum(int(x) for x in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        errors += int(m.group(1))
    return {
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "mbs": unit_bytes(re.search(r"Transfer/sec:\s+(\S+)", out).group(1)) / 1024 ** 2,
        "p99": unit_ms(re.search(r"\s99%\s+(\S+)", out).group(1)),
        "errors": errors,
    }


def run_in_turns(urls, connections, seconds, rounds):
    """Runs wrk on each URL in turn, rounds times over, and gives each URL's median figures."""
    runs = [[] for _ in urls]
    for _ in range(rounds):
        for url, results in zip(urls, runs):
            results.append(run_wrk(url, connections, seconds))
    return [{key: sum(r[key] for r in results) if key == "errors" else statistics.median(r[key] for r in results)
             for key in results[0]} for results in runs]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    for tool in ("wrk", "nginx"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: apt-get install {tool}")
    serve_site = build()
    work = tempfile.mkdtemp(prefix="vorbel-bench-")
    os.chmod(work, 0o755)  # nginx's workers run as another user and must read the site
    root = os.path.join(work, "site")
    make_site(root)
    vorbel = subprocess.Popen([serve_site, root, "80"])
    nginx = None
    try:
        wait_for_port(80)
        nginx = start_nginx(work, root)
        print(f"{'file':12} {'conns':>5} | {'vorbel rps':>10} {'MB/s':>8} {'p99 ms':>7} {'err':>4} | "
              f"{'nginx rps':>10} {'MB/s':>8} {'p99 ms':>7} {'err':>4} | {'rps x':>6} {'MB/s x':>6}")
        for name, _ in FILES:
            for connections in CONNECTIONS:
                v, n = run_in_turns([f"http://127.0.0.1:80/{name}", f"http://127.0.0.1:{NGINX_PORT}/{name}"],
                                    connections, args.seconds, args.rounds)
                print(f"{name:12} {connections:>5} | {v['rps']:>10.0f} {v['mbs']:>8.1f} {v['p99']:>7.2f} "
                      f"{v['errors']:>4} | {n['rps']:>10.0f} {n['mbs']:>8.1f} {n['p99']:>7.2f} {n['errors']:>4} | "
                      f"{v['rps'] / n['rps']:>6.2f} {v['mbs'] / n['mbs']:>6.2f}", flush=True)
    finally:
        for process in (vorbel, nginx):
            if process is not None:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
