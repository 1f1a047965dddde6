#pragma once
// A parameterised test's name from its case's title: letters and digits as
// they are, every other byte '_', as GoogleTest names allow.

#include <cctype>
#include <string>
#include <string_view>

inline std::string CaseName(std::string_view title) {
  std::string name;
  for (const char c : title) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}
