#!/usr/bin/env python3
"""Unmodified clients that were never told about a proxy (curl, wget, Python
requests, Node fetch, headless Chromium) upload through `vorn-host proxy
--transparent` and the rules of `vorn-host transparent --install`, in a pair of network namespaces
the test makes: the clients, the proxy and its rules in one, an origin
(HTTP on port 80, HTTPS on 443 with a certificate of a test CA) in the other,
joined by a veth pair with addresses of the test's own, IPv4 and IPv6.
An unknown file is refused and never reaches the origin, an approved one
passes, a plain GET passes, HTTPS is intercepted (by name, and by bare
address without a server name), a forged Host still goes to the original
address, another protocol is relayed and reported, QUIC (UDP 443) is
dropped, a connection straight to the proxy's port is refused, a client is
named by its user, `ca --install-system` (in a mount namespace of the
test's own) lets clients given no CA option upload over HTTPS, and with the
proxy stopped the rules make clients fail instead of reaching the origin.
Skipped (77) where namespaces cannot be made.

Usage: transparent_proxy_test.py VORN_HOST
       transparent_proxy_test.py --origin DIR   (run inside the origin's namespace)"""

import base64
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True

CLIENT_TIMEOUT = 20
NAME = "files.example.test"
OTHER_UDP_PORT = 8443
METRICS_PORT = 9464


class Skip(Exception):
    pass


# --- the origin, run in its own namespace --------------------------------

