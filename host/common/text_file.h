#pragma once
// Whole-file reading for the substitute framework and vorn-host.

#include <string>

namespace vorn_host {

// The whole file in `text`, bytes unchanged; false when it cannot be read.
bool ReadTextFile(const std::string& path, std::string& text);

}  // namespace vorn_host
