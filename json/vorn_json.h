#pragma once
// The JSON reader and writer classes the module exports to the other modules
// of the framework. Callers build the objects in their own storage, so the
// data members below (their types and order) are part of the interface just
// like the operations; nothing here may be reordered or added to.
//
// Names and texts given as byte strings are used unchanged; UTF-16 names and
// paths are converted to the active code page, UTF-16 values to UTF-8.

#include <cstdint>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#define VORN_JSON_API __attribute__((visibility("default")))

// Reads the members of a JSON text's top-level object, with caller-supplied
// defaults for what is missing or of another kind.
class VORN_JSON_API CVornJSONRead {
 public:
  explicit CVornJSONRead(const std::string& text);
  // Reads the whole file; not prepared when it cannot be read or parsed.
  explicit CVornJSONRead(const char16_t* path);
  // The other reader is left with an empty document and no text.
  CVornJSONRead(CVornJSONRead&& other);
  CVornJSONRead& operator=(CVornJSONRead&& other);
  ~CVornJSONRead();

  // A failed parse keeps the previous document, so GetArray, GetObjectW and
  // HasMember still answer from it while the Read operations give defaults.
  bool Parse(const std::string& text);
  bool IsPrepared() const;

  bool ReadBool(const char* name, bool defaultValue) const;
  int32_t ReadInt(const char* name, int32_t defaultValue) const;
  int32_t ReadInt(const char16_t* name, int32_t defaultValue) const;
  int64_t ReadInt64(const char* name, int64_t defaultValue) const;
  int64_t ReadInt64(const char16_t* name, int64_t defaultValue) const;
  std::string ReadString(const char* name) const;
  std::string ReadString(const char16_t* name) const;

  // These three answer from the document whether or not the last parse succeeded.
  const rapidjson::Value& GetArray(const char* name) const;
  const rapidjson::Value& GetObjectW(const char* name) const;
  bool HasMember(const char* name) const;

 private:
  rapidjson::Document document_;
  std::string text_;
  bool prepared_ = false;
  rapidjson::Value emptyValue_;
};

// Reads the members and elements of a value inside a document it does not
// own; the value must outlive the sub-reader. The ...At operations first take
// element `index` of the wrapped array.
class VORN_JSON_API CVornJsonSubRead {
 public:
  explicit CVornJsonSubRead(const rapidjson::Value& value);
  CVornJsonSubRead(CVornJsonSubRead&& other);
  ~CVornJsonSubRead();

  // Elements of an array; 0 for any other value.
  int32_t GetSize() const;
  // The element itself, whatever its kind.
  const rapidjson::Value& GetObjectAt(uint32_t index) const;
  const rapidjson::Value& GetObjectAt(uint32_t index, const char* name) const;
  const rapidjson::Value& GetArrayAt(uint32_t index, const char* name) const;
  const rapidjson::Value& GetObjectW(const char* name) const;
  bool GetBool(const char* name) const;
  bool GetBoolAt(uint32_t index, const char* name) const;
  int32_t GetInt(const char* name, int32_t defaultValue) const;
  int32_t GetIntAt(uint32_t index, const char* name, int32_t defaultValue) const;
  int64_t GetBigInt(const char* name, int64_t defaultValue) const;
  int64_t GetBigIntAt(uint32_t index, const char* name, int64_t defaultValue) const;
  float GetFloat(const char* name, float defaultValue) const;
  float GetFloatAt(uint32_t index, const char* name, float defaultValue) const;
  std::string GetString(const char* name) const;
  std::string GetStringAt(uint32_t index) const;
  std::string GetStringAt(uint32_t index, const char* name) const;

 private:
  const rapidjson::Value* value_;
  rapidjson::Value emptyValue_;
};

// An array value to hand to CVornJsonWrite::AddObject; it starts empty and is
// filled with the writer's allocator.
class VORN_JSON_API CVornJsonArray : public rapidjson::Value {
 public:
  CVornJsonArray();
};

// Builds one JSON object member by member; every write adds a member, a name
// written twice gives two members. Built with a path, it writes the object to
// that file when WriteFile is called and again when it is destroyed.
class VORN_JSON_API CVornJsonWrite {
 public:
  CVornJsonWrite();
  explicit CVornJsonWrite(const char16_t* path);
  ~CVornJsonWrite();

  bool WriteBool(const char* name, bool value);
  bool WriteBool(const char16_t* name, bool value);
  bool WriteInt(const char* name, int32_t value);
  bool WriteInt(const char16_t* name, int32_t value);
  bool WriteInt64(const char* name, int64_t value);
  bool WriteInt64(const char16_t* name, int64_t value);
  // Stored widened to double precision.
  bool WriteFloat(const char* name, float value);
  bool WriteString(const char* name, const char* value);
  bool WriteString(const char* name, const char16_t* value);
  bool WriteString(const char16_t* name, const char* value);
  bool WriteString(const char16_t* name, const char16_t* value);
  bool WriteIntArray(const char* name, const int32_t* values, uint32_t count);
  bool WriteIntArray(const char16_t* name, const int32_t* values, uint32_t count);
  bool WriteStrArray(const char* name, const char* const* items, uint32_t count);
  bool WriteStrArray(const char* name, const char16_t* const* items, uint32_t count);
  bool WriteStrArray(const char16_t* name, const char* const* items, uint32_t count);
  bool WriteStrArray(const char16_t* name, const char16_t* const* items, uint32_t count);
  // Moves the value into the document: the caller's value is null afterwards.
  // Build it with GetMyAllocator().
  bool AddObject(const char* name, rapidjson::Value& value);
  bool AddObject(const char* name, CVornJsonArray& value);

  rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& GetMyAllocator();
  // The document as compact text, members in the order they were added.
  std::string GetJson();
  // False only when the writer has no path; a file that cannot be written is
  // not reported.
  bool WriteFile();

 private:
  rapidjson::Document document_;
  rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator_;
  rapidjson::StringBuffer output_;
  rapidjson::Writer<rapidjson::StringBuffer> serialiser_;
  std::string filePath_;
  bool ready_ = false;
};
