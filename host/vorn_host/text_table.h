#pragma once
// A plain-text table printed row by row: the column widths are fixed up
// front, so rows can be printed as they are produced.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_host {

struct TableColumn {
  std::string title;
  size_t width = 0;  // at least the title's width
  bool alignRight = false;
};

class TextTable {
 public:
  TextTable(std::ostream& out, std::vector<TableColumn> columns);

  void PrintHeader();
  // A cell wider than its column pushes the rest of the row to the right.
  void PrintRow(const std::vector<std::string>& cells);

 private:
  std::ostream& out_;
  std::vector<TableColumn> columns_;
};

// The columns a UTF-8 text takes on a terminal: East Asian wide and
// full-width characters two, combining marks none, anything else one (a
// byte that is not UTF-8 counts one).
size_t DisplayWidth(std::string_view text);

// "2024-05-01 14:03:07", local time, for seconds since the epoch.
std::string LocalTimeText(int64_t secondsSinceEpoch);

}  // namespace vorn_host
