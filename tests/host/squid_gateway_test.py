#!/usr/bin/env python3
"""vorn-host icap behind a real Squid, configured with the lines of
`vorn-host icap --print-squid-conf` on ports of its own: curl (and headless
Chromium) upload through Squid to local origins, over plain HTTP and over
HTTPS that Squid intercepts with a CA made here (security_file_certgen).
Forbidden uploads get the 403 page and never reach the origin; approved
files, page views and an approved webmail attachment pass (files that travel
unlabelled too: a text/plain body, a form value, a multipart field, JSON
base64), an unknown one
is refused from its first request; a policy
edited while running changes the next decision and the ISTag; with the
service down the client gets an error, not a pass.

Usage: squid_gateway_test.py VORN_HOST
Exits 77 (skipped) when Squid with TLS support is not installed."""

import base64
import hashlib
import http.server
import json
import os
import pwd
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # the imported test scripts stay as they are in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_upload_test as browser  # noqa: E402  (its browser helpers and form page)

SQUID = shutil.which("squid") or "/usr/sbin/squid"
CERTGEN = "/usr/lib/squid/security_file_certgen"
STEP_TIMEOUT = 30  # seconds any one step may take; nothing waits longer

# Files of type txt may go to any destination of the white list; every other
# file meets the fingerprint check, which knows only the approved files.
POLICY = """{
  "client_management": {
    "net_protection.web_upload.enabled": %s,
    "net_protection.web_upload.large_file.enabled": false,
    "net_protection.web_upload.white_list.list": [],
    "net_protection.web_upload.dlp.enabled": true,
    "net_protection.web_upload.log_report.enabled": true,
    "net_protection.web_upload.message.enabled": true,
    "net_protection.web_upload.message": ": this upload is not allowed by your organisation's data protection policy."
  }
}
"""

NOTIFICATION = "this upload is not allowed by your organisation&#39;s data protection policy"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(command, **options):
    return subprocess.run(command, check=True, timeout=STEP_TIMEOUT, capture_output=True, **options)


def wait_for(predicate, what, seconds=STEP_TIMEOUT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class RecordingHandler(browser.OriginHandler):
    """The chromium test's origin (form pages), recording every request body,
    chunked ones decoded."""

    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.server.uploads.append((self.path, self.read_body()))
        self.answer(200, "text/html", "<html><body>stored</body></html>")

    do_PUT = do_POST

    def do_GET(self):
        if "/form/" in self.path:
            return super().do_GET()
        self.server.uploads.append((self.path, None))
        self.answer(200, "text/plain", "page")

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))


class Origin(browser.OriginServer):
    def __init__(self, tls_context=None):
        http.server.ThreadingHTTPServer.__init__(self, ("127.0.0.1", 0), RecordingHandler)
        self.uploads = []
        self.pages_served = 0
        if tls_context is not None:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]


class IcapService:
    """One `vorn-host icap` process and what it printed."""

    def __init__(self, vorn_host, root, *extra, port=None):
        self.port = port or free_port()
        self.output = []
        self.process = subprocess.Popen([vorn_host, "icap", "--root", root, "--listen", "127.0.0.1:%d" % self.port,
                                         *extra],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        errors="replace")
        threading.Thread(target=self.collect_output, daemon=True).start()
        wait_for(lambda: any("icap listening" in line for line in self.output) or self.process.poll() is not None,
                 "vorn-host icap to listen")
        if self.process.poll() is not None:
            raise AssertionError("vorn-host icap did not start:\n" + "".join(self.output))

    def collect_output(self):
        for line in self.process.stdout:
            self.output.append(line)

    def forbidden_lines(self):
        return [line for line in self.output if " info forbidden " in line]

    def await_forbidden_lines(self, count):
        """The forbidden lines once `count` are in (they are read from the
        service's output a moment after the client got its 403)."""
        wait_for(lambda: len(self.forbidden_lines()) >= count, "%d forbidden lines" % count, seconds=5)
        return self.forbidden_lines()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=STEP_TIMEOUT)


