#pragma once
// Turns the raw bytes of one HTTP request into method, URL, host, headers,
// body and the file parts of a multipart body. The HTTP syntax is the
// http-parser library's; this class keeps what its callbacks report.
//
// The body is a view into the parsed buffer when it lay there in one run;
// when it did not (a chunked body, a request parsed in several calls) its
// pieces are collected into this parser's own copy, so that it always holds
// the whole body. A body sent with a Content-Encoding stays encoded until
// DecodeBody replaces it with its decoding. The file content is the part's
// run of that body. A request may be parsed in several calls; all its
// buffers must then stay valid until the accessors have been read.

#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse/content_decoding.h"
#include "parse/multipart_parser.h"
#include "parse/piece_buffer.h"
#include "text/host_name.h"

// A header something reads, as written: its name and its first value.
struct HttpHeader {
  std::string name;
  std::string value;
  size_t position = 0;  // among the kept headers, in the order written
};

class CHttpParser final : public CMultipartParser {
 public:
  CHttpParser();

  // Prepares for a new message of the library's type (0 = request) and
  // empties everything collected.
  void Reset(int type);
  // Parses the bytes; returns how many the library consumed (fewer than
  // `length` when the bytes are not a well-formed request).
  size_t Parse(const char* data, size_t length);
  // Empties everything collected; the library's state and the multipart
  // engine stay.
  void Clear();

  const std::string& GetHost() const { return host_; }
  // GetHost split into its host and port (views of it), once the headers are read.
  const Authority& GetHostAuthority() const { return hostAuthority_; }
  // The request target, percent-decoded (DecodeUrlText) when first asked for.
  const std::string& GetUrl() const;
  std::string GetFullUrl() const { return host_ + GetUrl(); }
  // The library's method code: 0 DELETE, 1 GET, 2 HEAD, 3 POST, 4 PUT, ...
  int GetMethod() const { return parser_.method; }
  // The headers something reads (the host, the content type and coding,
  // the webmail analysers' headers), once the headers are read: each name
  // as written once, with its first value, in byte order of the names.
  std::span<const HttpHeader> GetHeaders() const { return {headers_.data(), headerCount_}; }
  // The request body (all of it, also when it arrived in pieces); views valid
  // while the parsed buffer and this parser are.
  void GetBody(const char*& start, uint32_t& length) const {
    const std::string_view body = Body();
    start = body.data();
    length = static_cast<uint32_t>(body.size());
  }
  // The body as it was sent, before any decoding.
  std::string_view GetSentBody() const { return std::string_view(body_.Data(), body_.Size()); }
  // The coding all the request's Content-Encoding fields name together.
  ContentCoding GetBodyCoding() const { return coding_; }
  // Decodes a gzip or deflate body (into at most `limit` bytes) and reads it
  // as the body from then on, the multipart body included; the multipart
  // engine sees an encoded body only this way. Once per request: a second
  // call answers as the first. Identity bodies are complete as they are;
  // unsupported codings stay as sent, in progress.
  InflateStatus DecodeBody(size_t limit);
  bool IsMultipart() const { return multipart_; }
  bool IsOctetStream() const { return octetStream_; }
  // Every file part of a multipart body, in body order.
  const std::vector<CapturedFile>& GetFiles() const { return capture_.Files(); }
  // Every field part (no file part) of a multipart body, in body order.
  const std::vector<CapturedFile>& GetFields() const { return capture_.Fields(); }
  // A captured file's content, a view of the body.
  void GetFileContent(const CapturedFile& file, const char*& start, uint32_t& length) const;
  // The multipart body could not be read one way only (also: a line that
  // servers could read as a delimiter or as content), or not part by part
  // within the capture's bounds, or held no part: it is to be judged whole.
  // Also when the delimiter stands in the body where no line begins: readers
  // that search the body for it split there.
  bool IsMultipartDoubtful() const {
    return multipart_ && (multipartDoubtful_ || SawDelimiterPrefixLine() || (capture_.Doubtful() && !Body().empty()) ||
                          HasDelimiterMidLine());
  }
  // Reads the body parsed so far as a multipart body with this delimiter, as
  // readers that take the boundary from the body's first line do (CGI.pm),
  // whatever the Content-Type said; such a body is doubtful.
  void ReadBodyAsMultipart(std::string_view delimiter);
  // The first file part.
  const std::string& GetFileName() const { return capture_.FirstFileName(); }
  void GetFileContent(const char*& start, uint32_t& length) const;

