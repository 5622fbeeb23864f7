// Reads a multipart/form-data body as it arrives, in pieces of any size, with every count and
// length capped: text values stay in memory, and the bytes of file parts go to files in a
// staging folder as they come, so no body is ever held whole, however large or however it is
// framed. Staged files that the caller has not taken are removed with the reader.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vexel_service {

struct FormPart {
  std::string name;
  std::string filename;    // empty for a text value
  std::string content;     // a text value
  std::string path;        // a file part: the staged file holding its bytes
  std::uint64_t size = 0;  // a file part: its byte count
};

struct FormLimits {
  std::size_t max_parts = 64;
  std::size_t max_text_bytes = 64 * 1024;         // one text value
  std::size_t max_text_total_bytes = 256 * 1024;  // all text values together
  std::uint64_t max_body_bytes = std::uint64_t{64} << 20;
  std::size_t max_part_head_bytes = 8 * 1024;  // the header lines of one part
};

class MultipartReader {
 public:
  enum class Outcome { reading, complete, too_large, malformed, storage_failed };

  // `boundary` from the request's Content-Type; `staging_dir` an existing folder.
  MultipartReader(std::string boundary, FormLimits limits, std::string staging_dir);
  ~MultipartReader();
  MultipartReader(const MultipartReader&) = delete;
  MultipartReader& operator=(const MultipartReader&) = delete;

  // The next bytes of the body; false once the body is refused (see outcome()).
  bool feed(const char* data, std::size_t size);
  // After the last byte: complete only when the closing delimiter has been read.
  Outcome finish();
  Outcome outcome() const { return outcome_; }

  // The parts in the order sent; their staged files become the caller's to move or remove.
  std::vector<FormPart> take_parts();

 private:
  enum class State { preamble, after_delimiter, part_head, content, epilogue };

  void process();
  bool start_part(const std::string& head);
  bool emit(const char* data, std::size_t size);
  bool end_part();
  void fail(Outcome outcome);

  const std::string dash_boundary_;  // "--" + boundary
  const std::string delimiter_;      // "\r\n--" + boundary
  const FormLimits limits_;
  const std::string staging_dir_;
  State state_ = State::preamble;
  Outcome outcome_ = Outcome::reading;
  std::string pending_;  // received, not yet consumed
  std::uint64_t received_ = 0;
  std::size_t text_total_ = 0;
  std::vector<FormPart> parts_;
  std::FILE* file_ = nullptr;  // the staged file of the part being read
};

// The boundary of a "multipart/form-data" Content-Type; "" for any other type or a boundary
// that is missing, empty or longer than 70 characters.
std::string multipart_boundary(const std::string& content_type);

}  // namespace vexel_service
