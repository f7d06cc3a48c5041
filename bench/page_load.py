#!/usr/bin/env python3
"""A real multi-file site loaded in headless Chromium from Vorbel and from nginx, over a delay line.

The site is an admin dashboard as its npm package ships it (admin-lte 3.2.0: index.html with its
stylesheets, scripts, fonts and images: 35 requests and 2.8 MiB on the first load; the plugins
it loads come from the npm packages its build copies them from, at the versions its package.json
asks for). It is fetched with npm once and kept in build-release/page-load-site; --synthetic
serves a generated stand-in of the same shape instead (one index.html and 35 css/js/svg/png/woff2
files, 3 MB), for a machine without the npm registry.

Both servers serve the same copy: `vorbel -h` (offscreen, a folder and vorbel.cfg of its own, as
bench/site_bench.py starts it) on port 80 and nginx as its users run it (keep-alive at its
defaults, Debian's mime.types) on port 8089. Chromium (/usr/bin/chromium, headless, a fresh
profile for every load pair) reaches them at http://10.0.0.2:PORT/ through the delay line of
/work/shared/tools/delayline at each round trip asked for (0, 20 and 60 ms by default), and
loads the page twice: cold (empty cache, no connection open) and then reloaded (a normal reload:
the cache is kept, so what the server marks no-cache is revalidated, 304s). Each round takes
the servers in turn (the order alternating), and the table shows medians over the rounds:
the time to the load event, the requests that went to the network, how many of them were 304,
those answered from the cache without asking, the kilobytes received and the TCP connections
opened for that load (distinct connectionId values in the DevTools network events that no
earlier load of the same browser used). The last table gives vorbel/nginx for each load time.

Needs the machine's network only for npm, the first time. Run as root; the script enters a private network namespace of its own (unshare -n) after
building and fetching what it needs, so nothing it starts touches the machine's network:
    python3 bench/page_load.py [--rounds 5] [--delays 0,20,60] [--synthetic]
        [--vorbel PATH] [--site FOLDER] [--refresh-site]
Needs nginx, chromium, npm (for the site) and a C compiler (for the delay line).
"""
import argparse
import base64
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse
import urllib.request
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import RELEASE, build, end_on_signals, start_nginx, start_vorbel, stop  # noqa: E402

CHROMIUM = "/usr/bin/chromium"
DELAY_LINE = "/work/shared/tools/delayline/setup.sh"
SITE_PACKAGE = "admin-lte@3.2.0"
SITE_CACHE = os.path.join(RELEASE, "page-load-site")
VORBEL_PORT = 80
NGINX_PORT = 8089
FAR_ADDRESS = "10.0.0.2"  # the delay line's far end: packets to it come back to the local servers
NAMESPACE_MARK = "VORBEL_PAGE_LOAD_NETNS"


# The site

def npm_site(target):
    """The dashboard page of the npm package, with the plugins it loads, laid out in target."""
    scratch = tempfile.mkdtemp(prefix="vorbel-page-site-")
    try:
        subprocess.run(["npm", "pack", "--silent", SITE_PACKAGE], cwd=scratch, check=True, stdout=subprocess.DEVNULL)
        archive = next(name for name in os.listdir(scratch) if name.endswith(".tgz"))
        with tarfile.open(os.path.join(scratch, archive)) as tar:
            try:
                tar.extractall(scratch, filter="data")
            except TypeError:  # a Python without extraction filters
                tar.extractall(scratch)
        package = os.path.join(scratch, "package")
        with open(os.path.join(package, "index.html"), encoding="utf-8") as f:
            page = f.read()
        # The package's build copies each plugin out of node_modules; take the plugins the page uses.
        plugins = json.loads(subprocess.run(
            ["node", "-e", "console.log(JSON.stringify(require(process.argv[1])))",
             os.path.join(package, "build", "npm", "Plugins.js")], check=True, capture_output=True, text=True).stdout)
        used = {"/".join(entry["to"].split("/")[:2]) for entry in plugins
                if f'"{"/".join(entry["to"].split("/")[:2])}/' in page}
        wanted = [entry for entry in plugins if "/".join(entry["to"].split("/")[:2]) in used]
        with open(os.path.join(package, "package.json")) as f:
            versions = json.load(f)["dependencies"]
        names = sorted({package_name(entry["from"]) for entry in wanted})
        modules = os.path.join(scratch, "modules")
        os.makedirs(modules)
        with open(os.path.join(modules, "package.json"), "w") as f:
            f.write('{"private": true}\n')
        subprocess.run(["npm", "install", "--ignore-scripts", "--no-audit", "--no-fund", "--no-package-lock",
                        "--loglevel=error"] + [f"{name}@{versions[name]}" for name in names],
                       cwd=modules, check=True, stdout=subprocess.DEVNULL)
        site = os.path.join(scratch, "site")
        os.makedirs(site)
        shutil.copytree(os.path.join(package, "dist"), os.path.join(site, "dist"))
        for entry in wanted:
            source = os.path.join(modules, entry["from"])
            destination = os.path.join(site, entry["to"])
            if os.path.isdir(source):
                shutil.copytree(source, destination, dirs_exist_ok=True)
            elif os.path.isfile(source):
                os.makedirs(os.path.dirname(destination), exist_ok=True)
                shutil.copy2(source, destination)
        # Web fonts and icon sets from other hosts cannot be reached inside the namespace: the page
        # loads what the server under test serves and nothing else.
        lines = [line for line in page.splitlines(keepends=True)
                 if not ('rel="stylesheet"' in line and 'href="http' in line)
                 and not ("<script" in line and 'src="http' in line)]
        with open(os.path.join(site, "index.html"), "w", encoding="utf-8") as f:
            f.write("".join(lines))
        shutil.rmtree(target, ignore_errors=True)
        shutil.move(site, target)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def package_name(node_modules_path):
    parts = node_modules_path.split("/")[1:]
    return "/".join(parts[:2]) if parts[0].startswith("@") else parts[0]


