#!/usr/bin/env python3
"""A browser upload through `vorn-host proxy`: headless Chromium loads a form
page through the proxy and submits a file that the policy forbids; it gets
the proxy's 403 page with the notification, and the origin server never
receives the upload. A second page submits to a white-listed destination
and is let through; a third submits two files there, a white-listed one
first and a forbidden one second, and is refused whole.

With --https the origin speaks HTTPS (its certificate from a test CA that
the proxy trusts through [tls] upstream_ca_file), the proxy intercepts
tunnels, and the browser trusts the root's exported CA through an NSS
database in a temporary HOME, as a user would set it up.

Usage: chromium_upload_test.py VORN_HOST [--https]
Exits 77 (skipped) when chromium (or, for --https, certutil or openssl) is
not installed."""

import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from loopback_guard import GuardRelay  # noqa: E402

FORM_PAGE = """<!doctype html>
<html><body>
<form id="upload" method="post" enctype="multipart/form-data" action="upload">
<input type="file" name="file" id="file">
</form>
<script>
  const files = new DataTransfer();
  files.items.add(new File(["quarterly figures, not for sharing\\n"], "%s", {type: "text/plain"}));
  document.getElementById("file").files = files.files;
  document.getElementById("upload").submit();
</script>
</body></html>
"""

TWO_FILES_PAGE = """<!doctype html>
<html><body>
<form id="upload" method="post" enctype="multipart/form-data" action="upload">
<input type="file" name="first" id="first"><input type="file" name="second" id="second">
</form>
<script>
  function put(id, text, name) {
    const files = new DataTransfer();
    files.items.add(new File([text], name, {type: "application/octet-stream"}));
    document.getElementById(id).files = files.files;
  }
  put("first", "meeting notes\\n", "notes.txt");
  put("second", "quarterly figures, not for sharing\\n", "%s");
  document.getElementById("upload").submit();
</script>
</body></html>
"""


class OriginServer(http.server.ThreadingHTTPServer):
    """Serves the form pages and records every upload it receives."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), OriginHandler)
        self.uploads = []
        self.pages_served = 0


class OriginHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if "/form/" not in self.path and "/two-files/" not in self.path:
            self.answer(404, "text/plain", "not here")
            return
        self.server.pages_served += 1
        page = TWO_FILES_PAGE if "/two-files/" in self.path else FORM_PAGE
        self.answer(200, "text/html", page % self.path.rsplit("/", 1)[-1])

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.uploads.append(self.rfile.read(length))
        self.answer(200, "text/html", "<html><body>stored</body></html>")

    def answer(self, status, content_type, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def write_policy(root, origin_port):
    """The default policy with the origin white-listed for .txt uploads."""
    path = os.path.join(root, "base", "policy.json")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = text.replace('"files.example.test"', '"127.0.0.1:%d/txt-only"' % origin_port)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_origin_certificate(directory):
    """A test CA of the origin's own and a certificate for 127.0.0.1 signed by it."""
    ca_key, ca_pem = os.path.join(directory, "origin-ca.key"), os.path.join(directory, "origin-ca.pem")
    key, request, pem = (os.path.join(directory, name) for name in ("origin.key", "origin.csr", "origin.pem"))
    extensions = os.path.join(directory, "origin.ext")
    with open(extensions, "w", encoding="ascii") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=origin test CA"], **quiet)
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "2", "-extfile", extensions, "-out", pem], **quiet)
    return ca_pem, pem, key


