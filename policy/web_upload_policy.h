#pragma once
// The net_protection.web_upload settings as one plain value.

#include <cstdint>
#include <string>
#include <vector>

// One white-listed destination and the file types that may be sent to it.
struct WhiteListEntry {
  std::string host;
  std::string path;
  uint32_t port = 0;
  std::string type;
};

struct WebUploadPolicy {
  bool enabled = false;
  bool large_file_enabled = true;
  uint32_t large_file_max_value = 50;  // mebibytes
  bool large_file_permit = false;
  std::vector<WhiteListEntry> white_list_list;
  bool dlp_enabled = false;
  bool log_report_enabled = false;
  bool message_enabled = false;
  std::string message;  // UTF-8 bytes as delivered, NULs included
};
