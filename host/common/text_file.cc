#include "host/common/text_file.h"

#include <fstream>
#include <sstream>

namespace vorn_host {

bool ReadTextFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (file.bad()) return false;
  text = bytes.str();
  return true;
}

}  // namespace vorn_host
