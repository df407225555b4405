#!/usr/bin/python3
"""Window benchmarks of the desktop program under a private Xvfb.

  start to first paint   median of 10 starts (test build, first-paint trace),
                         beside the same for a WebKitGTK window made with the
                         program's own WebKit settings and environment that
                         shows one line (bench/webview_floor.cpp): the floor;
                         and for reference the floor with its line served
                         through a URI scheme of its own, as the interface
                         comes through the program's asset protocol, and the
                         same window with WebKit's defaults (compositing,
                         painting threads)
  memory after start     PSS summed over the program and its helper processes,
                         beside the same for the floors; median of 5 starts;
                         on a first run (the wizard's first page) and with a
                         workspace (the status panel, a usual start's view)
  embedded interface     the interface's files as built and as the program
                         carries them (Brotli blobs, one per distinct file)
  invoke round trip      1000 calls of a trivial command from the page (timed in
                         blocks of 10: the page's clock ticks in milliseconds),
                         driven through WebKitWebDriver, for each build
The machine's load average is printed at the start and the end.

The starts of the programs and the floor take turns, so that what else runs on
the machine weighs on each alike: the PSS of shared libraries moves with the
number of other processes that map them, and the times with the load.

Usage: bench/window_bench.py BUILD_DIR [PROGRAM...]
  PROGRAM   other builds of the program to measure beside this one's and the
            floor (e.g. a copy of an earlier build, for before and after)
"""
import http.client
import json
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PROGRAM = os.path.join(BUILD, "tallowick-desktop-test")
FLOOR = (os.path.join(BUILD, "bench", "tools", "webview_floor"),)
DEFAULTS_FLOOR = FLOOR + ("--webkit-defaults",)
SCHEME_FLOOR = FLOOR + ("--through-scheme",)
UI_DIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "dist")
EMBEDDED_OBJECT = os.path.join(BUILD, "src", "shell", "CMakeFiles", "tallowick_desktop.dir", "__", "__", "generated",
                               "embedded_resources.cpp.o")


def start_xvfb():
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    number = xvfb.stdout.readline().decode().strip()
    return xvfb, ":" + number


