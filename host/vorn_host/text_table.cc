#include "host/vorn_host/text_table.h"

#include <time.h>

#include <algorithm>

namespace vorn_host {

TextTable::TextTable(std::ostream& out, std::vector<TableColumn> columns) : out_(out), columns_(std::move(columns)) {
  for (TableColumn& column : columns_) column.width = std::max(column.width, column.title.size());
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
    const std::string padding(columns_[i].width - std::min(columns_[i].width, cell.size()), ' ');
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
