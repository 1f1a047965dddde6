// The generic module half: event dispatch by type, string-table conversion
// and the capability mask, observed through a module class that records
// which operation the dispatch reached.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/host_records.h"
#include "module/dlp_module_easy.h"

namespace {

enum class Reached { kNone, kHttp, kPayload, kNotice, kRecord };

class RecordingModule final : public DLPSUBMODULE::IDlpModuleEasy<RecordingModule, const char*> {
 public:
  bool ModuleInit() override { return true; }
  void Uninit() override { ++uninitCalls; }
  bool OnModulePolicy(uint32_t, const std::string& policy) override {
    lastPolicy = policy;
    return true;
  }
  int32_t OnHttpRecevice(const NetFilterEvent*, const NetDataBlock* data) override {
    return Record(Reached::kHttp, data, 11);
  }
  int32_t OnNetPayload(const NetFilterEvent*, const void* payload) override {
    return Record(Reached::kPayload, payload, 12);
  }
  int32_t OnNetNotice(const NetFilterEvent*, const void* payload) override {
    return Record(Reached::kNotice, payload, 13);
  }
  int32_t OnNetRecord(const NetFilterEvent*, const NetEventStrings& strings) override {
    lastStrings = strings;
    return Record(Reached::kRecord, &strings, 14);
  }

  Reached reached = Reached::kNone;
  const void* payloadSeen = nullptr;
  NetEventStrings lastStrings;
  std::string lastPolicy;
  int uninitCalls = 0;

