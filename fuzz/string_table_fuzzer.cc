// The NetStringTable conversion over tables laid out the way the host builds
// them: six strings and the name/value pairs the input describes come back
// byte for byte, and a repeated name keeps its first value.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "framework/host_records.h"

namespace {

// Descriptors first, then every string's bytes appended in order, each offset
// counted from the table's first byte; a table holds every byte it names.
class HostStringTable {
 public:
  HostStringTable(const std::vector<std::string>& strings,
                  const std::vector<std::pair<std::string, std::string>>& pairs)
      : bytes_(host_record::kFirstPairOffset + host_record::kPairSize * pairs.size(), 0) {
    for (size_t i = 0; i < strings.size(); ++i) Place(i * 8, strings[i]);
    host_record::WriteAt<uint32_t>(bytes_.data(), host_record::kPairCountOffset, static_cast<uint32_t>(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
      const size_t at = host_record::kFirstPairOffset + host_record::kPairSize * i;
      Place(at, pairs[i].first);
      Place(at + 8, pairs[i].second);
    }
    // Copied to an exactly sized block, so any read past it is reported.
    exact_.assign(bytes_.begin(), bytes_.end());
  }
  const void* Data() const { return exact_.data(); }

 private:
  void Place(size_t descriptorOffset, const std::string& text) {
    host_record::WriteAt<uint32_t>(bytes_.data(), descriptorOffset, static_cast<uint32_t>(bytes_.size()));
    host_record::WriteAt<uint32_t>(bytes_.data(), descriptorOffset + 4, static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }

  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> exact_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> strings;
  for (size_t i = 0; i < host_record::kStringTableStrings; ++i) strings.push_back(input.ConsumeRandomLengthString(64));
  std::vector<std::pair<std::string, std::string>> pairs;
  const size_t pairCount = input.ConsumeIntegralInRange<size_t>(0, 64);
  for (size_t i = 0; i < pairCount && input.remaining_bytes() > 0; ++i) {
    std::string name = input.ConsumeRandomLengthString(16);
    pairs.emplace_back(std::move(name), input.ConsumeRandomLengthString(64));
  }

  const HostStringTable table(strings, pairs);
  const NetEventStrings converted = StringTableReader(table.Data()).ToEventStrings();

  for (size_t i = 0; i < strings.size(); ++i)
    if (converted.strings[i] != strings[i]) std::abort();
  std::map<std::string, std::string> expected;
  for (const auto& pair : pairs) expected.emplace(pair.first, pair.second);
  if (converted.pairs.size() != expected.size()) std::abort();
  for (const auto& [name, value] : expected) {
    const auto found = converted.pairs.find(name);
    if (found == converted.pairs.end() || found->second != value) std::abort();
  }
  return 0;
}
