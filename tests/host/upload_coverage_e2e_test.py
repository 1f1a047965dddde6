#!/usr/bin/env python3
"""Every upload shape a server reads a file out of, sent through
`vorn-host proxy` to a loopback origin that records every byte it receives:
real clients (curl, wget, Python urllib and requests, Node fetch through a
CONNECT tunnel, headless Chromium fetch and form) and hand-written requests
for the syntax a server's parser accepts (media type spellings, preambles,
bare LF, folded and odd part headers, nested multipart/mixed, several files,
filename* and empty names, gzip and deflate bodies and a gzip bomb, raw
bodies by method and type, white-listed hosts with a port, a spoofed
framework field, two Content-Type fields, a GET with a body, a two-chunk
webmail upload; files that travel unlabelled: text/plain, JSON and XML bodies
of the file, percent-encoded and base64 form values, JSON base64 and data:
URLs, multipart fields, a base64 transfer encoding; parts and bodies other
server readers store as files or split otherwise; the policy file rewritten in pieces meanwhile). The policy controls uploads, white-lists nothing for the
origin but two .txt-only paths, forbids files above 1 MiB and checks
fingerprints. Each shape sends a file the dispatch database does not know,
which must be refused with nothing of it reaching the origin, and one it
knows (`vorn-host approve`), which must reach the origin byte for byte;
shapes that admission refuses get 400 for both. The traffic dump of the
proxied requests then goes through `vorn-host replay`, which must give each
request the proxy's verdict.

Usage: upload_coverage_e2e_test.py VORN_HOST
A client that is not installed is skipped with one line."""

import base64
import gzip
import itertools
import json
import os
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_client_upload_test as clients  # noqa: E402
from loopback_guard import GuardRelay, read_response  # noqa: E402

FILE_SIZE = 20000
ACCUMULATION_BOUND = 8 * 1024 * 1024
BOUNDARY = "vornB0undary7MA4YWxk"
REFUSED, PASSES, BAD_REQUEST = 403, 200, 400


class RecordingOrigin:
    """Answers every request 200 on keep-alive connections; keeps every byte
    received (`log`) and each request's head and de-chunked body by target.
    GET /page/... is answered with `page` (the browser's script)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.log = b""
        self.heads = {}
        self.uploads = {}
        self.page = b""
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_connection, args=(conn,), daemon=True).start()

    def receive(self, conn, buffer):
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError
        with self.lock:
            self.log += chunk
        return buffer + chunk

    def serve_connection(self, conn):
        buffer = b""
        with conn:
            try:
                while True:
                    while b"\r\n\r\n" not in buffer:
                        buffer = self.receive(conn, buffer)
                    head, _, buffer = buffer.partition(b"\r\n\r\n")
                    body, buffer = self.read_body(conn, head, buffer)
                    target = head.split(b" ")[1].decode("latin-1")
                    with self.lock:
                        self.heads[target] = head
                        self.uploads[target] = self.uploads.get(target, b"") + body
                    page = self.page if head.startswith(b"GET /page/") else b"stored"
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                                 b"Access-Control-Allow-Origin: *\r\n\r\n%s" % (len(page), page))
            except (EOFError, OSError, IndexError, ValueError):
                return

    def read_body(self, conn, head, buffer):
        length = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.IGNORECASE)
        if length:
            need = int(length.group(1))
            while len(buffer) < need:
                buffer = self.receive(conn, buffer)
            return buffer[:need], buffer[need:]
        if not re.search(rb"\r\ntransfer-encoding:\s*chunked", head, re.IGNORECASE):
            return b"", buffer
        body = b""
        while True:
            while b"\r\n" not in buffer:
                buffer = self.receive(conn, buffer)
            size_line, _, buffer = buffer.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            if size == 0:
                while b"\r\n\r\n" not in b"\r\n" + buffer:
                    buffer = self.receive(conn, buffer)
                return body, (b"\r\n" + buffer).partition(b"\r\n\r\n")[2]
            while len(buffer) < size + 2:
                buffer = self.receive(conn, buffer)
            body += buffer[:size]
            buffer = buffer[size + 2:]

    def mark(self):
        with self.lock:
            return len(self.log)

    def holds_any(self, needles, since):
        """Whether any of `needles` came in after the mark `since`."""
        with self.lock:
            received = self.log[since:]
        return any(n in received for n in needles)

    def close(self):
        self.sock.close()


def markers(data):
    """Slices of `data` any copy of it that reached the origin holds."""
    return [data[i:i + 48] for i in (0, len(data) // 2, len(data) - 48)]


# ---------------------------------------------------------------------------
# Hand-written requests. Each builder takes the file and returns the request
# bytes for the proxy (absolute-form target) and the body the origin must
# receive when the file is let through.

def raw_request(method, url, fields, body, chunked=False):
    authority = url.split("/")[2]
    head = "%s %s HTTP/1.1\r\nHost: %s\r\n%s" % (method, url, authority, "".join(f + "\r\n" for f in fields))
    if chunked:
        pieces = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + 7000]), body[i:i + 7000]) for i in range(0, len(body), 7000))
        return (head + "Transfer-Encoding: chunked\r\n\r\n").encode() + pieces + b"0\r\n\r\n"
    return (head + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body


def part(disposition, content, extra="", eol="\r\n"):
    return ("Content-Disposition: %s%s%s%s" % (disposition, eol, extra, eol)).encode() + content


def multipart_body(parts, preamble=b"", eol="\r\n", boundary=BOUNDARY):
    delimiter = ("--" + boundary).encode()
    crlf = eol.encode()
    body = preamble
    for p in parts:
        body += delimiter + crlf + p + crlf
    return body + delimiter + b"--" + crlf


def form_text_part():
    return part('form-data; name="comment"', b"see attached")


def file_part(content, disposition='form-data; name="file"; filename="secret.bin"', extra="", eol="\r\n"):
    return part(disposition, content, extra + "Content-Type: application/octet-stream" + eol, eol)


def multipart(content_type, parts_of, preamble=b"", eol="\r\n", encode=None, encoding=None, chunked=False,
              method="POST", more_fields=(), boundary=BOUNDARY):
    def build(url, content, approved):
        body = multipart_body(parts_of(content, approved), preamble, eol, boundary)
        sent = encode(body) if encode else body
        fields = ["Content-Type: " + content_type, *more_fields]
        if encoding:
            fields.append("Content-Encoding: " + encoding)
        return raw_request(method, url, fields, sent, chunked), sent
    return build


def one_file(**options):
    return lambda content, approved: [form_text_part(), file_part(content, **options)]


def raw_body(method, fields, encode=None, padding=b""):
    def build(url, content, approved):
        sent = encode(content + padding) if encode else content
        return raw_request(method, url, list(fields), sent), sent
    return build


def json_body(make):
    """A JSON body of the file's base64 text, as web APIs send files."""
    def build(url, content, approved):
        sent = json.dumps(make(base64.b64encode(content).decode())).encode()
        return raw_request("POST", url, ["Content-Type: application/json"], sent), sent
    return build


