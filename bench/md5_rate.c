/* The single-core MD5 rate the benchmark compares judged uploads with: the
 * best of several passes over a 16 MiB buffer, through the same OpenSSL
 * digest the module uses. Prints: md5 <MB/s> (10^6 bytes a second). */
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_http.h"

int main(void) {
  enum { kBytes = 16 * 1024 * 1024, kPasses = 9 };
  unsigned char* data = malloc(kBytes);
  if (data == NULL) return 1;
  for (size_t i = 0; i < kBytes; ++i) data[i] = (unsigned char)(i * 2654435761u >> 24);
  double best = 1e30;
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (int pass = 0; pass < kPasses; ++pass) {
    const double start = bench_now();
    unsigned int length = 0;
    if (EVP_Digest(data, kBytes, digest, &length, EVP_md5(), NULL) != 1) return 1;
    const double seconds = bench_now() - start;
    if (seconds < best) best = seconds;
  }
  printf("md5 %.1f\n", kBytes / best / 1e6);
  free(data);
  return 0;
}
