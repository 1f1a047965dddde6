#include "host/telvar_base/conversion_service.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/code_page.h"

namespace vorn_host {
namespace {

// Copies `text` and its NUL into an output of `capacity` units.
template <typename Unit>
int32_t StoreTerminated(std::basic_string_view<Unit> text, bool converted, void* output, uint32_t capacity) {
  Unit* units = static_cast<Unit*>(output);
  if (!converted) {
    if (capacity > 0) units[0] = Unit{};
    return kResultFailed;
  }
  if (text.size() >= capacity) {
    if (capacity > 0) units[0] = Unit{};
    return kResultInsufficientBuffer;
  }
  std::copy(text.begin(), text.end(), units);
  units[text.size()] = Unit{};
  return kResultOk;
}

// The module was written for machines whose ANSI code page is 936: what it
// asks to convert "in 936" is its ANSI text, which here is in the active
// code page (VORN_ACP; 65001 under a UTF-8 locale). So a 936 conversion is
// one in the active code page, and the same as before where that is 936.
uint32_t ModuleCodePage(uint32_t requested) {
  return requested == platform::kCodePageGbk ? platform::ActiveCodePage() : requested;
}

int32_t BytesToUtf16(const ConversionRecord& record) {
  const std::string_view bytes(static_cast<const char*>(record.source), record.sourceLength);
  const std::u16string text = platform::BytesToUtf16(ModuleCodePage(record.codePage), bytes);
  // A non-empty input never converts to nothing unless the code page is unknown.
  return StoreTerminated<char16_t>(text, bytes.empty() || !text.empty(), record.output, record.capacity);
}

int32_t Utf16ToBytes(const ConversionRecord& record) {
  const std::u16string_view text(static_cast<const char16_t*>(record.source), record.sourceLength);
  const std::string bytes = platform::Utf16ToBytes(ModuleCodePage(record.codePage), text);
  return StoreTerminated<char>(bytes, text.empty() || !bytes.empty(), record.output, record.capacity);
}

}  // namespace

int32_t ConversionService::Invoke(uint32_t code, void* data) {
  if (code != kInvokeUtf16ToBytes && code != kInvokeBytesToUtf16) return kResultNotImplemented;
  const auto* record = static_cast<const ConversionRecord*>(data);
  if (record == nullptr || record->output == nullptr || (record->source == nullptr && record->sourceLength > 0))
    return kResultInvalidArgument;
  return code == kInvokeBytesToUtf16 ? BytesToUtf16(*record) : Utf16ToBytes(*record);
}

}  // namespace vorn_host
