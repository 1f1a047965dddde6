#pragma once
// What the fuzz targets that read a script of steps share: one step per
// line, words separated by blanks, and request bodies generated from their
// length.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) words.emplace_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

inline std::string Word(const std::vector<std::string>& words, size_t index) {
  return index < words.size() ? words[index] : std::string();
}

// Calls visit(words) for each line of the first `maxLines` lines that holds a word.
template <typename Visit>
void ForEachStep(std::string_view script, size_t maxLines, Visit visit) {
  size_t lines = 0;
  for (size_t at = 0; at < script.size() && lines < maxLines; ++lines) {
    const size_t end = std::min(script.find('\n', at), script.size());
    const std::vector<std::string> words = Words(script.substr(at, end - at));
    at = end + 1;
    if (!words.empty()) visit(words);
  }
}

// `length` bytes of lower-case letters.
inline std::string LetterBody(size_t length) {
  std::string body(length, '\0');
  for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}
