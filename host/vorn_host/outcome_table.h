#pragma once
// A table of requests: the command's own columns first (which request, where
// to), then the same outcome columns in every command: "file name", "size",
// "verdict", "rule", "report", "popup".

#include <ostream>
#include <string>
#include <vector>

#include "host/runtime/request_outcome.h"
#include "host/vorn_host/text_table.h"

namespace vorn_host {

class OutcomeTable {
 public:
  OutcomeTable(std::ostream& out, std::vector<TableColumn> leadingColumns);

  void PrintHeader() { table_.PrintHeader(); }
  // The leading cells, then the file that decided (with "+N more" when the
  // request carried more), its size, the verdict, the rule, whether an audit
  // record was stored and the popup's text on one line; "-" where there is
  // none.
  void PrintRow(std::vector<std::string> leadingCells, const RequestOutcome& outcome);

 private:
  TextTable table_;
};

// "2 forbidden"
std::string VerdictText(int32_t verdict);
// The text on one line: line ends become blanks, trailing blanks go.
std::string OneLine(std::string text);

}  // namespace vorn_host
