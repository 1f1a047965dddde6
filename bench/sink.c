/* The benchmark's upstream: answers every request on 127.0.0.1 with
 * "200 ok" after reading and dropping its Content-Length body, on kept-alive
 * connections, one thread each; over TLS when given a certificate chain and
 * its key (PEM). Writes "port N" to PORT_FILE once listening; runs until
 * killed.
 *
 * Usage: vorn_sink PORT_FILE [CERT KEY] */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_http.h"

enum { kBuffer = 1024 * 1024 };

static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n";

static SSL_CTX* tls; /* NULL: plain HTTP */

static void* serve(void* argument) {
  const int fd = (int)(intptr_t)argument;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char* buffer = malloc(kBuffer);
  struct bench_input in = {fd, buffer, kBuffer, 0, NULL};
  if (tls != NULL) {
    in.ssl = SSL_new(tls);
    if (in.ssl == NULL || SSL_set_fd(in.ssl, fd) != 1 || SSL_accept(in.ssl) != 1) buffer = NULL;
  }
  while (buffer != NULL) {
    const long head = bench_read_head(&in);
    if (head <= 0) break;
    if (bench_consume(&in, (size_t)head, bench_content_length(in.data, (size_t)head)) != 0) break;
    if (bench_send_all(&in, kAnswer, sizeof kAnswer - 1) != 0) break;
  }
  free(in.data);
  SSL_free(in.ssl);
  close(fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: %s PORT_FILE [CERT KEY]\n", argv[0]);
    return 2;
  }
  if (argc == 4) {
    tls = SSL_CTX_new(TLS_server_method());
    if (tls == NULL || SSL_CTX_use_certificate_chain_file(tls, argv[2]) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, argv[3], SSL_FILETYPE_PEM) != 1) {
      fprintf(stderr, "vorn_sink: cannot load %s and %s\n", argv[2], argv[3]);
      return 1;
    }
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(listener, 256) != 0 ||
      getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
    perror("vorn_sink");
    return 1;
  }
  FILE* portFile = fopen(argv[1], "w");
  if (portFile == NULL) return 1;
  fprintf(portFile, "port %u\n", ntohs(address.sin_port));
  fclose(portFile);
  pthread_attr_t detached;
  pthread_attr_init(&detached);
  pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
  for (;;) {
    const int fd = accept(listener, NULL, NULL);
    if (fd < 0) continue;
    pthread_t thread;
    if (pthread_create(&thread, &detached, serve, (void*)(intptr_t)fd) != 0) close(fd);
  }
}
