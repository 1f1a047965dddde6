#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/vorn_json.h"
#include "tests/json/small_stack_thread.h"
#include "tests/json/temp_file.h"

namespace {

using namespace std::string_literals;

constexpr int32_t kIntDefault = -7;
constexpr int64_t kInt64Default = -77;

// One member of the document below and the value each typed read accepts
// from it; nullopt: that read gives the caller's default.
struct MemberCase {
  const char* name;
  std::optional<int32_t> asInt;
  std::optional<int64_t> asInt64;
  std::optional<bool> asBool;
  const char* asString;
};

const char kDocument[] = R"({"a":1,"b":"x","c":true,"f":false,"d":1.5,"e":3000000000,"min":-9223372036854775808,)"
                         R"("u":18446744073709551615,"z":null,"h":[1],"o":{"k":1},"cut":"ab\u0000cd","dup":1,"dup":2,)"
                         "\"\xC3\xFB\":5}";  // the last name is one Chinese character in code page 936

const MemberCase kMemberCases[] = {
    {"a", 1, 1, {}, ""},   {"b", {}, {}, {}, "x"},        {"c", {}, {}, true, ""},        {"f", {}, {}, false, ""},
    {"d", {}, {}, {}, ""}, {"e", {}, 3000000000, {}, ""}, {"min", {}, INT64_MIN, {}, ""}, {"u", {}, {}, {}, ""},
    {"z", {}, {}, {}, ""}, {"h", {}, {}, {}, ""},         {"o", {}, {}, {}, ""},          {"cut", {}, {}, {}, "ab"},
    {"dup", 1, 1, {}, ""},
};

// Each typed read accepts only its own kind of value and otherwise gives the
// caller's default; the first of two members with the same name wins.
TEST(CVornJSONReadTest, TypedReadsAcceptOnlyTheirKind) {
  const CVornJSONRead reader(kDocument);
  ASSERT_TRUE(reader.IsPrepared());
  for (const MemberCase& c : kMemberCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader.ReadInt(c.name, kIntDefault), c.asInt.value_or(kIntDefault));
    EXPECT_EQ(reader.ReadInt64(c.name, kInt64Default), c.asInt64.value_or(kInt64Default));
    EXPECT_EQ(reader.ReadBool(c.name, false), c.asBool.value_or(false));
    EXPECT_EQ(reader.ReadBool(c.name, true), c.asBool.value_or(true));
    EXPECT_EQ(reader.ReadString(c.name), c.asString);
    EXPECT_TRUE(reader.HasMember(c.name));
  }
  EXPECT_FALSE(reader.HasMember("missing"));
  EXPECT_EQ(reader.ReadInt("missing", kIntDefault), kIntDefault);
  EXPECT_EQ(reader.ReadString("missing"), "");
}

// UTF-16 names are looked up in the active code page (936), not in UTF-8.
TEST(CVornJSONReadTest, Utf16NamesAreConvertedToTheActiveCodePage) {
  const CVornJSONRead reader(kDocument);
  EXPECT_EQ(reader.ReadInt(u"\u540D", kIntDefault), 5);
  EXPECT_EQ(reader.ReadInt64(u"\u540D", kInt64Default), 5);
  EXPECT_EQ(reader.ReadInt(u"a", kIntDefault), 1);
  EXPECT_EQ(reader.ReadInt64(u"e", kInt64Default), 3000000000);
  EXPECT_EQ(reader.ReadString(u"b"), "x");
}

// GetArray and GetObjectW hand out the member only when it has their kind.
TEST(CVornJSONReadTest, ArrayAndObjectLookupsCheckTheKind) {
  const CVornJSONRead reader(kDocument);
  EXPECT_EQ(reader.GetArray("h").Size(), 1u);
  EXPECT_TRUE(reader.GetArray("o").IsNull());
  EXPECT_TRUE(reader.GetArray("missing").IsNull());
  EXPECT_EQ(reader.GetObjectW("o")["k"].GetInt(), 1);
  EXPECT_TRUE(reader.GetObjectW("h").IsNull());
}

