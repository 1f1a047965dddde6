#pragma once
// Resumable uploads: a file sent in pieces, one request each, collected
// across requests like a webmail attachment (see webmail_attachment_base.h)
// and judged from its head on. Two protocols:
//   - tus 1.0: a creation POST announces the file (Upload-Length, and its
//     name as the base64 value of the "filename" or "name" key of
//     Upload-Metadata) and may carry the first bytes
//     (application/offset+octet-stream); PATCH requests carry the pieces at
//     their Upload-Offset. The module never sees the creation's answer (the
//     Location its pieces go to): a PATCH continues the collection of its
//     own target, or else the oldest creation no PATCH has continued yet
//     that stands at the PATCH's offset; a PATCH at offset 0 otherwise
//     begins a collection of its target.
//   - Content-Range sequences: PUT or POST bodies with
//     "Content-Range: bytes A-B/TOTAL" to one URL.
// A collection is named by the request's host and target. Several
// collections go on at once, each judged on its own: at most
// kMaxResumableCollections, holding together at most the accumulation limit
// (as one collection may); a collection that would pass a bound abandons the
// least recently continued other one. A piece that neither begins a
// collection at offset 0 nor continues one at exactly its collected length (a
// wrong offset, pieces out of order, a range past its total or not matching
// its body, an unknown total) is refused, and so is the collection it breaks
// into. A piece at offset 0 begins its target's collection afresh, judged
// from the head on, also after a refusal.

#include <cstddef>
#include <deque>
#include <string>

#include "extract/webmail_attachment_base.h"

inline constexpr size_t kMaxResumableCollections = 64;

class CResumableUploadAnalysis final : public CHttpMailAttachmentBase {
 public:
  WebmailTaking AnalyzeRequest(CHttpParser* parser, const FileFoundCallback& callback) override;

  // Off: no request is taken, and the pieces are judged as the raw uploads they look like.
  void SetEnabled(bool enabled) { enabled_ = enabled; }

 private:
  void ApplyHostPatterns(const WebmailSettings& settings) override { SetEnabled(settings.resumableUploads); }

  WebmailTaking TusCreation(CHttpParser& parser, const FileFoundCallback& callback);
  WebmailTaking TusPiece(CHttpParser& parser, const FileFoundCallback& callback);
  WebmailTaking RangePiece(CHttpParser& parser, const std::string& contentRange, const FileFoundCallback& callback);
  // Refuses the piece, and the collection of `identity` when it is in progress.
  WebmailTaking RefusePiece(const std::string& identity, const char16_t* reason, uint64_t offset);
  WebmailTaking CollectBody(CHttpParser& parser, const FileFoundCallback& callback);

  // Makes the collection of `identity` the one in progress, setting the
  // previous one aside; none is in progress when `identity` has none. A
  // refused collection set aside is forgotten: its later pieces find none.
  void Activate(const std::string& identity);
  // Continues, under `identity`, the oldest pending tus creation collected up to `offset`.
  void BindCreation(const std::string& identity, uint64_t offset);
  // Abandons the least recently continued collections set aside while the bounds are passed.
  void EnforceBounds();
  void AbandonOldestAside(const char16_t* reason);
  void ExpireIdleCollections();

  bool enabled_ = true;
  std::deque<Collection> aside_;              // least recently continued first
  std::deque<std::string> pendingCreations_;  // of collections tus creations began, not yet bound to a PATCH target
  uint64_t creationCount_ = 0;                // tells creations at one URL apart
};
