#pragma once
// The audit record of one judged upload.

#include <string>

class CWebUploadReport {
 public:
  std::string url;       // host immediately followed by the URL
  std::string fileName;  // ANSI code page
  bool result = false;   // true = allowed

  // Sends the record to the framework's audit service as "web_upload_log".
  void Report() const;
};
