// The webmail analysers over scripted request sequences: 163 Mail chunks,
// QQ Mail announcements and chunks, repeats and unrelated requests in between.
// Every collection handed over stays within the accumulation limit, no more
// bytes are handed over as files than the chunks carried, a file's first
// bytes come with a larger announced size, and no unrelated request is taken.
//
// Input: one step per line, words separated by blanks (at most 24 steps):
//   limit <bytes>                                 accumulation limit of both analysers,
//                                                 set before the first request only (as the
//                                                 module sets it once at its set-up)
//   163 <name> <tag> <size> <body length> [cid]   a 163 Mail chunk
//   qqurl <path> <md5> <size>                     a QQ Mail announcement by URL
//   qqjson <path> <md5> <size>                    a QQ Mail announcement by JSON body
//   qqchunk <md5> <body length>                   a QQ Mail data chunk
//   repeat                                        the previous request again
//   gap <body length>                             an upload to another site
// Body bytes are generated from their length; lengths are capped at 70000.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/webmail_163.h"
#include "extract/webmail_qq.h"
#include "framework/host_interfaces.h"
#include "fuzz/collection_checks.h"
#include "fuzz/script_steps.h"
#include "parse/http_parser.h"

namespace {

constexpr size_t kMaxSteps = 24;
constexpr size_t kMaxBody = 70000;

size_t Length(const std::vector<std::string>& words, size_t index) {
  return std::min<size_t>(std::strtoul(Word(words, index).c_str(), nullptr, 10), kMaxBody);
}

std::string Body(size_t length) { return LetterBody(length); }

std::string Request(const std::string& method, const std::string& host, const std::string& target,
                    const std::string& headers, const std::string& body) {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

constexpr char kOctetStream[] = "Content-Type: application/octet-stream\r\n";

// The request a step describes; empty for a step that is not a request.
std::string StepRequest(const std::vector<std::string>& words) {
  const std::string& kind = words[0];
  if (kind == "163")
    return Request("POST", "mail.163.com", "/upxmail/upload?cid=" + Word(words, 5),
                   std::string(kOctetStream) + "Mail-Upload-name: " + Word(words, 1) +
                       "\r\nMail-Upload-cmc: " + Word(words, 2) + "\r\nMail-Upload-size: " + Word(words, 3) + "\r\n",
                   Body(Length(words, 4)));
  if (kind == "qqurl")
    return Request(
        "GET", "set1.mail.qq.com",
        "/cgi-bin/ftnCreatefile?path=" + Word(words, 1) + "&md5=" + Word(words, 2) + "&size=" + Word(words, 3), "", "");
  if (kind == "qqjson")
    return Request(
        "POST", "mail.qq.com", "/cgi-bin/ftnUpload", "Content-Type: application/x-www-form-urlencoded\r\n",
        "{\"path\":\"" + Word(words, 1) + "\",\"md5\":\"" + Word(words, 2) + "\",\"size\":" + Word(words, 3) + "}");
  if (kind == "qqchunk")
    return Request("POST", "sz.mail.ftn.qq.com", "/ftn_handler/",
                   std::string(kOctetStream) + "DATA-MD5: " + Word(words, 1) + "\r\n", Body(Length(words, 2)));
  if (kind == "gap") return Request("POST", "files.example.test", "/up", kOctetStream, Body(Length(words, 1)));
  return {};
}

struct Analysers {
  CHttp163MailAttachmentAnalysis mail163;
  CHttpQQMailAttachmentAnalysis qq;
  HandOverBounds bounds;

  Analysers() { SetLimit(1024); }

  void SetLimit(uint32_t bytes) {
    bounds.limit = std::max<uint32_t>(bytes, 1);
    mail163.SetAccumulationLimit(bounds.limit);
    qq.SetAccumulationLimit(bounds.limit);
  }

  void Offer(const std::string& request, bool unrelated) {
    CHttpParser parser;
    bounds.Parse(parser, request);
    int32_t verdict = kVerdictAllowed;
    // Whole files and pieces never hand over more than was fed; first bytes
    // of a file are judged again as the collection grows, never past the limit.
    const FileFoundCallback handOver = bounds.Checking(verdict);
    WebmailTaking taking = mail163.AnalyzeRequest(&parser, handOver);
    CHttpMailAttachmentBase* taker = &mail163;
    if (taking == WebmailTaking::kNotTaken) {
      taking = qq.AnalyzeRequest(&parser, handOver);
      taker = &qq;
    }
    if (taking == WebmailTaking::kJudge) taker->RecordVerdict(verdict);
    const bool taken = taking != WebmailTaking::kNotTaken;
    if (unrelated && taken) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  Analysers analysers;
  std::string previous;
  bool previousUnrelated = false;
  ForEachStep(script, kMaxSteps, [&](const std::vector<std::string>& words) {
    if (words[0] == "limit") {
      if (previous.empty())
        analysers.SetLimit(static_cast<uint32_t>(std::min<unsigned long>(Length(words, 1), kMaxBody)));
      return;
    }
    const bool repeat = words[0] == "repeat";
    const std::string request = repeat ? previous : StepRequest(words);
    if (request.empty()) return;
    const bool unrelated = repeat ? previousUnrelated : words[0] == "gap";
    analysers.Offer(request, unrelated);
    previous = request;
    previousUnrelated = unrelated;
  });
  return 0;
}
