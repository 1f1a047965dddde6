#include "host/vorn_host/outcome_table.h"

#include "host/runtime/module_host.h"

namespace vorn_host {
namespace {

std::vector<TableColumn> WithOutcomeColumns(std::vector<TableColumn> columns) {
  for (TableColumn column : std::initializer_list<TableColumn>{
           {"file name", 16}, {"size", 8, true}, {"verdict", 15}, {"rule", 20}, {"report", 6}, {"popup"}})
    columns.push_back(std::move(column));
  return columns;
}

}  // namespace

OutcomeTable::OutcomeTable(std::ostream& out, std::vector<TableColumn> leadingColumns)
    : table_(out, WithOutcomeColumns(std::move(leadingColumns))) {}

void OutcomeTable::PrintRow(std::vector<std::string> leadingCells, const RequestOutcome& outcome) {
  std::string name = "-", size = "-";
  if (!outcome.files.empty()) {
    name = outcome.files.back().name;
    if (outcome.files.size() > 1) name += " (+" + std::to_string(outcome.files.size() - 1) + " more)";
    size = std::to_string(outcome.files.back().size);
  }
  const std::string popup = outcome.popups.empty() ? "-" : OneLine(outcome.popups.back().content);
  std::vector<std::string> cells = std::move(leadingCells);
  for (std::string cell : {name, size, VerdictText(outcome.verdict), std::string(RuleName(outcome.Rule())),
                           std::string(outcome.ReportStored() ? "yes" : "no"), popup})
    cells.push_back(std::move(cell));
  table_.PrintRow(cells);
}

std::string VerdictText(int32_t verdict) { return std::to_string(verdict) + " " + VerdictName(verdict); }

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace vorn_host
