#define _GNU_SOURCE
#include "bench_http.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static ssize_t receive(const struct bench_input* in, char* data, size_t length) {
  if (in->ssl != NULL) {
    size_t n = 0;
    const int result = SSL_read_ex(in->ssl, data, length, &n);
    if (result == 1) return (ssize_t)n;
    return SSL_get_error(in->ssl, result) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  for (;;) {
    const ssize_t n = recv(in->fd, data, length, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

long bench_read_head(struct bench_input* in) {
  size_t searched = 0;
  for (;;) {
    if (in->used >= 4) {
      const size_t from = searched >= 3 ? searched - 3 : 0;
      const char* end = memmem(in->data + from, in->used - from, "\r\n\r\n", 4);
      if (end != NULL) return (long)(end + 4 - in->data);
      searched = in->used;
    }
    if (in->used == in->capacity) return -1;
    const ssize_t n = receive(in, in->data + in->used, in->capacity - in->used);
    if (n == 0 && in->used == 0) return 0;
    if (n <= 0) return -1;
    in->used += (size_t)n;
  }
}

uint64_t bench_content_length(const char* head, size_t length) {
  static const char kName[] = "\r\ncontent-length:";
  const size_t nameLength = sizeof kName - 1;
  for (size_t i = 0; i + nameLength <= length; ++i) {
    if (strncasecmp(head + i, kName, nameLength) != 0) continue;
    uint64_t value = 0;
    for (size_t j = i + nameLength; j < length; ++j) {
      if (head[j] == ' ' || head[j] == '\t') continue;
      if (head[j] < '0' || head[j] > '9') break;
      value = value * 10 + (uint64_t)(head[j] - '0');
    }
    return value;
  }
  return 0;
}

int bench_status_code(const char* head, size_t length) {
  if (length < 12 || strncmp(head, "HTTP/1.", 7) != 0) return -1;
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return -1;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

int bench_consume(struct bench_input* in, size_t head, uint64_t body) {
  const uint64_t total = (uint64_t)head + body;
  if (total <= in->used) {
    memmove(in->data, in->data + total, in->used - (size_t)total);
    in->used -= (size_t)total;
    return 0;
  }
  uint64_t left = total - in->used;
  in->used = 0;
  while (left > 0) {
    const size_t room = left < in->capacity ? (size_t)left : in->capacity;
    const ssize_t n = receive(in, in->data, room);
    if (n <= 0) return -1;
    left -= (uint64_t)n;
  }
  return 0;
}

int bench_send_all(const struct bench_input* in, const char* data, size_t length) {
  if (in->ssl != NULL) {
    size_t written = 0;
    return length == 0 || SSL_write_ex(in->ssl, data, length, &written) == 1 ? 0 : -1;
  }
  while (length > 0) {
    const ssize_t n = send(in->fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    length -= (size_t)n;
  }
  return 0;
}

double bench_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}
