#!/usr/bin/env python3
"""Records raw HTTP requests, byte for byte, one file per request.

Usage: capture_server.py <output directory> <port>. GET /form serves a page
that fills its file input from script and submits the form.
"""
import base64, os, socket, sys, threading

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'host'))
from loopback_guard import read_request  # noqa: E402

out_dir = sys.argv[1]
port = int(sys.argv[2])
counter = [0]
lock = threading.Lock()

def handle(conn):
    with conn:
        raw = read_request(conn)
        with lock:
            counter[0] += 1
            n = counter[0]
        path = raw.split(b' ', 2)[1].decode('latin-1') if b' ' in raw else '?'
        name = os.path.join(out_dir, 'request_%d.http' % n)
        with open(name, 'wb') as f:
            f.write(raw)
        print('recorded', name, path, len(raw), flush=True)
        if path.startswith('/files-form'):
            sample = base64.b64encode(open(os.path.join(os.path.dirname(__file__), '..', 'sent', 'sample.bin'), 'rb').read())
            # Three file inputs: a named file, a file with an empty name, a Blob
            # (which the browser names "blob"), and a text field between them.
            page = (b'<!doctype html><meta charset="utf-8"><script>'
                    b'const bytes = Uint8Array.from(atob("' + sample + b'"), c => c.charCodeAt(0));'
                    b'const form = new FormData();'
                    b'form.append("first", new File(["approved decoy\\n"], "notes.txt", {type: "text/plain"}));'
                    b'form.append("title", "two files");'
                    b'form.append("second", new File([bytes], "\xe6\x8a\xa5\xe5\x91\x8a.bin", {type: "application/octet-stream"}));'
                    b'form.append("third", new File(["nameless\\n"], ""));'
                    b'form.append("fourth", new Blob(["blob content\\n"]));'
                    b'fetch("/upload/chromium-files", {method: "POST", body: form});</script>')
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n'
                         b'Connection: close\r\n\r\n' % len(page) + page)
        elif path.startswith('/form'):
            sample = base64.b64encode(open(os.path.join(os.path.dirname(__file__), '..', 'sent', 'sample.bin'), 'rb').read())
            page = (b'<!doctype html><meta charset="utf-8"><form id="f" method="post" action="/upload/chromium" '
                    b'enctype="multipart/form-data"><input name="title" value="report">'
                    b'<input type="file" id="file" name="file"></form><script>'
                    b'const bytes = Uint8Array.from(atob("' + sample + b'"), c => c.charCodeAt(0));'
                    b'const dt = new DataTransfer();'
                    b'dt.items.add(new File([bytes], "\xe6\x8a\xa5\xe5\x91\x8a.bin", {type: "application/octet-stream"}));'
                    b'document.getElementById("file").files = dt.files;'
                    b'document.getElementById("f").submit();</script>')
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n'
                         b'Connection: close\r\n\r\n' % len(page) + page)
        else:
            conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok')

s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', port))
s.listen(16)
while True:
    c, _ = s.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
