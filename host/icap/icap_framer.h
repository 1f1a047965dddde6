#pragma once
// Frames the ICAP requests (RFC 3507) an ICAP client sends on one
// connection: the ICAP head, the encapsulated HTTP header section at the
// offsets the Encapsulated field gives, and the chunked encapsulated body,
// which may stop after a preview until the server asks for the rest. Sockets
// stay outside: bytes are fed in as they arrive, in pieces of any size, and
// the framer says what they amount to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_icap {

inline constexpr int kIcapBadRequest = 400;
inline constexpr int kIcapMethodNotAllowed = 405;
inline constexpr int kIcapBodyTooLarge = 413;
inline constexpr int kIcapVersionNotSupported = 505;

// An ICAP head, or an encapsulated header section, above this is refused.
inline constexpr size_t kMaxIcapHeadBytes = 64 * 1024;
inline constexpr size_t kMaxEncapsulatedHeaderBytes = 64 * 1024;

enum class IcapMethod { kOptions, kReqmod };

struct IcapHead {
  IcapMethod method = IcapMethod::kOptions;
  std::string uri;
  // Every field line of the ICAP head, names and values as sent (values trimmed).
  std::vector<std::pair<std::string, std::string>> fields;
  // "Allow: 204": the client takes 204 for "unchanged" in this transaction.
  bool allow204 = false;
  // "Preview: N": the body stops after at most N bytes until 100 Continue.
  std::optional<size_t> preview;
  // "Connection: close": the connection ends after this transaction.
  bool closeAsked = false;
  // REQMOD: the encapsulated request has a body (req-body) rather than none
  // (null-body).
  bool hasBody = false;

  // The value of the first field named `name` (case ignored).
  std::optional<std::string_view> Field(std::string_view name) const;
};

enum class IcapStep {
  kNeedMore,
  // The preview is in and the client waits for 100 Continue before it
  // sends the rest of the body; ContinueAfterPreview resumes framing.
  kPreviewEnd,
  kComplete,
  kRejected,
};

class IcapFramer {
 public:
  // `maxBodyBytes` bounds the decoded encapsulated body.
  explicit IcapFramer(size_t maxBodyBytes);
  IcapFramer(const IcapFramer&) = delete;
  IcapFramer& operator=(const IcapFramer&) = delete;

  IcapStep Feed(std::string_view received);
  // After kPreviewEnd: the rest of the body is awaited (the caller has
  // written 100 Continue).
  IcapStep ContinueAfterPreview();
  // Drops the transaction (complete, or ended after its preview) and frames
  // the bytes received after it.
  IcapStep Next();
  // Gives up the transaction being framed and frees what it holds; nothing
  // is framed afterwards (the connection is to end).
  void Drop();

  // 400, 405, 413 or 505 once rejected.
  int RejectionStatus() const { return rejection_; }
  const IcapHead& Head() const { return head_; }
  // The encapsulated HTTP header section (REQMOD), exactly as sent.
  const std::string& EncapsulatedHeader() const { return encapsulated_; }
  // The encapsulated body as far as received, its chunking removed.
  const std::string& Body() const { return body_; }
  // Bytes received after the current transaction's end, or not yet framed.
  size_t Buffered() const { return input_.size() - framed_; }
  // The bytes the framer holds: unframed ones, the encapsulated header
  // section and the body.
  size_t HeldBytes() const { return Buffered() + encapsulated_.size() + body_.size(); }
  // Whether bytes of a transaction came since the last one ended.
  bool InsideTransaction() const { return state_ != State::kIcapHead || Buffered() > 0; }

 private:
  // The states in the order a transaction passes them; the chunk states
  // repeat once per chunk, and kPreviewEnd sits between two runs of them.
  enum class State {
    kIcapHead,            // lines up to the empty line ending the ICAP head
    kEncapsulatedHeader,  // the bytes up to the body's offset
    kChunkSize,           // a chunk-size line, with its extensions
    kChunkData,           // the chunk's bytes
    kChunkDataEnd,        // the CRLF after them
    kLastChunkEnd,        // the empty line after the zero-size chunk
    kPreviewEnd,          // waiting for the caller's decision
    kComplete,
    kRejected,
  };

  IcapStep Run();
  IcapStep StepOf() const;
  // Each returns whether it moved on; false when it needs more bytes or
  // rejected the transaction.
  bool ReadIcapHead();
  bool ReadHead(std::string_view head);
  bool ReadRequestLine(std::string_view line);
  bool ReadField(std::string_view name, std::string_view value, bool& sawEncapsulated, bool& sawPreview);
  bool ReadEncapsulated(std::string_view value);
  bool ReadEncapsulatedHeader();
  bool ReadChunkSize();
  bool ReadChunkData();
  bool ReadCrlf(State next);
  bool Reject(int status);
  void BeginTransaction();
  std::string_view Unframed() const { return input_.substr(framed_); }
  void KeepUnframed();

  const size_t maxBodyBytes_;
  State state_ = State::kIcapHead;
  // What is being framed: the bytes of one Feed where nothing was held back
  // (only during the call), else `pending_`; those before framed_ are framed.
  std::string_view input_;
  std::string pending_;  // received bytes not framed when their Feed returned
  size_t framed_ = 0;
  size_t scanned_ = 0;    // kIcapHead, kChunkSize: searched for line ends up to here
  size_t lineStart_ = 0;  // kIcapHead: where the line being scanned starts
  IcapHead head_;
  size_t encapsulatedBytes_ = 0;
  std::string encapsulated_;
  std::string body_;
  uint64_t chunkLeft_ = 0;
  bool previewRunning_ = false;
  bool lastChunkEndsBody_ = false;
  int rejection_ = 0;
};

}  // namespace vorn_icap
