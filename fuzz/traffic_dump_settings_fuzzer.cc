// The traffic dump's settings file with any content: loading it and deciding
// on a dump never fail, whatever "Mode", "RemoteAddress" and "OutMode" hold.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/traffic_dump.h"
#include "framework/framework_interfaces.h"
#include "platform/code_page.h"
#include "tests/support/framework_double.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kModuleName[] = u"VornWebFlowOutFileCtrl";
constexpr char kRequest[] = "POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";

// The process's own folder, removed when the process ends.
struct FuzzRoot {
  fs::path path = fs::temp_directory_path() / ("traffic_dump_fuzz_" + std::to_string(getpid()));
  ~FuzzRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

fs::path SettingsPath() {
  static const FuzzRoot fuzzRoot;
  static const fs::path path = [] {
    const fs::path& root = fuzzRoot.path;
    fs::create_directories(root / "base" / "vorn");
    // The dump folder is left missing: the dump decides but writes nothing.
    setenv("VORN_COMMON_APPDATA", (root / "appdata").c_str(), 1);
    const std::u16string base = platform::BytesToUtf16(platform::kCodePageUtf8, (root / "base").string());
    FrameworkDoubleSetPath(kPathBaseDirectory, base.c_str());
    return root / "base" / "vorn" / "VornWebFlowOutFileCtrl.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!framework_double::LoadAll()) std::abort();
  SettingsPath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::ofstream(SettingsPath(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  TrafficDump dump;
  dump.LoadSettings(kModuleName);
  const auto* request = reinterpret_cast<const uint8_t*>(kRequest);
  dump.DumpData("10.0.0.5", true, request, sizeof kRequest - 1);
  dump.DumpData("192.168.100.200", false, request, sizeof kRequest - 1);
  return 0;
}
