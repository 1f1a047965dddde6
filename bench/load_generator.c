/* The benchmark's clients: CONNECTIONS kept-alive connections to an HTTP
 * proxy on loopback, one thread each, every connection from a loopback
 * address of its own spread over 127.0.0.0/8. Each sends the same multipart
 * upload of FILE (a GET of a page for "-") to the upstream at
 * 127.0.0.1:UPSTREAM_PORT again and again, reading every answer, until
 * SECONDS have passed or it has had REQUESTS answers (0: no limit). The
 * clock starts once every connection is open.
 *
 * With BENCH_BODY_TYPE set to a media type, FILE is sent as the whole body
 * with that Content-Type instead (a JSON API call for application/json).
 *
 * With BENCH_TUNNEL_CA set to a PEM file, each connection first opens a
 * CONNECT tunnel to the upstream and speaks TLS inside, trusting that CA
 * for 127.0.0.1, and sends its requests in origin form.
 *
 * Usage: vorn_load_generator PROXY_PORT UPSTREAM_PORT FILE|- CONNECTIONS SECONDS [REQUESTS]
 * Prints: requests <answered 200> seconds <elapsed> failures <other answers and errors>
 *         p50_ms <median latency> p99_ms <99th percentile>;
 * exits 1 when there were failures. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_http.h"

enum { kResponseBuffer = 64 * 1024 };

struct settings {
  uint16_t proxyPort;
  uint16_t upstreamPort;
  SSL_CTX* tunnelTls; /* NULL: requests straight to the proxy */
  const char* request;
  size_t requestLength;
  double seconds;
  uint64_t maxRequests;
  pthread_barrier_t opened; /* every connection open: the clock starts */
  pthread_barrier_t started;
  double start;
};

struct client {
  struct settings* settings;
  uint32_t address; /* host order */
  pthread_t thread;
  uint64_t answered;
  uint64_t failures;
  double end;
  double* latencies; /* seconds, one per answered request */
  size_t latencyRoom;
};

/* 127.x.y.z for the client's index: a multiplicative hash of the index,
 * so that neighbouring clients differ in every byte; never .0 or .255. */
static uint32_t client_address(unsigned index) {
  uint32_t mixed = (index + 1) * 2654435761u;
  mixed ^= mixed >> 13;
  uint32_t low = mixed & 0xFFFFFFu;
  if ((low & 0xFF) == 0 || (low & 0xFF) == 0xFF) low ^= 0x01;
  return (127u << 24) | low;
}