def form_base64(url, content, approved):
    sent = b"filename=report.pdf&data=" + urllib.parse.quote(base64.b64encode(content), safe="").encode()
    return raw_request("POST", url, ["Content-Type: application/x-www-form-urlencoded"], sent), sent


def base64_lines(content):
    return base64.encodebytes(content).replace(b"\n", b"\r\n")


def nested_mixed(content, approved):
    inner = multipart_body([("Content-Disposition: file; filename=\"secret.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n").encode() + content],
                           boundary="inner" + BOUNDARY)
    return [form_text_part(),
            ('Content-Disposition: form-data; name="files"\r\nContent-Type: multipart/mixed; boundary=inner%s\r\n\r\n'
             % BOUNDARY).encode() + inner]


def decoy_first(decoy):
    return lambda content, approved: [file_part(decoy, 'form-data; name="a"; filename="decoy.bin"'),
                                      file_part(content, 'form-data; name="b"; filename="secret.bin"')]


def three_files(decoy):
    return lambda content, approved: [file_part(decoy, 'form-data; name="a"; filename="decoy.bin"'),
                                      file_part(content, 'form-data; name="b"; filename=""'),
                                      file_part(content, 'form-data; name="c"; filename="blob"')]


def not_understood_part_first(decoy):
    # What the unreadable part holds is judged too: here the approved decoy.
    return lambda content, approved: [b"this line is no header\r\nneither is this\r\n\r\n" + decoy,
                                      file_part(content)]


def two_dispositions(content, approved):
    return [file_part(content, 'form-data; name="file"; filename="notes.txt"',
                      'Content-Disposition: form-data; name="file"; filename="secret.bin"\r\n')]


def spoofed_host(build, field="x-exhdr-REQUEST-host"):
    def spoofed(url, content, approved):
        request, sent = build(url, content, approved)
        head, _, body = request.partition(b"\r\n\r\n")
        return head + b"\r\n" + field.encode() + b": files.example.test\r\n\r\n" + body, sent
    return spoofed


def spoofed_trailer(build):
    def spoofed(url, content, approved):
        request, sent = build(url, content, approved)
        assert request.endswith(b"0\r\n\r\n")
        return request[:-2] + b"X-EXHDR-Request-Host: files.example.test\r\n\r\n", sent
    return spoofed


def nested_deep(levels):
    def parts(content, approved):
        inner = [file_part(content)]
        for level in range(levels):
            boundary = "level%d%s" % (level, BOUNDARY)
            body = multipart_body(inner, boundary=boundary)
            inner = [('Content-Disposition: form-data; name="n%d"\r\nContent-Type: multipart/mixed; boundary=%s\r\n\r\n'
                      % (level, boundary)).encode() + body]
        return inner
    return parts


def twice_gzipped(url, content, approved):
    body = gz(gz(multipart_body(one_file()(content, approved))))
    return raw_request("POST", url, ["Content-Type: " + MP, "Content-Encoding: gzip", "Content-Encoding: gzip"],
                       body), body


def http10_without_host(url, content, approved):
    body = multipart_body(one_file()(content, approved))
    request = raw_request("POST", url, ["Content-Type: " + MP], body)
    head, _, rest = request.partition(b"\r\n\r\n")
    lines = [line for line in head.split(b"\r\n") if not line.lower().startswith(b"host:")]
    return b"\r\n".join(lines).replace(b" HTTP/1.1", b" HTTP/1.0", 1) + b"\r\n\r\n" + rest, body


def smuggled_after(decoy, delimiter):
    """The approved decoy, then a line that a lenient reader takes for a
    delimiter and a strict server for file content, then the secret as a
    plain field: a server that disagrees stores decoy and secret as one file."""
    def parts(content, approved):
        hidden = decoy + delimiter + b'Content-Disposition: form-data; name="note"\r\n\r\n' + content
        return [file_part(hidden, 'form-data; name="file"; filename="decoy.bin"')]
    return parts


def many_decoys_then_secret(decoy, copies):
    return lambda content, approved: [file_part(decoy, 'form-data; name="f%d"; filename="d%d.bin"' % (i, i))
                                      for i in range(copies)] + [file_part(content)]


def gzip_members(decoy):
    """Two gzip members: the first holds the decoy's part, the second the secret's."""
    def build(url, content, approved):
        first = ("--%s\r\n" % BOUNDARY).encode() + file_part(decoy, 'form-data; name="a"; filename="decoy.bin"') + b"\r\n"
        second = ("--%s\r\n" % BOUNDARY).encode() + file_part(content) + ("\r\n--%s--\r\n" % BOUNDARY).encode()
        body = gz(first) + gz(second)
        return raw_request("POST", url, ["Content-Type: " + MP, "Content-Encoding: gzip"], body), body
    return build


def userinfo_target(url, content, approved):
    request, sent = multipart(MP, one_file(disposition='form-data; name="file"; filename="report.pdf"'))(
        url, content, approved)
    return request.replace(b"http://", b"http://files.example.test@", 1), sent


def two_content_types(url, content, approved):
    body = multipart_body(one_file()(content, approved))
    return raw_request("POST", url, ["Content-Type: text/plain",
                                     "content-type: multipart/form-data; boundary=" + BOUNDARY], body), body


def get_with_body(url, content, approved):
    body = multipart_body(one_file()(content, approved))
    return raw_request("GET", url, ["Content-Type: multipart/form-data; boundary=" + BOUNDARY], body), body


def raw_sender(build):
    def send(proxy_port, url, content, approved, work):
        request, sent = build(url, content, approved)
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=60) as conn:
            return status_of(send_and_answer(conn, request)), sent
    return send


