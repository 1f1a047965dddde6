"""Loopback-only helpers of the browser and client tests: a socket that
records requests as sent, and the relay that stands between a browser and
`vorn-host proxy` so that only requests for the test origin go on and the
browser's own background requests never leave the machine."""

import re
import socket
import threading


def read_head(conn):
    """The header section and whatever body bytes came with it; None when the
    connection ends first (the bytes read so far in the first place)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data, None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head, rest


def read_until(conn, rest, done):
    """Adds received bytes to `rest` until done(rest) or the connection ends."""
    while not done(rest):
        chunk = conn.recv(65536)
        if not chunk:
            break
        rest += chunk
    return rest


def read_request(conn):
    """One request as sent, with its Content-Length or chunked body."""
    head, rest = read_head(conn)
    if rest is None:
        return head
    fields = {}
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip()
    if fields.get(b"expect", b"").lower() == b"100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    if b"content-length" in fields:
        need = int(fields[b"content-length"])
        rest = read_until(conn, rest, lambda body: len(body) >= need)
    elif fields.get(b"transfer-encoding", b"").lower() == b"chunked":
        rest = read_until(conn, rest, lambda body: body.endswith(b"0\r\n\r\n"))
    return head + b"\r\n\r\n" + rest


class CapturingSocket:
    """Records each request byte for byte and answers 200; a GET is answered
    with the page and not recorded."""

    def __init__(self, page=b""):
        self.page = page
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                request = read_request(conn)
                body = b"ok"
                if request.startswith(b"GET "):
                    body = self.page
                else:
                    self.requests.append(request)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n%s" % (len(body), body))

    def close(self):
        self.sock.close()


def read_response(conn):
    """One response with a Content-Length body, or up to the connection's close."""
    head, rest = read_head(conn)
    if rest is None:
        return head
    match = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.IGNORECASE)
    rest = read_until(conn, rest, lambda body: match is not None and len(body) >= int(match.group(1)))
    return head + b"\r\n\r\n" + rest


def pump(source, sink):
    """Copies bytes one way until the source ends, then ends that direction."""
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            sink.sendall(chunk)
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class GuardRelay(CapturingSocket):
    """Chromium's proxy: requests for the origin go on to vorn-host proxy,
    one per connection, and so do CONNECT tunnels to the origin (relayed
    both ways, each on a thread of its own); the browser's own background
    requests are refused here, so that nothing is relayed beyond the
    machine."""

    def __init__(self, proxy_port, origin_port):
        self.proxy_port = proxy_port
        self.prefix = b" http://127.0.0.1:%d/" % origin_port
        self.tunnel = b"CONNECT 127.0.0.1:%d " % origin_port
        super().__init__()

    def relay_tunnel(self, conn, request):
        with conn, socket.create_connection(("127.0.0.1", self.proxy_port)) as upstream:
            upstream.sendall(request)
            back = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
            back.start()
            pump(conn, upstream)
            back.join()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                request = read_request(conn)
                first_line = request.split(b"\r\n", 1)[0]
                if first_line.startswith(self.tunnel):
                    threading.Thread(target=self.relay_tunnel, args=(conn.dup(), request), daemon=True).start()
                    continue
                if self.prefix not in first_line:
                    conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    continue
                with socket.create_connection(("127.0.0.1", self.proxy_port)) as upstream:
                    upstream.sendall(request)
                    conn.sendall(read_response(upstream))
