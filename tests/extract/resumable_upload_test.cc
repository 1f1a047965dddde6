// Resumable uploads, beyond the collection cases they share with the webmail
// services: pieces that break their sequence (a wrong offset, out of order, a
// range past its total or unlike its body), tus creations and the PATCH
// targets they never name, a second upload by the same client, several
// uploads at once and their bounds, and what the extractor makes of the
// pieces, collected or not.

#include "extract/resumable_upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/upload_extractor.h"
#include "tests/extract/carrier_test_support.h"
#include "tests/extract/webmail_request.h"

namespace {

using carrier_test::Base64;

constexpr size_t kSize = 5000;

std::string Content(size_t size = kSize) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('A' + (i * 13 + i / 97) % 26);
  return bytes;
}

std::string Slice(size_t from, size_t length) { return Content().substr(from, length); }

std::string TusCreation(const std::string& lengthHeader, const std::string& lengthValue, const std::string& body = "") {
  std::vector<Header> headers = {
      {"Tus-Resumable", "1.0.0"}, {lengthHeader, lengthValue}, {"Upload-Metadata", "filename " + Base64("plan.pdf")}};
  if (!body.empty()) headers.push_back({"Content-Type", "application/offset+octet-stream"});
  return BuildRequest("POST", "tus.example.com", "/files/", headers, body);
}

