#!/usr/bin/env python3
"""Uploads as unmodified clients send them, judged by the module: curl
(-T, --data-binary, -F, a gzip body), wget --post-file, Python urllib and
requests (also a JSON body holding the file in base64), and headless Chromium
fetch (also a JSON body holding a data: URL from FileReader) go through
`vorn-host proxy` to a loopback origin; Node fetch, which takes no HTTP proxy, sends to a loopback
capturing socket and each captured request goes through `vorn-host replay`.
Every shape carries an unknown file, which must be refused (403 from the
proxy, never reaching the origin; verdict 2 from replay), and a file
approved in the dispatch database, which must pass byte for byte.

Usage: real_client_upload_test.py VORN_HOST
       real_client_upload_test.py VORN_HOST --replay-captures DIR
       real_client_upload_test.py --capture DIR
A client that is not installed is skipped with one line; exits 77 when
none is. With --capture, nothing is judged: every shape sends DIR/sent/
upload.pdf to a capturing socket (as its proxy, or for Node fetch as the
server, for Chromium both), and each request, as the client sent it, is
written to DIR/<shape>.http for the extraction tests' stored captures.
With --replay-captures, no client runs: every stored DIR/*.http goes
through `vorn-host replay`, refused while DIR/sent/upload.pdf is unknown
and allowed once it is approved."""

import base64
import binascii
import gzip
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loopback_guard import CapturingSocket, GuardRelay  # noqa: E402

CLIENT_TIMEOUT = 120


class Skip(Exception):
    pass


class OriginServer(http.server.ThreadingHTTPServer):
    """Serves the Chromium page and stores every upload by its path."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), OriginHandler)
        self.uploads = {}
        self.page = b""


class OriginHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.answer(200, "text/html", self.server.page)

    def do_PUT(self):
        self.store()

    def do_POST(self):
        self.store()

    def store(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.uploads[self.path] = self.rfile.read(length)
        self.answer(200, "text/plain", b"stored")

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def run(command, **kwargs):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=CLIENT_TIMEOUT, env=env,
                          **kwargs)


def require(program):
    path = shutil.which(program)
    if path is None:
        raise Skip(program + " is not installed")
    return path


def debian_python():
    """The system's own Python, whose requests is the Debian package."""
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else require("python3")


def curl(*arguments):
    def send(proxy, url, path, work):
        done = run([require("curl"), "-s", "-o", "/dev/null", "-w", "%{http_code}", "--proxy", proxy,
                    *[a.replace("FILE", path).replace("GZIP", gzip_copy(path, work)) for a in arguments], url])
        return int(done.stdout or 0)
    return send


def gzip_copy(path, work):
    target = os.path.join(work, os.path.basename(path) + ".gz")
    with open(path, "rb") as f, open(target, "wb") as out:
        out.write(gzip.compress(f.read()))
    return target


def wget_post_file(proxy, url, path, work):
    done = run([require("wget"), "-O", "/dev/null", "--server-response", "--tries=1", "-e", "use_proxy=yes",
                "-e", "http_proxy=" + proxy, "--post-file=" + path, url])
    statuses = re.findall(r"HTTP/1\.[01] (\d{3})", done.stderr)
    return int(statuses[-1]) if statuses else 0


PYTHON_CLIENT = r"""
import sys
proxy, url, path, shape = sys.argv[1:5]
data = open(path, "rb").read()
if shape.startswith("requests"):
    import requests
    proxies = {"http": proxy}
    if shape == "requests-post-file-object":
        with open(path, "rb") as f:
            print(requests.post(url, data=f, proxies=proxies).status_code)
    elif shape == "requests-put":
        print(requests.put(url, data=data, proxies=proxies).status_code)
    elif shape == "requests-json-base64":
        import base64
        document = {"name": "report.pdf", "content": base64.b64encode(data).decode()}
        print(requests.post(url, json=document, proxies=proxies).status_code)
    else:
        print(requests.post(url, files={"file": ("report.pdf", data)}, proxies=proxies).status_code)
else:
    import urllib.error, urllib.request
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy}))
    try:
        print(opener.open(urllib.request.Request(url, data=data)).status)
    except urllib.error.HTTPError as error:
        print(error.code)
"""


