#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json/vorn_json.h"

namespace {

constexpr int32_t kIntDefault = -7;
constexpr int64_t kInt64Default = -77;
constexpr float kFloatDefault = -0.5f;

rapidjson::Document Parsed(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// One member of kObject and the value each getter accepts from it; nullopt:
// the getter gives its default (false for GetBool).
struct MemberCase {
  const char* name;
  std::optional<bool> asBool;
  std::optional<int32_t> asInt;
  std::optional<int64_t> asBigInt;
  std::optional<float> asFloat;
  const char* asString;
};

const char kObject[] =
    R"({"t":true,"i":7,"neg":-2147483648,"big":3000000000,"f":2.5,"tenth":0.1,"whole":2,"exp":1e2,)"
    R"("huge":1e39,"beyond":18446744073709551616,"u64":18446744073709551615,"s":"text","cut":"a\u0000b",)"
    R"("n":null,"o":{},"a":[]})";

const MemberCase kMemberCases[] = {
    {"t", true, {}, {}, {}, ""},
    {"i", {}, 7, 7, {}, ""},
    {"neg", {}, INT32_MIN, INT32_MIN, {}, ""},
    {"big", {}, {}, 3000000000, {}, ""},
    {"f", {}, {}, {}, 2.5f, ""},
    {"tenth", {}, {}, {}, 0.1f, ""},
    {"whole", {}, 2, 2, {}, ""},
    {"exp", {}, {}, {}, 100.0f, ""},
    {"huge", {}, {}, {}, {}, ""},
    {"beyond", {}, {}, {}, 18446744073709551616.0f, ""},
    {"u64", {}, {}, {}, {}, ""},
    {"s", {}, {}, {}, {}, "text"},
    {"cut", {}, {}, {}, {}, "a"},
    {"n", {}, {}, {}, {}, ""},
    {"o", {}, {}, {}, {}, ""},
    {"a", {}, {}, {}, {}, ""},
    {"missing", {}, {}, {}, {}, ""},
};

void ExpectMember(const CVornJsonSubRead& reader, const MemberCase& c) {
  EXPECT_EQ(reader.GetBool(c.name), c.asBool.value_or(false));
  EXPECT_EQ(reader.GetInt(c.name, kIntDefault), c.asInt.value_or(kIntDefault));
  EXPECT_EQ(reader.GetBigInt(c.name, kInt64Default), c.asBigInt.value_or(kInt64Default));
  EXPECT_EQ(reader.GetFloat(c.name, kFloatDefault), c.asFloat.value_or(kFloatDefault));
  EXPECT_EQ(reader.GetString(c.name), c.asString);
}

void ExpectElementMember(const CVornJsonSubRead& reader, uint32_t index, const MemberCase& c) {
  EXPECT_EQ(reader.GetBoolAt(index, c.name), c.asBool.value_or(false));
  EXPECT_EQ(reader.GetIntAt(index, c.name, kIntDefault), c.asInt.value_or(kIntDefault));
  EXPECT_EQ(reader.GetBigIntAt(index, c.name, kInt64Default), c.asBigInt.value_or(kInt64Default));
  EXPECT_EQ(reader.GetFloatAt(index, c.name, kFloatDefault), c.asFloat.value_or(kFloatDefault));
  EXPECT_EQ(reader.GetStringAt(index, c.name), c.asString);
}

// Each getter accepts only its own kind: an integer is not a float, a float
// is not an integer, a number outside float range is no float.
TEST(CVornJsonSubReadTest, MemberGettersAcceptOnlyTheirKind) {
  const rapidjson::Document document = Parsed(kObject);
  const CVornJsonSubRead reader(document);
  for (const MemberCase& c : kMemberCases) {
    SCOPED_TRACE(c.name);
    ExpectMember(reader, c);
  }
  EXPECT_TRUE(reader.GetObjectW("o").IsObject());
  EXPECT_TRUE(reader.GetObjectW("a").IsNull());
  EXPECT_EQ(reader.GetSize(), 0);
}

// The At forms read the members of element index the same way; an element
// that is not an object, or an index past the end, has no members.
TEST(CVornJsonSubReadTest, ElementGettersReadTheIndexedElement) {
  const std::string array = std::string("[") + kObject + R"(,"str",5,[1]])";
  const rapidjson::Document document = Parsed(array.c_str());
  const CVornJsonSubRead reader(document);
  ASSERT_EQ(reader.GetSize(), 4);
  for (const MemberCase& c : kMemberCases) {
    SCOPED_TRACE(c.name);
    ExpectElementMember(reader, 0, c);
    for (uint32_t index : {1u, 2u, 3u, 4u, 1000u}) ExpectElementMember(reader, index, {c.name, {}, {}, {}, {}, ""});
  }
  EXPECT_TRUE(reader.GetObjectAt(0, "o").IsObject());
  EXPECT_TRUE(reader.GetObjectAt(0, "a").IsNull());
  EXPECT_TRUE(reader.GetArrayAt(0, "a").IsArray());
  EXPECT_TRUE(reader.GetArrayAt(0, "o").IsNull());
  EXPECT_TRUE(reader.GetArrayAt(4, "a").IsNull());
}

// GetObjectAt(index) and GetStringAt(index) take the element itself.
TEST(CVornJsonSubReadTest, ElementItself) {
  const rapidjson::Document document = Parsed(R"([{"k":1},"str",5,[1]])");
  const CVornJsonSubRead reader(document);
  EXPECT_TRUE(reader.GetObjectAt(0).IsObject());
  EXPECT_EQ(reader.GetObjectAt(2).GetInt(), 5);
  EXPECT_TRUE(reader.GetObjectAt(3).IsArray());
  EXPECT_TRUE(reader.GetObjectAt(4).IsNull());
  EXPECT_EQ(reader.GetStringAt(1), "str");
  EXPECT_EQ(reader.GetStringAt(2), "");
  EXPECT_EQ(reader.GetStringAt(4), "");
}

// Only an array has a size; member lookups on an array find nothing.
TEST(CVornJsonSubReadTest, SizeAndLookupsOfOtherKinds) {
  for (const char* text : {"{\"a\":[1]}", "\"str\"", "5", "null", "[]", "[1,2,3]"}) {
    SCOPED_TRACE(text);
    const rapidjson::Document document = Parsed(text);
    const CVornJsonSubRead reader(document);
    EXPECT_EQ(reader.GetSize(), document.IsArray() ? static_cast<int32_t>(document.Size()) : 0);
    if (!document.IsObject()) {
      EXPECT_EQ(reader.GetString("a"), "");
      EXPECT_EQ(reader.GetInt("a", kIntDefault), kIntDefault);
      EXPECT_TRUE(reader.GetObjectW("a").IsNull());
    }
  }
  const rapidjson::Value empty;
  EXPECT_EQ(CVornJsonSubRead(empty).GetSize(), 0);
}

// A moved sub-reader still reads the same value.
TEST(CVornJsonSubReadTest, MoveKeepsTheValue) {
  const rapidjson::Document document = Parsed(R"({"i":3})");
  CVornJsonSubRead source(document);
  const CVornJsonSubRead moved(std::move(source));
  EXPECT_EQ(moved.GetInt("i", kIntDefault), 3);
}

}  // namespace
