/* The HTTP/1.1 framing the benchmark's load generator and sink share:
 * reading one message head from a socket, its Content-Length, and skipping
 * a body. Plain C on blocking sockets, or a TLS session over one; one
 * message at a time. */
#ifndef VORN_BENCH_HTTP_H
#define VORN_BENCH_HTTP_H

#include <openssl/ssl.h>
#include <stddef.h>
#include <stdint.h>

/* Bytes read from a connection and not consumed yet. */
struct bench_input {
  int fd;
  char* data;
  size_t capacity;
  size_t used;
  SSL* ssl; /* NULL: plain TCP on fd */
};

/* Reads until the buffer holds a whole message head; returns its length
 * (through the blank line), 0 at a clean end of the connection before any
 * byte, -1 on an error, a closed connection or a head larger than the buffer. */
long bench_read_head(struct bench_input* in);

/* The Content-Length of the head, 0 without one. */
uint64_t bench_content_length(const char* head, size_t length);

/* The status code of a response head, -1 when it is not one. */
int bench_status_code(const char* head, size_t length);

/* Drops the head and `body` bytes after it, reading what is not buffered
 * yet; bytes beyond them stay for the next message. 0 on success. */
int bench_consume(struct bench_input* in, size_t head, uint64_t body);

/* Writes all bytes to the input's connection; 0 on success. */
int bench_send_all(const struct bench_input* in, const char* data, size_t length);

/* Seconds on the monotonic clock. */
double bench_now(void);

#endif
