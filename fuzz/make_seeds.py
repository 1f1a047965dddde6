#!/usr/bin/env python3
"""Writes the hand-made seeds of every fuzz target into corpus/<target>/seed-*.

Run from anywhere; existing files are overwritten, other files are kept. The
shapes are the requests of the tests, what browsers send, and multipart and
HTTP inputs that broke other parsers (kept small: the fuzzers grow them).
"""
import json
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def request(method, host, target, headers, body):
    head = f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n"
    head += "".join(f"{k}: {v}\r\n" for k, v in headers)
    return head + f"Content-Length: {len(body)}\r\n\r\n" + body


def part(headers, content):
    return "".join(h + "\r\n" for h in headers) + "\r\n" + content


def multipart(boundary, parts, close=True):
    body = "".join(f"--{boundary}\r\n{p}\r\n" for p in parts)
    return body + (f"--{boundary}--\r\n" if close else "")


FILE_PART = part(['Content-Disposition: form-data; name="file"; filename="plan.txt"',
                  "Content-Type: text/plain"], "the plan")
FIELD_PART = part(['Content-Disposition: form-data; name="note"'], "hello")

# Multipart bodies by name: (boundary, body).
MULTIPART = {
    "browser": ("----WebKitFormBoundary7MA4YWxkTrZu0gW",
                multipart("----WebKitFormBoundary7MA4YWxkTrZu0gW", [FIELD_PART, FILE_PART])),
    "many-tiny-parts": ("b", multipart("b", [part([], "")] * 200)),
    "header-without-colon": ("b", multipart("b", [part(["Content-Disposition form-data"] * 20, "x")])),
    "header-starting-with-blank": ("b", multipart("b", [part([' Content-Disposition: form-data; filename="a.txt"'], "x")])),
    "cr-before-delimiter": ("b", "\r" * 300 + multipart("b", [FILE_PART])),
    "lf-before-delimiter": ("b", "\n" * 300 + multipart("b", [FILE_PART])),
    "cr-in-data": ("b", multipart("b", [part(['Content-Disposition: form-data; filename="a"'], "\r" * 300)])),
    "crlf-in-data": ("b", multipart("b", [part(['Content-Disposition: form-data; filename="a"'], "\r\n-" * 100)])),
    "boundary-1": ("x", multipart("x", [FILE_PART])),
    "boundary-70": ("B" * 70, multipart("B" * 70, [FILE_PART])),
    "boundary-71": ("B" * 71, multipart("B" * 71, [FILE_PART])),
    "self-overlapping-boundary": ("aaab", multipart("aaab", [part(['Content-Disposition: form-data; filename="a"'],
                                                                    "\r\n--aaaab\r\n--aa\r\n--aaa")])),
    "missing-close": ("b", multipart("b", [FILE_PART], close=False)),
    "truncated-close": ("b", multipart("b", [FILE_PART], close=False) + "--b-"),
    "decoy-filename": ("b", multipart("b", [part(['Content-Disposition: form-data; name="x filename=evil.exe"; filename="real.txt"'], "x")])),
    "filename-star": ("b", multipart("b", [part(["Content-Disposition: form-data; name=\"f\"; filename*=UTF-8''na%C3%AFve.txt"], "x")])),
    "filename-star-and-plain": ("b", multipart("b", [part(["Content-Disposition: attachment; filename*=UTF-8''a.txt; filename=b.txt"], "x")])),
    "close-inside-data": ("b", multipart("b", [part(['Content-Disposition: form-data; filename="a"'], "--b--")])),
    "preamble-and-epilogue": ("b", "preamble\r\n" + multipart("b", [FILE_PART]) + "epilogue\r\n--b\r\n\r\nz"),
    "close-before-first-part": ("b", "--b--\r\n" + multipart("b", [FILE_PART])),
    "bare-lf": ("b", "--b\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\n\nx\ny\n--b--\n"),
    "bare-lf-delimiter-in-crlf-body": ("b", multipart("b", [part(['Content-Disposition: form-data; filename="a"'],
                                                                  "ok\n--b\r\nContent-Disposition: form-data; name=n\r\n\r\nhid")])),
    "transport-padding": ("b", "--b \t\r\n\r\nv\r\n--b\t\r\n\r\nw\r\n--b--"),
    "odd-header-names": ("b", multipart("b", [part(["X_Note-2!#$%&'*+.^`|~: v", "Content-Disposition : form-data; filename=a"], "x")])),
    "folded-headers": ("b", multipart("b", [part(["Content-Disposition: form-data;", ' name="f";', '\tfilename="a.txt"'], "x")])),
    "delimiter-among-headers": ("b", "--b\r\nA: b\r\n--b\r\n--bogus: c\r\n\r\nx\r\n--b--"),
    "several-files": ("b", multipart("b", [FILE_PART, FIELD_PART,
                                           part(['Content-Disposition: form-data; name="g"; filename=""'], "second"),
                                           part(['Content-Disposition: form-data; filename="blob"'], "third")])),
    "nested-mixed": ("b", multipart("b", [part(['Content-Disposition: form-data; name="files"',
                                                "Content-Type: multipart/mixed; boundary=m"],
                                               multipart("m", [part(['Content-Disposition: file; filename="1.txt"'], "one"),
                                                               part(['Content-Disposition: file; filename="2.txt"'], "two")]))])),
}

