#pragma once
// Readers and builders of the host's byte-laid-out records. The host lays the
// records out by byte offset with no alignment promise, so every field is read
// and written with memcpy at its offset.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/host_interfaces.h"

namespace host_record {

// NetFilterEvent field offsets.
inline constexpr size_t kRemoteAddressOffset = 792;
inline constexpr size_t kRemoteAddressSize = 260;
inline constexpr size_t kRemotePortOffset = 1052;
inline constexpr size_t kInspectionClassOffset = 1060;
inline constexpr size_t kEventTypeOffset = 1068;
inline constexpr size_t kPayloadOffset = 1072;
inline constexpr size_t kNetFilterEventSize = kPayloadOffset + sizeof(void*);

// NetDataBlock field offsets.
inline constexpr size_t kDataLengthOffset = 8;
inline constexpr size_t kDataPointerOffset = 12;
inline constexpr size_t kNetDataBlockSize = kDataPointerOffset + sizeof(void*);

// NetStringTable layout.
inline constexpr size_t kStringTableStrings = 6;
inline constexpr size_t kPairCountOffset = 48;
inline constexpr size_t kFirstPairOffset = 52;
inline constexpr size_t kPairSize = 16;

template <typename T>
T ReadAt(const void* record, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
  return value;
}

template <typename T>
void WriteAt(void* record, size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(T));
}

}  // namespace host_record

class HostEventReader {
 public:
  explicit HostEventReader(const NetFilterEvent* event) : event_(event) {}

  // The remote address up to its NUL, never past the 260-byte field.
  std::string RemoteAddress() const {
    const char* field = reinterpret_cast<const char*>(event_) + host_record::kRemoteAddressOffset;
    return std::string(field, strnlen(field, host_record::kRemoteAddressSize));
  }
  uint32_t RemotePort() const { return host_record::ReadAt<uint32_t>(event_, host_record::kRemotePortOffset); }
  int32_t InspectionClass() const { return host_record::ReadAt<int32_t>(event_, host_record::kInspectionClassOffset); }
  uint32_t EventType() const { return host_record::ReadAt<uint32_t>(event_, host_record::kEventTypeOffset); }
  const void* Payload() const { return host_record::ReadAt<const void*>(event_, host_record::kPayloadOffset); }

 private:
  const NetFilterEvent* event_;
};

class DataBlockReader {
 public:
  explicit DataBlockReader(const NetDataBlock* block) : block_(block) {}

  uint32_t Length() const { return host_record::ReadAt<uint32_t>(block_, host_record::kDataLengthOffset); }
  const uint8_t* Data() const { return host_record::ReadAt<const uint8_t*>(block_, host_record::kDataPointerOffset); }

 private:
  const NetDataBlock* block_;
};

class StringTableReader {
 public:
  explicit StringTableReader(const void* table) : table_(static_cast<const uint8_t*>(table)) {}

  std::string String(size_t index) const { return Slice(index * 8); }
  uint32_t PairCount() const { return host_record::ReadAt<uint32_t>(table_, host_record::kPairCountOffset); }
  std::string PairName(uint32_t i) const { return Slice(host_record::kFirstPairOffset + host_record::kPairSize * i); }
  std::string PairValue(uint32_t i) const {
    return Slice(host_record::kFirstPairOffset + host_record::kPairSize * i + 8);
  }

  // Six strings and the map; a repeated name keeps its first value.
  NetEventStrings ToEventStrings() const {
    NetEventStrings result;
    for (size_t i = 0; i < host_record::kStringTableStrings; ++i) result.strings[i] = String(i);
    const uint32_t count = PairCount();
    for (uint32_t i = 0; i < count; ++i) result.pairs.emplace(PairName(i), PairValue(i));
    return result;
  }

 private:
  // An (offset, length) pair at descriptorOffset, both counted from the table start.
  std::string Slice(size_t descriptorOffset) const {
    const uint32_t offset = host_record::ReadAt<uint32_t>(table_, descriptorOffset);
    const uint32_t length = host_record::ReadAt<uint32_t>(table_, descriptorOffset + 4);
    if (length == 0) return {};
    return std::string(reinterpret_cast<const char*>(table_) + offset, length);
  }

  const uint8_t* table_;
};