 private:
  int32_t Record(Reached what, const void* payload, int32_t result) {
    reached = what;
    payloadSeen = payload;
    return result;
  }
};

std::vector<uint8_t> MakeEvent(uint32_t type, const void* payload) {
  std::vector<uint8_t> event(host_record::kNetFilterEventSize + 8, 0);
  host_record::WriteAt(event.data(), host_record::kEventTypeOffset, type);
  host_record::WriteAt(event.data(), host_record::kPayloadOffset, payload);
  return event;
}

const NetFilterEvent* AsEvent(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const NetFilterEvent*>(bytes.data());
}

// A string table with no strings and no pairs: 6 empty strings, N = 0.
std::vector<uint8_t> EmptyStringTable() { return std::vector<uint8_t>(host_record::kFirstPairOffset, 0); }

struct DispatchCase {
  uint32_t type;
  bool withPayload;
  Reached expected;
  int32_t expectedResult;
  bool payloadPassed;
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

// Each event type reaches exactly the operation of the dispatch table, with
// the payload only where that operation takes it.
TEST_P(DispatchTest, ReachesTheOperationOfItsType) {
  const DispatchCase& c = GetParam();
  RecordingModule module;
  std::vector<uint8_t> table = EmptyStringTable();
  const void* payload = c.withPayload ? table.data() : nullptr;
  const auto event = MakeEvent(c.type, payload);

  const int32_t result = module.GetNetFilterHandler()->Filter(AsEvent(event));

  EXPECT_EQ(module.reached, c.expected);
  EXPECT_EQ(result, c.expectedResult);
  if (c.expected != Reached::kNone && c.expected != Reached::kRecord) {
    EXPECT_EQ(module.payloadSeen, c.payloadPassed ? payload : nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EventTypes, DispatchTest,
    testing::Values(
        DispatchCase{0, true, Reached::kNone, 0, false}, DispatchCase{1, true, Reached::kHttp, 11, true},
        DispatchCase{1, false, Reached::kNone, 0, false}, DispatchCase{2, true, Reached::kHttp, 11, true},
        DispatchCase{2, false, Reached::kNone, 0, false}, DispatchCase{3, true, Reached::kRecord, 14, true},
        DispatchCase{4, true, Reached::kRecord, 14, true}, DispatchCase{5, true, Reached::kRecord, 14, true},
        DispatchCase{13, true, Reached::kRecord, 14, true}, DispatchCase{3, false, Reached::kNone, 0, false},
        DispatchCase{6, true, Reached::kNone, 0, false}, DispatchCase{7, true, Reached::kNone, 0, false},
        DispatchCase{8, true, Reached::kNotice, 13, true}, DispatchCase{8, false, Reached::kNone, 0, false},
        DispatchCase{15, true, Reached::kNotice, 13, true}, DispatchCase{9, true, Reached::kNotice, 13, false},
        DispatchCase{9, false, Reached::kNotice, 13, false}, DispatchCase{16, true, Reached::kNotice, 13, false},
        DispatchCase{10, true, Reached::kPayload, 12, true}, DispatchCase{10, false, Reached::kNone, 0, false},
        DispatchCase{11, true, Reached::kNone, 0, false}, DispatchCase{12, true, Reached::kNone, 0, false},
        DispatchCase{14, true, Reached::kNone, 0, false}, DispatchCase{17, true, Reached::kNone, 0, false},
        DispatchCase{0xFFFFFFFFu, true, Reached::kNone, 0, false}),
    [](const testing::TestParamInfo<DispatchCase>& info) {
      return "Type" + std::to_string(info.param.type) + (info.param.withPayload ? "WithPayload" : "WithoutPayload");
    });

// Builds a NetStringTable: six strings then pairs, all bytes appended after
// the descriptors, offsets counted from the table start.
class StringTableBuilder {
 public:
  StringTableBuilder(std::vector<std::string> strings, std::vector<std::pair<std::string, std::string>> pairs)
      : strings_(std::move(strings)), pairs_(std::move(pairs)) {}

  std::vector<uint8_t> Build() const {
    const size_t header = host_record::kFirstPairOffset + host_record::kPairSize * pairs_.size();
    std::vector<uint8_t> table(header, 0);
    auto put = [&table](size_t descriptor, const std::string& text) {
      host_record::WriteAt(table.data(), descriptor, static_cast<uint32_t>(table.size()));
      host_record::WriteAt(table.data(), descriptor + 4, static_cast<uint32_t>(text.size()));
      table.insert(table.end(), text.begin(), text.end());
    };
    for (size_t i = 0; i < strings_.size(); ++i) put(i * 8, strings_[i]);
    host_record::WriteAt(table.data(), host_record::kPairCountOffset, static_cast<uint32_t>(pairs_.size()));
    for (size_t i = 0; i < pairs_.size(); ++i) {
      put(host_record::kFirstPairOffset + host_record::kPairSize * i, pairs_[i].first);
      put(host_record::kFirstPairOffset + host_record::kPairSize * i + 8, pairs_[i].second);
    }
    return table;
  }

 private:
  std::vector<std::string> strings_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

NetEventStrings ConvertThroughFilter(const std::vector<uint8_t>& table) {
  RecordingModule module;
  const auto event = MakeEvent(3, table.data());
  module.GetNetFilterHandler()->Filter(AsEvent(event));
  return module.lastStrings;
}

// Strings are copied by offset and length; a repeated name keeps its first
// value; names differing in letter case are different names.
TEST(StringTableConversion, CopiesStringsAndKeepsFirstValueOfARepeatedName) {
  const auto table = StringTableBuilder({"one", "", "three", std::string("a\0b", 3), "five", "six"},
                                        {{"Name", "first"}, {"name", "lower"}, {"Name", "second"}, {"", "empty"}})
                         .Build();
  const NetEventStrings strings = ConvertThroughFilter(table);

  EXPECT_EQ(strings.strings[0], "one");
  EXPECT_EQ(strings.strings[1], "");
  EXPECT_EQ(strings.strings[3], std::string("a\0b", 3));
  EXPECT_EQ(strings.strings[5], "six");
  ASSERT_EQ(strings.pairs.size(), 3u);
  EXPECT_EQ(strings.pairs.at("Name"), "first");
  EXPECT_EQ(strings.pairs.at("name"), "lower");
  EXPECT_EQ(strings.pairs.at(""), "empty");
}

// A table without pairs gives six strings and an empty map; a zero length
// is an empty string whatever offset it names.
TEST(StringTableConversion, ZeroPairsAndZeroLengthsWithWildOffsets) {
  std::vector<uint8_t> table = EmptyStringTable();
  host_record::WriteAt<uint32_t>(table.data(), 0, 0xFFFFFF00u);  // offset never read for length 0
  const NetEventStrings strings = ConvertThroughFilter(table);
  for (const std::string& s : strings.strings) EXPECT_TRUE(s.empty());
  EXPECT_TRUE(strings.pairs.empty());
}

// The mask starts at 0, resets to 1, and takes values widened with their sign.
TEST(CapabilityMask, StartsAtZeroResetsToOneAndWidensWithSign) {
  RecordingModule module;
  DLPSUBMODULE::IDlpModule& host = module;
  EXPECT_EQ(host.GetCapabilities(), 0u);
  host.ResetCapabilities();
  EXPECT_EQ(host.GetCapabilities(), 1u);
  for (const int32_t value : {16, 18, 4096, 8192}) host.AddCapability(value);
  EXPECT_EQ(host.GetCapabilities(), 12307u);
  host.AddCapability(-2);
  EXPECT_EQ(host.GetCapabilities(), 0xFFFFFFFFFFFFFFFFull);
}

// Policy bytes reach OnModulePolicy whole; empty data does not.
TEST(PolicyData, PassesBytesWholeAndRefusesEmptyData) {
  RecordingModule module;
  DLPSUBMODULE::IDlpModule& host = module;
  const uint8_t bytes[] = {'a', 0, 'b'};
  EXPECT_FALSE(host.OnPolicyData(1, bytes, 0));
  EXPECT_TRUE(module.lastPolicy.empty());
  EXPECT_TRUE(host.OnPolicyData(1, bytes, 3));
  EXPECT_EQ(module.lastPolicy, std::string("a\0b", 3));
}

}  // namespace