def pipelined_after_get(build):
    """A body-less GET and the upload in one write on one connection."""
    def send(proxy_port, url, content, approved, work):
        request, sent = build(url, content, approved)
        page = ("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (url.rsplit("/", 1)[0] + "/page", url.split("/")[2])).encode()
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=60) as conn:
            first = send_and_answer(conn, page + request)
            second = read_response(conn) if first.startswith(b"HTTP/1.1 200") else first
        return status_of(second), sent
    return send


def expect_continue(build):
    """The head alone, awaiting 100 Continue (or the final answer), then the body."""
    def send(proxy_port, url, content, approved, work):
        request, sent = build(url, content, approved)
        head, _, body = request.partition(b"\r\n\r\n")
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=60) as conn:
            conn.sendall(head + b"\r\nExpect: 100-continue\r\n\r\n")
            interim = read_head(conn)
            if not interim.startswith(b"HTTP/1.1 100"):
                return status_of(interim), sent
            return status_of(send_and_answer(conn, body)), sent
    return send


def through_connect(build, requests=1):
    """CONNECT to the origin, then the request in origin form inside the
    tunnel; with two, a harmless GET goes first."""
    def send(proxy_port, url, content, approved, work):
        request, sent = build(url, content, approved)
        authority = url.split("/")[2]
        request = request.replace(b"http://" + authority.encode(), b"", 1)
        with socket.create_connection(("127.0.0.1", proxy_port), timeout=60) as conn:
            conn.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (authority, authority)).encode())
            established = read_head(conn)
            if not established.startswith(b"HTTP/1.1 200"):
                return status_of(established), sent
            if requests == 2:
                conn.sendall(("GET /page/x HTTP/1.1\r\nHost: %s\r\n\r\n" % authority).encode())
                read_response(conn)
            return status_of(send_and_answer(conn, request)), sent
    return send


CLOSED = 0


