/* Built into every target of an AddressSanitizer build, so that these
 * options hold for every run: tests, fuzzers, scripts and a developer's own.
 *
 * intercept_tls_get_addr=0: the __tls_get_addr interceptor of gcc 12's
 * runtime (and LLVM's up to 16) misreads a dynamic TLS block of a dlopen'ed
 * library that starts at a certain page offset; LeakSanitizer's tracer then
 * faults at exit.
 *
 * verify_asan_link_order=0: clang builds use the shared runtime (the module
 * and the framework libraries need it too), and libFuzzer's driver puts the
 * C++ library before it in the executable's needs; the runtime still loads
 * before any other code runs, so the check is only noise. */
__attribute__((visibility("default"), used)) const char* __asan_default_options(void) {
  return "intercept_tls_get_addr=0:verify_asan_link_order=0";
}
