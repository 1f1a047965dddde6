#pragma once
// The lines the module handed to the framework double's log writer, reduced
// to "<level> <message>" for one function name, in UTF-8 and in order.

#include <string>
#include <string_view>
#include <vector>

#include "platform/code_page.h"
#include "tests/support/framework_double.h"

inline std::vector<std::string> LoggedMessages(std::u16string_view function) {
  // A line reads "line:<n> <function>: <message> LastError=<code> errno=<errno>".
  const std::u16string opening = u" " + std::u16string(function) + u": ";
  std::vector<std::string> messages;
  for (const framework_double::LoggedLine& line : framework_double::LoggedLines()) {
    const size_t start = line.text.find(opening);
    const size_t end = line.text.rfind(u" LastError=");
    if (start == std::u16string::npos || end == std::u16string::npos || end < start + opening.size()) continue;
    const std::u16string message = line.text.substr(start + opening.size(), end - start - opening.size());
    messages.push_back(std::to_string(line.level) + " " + platform::Utf16ToBytes(platform::kCodePageUtf8, message));
  }
  return messages;
}
