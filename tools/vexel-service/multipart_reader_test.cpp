/*
 * Builds multipart/form-data bodies from helper pieces and feeds each one to a MultipartReader in
 * slices of fixed size, so the same body is parsed across many split points. One test checks that
 * text values and staged file parts come out right however the body is split. One checks that each
 * refused body gives its outcome, no parts and an empty staging folder. One checks
 * multipart_boundary on several Content-Type values. Each reader lives in an inner scope, so its
 * destructor has run before the folder is inspected.
 */
#include "tools/vexel-service/multipart_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/testing/temp_directory.h"

namespace vexel_service {
namespace {

using util::testing::read_text_file;
using util::testing::TempDirectory;
using Outcome = MultipartReader::Outcome;

// The bare boundary as a Content-Type would carry it: the reader gets it as is, and the bodies put
// "--" before it.
const std::string kBoundary = "----b0undary";

// Delimiter line, disposition, a fixed Content-Type line, the blank line, then the content and the
// CRLF that the next delimiter starts with, so a body is parts joined and then kEnd.
std::string part(const std::string& disposition, const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}
const std::string kEnd = "--" + kBoundary + "--\r\n";

// Feeds the body in pieces of `piece` bytes.
Outcome read_body(MultipartReader& reader, const std::string& body, std::size_t piece) {
  // A 10-byte body with piece 7 is fed as 7 then 3 bytes. Feeding stops at the first refusal, and
  // finish() still gives the outcome.
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (!reader.feed(body.data() + at, std::min(piece, body.size() - at))) break;
  }
  return reader.finish();
}

TEST(MultipartReader, ReadsTextValuesAndStagesFilePartsWhereverTheBodyIsSplit) {
  // File bytes that look like the delimiter's start, and a boundary-like line inside.
  const std::string file_bytes = std::string("\r\n-\r\n--") + kBoundary.substr(0, 5) +
                                 std::string("\0x\r\n", 4) + std::string(300, 'm') + "--" +
                                 kBoundary + "x";
  // The file bytes hold CRLF and dashes, a cut-off boundary, a NUL and a whole "--" + boundary
  // with no CRLF before it, so only a full CRLF-led delimiter may end the part. The quoted text,
  // the semicolon in a filename and the epilogue after kEnd must all pass through.
  const std::string body = part(R"(form-data; name="title")", "A \"tower\"; on the desk") +
                           part(R"(form-data; name="map"; filename="current.map")", file_bytes) +
                           part(R"(form-data; name="empty")", "") +
                           part(R"(form-data; name="shot"; filename="a;b.jpg")", "") + kEnd +
                           "epilogue";
  // Piece 1 splits the body at every byte, and body.size() feeds it whole.
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, body.size()}) {
    TempDirectory staging;
    std::vector<FormPart> parts;
    {
      MultipartReader reader(kBoundary, FormLimits{}, staging.path());
      ASSERT_EQ(read_body(reader, body, piece), Outcome::complete) << piece;
      parts = reader.take_parts();
    }
    // Two file parts ("map" and "shot") are staged, and the empty one still gets a file, which is
    // read back as "".
    ASSERT_EQ(parts.size(), 4u) << piece;
    EXPECT_EQ(parts[0].name, "title");
    EXPECT_EQ(parts[0].content, "A \"tower\"; on the desk");
    EXPECT_TRUE(parts[0].path.empty());
    EXPECT_EQ(parts[1].name, "map");
    EXPECT_EQ(parts[1].filename, "current.map");
    EXPECT_EQ(parts[1].size, file_bytes.size());
    EXPECT_EQ(read_text_file(parts[1].path), file_bytes) << piece;
    EXPECT_EQ(parts[2].content, "");
    EXPECT_EQ(parts[3].filename, "a;b.jpg");
    EXPECT_EQ(read_text_file(parts[3].path), "");
    // Taken files are the caller's: the reader left them in place.
    EXPECT_EQ(staging.entries().size(), 2u);
  }
}

TEST(MultipartReader, RefusesBadOrOversizedBodiesAndRemovesWhatItStaged) {
  // The caps are small enough for each case below to cross exactly one. A 10-byte text value
  // equals max_text_bytes and passes, 11 bytes is too large, two 10-byte values make 20 > 15, four
  // parts exceed 3, and 2000 bytes of file content plus headers exceed 2000.
  FormLimits limits;
  limits.max_parts = 3;
  limits.max_text_bytes = 10;
  limits.max_text_total_bytes = 15;
  limits.max_body_bytes = 2000;
  limits.max_part_head_bytes = 200;
  const std::string file = part(R"(form-data; name="map"; filename="m")", std::string(100, 'm'));
  const std::string text = part(R"(form-data; name="t")", "0123456789");
  const std::string empty = part(R"(form-data; name="e")", "");
  struct Case {
    const char* name;
    std::string body;
    Outcome outcome;
  };
  const Case cases[] = {
      {"no closing delimiter", file + text, Outcome::malformed},
      {"cut inside a part", file.substr(0, file.size() - 10), Outcome::malformed},
      {"no boundary first", "preamble\r\n" + file + kEnd, Outcome::malformed},
      {"other boundary", "--other\r\n" + kEnd, Outcome::malformed},
      {"part without a name", file + part(R"(form-data; filename="x")", "x") + kEnd,
       Outcome::malformed},
      {"empty name", file + part(R"(form-data; name=""; filename="x")", "x") + kEnd,
       Outcome::malformed},
      {"no disposition", file + "--" + kBoundary + "\r\nX-A: b\r\n\r\nx\r\n" + kEnd,
       Outcome::malformed},
      {"no header lines", file + "--" + kBoundary + "\r\n\r\nx\r\n" + kEnd, Outcome::malformed},
      {"part head without end", file + "--" + kBoundary + "\r\n" + std::string(300, 'h'),
       Outcome::malformed},
      {"too many parts", empty + empty + empty + empty + kEnd, Outcome::too_large},
      {"text value over its cap", part(R"(form-data; name="t")", "01234567890") + kEnd,
       Outcome::too_large},
      {"text values over their total", text + text + kEnd, Outcome::too_large},
      {"body over its cap", part(R"(form-data; name="m"; filename="m")", std::string(2000, 'm')),
       Outcome::too_large},
  };
  for (const Case& c : cases) {
    TempDirectory staging;
    {
      MultipartReader reader(kBoundary, limits, staging.path());
      EXPECT_EQ(read_body(reader, c.body, 64), c.outcome) << c.name;
      EXPECT_TRUE(reader.take_parts().empty()) << c.name;
    }
    // With the reader gone, even a refused body that had staged its 100-byte map part leaves
    // nothing behind.
    EXPECT_TRUE(staging.entries().empty()) << c.name;
  }
  TempDirectory staging;
  // A staging folder that does not exist makes the first file part fail to stage.
  MultipartReader reader(kBoundary, limits, staging.path() + "/missing");
  EXPECT_EQ(read_body(reader, file + kEnd, 64), Outcome::storage_failed);
}

TEST(MultipartBoundary, ComesOnlyFromAFormDataType) {
  // The type and parameter names match regardless of case and surrounding spaces, and a quoted
  // boundary loses its quotes but keeps its space and semicolon.
  const std::pair<const char*, const char*> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {" Multipart/Form-Data ;charset=utf-8; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/mixed; boundary=abc", ""},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"application/json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.first), c.second) << c.first;
  // 71 is one character over the 70 that a boundary may have.
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(71, 'b')), "");
}

}  // namespace
}  // namespace vexel_service