class SquidNode:
    """One Squid with a directory of its own (configuration, logs,
    certificate store), readable by the Squid user."""

    def __init__(self, gateway, configuration_edit):
        self.port = free_port()
        self.directory = tempfile.mkdtemp(prefix="squid-", dir=gateway.work)
        os.chmod(self.directory, 0o755)
        run([CERTGEN, "-c", "-s", self.path("ssl_db"), "-M", "4MB"])
        with open(self.path("squid.conf"), "w") as f:
            f.write(configuration_edit(self.configuration(gateway)))
        if os.geteuid() == 0:
            user = pwd.getpwnam(squid_user())
            for directory, _, files in os.walk(gateway.work):
                os.chown(directory, user.pw_uid, user.pw_gid)
                for name in files:
                    os.chown(os.path.join(directory, name), user.pw_uid, user.pw_gid)
        name = "vorngw%d%s" % (os.getpid(), os.path.basename(self.directory)[7:].replace("_", ""))
        name = "".join(ch for ch in name if ch.isalnum())
        self.process = subprocess.Popen([SQUID, "-N", "-f", self.path("squid.conf"), "-n", name],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(lambda: re.search(r"Accepting .*HTTP Socket connections", self.cache_log()) or
                     self.process.poll() is not None, "Squid to accept connections")
        except AssertionError:
            self.stop()
            raise AssertionError("Squid did not start:\n" + self.cache_log())
        if self.process.poll() is not None:
            raise AssertionError("Squid did not start:\n" + self.cache_log())

    def path(self, name):
        return os.path.join(self.directory, name)

    def configuration(self, gateway):
        snippet = subprocess.run([gateway.vorn_host, "icap", "--print-squid-conf", "--listen",
                                  "127.0.0.1:%d" % gateway.icap_port()],
                                 check=True, capture_output=True, text=True, timeout=STEP_TIMEOUT).stdout
        # The README's lines, with this run's ports, CA and certificate store.
        snippet = snippet.replace("http_port 3128", "http_port 127.0.0.1:%d" % self.port)
        snippet = snippet.replace("/etc/squid/vorn-gateway-ca.pem", gateway.path("ca-bundle.pem"))
        snippet = snippet.replace("/var/lib/squid/vorn_ssl_db", self.path("ssl_db"))
        return snippet + "\n".join([
            "sslcrtd_children 2 startup=1 idle=1",
            "tls_outgoing_options cafile=%s" % gateway.path("origin.pem"),
            # Loopback only: Chromium's own background requests, and
            # anything else for another destination, are refused here and
            # never leave the machine.
            "acl to_loopback dst 127.0.0.0/8 ::1",
            "http_access deny !to_loopback",
            "http_access allow localhost",
            "http_access deny all",
            "cache deny all",
            "cache_mem 8 MB",
            "pid_filename %s" % self.path("squid.pid"),
            "cache_log %s" % self.path("cache.log"),
            "access_log %s" % self.path("access.log"),
            "coredump_dir %s" % self.directory,
            "visible_hostname vorn-gateway-test",
            "shutdown_lifetime 1 seconds",
            "max_filedescriptors 4096",
            "dns_nameservers 127.0.0.1",
            "pinger_enable off",
            "icp_port 0",
            ""])

    def cache_log(self):
        try:
            with open(self.path("cache.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STEP_TIMEOUT)


class Gateway:
    """The certificates, the origins, the vorn-host icap services and the
    Squid nodes of one run, in one temporary directory readable by the Squid
    user. Requests go through the first Squid unless told otherwise."""

    def __init__(self, vorn_host):
        self.vorn_host = vorn_host
        self.work = tempfile.mkdtemp(prefix="vorn-squid-")
        os.chmod(self.work, 0o755)
        self.root = os.path.join(self.work, "root")
        self.services = []
        self.squids = []
        try:
            self.make_certificates()
            origin_tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            origin_tls.load_cert_chain(self.path("origin.pem"), self.path("origin.key"))
            self.http_origin = Origin()
            self.https_origin = Origin(origin_tls)
            run([vorn_host, "init", self.root])
            self.write_policy(True)
            with open(os.path.join(self.root, "base", "vorn", "VornWebFlowOutFileCtrl_Webmail.ini"), "w") as f:
                f.write("[Webmail]\nMail163Host=localhost:%d\n" % self.https_origin.port)
        except BaseException:
            shutil.rmtree(self.work, ignore_errors=True)
            raise

    def path(self, name):
        return os.path.join(self.work, name)

    def make_certificates(self):
        # The origin's certificate names localhost: Squid 5.7 ignores IP
        # addresses in subject names.
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost", "-keyout", self.path("origin.key"),
             "-out", self.path("origin.pem")])
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=vorn gateway test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", self.path("ca.key"),
             "-out", self.path("ca.pem")])
        # Squid reads the CA's certificate and key from one file.
        with open(self.path("ca-bundle.pem"), "w") as bundle:
            for name in ("ca.pem", "ca.key"):
                with open(self.path(name)) as part:
                    bundle.write(part.read())

    def write_policy(self, enabled):
        """Replaces the policy file in one step, as an administrator's tool
        should: the service follows the file and would otherwise deliver a
        half-written one (and fail closed on it)."""
        path = os.path.join(self.root, "base", "policy.json")
        with open(path + ".new", "w") as f:
            f.write(POLICY % ("true" if enabled else "false"))
        os.replace(path + ".new", path)

    def approve(self, *files):
        run([self.vorn_host, "approve", *files, "--root", self.root])

    def start_icap(self, *extra):
        self.services.append(IcapService(self.vorn_host, self.root, *extra))
        return self.services[-1]

    def icap_port(self):
        return self.services[0].port

    def start_squid(self, configuration_edit=lambda text: text):
        """A Squid node from the README's lines (the first service's port),
        changed by `configuration_edit`."""
        self.squids.append(SquidNode(self, configuration_edit))
        return self.squids[-1]

    def stop(self):
        for squid in self.squids:
            squid.stop()
        for service in self.services:
            service.stop()
        self.http_origin.shutdown()
        self.https_origin.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)

    def write_file(self, name, content):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def curl(self, url, *arguments, squid=None):
        """Status code and body of one request through a Squid node; `Expect:`
        off, since curl would wait a second before each large body."""
        port = (squid or self.squids[0]).port
        done = subprocess.run(["curl", "-sS", "--noproxy", "", "--proxy", "http://127.0.0.1:%d" % port,
                               "--cacert", self.path("ca.pem"), "-H", "Expect:", "--max-time", str(STEP_TIMEOUT),
                               "-o", "-", "-w", "\ncode=%{http_code}", *arguments, url],
                              capture_output=True, timeout=STEP_TIMEOUT + 10)
        output = done.stdout.decode(errors="replace")
        code = re.search(r"code=(\d+)\s*$", output)
        return (int(code.group(1)) if code else -1), output + done.stderr.decode(errors="replace")

    def https_url(self, path):
        return "https://localhost:%d%s" % (self.https_origin.port, path)

    def http_url(self, path):
        return "http://127.0.0.1:%d%s" % (self.http_origin.port, path)

    def webmail_upload(self, name, squids, attachment, before_request=lambda i: None):
        """A 163 Mail attachment in three requests over HTTPS, request i
        through squids[i] after before_request(i); the status codes."""
        third = len(attachment) // 3
        codes = []
        for i in range(3):
            before_request(i)
            piece = attachment[i * third:] if i == 2 else attachment[i * third:(i + 1) * third]
            path = self.write_file("%s-chunk%d" % (name, i), piece)
            code, _ = self.curl(
                self.https_url("/upxmail/upload?cid=%s&offset=%d" % (name, i * third)),
                "-H", "Content-Type: application/octet-stream", "-H", "Mail-Upload-name: %s.xlsx" % name,
                "-H", "Mail-Upload-size: %d" % len(attachment), "-H", "Mail-Upload-cmc: %s-1" % name,
                "--data-binary", "@" + path, squid=squids[i])
            codes.append(code)
        return codes


