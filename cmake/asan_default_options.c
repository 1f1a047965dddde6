/* Built into every target of an AddressSanitizer build, so that the option
 * holds for every run: tests, fuzzers, scripts and a developer's own.
 * The __tls_get_addr interceptor of gcc 12's runtime (and LLVM's up to 16)
 * misreads a dynamic TLS block of a dlopen'ed library that starts at a
 * certain page offset; LeakSanitizer's tracer then faults at exit. */
__attribute__((visibility("default"), used)) const char* __asan_default_options(void) {
  return "intercept_tls_get_addr=0";
}