def png(width, height, rng):
    """A valid PNG of noise (which does not compress), so its size is about width * height * 3."""
    rows = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))

    def chunk(kind, data):
        return len(data).to_bytes(4, "big") + kind + data + zlib.crc32(kind + data).to_bytes(4, "big")
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")


def synthetic_site(target):
    """One index.html and 35 files of the kinds and sizes a dashboard loads, about 3 MB in all."""
    rng = random.Random(22)
    shutil.rmtree(target, ignore_errors=True)
    for folder in ("css", "js", "img", "fonts"):
        os.makedirs(os.path.join(target, folder))

    def filler(prefix, size, comment):
        words = ["panel", "grid", "chart", "table", "value", "border", "margin", "widget", "toggle", "menu"]
        text = prefix
        while len(text) < size:
            text += comment % " ".join(rng.choice(words) for _ in range(12))
        return text[:size].encode()
    fonts = [f"fonts/face{i}.woff2" for i in range(4)]
    for i, name in enumerate(fonts):
        with open(os.path.join(target, name), "wb") as f:
            f.write(b"wOF2" + rng.randbytes(rng.choice([60, 75, 80, 95]) * 1024))
    faces = "".join(f"@font-face{{font-family:f{i};src:url(../{name}) format('woff2')}}\n" for i, name in enumerate(fonts))
    uses = "".join(f".f{i}{{font-family:f{i}}}\n" for i in range(len(fonts)))
    styles = [f"css/style{i}.css" for i in range(8)]
    for i, (name, kib) in enumerate(zip(styles, [160, 60, 30, 25, 20, 12, 8, 4])):
        with open(os.path.join(target, name), "wb") as f:
            f.write(filler(faces + uses if i == 0 else "", kib * 1024, "/* %s */\n.c{margin:0}\n"))
    scripts = [f"js/script{i}.js" for i in range(12)]
    for name, kib in zip(scripts, [480, 260, 180, 120, 90, 60, 45, 30, 20, 12, 8, 4]):
        with open(os.path.join(target, name), "wb") as f:
            f.write(filler("", kib * 1024, "// %s\nvar x = (x || 0) + 1;\n"))
    images = []
    for i in range(6):
        images.append(f"img/icon{i}.svg")
        with open(os.path.join(target, images[-1]), "wb") as f:
            f.write(filler('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/>',
                           rng.choice([2, 4, 6, 9]) * 1024, "<!-- %s -->") + b"</svg>")
    for i, side in enumerate([340, 280, 220, 180, 128]):
        images.append(f"img/photo{i}.png")
        with open(os.path.join(target, images[-1]), "wb") as f:
            f.write(png(side, side, rng))
    head = "".join(f'<link rel="stylesheet" href="{name}">\n' for name in styles)
    body = "".join(f'<img src="{name}" alt="">\n' for name in images)
    body += "".join(f'<p class="f{i}">text</p>\n' for i in range(len(fonts)))
    body += "".join(f'<script src="{name}"></script>\n' for name in scripts)
    with open(os.path.join(target, "index.html"), "w") as f:
        f.write(f"<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Dashboard</title>\n{head}</head>\n"
                f"<body>\n{body}</body></html>\n")
    # Files as a site deployed a month ago has them: a browser's heuristic freshness depends on the age.
    month_ago = time.time() - 30 * 86400
    for top, _, names in os.walk(target):
        for name in names:
            os.utime(os.path.join(top, name), (month_ago, month_ago))


