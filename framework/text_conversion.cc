#include "framework/text_conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "framework/service_access.h"
#include "platform/code_page.h"

namespace {

// Ordinary texts convert into a buffer of this size on the stack.
constexpr size_t kStackBufferBytes = 4096;

uint32_t Clamp32(size_t value) {
  return static_cast<uint32_t>(std::min<size_t>(value, std::numeric_limits<uint32_t>::max()));
}

// The output buffer of one conversion: its capacity zero-filled (so a service
// that writes no NUL still leaves text that ends inside the buffer), on the
// stack when the capacity fits, otherwise on the heap.
template <typename Unit>
class OutputBuffer {
 public:
  static constexpr size_t kStackUnits = kStackBufferBytes / sizeof(Unit);

  explicit OutputBuffer(size_t capacity) : capacity_(capacity) {
    if (capacity <= kStackUnits) {
      std::fill_n(stack_.data(), capacity, Unit{});
    } else {
      heap_ = std::make_unique<Unit[]>(capacity);
    }
  }
  Unit* Data() { return heap_ ? heap_.get() : stack_.data(); }
  size_t Capacity() const { return capacity_; }
  // The converted text up to its NUL, never beyond the buffer.
  std::basic_string<Unit> Text() {
    const Unit* data = Data();
    return std::basic_string<Unit>(data, std::find(data, data + capacity_, Unit{}) - data);
  }

 private:
  size_t capacity_;
  std::array<Unit, kStackUnits> stack_;
  std::unique_ptr<Unit[]> heap_;
};

template <typename Out, typename In>
std::basic_string<Out> Convert(uint32_t code, uint32_t codePage, const In* text, size_t (*capacityFor)(size_t)) {
  if (text == nullptr || *text == In{}) return {};
  const size_t length = std::char_traits<In>::length(text);
  OutputBuffer<Out> output(capacityFor(length));
  IBaseService* service = ConversionBaseService();
  if (service == nullptr) return {};

  // The service is shared by every thread: hold a reference for the call.
  service->AddRef();
  const ObjectHolder<IBaseService> held = ObjectHolder<IBaseService>::Adopt(service);
  ConversionRecord record{codePage, Clamp32(length), Clamp32(output.Capacity()), 0, text, output.Data()};
  held->Invoke(code, &record);
  return output.Text();
}

size_t Utf16CapacityFor(size_t inputBytes) { return 2 * inputBytes + 4; }
size_t ByteCapacityFor(size_t inputUnits) { return 4 * inputUnits; }

}  // namespace

std::u16string Cp936ToUtf16(const char* text) {
  return Convert<char16_t>(kInvokeBytesToUtf16, platform::kCodePageGbk, text, Utf16CapacityFor);
}

std::u16string Utf8ToUtf16(const char* text) {
  return Convert<char16_t>(kInvokeBytesToUtf16, platform::kCodePageUtf8, text, Utf16CapacityFor);
}

std::string Utf16ToCp936(const char16_t* text) {
  return Convert<char>(kInvokeUtf16ToBytes, platform::kCodePageGbk, text, ByteCapacityFor);
}

std::string Utf16ToUtf8(const char16_t* text) {
  return Convert<char>(kInvokeUtf16ToBytes, platform::kCodePageUtf8, text, ByteCapacityFor);
}

std::string Utf8ToCp936(const char* text) { return Utf16ToCp936(Utf8ToUtf16(text).c_str()); }