// Texts the parser must refuse, and the cut at the first NUL byte.
TEST(CVornJSONReadTest, ParseAcceptsExactlyOneStandardValue) {
  const struct {
    std::string text;
    bool prepared;
  } cases[] = {
      {"{}", true},
      {" \t\r\n{\"a\":1} \n", true},
      {"[1,2]", true},
      {"\"text\"", true},
      {"{\"a\":1}\0trailing"s, true},
      {"", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},
      {"{\"a\":1,}", false},
      {"{'a':1}", false},
      {"{\"a\":1} x", false},
      {"{\"a\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CVornJSONRead reader(c.text);
    EXPECT_EQ(reader.IsPrepared(), c.prepared);
  }
}

// A failed Parse after a good one: the Read operations give defaults while
// HasMember and GetArray still answer from the document of the good parse.
TEST(CVornJSONReadTest, FailedParseKeepsThePreviousDocument) {
  CVornJSONRead reader(R"({"a":1,"h":[1,2]})");
  ASSERT_TRUE(reader.IsPrepared());
  EXPECT_FALSE(reader.Parse("{broken"));
  EXPECT_FALSE(reader.IsPrepared());
  EXPECT_EQ(reader.ReadInt("a", kIntDefault), kIntDefault);
  EXPECT_TRUE(reader.HasMember("a"));
  EXPECT_EQ(reader.GetArray("h").Size(), 2u);

  EXPECT_TRUE(reader.Parse(R"({"b":2})"));
  EXPECT_EQ(reader.ReadInt("b", kIntDefault), 2);
  EXPECT_FALSE(reader.HasMember("a"));
}

// A root that is not an object has no members.
TEST(CVornJSONReadTest, NonObjectRootHasNoMembers) {
  for (const char* text : {"[1]", "3", "\"a\"", "null"}) {
    SCOPED_TRACE(text);
    const CVornJSONRead reader(text);
    EXPECT_TRUE(reader.IsPrepared());
    EXPECT_FALSE(reader.HasMember("a"));
    EXPECT_EQ(reader.ReadInt("a", kIntDefault), kIntDefault);
    EXPECT_TRUE(reader.GetObjectW("a").IsNull());
  }
}

// The file form reads the whole file; a missing or unparsable file leaves the
// reader unprepared.
TEST(CVornJSONReadTest, ReadsFiles) {
  const TempFile file("read.json");
  {
    const CVornJSONRead missing(file.Utf16Path().c_str());
    EXPECT_FALSE(missing.IsPrepared());
    EXPECT_EQ(missing.ReadInt("a", kIntDefault), kIntDefault);
    EXPECT_FALSE(missing.HasMember("a"));
  }
  file.Write(R"({"a":1,"b":"x"})");
  const CVornJSONRead good(file.Utf16Path().c_str());
  EXPECT_TRUE(good.IsPrepared());
  EXPECT_EQ(good.ReadInt("a", kIntDefault), 1);
  EXPECT_EQ(good.ReadString("b"), "x");

  file.Write("{\"a\":");
  EXPECT_FALSE(CVornJSONRead(file.Utf16Path().c_str()).IsPrepared());
}

// Moving hands over the document; the moved-from reader is empty and can
// still parse.
TEST(CVornJSONReadTest, MoveLeavesTheSourceEmptyButUsable) {
  CVornJSONRead source(R"({"a":1})");
  CVornJSONRead target(std::move(source));
  EXPECT_TRUE(target.IsPrepared());
  EXPECT_EQ(target.ReadInt("a", kIntDefault), 1);
  EXPECT_FALSE(source.IsPrepared());
  EXPECT_FALSE(source.HasMember("a"));

  CVornJSONRead assigned("[]");
  assigned = std::move(target);
  EXPECT_EQ(assigned.ReadInt("a", kIntDefault), 1);
  EXPECT_FALSE(target.HasMember("a"));
  EXPECT_TRUE(target.Parse(R"({"c":3})"));
  EXPECT_EQ(target.ReadInt("c", kIntDefault), 3);
}

// A million nested brackets, balanced or not, are parsed on a 256 KiB stack.
TEST(CVornJSONReadTest, DeepNestingDoesNotExhaustTheStack) {
  constexpr size_t kDepth = 1000000;
  const std::string balanced = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string unbalanced(kDepth, '[');
  bool balancedPrepared = false;
  bool unbalancedPrepared = true;
  ASSERT_TRUE(RunOnSmallStack([&] {
    balancedPrepared = CVornJSONRead(balanced).IsPrepared();
    unbalancedPrepared = CVornJSONRead(unbalanced).IsPrepared();
  }));
  EXPECT_TRUE(balancedPrepared);
  EXPECT_FALSE(unbalancedPrepared);
}

}  // namespace