static int open_connection(const struct client* c) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in local = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(c->address)};
  struct sockaddr_in proxy = {
      .sin_family = AF_INET, .sin_port = htons(c->settings->proxyPort), .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (bind(fd, (struct sockaddr*)&local, sizeof local) != 0 ||
      connect(fd, (struct sockaddr*)&proxy, sizeof proxy) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Opens the CONNECT tunnel to the upstream and the TLS session inside it;
 * 0 on success. */
static int enter_tunnel(struct bench_input* in, const struct settings* s) {
  char connect[128];
  const int length = snprintf(connect, sizeof connect, "CONNECT 127.0.0.1:%u HTTP/1.1\r\nHost: 127.0.0.1:%u\r\n\r\n",
                              s->upstreamPort, s->upstreamPort);
  if (bench_send_all(in, connect, (size_t)length) != 0) return -1;
  const long head = bench_read_head(in);
  if (head <= 0 || bench_status_code(in->data, (size_t)head) != 200 || (size_t)head != in->used) return -1;
  in->used = 0;
  in->ssl = SSL_new(s->tunnelTls);
  if (in->ssl == NULL || SSL_set_fd(in->ssl, in->fd) != 1) return -1;
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(in->ssl), "127.0.0.1");
  return SSL_connect(in->ssl) == 1 ? 0 : -1;
}

static void note_latency(struct client* c, double seconds) {
  const size_t count = c->answered + c->failures;
  if (count >= c->latencyRoom) {
    const size_t room = c->latencyRoom == 0 ? 4096 : c->latencyRoom * 2;
    double* grown = realloc(c->latencies, room * sizeof *grown);
    if (grown == NULL) return;
    c->latencies = grown;
    c->latencyRoom = room;
  }
  c->latencies[count] = seconds;
}

/* 1 when the request was answered 200, 0 for another answer, -1 on an error. */
static int one_request(struct bench_input* in, const struct settings* s) {
  if (bench_send_all(in, s->request, s->requestLength) != 0) return -1;
  const long head = bench_read_head(in);
  if (head <= 0) return -1;
  const int status = bench_status_code(in->data, (size_t)head);
  if (bench_consume(in, (size_t)head, bench_content_length(in->data, (size_t)head)) != 0) return -1;
  return status == 200 ? 1 : 0;
}

static void* run_client(void* argument) {
  struct client* c = argument;
  struct settings* s = c->settings;
  const int fd = open_connection(c);
  char* buffer = malloc(kResponseBuffer);
  pthread_barrier_wait(&s->opened);
  pthread_barrier_wait(&s->started);
  struct bench_input in = {fd, buffer, kResponseBuffer, 0, NULL};
  if (fd < 0 || buffer == NULL || (s->tunnelTls != NULL && enter_tunnel(&in, s) != 0)) {
    c->failures = 1;
  } else {
    const double deadline = s->start + s->seconds;
    double now = bench_now();
    while ((s->maxRequests == 0 || c->answered + c->failures < s->maxRequests) && now < deadline) {
      const double sent = now;
      const int result = one_request(&in, s);
      if (result < 0) {
        ++c->failures;
        break;
      }
      now = bench_now();
      note_latency(c, now - sent);
      if (result == 0)
        ++c->failures;
      else
        ++c->answered;
    }
  }
  c->end = bench_now();
  SSL_free(in.ssl);
  if (fd >= 0) close(fd);
  free(buffer);
  return NULL;
}

static int compare_doubles(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static char* read_file(const char* path, size_t* length) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  const long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* data = size >= 0 ? malloc((size_t)size + 1) : NULL;
  if (data != NULL && fread(data, 1, (size_t)size, file) != (size_t)size) {
    free(data);
    data = NULL;
  }
  fclose(file);
  *length = (size_t)size;
  return data;
}

/* The target's start: absolute to the proxy, origin form inside a tunnel. */
static const char* target_prefix(const struct settings* s, char* room, size_t size) {
  if (s->tunnelTls != NULL) return "";
  snprintf(room, size, "http://127.0.0.1:%u", s->upstreamPort);
  return room;
}

static char* build_page_view(const struct settings* s, size_t* length) {
  char prefix[64];
  char* request = malloc(512);
  if (request == NULL) return NULL;
  *length = (size_t)snprintf(request, 512,
                             "GET %s/page HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nUser-Agent: vorn-bench\r\n"
                             "Accept: */*\r\n\r\n",
                             target_prefix(s, prefix, sizeof prefix), s->upstreamPort);
  return request;
}

/* The upload as a browser sends it through a proxy: an absolute target and
 * one multipart file part; with a body type, the file is the body. */
static char* build_upload(const struct settings* s, const char* file, size_t fileLength, const char* bodyType,
                          size_t* length) {
  static const char kBoundary[] = "----VornBenchBoundary7MA4YWxkTrZu0gW";
  char contentType[256];
  char partHead[256] = "";
  char partTail[64] = "";
  int partHeadLength = 0;
  int partTailLength = 0;
  if (bodyType != NULL && *bodyType != '\0') {
    snprintf(contentType, sizeof contentType, "%s", bodyType);
  } else {
    snprintf(contentType, sizeof contentType, "multipart/form-data; boundary=%s", kBoundary);
    partHeadLength = snprintf(partHead, sizeof partHead,
                              "--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n",
                              kBoundary);
    partTailLength = snprintf(partTail, sizeof partTail, "\r\n--%s--\r\n", kBoundary);
  }
  const size_t bodyLength = (size_t)partHeadLength + fileLength + (size_t)partTailLength;
  char head[512];
  char prefix[64];
  const int headLength = snprintf(head, sizeof head,
                                  "POST %s/upload HTTP/1.1\r\nHost: 127.0.0.1:%u\r\n"
                                  "Content-Type: %s\r\nContent-Length: %zu\r\n\r\n",
                                  target_prefix(s, prefix, sizeof prefix), s->upstreamPort, contentType, bodyLength);
  *length = (size_t)headLength + bodyLength;
  char* request = malloc(*length);
  if (request == NULL) return NULL;
  char* at = request;
  memcpy(at, head, (size_t)headLength);
  at += headLength;
  memcpy(at, partHead, (size_t)partHeadLength);
  at += partHeadLength;
  memcpy(at, file, fileLength);
  at += fileLength;
  memcpy(at, partTail, (size_t)partTailLength);
  return request;
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: %s PROXY_PORT UPSTREAM_PORT FILE|- CONNECTIONS SECONDS [REQUESTS]\n", argv[0]);
    return 2;
  }
  struct settings s = {.proxyPort = (uint16_t)atoi(argv[1]),
                       .upstreamPort = (uint16_t)atoi(argv[2]),
                       .seconds = atof(argv[5]),
                       .maxRequests = argc == 7 ? strtoull(argv[6], NULL, 10) : 0};
  const unsigned connections = (unsigned)atoi(argv[4]);
  const char* tunnelCa = getenv("BENCH_TUNNEL_CA");
  if (tunnelCa != NULL && *tunnelCa != '\0') {
    s.tunnelTls = SSL_CTX_new(TLS_client_method());
    if (s.tunnelTls == NULL || SSL_CTX_load_verify_locations(s.tunnelTls, tunnelCa, NULL) != 1) {
      fprintf(stderr, "%s: cannot load %s\n", argv[0], tunnelCa);
      return 2;
    }
    SSL_CTX_set_verify(s.tunnelTls, SSL_VERIFY_PEER, NULL);
  }
  char* request = NULL;
  if (strcmp(argv[3], "-") == 0) {
    request = build_page_view(&s, &s.requestLength);
  } else {
    size_t fileLength = 0;
    char* file = read_file(argv[3], &fileLength);
    if (file == NULL) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[3]);
      return 2;
    }
    request = build_upload(&s, file, fileLength, getenv("BENCH_BODY_TYPE"), &s.requestLength);
    free(file);
  }
  if (request == NULL || connections == 0) return 2;
  s.request = request;

  struct client* clients = calloc(connections, sizeof *clients);
  if (clients == NULL) return 2;
  pthread_barrier_init(&s.opened, NULL, connections + 1);
  pthread_barrier_init(&s.started, NULL, connections + 1);
  for (unsigned i = 0; i < connections; ++i) {
    clients[i].settings = &s;
    clients[i].address = client_address(i);
    if (pthread_create(&clients[i].thread, NULL, run_client, &clients[i]) != 0) return 2;
  }
  pthread_barrier_wait(&s.opened);
  s.start = bench_now();
  pthread_barrier_wait(&s.started);

  uint64_t answered = 0, failures = 0;
  double end = s.start;
  for (unsigned i = 0; i < connections; ++i) {
    pthread_join(clients[i].thread, NULL);
    answered += clients[i].answered;
    failures += clients[i].failures;
    if (clients[i].end > end) end = clients[i].end;
  }
  size_t timed = 0;
  double* latencies = malloc((answered + failures + 1) * sizeof *latencies);
  for (unsigned i = 0; i < connections && latencies != NULL; ++i) {
    const size_t count = clients[i].answered + clients[i].failures;
    for (size_t j = 0; j < count && j < clients[i].latencyRoom; ++j) latencies[timed++] = clients[i].latencies[j];
    free(clients[i].latencies);
  }
  double p50 = 0, p99 = 0;
  if (timed > 0) {
    qsort(latencies, timed, sizeof *latencies, compare_doubles);
    p50 = latencies[timed / 2];
    p99 = latencies[(size_t)((double)timed * 0.99)];
  }
  printf("requests %llu seconds %.6f failures %llu p50_ms %.3f p99_ms %.3f\n", (unsigned long long)answered,
         end - s.start, (unsigned long long)failures, p50 * 1e3, p99 * 1e3);
  free(latencies);
  free(clients);
  free(request);
  return failures == 0 ? 0 : 1;
}
