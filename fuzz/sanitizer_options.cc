// Default sanitizer options of every fuzz target.

// The targets use the shared sanitizer runtime (the module and the framework
// libraries need it too), and libFuzzer's driver puts the C++ library before
// it in the executable's needs; the runtime still loads before any other
// code runs, so its link-order check is only noise here.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "verify_asan_link_order=0";
}
