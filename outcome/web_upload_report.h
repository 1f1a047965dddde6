#pragma once
// The audit record of one judged upload.

#include <cstdint>
#include <string>

// Seconds since 1970-01-01 00:00 UTC.
int64_t CurrentUnixSeconds();

class CWebUploadReport {
 public:
  std::string url;       // host immediately followed by the URL
  std::string fileName;  // code page 936
  bool result = false;   // true = allowed
  // The file's true type ("application/pdf"), a sixth field "file_type"
  // after the five; empty: no such field.
  std::string fileType;
  // The clock that stamps "report_time"; replaceable so that a record can be
  // compared byte for byte.
  int64_t (*currentTime)() = &CurrentUnixSeconds;

  // The record as compact JSON over the fields as they are held (code page 936).
  std::string BuildDocument() const;
  // Sends the record, in UTF-8, to the framework's audit service as "web_upload_log".
  void Report() const;
};