std::string TusPatch(const std::string& target, const std::string& offset, const std::string& body) {
  return BuildRequest(
      "PATCH", "tus.example.com", target,
      {{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", offset}, {"Content-Type", "application/offset+octet-stream"}},
      body);
}

std::string TusPatchAt(size_t offset, size_t length, const std::string& target = "/files/abc") {
  return TusPatch(target, std::to_string(offset), Slice(offset, length));
}

std::string RangePut(const std::string& range, const std::string& body, const std::string& url = "/up/plan.pdf?id=1") {
  return BuildRequest("PUT", "storage.example.com", url, {{"Content-Range", range}}, body);
}

std::string RangeAt(size_t first, size_t length, size_t total = kSize, const std::string& url = "/up/plan.pdf?id=1") {
  return RangePut(
      "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(total),
      Slice(first, length), url);
}

struct Step {
  std::string request;
  WebmailTaking taking;
  size_t wholeLength = 0;             // of the whole file (or accumulation piece) it hands over; 0 for none
  int32_t verdict = kVerdictAllowed;  // on what it hands over
};

struct SequenceCase {
  const char* title;
  std::vector<Step> steps;
};
void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.title; }

using T = WebmailTaking;
constexpr int32_t kForbid = kVerdictForbidden;

const SequenceCase kSequences[] = {
    {"tus pieces in order",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(2000, 1000), T::kPass},
      {TusPatchAt(3000, 2000), T::kJudge, kSize}}},
    {"tus piece at a wrong offset",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(2500, 1000), T::kRefuse},
      {TusPatchAt(2000, 3000), T::kRefuse}}},
    {"tus pieces out of order",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(3000, 2000), T::kRefuse},
      {TusPatchAt(2000, 1000), T::kRefuse}}},
    {"tus middle piece repeated",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(2000, 1000), T::kPass},
      {TusPatchAt(2000, 1000), T::kRefuse}}},
    {"tus restart at offset 0 is judged afresh",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(0, 2000), T::kJudge, 2000},
      {TusPatchAt(2000, 1000), T::kRefuse}}},
    {"tus piece past the start with no collection", {{TusPatchAt(2000, 3000), T::kRefuse}}},
    {"tus offset that is no number",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced}, {TusPatch("/files/abc", "-1", "xyz"), T::kRefuse}}},
    {"tus creation carrying the first bytes, continued at its target",
     {{TusCreation("Upload-Length", "5000", Slice(0, 2000)), T::kJudge},
      {TusPatchAt(2000, 3000, "/files/elsewhere"), T::kJudge, kSize}}},
    {"tus creation carrying bytes, continued at a wrong offset",
     {{TusCreation("Upload-Length", "5000", Slice(0, 2000)), T::kJudge}, {TusPatchAt(1000, 4000), T::kRefuse}}},
    {"tus piece without a creation is a file of its own",
     {{TusPatchAt(0, 3000), T::kJudge, 3000}, {TusPatchAt(3000, 2000), T::kRefuse}}},
    {"tus deferred length",
     {{TusCreation("Upload-Defer-Length", "1"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge, 2000},
      {TusPatchAt(2000, 3000), T::kRefuse}}},
    {"tus deferred length with bytes", {{TusCreation("Upload-Defer-Length", "1", Slice(0, 100)), T::kRefuse}}},
    {"tus creation past 32 bits", {{TusCreation("Upload-Length", "4294967296", Slice(0, 100)), T::kRefuse}}},
    {"tus empty piece is no piece", {{TusPatch("/files/abc", "0", ""), T::kNotTaken}}},
    {"range pieces in order", {{RangeAt(0, 2000), T::kJudge}, {RangeAt(2000, 3000), T::kJudge, kSize}}},
    {"range whole in one piece", {{RangeAt(0, kSize), T::kJudge, kSize}}},
    {"range pieces out of order",
     {{RangeAt(0, 2000), T::kJudge}, {RangeAt(3000, 2000), T::kRefuse}, {RangeAt(2000, 1000), T::kRefuse}}},
    {"range past its total", {{RangePut("bytes 0-5999/5000", Content(6000)), T::kRefuse}}},
    {"range past its total midway",
     {{RangeAt(0, 2000), T::kJudge}, {RangePut("bytes 2000-5000/5000", Slice(2000, 3000) + "x"), T::kRefuse}}},
    {"range unlike its body", {{RangePut("bytes 0-999/5000", Slice(0, 2000)), T::kRefuse}}},
    {"range with an unknown total", {{RangePut("bytes 0-1999/*", Slice(0, 2000)), T::kRefuse}}},
    {"range not in bytes", {{RangePut("items 0-1999/5000", Slice(0, 2000)), T::kRefuse}}},
    {"range whose total changes",
     {{RangeAt(0, 2000), T::kJudge}, {RangeAt(2000, 3000, 6000), T::kRefuse}, {RangeAt(2000, 3000), T::kRefuse}}},
    {"range begun again after a refusal is judged afresh",
     {{RangeAt(0, 2000), T::kJudge},
      {RangeAt(3000, 2000), T::kRefuse},
      {RangeAt(2000, 3000), T::kRefuse},
      {RangeAt(0, 2000), T::kJudge},
      {RangeAt(2000, 3000), T::kJudge, kSize}}},
    {"tus begun again after a refusal is judged afresh",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(2500, 1000), T::kRefuse},
      {TusPatchAt(2000, 1000), T::kRefuse},
      {TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000), T::kJudge},
      {TusPatchAt(2000, 3000), T::kJudge, kSize}}},
    {"range status query is no piece", {{RangePut("bytes */5000", ""), T::kNotTaken}}},
    {"second upload by the same client",
     {{RangeAt(0, 2000), T::kJudge},
      {RangeAt(2000, 3000), T::kJudge, kSize},
      {RangeAt(0, 2000, kSize, "/up/other.pdf?id=2"), T::kJudge},
      {RangeAt(2000, 3000, kSize, "/up/other.pdf?id=2"), T::kJudge, kSize},
      {TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 5000), T::kJudge, kSize}}},
    {"two tus uploads interleaved",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000, "/files/a"), T::kJudge},
      {TusPatchAt(0, 2000, "/files/b"), T::kJudge},
      {TusPatchAt(2000, 1000, "/files/a"), T::kPass},
      {TusPatchAt(2000, 3000, "/files/b"), T::kJudge, kSize},
      {TusPatchAt(3000, 2000, "/files/a"), T::kJudge, kSize}}},
    {"three tus uploads interleaved, the unknown one refused",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {TusPatchAt(0, 2000, "/files/a"), T::kJudge},
      {TusPatchAt(0, 2000, "/files/b"), T::kJudge, 0, kForbid},
      {TusPatchAt(0, 2000, "/files/c"), T::kJudge},
      {TusPatchAt(2000, 3000, "/files/b"), T::kRefuse},
      {TusPatchAt(2000, 3000, "/files/c"), T::kJudge, kSize},
      {TusPatchAt(2000, 3000, "/files/a"), T::kJudge, kSize}}},
    {"tus creations carrying bytes, continued in the order they came",
     {{TusCreation("Upload-Length", "5000", Slice(0, 2000)), T::kJudge},
      {TusCreation("Upload-Length", "5000", Slice(0, 1000)), T::kJudge},
      {TusPatchAt(1000, 4000, "/files/b"), T::kJudge, kSize},
      {TusPatchAt(2000, 3000, "/files/a"), T::kJudge, kSize}}},
    {"range sequences interleaved, the unknown one refused",
     {{RangeAt(0, 2000, kSize, "/up/a.pdf"), T::kJudge, 0, kForbid},
      {RangeAt(0, 2000, kSize, "/up/b.pdf"), T::kJudge},
      {RangeAt(2000, 1000, kSize, "/up/a.pdf"), T::kRefuse},
      {RangeAt(2000, 1000, kSize, "/up/b.pdf"), T::kPass},
      {RangeAt(3000, 2000, kSize, "/up/a.pdf"), T::kRefuse},
      {RangeAt(3000, 2000, kSize, "/up/b.pdf"), T::kJudge, kSize}}},
    {"tus and range uploads interleaved",
     {{TusCreation("Upload-Length", "5000"), T::kAnnounced},
      {RangeAt(0, 2000), T::kJudge},
      {TusPatchAt(0, 2000), T::kJudge},
      {RangeAt(2000, 3000), T::kJudge, kSize},
      {TusPatchAt(2000, 3000), T::kJudge, kSize}}},
};