# Content-Type values a server reads a boundary from, and values it must not.
CONTENT_TYPES = {
    "plain": "multipart/form-data; boundary=b",
    "quoted": 'multipart/form-data; boundary="b"',
    "charset-first": "Multipart/Form-Data; charset=utf-8; BOUNDARY = b",
    "two-boundaries": "multipart/form-data; boundary=b; boundary=c",
    "searched-boundary": "multipart/form-data; xboundary=c; boundary=b",
    "no-semicolon": "multipart/form-data boundary=b",
    "unterminated-quote": 'multipart/form-data; boundary="b',
    "mixed": "multipart/mixed; boundary=b",
}


def multipart_engine_seeds():
    for name, (boundary, body) in MULTIPART.items():
        cuts = ",".join(str(i) for i in (1, len(body) // 3, len(body) // 2, len(body) - 1))
        write("multipart_engine", name, f"{boundary}\n{cuts}\n{body}")
    write("multipart_engine", "boundary-4096", "C" * 4096 + "\n7\n" + multipart("C" * 4096, [FILE_PART]))
    write("multipart_engine", "boundary-4097", "C" * 4097 + "\n7\n" + multipart("C" * 4097, [FILE_PART]))


def multipart_capture_seeds():
    for name, (boundary, body) in MULTIPART.items():
        if boundary != "b" or len(body) > 4096:
            continue
        cuts = ",".join(str(i) for i in (1, len(body) // 3, len(body) // 2, len(body) - 1))
        write("multipart_capture", name, f"multipart/form-data; boundary={boundary}\n{cuts}\n{body}")
    _, several = MULTIPART["several-files"]
    for name, value in CONTENT_TYPES.items():
        write("multipart_capture", "type-" + name, f"{value}\n5,40\n{several}")


def media_type_seeds():
    for name, value in CONTENT_TYPES.items():
        write("media_type", name, value)
    write("media_type", "disposition-file-first", 'form-data; filename="plain.txt"; name="upload"')
    write("media_type", "disposition-decoy", 'form-data; filename="secret.bin"; x=.txt')
    write("media_type", "disposition-extended", "attachment; filename*=UTF-8''%E4%BD%A0.txt; filename=b.txt")
    write("media_type", "disposition-continued", 'form-data; filename*0="sec"; filename*1*=UTF-8\'\'ret%2Ebin')
    write("media_type", "quoted-pairs", 'form-data; filename="a\\"b\\\\c.txt"; name="x\\')
    write("media_type", "empty-parameters", "text/plain;;; =x; name; charset=\"\"")
    write("media_type", "thousands-of-parameters", "form-data" + '; p="v"' * 3000 + '; filename="last.bin"')


SEPARATOR = "\n=====NEXT=====\n"
OCTET = ("Content-Type", "application/octet-stream")
FORM = ("Content-Type", "application/x-www-form-urlencoded")


def mail163(name, tag, size, body, cid="c1"):
    return request("POST", "mail.163.com", f"/upxmail/upload?cid={cid}",
                   [OCTET, ("Mail-Upload-name", name), ("Mail-Upload-cmc", tag), ("Mail-Upload-size", str(size))], body)


def qq_url(path, md5, size):
    return (f"GET /cgi-bin/ftnCreatefile?uin=&ef=js&path={path}&md5={md5}&size={size} HTTP/1.1\r\n"
            "Host: set3.mail.qq.com\r\n\r\n")


def qq_json(path, md5, size):
    return request("POST", "mail.qq.com", "/cgi-bin/ftnUpload?sid=S",
                   [("Content-Type", "application/x-www-form-urlencoded")],
                   json.dumps({"path": path, "md5": md5, "size": size}))


def qq_chunk(md5, header, data):
    return request("POST", "sz.mail.ftn.qq.com", f"/ftn_handler/?bmd5={md5}", [OCTET, ("DATA-MD5", md5)],
                   "H" * header + data)


def module_filter_seeds():
    for name in ("browser", "decoy-filename", "filename-star", "header-starting-with-blank", "missing-close",
                 "self-overlapping-boundary", "many-tiny-parts"):
        boundary, body = MULTIPART[name]
        write("module_filter", "multipart-" + name,
              request("POST", "files.example.test", "/upload",
                      [("Content-Type", f"multipart/form-data; boundary={boundary}")], body))
    write("module_filter", "octet-stream-allowed",
          request("PUT", "files.example.test", "/up/plan.txt", [OCTET], "plain text"))
    write("module_filter", "octet-stream-other-site",
          request("POST", "other.example", "/up?name=a.exe", [OCTET], "MZ\x90\x00"))
    write("module_filter", "chunked-body",
          "POST /up HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: application/octet-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\n\r\n")
    write("module_filter", "get-without-body", "GET /index.html HTTP/1.1\r\nHost: files.example.test\r\n\r\n")
    write("module_filter", "headers-split-folded",
          "POST /up HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: multipart/form-data;\r\n boundary=b\r\n"
          "Content-Length: 20\r\n\r\n--b\r\n\r\nx\r\n--b--\r\n")
    write("module_filter", "three-chunk-163",
          SEPARATOR.join(mail163("report.doc", "t1", 9, "abc") for _ in range(3)))
    write("module_filter", "163-tag-change",
          SEPARATOR.join([mail163("r.doc", "t1", 6, "abc"), mail163("r.doc", "t2", 6, "def"), mail163("r.doc", "t2", 6, "ghi")]))
    write("module_filter", "qq-url-upload",
          SEPARATOR.join([qq_url("plan.txt", "M5", 5), qq_chunk("M5", 161, "ab"), qq_chunk("M5", 161, "cde")]))
    write("module_filter", "qq-json-upload",
          SEPARATOR.join([qq_json("plan.pdf", "M6", 4), qq_chunk("M6", 364, "wxyz")]))
    write("module_filter", "qq-then-163-then-gap",
          SEPARATOR.join([qq_url("a.txt", "M1", 3), mail163("b.txt", "t", 2, "b"), qq_chunk("M1", 161, "a"),
                          request("POST", "files.example.test", "/up", [OCTET], "gap"), mail163("b.txt", "t", 2, "c"),
                          qq_chunk("M1", 161, "aa")]))
    write("module_filter", "raw-put-without-type", request("PUT", "files.example.test", "/dav/plan.docx", [], "PK\x03\x04"))
    write("module_filter", "raw-post-form-label",
          SEPARATOR.join([request("POST", "files.example.test", "/up/", [FORM], "secret\nplans\n"),
                          request("POST", "files.example.test", "/up", [FORM], "a=1&b=%20")]))
    write("module_filter", "raw-types",
          SEPARATOR.join(request(method, "files.example.test", "/up/f", [("Content-Type", ctype)], "body")
                         for method, ctype in [("POST", "image/png"), ("PATCH", "application/vnd.ms-excel; x=1"),
                                               ("PUT", "text/plain"), ("POST", "application/json"),
                                               ("PATCH", "application/offset+octet-stream")]))
    text = "".join(f"row {i} of the figures\n" for i in range(200)).encode()
    boundary, body = MULTIPART["browser"]
    for name, coding, encoded, ctype in [
            ("gzip-multipart", "gzip", gzip_bytes(body.encode("latin-1")), f"multipart/form-data; boundary={boundary}"),
            ("deflate-raw", "deflate", zlib.compress(text), "application/pdf"),
            ("gzip-bomb", "gzip", gzip_bytes(b"\0" * 300000, 9), "application/json"),
            ("gzip-truncated", "x-gzip", gzip_bytes(text)[:100], "application/zip"),
            ("brotli", "br", text[:50], "application/json")]:
        head = (f"POST /up/report.pdf HTTP/1.1\r\nHost: files.example.test\r\nContent-Type: {ctype}\r\n"
                f"Content-Encoding: {coding}\r\nContent-Length: {len(encoded)}\r\n\r\n")
        write("module_filter", "encoded-" + name, head.encode("latin-1") + encoded)


def gzip_bytes(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def webmail_seeds():
    write("webmail", "163-three-chunks", "limit 1024\n163 report.doc t1 300 100 c1\nrepeat\nrepeat\n")
    write("webmail", "163-tag-restart", "163 r.doc t1 20 10\n163 r.doc t2 20 10\n163 r.doc t2 20 10\n")
    write("webmail", "163-over-limit", "limit 16\n163 big.bin t 100000 70000\n163 big.bin t 100000 40000\n")
    write("webmail", "163-gap-between", "163 a.txt t 20 10\ngap 50\n163 a.txt t 20 10\n")
    write("webmail", "qq-url", "qqurl plan.txt M5 5\nqqchunk M5 163\nqqchunk M5 164\n")
    write("webmail", "qq-json", "qqjson plan.txt M5 300\nqqchunk M5 400\nqqchunk M5 400\n")
    write("webmail", "qq-md5-limit", "qqurl big.bin M1 65537\nqqchunk other 70000\nqqurl s.bin M1 65536\nqqchunk other 700\n")
    write("webmail", "qq-announce-replaces", "limit 8\nqqurl a M1 100\nqqchunk M1 200\nqqjson b M2 10\nqqchunk M2 380\n")
    write("webmail", "interleaved", "limit 64\nqqurl a M1 100\n163 b t 50 30\nqqchunk M1 250\n163 b t 50 30\nrepeat\n"
                                    "gap 10\nqqchunk M1 250\n")


def resumable_seeds():
    write("resumable", "tus-in-order", "limit 1024\ncreate f 5000 0\npatch f 0 2000\npatch f 2000 1000\npatch f 3000 2000\n")
    write("resumable", "tus-creation-with-upload", "create c 70000 2000\npatch f 2000 68000\n")
    write("resumable", "tus-wrong-offset", "create f 5000 0\npatch f 0 2000\npatch f 2500 1000\npatch f 2000 3000\n")
    write("resumable", "tus-timeout", "patch f 0 2000\nwait\npatch f 2000 1000\n")
    write("resumable", "tus-offset-text", "create f 300 0\noffset f -1 10\noffset f 0x10 10\noffset f 00 300\n")
    write("resumable", "range-in-order", "range r 0 1999 5000 2000\nrange r 2000 4999 5000 3000\nrepeat\n")
    write("resumable", "range-past-total", "range r 0 5999 5000 6000\nrange r 0 99 100 100\n")
    write("resumable", "range-text", "rangetext r bytes_0-9/* 10\nrangetext r bytes_*/10 0\n"
                                     "rangetext r BYTES_0-9/10 10\nrangetext r bytes_0-18446744073709551615/5 10\n")
    write("resumable", "interleaved", "limit 64\ncreate a 100 10\nrange b 0 49 100 50\npatch a 10 90\n"
                                      "gap 10\nrange b 50 99 100 50\n")
    write("resumable", "parallel-creations", "limit 4096\ncreate files 3000 0\ncreate files 3000 1500\n"
                                             "patch a 0 1200\npatch b 1500 700\npatch a 1200 1800\n"
                                             "range c 0 1099 2000 1100\nwait\npatch b 2200 800\n"
                                             "range c 1100 1999 2000 900\n")


def json_seeds():
    write("json", "object", '{"a":1,"b":true,"c":"text","d":[1,2,{"e":null}],"f":{"g":1.5}}')
    write("json", "deep-nesting", "[" * 3000 + "]" * 3000)
    write("json", "deep-objects", '{"a":' * 2000 + "1" + "}" * 2000)
    write("json", "huge-numbers", '{"a":1e309,"b":-99999999999999999999999,"c":18446744073709551616,"d":4294967296,'
                                  '"e":-2147483649,"f":0.0000000000000000000000000001e-400}')
    write("json", "embedded-nul", b'{"a":"x\\u0000y","b\x00":"z"}')
    write("json", "invalid-utf8", b'{"a":"\xff\xfe\xc0\x80","\xed\xa0\x80":"\xf4\x90\x80\x80"}')
    write("json", "surrogates", '{"a":"\\ud800","b":"\\udc00\\ud800","c":"\\ud83d\\ude00"}')
    write("json", "array-root", '[{"a":"b"},"s",3,[],{}]')
    write("json", "duplicate-names", '{"a":1,"a":"two","a":[3]}')


def white_list_seeds():
    entries = [{"url": "upload.example:8080/files/put?id=3", "type": "doc,pdf"}, {"url": "10.1.*.*"},
               {"url": "h:-99999999999"}, {"url": "h:\t\n7/p"}, {"url": "proto://upload.example/x"}]
    write("white_list", "entries", json.dumps(entries))
    write("white_list", "chinese", '[{"url":"\u4e0a\u4f20.example/\u6587\u4ef6","type":"txt"}]'.encode("utf-8"))
    write("white_list", "mixed-elements", '[1,"s",null,{"url":7,"type":[]},{"type":"doc"},{}]')
    write("white_list", "deep-nesting", "[" * 5000 + "]" * 5000)
    write("white_list", "not-an-array", '{"url":"a"}')
    write("white_list", "invalid-utf8", b'[{"url":"\xff\xfe.example","type":"\xc3"}]')
    write("white_list", "embedded-nul", '[{"url":"a\\u0000b","type":"t\\u0000x"}]')


def settings_seeds():
    write("log_config", "defaults", "log_to_debugview=0\nlog_level=30\n")
    write("log_config", "module-key", "log_level=10\r\nVornWebFlowOutFileCtrl_log_level=40\r\nlog_to_debugview=1\r\n")
    write("log_config", "empty-line-ends", "log_level=20\n\nlog_level=50\n")
    write("log_config", "long-line", "log_level=" + "9" * 300 + "\nlog_level=5\n")
    write("log_config", "odd-numbers", "log_level=  -2147483649\nVornWebFlowOutFileCtrl_log_level=+0x10\n")
    write("traffic_dump_settings", "dump-all", "[Debug]\r\nMode=1\r\nRemoteAddress=\r\nOutMode=2\r\n")
    write("traffic_dump_settings", "filter", "[debug]\nmode = 1\nremoteaddress = \"10.0.0\"\noutmode=0\n; comment\n")
    write("traffic_dump_settings", "off", "[Debug]\nMode=0\n")
    write("traffic_dump_settings", "long-filter", "[Debug]\nMode=0x1\nRemoteAddress=" + "1" * 400 + "\n")
    write("traffic_dump_settings", "utf8-bom-and-sections", "\ufeff[Other]\nMode=0\n[Debug]\nMode=-1\nOutMode=1\n".encode("utf-8"))


def inflate_seeds():
    # coding (0 gzip, 1 deflate), piece size - 1, bound - 1 (little endian), body
    def seed(name, coding, piece, bound, body):
        write("inflate", name, bytes([coding, piece - 1, (bound - 1) & 0xFF, (bound - 1) >> 8]) + body)

    def deflate(data, wbits):
        c = zlib.compressobj(6, zlib.DEFLATED, wbits)
        return c.compress(data) + c.flush()

    text = b"".join(b"row %d of the figures\n" % i for i in range(300))
    seed("gzip", 0, 7, 65536, gzip_bytes(text))
    seed("gzip-two-members", 0, 1, 65536, gzip_bytes(b"decoy\n") + gzip_bytes(b"secret\n"))
    seed("gzip-bomb", 0, 256, 4096, gzip_bytes(b"\0" * 1000000, 9))
    seed("gzip-exact-bound", 0, 13, len(text), gzip_bytes(text))
    seed("gzip-truncated", 0, 5, 65536, gzip_bytes(text)[:200])
    seed("gzip-trailing-garbage", 0, 3, 65536, gzip_bytes(b"x") + b"garbage")
    seed("zlib", 1, 9, 65536, deflate(text, 15))
    seed("bare-deflate", 1, 2, 65536, deflate(text, -15))
    seed("deflate-trailing", 1, 1, 65536, deflate(b"x", 15) + b"more")


def string_table_seeds():
    # FuzzedDataProvider input: strings are read from the front, counts from the back.
    write("string_table", "six-strings", "one\\two\\\\three\\a\x00b\\five\\six\\name\\value\\name\\later\\" + "\x02")
    write("string_table", "many-pairs", "\\".join(["s"] * 6 + [f"n{i % 5}\\v{i}" for i in range(40)]) + "\x28")


def reqmod(fields, header, body=None):
    """An ICAP REQMOD transaction; `body` is its chunked encapsulated body."""
    entity = "req-body" if body is not None else "null-body"
    icap = f"REQMOD icap://127.0.0.1:1344/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n{fields}"
    return icap + f"Encapsulated: req-hdr=0, {entity}={len(header)}\r\n\r\n" + header + (body or "")


def icap_framer_seeds():
    # The first byte is the piece size the framer is fed in.
    post = request("POST", "site.test", "http://site.test/up", [], "hello world")
    head = post[:post.index("\r\n\r\n") + 4]
    get = "GET https://site.test/ HTTP/1.1\r\nHost: site.test\r\n\r\n"
    write("icap_framer", "options", "\x07OPTIONS icap://127.0.0.1:1344/reqmod ICAP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
    write("icap_framer", "get", "\x03" + reqmod("Allow: 204\r\nX-Client-IP: 192.0.2.1\r\n", get))
    write("icap_framer", "preview-then-rest",
          "\x05" + reqmod("Preview: 5\r\n", head, "5\r\nhello\r\n0\r\n\r\n6\r\n world\r\n0\r\n\r\n"))
    write("icap_framer", "ieof", "\x01" + reqmod("Preview: 4096\r\n", head, "b; x=y\r\nhello world\r\n0; ieof\r\n\r\n"))
    write("icap_framer", "chunked-http",
          "\x02" + reqmod("", "PUT http://site.test/f HTTP/1.1\r\nHost: site.test\r\nTransfer-Encoding: chunked\r\n\r\n",
                          "3\r\nabc\r\n0\r\n\r\n"))
    write("icap_framer", "connect-then-get",
          "\x09" + reqmod("Allow: 204\r\n", "CONNECT site.test:443 HTTP/1.1\r\nHost: site.test:443\r\n\r\n") +
          reqmod("", get))


def carrier_scan_seeds():
    """The first byte picks the reader: 0 JSON, 1 form, 2 one value, 3 transfer encodings."""
    import base64
    import urllib.parse
    pdf = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n" + bytes(range(256))
    b64 = base64.b64encode(pdf).decode()
    write("carrier_scan", "json-sibling", "\x00" + json.dumps({"name": "r.pdf", "content": b64}))
    write("carrier_scan", "json-data-url", "\x00" + json.dumps({"f": ["data:application/pdf;base64," + b64]}))
    write("carrier_scan", "json-deep", "\x00" + "[" * 100 + "]" * 100)
    write("carrier_scan", "json-escapes", "\x00" + '{"a":"\\u0041\\r\\n' + b64[:80] + '\\/"}')
    write("carrier_scan", "form", "\x01filename=r.pdf&data=" + urllib.parse.quote(b64, safe="") + "&x=%00%01")
    write("carrier_scan", "form-plus", "\x01a=" + b64.replace("/", "%2F") + "&b=c+d")
    write("carrier_scan", "value-data-url", "\x02data:text/plain,%00%ff" + "A" * 70)
    write("carrier_scan", "value-no-comma", "\x02data:application/pdf;base64" + b64)
    write("carrier_scan", "decoders", "\x03" + b64[:77] + "\r\n" + b64[77:150] + "==")
    write("carrier_scan", "quoted-printable", "\x03caf=C3=A9 =\r\nsoft=\nend=Z")


if __name__ == "__main__":
    carrier_scan_seeds()
    multipart_engine_seeds()
    multipart_capture_seeds()
    media_type_seeds()
    module_filter_seeds()
    webmail_seeds()
    resumable_seeds()
    json_seeds()
    white_list_seeds()
    settings_seeds()
    string_table_seeds()
    inflate_seeds()
    icap_framer_seeds()