def environment(home, display):
    env = dict(os.environ)
    run = os.path.join(home, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_RUNTIME_DIR=run, XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_CONFIG_HOME=home + "/.config", DISPLAY=display,
               NO_AT_BRIDGE="1", DBUS_SESSION_BUS_ADDRESS="disabled:", TALLOWICK_TRACE_FIRST_PAINT="1")
    env.pop("TALLOWICK_ROOT", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def home_with_workspace():
    """A home whose data root holds one workspace, as after the wizard: the
    program starts on its main views."""
    home = tempfile.mkdtemp(prefix="tallowick-bench-")
    os.makedirs(os.path.join(home, ".tallowick", "workspaces", "default"))
    with open(os.path.join(home, ".tallowick", "state.json"), "w") as f:
        json.dump({"configVersion": 1, "currentWorkspaceId": "default",
                   "workspaces": [{"id": "default", "name": "default"}]}, f)
    return home


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/status") as f:
                for line in f:
                    if line.startswith("PPid:"):
                        children.setdefault(int(line.split()[1]), []).append(int(name))
                        break
        except OSError:
            pass
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def start_until_painted(env, command=(PROGRAM,)):
    """Starts `command`; answers (seconds to first paint, process)."""
    began = time.monotonic()
    p = subprocess.Popen(list(command), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    buffered = b""
    while b"first-paint" not in buffered:
        ready, _, _ = select.select([p.stderr], [], [], 60)
        if not ready:
            raise RuntimeError("no first paint within 60 s")
        chunk = os.read(p.stderr.fileno(), 4096)
        if not chunk:
            raise RuntimeError("the program ended: " + buffered.decode(errors="replace"))
        buffered += chunk
    return time.monotonic() - began, p


def stop(p):
    """Kills `p` and everything it started."""
    for pid in descendants(p.pid):
        try:
            os.kill(pid, 9)
        except OSError:
            pass
    p.kill()
    p.wait()


def memory_after_start(env, command):
    """PSS in MiB of `command` and of its helpers by kind, once its page has
    settled: ({kind: MiB}, number of processes)."""
    _, p = start_until_painted(env, command)
    time.sleep(2)  # let the page settle after its first frame
    pids = [p.pid] + descendants(p.pid)
    kinds = {}
    for pid in pids:
        kind = "program" if pid == p.pid else process_kind(pid)
        kinds[kind] = kinds.get(kind, 0) + pss_kib(pid) / 1024
    stop(p)
    return kinds, len(pids)


def pss_summary(runs):
    """(median total MiB, its split by kind as text) of memory_after_start's
    answers. The assistant server, which the program starts at launch when
    the data root has a workspace, is the server's memory, not the window's:
    it is left out of the total and named apart."""
    total = statistics.median(sum(v for kind, v in kinds.items() if kind != "server") for kinds, _ in runs)
    parts = ", ".join(f"{kind} {statistics.median(k.get(kind, 0) for k, _ in runs):.1f}"
                      for kind in ("program", "web", "network", "other"))
    if any("server" in kinds for kinds, _ in runs):
        parts += f"; not counted: the server it started, {statistics.median(k.get('server', 0) for k, _ in runs):.1f}"
    return total, parts


def process_kind(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return "other"
    for prefix, kind in (("WebKitWebProces", "web"), ("WebKitNetworkPr", "network"), ("tallowick-serve", "server")):
        if name.startswith(prefix):
            return kind
    return "other"


def embedded_interface():
    """(files, plain bytes) of the built interface and the bytes of the
    compressed blobs in the program, read from the symbol sizes of its
    generated table."""
    files, plain = 0, 0
    for folder, _, names in os.walk(UI_DIST):
        for name in names:
            files += 1
            plain += os.path.getsize(os.path.join(folder, name))
    # readelf reads the object's own symbol table; nm would list the symbols
    # of its link-time optimisation form instead, which has no sizes.
    symbols = subprocess.run(["readelf", "-sW", "--demangle", EMBEDDED_OBJECT], capture_output=True, text=True,
                             check=True).stdout
    compressed = 0
    for line in symbols.splitlines():
        fields = line.split(None, 7)
        if len(fields) == 8 and re.fullmatch(r"blob\d+", fields[7].rsplit("::", 1)[-1]):
            compressed += int(fields[2])
    return files, plain, compressed


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_page_script(env, script, args, timeout_s, program=PROGRAM):
    """Starts `program` under WebKitWebDriver, runs `script` in its page as
    an asynchronous WebDriver script with `args`, and answers its result."""
    port = free_port()
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def call(method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout_s)
        c.request(method, path, body=json.dumps(body) if body is not None else None,
                  headers={"Content-Type": "application/json"})
        return json.loads(c.getresponse().read())

    try:
        for _ in range(200):
            try:
                call("GET", "/status")
                break
            except OSError:
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": program, "args": ["--automation"]}}}}
        session = "/session/" + call("POST", "/session", caps)["value"]["sessionId"]
        call("POST", session + "/timeouts", {"script": timeout_s * 1000})
        result = call("POST", session + "/execute/async", {"script": script, "args": args})["value"]
        call("DELETE", session)
        return result
    finally:
        stop(driver)


ROUND_TRIP_SCRIPT = """
  const done = arguments[0];
  const wait = () => window.__TALLOWICK__ ? run() : setTimeout(wait, 20);
  // The page's clock ticks in whole milliseconds here, so the calls
  // are timed in blocks of 10: 100 blocks, 1000 calls, after 100
  // calls of warm-up.
  async function run() {
    for (let i = 0; i < 100; i++) await window.__TALLOWICK__.invoke("is_backend_auto_starting");
    const blocks = [];
    const start = performance.now();
    for (let b = 0; b < 100; b++) {
      const t = performance.now();
      for (let i = 0; i < 10; i++) await window.__TALLOWICK__.invoke("is_backend_auto_starting");
      blocks.push((performance.now() - t) / 10);
    }
    const mean = (performance.now() - start) / 1000;
    blocks.sort((a, b) => a - b);
    done({median: blocks[50], p90: blocks[90], mean});
  }
  wait();
"""


def webdriver_round_trip(env, program):
    return run_page_script(env, ROUND_TRIP_SCRIPT, [], 300, program)


def load():
    return "load " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def main():
    programs = [((PROGRAM,), "start to first paint")]
    programs += [((os.path.abspath(p),), os.path.basename(p)) for p in sys.argv[2:]]
    programs.append((FLOOR, "WebKitGTK window with the program's settings (floor)"))
    programs.append((SCHEME_FLOOR, "the floor with its page through a URI scheme of its own"))
    programs.append((DEFAULTS_FLOOR, "WebKitGTK window with WebKit's defaults"))
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="tallowick-bench-")
    furnished = home_with_workspace()
    try:
        print(f"at the start: {load()}")
        env = environment(home, display)
        # One start of each first, so that the caches of the system are warm.
        for program, _ in programs:
            _, p = start_until_painted(env, program)
            stop(p)
        paints = {program: [] for program, _ in programs}
        for _ in range(10):
            for program, _ in programs:
                seconds, p = start_until_painted(env, program)
                paints[program].append(seconds * 1000)
                stop(p)
        floor = statistics.median(paints[FLOOR])
        for program, what in programs:
            median = statistics.median(paints[program])
            print(f"{what}: median {median:.0f} ms (min {min(paints[program]):.0f}, max {max(paints[program]):.0f}, "
                  f"10 starts; {median / floor:.2f}x the floor)")

        samples = {program: [] for program, _ in programs}
        with_workspace = []
        furnished_env = environment(furnished, display)
        for _ in range(5):
            for program, _ in programs:
                samples[program].append(memory_after_start(env, program))
            with_workspace.append(memory_after_start(furnished_env, (PROGRAM,)))
        floor = pss_summary(samples[FLOOR])[0]
        for program, what in programs:
            total, parts = pss_summary(samples[program])
            print(f"{'memory after start' if program == (PROGRAM,) else what}: PSS {total:.1f} MiB "
                  f"({total - floor:+.1f} beside the floor) over {samples[program][0][1]} processes, "
                  f"median of 5 starts ({parts})")
            if program == (PROGRAM,):
                total, parts = pss_summary(with_workspace)
                print(f"  with a workspace (the status panel first): PSS {total:.1f} MiB "
                      f"({total - floor:+.1f} beside the floor), median of 5 starts ({parts})")

        files, plain, compressed = embedded_interface()
        print(f"embedded interface: {files} files, {plain / 1024:.0f} KiB built, "
              f"{compressed / 1024:.0f} KiB carried in the program (Brotli)")

        for (program, *_), what in programs:
            if program == FLOOR[0]:
                continue
            rt = webdriver_round_trip(env, program)
            print(f"invoke round trip (is_backend_auto_starting, 1000 calls in blocks of 10), "
                  f"{'this build' if program == PROGRAM else what}: median {rt['median'] * 1000:.0f} us, "
                  f"p90 {rt['p90'] * 1000:.0f} us, mean {rt['mean'] * 1000:.0f} us")
        print(f"at the end: {load()}")
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(furnished, ignore_errors=True)


if __name__ == "__main__":
    main()
