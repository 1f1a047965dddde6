#pragma once
// Per-request processing from raw request bytes to verdict.

#include <cstdint>
#include <mutex>
#include <string>

#include "diag/traffic_dump.h"
#include "extract/upload_extractor.h"
#include "framework/host_interfaces.h"
#include "outcome/dlp_prevent_leakage_biz.h"
#include "outcome/popup_sender.h"
#include "parse/http_parser.h"
#include "policy/web_upload_policy.h"

struct NetFilterEvent;
struct NetDataBlock;

// The inspection class of the requests this module judges.
inline constexpr int32_t kInspectedClass = 2;

// The notification line is formatted into a buffer of this many bytes, NUL included.
inline constexpr size_t kNotificationBufferSize = 1024;

class CWebUploadBiz {
 public:
  CWebUploadBiz() = default;
  CWebUploadBiz(const CWebUploadBiz&) = delete;
  CWebUploadBiz& operator=(const CWebUploadBiz&) = delete;

  // Judges one request; event and data are non-null. Serialised by the request lock.
  int32_t DoPolicy(const WebUploadPolicy& policy, const NetFilterEvent* event, const NetDataBlock* data);

  CHttpParser& Parser() { return parser_; }
  UploadExtractor& Extractor() { return uploadExtractor_; }
  CDlpPreventLeakageBiz& FingerprintCheck() { return fingerprintCheck_; }
  CPopupSender& PopupSender() { return popupSender_; }
  TrafficDump& Dump() { return trafficDump_; }

 private:
  void NotifyForbiddenUpload(const WebUploadPolicy& policy, const UploadedFile& file);

  UploadExtractor uploadExtractor_;
  CHttpParser parser_;
  CPopupSender popupSender_;
  CDlpPreventLeakageBiz fingerprintCheck_;
  TrafficDump trafficDump_;
  std::mutex requestLock_;
};

// The notification line "<file name><message>\n" cut to fit the buffer: when
// it is too long the message is shortened (never inside a UTF-8 character)
// so that the line still ends with its line feed.
std::string FormatNotificationLine(const std::string& utf8FileName, const std::string& message);
