#!/usr/bin/env python3
"""Live reload as projects use it: memory, reload time, a rebuilt root and the watches it takes.

Runs `vorbel -h --live-reload` (the executable given, build/src/app/vorbel by default) on a site of
its own in a temporary folder and prints, for that executable:

- memory: the resident memory of the idle server, then with 100 clients that asked for an 8 MiB
  page and read nothing (each socket's receive buffer held small), after 3 s;
- reload: headless Chromium (/usr/bin/chromium) shows a page, the page is saved 11 times, and the
  time from each save to the reloaded page's load event is taken (median);
- rebuild: `rm -rf root` and the site copied back, as a clean build does: the reloads that follow
  within 3 s, the time from the end of the copy to the last of them, what the tab shows then and
  whether one more save still reloads it;
- watches: the inotify watches the program holds for a site of 3 folders with a symbolic link to
  /usr in it.

    python3 bench/live_reload_bench.py [--vorbel PATH] [--port 8097] [--skip-browser]

Compare two builds by running it once with each executable. Chromium comes from page_load.py.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import TOP, rss_kib, start_vorbel, stop  # noqa: E402

PAGE = """<!doctype html><html><head><title>bench</title><link rel="stylesheet" href="style.css"></head>
<body><p id="mark">{mark}</p></body></html>
"""


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def make_site(root, mark="first"):
    write(os.path.join(root, "index.html"), PAGE.format(mark=mark))
    write(os.path.join(root, "style.css"), "p { color: black }\n")
    write(os.path.join(root, "docs", "page.html"), "<p>docs</p>")
    write(os.path.join(root, "img", "note.txt"), "x")


def live_vorbel(work, root, executable, port, name):
    return start_vorbel(work, root, executable, port=port, name=name, options={"LiveReload": "00000001"})


def memory(work, executable, port):
    root = os.path.join(work, "big-site")
    make_site(root)
    filler = "<p>" + "x" * 1020 + "</p>\n"
    with open(os.path.join(root, "big.html"), "w") as f:
        f.write("<!doctype html><html><body>\n")
        f.write(filler * (8 * 1024))
        f.write("</body></html>\n")
    process = live_vorbel(work, root, executable, port, "memory")
    try:
        time.sleep(1)
        idle = rss_kib([process.pid])
        clients = []
        for _ in range(100):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", port))
            s.sendall(b"GET /big.html HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n")
            clients.append(s)
        time.sleep(3)
        stalled = rss_kib([process.pid])
        for s in clients:
            s.close()
        return idle, stalled
    finally:
        stop(process)


def watch_count(pid):
    """The inotify watches of the process, from its descriptors' fdinfo."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != "anon_inode:inotify":
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                count += sum(1 for line in f if line.startswith("inotify wd:"))
        except OSError:
            pass
    return count


def watches(work, executable, port):
    root = os.path.join(work, "linked-site")
    make_site(root)
    os.symlink("/usr", os.path.join(root, "usr"))
    process = live_vorbel(work, root, executable, port, "watches")
    try:
        # The first walk ends before the watcher waits; a walk of /usr takes a few seconds.
        last, same_since = -1, time.monotonic()
        end = time.monotonic() + 60
        while time.monotonic() < end and time.monotonic() - same_since < 2:
            count = watch_count(process.pid)
            if count != last:
                last, same_since = count, time.monotonic()
            time.sleep(0.2)
        return last
    finally:
        stop(process)


class PageWatch:
    """A page in headless Chromium, and the loads of it that follow."""

    def __init__(self, work, url):
        from page_load import Browser
        self.browser = Browser(work)
        self.devtools = self.browser.devtools
        since = len(self.devtools.events)
        self.devtools.call("Page.navigate", {"url": url})
        self.devtools.wait_event("Page.loadEventFired", since, 30)
        # The script's channel opens after the load; give it its moment.
        time.sleep(1)

    def loads_since(self, since):
        return [e for e in self.devtools.events[since:] if e["method"] == "Page.loadEventFired"]

    def wait_load(self, since, timeout):
        try:
            self.devtools.wait_event("Page.loadEventFired", since, timeout)
        except Exception:
            return None
        return time.monotonic()

    def close(self):
        self.browser.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vorbel", default=os.path.join(TOP, "build", "src", "app", "vorbel"))
    parser.add_argument("--port", type=int, default=8097)
    parser.add_argument("--skip-browser", action="store_true")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="live-reload-bench-")
    try:
        idle, stalled = memory(work, args.vorbel, args.port)
        print(f"memory: idle {idle / 1024:.1f} MiB, 100 stalled clients of an 8 MiB page "
              f"{stalled / 1024:.1f} MiB (+{(stalled - idle) / 1024:.1f} MiB)")
        print(f"watches: {watches(work, args.vorbel, args.port + 1)} with a link to /usr in a site of 3 folders")
        if not args.skip_browser:
            times, loads = reload_times(work, args.vorbel, args.port + 2)
            if times:
                print(f"reload: median {statistics.median(times):.0f} ms after a save "
                      f"({len(times)} of 11 saves reloaded; {min(times):.0f} to {max(times):.0f} ms)")
            else:
                print("reload: no save reloaded the page")
            print(f"rebuild: {loads[0]} reload(s) after rm -rf root and a copy back"
                  + (f", the last {loads[1]:.0f} ms after the copy ended" if loads[1] is not None else "")
                  + f"; the tab shows {loads[2]!r}, and a save after it "
                  + ("reloads it" if loads[3] else "reloads nothing"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def reload_times(work, executable, port):
    """The ms from each of 11 saves to the reload, and the rebuild's reloads as (count, ms from the
    copy's end to the last)."""
    root = os.path.join(work, "site")
    make_site(root)
    process = live_vorbel(work, root, executable, port, "reload")
    page = None
    try:
        page = PageWatch(work, f"http://127.0.0.1:{port}/")
        times = []
        for i in range(11):
            since = len(page.devtools.events)
            saved = time.monotonic()
            write(os.path.join(root, "index.html"), PAGE.format(mark=f"save {i}"))
            loaded = page.wait_load(since, 10)
            if loaded is not None:
                times.append((loaded - saved) * 1000)
            time.sleep(0.5)
        copy = os.path.join(work, "site-copy")
        shutil.copytree(root, copy)
        since = len(page.devtools.events)
        shutil.rmtree(root)
        time.sleep(0.3)
        subprocess.run(["cp", "-r", copy, root], check=True)
        copied = time.monotonic()
        stamps = []
        end = copied + 3
        while time.monotonic() < end:
            seen = len(page.loads_since(since))
            if page.wait_load(len(page.devtools.events), end - time.monotonic()) is not None:
                stamps.append(time.monotonic())
            elif len(page.loads_since(since)) == seen:
                break
        loads = len(page.loads_since(since))
        last = (stamps[-1] - copied) * 1000 if stamps else None
        # Where the tab is now, and whether it still listens: one more save must reload it.
        shown = page.devtools.call("Runtime.evaluate", {
            "expression": "(document.getElementById('mark') || {}).textContent || 'no page'",
            "returnByValue": True})["result"].get("value")
        since = len(page.devtools.events)
        write(os.path.join(root, "index.html"), PAGE.format(mark="after the rebuild"))
        listening = page.wait_load(since, 5) is not None
        return times, (loads, last, shown, listening)
    finally:
        if page is not None:
            page.close()
        stop(process)


if __name__ == "__main__":
    main()