class DualStackServer(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


class OriginHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.startswith("/chromium/"):
            self.answer(chromium_page(self.server.work, self.path.split("/")[2]), "text/html")
            return
        self.record(b"")

    def do_POST(self):
        self.record(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

    do_PUT = do_POST

    def record(self, body):
        entry = {"method": self.command, "path": self.path, "host": self.headers.get("Host", ""),
                 "client": self.client_address[0], "scheme": self.server.scheme,
                 "sha256": hashlib.sha256(body).hexdigest(), "length": len(body)}
        with self.server.lock, open(self.server.log, "a") as f:
            f.write(json.dumps(entry) + "\n")
        self.answer(b"stored" if body else b"hello", "text/plain")

    def answer(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


CHROMIUM_PAGE = """<!doctype html><body><script>
const files = {unknown: "%s", approved: "%s"};
(async () => {
  const statuses = [];
  for (const [kind, data] of Object.entries(files)) {
    const bytes = Uint8Array.from(atob(data), c => c.charCodeAt(0));
    try { statuses.push(kind + "=" + (await fetch("/store/chromium/%s/" + kind + "/report.pdf",
                                                   {method: "POST", body: bytes})).status); }
    catch (e) { statuses.push(kind + "=0"); }
  }
  document.body.textContent = "statuses " + statuses.join(" ");
})();
</script></body>
"""


def chromium_page(directory, scheme):
    def encoded(kind):
        with open(os.path.join(directory, kind + ".pdf"), "rb") as f:
            return base64.b64encode(f.read()).decode()
    return (CHROMIUM_PAGE % (encoded("unknown"), encoded("approved"), scheme)).encode()


def run_origin(directory):
    lock = threading.Lock()
    servers = []
    for port, scheme in ((80, "http"), (443, "https")):
        server = DualStackServer(("::", port), OriginHandler)
        server.lock, server.log, server.scheme = lock, os.path.join(directory, "requests.jsonl"), scheme
        server.work = directory
        if scheme == "https":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(directory, "origin.pem"), os.path.join(directory, "origin.key"))
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    for port in (443, OTHER_UDP_PORT):
        threading.Thread(target=receive_datagrams, args=(port, directory, lock), daemon=True).start()
    with open(os.path.join(directory, "origin.ready"), "w"):
        pass
    signal.sigwait([signal.SIGTERM])


def receive_datagrams(port, directory, lock):
    udp = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    udp.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    udp.bind(("::", port))
    while True:
        _, sender = udp.recvfrom(2048)
        with lock, open(os.path.join(directory, "datagrams.txt"), "a") as f:
            f.write("%d %s\n" % (port, sender[0]))


# --- the test -------------------------------------------------------------

def run(command, **kwargs):
    env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy", "all_proxy")}
    env.update(kwargs.pop("env", {}))
    return subprocess.run(command, capture_output=True, text=True, errors="replace", timeout=CLIENT_TIMEOUT, env=env,
                          **kwargs)


class Namespaces:
    """Two namespaces joined by a veth pair, removed again by close()."""

    def __init__(self):
        tag = "%d" % (os.getpid() % 100000)
        self.client, self.origin = "vorn-tc-" + tag, "vorn-to-" + tag
        subnet = os.getpid() % 250 + 1
        self.client_v4, self.origin_v4 = "10.200.%d.1" % subnet, "10.200.%d.2" % subnet
        self.client_v6, self.origin_v6 = "fd00:200:%x::1" % subnet, "fd00:200:%x::2" % subnet
        self.etc = os.path.join("/etc/netns", self.client)
        self.made = []
        for name in (self.client, self.origin):
            done = run(["ip", "netns", "add", name])
            if done.returncode != 0:
                self.close()
                raise Skip("cannot make a network namespace: " + done.stderr.strip())
            self.made.append(name)
        veth_client, veth_origin = "vtc" + tag, "vto" + tag
        steps = [["ip", "link", "add", veth_client, "netns", self.client, "type", "veth", "peer", "name", veth_origin,
                  "netns", self.origin]]
        for name, veth, v4, v6 in ((self.client, veth_client, self.client_v4, self.client_v6),
                                   (self.origin, veth_origin, self.origin_v4, self.origin_v6)):
            steps += [self.inside(name, "ip", "link", "set", "lo", "up"),
                      self.inside(name, "ip", "addr", "add", v4 + "/24", "dev", veth),
                      self.inside(name, "ip", "addr", "add", v6 + "/64", "dev", veth, "nodad"),
                      self.inside(name, "ip", "link", "set", veth, "up")]
        for step in steps:
            done = run(step)
            if done.returncode != 0:
                self.close()
                raise Skip("cannot set up the namespaces (%s): %s" % (" ".join(step), done.stderr.strip()))
        # ip netns exec mounts /etc/netns/NAME/hosts over /etc/hosts.
        os.makedirs(self.etc, exist_ok=True)
        with open(os.path.join(self.etc, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n::1 localhost\n%s %s\n" % (self.origin_v4, NAME))

    @staticmethod
    def inside(name, *command):
        return ["ip", "netns", "exec", name, *command]

    def close(self):
        shutil.rmtree(self.etc, ignore_errors=True)
        for name in self.made:
            run(["ip", "netns", "del", name])
        self.made = []


def make_origin_certificate(work, ns):
    """A test CA and the origin's leaf for its name and both its addresses."""
    ca_key, ca_pem = os.path.join(work, "origin-ca.key"), os.path.join(work, "origin-ca.pem")
    key, csr, pem = os.path.join(work, "origin.key"), os.path.join(work, "origin.csr"), os.path.join(work, "origin.pem")
    extensions = os.path.join(work, "origin.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=DNS:%s,IP:%s,IP:%s\n" % (NAME, ns.origin_v4, ns.origin_v6))
    for command in (["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=transparent test origin CA"],
                    ["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
                     "-out", csr, "-subj", "/CN=" + NAME],
                    ["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                     "-out", pem, "-days", "2", "-extfile", extensions]):
        done = run(command)
        if done.returncode != 0:
            raise SystemExit("openssl failed: " + done.stderr)
    return ca_pem


def set_up_root(vorn_host, work, origin_ca, port):
    root = os.path.join(work, "root")
    subprocess.run([vorn_host, "init", root], check=True, stdout=subprocess.DEVNULL)
    # The default policy white-lists pdf uploads to this name: only the
    # dispatch database may decide.
    replace_in(os.path.join(root, "base", "policy.json"), '"%s"' % NAME, '"elsewhere.example.test"')
    ini = os.path.join(root, "framework.ini")
    replace_in(ini, ";transparent_listen=3129", "transparent_listen=%d" % port)
    replace_in(ini, "intercept=false", "intercept=true")
    replace_in(ini, "upstream_ca_file=\n", "upstream_ca_file=%s\n" % origin_ca)
    return root


def replace_in(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise SystemExit("%s holds no %r" % (path, old))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new))


class Proxy:
    def __init__(self, ns, vorn_host, root):
        self.lines = []
        self.process = subprocess.Popen(ns.inside(ns.client, vorn_host, "proxy", "--transparent", "--root", root,
                                                  "--metrics", "127.0.0.1:%d" % METRICS_PORT),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        for line in self.process.stdout:
            self.lines.append(line)
            if "proxy listening on" in line:
                self.reader = threading.Thread(target=self.read, daemon=True)
                self.reader.start()
                return
        raise SystemExit("vorn-host proxy --transparent did not start:\n" + "".join(self.lines))

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def process_lines(self):
        return list(self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=15)
            self.reader.join(timeout=5)


class Origin:
    def __init__(self, ns, work):
        self.work = work
        self.log = os.path.join(work, "requests.jsonl")
        self.process = subprocess.Popen(ns.inside(ns.origin, sys.executable, os.path.abspath(__file__), "--origin", work))
        for _ in range(100):
            if os.path.exists(os.path.join(work, "origin.ready")):
                return
            time.sleep(0.05)
        raise SystemExit("the origin did not start")

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def datagram_ports(self):
        path = os.path.join(self.work, "datagrams.txt")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [int(line.split()[0]) for line in f]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


# Each client sends (method, url, file or None, extra headers) and returns
# the status it got, or 0 when it got no HTTP answer.
def curl(ns, method, url, path, headers, trust):
    command = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "--cacert", trust,
               "-X", method]
    for header in headers:
        command += ["-H", header]
    if path:
        command += ["--data-binary", "@" + path]
    done = run(ns.inside(ns.client, *command, url))
    return int(done.stdout or 0)


def wget(ns, method, url, path, headers, trust):
    command = ["wget", "-O", "/dev/null", "--server-response", "--tries=1", "--timeout=10", "--ca-certificate=" + trust]
    command += ["--header=" + h for h in headers]
    if path:
        command += ["--post-file=" + path]
    done = run(ns.inside(ns.client, *command, url))
    statuses = re.findall(r"HTTP/1\.[01] (\d{3})", done.stderr)
    return int(statuses[-1]) if statuses else 0


REQUESTS_CLIENT = r"""
import sys, requests
method, url, path = sys.argv[1:4]
data = open(path, "rb").read() if path else None
try:
    print(requests.request(method, url, data=data, timeout=10).status_code)
except requests.RequestException:
    print(0)
"""


def python_requests(ns, method, url, path, headers, trust):
    # requests trusts REQUESTS_CA_BUNDLE as its users set it.
    done = run(ns.inside(ns.client, "/usr/bin/python3", "-c", REQUESTS_CLIENT, method, url, path or ""),
               env={"REQUESTS_CA_BUNDLE": trust})
    return int(done.stdout.strip() or 0)


NODE_CLIENT = r"""
const [method, url, path] = process.argv.slice(1);
const body = path ? require("fs").readFileSync(path) : undefined;
fetch(url, {method, body}).then(r => console.log(r.status), () => console.log(0));
"""


def node_fetch(ns, method, url, path, headers, trust):
    # Node adds NODE_EXTRA_CA_CERTS to its own bundle.
    done = run(ns.inside(ns.client, "node", "-e", NODE_CLIENT, method, url, path or ""),
               env={"NODE_EXTRA_CA_CERTS": trust})
    return int(done.stdout.strip() or 0)


CLIENTS = [("curl", "curl", curl), ("wget", "wget", wget), ("python-requests", "/usr/bin/python3", python_requests),
           ("node-fetch", "node", node_fetch)]


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def expect(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failures.append(message)


def reached(origin, path):
    return [r for r in origin.requests() if r["path"] == path]


def check_clients(checks, ns, origin, files, trust):
    targets = [("http", "http://%s" % NAME), ("https", "https://%s" % NAME)]
    for client, program, send in CLIENTS:
        if shutil.which(program) is None or (program.endswith("python3") and run([program, "-c", "import requests"]).returncode):
            print("skipped: %s is not installed" % client)
            continue
        for scheme, base in targets:
            for kind, (path, digest) in files.items():
                url_path = "/store/%s/%s/%s/report.pdf" % (client, scheme, kind)
                status = send(ns, "POST", base + url_path, path, [], trust)
                arrived = reached(origin, url_path)
                if kind == "unknown":
                    checks.expect(status == 403 and not arrived,
                                  "%s %s: the unknown file got %d, reached the origin: %s" % (client, scheme, status,
                                                                                             bool(arrived)))
                else:
                    checks.expect(status == 200 and len(arrived) == 1 and arrived[0]["sha256"] == digest and
                                  arrived[0]["scheme"] == scheme,
                                  "%s %s: the approved file got %d, arrived intact: %s" % (client, scheme, status, arrived))
            get_path = "/page/%s/%s" % (client, scheme)
            status = send(ns, "GET", base + get_path, None, [], trust)
            checks.expect(status == 200 and len(reached(origin, get_path)) == 1,
                          "%s %s: a plain GET got %d" % (client, scheme, status))


def check_addresses(checks, ns, origin, files, trust):
    """By bare address, IPv4 and IPv6, HTTPS without a server name, and a
    Host field naming another server: all go to the original address."""
    unknown, approved = files["unknown"], files["approved"]
    for label, host in (("ipv4", ns.origin_v4), ("ipv6", "[%s]" % ns.origin_v6)):
        for scheme in ("http", "https"):
            for kind, (path, digest) in (("unknown", unknown), ("approved", approved)):
                url_path = "/address/%s/%s/%s" % (label, scheme, kind)
                status = curl(ns, "POST", "%s://%s%s" % (scheme, host, url_path), path, [], trust)
                arrived = reached(origin, url_path)
                expected = (403, 0) if kind == "unknown" else (200, 1)
                checks.expect((status, len(arrived)) == expected,
                              "%s %s by address, %s file: %d, %d arrived" % (label, scheme, kind, status, len(arrived)))
    status = curl(ns, "POST", "http://%s/forged-host" % ns.origin_v4, unknown[0], ["Host: elsewhere.example.test"],
                  trust)
    checks.expect(status == 403 and not reached(origin, "/forged-host"),
                  "an unknown file with a forged Host got %d" % status)
    status = curl(ns, "GET", "http://%s/virtual-host" % ns.origin_v4, None, ["Host: other.example.test"], trust)
    arrived = reached(origin, "/virtual-host")
    checks.expect(status == 200 and len(arrived) == 1 and arrived[0]["host"] == "other.example.test",
                  "a GET naming another Host got %d and arrived as %s" % (status, arrived))


SYSTEM_STORE_CLIENTS = r"""
set -e
mount -t tmpfs tmpfs /usr/local/share/ca-certificates
mount -t tmpfs tmpfs /etc/ssl/certs
"$VORN_HOST" ca --install-system --root "$ROOT" > /dev/null
curl -s -o /dev/null -w "curl=%{http_code}\n" --max-time 10 --data-binary @"$FILE" "$URL/curl"
if command -v wget > /dev/null; then
  wget -q -O /dev/null --tries=1 --timeout=10 --post-file="$FILE" "$URL/wget" && echo wget=200 || echo wget=failed
fi
/usr/bin/python3 -c 'import requests, sys; print("requests=%d" % requests.post(sys.argv[1], data=open(sys.argv[2], "rb").read(), timeout=10).status_code)' "$URL/requests" "$FILE" || true
"""


def check_system_store(checks, ns, origin, vorn_host, root, files):
    """ca --install-system in a mount namespace of the test's own (the machine's
    store untouched): clients given no CA at all trust intercepted HTTPS."""
    if shutil.which("update-ca-certificates") is None or shutil.which("unshare") is None:
        print("skipped: update-ca-certificates or unshare is not installed, ca --install-system is not checked")
        return
    url = "https://%s/system-store" % NAME
    done = run(ns.inside(ns.client, "unshare", "--mount", "--propagation", "private", "sh", "-c", SYSTEM_STORE_CLIENTS),
               env={"VORN_HOST": vorn_host, "ROOT": root, "FILE": files["approved"][0], "URL": url})
    statuses = dict(re.findall(r"^(\w+)=(\S+)$", done.stdout, re.M))
    checks.expect(done.returncode == 0 and statuses and all(v == "200" for v in statuses.values()),
                  "clients trusting the system store after ca --install-system: %s %s" % (statuses, done.stderr))
    arrived = [r for r in origin.requests() if r["path"].startswith("/system-store/")]
    checks.expect(len(arrived) == len(statuses) and all(r["sha256"] == files["approved"][1] for r in arrived),
                  "the system store's clients' uploads arrived as %s" % arrived)


OTHER_PROTOCOL = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], 80), timeout=10)
s.sendall(b"\x00\x01 not http\r\n\r\n")
s.shutdown(socket.SHUT_WR)
print(len(s.recv(4096)))
"""


def check_other_protocol(checks, ns, proxy, relayed=True):
    """Bytes that are neither HTTP nor TLS are relayed to the original
    destination (whose HTTP server answers them 400) and reported, or with
    transparent_other = close closed unanswered and reported."""
    done = run(ns.inside(ns.client, sys.executable, "-c", OTHER_PROTOCOL, ns.origin_v4))
    time.sleep(0.2)
    line = r'info not-inspected client="%s .*" destination=%s:80 reason="a redirected connection of neither HTTP ' \
        r'nor TLS, relayed"' if relayed else \
        r'warning refused client="%s .*" destination=%s:80 status=0 outcome=tunnel_closed reason="a redirected ' \
        r'connection of neither HTTP nor TLS, closed"'
    pattern = line % (re.escape(ns.client_v4), re.escape(ns.origin_v4))
    answered = done.stdout.strip() not in ("", "0")
    checks.expect(answered == relayed and any(re.search(pattern, l) for l in proxy.process_lines()),
                  "bytes of another protocol: %s answered, reported: %s" % (done.stdout.strip(), done.stderr.strip()))


def check_records(checks, ns, vorn_host, root):
    """The decision log, the audit records and the metrics page, as for the
    forward proxy, name the client by its address and user."""
    client = "%s (user root, uid 0)" % ns.client_v4
    with open(os.path.join(root, "log", "decisions.jsonl")) as f:
        decisions = [json.loads(line) for line in f]
    forbidden = [d for d in decisions if d.get("client") == client and "/unknown/" in d.get("url", "")]
    checks.expect(forbidden and all(d.get("verdict") == 2 for d in forbidden),
                  "the decision log's refused uploads from %s: %s" % (client, decisions[:2]))
    audit = run([vorn_host, "audit", "--json", "--result", "forbidden", "--root", root])
    records = [json.loads(line) for line in audit.stdout.splitlines() if line.startswith("{")]
    checks.expect(records and any(client in json.dumps(r) for r in records),
                  "no forbidden audit record names %s: %s" % (client, records[:1]))
    metrics = run(ns.inside(ns.client, "curl", "-s", "--max-time", "5", "http://127.0.0.1:%d/metrics" % METRICS_PORT))
    refused = re.findall(r'^vorn_judged_requests_total\{verdict="forbidden"[^}]*\} (\d+)', metrics.stdout, re.M)
    checks.expect(refused and sum(map(int, refused)) >= len(forbidden),
                  "the metrics page counts %s forbidden requests" % refused)


def check_users(checks, ns, origin, files, proxy):
    """The user a connection came from, read off its socket, names the client."""
    if shutil.which("setpriv") is None:
        print("skipped: setpriv is not installed, the client's user is not checked")
        return
    command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-o", "/dev/null", "-w",
               "%{http_code}", "--max-time", "10", "--data-binary", "@" + files["unknown"][0],
               "http://%s/user/nobody" % NAME]
    status = run(ns.inside(ns.client, *command)).stdout
    time.sleep(0.2)
    pattern = r'info forbidden client="%s \(user [a-z]+, uid 65534\)" destination=%s:80 ' % (
        re.escape(ns.client_v4), re.escape(ns.origin_v4))
    checks.expect(status == "403" and any(re.search(pattern, line) for line in proxy.process_lines()),
                  "a client run as uid 65534 got %s and was not named by its user" % status)


def check_chromium(checks, ns, origin, work, files, trust):
    """Headless Chromium without --proxy-server, trusting the CA through the
    user's NSS database: a page's fetch uploads over HTTP and HTTPS."""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None or shutil.which("certutil") is None:
        print("skipped: chromium or certutil is not installed")
        return
    home = os.path.join(work, "chromium-home")
    nssdb = os.path.join(home, ".pki", "nssdb")
    os.makedirs(nssdb)
    for command in (["certutil", "-d", "sql:" + nssdb, "-N", "--empty-password"],
                    ["certutil", "-d", "sql:" + nssdb, "-A", "-t", "C,,", "-n", "vorn-host-ca", "-i", trust]):
        done = run(command)
        if done.returncode != 0:
            raise SystemExit("certutil failed: " + done.stderr)
    for scheme in ("http", "https"):
        command = [chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(work, "profile-" + scheme),
                   "--virtual-time-budget=10000", "--dump-dom", "%s://%s/chromium/%s" % (scheme, NAME, scheme)]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to start as root without it
        done = run(ns.inside(ns.client, *command), env={"HOME": home})
        statuses = dict(re.findall(r"(unknown|approved)=(\d+)", done.stdout))
        unknown = reached(origin, "/store/chromium/%s/unknown/report.pdf" % scheme)
        approved = reached(origin, "/store/chromium/%s/approved/report.pdf" % scheme)
        checks.expect(statuses == {"unknown": "403", "approved": "200"} and not unknown and len(approved) == 1 and
                      approved[0]["sha256"] == files["approved"][1],
                      "chromium %s: statuses %s, the unknown file arrived: %s, the approved: %d (%s)" % (
                          scheme, statuses, bool(unknown), len(approved), done.stderr.strip()[-300:]))


SEND_DATAGRAMS = r"""
import socket, sys
for port in (443, int(sys.argv[2])):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.sendto(b"quic?", (sys.argv[1], port))
    except OSError:
        pass
"""


def check_quic_and_loops(checks, ns, origin, proxy):
    run(ns.inside(ns.client, sys.executable, "-c", SEND_DATAGRAMS, ns.origin_v4, str(OTHER_UDP_PORT)))
    for _ in range(40):
        if OTHER_UDP_PORT in origin.datagram_ports():
            break
        time.sleep(0.05)
    ports = origin.datagram_ports()
    checks.expect(OTHER_UDP_PORT in ports and 443 not in ports, "datagrams arrived on ports %s (443 must not)" % ports)
    # Every request the origin saw came from the client namespace's address
    # on the proxy's marked connection, not through the proxy once more.
    clients = {r["client"].replace("::ffff:", "") for r in origin.requests()}
    checks.expect(clients <= {ns.client_v4, ns.client_v6}, "the origin saw requests from %s" % clients)
    status = curl(ns, "GET", "http://127.0.0.1:%d/straight" % proxy.port, None, [], "/dev/null")
    checks.expect(status == 0 and not reached(origin, "/straight"), "a connection straight to the proxy got %d" % status)
    time.sleep(0.2)
    checks.expect(any(re.search(r'warning refused client="127\.0\.0\.1 \(user root, uid 0\)" '
                                r"destination=127\.0\.0\.1:%d status=0 outcome=tunnel_closed reason=.*made straight "
                                r"to the proxy's port" % proxy.port, line) for line in proxy.process_lines()),
                  "the straight connection was not reported")


def check_command_refusals(checks, ns, vorn_host, root, work):
    """transparent refuses clearly: without the rights (exit 1, the rules
    untouched), without one action or with a setting it cannot use (exit 2);
    the transparent proxy does not start without the right to mark."""
    before = rules_listing(ns)
    if shutil.which("setpriv"):
        done = run(ns.inside(ns.client, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", vorn_host,
                             "transparent", "--remove", "--root", root))
        checks.expect(done.returncode == 1 and "needs root or CAP_NET_ADMIN" in done.stderr and
                      rules_listing(ns) == before, "--remove without the rights: %d %s" % (done.returncode, done.stderr))
        # Unmarked, its own upstream connections would come back to it.
        done = run(ns.inside(ns.client, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", vorn_host,
                             "proxy", "--transparent", "--root", root))
        checks.expect(done.returncode == 1 and "needs CAP_NET_ADMIN" in done.stderr,
                      "proxy --transparent without the right to mark: %d %s" % (done.returncode, done.stderr))
    bad_root = os.path.join(work, "bad-root")
    os.makedirs(bad_root)
    with open(os.path.join(bad_root, "framework.ini"), "w") as f:
        f.write("[proxy]\ntransparent_listen=443\n")
    for arguments, expected in ((["--install", "--remove"], "give one of"), ([], "give one of"),
                                (["--install", "--root", bad_root], "transparent_listen must not be one of")):
        done = run(ns.inside(ns.client, vorn_host, "transparent", *arguments))
        checks.expect(done.returncode == 2 and expected in done.stderr and rules_listing(ns) == before,
                      "transparent %s: %d %s" % (" ".join(arguments), done.returncode, done.stderr))


def rules_listing(ns):
    return run(ns.inside(ns.client, "nft", "list", "table", "inet", "vorn_host_transparent")).stdout


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--origin":
        run_origin(sys.argv[2])
        return 0
    vorn_host = os.path.abspath(sys.argv[1])
    for program in ("ip", "nft", "curl", "openssl"):
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            return 77
    if os.geteuid() != 0:
        print("skipped: making network namespaces needs root")
        return 77
    try:
        ns = Namespaces()
    except Skip as reason:
        print("skipped:", reason)
        return 77
    work = tempfile.mkdtemp(prefix="vorn-transparent-")
    os.chmod(work, 0o755)
    checks = Checks()
    origin = proxy = None
    try:
        origin_ca = make_origin_certificate(work, ns)
        port = 3129
        root = set_up_root(vorn_host, work, origin_ca, port)
        files = {}
        for kind in ("unknown", "approved"):
            content = os.urandom(20000)
            path = os.path.join(work, kind + ".pdf")
            with open(path, "wb") as f:
                f.write(content)
            files[kind] = (path, hashlib.sha256(content).hexdigest())
        subprocess.run([vorn_host, "approve", "--root", root, files["approved"][0]], check=True,
                       stdout=subprocess.DEVNULL)
        trust = os.path.join(work, "vorn-ca.pem")
        subprocess.run([vorn_host, "ca", "--root", root, "--export", trust], check=True, stdout=subprocess.DEVNULL)

        origin = Origin(ns, work)
        proxy = Proxy(ns, vorn_host, root)
        proxy.port = port
        for attempt in range(2):  # installing twice changes nothing
            done = run(ns.inside(ns.client, vorn_host, "transparent", "--install", "--root", root))
            checks.expect(done.returncode == 0, "transparent --install failed: " + done.stdout + done.stderr)
            listing = rules_listing(ns)
            if attempt == 0:
                first_listing = listing
        checks.expect(listing == first_listing and "redirect to :%d" % port in listing,
                      "the rules after a second --install differ:\n" + listing)
        status = run(ns.inside(ns.client, vorn_host, "transparent", "--status", "--root", root))
        checks.expect(status.returncode == 0 and "proxy: listening" in status.stdout,
                      "transparent --status: " + status.stdout)

        check_command_refusals(checks, ns, vorn_host, root, work)
        check_clients(checks, ns, origin, files, trust)
        check_addresses(checks, ns, origin, files, trust)
        check_chromium(checks, ns, origin, work, files, trust)
        check_quic_and_loops(checks, ns, origin, proxy)
        check_users(checks, ns, origin, files, proxy)
        check_other_protocol(checks, ns, proxy)
        check_records(checks, ns, vorn_host, root)
        check_system_store(checks, ns, origin, vorn_host, root, files)

        proxy.stop()
        replace_in(os.path.join(root, "framework.ini"), ";transparent_other=relay", "transparent_other=close")
        closing = Proxy(ns, vorn_host, root)
        check_other_protocol(checks, ns, closing, relayed=False)
        closing.stop()
        before = len(origin.requests())
        down = run(ns.inside(ns.client, "curl", "-s", "-o", "/dev/null", "--max-time", "5",
                             "http://%s/proxy-down" % NAME))
        checks.expect(down.returncode == 7 and len(origin.requests()) == before,
                      "with the proxy stopped curl exited %d and the origin got %d more" % (
                          down.returncode, len(origin.requests()) - before))
        status = run(ns.inside(ns.client, vorn_host, "transparent", "--status", "--root", root))
        checks.expect(status.returncode == 0 and "redirected connections are refused" in status.stdout,
                      "transparent --status with the proxy down: " + status.stdout)
        for attempt in range(2):
            done = run(ns.inside(ns.client, vorn_host, "transparent", "--remove", "--root", root))
            checks.expect(done.returncode == 0, "transparent --remove failed: " + done.stdout + done.stderr)
        checks.expect(rules_listing(ns) == "", "the table is still there after --remove")
        after = run(ns.inside(ns.client, "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                              "http://%s/rules-removed" % NAME))
        checks.expect(after.stdout == "200", "without the rules a GET went straight and got %s" % after.stdout)
    finally:
        if proxy:
            proxy.stop()
        if origin:
            origin.stop()
        ns.close()
        if checks.failures and proxy:
            print("proxy output:\n" + "".join(proxy.lines))
        shutil.rmtree(work, ignore_errors=True)

    for failure in checks.failures:
        print("FAILED:", failure)
    print("transparent proxy: %d checks passed, %s" % (checks.passed, "failed" if checks.failures else "all passed"))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
