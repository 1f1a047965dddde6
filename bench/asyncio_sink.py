"""A benchmark's upstream: reads each request's Content-Length body and
answers "ok", on kept-alive connections, in one asyncio thread; with a
certificate and key, over TLS.

Usage: asyncio_sink.py PORT_FILE [CERT KEY]
Writes "port N" to PORT_FILE once it listens on 127.0.0.1:N."""

import asyncio
import ssl
import sys


async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while length > 0:
                chunk = await reader.read(min(length, 1 << 20))
                if not chunk:
                    return
                length -= len(chunk)
            writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n")
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def main():
    context = None
    if len(sys.argv) == 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    server = await asyncio.start_server(serve, "127.0.0.1", 0, limit=1 << 20, ssl=context)
    with open(sys.argv[1], "w") as f:
        f.write("port %d\n" % server.sockets[0].getsockname()[1])
    await server.serve_forever()


asyncio.run(main())