def python(shape):
    def send(proxy, url, path, work):
        interpreter = debian_python()
        if shape.startswith("requests") and run([interpreter, "-c", "import requests"]).returncode != 0:
            raise Skip("python3-requests is not installed")
        done = run([interpreter, "-c", PYTHON_CLIENT, proxy, url, path, shape])
        return int(done.stdout.strip() or 0)
    return send


NODE_CLIENT = r"""
const [url, path, shape] = process.argv.slice(1);
const bytes = require("fs").readFileSync(path);
let request;
if (shape === "node-fetch-put") request = { method: "PUT", body: bytes };
else if (shape === "node-fetch-post") request = { method: "POST", body: bytes };
else {
  const form = new FormData();
  form.append("file", new Blob([bytes]), "report.pdf");
  request = { method: "POST", body: form };
}
fetch(url, request).then(r => console.log(r.status), e => { console.error(e); process.exit(1); });
"""


def node(shape):
    def capture(url, path):
        done = run([require("node"), "-e", NODE_CLIENT, url, path, shape])
        if done.returncode != 0:
            raise Skip("node fetch failed: " + done.stderr.strip()[:200])
    return capture


CHROMIUM_PAGE = """<!doctype html><body><script>
const bytes = Uint8Array.from(atob("%s"), c => c.charCodeAt(0));
const shapes = [
  ["chromium-fetch-put", {method: "PUT", body: bytes}],
  ["chromium-fetch-post-blob", {method: "POST", body: new Blob([bytes], {type: "application/pdf"})}],
  ["chromium-fetch-post-form", {method: "POST", body: (() => { const f = new FormData();
    f.append("file", new File([bytes], "report.pdf", {type: "application/pdf"})); return f; })()}],
  ["chromium-fetch-json-data-url", async () => ({method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({name: "report.pdf", content: await new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = reject;
      reader.readAsDataURL(new File([bytes], "report.pdf", {type: "application/pdf"}));
    })})})],
];
(async () => {
  const statuses = [];
  for (const [shape, made] of shapes) {
    try {
      const request = typeof made === "function" ? await made() : made;
      statuses.push(shape + "=" + (await fetch("/store/" + shape + "/%s/report.pdf", request)).status);
    }
    catch (e) { statuses.push(shape + "=0"); }
  }
  document.body.textContent = "statuses " + statuses.join(" ");
})();
</script></body>
"""


def chromium_command(chromium, profile, *arguments):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, *arguments]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to start as root without it
    return command


def chromium_page(kind, content):
    return (CHROMIUM_PAGE % (base64.b64encode(content).decode(), kind)).encode()


def chromium_statuses(proxy_arguments, origin_url, work, kind):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        raise Skip("chromium is not installed")
    url = "%s/page/%s" % (origin_url, kind)
    done = run(chromium_command(chromium, os.path.join(work, "profile-" + kind), *proxy_arguments,
                                "--virtual-time-budget=10000", "--dump-dom", url))
    found = dict(re.findall(r"(chromium-[a-z-]+)=(\d+)", done.stdout))
    if not found:
        raise Skip("chromium did not run the page: " + (done.stdout + done.stderr).strip()[-200:])
    return {shape: int(status) for shape, status in found.items()}


PROXIED_SHAPES = [
    ("curl-T", curl("-T", "FILE")),
    ("curl-data-binary", curl("--data-binary", "@FILE")),
    ("curl-F", curl("-F", "file=@FILE")),
    ("curl-gzip-body", curl("-H", "Content-Type: application/pdf", "-H", "Content-Encoding: gzip",
                            "--data-binary", "@GZIP")),
    ("wget-post-file", wget_post_file),
    ("python-urllib", python("urllib")),
    ("requests-post-file-object", python("requests-post-file-object")),
    ("requests-put", python("requests-put")),
    ("requests-files", python("requests-files")),
    ("requests-json-base64", python("requests-json-base64")),
]
CAPTURED_SHAPES = [
    ("node-fetch-put", node("node-fetch-put")),
    ("node-fetch-post", node("node-fetch-post")),
    ("node-fetch-form", node("node-fetch-form")),
]


