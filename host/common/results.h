#pragma once
// Result codes the substitute framework's operations answer besides
// kResultOk and kResultNoInterface.

#include <cstdint>

namespace vorn_host {

inline constexpr int32_t kResultNotImplemented = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t kResultFailed = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t kResultInvalidArgument = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kResultInsufficientBuffer = static_cast<int32_t>(0x8007007Au);

}  // namespace vorn_host
