#include "pipeline/web_upload_biz.h"

#include <optional>

#include "framework/host_records.h"
#include "framework/text_conversion.h"
#include "outcome/web_upload_report.h"
#include "pipeline/upload_decision.h"

namespace {

// Length of the longest prefix of text that is at most limit bytes and does
// not end inside a UTF-8 sequence.
size_t Utf8PrefixLength(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t length = limit;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

bool IsFirstBytesOnly(const UploadedFile& file) { return file.announcedSize > file.content.size(); }

}  // namespace

std::string FormatNotificationLine(const std::string& utf8FileName, const std::string& message) {
  // The "%s" directives of the line stop at a NUL, as the message's bytes do.
  const std::string name(utf8FileName.c_str());
  const std::string text(message.c_str());
  const size_t room = kNotificationBufferSize - 2;  // the line feed and the NUL
  const size_t nameLength = Utf8PrefixLength(name, room);
  const size_t textLength = Utf8PrefixLength(text, room - nameLength);
  std::string line;
  line.reserve(nameLength + textLength + 1);
  line.append(name, 0, nameLength).append(text, 0, textLength).push_back('\n');
  return line;
}

int32_t CWebUploadBiz::DoPolicy(const WebUploadPolicy& policy, const NetFilterEvent* event, const NetDataBlock* data) {
  std::lock_guard requestGuard(requestLock_);
  const HostEventReader eventReader(event);
  if (eventReader.InspectionClass() != kInspectedClass || !policy.enabled) return kVerdictNotInspected;

  const DataBlockReader block(data);
  trafficDump_.DumpData(eventReader.RemoteAddress(), true, block.Data(), block.Length());

  parser_.Reset(0);
  parser_.Parse(reinterpret_cast<const char*>(block.Data()), block.Length());

  FileArray files;
  uploadExtractor_.ExtractFiles(&parser_, files);
  if (files.empty()) {
    const std::optional<int32_t> standing = uploadExtractor_.StandingVerdict();
    if (!standing) return kVerdictNotInspected;
    uploadExtractor_.RecordVerdict(*standing);
    return DecideCollectionChunk(*standing);
  }

  size_t forbiddenFile = 0;
  const int32_t verdict = DecideUpload(*this, event, policy, files, &forbiddenFile);
  uploadExtractor_.RecordVerdict(verdict);
  // A webmail upload whose first bytes were allowed is reported with its last chunk.
  if (verdict == kVerdictAllowed && IsFirstBytesOnly(files.front())) return verdict;
  // The record and the popup name the file that was forbidden, not a file allowed before it.
  const UploadedFile& shown = verdict == kVerdictAllowed ? files.front() : files[forbiddenFile];

  CWebUploadReport report;
  report.url = parser_.GetFullUrl();
  report.fileName = shown.name;
  report.result = verdict == kVerdictAllowed;
  report.fileType = shown.trueType.mimeType;
  if (policy.log_report_enabled) report.Report();

  if (verdict != kVerdictAllowed && policy.message_enabled) NotifyForbiddenUpload(policy, shown);
  return verdict;
}

void CWebUploadBiz::NotifyForbiddenUpload(const WebUploadPolicy& policy, const UploadedFile& file) {
  const std::string utf8Name = Utf16ToUtf8(Cp936ToUtf16(file.name.c_str()).c_str());
  popupSender_.ShowNotification(FormatNotificationLine(utf8Name, policy.message));
}