def site_summary(folder):
    count = size = 0
    for top, _, names in os.walk(folder):
        for name in names:
            count += 1
            size += os.path.getsize(os.path.join(top, name))
    return f"{count} files, {size / 1024 / 1024:.1f} MiB in the folder"


# Chromium over the DevTools protocol

class DevTools:
    """A DevTools protocol client over one WebSocket (RFC 6455, client side: masked text frames)."""

    def __init__(self, url):
        parts = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                          f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                          f"Sec-WebSocket-Version: 13\r\n\r\n".encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.receive_some()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError(f"DevTools refused the WebSocket: {head[:200]!r}")
        self.last_id = 0
        self.events = []
        self.replies = {}

    def close(self):
        self.sock.close()

    def receive_some(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise ConnectionError("DevTools closed the connection")
        return data

    def take(self, count):
        while len(self.buffer) < count:
            self.buffer += self.receive_some()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def send_frame(self, opcode, payload):
        length = len(payload)
        if length < 126:
            header = bytes([0x80 | opcode, 0x80 | length])
        elif length < 1 << 16:
            header = bytes([0x80 | opcode, 0x80 | 126]) + length.to_bytes(2, "big")
        else:
            header = bytes([0x80 | opcode, 0x80 | 127]) + length.to_bytes(8, "big")
        mask = os.urandom(4)
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes((mask * (length // 4 + 1))[:length], "big"))
        self.sock.sendall(header + mask + masked.to_bytes(length, "big"))

    def receive_message(self):
        message = b""
        while True:
            first, second = self.take(2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(self.take(2), "big")
            elif length == 127:
                length = int.from_bytes(self.take(8), "big")
            mask = self.take(4) if second & 0x80 else None
            payload = self.take(length)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("DevTools closed the WebSocket")
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            message += payload
            if first & 0x80:
                return json.loads(message)

    def receive_until(self, done, timeout):
        end = time.monotonic() + timeout
        while not done():
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("DevTools: no answer in time")
            self.sock.settimeout(left)
            message = self.receive_message()
            if "method" in message:
                self.events.append(message)
            else:
                self.replies[message["id"]] = message

    def call(self, method, params=None, timeout=60):
        self.last_id += 1
        ident = self.last_id
        self.send_frame(0x1, json.dumps({"id": ident, "method": method, "params": params or {}}).encode())
        self.receive_until(lambda: ident in self.replies, timeout)
        reply = self.replies.pop(ident)
        if "error" in reply:
            raise RuntimeError(f"DevTools {method}: {reply['error']}")
        return reply.get("result", {})

    def wait_event(self, method, since, timeout):
        self.receive_until(lambda: any(e["method"] == method for e in self.events[since:]), timeout)


class Browser:
    """Headless Chromium with a fresh profile, and a DevTools connection to its page."""

    def __init__(self, work):
        self.profile = tempfile.mkdtemp(prefix="profile-", dir=work)
        environment = {key: value for key, value in os.environ.items() if "proxy" not in key.lower()}
        self.log = open(os.path.join(work, "chromium.log"), "ab")
        # A session of its own: Chromium's helper processes are in its process group, ended with it.
        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={self.profile}", "--remote-debugging-port=0", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, env=environment, start_new_session=True)
        self.devtools = None
        try:
            port = self.devtools_port()
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=30) as reply:
                targets = json.load(reply)
            page = next(t for t in targets if t["type"] == "page")
            self.devtools = DevTools(page["webSocketDebuggerUrl"])
            self.devtools.call("Network.enable")
            self.devtools.call("Page.enable")
        except BaseException:
            self.close()
            raise
        self.seen_connections = set()

    def devtools_port(self):
        active = os.path.join(self.profile, "DevToolsActivePort")
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise RuntimeError(f"Chromium ended at start, status {self.process.returncode}")
            try:
                with open(active) as f:
                    port = f.readline().strip()
                if port:
                    return int(port)
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("Chromium opened no DevTools port within 60 s")

    def close(self):
        if self.devtools is not None:
            self.devtools.close()
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # helpers still left in the group
        except ProcessLookupError:
            pass
        self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def load(self, method, params):
        """Navigates or reloads; gives the figures of that load, counted up to its load event."""
        devtools = self.devtools
        since = len(devtools.events)
        devtools.call(method, params)
        devtools.wait_event("Page.loadEventFired", since, 30)
        load_ms = devtools.call("Runtime.evaluate", {
            "expression": "performance.getEntriesByType('navigation')[0].loadEventStart",
            "returnByValue": True})["result"]["value"]
        events = devtools.events[since:]
        # Only requests this load sent: the favicon of the load before may still answer meanwhile.
        sent = {e["params"]["requestId"] for e in events if e["method"] == "Network.requestWillBeSent"}
        from_cache = {e["params"]["requestId"] for e in events if e["method"] == "Network.requestServedFromCache"}
        # The status on the wire: for a document revalidated with a 304 the response event shows the 200 kept.
        wire_status = {e["params"]["requestId"]: e["params"].get("statusCode") for e in events
                       if e["method"] == "Network.responseReceivedExtraInfo"}
        network = cached = not_modified = 0
        connections = set()
        for event in events:
            if event["method"] != "Network.responseReceived" or event["params"]["requestId"] not in sent:
                continue
            ident = event["params"]["requestId"]
            response = event["params"]["response"]
            if ident in from_cache or response.get("fromDiskCache") or response.get("fromMemoryCache") \
                    or response.get("fromPrefetchCache"):
                cached += 1
                continue
            network += 1
            not_modified += (wire_status.get(ident) or response.get("status")) == 304
            if response.get("connectionId"):
                connections.add(response["connectionId"])
        received = sum(e["params"].get("encodedDataLength", 0) for e in events
                       if e["method"] == "Network.loadingFinished" and e["params"]["requestId"] in sent)
        opened = len(connections - self.seen_connections)
        self.seen_connections |= connections
        return {"ms": load_ms, "network": network, "304": not_modified, "cached": cached,
                "kib": received / 1024, "conns": opened}


def load_pair(work, url):
    """A cold load of url in a fresh browser, then a normal reload in the same browser."""
    browser = Browser(work)
    try:
        cold = browser.load("Page.navigate", {"url": url})
        time.sleep(0.5)  # a person reloads a moment after the page came up
        again = browser.load("Page.reload", {"ignoreCache": False})
        return cold, again
    finally:
        browser.close()


def load_pair_again_when_stalled(work, url, tries=3):
    """load_pair, in a new browser again when one stalls: now and then headless Chromium takes the
    304 of a reloaded page and then neither asks for anything more nor fires the load event (a
    capture of one such stall shows the server's 304 sent at once, and nothing asked after it). A
    stalled pair is reported and left out of the figures."""
    for attempt in range(tries):
        try:
            return load_pair(work, url)
        except TimeoutError:
            print(f"   (a browser stalled loading {url}; measured again)", flush=True)
    raise RuntimeError(f"the browser stalled {tries} times loading {url}")


# The delay line

def start_delay_line(round_trip_ms, seconds, log):
    """The delay line at this round trip; gives its pid. It ends by itself after seconds."""
    # Its standard error goes to a file: a pipe would stay open, held by the line, until it ends.
    with open(log, "ab") as errors:
        out = subprocess.run([DELAY_LINE, str(round_trip_ms * 1000 // 2), str(seconds)], check=True,
                             stdout=subprocess.PIPE, stderr=errors, text=True).stdout
    return int(out.split()[-1])


def stop_delay_line(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + 5
    while os.path.exists(f"/proc/{pid}") and time.monotonic() < end:
        time.sleep(0.02)


def connect_ms(port):
    """A TCP connect to the far end, timed: the round trip the delay line gives."""
    start = time.monotonic()
    with socket.create_connection((FAR_ADDRESS, port), timeout=10):
        return (time.monotonic() - start) * 1000


# The run

def median_figures(runs):
    return {key: statistics.median(r[key] for r in runs) for key in runs[0]}


def measure(args, site):
    end_on_signals()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    delays = [int(d) for d in args.delays.split(",")]
    work = tempfile.mkdtemp(prefix="vorbel-page-")
    processes = []
    line = None
    try:
        os.chmod(work, 0o755)  # nginx's workers run as another user and must read the site
        root = os.path.join(work, "site")
        shutil.copytree(site, root)
        for top, folders, names in os.walk(root):
            for name in folders:
                os.chmod(os.path.join(top, name), 0o755)
            for name in names:
                os.chmod(os.path.join(top, name), 0o644)
        # The far end's address exists before the servers start, so that they serve it too.
        line = start_delay_line(delays[0], 60, os.path.join(work, "delayline.log"))
        processes.append(start_vorbel(work, root, args.vorbel, port=VORBEL_PORT))
        processes.append(start_nginx(work, root, [(NGINX_PORT, True)], listen="0.0.0.0", mime_types=True))
        servers = [("vorbel", VORBEL_PORT), ("nginx", NGINX_PORT)]
        print(f"site: {site_summary(root)} (the page loads what the column net counts, cold)")
        print(f"{'rtt':>4} {'load':6} {'server':7} | {'load ms':>8} | {'net':>4} {'304':>4} {'cache':>5} "
              f"{'KiB':>6} | {'conns':>5}", flush=True)
        summary = []
        for delay in delays:
            stop_delay_line(line)
            line = start_delay_line(delay, 120 + args.rounds * len(servers) * 90,
                                    os.path.join(work, "delayline.log"))
            measured = statistics.median(connect_ms(VORBEL_PORT) for _ in range(3))
            runs = {(name, kind): [] for name, _ in servers for kind in ("cold", "reload")}
            for turn in range(args.rounds):
                for name, port in servers if turn % 2 == 0 else reversed(servers):
                    cold, again = load_pair_again_when_stalled(work, f"http://{FAR_ADDRESS}:{port}/")
                    runs[(name, "cold")].append(cold)
                    runs[(name, "reload")].append(again)
            print(f"-- {delay} ms round trip (a TCP connect measured {measured:.1f} ms), "
                  f"medians of {args.rounds} rounds")
            for kind in ("cold", "reload"):
                for name, _ in servers:
                    f = median_figures(runs[(name, kind)])
                    print(f"{delay:>4} {kind:6} {name:7} | {f['ms']:>8.0f} | {f['network']:>4.0f} {f['304']:>4.0f} "
                          f"{f['cached']:>5.0f} {f['kib']:>6.0f} | {f['conns']:>5.0f}")
                ratio = (statistics.median(r["ms"] for r in runs[("vorbel", kind)])
                         / statistics.median(r["ms"] for r in runs[("nginx", kind)]))
                summary.append((delay, kind, ratio))
            sys.stdout.flush()
        print(f"\n{'rtt':>4} {'load':6} | vorbel/nginx load time")
        for delay, kind, ratio in summary:
            print(f"{delay:>4} {kind:6} | {ratio:.2f}")
    finally:
        for process in reversed(processes):
            stop(process)
        if line is not None:
            stop_delay_line(line)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--delays", default="0,20,60", help="round trips in ms, comma-separated")
    parser.add_argument("--vorbel", help="this vorbel executable instead of a fresh Release build")
    parser.add_argument("--site", help="serve this folder (with an index.html) instead")
    parser.add_argument("--synthetic", action="store_true", help="a generated site instead of the npm package's")
    parser.add_argument("--refresh-site", action="store_true", help="fetch the npm package's site anew")
    args = parser.parse_args()
    if os.environ.get(NAMESPACE_MARK) == "1":
        try:
            measure(args, args.site)
        except KeyboardInterrupt:
            sys.exit("interrupted; everything the run started has ended")
        return
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark serves port 80 and sets up a network namespace")
    for tool in ("nginx", CHROMIUM, "unshare", "ip", "cc"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing (apt-get install nginx chromium util-linux iproute2 gcc)")
    vorbel = args.vorbel or build()[1]
    site = args.site
    if site is None:
        site = SITE_CACHE + ("-synthetic" if args.synthetic else "")
        if args.refresh_site or not os.path.isfile(os.path.join(site, "index.html")):
            os.makedirs(RELEASE, exist_ok=True)
            try:
                (synthetic_site if args.synthetic else npm_site)(site)
            except (subprocess.CalledProcessError, OSError) as error:
                sys.exit(f"the site could not be made ({error}); --synthetic generates one without npm")
    # Everything that needs the machine's network is done: the rest runs in a namespace of its own.
    command = [sys.executable, os.path.abspath(__file__), "--rounds", str(args.rounds), "--delays", args.delays,
               "--vorbel", os.path.abspath(vorbel), "--site", os.path.abspath(site)]
    environment = dict(os.environ, **{NAMESPACE_MARK: "1"})
    child = subprocess.Popen(["unshare", "-n"] + command, env=environment)  # unshare runs the command in place

    def forward(signum, frame):  # the run inside cleans up after itself: it must not be killed
        child.send_signal(signal.SIGTERM)
    signal.signal(signal.SIGINT, forward)
    signal.signal(signal.SIGTERM, forward)
    sys.exit(child.wait())


if __name__ == "__main__":
    main()