def serve_https(origin, certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    origin.socket = context.wrap_socket(origin.socket, server_side=True)


def trust_in_nss(home, vorn_host, root):
    """The root's CA in the NSS database Chromium reads under HOME."""
    os.makedirs(os.path.join(home, ".pki", "nssdb"))
    exported = os.path.join(home, "vorn-ca.pem")
    subprocess.run([vorn_host, "ca", "--root", root, "--export", exported], check=True, stdout=subprocess.DEVNULL)
    database = "sql:" + os.path.join(home, ".pki", "nssdb")
    subprocess.run(["certutil", "-d", database, "-N", "--empty-password"], check=True)
    subprocess.run(["certutil", "-d", database, "-A", "-t", "C,,", "-n", "vorn-host-ca", "-i", exported], check=True)


def trust_origin_ca(root, origin_ca):
    """The proxy trusts the origin's test CA: [tls] upstream_ca_file."""
    path = os.path.join(root, "framework.ini")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^upstream_ca_file=.*$", "upstream_ca_file=" + origin_ca.replace("\\", "\\\\"), text))


def start_proxy(vorn_host, root, *options):
    proxy = subprocess.Popen([vorn_host, "proxy", "--root", root, "--listen", "127.0.0.1:0", *options],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    for line in proxy.stdout:
        match = re.search(r"proxy listening on 127\.0\.0\.1:(\d+)", line)
        if match:
            threading.Thread(target=lambda: proxy.stdout.read(), daemon=True).start()
            return proxy, int(match.group(1))
    raise SystemExit("vorn-host proxy did not start")


def chromium_command(chromium, profile, *arguments):
    command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, *arguments]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium refuses to start as root without it
    return command


def chromium_starts(chromium, profile):
    """Whether this machine can run the browser at all (a display-less
    container may lack what it needs)."""
    try:
        done = subprocess.run(chromium_command(chromium, profile, "--dump-dom", "about:blank"),
                              capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        return False
    return "<html" in done.stdout


def browse(chromium, relay_port, url, profile, environment=None):
    command = chromium_command(chromium, profile, "--proxy-server=http://127.0.0.1:%d" % relay_port,
                               "--proxy-bypass-list=<-loopback>", "--virtual-time-budget=10000", "--dump-dom", url)
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, env=environment)
    return done.stdout


def main():
    vorn_host = sys.argv[1]
    https = "--https" in sys.argv[2:]
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium is not installed: skipped")
        return 77
    if https and (shutil.which("certutil") is None or shutil.which("openssl") is None):
        print("certutil (libnss3-tools) or openssl is not installed: skipped")
        return 77

    work = tempfile.mkdtemp(prefix="vorn-chromium-")
    if not chromium_starts(chromium, os.path.join(work, "probe")):
        shutil.rmtree(work, ignore_errors=True)
        print("chromium does not start on this machine: skipped")
        return 77
    root = os.path.join(work, "root")
    subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
    origin = OriginServer()
    environment = None
    if https:
        origin_ca, certificate, key = make_origin_certificate(work)
        serve_https(origin, certificate, key)
        trust_origin_ca(root, origin_ca)
        home = os.path.join(work, "home")
        trust_in_nss(home, vorn_host, root)
        environment = dict(os.environ, HOME=home)
    threading.Thread(target=origin.serve_forever, daemon=True).start()
    write_policy(root, origin.server_address[1])
    tls_options = ["--intercept-tls", "--connect-ports", str(origin.server_address[1])] if https else []
    proxy, proxy_port = start_proxy(vorn_host, root, *tls_options)
    relay = GuardRelay(proxy_port, origin.server_address[1])
    failures = []
    try:
        base = "%s://127.0.0.1:%d" % ("https" if https else "http", origin.server_address[1])
        forbidden = browse(chromium, relay.port, base + "/form/secret.docx", os.path.join(work, "profile1"),
                           environment)
        if "secret.docx" not in forbidden or "data protection policy" not in forbidden:
            failures.append("the forbidden upload did not get the 403 page with the notification:\n" + forbidden)
        if origin.uploads:
            failures.append("the origin server received the forbidden upload")

        allowed = browse(chromium, relay.port, base + "/txt-only/form/notes.txt", os.path.join(work, "profile2"),
                         environment)
        if "stored" not in allowed or len(origin.uploads) != 1 or b"quarterly figures" not in origin.uploads[0]:
            failures.append("the white-listed upload was not let through:\n" + allowed)

        decoy_first = browse(chromium, relay.port, base + "/txt-only/two-files/secret.docx",
                             os.path.join(work, "profile3"), environment)
        if "secret.docx" not in decoy_first or "data protection policy" not in decoy_first:
            failures.append("the upload with a forbidden second file was not refused:\n" + decoy_first)
        if len(origin.uploads) != 1:
            failures.append("the origin server received the upload with a forbidden second file")
        if origin.pages_served != 3:
            failures.append("the form pages were not served through the proxy")
    finally:
        relay.close()
        proxy.terminate()
        proxy.wait(timeout=10)
        origin.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    for failure in failures:
        print("FAILED:", failure)
    print("chromium %s upload test:" % ("https" if https else "http"), "passed" if not failures else "failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