class ResumableSequenceTest : public testing::TestWithParam<SequenceCase> {};

// Each piece is judged, passes on an allowed head, or is refused; a broken
// sequence refuses the piece that breaks it and every later one.
TEST_P(ResumableSequenceTest, EachPieceIsJudgedCoveredOrRefused) {
  CResumableUploadAnalysis analysis;
  const SequenceCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    const ChunkResult result = FeedChunk(analysis, c.steps[i].request, c.steps[i].verdict);
    EXPECT_EQ(result.taking, c.steps[i].taking);
    std::string whole;
    for (const HandedFile& file : result.handed)
      if (file.announcedSize == 0) whole = file.content;
    EXPECT_EQ(whole.size(), c.steps[i].wholeLength);
    if (!whole.empty()) {
      EXPECT_EQ(whole, Content().substr(0, whole.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ResumableSequenceTest, testing::ValuesIn(kSequences),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return CaseName(info.param.title); });

std::string BoundUrl(size_t i) { return "/up/f" + std::to_string(i) + ".pdf"; }

// Past a bound the least recently continued collection is abandoned: its
// later pieces are refused, the others go on.
TEST(ResumableBoundsTest, CollectionBeyondTheCountAbandonsTheOldest) {
  CResumableUploadAnalysis analysis;
  for (size_t i = 0; i <= kMaxResumableCollections; ++i)
    ASSERT_EQ(FeedChunk(analysis, RangeAt(0, 2000, kSize, BoundUrl(i))).taking, T::kJudge) << i;
  EXPECT_EQ(FeedChunk(analysis, RangeAt(2000, 3000, kSize, BoundUrl(0))).taking, T::kRefuse);
  for (size_t i = 1; i <= kMaxResumableCollections; ++i)
    EXPECT_EQ(FeedChunk(analysis, RangeAt(2000, 3000, kSize, BoundUrl(i))).taking, T::kJudge) << i;
}

TEST(ResumableBoundsTest, CollectionsHoldingTooManyBytesAbandonTheOldest) {
  CResumableUploadAnalysis analysis;
  analysis.SetAccumulationLimit(10000);  // together, as one collection may
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(FeedChunk(analysis, RangeAt(0, 4000, kSize, BoundUrl(i))).taking, T::kJudge);
  EXPECT_EQ(FeedChunk(analysis, RangeAt(4000, 1000, kSize, BoundUrl(0))).taking, T::kRefuse);
  for (size_t i = 1; i < 3; ++i)
    EXPECT_EQ(FeedChunk(analysis, RangeAt(4000, 1000, kSize, BoundUrl(i))).taking, T::kJudge) << i;
}

FileArray Extract(UploadExtractor& extractor, const std::string& request) {
  ParsedRequest parsed(request);
  FileArray files;
  extractor.ExtractFiles(parsed.parser(), files);
  if (!files.empty()) extractor.RecordVerdict(kVerdictAllowed);
  OwnContent(files);
  return files;
}

// A tus file is named by its metadata; a range upload, which names nothing,
// by its URL, as a raw upload is.
TEST(ResumableExtractionTest, CollectedFilesAreNamed) {
  UploadExtractor extractor;
  ASSERT_TRUE(Extract(extractor, TusCreation("Upload-Length", "5000")).empty());
  const FileArray tus = Extract(extractor, TusPatchAt(0, kSize));
  ASSERT_EQ(tus.size(), 1u);
  EXPECT_EQ(tus[0].name, "plan.pdf");

  const FileArray range = Extract(extractor, RangeAt(0, kSize, kSize, "/up/report.docx?upload_id=7"));
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0].name, "report.docx");
}

// With the collections off, every piece is a raw upload of its own.
TEST(ResumableExtractionTest, UncollectedPiecesAreRawUploads) {
  UploadExtractor extractor;
  WebmailSettings settings;
  settings.resumableUploads = false;
  extractor.ApplySettings(settings);
  for (const std::string& piece : {TusPatchAt(2000, 3000), RangeAt(2000, 3000)}) {
    const FileArray files = Extract(extractor, piece);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(files[0].content.begin(), files[0].content.end()), Slice(2000, 3000));
    EXPECT_FALSE(extractor.StandingVerdict().has_value());
  }
}

// S3-style multipart parts are not collected: each is a raw upload of its
// own, named by the object key.
TEST(ResumableExtractionTest, MultipartPartsAreRawUploads) {
  UploadExtractor extractor;
  for (const char* part : {"1", "2"}) {
    const FileArray files = Extract(
        extractor, BuildRequest("PUT", "bucket.s3.example.com",
                                std::string("/report.pdf?partNumber=") + part + "&uploadId=U1", {}, Slice(0, 3000)));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "report.pdf");
    EXPECT_FALSE(extractor.StandingVerdict().has_value());
  }
}

}  // namespace
