// ParseWhiteList over any text, with the framework's text conversions in
// process: it never removes entries, and it adds entries only for valid JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "policy/white_list.h"
#include "tests/support/framework_double.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The white list converts its texts through the framework's base service
  // and logs each entry through its log writer (without one, the framework
  // would be searched for it on every line).
  if (!FrameworkDoubleLoad("TelvarBase.dll") || !FrameworkDoubleLoad("module.base")) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<WhiteListEntry> list(1, WhiteListEntry{"kept.example", "path", 8080, "txt"});
  const bool parsed = ParseWhiteList(text, list);
  if (list.empty() || list.front().host != "kept.example") std::abort();
  if (!parsed && list.size() != 1) std::abort();
  // The double keeps every line written; dropped per input, so that an input
  // ends with as many frees as allocations and libFuzzer's leak scan runs
  // only for a real leak.
  FrameworkDoubleReset();
  return 0;
}
