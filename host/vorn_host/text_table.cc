#include "host/vorn_host/text_table.h"

#include <time.h>

#include <algorithm>
#include <iterator>

namespace vorn_host {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};
// East Asian Wide and Fullwidth blocks.
constexpr CodePointRange kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
constexpr CodePointRange kCombining[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}};

bool In(const CodePointRange* ranges, size_t count, char32_t c) {
  for (size_t i = 0; i < count; ++i)
    if (c >= ranges[i].first && c <= ranges[i].last) return true;
  return false;
}

// The code point at `at` and the bytes it takes; a byte that starts no
// UTF-8 sequence stands for itself.
char32_t DecodeAt(std::string_view text, size_t at, size_t& length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 1;
  if (length == 1 || at + length > text.size()) {
    length = 1;
    return lead;
  }
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if (next >> 6 != 0x2) {
      length = 1;
      return lead;
    }
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = DecodeAt(text, at, length);
    if (In(kCombining, std::size(kCombining), c)) continue;
    width += In(kWide, std::size(kWide), c) ? 2 : 1;
  }
  return width;
}

TextTable::TextTable(std::ostream& out, std::vector<TableColumn> columns) : out_(out), columns_(std::move(columns)) {
  for (TableColumn& column : columns_) column.width = std::max(column.width, DisplayWidth(column.title));
}

void TextTable::PrintHeader() {
  std::vector<std::string> titles;
  for (const TableColumn& column : columns_) titles.push_back(column.title);
  PrintRow(titles);
}

void TextTable::PrintRow(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < columns_.size(); ++i) {
    const std::string cell = i < cells.size() ? cells[i] : "";
    const std::string padding(columns_[i].width - std::min(columns_[i].width, DisplayWidth(cell)), ' ');
    if (i > 0) line += "  ";
    line += columns_[i].alignRight ? padding + cell : cell + padding;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  out_ << line << "\n";
}

std::string LocalTimeText(int64_t secondsSinceEpoch) {
  const time_t seconds = static_cast<time_t>(secondsSinceEpoch);
  tm local{};
  char text[32];
  if (localtime_r(&seconds, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return std::to_string(secondsSinceEpoch);
  return text;
}

}  // namespace vorn_host
