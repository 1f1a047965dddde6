#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "json/vorn_json.h"
#include "tests/json/temp_file.h"

namespace {

// A sequence of writes and the compact text the writer must then produce.
struct WriteCase {
  const char* what;
  std::function<bool(CVornJsonWrite&)> writes;
  std::string json;
};

const int32_t kInts[] = {1, -2, 2147483647};
const char* const kByteItems[] = {"x", "", nullptr};
const char16_t* const kUtf16Items[] = {u"x", nullptr, u"", u"\u540D"};

const WriteCase kWriteCases[] = {
    {"int then string", [](CVornJsonWrite& w) { return w.WriteInt("n", 1) && w.WriteString("s", "v"); },
     R"({"n":1,"s":"v"})"},
    {"bools", [](CVornJsonWrite& w) { return w.WriteBool("t", true) && w.WriteBool(u"f", false); },
     R"({"t":true,"f":false})"},
    {"ints", [](CVornJsonWrite& w) { return w.WriteInt(u"min", INT32_MIN) && w.WriteInt("max", INT32_MAX); },
     R"({"min":-2147483648,"max":2147483647})"},
    {"64-bit", [](CVornJsonWrite& w) { return w.WriteInt64("a", 4294967297) && w.WriteInt64(u"b", INT64_MIN); },
     R"({"a":4294967297,"b":-9223372036854775808})"},
    {"float tenth", [](CVornJsonWrite& w) { return w.WriteFloat("f", 0.1f); }, R"({"f":0.10000000149011612})"},
    {"float one", [](CVornJsonWrite& w) { return w.WriteFloat("f", 1.0f); }, R"({"f":1.0})"},
    {"escaped", [](CVornJsonWrite& w) { return w.WriteString("q\"", "a\\b\n\x01"); }, R"({"q\"":"a\\b\n\u0001"})"},
    {"utf-16 value to utf-8", [](CVornJsonWrite& w) { return w.WriteString("s", u"\u540D"); },
     "{\"s\":\"\xE5\x90\x8D\"}"},
    {"utf-16 name to code page 936", [](CVornJsonWrite& w) { return w.WriteString(u"\u540D", "v"); },
     "{\"\xC3\xFB\":\"v\"}"},
    {"utf-16 name and value", [](CVornJsonWrite& w) { return w.WriteString(u"\u540D", u"\u540D"); },
     "{\"\xC3\xFB\":\"\xE5\x90\x8D\"}"},
    {"null utf-16 value", [](CVornJsonWrite& w) { return w.WriteString("s", static_cast<const char16_t*>(nullptr)); },
     R"({"s":""})"},
    {"int arrays",
     [](CVornJsonWrite& w) { return w.WriteIntArray("e", nullptr, 0) && w.WriteIntArray(u"a", kInts, 3); },
     R"({"e":[],"a":[1,-2,2147483647]})"},
    {"byte string array", [](CVornJsonWrite& w) { return w.WriteStrArray("a", kByteItems, 3); },
     R"({"a":["x","",""]})"},
    {"utf-16 string array", [](CVornJsonWrite& w) { return w.WriteStrArray(u"a", kUtf16Items, 4); },
     "{\"a\":[\"x\",\"\",\"\",\"\xE5\x90\x8D\"]}"},
    {"mixed string arrays",
     [](CVornJsonWrite& w) { return w.WriteStrArray("a", kUtf16Items, 1) && w.WriteStrArray(u"b", kByteItems, 1); },
     R"({"a":["x"],"b":["x"]})"},
    {"same name twice", [](CVornJsonWrite& w) { return w.WriteInt("d", 1) && w.WriteString("d", "two"); },
     R"({"d":1,"d":"two"})"},
    {"nothing", [](CVornJsonWrite&) { return true; }, "{}"},
};

// Every write adds one member, in call order, rendered compactly; floats are
// written with the digits that read back the same double.
TEST(CVornJsonWriteTest, WritesProduceCompactJson) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.what);
    CVornJsonWrite writer;
    EXPECT_TRUE(c.writes(writer));
    EXPECT_EQ(writer.GetJson(), c.json);
  }
}

// GetJson renders the current document alone each time, also after more writes.
TEST(CVornJsonWriteTest, GetJsonIsStable) {
  CVornJsonWrite writer;
  writer.WriteInt("n", 1);
  EXPECT_EQ(writer.GetJson(), R"({"n":1})");
  EXPECT_EQ(writer.GetJson(), R"({"n":1})");
  writer.WriteInt("m", 2);
  EXPECT_EQ(writer.GetJson(), R"({"n":1,"m":2})");
}

// AddObject moves the value into the document, for plain values and for
// CVornJsonArray alike, and copies the names of written members.
TEST(CVornJsonWriteTest, AddObjectMovesTheValue) {
  CVornJsonWrite writer;
  rapidjson::Value object(rapidjson::kObjectType);
  object.AddMember("k", 1, writer.GetMyAllocator());
  CVornJsonArray array;
  array.PushBack(1, writer.GetMyAllocator()).PushBack(2, writer.GetMyAllocator());
  {
    std::string name = "temporary";
    writer.WriteBool(name.c_str(), true);
    name.assign("overwritten");
  }
  EXPECT_TRUE(writer.AddObject("o", object));
  EXPECT_TRUE(writer.AddObject("a", array));
  EXPECT_TRUE(object.IsNull());
  EXPECT_TRUE(array.IsNull());
  EXPECT_EQ(writer.GetJson(), R"({"temporary":true,"o":{"k":1},"a":[1,2]})");
}

// A writer with a path writes at WriteFile and again, with what it holds
// then, when destroyed; without a path WriteFile is false.
TEST(CVornJsonWriteTest, WritesItsFile) {
  const TempFile file("write.json");
  {
    CVornJsonWrite writer(file.Utf16Path().c_str());
    EXPECT_FALSE(file.Read().has_value());
    writer.WriteInt("n", 1);
    EXPECT_TRUE(writer.WriteFile());
    EXPECT_EQ(file.Read(), R"({"n":1})");
    writer.WriteInt("m", 2);
  }
  EXPECT_EQ(file.Read(), R"({"n":1,"m":2})");

  { CVornJsonWrite untouched(file.Utf16Path().c_str()); }
  EXPECT_EQ(file.Read(), "{}");

  CVornJsonWrite noPath;
  EXPECT_FALSE(noPath.WriteFile());
  CVornJsonWrite emptyPath(u"");
  EXPECT_FALSE(emptyPath.WriteFile());
}

// A file in a folder that does not exist is not written, and that is not reported.
TEST(CVornJsonWriteTest, UnwritableFileStillAnswersTrue) {
  const TempFile folder("no_such_folder");
  const std::u16string path = folder.Utf16Path() + u"/out.json";
  CVornJsonWrite writer(path.c_str());
  EXPECT_TRUE(writer.WriteFile());
  EXPECT_FALSE(folder.Read().has_value());
}

// What the writer writes, the reader reads back.
TEST(CVornJsonWriteTest, ReaderReadsTheWrittenFile) {
  const TempFile file("round_trip.json");
  {
    CVornJsonWrite writer(file.Utf16Path().c_str());
    writer.WriteInt64(u"size", 3000000000);
    writer.WriteString(u"name", u"\u540D");
  }
  const CVornJSONRead reader(file.Utf16Path().c_str());
  EXPECT_TRUE(reader.IsPrepared());
  EXPECT_EQ(reader.ReadInt64("size", 0), 3000000000);
  EXPECT_EQ(reader.ReadString("name"), "\xE5\x90\x8D");
}

}  // namespace