def squid_user():
    """The user Squid runs as when started by root (its build's default,
    as no cache_effective_user is configured)."""
    version = subprocess.run([SQUID, "-v"], capture_output=True, text=True, timeout=STEP_TIMEOUT).stdout
    match = re.search(r"--with-default-user=([A-Za-z0-9_-]+)", version)
    return match.group(1) if match else "nobody"


def squid_missing():
    if not os.path.exists(SQUID) or not os.path.exists(CERTGEN):
        return "squid-openssl is not installed"
    version = subprocess.run([SQUID, "-v"], capture_output=True, text=True).stdout
    if "--with-openssl" not in version:
        return "squid is built without TLS support (install squid-openssl)"
    return None


def run_tests():
    """The exit code of the calling script's unittest cases: 77 (skipped)
    without a Squid that intercepts TLS."""
    missing = squid_missing()
    if missing:
        print(missing + ": skipped")
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


gateway = None


def setUpModule():
    global gateway
    gateway = Gateway(VORN_HOST)
    try:
        gateway.start_icap()
        gateway.start_squid()
    except BaseException:
        gateway.stop()
        raise


def tearDownModule():
    gateway.stop()


class GatewayTest(unittest.TestCase):
    """Cases in order: the last ones edit the policy and stop the service."""

    def uploads_to(self, origin, path):
        return [body for seen, body in origin.uploads if seen == path]

    def test_01_http_uploads_are_judged(self):
        approved = gateway.write_file("contract.docx", b"contract between the parties\n" * 200)
        gateway.approve(approved)
        unknown = gateway.write_file("plan.docx", b"the secret plan\n" * 100)

        code, page = gateway.curl(gateway.http_url("/http-forbidden"), "-F", "file=@" + unknown)
        self.assertEqual(code, 403, page)
        self.assertIn("plan.docx: " + NOTIFICATION, page)
        self.assertEqual(self.uploads_to(gateway.http_origin, "/http-forbidden"), [])

        code, page = gateway.curl(gateway.http_url("/http-approved"), "-F", "file=@" + approved)
        self.assertEqual(code, 200, page)
        [body] = self.uploads_to(gateway.http_origin, "/http-approved")
        self.assertIn(b"contract between the parties", body)

    def test_02_https_uploads_are_judged_out_of_tls(self):
        approved = gateway.write_file("offer.pdf", b"%PDF offer for the customer\n" * 300)
        gateway.approve(approved)
        unknown = gateway.write_file("secret.xlsx", b"salaries\n" * 100)

        code, page = gateway.curl(gateway.https_url("/https-forbidden"), "-F", "file=@" + unknown)
        self.assertEqual(code, 403, page)
        self.assertIn("secret.xlsx: " + NOTIFICATION, page)
        self.assertEqual(self.uploads_to(gateway.https_origin, "/https-forbidden"), [])

        code, page = gateway.curl(gateway.https_url("/https-approved"), "-F", "file=@" + approved)
        self.assertEqual(code, 200, page)
        [body] = self.uploads_to(gateway.https_origin, "/https-approved")
        self.assertIn(b"%PDF offer for the customer", body)

    def test_03_page_views_pass_on_the_preview(self):
        for url in (gateway.http_url("/page"), gateway.https_url("/page")):
            code, page = gateway.curl(url)
            self.assertEqual(code, 200, page)
        self.assertEqual(len(self.uploads_to(gateway.https_origin, "/page")), 1)

    def test_04_chunked_request_bodies(self):
        approved = gateway.write_file("approved.bin", os.urandom(200 * 1024))
        gateway.approve(approved)
        unknown = gateway.write_file("export.bin", os.urandom(200 * 1024))
        for name, path, expected in (("approved", approved, 200), ("unknown", unknown, 403)):
            url = gateway.https_url("/chunked-" + name)
            code, page = gateway.curl(url, "-H", "Transfer-Encoding: chunked", "-H",
                                      "Content-Type: application/octet-stream", "-T", path)
            self.assertEqual(code, expected, page)
        with open(approved, "rb") as f:
            self.assertEqual(self.uploads_to(gateway.https_origin, "/chunked-approved"), [f.read()])
        self.assertEqual(self.uploads_to(gateway.https_origin, "/chunked-unknown"), [])

    def test_04b_unlabelled_files_are_judged_by_their_bytes(self):
        files = {"approved": gateway.write_file("unlabelled-approved.bin", os.urandom(30 * 1024)),
                 "unknown": gateway.write_file("unlabelled-unknown.bin", os.urandom(30 * 1024))}
        gateway.approve(files["approved"])
        for kind, path in files.items():
            with open(path, "rb") as f:
                content = f.read()
            carrier = gateway.write_file("carrier-%s.json" % kind, json.dumps(
                {"name": "report.pdf", "content": base64.b64encode(content).decode()}).encode())
            shapes = {
                "text-plain": ["-H", "Content-Type: text/plain", "--data-binary", "@" + path],
                "urlencoded-value": ["--data-urlencode", "file@" + path],
                "field-without-name": ["-F", "content=<" + path],
                "json-base64": ["-H", "Content-Type: application/json", "--data-binary", "@" + carrier],
            }
            for shape, arguments in shapes.items():
                target = "/unlabelled-%s-%s" % (shape, kind)
                code, page = gateway.curl(gateway.https_url(target), *arguments)
                received = self.uploads_to(gateway.https_origin, target)
                if kind == "unknown":
                    self.assertEqual((code, received), (403, []), shape)
                else:
                    self.assertEqual(code, 200, "%s: %s" % (shape, page))
                    self.assertEqual(len(received), 1, shape)

    def test_05_fifty_mebibyte_uploads(self):
        approved = gateway.write_file("archive.bin", os.urandom(50 * 1024 * 1024))
        gateway.approve(approved)
        unknown = gateway.write_file("dump.bin", os.urandom(50 * 1024 * 1024))
        code, page = gateway.curl(gateway.https_url("/large-approved"), "-F", "file=@" + approved)
        self.assertEqual(code, 200, page[-2000:])
        code, page = gateway.curl(gateway.https_url("/large-unknown"), "-F", "file=@" + unknown)
        self.assertEqual(code, 403, page[-2000:])
        self.assertEqual(self.uploads_to(gateway.https_origin, "/large-unknown"), [])
        [body] = self.uploads_to(gateway.https_origin, "/large-approved")
        with open(approved, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(body[body.index(b"\r\n\r\n") + 4:
                                                                                       body.rindex(b"\r\n--")]).digest())

    def test_06_webmail_uploads_over_https(self):
        """The module judges a webmail attachment from its first request on:
        an unknown one is refused at once and so is the rest of it; an
        approved one passes whole."""
        unknown = b"quarterly figures;" * 200
        self.assertEqual(gateway.webmail_upload("quarterly", [None] * 3, unknown), [403, 403, 403])
        approved = b"approved budget;" * 300
        gateway.approve(gateway.write_file("budget.xlsx", approved))
        self.assertEqual(gateway.webmail_upload("budget", [None] * 3, approved), [200, 200, 200])
        received = [body for path, body in gateway.https_origin.uploads if "cid=budget" in path]
        self.assertEqual(b"".join(received), approved)

    def test_07_chromium_gets_the_403_page(self):
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if chromium is None:
            self.skipTest("chromium is not installed")
        if not browser.chromium_starts(chromium, gateway.path("probe")):
            self.skipTest("chromium does not start on this machine")
        spki = subprocess.run(
            "openssl x509 -in %s -pubkey -noout | openssl pkey -pubin -outform der | "
            "openssl dgst -sha256 -binary | base64" % gateway.path("ca.pem"),
            shell=True, check=True, capture_output=True, text=True, timeout=STEP_TIMEOUT).stdout.strip()
        command = browser.chromium_command(
            chromium, gateway.path("profile"), "--proxy-server=http://127.0.0.1:%d" % gateway.squids[0].port,
            "--proxy-bypass-list=<-loopback>", "--ignore-certificate-errors-spki-list=" + spki,
            "--virtual-time-budget=10000", "--dump-dom", gateway.https_url("/form/budget.docx"))
        page = subprocess.run(command, capture_output=True, text=True, timeout=120).stdout
        self.assertIn("budget.docx: " + NOTIFICATION.replace("&#39;", "'"), page)
        self.assertFalse(any(path == "/form/upload" for path, _ in gateway.https_origin.uploads))

    def test_08_policy_edit_changes_decision_and_istag(self):
        unknown = gateway.write_file("minutes.docx", b"board minutes\n" * 50)
        before = istag()
        gateway.write_policy(False)
        try:
            wait_for(lambda: istag() != before, "a new ISTag after the policy edit")
            code, page = gateway.curl(gateway.https_url("/after-edit"), "-F", "file=@" + unknown)
            self.assertEqual(code, 200, page)
        finally:
            gateway.write_policy(True)
        wait_for(lambda: istag() == before, "the first ISTag back with the first policy")
        code, page = gateway.curl(gateway.https_url("/after-restore"), "-F", "file=@" + unknown)
        self.assertEqual(code, 403, page)

    def test_09_service_down_fails_closed(self):
        gateway.services[0].stop()
        unknown = gateway.write_file("leak.docx", b"leak\n" * 50)
        for url in (gateway.http_url("/service-down"), gateway.https_url("/service-down")):
            code, page = gateway.curl(url, "-F", "file=@" + unknown)
            self.assertNotIn(code, (200, 204), page)
        self.assertEqual(self.uploads_to(gateway.http_origin, "/service-down"), [])
        self.assertEqual(self.uploads_to(gateway.https_origin, "/service-down"), [])


def istag():
    """The ISTag of the service's OPTIONS answer."""
    with socket.create_connection(("127.0.0.1", gateway.icap_port()), timeout=STEP_TIMEOUT) as s:
        s.sendall(b"OPTIONS icap://127.0.0.1/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        answer = b""
        while b"\r\n\r\n" not in answer:
            piece = s.recv(4096)
            if not piece:
                break
            answer += piece
    match = re.search(rb'ISTag: "([^"]*)"', answer)
    return match.group(1).decode() if match else None


if __name__ == "__main__":
    VORN_HOST = sys.argv.pop(1)
    sys.exit(run_tests())