def json_carried(body):
    """The bytes of a JSON body's "content" member, base64 or a base64 data:
    URL; None when the body carries none."""
    try:
        text = json.loads(body)["content"]
        return base64.b64decode(text.split(",", 1)[1] if text.startswith("data:") else text, validate=True)
    except (ValueError, KeyError, TypeError, IndexError, binascii.Error):
        return None


def received_file(body, content):
    """Whether the origin received the file: as the body, inside a form, as a
    percent-encoded form value, in base64 inside a JSON body, or
    gzip-compressed."""
    if body is None:
        return False
    if body == content or content in body:
        return True
    if b"=" in body and urllib.parse.unquote_to_bytes(body.split(b"=", 1)[1].replace(b"+", b" ")) == content:
        return True
    if json_carried(body) == content:
        return True
    try:
        return gzip.decompress(body) == content
    except OSError:
        return False


def start_proxy(vorn_host, root):
    proxy = subprocess.Popen([vorn_host, "proxy", "--root", root, "--listen", "127.0.0.1:0"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for line in proxy.stdout:
        match = re.search(r"proxy listening on 127\.0\.0\.1:(\d+)", line)
        if match:
            threading.Thread(target=lambda: proxy.stdout.read(), daemon=True).start()
            return proxy, int(match.group(1))
    raise SystemExit("vorn-host proxy did not start")


def npm_modules(folder, packages, what):
    """folder/node_modules holding the npm packages (name@version), installed
    when missing; None, with the line that says why the test is skipped,
    without node or npm or when npm cannot get `what`."""
    if shutil.which("node") is None or shutil.which("npm") is None:
        print("node or npm is not installed: skipped")
        return None
    modules = os.path.join(os.path.abspath(folder), "node_modules")
    if all(os.path.isdir(os.path.join(modules, p.rsplit("@", 1)[0])) for p in packages):
        return modules
    os.makedirs(folder, exist_ok=True)
    done = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--loglevel=error", "--prefix", folder,
                           *packages], capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        print(done.stderr.strip()[-400:])
        print("%s could not be installed from the npm registry: skipped" % what)
        return None
    return modules


def start_node_server(source, work, *arguments):
    """Node running `source` (an ES module) with `arguments`; it prints one
    line that ends with its port. The process and the port."""
    script = os.path.join(work, "server-%d.mjs" % len(os.listdir(work)))
    with open(script, "w") as f:
        f.write(source)
    server = subprocess.Popen(["node", script, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
    line = server.stdout.readline()
    if not re.search(r" on \d+$", line.strip()):
        server.kill()
        raise SystemExit("the node server did not start: " + line + server.stdout.read()[:400])
    return server, int(line.split()[-1])


def node_client_against_server(server_source, server_arguments, client_source, client_arguments, work):
    """Starts the Node server, runs the Node client script with
    client_arguments(the server's port), stops the server. The JSON object
    that the client prints last; {"ok": False} when it prints none."""
    server, origin_port = start_node_server(server_source, work, *server_arguments)
    try:
        done = run(["node", "-e", client_source, *client_arguments(origin_port)])
    finally:
        server.terminate()
        server.wait(timeout=10)
    lines = done.stdout.strip().splitlines()
    if not lines:
        print(done.stderr.strip()[-400:])
        return {"ok": False}
    return json.loads(lines[-1])


def summary(checks, title):
    """Prints the failures and the outcome line; the exit code."""
    for failure in checks.failures:
        print("FAILED:", failure)
    print("%s: %s" % (title, "passed" if not checks.failures else "failed"))
    return 1 if checks.failures else 0


def unknown_and_approved(work, size):
    """Two files of `size` random bytes, work/unknown.pdf and work/approved.pdf: their content by kind."""
    files = {}
    for kind in ("unknown", "approved"):
        files[kind] = os.urandom(size)
        with open(os.path.join(work, kind + ".pdf"), "wb") as f:
            f.write(files[kind])
    return files


def init_approving(vorn_host, root, *paths):
    """A framework root at `root` whose dispatch database knows the files at `paths`."""
    subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([vorn_host, "approve", "--root", root, *paths], check=True, stdout=subprocess.DEVNULL)


def replay_verdict(vorn_host, root, request_path, port):
    done = run([vorn_host, "replay", "--root", root, request_path, "--remote", "127.0.0.1:%d" % port])
    match = re.search(r" ([0-2]) (forbidden|allowed|not inspected) ", done.stdout)
    return int(match.group(1)) if match else -1


class Checks:
    def __init__(self):
        self.failures = []
        self.judged = 0
        self.skipped = set()

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)


def check_proxied(checks, proxy_port, origin, work, files):
    proxy = "http://127.0.0.1:%d" % proxy_port
    base = "http://127.0.0.1:%d/store" % origin.server_address[1]
    for shape, send in PROXIED_SHAPES:
        try:
            for kind, (path, content) in files.items():
                url = "%s/%s/%s/report.pdf" % (base, shape, kind)
                status = send(proxy, url, path, work)
                stored = origin.uploads.get(url[len("http://127.0.0.1:%d" % origin.server_address[1]):])
                if kind == "unknown":
                    checks.expect(status == 403 and stored is None,
                                  "%s: the unknown file got %d and reached the origin: %s" % (shape, status, stored is not None))
                else:
                    checks.expect(status == 200 and received_file(stored, content),
                                  "%s: the approved file got %d, stored intact: %s" % (shape, status, received_file(stored, content)))
            checks.judged += 1
        except Skip as reason:
            checks.skipped.add(str(reason))


def check_chromium(checks, proxy_port, origin, work, files):
    relay = GuardRelay(proxy_port, origin.server_address[1])
    proxy_arguments = ["--proxy-server=http://127.0.0.1:%d" % relay.port, "--proxy-bypass-list=<-loopback>"]
    try:
        for kind, (_, content) in files.items():
            origin.page = chromium_page(kind, content)
            statuses = chromium_statuses(proxy_arguments, "http://127.0.0.1:%d" % origin.server_address[1], work, kind)
            for shape, status in sorted(statuses.items()):
                stored = origin.uploads.get("/store/%s/%s/report.pdf" % (shape, kind))
                if kind == "unknown":
                    checks.expect(status == 403 and stored is None, "%s: the unknown file got %d" % (shape, status))
                else:
                    checks.expect(status == 200 and received_file(stored, content),
                                  "%s: the approved file got %d" % (shape, status))
            checks.expect(len(statuses) == 4, "chromium ran %d of 4 fetches" % len(statuses))
        checks.judged += 4
    except Skip as reason:
        checks.skipped.add(str(reason))
    finally:
        relay.close()


def check_captured(checks, vorn_host, root, work, files):
    for shape, capture in CAPTURED_SHAPES:
        try:
            for kind, (path, content) in files.items():
                sink = CapturingSocket()
                try:
                    capture("http://127.0.0.1:%d/store/%s/%s/report.pdf" % (sink.port, shape, kind), path)
                finally:
                    sink.close()
                checks.expect(len(sink.requests) == 1 and content in sink.requests[0],
                              "%s: the capture does not hold the file" % shape)
                if not sink.requests:
                    continue
                request_path = os.path.join(work, "%s-%s.http" % (shape, kind))
                with open(request_path, "wb") as f:
                    f.write(sink.requests[0])
                verdict = replay_verdict(vorn_host, root, request_path, sink.port)
                checks.expect(verdict == (2 if kind == "unknown" else 1),
                              "%s: the %s file was replayed to verdict %d" % (shape, kind, verdict))
            checks.judged += 1
        except Skip as reason:
            checks.skipped.add(str(reason))


def capture_all(directory):
    """Each shape's request as its client sends it, to a capturing socket."""
    sent = os.path.join(directory, "sent", "upload.pdf")
    with open(sent, "rb") as f:
        content = f.read()
    work = tempfile.mkdtemp(prefix="vorn-capture-")
    captures = {}
    skipped = set()
    try:
        for shape, send in PROXIED_SHAPES:
            sink = CapturingSocket()
            try:
                send("http://127.0.0.1:%d" % sink.port, "http://files.example.test/store/%s/report.pdf" % shape,
                     sent, work)
                captures[shape] = sink.requests
            except Skip as reason:
                skipped.add(str(reason))
            finally:
                sink.close()
        for shape, capture in CAPTURED_SHAPES:
            sink = CapturingSocket()
            try:
                capture("http://127.0.0.1:%d/store/%s/report.pdf" % (sink.port, shape), sent)
                captures[shape] = sink.requests
            except Skip as reason:
                skipped.add(str(reason))
            finally:
                sink.close()
        # The page's host goes to the capturing socket; the browser's own
        # background requests go to a closed loopback port.
        sink = CapturingSocket(chromium_page("sent", content))
        pac = ('function FindProxyForURL(url, host) { return host == "files.example.test" ? '
               '"PROXY 127.0.0.1:%d" : "PROXY 127.0.0.1:9"; }' % sink.port)
        try:
            chromium_statuses(["--proxy-pac-url=data:application/x-ns-proxy-autoconfig;base64," +
                               base64.b64encode(pac.encode()).decode()], "http://files.example.test", work, "sent")
            for request in sink.requests:
                shape = re.search(rb"/store/(chromium-[a-z-]+)/", request)
                if shape is None:
                    raise SystemExit("the capturing socket got a request that is not the page's: %r" % request[:100])
                captures[shape.group(1).decode()] = [request]
        except Skip as reason:
            skipped.add(str(reason))
        finally:
            sink.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for reason in sorted(skipped):
        print("skipped:", reason)
    for shape, requests in sorted(captures.items()):
        if len(requests) != 1:
            print("FAILED: %s sent %d requests" % (shape, len(requests)))
            continue
        with open(os.path.join(directory, shape + ".http"), "wb") as f:
            f.write(requests[0])
        print("captured", shape, len(requests[0]), "bytes")
    return 0


def replay_captures(vorn_host, directory):
    captures = sorted(name for name in os.listdir(directory) if name.endswith(".http"))
    work = tempfile.mkdtemp(prefix="vorn-replay-")
    failures = []
    try:
        root = os.path.join(work, "root")
        subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
        # The captures name files.example.test, which the default policy
        # white-lists for pdf files: only the fingerprint check may decide.
        policy = os.path.join(root, "base", "policy.json")
        with open(policy, encoding="utf-8") as f:
            text = f.read().replace('"files.example.test"', '"elsewhere.example.test"')
        with open(policy, "w", encoding="utf-8") as f:
            f.write(text)
        for expected, step in ((2, "unknown"), (1, "approved")):
            if step == "approved":
                subprocess.run([vorn_host, "approve", "--root", root, os.path.join(directory, "sent", "upload.pdf")],
                               check=True, stdout=subprocess.DEVNULL)
            for name in captures:
                verdict = replay_verdict(vorn_host, root, os.path.join(directory, name), 80)
                if verdict != expected:
                    failures.append("%s: the %s file was replayed to verdict %d" % (name, step, verdict))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    print("replayed captures: %d, %s" % (len(captures), "passed" if not failures else "failed"))
    return 1 if failures or not captures else 0


def main():
    if sys.argv[1] == "--capture":
        return capture_all(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[2] == "--replay-captures":
        return replay_captures(sys.argv[1], sys.argv[3])
    vorn_host = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vorn-clients-")
    root = os.path.join(work, "root")
    subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
    files = {}
    for kind in ("unknown", "approved"):
        content = os.urandom(20000)
        path = os.path.join(work, kind + ".pdf")
        with open(path, "wb") as f:
            f.write(content)
        files[kind] = (path, content)
    subprocess.run([vorn_host, "approve", "--root", root, files["approved"][0]], check=True, stdout=subprocess.DEVNULL)

    origin = OriginServer()
    threading.Thread(target=origin.serve_forever, daemon=True).start()
    proxy, proxy_port = start_proxy(vorn_host, root)
    checks = Checks()
    try:
        check_proxied(checks, proxy_port, origin, work, files)
        check_chromium(checks, proxy_port, origin, work, files)
        check_captured(checks, vorn_host, root, work, files)
    finally:
        proxy.terminate()
        proxy.wait(timeout=10)
        origin.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    for reason in sorted(checks.skipped):
        print("skipped:", reason)
    for failure in checks.failures:
        print("FAILED:", failure)
    if checks.judged == 0:
        print("no client is installed: skipped")
        return 77
    print("real client uploads: %d shapes judged, %s" % (checks.judged, "passed" if not checks.failures else "failed"))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