 private:
  // Multipart notifications that capture the file parts.
  int OnHeaderField(MultipartEngine* engine, const char* data, size_t length) override;
  int OnHeaderValue(MultipartEngine* engine, const char* data, size_t length) override;
  int OnHeadersComplete(MultipartEngine* engine) override;
  int OnPartDataBegin(MultipartEngine* engine) override;
  int OnPartData(MultipartEngine* engine, const char* data, size_t length, size_t offset) override;
  int OnPartDataEnd(MultipartEngine* engine) override;
  int OnMalformedHeader(MultipartEngine* engine) override;

  // The library's callbacks, slots 7 to 16; each returns 0 to go on.
  virtual int OnMessageBegin(http_parser* parser);
  virtual int OnUrl(http_parser* parser, const char* data, size_t length);
  virtual int OnStatus(http_parser* parser, const char* data, size_t length);
  virtual int OnHttpHeaderField(http_parser* parser, const char* data, size_t length);
  virtual int OnHttpHeaderValue(http_parser* parser, const char* data, size_t length);
  virtual int OnHttpHeadersComplete(http_parser* parser);
  virtual int OnBody(http_parser* parser, const char* data, size_t length);
  virtual int OnChunkHeader(http_parser* parser);
  virtual int OnChunkComplete(http_parser* parser);
  virtual int OnMessageComplete(http_parser* parser);

  void ApplyContentType(const ContentTypeAnalysis& analysis);
  bool HasDelimiterMidLine() const;
  void BeginHeaderValue();
  void EndHeader();
  void ForgetCurrentHeader();
  // Empties the first `count` header slots (at most all) and gives them their room back.
  void EmptyHeaderSlots(size_t count);
  void SortKeptHeaders();
  std::string_view Body() const {
    return inflater_ ? inflater_->Output() : std::string_view(body_.Data(), body_.Size());
  }

  std::string host_;
  // The target as sent; decoded into `url_` on first use, since most
  // requests are settled without it.
  std::string sentUrl_;
  mutable std::string url_;
  mutable bool urlDecoded_ = false;
  // The name of the header being read: a view of the parsed bytes while it
  // came in one piece within one Parse call, else collected in `namePieces_`
  // (the library reports a name or a value in pieces when a buffer ends
  // inside it). Only a header something reads is copied, once its name is whole.
  std::string_view currentName_;
  std::string namePieces_;
  bool nameInPieces_ = false;
  bool inHeaderValue_ = false;
  bool keepCurrentHeader_ = false;  // the header being read is one something reads
  PieceBuffer body_;
  MultipartFileCapture capture_;
  // The kept headers are the first `headerCount_` slots; the others keep
  // their room for the next request's.
  std::vector<HttpHeader> headers_;
  size_t headerCount_ = 0;
  size_t headersSeen_ = 0;  // kept headers written so far, also those dropped as repeats
  Authority hostAuthority_;
  bool multipart_ = false;
  bool octetStream_ = false;
  bool multipartDoubtful_ = false;
  std::string multipartDelimiter_;  // of the multipart body being read
  std::string contentCodings_;      // every Content-Encoding field value, joined with commas
  ContentCoding coding_ = ContentCoding::kIdentity;
  std::unique_ptr<BodyInflater> inflater_;  // once the body was decoded
  // Content-Type values already analysed: a second, different one leaves
  // the body open to two readings.
  std::string analysedContentType_;
  bool clearSinceReset_ = false;  // Reset emptied everything and no message has begun since
  // End of the buffer being parsed: the body cannot reach past it.
  const char* parseEnd_ = nullptr;
  http_parser_settings settings_;
  http_parser parser_;
};