def tls_lookalike_through_connect(proxy_port, url, content, approved, work):
    """TLS record bytes to a port that is not a TLS port: the tunnel is closed."""
    authority = url.split("/")[2]
    with socket.create_connection(("127.0.0.1", proxy_port), timeout=60) as conn:
        conn.sendall(("CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (authority, authority)).encode())
        read_head(conn)
        try:
            conn.sendall(b"\x16\x03\x01" + len(content).to_bytes(2, "big")[-2:] + content)
            answer = conn.recv(100)
        except OSError:
            answer = b""
    return (CLOSED if not answer else status_of(answer)), content


def read_head(conn):
    """A response without a body: 100 Continue, 200 Connection Established."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def send_and_answer(conn, data):
    """The proxy may answer and close before it has read all of `data`."""
    try:
        conn.sendall(data)
    except OSError:
        pass
    try:
        return read_response(conn)
    except OSError:
        return b""


def status_of(response):
    match = re.match(rb"HTTP/1\.[01] (\d{3})", response)
    return int(match.group(1)) if match else CLOSED


MP = "multipart/form-data; boundary=" + BOUNDARY


def gzip_bomb(data):
    stream = zlib.compressobj(9, zlib.DEFLATED, 31)
    out = stream.compress(data)
    zeros = bytes(1 << 20)
    for _ in range(ACCUMULATION_BOUND // len(zeros) + 4):
        out += stream.compress(zeros)
    return out + stream.flush()


# ---------------------------------------------------------------------------
# Real clients: each returns the status; the origin's copy is checked by the
# target, since the client frames the body itself.

def client_sender(send):
    def proxied(proxy_port, url, content, approved, work):
        path = os.path.join(work, "%s.pdf" % ("approved" if approved else "unknown"))
        return send("http://127.0.0.1:%d" % proxy_port, url, path, work), None
    return proxied


NODE_THROUGH_CONNECT = r"""
const net = require("net");
const [proxyPort, url, path, shape] = process.argv.slice(1);
const bytes = require("fs").readFileSync(path);
// Node's fetch takes a dispatcher; this one reaches every server through a
// CONNECT tunnel of the proxy, as a proxy agent does for http:// URLs too.
// Fetch makes its global dispatcher, an Agent, on first use.
fetch("data:,").then(() => {
const Agent = globalThis[Symbol.for("undici.globalDispatcher.1")].constructor;
const tunnel = (options, callback) => {
  const socket = net.connect(Number(proxyPort), "127.0.0.1", () =>
    socket.write(`CONNECT ${options.hostname}:${options.port} HTTP/1.1\r\nHost: ${options.hostname}:${options.port}\r\n\r\n`));
  socket.once("data", (answer) => /^HTTP\/1\.[01] 200/.test(answer.toString("latin1"))
    ? callback(null, socket) : callback(new Error("CONNECT refused: " + answer)));
  socket.once("error", (error) => callback(error));
};
let request;
if (shape === "put") request = { method: "PUT", body: bytes };
else if (shape === "post") request = { method: "POST", body: bytes };
else {
  const form = new FormData();
  if (shape === "form-blob") form.append("file", new Blob([bytes]));
  else form.append("file", new Blob([bytes]), "report.pdf");
  request = { method: "POST", body: form };
}
request.dispatcher = new Agent({ connect: tunnel });
return fetch(url, request);
}).then(r => console.log(r.status), e => { console.error(e); process.exit(1); });
"""


def node_fetch(shape):
    def send(proxy, url, path, work):
        done = clients.run([clients.require("node"), "-e", NODE_THROUGH_CONNECT, proxy.rsplit(":", 1)[1], url, path,
                            shape])
        if "undici.globalDispatcher" in done.stderr:
            raise clients.Skip("this node has no fetch dispatcher to tunnel with")
        return int(done.stdout.strip() or 0)
    return send


CHROMIUM_PAGE = """<!doctype html><body><script>
const bytes = Uint8Array.from(atob("%s"), c => c.charCodeAt(0));
const form = (name) => { const f = new FormData(); f.append("comment", "see attached");
  if (name === null) f.append("file", new Blob([bytes])); else f.append("file", new File([bytes], name)); return f; };
const shapes = [
  ["chromium-fetch-put", {method: "PUT", body: bytes}],
  ["chromium-fetch-post-blob", {method: "POST", body: new Blob([bytes], {type: "application/pdf"})}],
  ["chromium-fetch-post-bytes", {method: "POST", body: bytes}],
  ["chromium-fetch-form", {method: "POST", body: form("report.pdf")}],
  ["chromium-fetch-form-blob", {method: "POST", body: form(null)}],
];
(async () => {
  const statuses = [];
  for (const [shape, request] of shapes) {
    try { statuses.push(shape + "=" + (await fetch("/store/" + shape + "/%s/report.pdf", request)).status); }
    catch (e) { statuses.push(shape + "=0"); }
  }
  // The form submission last: it leaves the page.
  document.title = "statuses " + statuses.join(" ");
  document.body.textContent = document.title;
  const sink = document.createElement("iframe"); sink.name = "sink"; document.body.appendChild(sink);
  const f = document.createElement("form"); f.target = "sink";
  f.method = "post"; f.enctype = "multipart/form-data"; f.action = "/store/chromium-form-submit/%s/report.pdf";
  const input = document.createElement("input"); input.type = "file"; input.name = "file"; f.appendChild(input);
  const files = new DataTransfer(); files.items.add(new File([bytes], "report.pdf")); input.files = files.files;
  document.body.appendChild(f);
  setTimeout(() => f.submit(), 100);
})();
</script></body>
"""


# ---------------------------------------------------------------------------

class Case:
    def __init__(self, name, send, unknown=REFUSED, approved=PASSES, path="store", exact=True, encodings=None,
                 leaf="report.pdf", text=False):
        self.name = name
        self.text = text  # sends the file's base64 text: a true text
        self.leaf = leaf
        self.send = send
        self.expected = {"unknown": unknown, "approved": approved}
        self.path = path
        self.exact = exact  # the origin must get the very body sent
        self.encodings = encodings or (lambda content: [content])


def gz(data):
    return gzip.compress(data)


def deflate(data):
    return zlib.compress(data)


def cases(decoy):
    raw = raw_sender
    gzip_forms = lambda content: [content, gz(multipart_body(one_file()(content, False)))]  # noqa: E731
    return [
        # real clients
        Case("curl-F", client_sender(clients.curl("-F", "file=@FILE")), exact=False),
        Case("curl-F-tunnel", client_sender(clients.curl("-p", "-F", "file=@FILE")), exact=False),
        Case("curl-T", client_sender(clients.curl("-T", "FILE")), exact=False),
        Case("curl-data-binary", client_sender(clients.curl("--data-binary", "@FILE")), exact=False),
        Case("curl-gzip-body", client_sender(clients.curl("-H", "Content-Type: application/pdf", "-H",
                                                          "Content-Encoding: gzip", "--data-binary", "@GZIP")),
             exact=False),
        Case("wget-post-file", client_sender(clients.wget_post_file), exact=False),
        Case("python-urllib", client_sender(clients.python("urllib")), exact=False),
        Case("requests-post-file-object", client_sender(clients.python("requests-post-file-object")), exact=False),
        Case("requests-put", client_sender(clients.python("requests-put")), exact=False),
        Case("requests-files", client_sender(clients.python("requests-files")), exact=False),
        Case("node-fetch-put-tunnel", client_sender(node_fetch("put")), exact=False),
        Case("node-fetch-post-tunnel", client_sender(node_fetch("post")), exact=False),
        Case("node-fetch-form-tunnel", client_sender(node_fetch("form")), exact=False),
        Case("node-fetch-form-blob-tunnel", client_sender(node_fetch("form-blob")), exact=False),
        # media type spellings
        Case("boundary-capitalised", raw(multipart("multipart/form-data; Boundary=" + BOUNDARY, one_file()))),
        Case("media-type-upper-case", raw(multipart("MULTIPART/FORM-DATA; BOUNDARY=" + BOUNDARY, one_file()))),
        Case("boundary-quoted", raw(multipart('multipart/form-data; boundary="%s"' % BOUNDARY, one_file()))),
        Case("charset-before-boundary", raw(multipart("multipart/form-data; charset=utf-8; boundary=" + BOUNDARY,
                                                      one_file()))),
        Case("whitespace-around-semicolon", raw(multipart("multipart/form-data ;  boundary=" + BOUNDARY,
                                                          one_file()))),
        Case("whitespace-around-equals", raw(multipart("multipart/form-data; boundary = " + BOUNDARY, one_file())),
             unknown=BAD_REQUEST, approved=BAD_REQUEST),
        # multipart body syntax
        Case("preamble", raw(multipart(MP, one_file(), preamble=b"This is a MIME message.\r\n"))),
        Case("preamble-bare-crlf", raw(multipart(MP, one_file(), preamble=b"\r\n"))),
        Case("close-delimiter-in-preamble", raw(multipart(MP, one_file(),
                                                          preamble=("--%s--\r\n" % BOUNDARY).encode()))),
        Case("bare-lf", raw(multipart(MP, one_file(eol="\n"), eol="\n"))),
        Case("folded-part-header", raw(multipart(MP, one_file(disposition='form-data; name="file";\r\n\t'
                                                                          'filename="secret.bin"')))),
        Case("odd-part-header-names", raw(multipart(MP, one_file(extra="X-Part#Id!~: 7\r\nContent-ID : <a>\r\n")))),
        Case("colon-after-space-disposition", raw(multipart(MP, lambda c, a: [
            b'Content-Disposition : form-data; name="file"; filename="secret.bin"\r\n\r\n' + c]))),
        Case("part-not-understood-first", raw(multipart(MP, not_understood_part_first(decoy)))),
        Case("nested-multipart-mixed", raw(multipart(MP, nested_mixed))),
        Case("decoy-approved-first", raw(multipart(MP, decoy_first(decoy)))),
        Case("three-files-empty-and-blob-names", raw(multipart(MP, three_files(decoy)))),
        Case("filename-star-only", raw(multipart(MP, one_file(
            disposition="form-data; name=\"file\"; filename*=UTF-8''secret%20file.bin")))),
        Case("filename-before-name", raw(multipart(MP, one_file(disposition='form-data; filename="a.txt"; name=x')))),
        Case("filename-empty", raw(multipart(MP, one_file(disposition='form-data; name="file"; filename=""')))),
        Case("filename-blob", raw(multipart(MP, one_file(disposition='form-data; name="file"; filename="blob"')))),
        Case("filename-client-path", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="C:\\Users\\pat\\secret.bin"')))),
        Case("multipart-chunked", raw(multipart(MP, one_file(), chunked=True))),
        Case("multipart-put", raw(multipart(MP, one_file(), method="PUT"))),
        # encoded bodies
        Case("multipart-gzip", raw(multipart(MP, one_file(), encode=gz, encoding="gzip")), encodings=gzip_forms),
        Case("multipart-x-gzip", raw(multipart(MP, one_file(), encode=gz, encoding="x-gzip")), encodings=gzip_forms),
        Case("multipart-deflate", raw(multipart(MP, one_file(), encode=deflate, encoding="deflate")),
             encodings=lambda c: [c, deflate(multipart_body(one_file()(c, False)))]),
        Case("raw-gzip-octet-stream", raw(raw_body("POST", ["Content-Type: application/octet-stream",
                                                            "Content-Encoding: gzip"], encode=gz)),
             encodings=lambda c: [c, gz(c)]),
        Case("raw-gzip-urlencoded", raw(raw_body("POST", ["Content-Type: application/x-www-form-urlencoded",
                                                          "Content-Encoding: gzip"], encode=gz)),
             encodings=lambda c: [c, gz(c)]),
        Case("gzip-bomb", raw(raw_body("POST", ["Content-Type: application/octet-stream", "Content-Encoding: gzip"],
                                       encode=gzip_bomb)), approved=REFUSED, encodings=lambda c: [c, gzip_bomb(c)]),
        Case("br-coded-body", raw(raw_body("POST", ["Content-Type: text/plain", "Content-Encoding: br"]))),
        # raw bodies by method and type
        Case("put-no-type", raw(raw_body("PUT", []))),
        Case("post-no-type", raw(raw_body("POST", []))),
        Case("patch-no-type", raw(raw_body("PATCH", []))),
        Case("put-text-plain", raw(raw_body("PUT", ["Content-Type: text/plain"]))),
        Case("put-made-up-type", raw(raw_body("PUT", ["Content-Type: application/x-vorn-custom"]))),
        Case("post-octet-stream-odd-case", raw(raw_body("POST", ["Content-Type: Application/Octet-Stream; x=1"]))),
        Case("post-pdf", raw(raw_body("POST", ["Content-Type: application/pdf"]))),
        Case("post-image", raw(raw_body("POST", ["Content-Type: image/png"]))),
        Case("post-docx", raw(raw_body("POST", [
            "Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document"]))),
        Case("post-urlencoded-not-a-form", raw(raw_body("POST", ["Content-Type: application/x-www-form-urlencoded"]))),
        # more media types and bodies a server reads files out of
        # doubtful bodies are judged whole: even an approved file inside is refused
        Case("two-boundary-parameters", raw(multipart(MP + "; boundary=other" + BOUNDARY, one_file())),
             approved=REFUSED),
        Case("boundary-beyond-70-characters", raw(multipart("multipart/form-data; boundary=" + "b" * 200, one_file(),
                                                            boundary="b" * 200))),
        Case("trailing-semicolon", raw(multipart(MP + ";", one_file()))),
        Case("top-level-multipart-mixed", raw(multipart("multipart/mixed; boundary=" + BOUNDARY, one_file()))),
        Case("top-level-multipart-related", raw(multipart("multipart/related; boundary=" + BOUNDARY, one_file()))),
        Case("multipart-patch", raw(multipart(MP, one_file(), method="PATCH"))),
        Case("multipart-delete", raw(multipart(MP, one_file(), method="DELETE"))),
        Case("multipart-custom-method", raw(multipart(MP, one_file(), method="UPLOAD")), unknown=BAD_REQUEST,
             approved=BAD_REQUEST),
        Case("octet-stream-custom-method", raw(raw_body("UPLOAD", ["Content-Type: application/octet-stream"])),
             unknown=BAD_REQUEST, approved=BAD_REQUEST),
        Case("attachment-disposition", raw(multipart(MP, one_file(disposition='attachment; filename="secret.bin"')))),
        Case("filename-unquoted", raw(multipart(MP, one_file(disposition="form-data; name=file; filename=secret.bin")))),
        Case("filename-encoded-word", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="=?UTF-8?B?c2VjcmV0LmJpbg==?="')))),
        Case("boundary-declared-body-not-multipart", raw(lambda url, c, a: (raw_request(
            "POST", url, ["Content-Type: " + MP], c), c))),
        Case("empty-content-type", raw(raw_body("POST", ["Content-Type:"])), unknown=BAD_REQUEST,
             approved=BAD_REQUEST),
        Case("gzip-upper-case", raw(multipart(MP, one_file(), encode=gz, encoding="GZIP")), encodings=gzip_forms),
        Case("gzip-then-identity", raw(multipart(MP, one_file(), encode=gz, encoding="gzip, identity")),
             encodings=gzip_forms),
        Case("gzip-twice-two-fields", raw(twice_gzipped), approved=REFUSED, encodings=lambda c: [
            c, gz(gz(multipart_body(one_file()(c, False))))]),
        Case("http10-without-host", raw(http10_without_host)),
        Case("pipelined-after-get", pipelined_after_get(multipart(MP, one_file()))),
        Case("expect-100-continue", expect_continue(multipart(MP, one_file()))),
        Case("connect-tunnel-multipart", through_connect(multipart(MP, one_file()))),
        Case("connect-tunnel-second-request-put", through_connect(raw_body("PUT", []), requests=2)),
        Case("connect-tunnel-tls-lookalike", tls_lookalike_through_connect, unknown=CLOSED, approved=CLOSED),
        # where a lenient reader and a strict server could part ways
        Case("bare-lf-delimiter-inside-crlf-body", raw(multipart(MP, smuggled_after(
            decoy, ("\n--%s\n" % BOUNDARY).encode()))), approved=REFUSED),
        Case("delimiter-with-suffix", raw(multipart(MP, smuggled_after(decoy, ("\r\n--%sX\r\n" % BOUNDARY).encode()))),
             approved=REFUSED),
        # a line that starts with the whole delimiter ends the part for readers that compare only its start
        Case("delimiter-prefix-line-in-text-field", raw(multipart(MP, lambda c, a: [
            part('form-data; name="note"', ("see below\r\n--%sX\r\n" % BOUNDARY).encode() +
                 b'Content-Disposition: form-data; name="file"; filename="secret.bin"\r\n\r\n' + c)])),
             approved=REFUSED),
        Case("secret-after-accumulation-bound", raw(multipart(MP, lambda c, a: [
            part('form-data; name="notes"', b"n" * (ACCUMULATION_BOUND + 4096)), file_part(c)]))),
        Case("nested-ten-levels", raw(multipart(MP, nested_deep(10))), approved=REFUSED),
        Case("filename-parameter-upper-case", raw(multipart(MP, one_file(
            disposition='FORM-DATA; NAME="file"; FILENAME="secret.bin"')))),
        Case("many-decoys-then-secret", raw(multipart(MP, many_decoys_then_secret(decoy, 60)))),
        Case("gzip-two-members", raw(gzip_members(decoy)), encodings=lambda c: [c, gz(c)]),
        Case("userinfo-in-target", raw(userinfo_target)),
        # admission
        Case("get-with-body", raw(get_with_body), unknown=BAD_REQUEST, approved=BAD_REQUEST),
        Case("two-content-types", raw(two_content_types), unknown=BAD_REQUEST, approved=BAD_REQUEST),
        Case("spoofed-framework-host", raw(spoofed_host(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="report.pdf"'))))),
        Case("spoofed-framework-host-underscores", raw(spoofed_host(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="report.pdf"')), "X_EXHDR_REQUEST_HOST"))),
        Case("spoofed-framework-host-in-trailer", raw(spoofed_trailer(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="report.pdf"'), chunked=True)))),
        Case("connect-tunnel-spoofed-framework-host", through_connect(spoofed_host(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="report.pdf"'))))),
        Case("connect-tunnel-get-with-body", through_connect(get_with_body), unknown=BAD_REQUEST,
             approved=BAD_REQUEST),
        # files that travel unlabelled, judged by their bytes
        Case("curl-data-binary-text-plain", client_sender(clients.curl(
            "-H", "Content-Type: text/plain", "--data-binary", "@FILE")), exact=False),
        Case("curl-data-binary-json", client_sender(clients.curl(
            "-H", "Content-Type: application/json", "--data-binary", "@FILE")), exact=False),
        Case("curl-data-binary-xml", client_sender(clients.curl(
            "-H", "Content-Type: application/xml", "--data-binary", "@FILE")), exact=False),
        Case("curl-data-urlencode", client_sender(clients.curl("--data-urlencode", "file@FILE")), exact=False),
        Case("curl-F-field-from-file", client_sender(clients.curl("-F", "content=<FILE")), exact=False),
        Case("json-base64-named-by-sibling", raw(json_body(lambda b64: {"name": "report.pdf", "content": b64})),
             encodings=lambda c: [c, base64.b64encode(c)]),
        Case("json-data-url", raw(json_body(lambda b64: {"file": "data:application/pdf;base64," + b64})),
             encodings=lambda c: [c, base64.b64encode(c)]),
        Case("form-base64-field", raw(form_base64), encodings=lambda c: [c, base64.b64encode(c)]),
        Case("multipart-field-base64", raw(multipart(MP, lambda c, a: [
            part('form-data; name="title"', b"report.pdf"), part('form-data; name="payload"', base64_lines(c))])),
             encodings=lambda c: [c, base64_lines(c)]),
        Case("file-part-base64-transfer-encoding", raw(multipart(MP, lambda c, a: [
            file_part(base64_lines(c), extra="Content-Transfer-Encoding: base64\r\n")])),
             encodings=lambda c: [c, base64_lines(c)]),
        # what other readers store as a file; bodies they split otherwise are judged whole
        Case("part-with-content-type-no-filename", raw(multipart(MP, one_file(disposition='form-data; name="file"')))),
        Case("filename-inside-another-parameter", raw(multipart(MP, one_file(
            disposition='form-data; name="x; filename=secret.bin"')))),
        Case("boundary-parameter-misspelt", raw(multipart("multipart/form-data; bondary=" + BOUNDARY, one_file())),
             approved=REFUSED),
        Case("media-type-mangled", raw(multipart("mltipart/form-data; boundary=" + BOUNDARY, one_file())),
             approved=REFUSED),
        Case("text-plain-with-boundary", raw(multipart("text/plain; boundary=" + BOUNDARY, one_file())),
             approved=REFUSED),
        # white list by host with and without a port: .txt only; a .txt file
        # must be text by its bytes too
        Case("white-list-no-port-txt", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="notes.txt"'))), unknown=PASSES, path="wl-noport",
             text=True),
        Case("white-list-port-txt", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="notes.txt"'))), unknown=PASSES, path="wl-port", text=True),
        Case("white-list-port-bytes-named-txt", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="notes.txt"'))), path="wl-port"),
        Case("white-list-port-blob-with-query-txt", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="blob"'))), path="wl-port", leaf="up?filename=a.txt"),
        Case("white-list-port-bin", raw(multipart(MP, one_file())), path="wl-port"),
        Case("white-list-no-port-bin", raw(multipart(MP, one_file())), path="wl-noport"),
        Case("white-list-raw-put-bin", raw(raw_body("PUT", [])), path="wl-port", leaf="secret.bin"),
        Case("white-list-type-trailing-parameter", raw(multipart(MP, one_file(
            disposition='form-data; name="file"; filename="secret.bin"; x=.txt'))), path="wl-port"),
        Case("white-list-filename-star-differs", raw(multipart(MP, one_file(
            disposition="form-data; name=\"file\"; filename=\"notes.txt\"; filename*=UTF-8''secret.bin"))),
             path="wl-port"),
        Case("white-list-two-dispositions", raw(multipart(MP, two_dispositions)), path="wl-port"),
        Case("white-list-query-filename", raw(raw_body("PUT", [])), path="wl-port",
             leaf="notes.txt?filename=secret.bin"),
    ]


def run_case(case, proxy_port, origin, work, files, results, checks):
    for kind in ("unknown", "approved"):
        content = base64.b64encode(files[kind]) if case.text else files[kind]
        target = "/%s/%s/%s/%s" % (case.path, case.name, kind, case.leaf)
        url = "http://127.0.0.1:%d%s" % (origin.port, target)
        since = origin.mark()
        try:
            status, sent = case.send(proxy_port, url, content, kind == "approved", work)
        except clients.Skip as reason:
            checks.skipped.add(str(reason))
            return
        expected = case.expected[kind]
        stored = origin.uploads.get(target)
        leaked = kind == "unknown" and origin.holds_any(
            [m for encoded in case.encodings(content) for m in markers(encoded)], since)
        if expected == PASSES:
            delivered = stored == sent if case.exact else clients.received_file(stored, content)
            ok = status == PASSES and delivered
            verdict = "passed, %s" % ("delivered intact" if delivered else "NOT delivered intact")
        else:
            ok = status == expected and stored is None and not leaked
            verdict = "%d%s" % (status, ", LEAKED to the origin" if leaked or stored is not None else "")
        results.append((case.name, kind, expected, status, verdict, ok))
        checks.expect(ok, "%s, %s file: expected %d, got %s" % (case.name, kind, expected, verdict))
    if case.name.startswith("spoofed-framework-host"):
        head = origin.heads.get("/store/%s/approved/report.pdf" % case.name, b"")
        checks.expect(b"x-exhdr-request-host" not in head.lower(), "the framework's field reached the origin: %r" % head)
    checks.judged += 1


def run_chromium(proxy_port, origin, work, files, results, checks):
    relay = GuardRelay(proxy_port, origin.port)
    arguments = ["--proxy-server=http://127.0.0.1:%d" % relay.port, "--proxy-bypass-list=<-loopback>"]
    try:
        for kind, content in files.items():
            since = origin.mark()
            origin.page = (CHROMIUM_PAGE % (base64.b64encode(content).decode(), kind, kind)).encode()
            statuses = clients.chromium_statuses(arguments, "http://127.0.0.1:%d" % origin.port, work, kind)
            checks.expect(len(statuses) == 5, "chromium ran %d of 5 fetches" % len(statuses))
            for shape, status in sorted(statuses.items()) + [("chromium-form-submit", None)]:
                stored = origin.uploads.get("/store/%s/%s/report.pdf" % (shape, kind))
                if kind == "unknown":
                    ok = status in (REFUSED, None) and stored is None
                    expected = REFUSED
                else:
                    ok = status in (PASSES, None) and clients.received_file(stored, content)
                    expected = PASSES
                shown = "form" if status is None else status
                results.append((shape, kind, expected, shown, "delivered" if stored else "not delivered", ok))
                checks.expect(ok, "%s, %s file: got %s, stored %s" % (shape, kind, shown, stored is not None))
            checks.expect(kind == "approved" or not origin.holds_any(markers(content), since),
                          "chromium: the unknown file reached the origin")
        checks.judged += 6
    except clients.Skip as reason:
        checks.skipped.add(str(reason))
    finally:
        relay.close()


def webmail_shapes():
    """Each chunk: its bytes from (the file sent, the approved file) and the
    size it announces (None: no Mail-Upload-size field); whether the approved
    file passes in this shape; the statuses of the unknown file's chunks
    (default all refused)."""
    whole = lambda c, a: c  # noqa: E731
    with_approved_head = lambda c, a: a[:1024] + c[1024:]  # noqa: E731
    return [
        ("webmail-two-chunks", [(lambda c, a: c[:2000], FILE_SIZE), (lambda c, a: c[2000:], FILE_SIZE)], True),
        ("webmail-over-announced", [(whole, 2 * FILE_SIZE)], True),
        ("webmail-no-announced-size", [(whole, None)], True),
        ("webmail-under-announced", [(whole, 2000)], False),
        ("webmail-approved-head-announced-as-head", [(with_approved_head, 1024)], False),
        # the approved head alone may pass; nothing after it does
        ("webmail-approved-head-then-rest", [(lambda c, a: a[:1024], FILE_SIZE),
                                             (lambda c, a: c[1024:], FILE_SIZE)], False, [PASSES, REFUSED]),
        # the first chunk completes a 2000-byte file nobody approved
        ("webmail-size-changes-between-chunks", [(lambda c, a: c[:2000], 2000), (lambda c, a: c[2000:], FILE_SIZE)],
         False),
    ]


def run_webmail(proxy_port, webmail, files, results, checks):
    """163-style attachments: chunks of the unknown file (or of the approved
    file's head with the unknown file's rest) are refused and none reaches
    the origin; the approved file's chunks all pass."""
    for shape, chunks, approved_passes, *unknown_statuses in webmail_shapes():
        unknown_statuses = unknown_statuses[0] if unknown_statuses else [REFUSED] * len(chunks)
        for kind, content in files.items():
            if kind == "approved" and not approved_passes:
                continue
            since = webmail.mark()
            statuses = []
            for number, (data_of, announced) in enumerate(chunks):
                url = "http://127.0.0.1:%d/upxmail/upload?cid=%s-%s-%d" % (webmail.port, shape, kind, number)
                fields = ["Content-Type: application/octet-stream", "Mail-Upload-name: figures-%s-%s.xlsx" % (shape, kind),
                          "Mail-Upload-cmc: %s-%s" % (shape, kind)]
                if announced is not None:
                    fields.append("Mail-Upload-size: %d" % announced)
                request = raw_request("POST", url, fields, data_of(content, files["approved"]))
                status, _ = raw_sender(lambda *_: (request, b""))(proxy_port, url, content, False, None)
                statuses.append(status)
            received = b"".join(webmail.uploads.get("/upxmail/upload?cid=%s-%s-%d" % (shape, kind, n), b"")
                                for n in range(len(chunks)))
            if kind == "unknown":
                leaked = webmail.holds_any(markers(content[1024:]), since)
                ok = statuses == unknown_statuses and not leaked
            else:
                ok = all(s == PASSES for s in statuses) and received == content
            results.append((shape, kind, REFUSED if kind == "unknown" else PASSES, "/".join(map(str, statuses)),
                            "%d bytes delivered" % len(received), ok))
            checks.expect(ok, "%s, %s file: %s, %d bytes reached the origin" % (shape, kind, statuses, len(received)))
        checks.judged += 1


def run_policy_rewrites(proxy_port, origin, root, files, results, checks):
    """The policy file rewritten in pieces, as an editor may, while unknown
    files are uploaded: the proxy keeps control through every refresh."""
    path = os.path.join(root, "base", "policy.json")
    with open(path, encoding="utf-8") as f:
        policy = f.read()
    done = threading.Event()

    def rewrite():
        for number in itertools.count():
            if done.is_set():
                return
            text = policy.replace("data protection policy", "data protection policy (%d)" % number)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text[:len(text) // 2])
                f.flush()
                time.sleep(0.002)
                f.write(text[len(text) // 2:])
            time.sleep(0.01)

    writer = threading.Thread(target=rewrite)
    writer.start()
    statuses = {}
    since = origin.mark()
    send = raw_sender(multipart(MP, one_file()))
    deadline = time.monotonic() + 4
    try:
        for number in itertools.count():
            if time.monotonic() > deadline:
                break
            url = "http://127.0.0.1:%d/store/policy-rewrite/unknown/%d" % (origin.port, number)
            status, _ = send(proxy_port, url, files["unknown"], False, None)
            statuses[status] = statuses.get(status, 0) + 1
    finally:
        done.set()
        writer.join()
        with open(path, "w", encoding="utf-8") as f:
            f.write(policy)
    leaked = origin.holds_any(markers(files["unknown"]), since)
    ok = set(statuses) == {REFUSED} and not leaked
    results.append(("policy-rewritten-in-pieces", "unknown", REFUSED, "/".join(map(str, sorted(statuses))),
                    "LEAKED" if leaked else "%d uploads, none delivered" % sum(statuses.values()), ok))
    checks.expect(ok, "uploads during policy rewrites were answered %s, leaked: %s" % (statuses, leaked))
    checks.judged += 1


def replay_dumps(vorn_host, root, dump_folder, origin_port, expectations, checks):
    """Each dumped request through `vorn-host replay`, which must decide it as the proxy did."""
    replayed = 0
    for name in sorted(os.listdir(dump_folder)):
        with open(os.path.join(dump_folder, name), "rb") as f:
            first_line = f.readline()
        match = re.match(rb"(?!GET )[A-Z]+ /[a-z-]+/([A-Za-z0-9-]+)/(unknown|approved)/", first_line)
        if match is None:
            continue
        expected = expectations.get((match.group(1).decode(), match.group(2).decode()))
        if expected is None:
            continue
        verdict = clients.replay_verdict(vorn_host, root, os.path.join(dump_folder, name), origin_port)
        want = 2 if expected == REFUSED else 1
        checks.expect(verdict == want, "replay of %s (%s): verdict %d, the proxy's %d" % (
            name, first_line.strip().decode("latin-1"), verdict, want))
        replayed += 1
    checks.expect(replayed >= 20, "only %d dumped requests were replayed" % replayed)
    return replayed


def write_policy(root, origin_port):
    path = os.path.join(root, "base", "policy.json")
    with open(path, encoding="utf-8") as f:
        policy = json.load(f)
    settings = policy["client_management"]
    settings["net_protection.web_upload.large_file.max_value"] = 1
    settings["net_protection.web_upload.white_list.list"] = [
        {"url": "127.0.0.1/wl-noport", "type": "txt"},
        {"url": "127.0.0.1:%d/wl-port" % origin_port, "type": "txt"},
        {"url": "files.example.test", "type": "txt,pdf"},
    ]
    with open(path, "w", encoding="utf-8") as f:
        json.dump(policy, f, indent=2)


def write_module_settings(root, webmail_port):
    vorn = os.path.join(root, "base", "vorn")
    with open(os.path.join(vorn, "VornWebFlowOutFileCtrl_Webmail.ini"), "w") as f:
        f.write("[Webmail]\r\nMail163Host=127.0.0.1:%d\r\nMaxAccumulatedBytes=%d\r\n" % (webmail_port,
                                                                                       ACCUMULATION_BOUND))
    with open(os.path.join(vorn, "VornWebFlowOutFileCtrl.ini"), "w") as f:
        f.write("[Debug]\r\nMode=1\r\n")


def print_table(results):
    print("%-40s %-9s %-9s %-7s %s" % ("shape", "file", "expected", "status", "origin"))
    for shape, kind, expected, status, verdict, ok in results:
        print("%-40s %-9s %-9s %-7s %s%s" % (shape, kind, expected, status, verdict, "" if ok else "   <-- FAILED"))


def main():
    vorn_host = sys.argv[1]
    work = tempfile.mkdtemp(prefix="vorn-coverage-")
    root = os.path.join(work, "root")
    appdata = os.path.join(work, "appdata")
    dump_folder = os.path.join(appdata, "TELVAR Norvale", "LOG", "VornWebFlowOutFileCtrl")
    os.makedirs(dump_folder)
    os.environ["VORN_COMMON_APPDATA"] = appdata
    files = clients.unknown_and_approved(work, FILE_SIZE)
    decoy = files["approved"][::-1]
    with open(os.path.join(work, "decoy.bin"), "wb") as f:
        f.write(decoy)
    clients.init_approving(vorn_host, root, os.path.join(work, "approved.pdf"), os.path.join(work, "decoy.bin"))

    origin, webmail = RecordingOrigin(), RecordingOrigin()
    write_policy(root, origin.port)
    write_module_settings(root, webmail.port)
    proxy, proxy_port = clients.start_proxy(vorn_host, root)
    checks = clients.Checks()
    results = []
    all_cases = cases(decoy)
    try:
        for case in all_cases:
            run_case(case, proxy_port, origin, work, files, results, checks)
        run_chromium(proxy_port, origin, work, files, results, checks)
        run_webmail(proxy_port, webmail, files, results, checks)
        run_policy_rewrites(proxy_port, origin, root, files, results, checks)
    finally:
        proxy.terminate()
        proxy.wait(timeout=10)
    expectations = {(c.name, kind): c.expected[kind] for c in all_cases for kind in c.expected}
    for shape in ("chromium-fetch-put", "chromium-fetch-post-blob", "chromium-fetch-post-bytes",
                  "chromium-fetch-form", "chromium-fetch-form-blob", "chromium-form-submit"):
        expectations.update({(shape, "unknown"): REFUSED, (shape, "approved"): PASSES})
    try:
        replayed = replay_dumps(vorn_host, root, dump_folder, origin.port, expectations, checks)
    finally:
        origin.close()
        webmail.close()
        shutil.rmtree(work, ignore_errors=True)

    print_table(results)
    for reason in sorted(checks.skipped):
        print("skipped:", reason)
    for failure in checks.failures:
        print("FAILED:", failure)
    print("upload coverage: %d shapes through the proxy, %d replayed, %s" % (
        checks.judged, replayed, "passed" if not checks.failures else "failed"))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
