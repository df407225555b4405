#!/usr/bin/python3
"""Throughput of backend_fetch: a large body of the stand-in server streamed
to the page through the program (the page's fetch, which the interface relays
through backend_fetch), beside the same body fetched by the page directly
(XMLHttpRequest, which the interface leaves alone). Median of 5 runs each,
in MB/s (10^6 bytes a second), in the real window driven through
WebKitWebDriver.

Usage: bench/fetch_bench.py BUILD_DIR [MIB]      (default 64 MiB)
"""
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_bench import environment, free_port, run_page_script, start_xvfb  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIB = int(sys.argv[2]) if len(sys.argv) > 2 else 64
RUNS = 5


def start_standin(workspace):
    port = free_port()
    with open(os.path.join(workspace, ".env"), "w") as f:
        f.write(f"API_PORT={port}\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "TALLOWICK_STANDIN_"))}
    env.update(PYTHONPATH=os.path.join(SOURCE, "standin-server"), TALLOWICK_STANDIN_TEST_ROUTES="1")
    server = subprocess.Popen(["/usr/bin/python3", "-m", "tallowick.main", "serve"], cwd=workspace, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
            c.request("GET", "/api/health")
            c.getresponse().read()
            return server, port
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the stand-in did not come up")


PAGE_SCRIPT = """
  const [url, runs, done] = arguments;
  // The interface replaces fetch once it has loaded.
  const ready = () => window.__TALLOWICK__ && !String(window.fetch).includes("[native code]");
  const relayed = async () => {
    const t = performance.now();
    const reader = (await fetch(url)).body.getReader();
    let bytes = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      bytes += value.length;
    }
    return [bytes, performance.now() - t];
  };
  const direct = () => new Promise((resolve, reject) => {
    const t = performance.now();
    const xhr = new XMLHttpRequest();
    xhr.open("GET", url);
    xhr.responseType = "arraybuffer";
    xhr.onload = () => resolve([xhr.response.byteLength, performance.now() - t]);
    xhr.onerror = () => reject("direct fetch failed");
    xhr.send();
  });
  async function run() {
    const result = { relayed: [], direct: [] };
    await relayed();  // warm-up
    await direct();
    for (let i = 0; i < runs; i++) {
      result.relayed.push(await relayed());
      result.direct.push(await direct());
    }
    done(result);
  }
  const wait = () => ready() ? run().catch(e => done({ error: String(e) })) : setTimeout(wait, 20);
  wait();
"""


def measure(env, url):
    return run_page_script(env, PAGE_SCRIPT, [url, RUNS], 600)


def mb_per_s(samples):
    return statistics.median(b / 1e6 / (ms / 1000) for b, ms in samples)


def main():
    xvfb, display = start_xvfb()
    home = tempfile.mkdtemp(prefix="tallowick-bench-")
    workspace = tempfile.mkdtemp(prefix="tallowick-bench-standin-")
    server = None
    try:
        server, port = start_standin(workspace)
        size = MIB * 1024 * 1024
        result = measure(environment(home, display), f"http://127.0.0.1:{port}/test/large?bytes={size}")
        if "error" in result:
            raise RuntimeError(result["error"])
        for samples in result.values():
            if any(b != size for b, _ in samples):
                raise RuntimeError(f"a body arrived short: {samples}")
        print(f"backend_fetch to the page ({MIB} MiB body, median of {RUNS}): {mb_per_s(result['relayed']):.0f} MB/s")
        print(f"the page directly from the server (same body): {mb_per_s(result['direct']):.0f} MB/s")
    finally:
        if server is not None:
            server.kill()
            server.wait()
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(workspace, ignore_errors=True)


if __name__ == "__main__":
    main()
