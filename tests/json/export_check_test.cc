// Linked against the built module alone: every call below must resolve to a
// symbol that libVornWebFlowOutFileCtrl.so exports, so a class or overload
// missing from its export list fails to link here.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/vorn_json.h"
#include "tests/json/temp_file.h"

namespace {

// The three classes and CVornJsonArray, built in this program's storage, read
// and write JSON through the module's exports.
TEST(ExportCheckTest, ClassesWorkThroughTheModuleExports) {
  const TempFile file("export_check.json");
  {
    CVornJsonWrite writer(file.Utf16Path().c_str());
    const int32_t ints[] = {1, 2};
    const char* const bytes[] = {"a"};
    const char16_t* const texts[] = {u"b"};
    EXPECT_TRUE(writer.WriteBool("b", true) && writer.WriteBool(u"b16", false));
    EXPECT_TRUE(writer.WriteInt("i", 1) && writer.WriteInt(u"i16", 2));
    EXPECT_TRUE(writer.WriteInt64("l", 3000000000) && writer.WriteInt64(u"l16", -1));
    EXPECT_TRUE(writer.WriteFloat("f", 2.5f));
    EXPECT_TRUE(writer.WriteString("s", "v") && writer.WriteString("s2", u"v") && writer.WriteString(u"s3", "v") &&
                writer.WriteString(u"s4", u"v"));
    EXPECT_TRUE(writer.WriteIntArray("ia", ints, 2) && writer.WriteIntArray(u"ia16", ints, 0));
    EXPECT_TRUE(writer.WriteStrArray("sa", bytes, 1) && writer.WriteStrArray("sa2", texts, 1) &&
                writer.WriteStrArray(u"sa3", bytes, 1) && writer.WriteStrArray(u"sa4", texts, 1));
    rapidjson::Value object(rapidjson::kObjectType);
    object.AddMember("k", 1, writer.GetMyAllocator());
    CVornJsonArray array;
    array.PushBack(rapidjson::Value(rapidjson::kObjectType).AddMember("x", 7, writer.GetMyAllocator()),
                   writer.GetMyAllocator());
    EXPECT_TRUE(writer.AddObject("o", object) && writer.AddObject("arr", array));
    EXPECT_FALSE(writer.GetJson().empty());
    EXPECT_TRUE(writer.WriteFile());
  }

  CVornJSONRead fromFile(file.Utf16Path().c_str());
  CVornJSONRead reader(std::move(fromFile));
  ASSERT_TRUE(reader.IsPrepared());
  EXPECT_TRUE(reader.ReadBool("b", false));
  EXPECT_EQ(reader.ReadInt("i", 0) + reader.ReadInt(u"i16", 0), 3);
  EXPECT_EQ(reader.ReadInt64("l", 0), 3000000000);
  EXPECT_EQ(reader.ReadInt64(u"l16", 0), -1);
  EXPECT_EQ(reader.ReadString("s") + reader.ReadString(u"s4"), "vv");
  EXPECT_TRUE(reader.HasMember("sa3"));
  EXPECT_EQ(reader.GetObjectW("o")["k"].GetInt(), 1);

  const CVornJsonSubRead elements(reader.GetArray("arr"));
  CVornJsonSubRead moved{CVornJsonSubRead(reader.GetArray("ia"))};
  EXPECT_EQ(moved.GetSize(), 2);
  EXPECT_EQ(elements.GetSize(), 1);
  EXPECT_TRUE(elements.GetObjectAt(0).IsObject());
  EXPECT_TRUE(elements.GetObjectAt(0, "missing").IsNull());
  EXPECT_TRUE(elements.GetArrayAt(0, "missing").IsNull());
  EXPECT_EQ(elements.GetIntAt(0, "x", 0), 7);
  EXPECT_EQ(elements.GetBigIntAt(0, "x", 0), 7);
  EXPECT_FALSE(elements.GetBoolAt(0, "x"));
  EXPECT_EQ(elements.GetFloatAt(0, "x", 1.5f), 1.5f);
  EXPECT_EQ(elements.GetStringAt(0), "");
  EXPECT_EQ(elements.GetStringAt(0, "x"), "");

  CVornJSONRead assigned("{}");
  assigned = std::move(reader);
  const CVornJsonSubRead root(assigned.GetObjectW("o"));
  EXPECT_EQ(root.GetInt("k", 0), 1);
  EXPECT_EQ(root.GetBigInt("k", 0), 1);
  EXPECT_FALSE(root.GetBool("k"));
  EXPECT_EQ(root.GetFloat("k", 0.5f), 0.5f);
  EXPECT_EQ(root.GetString("k"), "");
  EXPECT_TRUE(root.GetObjectW("k").IsNull());
  EXPECT_FALSE(assigned.Parse("{"));
}

}  // namespace
