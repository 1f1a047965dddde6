#pragma once
// The known name a mistyped one most likely meant.

#include <span>
#include <string>
#include <string_view>

namespace vorn_host {

// The candidate closest to `word` by edit distance (a swap of neighbours
// counting one, letters compared ignoring ASCII case), when it is close enough to be a typing slip (at most
// a third of the word's letters, and at least one, differ); empty otherwise.
std::string NearestName(std::string_view word, std::span<const std::string_view> candidates);

}  // namespace vorn_host
