#pragma once
// The split points a fuzz input names for its body: every run of decimal
// digits in `text`, taken modulo the body's size plus one, in ascending order.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

inline std::vector<size_t> ParseCuts(std::string_view text, size_t bodySize) {
  std::vector<size_t> cuts;
  size_t value = 0;
  bool digits = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = (value * 10 + static_cast<size_t>(text[i] - '0')) % (bodySize + 1);
      digits = true;
    } else if (digits) {
      cuts.push_back(value);
      value = 0;
      digits = false;
    }
  }
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}
