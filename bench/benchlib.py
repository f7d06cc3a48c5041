"""What the benchmarks in bench/ share: the Release build, and the servers started as their users run them.

Not a benchmark of its own: site_bench.py and page_load.py import it.
"""
import os
import shutil
import signal
import socket
import subprocess
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(TOP, "build-release")


def build():
    """Configures and builds build-release; gives the paths of serve_site and vorbel."""
    subprocess.run(["cmake", "-S", TOP, "-B", RELEASE, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVORBEL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", RELEASE, "--target", "serve_site", "vorbel"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(RELEASE, "bench", "serve_site"), os.path.join(RELEASE, "src", "app", "vorbel")


def wait_for_port(port, deadline=10.0, host="127.0.0.1"):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        with socket.socket() as s:
            if s.connect_ex((host, port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


def start_vorbel(work, root, executable, port=80, name="vorbel", options=None):
    """The program started hidden (-h) from a folder of its own, whose vorbel.cfg names the site.

    Each instance gets its own folder and runtime folder (the one-per-desktop lock lives there), so
    two can run side by side on different ports. options: extra [Native] entries for vorbel.cfg.
    """
    folder = os.path.join(work, name)
    runtime = os.path.join(work, name + "-run")
    os.makedirs(folder)
    os.makedirs(runtime, mode=0o700)
    shutil.copy2(executable, folder)
    with open(os.path.join(folder, "vorbel.cfg"), "w", newline="\r\n") as f:
        f.write(f"[Path]\nSite={root}\n")
        if options:
            f.write("[Native]\n" + "".join(f"{key}={value}\n" for key, value in options.items()))
    environment = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    environment.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=runtime)
    command = [os.path.join(folder, "vorbel"), "-h"] + ([] if port == 80 else ["-p", str(port)])
    process = subprocess.Popen(command, env=environment)
    try:
        wait_for_port(port)
    except RuntimeError:
        stop(process)
        raise
    return process


def start_nginx(work, root, servers, listen="127.0.0.1", mime_types=False, workers=2):
    """nginx with one server block per (port, keepalive) in servers, all serving root.

    keepalive False sets keepalive_timeout 0 (one request per connection); True leaves nginx's
    defaults (75 s, 1000 requests a connection), as its users run it. mime_types includes Debian's
    /etc/nginx/mime.types, which a browser needs (a stylesheet sent as text/plain is not applied).
    """
    conf = os.path.join(work, "nginx.conf")
    blocks = "\n".join(
        f"    server {{ listen {listen}:{port}; root {root};{'' if keepalive else ' keepalive_timeout 0;'} }}"
        for port, keepalive in servers)
    types = "include /etc/nginx/mime.types;\n    default_type application/octet-stream;" if mime_types else ""
    with open(conf, "w") as f:
        f.write(f"""worker_processes {workers};
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 4096; }}
http {{
    {types}
    access_log off;
    sendfile on;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
{blocks}
}}
""")
    process = subprocess.Popen(["nginx", "-c", conf, "-p", work, "-g", "daemon off;"])
    try:
        for port, _ in servers:
            wait_for_port(port)
        # The master listens before it starts its workers, and perf must count the workers too.
        end = time.monotonic() + 10
        while len(process_tree(process.pid)) < workers + 1 and time.monotonic() < end:
            time.sleep(0.05)
    except RuntimeError:
        stop(process)
        raise
    return process


def process_tree(pid):
    """pid and its children (nginx's workers), as a list of strings for perf's -p."""
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split()
    return [str(pid)] + children


def rss_kib(pids):
    """The resident memory of these processes together, in KiB."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                total += int(next(line for line in f if line.startswith("VmRSS:")).split()[1])
        except (OSError, StopIteration):
            pass
    return total


def end_on_signals():
    """SIGINT and SIGTERM end the run through its clean-up (the finally blocks), which they do not
    interrupt: after the first, both are ignored."""
    def end(signum, frame):
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGINT, end)
    signal.signal(signal.SIGTERM, end)


def stop(process, timeout=30):
    """SIGTERM, then SIGKILL when the process has not ended within timeout; gives the seconds taken."""
    if process.poll() is not None:
        return 0.0
    start = time.monotonic()
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    return time.monotonic() - start
