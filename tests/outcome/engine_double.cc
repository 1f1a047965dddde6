// The dispatch engine double: records every query and answers it with the
// configured count for its position in the file's sequence.

#include <cstdint>

#include "tests/outcome/outcome_doubles.h"

namespace {

std::optional<std::string> Digest(const char* text, uint32_t length) {
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

}  // namespace

extern "C" OUTCOME_DOUBLE_API int32_t GetSendCount(const void* reserved, uint32_t reservedLength, const char* digest1,
                                                   uint32_t length1, const char* digest2, uint32_t length2,
                                                   const char* digest3, uint32_t length3) {
  outcome_double::State& state = outcome_double::Doubles();
  state.engineCalls.push_back({reserved,
                               reservedLength,
                               {Digest(digest1, length1), Digest(digest2, length2), Digest(digest3, length3)},
                               {length1, length2, length3}});
  const int query = digest3 ? 2 : digest2 ? 1 : 0;
  return state.engineAnswers[query];
}
