// The exported JSON classes over any text: the reader and the sub-reader walk
// whatever document it gives (deep nesting, huge numbers, embedded NULs,
// invalid UTF-8), and the writer's output of the same bytes reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/vorn_json.h"

namespace {

// Reads every kind of member and element the sub-reader offers, one level deep
// into each element, so that the lookups meet every value kind.
void WalkValue(const rapidjson::Value& value, const char* name) {
  const CVornJsonSubRead reader(value);
  reader.GetBool(name);
  reader.GetInt(name, -1);
  reader.GetBigInt(name, -1);
  reader.GetFloat(name, -1.0f);
  reader.GetString(name);
  CVornJsonSubRead(reader.GetObjectW(name)).GetSize();
  const int32_t size = reader.GetSize();
  for (int32_t i = 0; i <= size && i < 64; ++i) {
    const auto index = static_cast<uint32_t>(i);
    reader.GetStringAt(index);
    reader.GetStringAt(index, name);
    reader.GetBoolAt(index, name);
    reader.GetIntAt(index, name, -1);
    reader.GetBigIntAt(index, name, -1);
    reader.GetFloatAt(index, name, -1.0f);
    CVornJsonSubRead(reader.GetArrayAt(index, name)).GetSize();
    CVornJsonSubRead(reader.GetObjectAt(index, name)).GetSize();
    CVornJsonSubRead(reader.GetObjectAt(index)).GetSize();
  }
}

// The first member name of the root object, so that lookups hit real members.
std::string FirstMemberName(const std::string& text) {
  const size_t open = text.find('"');
  if (open == std::string::npos) return "a";
  const size_t close = text.find('"', open + 1);
  return close == std::string::npos ? "a" : text.substr(open + 1, close - open - 1);
}

void ReadAll(const std::string& text) {
  CVornJSONRead reader(text);
  const std::string name = FirstMemberName(text);
  reader.ReadBool(name.c_str(), false);
  reader.ReadInt(name.c_str(), -1);
  reader.ReadInt64(name.c_str(), -1);
  reader.ReadString(name.c_str());
  reader.HasMember(name.c_str());
  WalkValue(reader.GetArray(name.c_str()), name.c_str());
  WalkValue(reader.GetObjectW(name.c_str()), name.c_str());
  // A second parse over a prepared reader keeps the documented answers.
  reader.Parse(text.substr(0, text.size() / 2));
  reader.HasMember(name.c_str());
}

// The writer takes names and values as C strings: everything up to a NUL.
void WriteAndReadBack(const std::string& text) {
  const size_t half = text.size() / 2;
  const std::string name = text.substr(0, half);
  const std::string value = text.substr(half);
  CVornJsonWrite writer;
  writer.WriteString(name.c_str(), value.c_str());
  const char* items[] = {name.c_str(), value.c_str()};
  writer.WriteStrArray("items", items, 2);
  writer.WriteInt64("number", static_cast<int64_t>(text.size()) * 1000003);
  const std::string json = writer.GetJson();
  CVornJSONRead back(json);
  if (!back.IsPrepared()) std::abort();
  const bool numberShadowed = std::string(name.c_str()) == "number";
  if (!numberShadowed && back.ReadInt64("number", -1) != static_cast<int64_t>(text.size()) * 1000003) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadAll(text);
  WriteAndReadBack(text);
  return 0;
}
