/*
 * Parses a multipart/form-data body as it arrives. feed() appends bytes to a pending buffer, and
 * process() moves through a state machine: preamble, after_delimiter, part_head, content, and back
 * to after_delimiter until the closing "--" reaches epilogue. A part with a non-empty filename is
 * streamed into a new file in the staging directory; any other part is kept in memory under a
 * per-part cap and a total cap. The first broken rule sets the outcome through fail(), and every
 * later feed() then returns false. Callers call finish() after the last bytes and take_parts()
 * after that; the destructor deletes the staged files of parts still held.
 */
#include "tools/vexel-service/multipart_reader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <random>
#include <utility>

#include "sdk/core/file_util.h"

namespace vexel_service {
namespace {

// Compares ASCII letters without regard to case, and rejects strings of different lengths before
// comparing any characters.
bool same_text_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs. A string made only of these becomes empty.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A header value of the form `token; key=value; key="quoted value"`.
struct HeaderValue {
  std::string token;
  std::vector<std::pair<std::string, std::string>> params;

  // Returns the first parameter whose key matches without regard to case, so a repeated key yields
  // its first value. Returns null when the key is absent.
  const std::string* param(const std::string& key) const {
    for (const auto& p : params) {
      if (same_text_ignoring_case(p.first, key)) return &p.second;
    }
    return nullptr;
  }
};

// Trace for `form-data; name="a\"b"; filename=x.txt`: the token is "form-data", name is a"b, and
// filename is x.txt. Keys keep their order, and duplicates are kept.
HeaderValue parse_header_value(const std::string& text) {
  HeaderValue value;
  std::size_t i = text.find(';');
  value.token = trimmed(text.substr(0, i));
  while (i != std::string::npos && i < text.size()) {
    ++i;  // past ';'
    const std::size_t equals = text.find('=', i);
    const std::size_t next = text.find(';', i);
    // A segment with no '=' before the next ';' is skipped. When no ';' follows, i becomes npos
    // and the loop ends.
    if (equals == std::string::npos || (next != std::string::npos && next < equals)) {
      i = next;
      continue;
    }
    std::string key = trimmed(text.substr(i, equals - i));
    std::size_t j = text.find_first_not_of(" \t", equals + 1);
    std::string param;
    // A quoted value runs to its closing quote, so a ';' inside quotes does not split it. A
    // backslash makes the next character literal, and a backslash at the very end is kept as
    // itself.
    if (j != std::string::npos && text[j] == '"') {
      for (++j; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        param += text[j];
      }
      i = text.find(';', j);
    } else {
      i = text.find(';', equals);
      // An unquoted value runs to the next ';' or to the end, and is trimmed.
      param = trimmed(text.substr(equals + 1, i == std::string::npos ? i : i - equals - 1));
    }
    value.params.emplace_back(std::move(key), std::move(param));
  }
  return value;
}

// A name no other staged file of this process has, nor (with the random part) of another.
std::string staged_file_name() {
  // The random part is fixed once per process, and only its low 32 bits appear in the name. The
  // atomic counter keeps names distinct when readers on different threads stage files at once.
  static const unsigned long long process_part = std::random_device{}();
  static std::atomic<unsigned long long> counter{0};
  char name[64];
  std::snprintf(name, sizeof name, "part-%08llx-%llu", process_part & 0xffffffffull, ++counter);
  return name;
}

}  // namespace

// Returns empty when the type is not form-data, or when the boundary is missing, empty or longer
// than the multipart standard's 70 characters. The constructor turns an empty boundary into a
// malformed outcome.
std::string multipart_boundary(const std::string& content_type) {
  const HeaderValue value = parse_header_value(content_type);
  if (!same_text_ignoring_case(value.token, "multipart/form-data")) return std::string();
  const std::string* boundary = value.param("boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::string();
  return *boundary;
}

// dash_boundary_ is matched once at the very start of the body. delimiter_ carries the preceding
// CRLF, so the line break before each later boundary is never counted as content.
MultipartReader::MultipartReader(std::string boundary, FormLimits limits, std::string staging_dir)
    : dash_boundary_("--" + boundary),
      delimiter_("\r\n--" + boundary),
      limits_(limits),
      staging_dir_(std::move(staging_dir)) {
  // With no boundary the reader has failed from the start, and every feed() returns false.
  if (boundary.empty()) outcome_ = Outcome::malformed;
}

MultipartReader::~MultipartReader() {
  if (file_) std::fclose(file_);
  for (const FormPart& part : parts_) {
    if (!part.path.empty()) util::remove_file(part.path);
  }
}

// received_ counts every byte, epilogue included, and is checked against the body cap before
// anything else. After the epilogue, bytes are still counted but discarded.
bool MultipartReader::feed(const char* data, std::size_t size) {
  if (outcome_ != Outcome::reading) return false;
  received_ += size;
  if (received_ > limits_.max_body_bytes) {
    fail(Outcome::too_large);
    return false;
  }
  if (state_ == State::epilogue) return true;
  pending_.append(data, size);
  process();
  return outcome_ == Outcome::reading;
}

// A body reaches complete only if the closing "--" was seen; a body that ends mid-part is
// malformed. Once an outcome is set, later calls return it unchanged.
MultipartReader::Outcome MultipartReader::finish() {
  if (outcome_ == Outcome::reading) {
    if (state_ == State::epilogue) {
      outcome_ = Outcome::complete;
    } else {
      fail(Outcome::malformed);
    }
  }
  return outcome_;
}

// Parts are handed over by move only after a complete outcome, so their staged files become the
// caller's to keep or delete.
std::vector<FormPart> MultipartReader::take_parts() {
  if (outcome_ != Outcome::complete) return {};
  return std::move(parts_);
}

// The open file is closed but not deleted: its part is already in parts_, so the destructor
// removes it. Clearing pending_ frees whatever was buffered.
void MultipartReader::fail(Outcome outcome) {
  outcome_ = outcome;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  pending_.clear();
}

void MultipartReader::process() {
  while (outcome_ == Outcome::reading) {
    switch (state_) {
      case State::preamble:
        // The body must begin directly with the dash-boundary; any text before it counts as
        // malformed here.
        if (pending_.size() < dash_boundary_.size()) return;
        if (pending_.compare(0, dash_boundary_.size(), dash_boundary_) != 0) {
          return fail(Outcome::malformed);
        }
        pending_.erase(0, dash_boundary_.size());
        state_ = State::after_delimiter;
        break;
      case State::after_delimiter:
        // After a boundary, "--" closes the body and CRLF opens a part; anything else is
        // malformed.
        if (pending_.size() < 2) return;
        if (pending_.compare(0, 2, "--") == 0) {
          pending_.clear();
          state_ = State::epilogue;
          return;
        }
        if (pending_.compare(0, 2, "\r\n") != 0) return fail(Outcome::malformed);
        pending_.erase(0, 2);
        state_ = State::part_head;
        break;
      case State::part_head: {
        std::string head;
        if (pending_.size() >= 2 && pending_.compare(0, 2, "\r\n") == 0) {
          pending_.erase(0, 2);  // a part without header lines
        } else {
          // An unfinished head waits for more bytes, but only up to the cap. For example, with a
          // cap of 1024, 1025 pending bytes without a blank line fail at once, which bounds how
          // much head is buffered.
          const std::size_t end = pending_.find("\r\n\r\n");
          if (end == std::string::npos) {
            if (pending_.size() > limits_.max_part_head_bytes) fail(Outcome::malformed);
            return;
          }
          if (end > limits_.max_part_head_bytes) return fail(Outcome::malformed);
          head = pending_.substr(0, end);
          pending_.erase(0, end + 4);
        }
        // start_part() has already set the outcome when it refuses.
        if (!start_part(head)) return;
        state_ = State::content;
        break;
      }
      case State::content: {
        const std::size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
          // The tail might be the start of the delimiter: it waits for the next bytes.
          const std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
          const std::size_t ready = pending_.size() - keep;
          if (ready > 0 && !emit(pending_.data(), ready)) return;
          pending_.erase(0, ready);
          return;
        }
        // The content before the delimiter is emitted, the part's file is closed, and the
        // delimiter is dropped. The next state then checks for "--" or CRLF.
        if (!emit(pending_.data(), at) || !end_part()) return;
        pending_.erase(0, at + delimiter_.size());
        state_ = State::after_delimiter;
        break;
      }
      case State::epilogue:
        pending_.clear();
        return;
    }
  }
}

bool MultipartReader::start_part(const std::string& head) {
  // The part count is checked before the head is parsed, and an excess counts as too_large.
  if (parts_.size() >= limits_.max_parts) {
    fail(Outcome::too_large);
    return false;
  }
  FormPart part;
  bool named = false;
  std::size_t begin = 0;
  // The `<=` lets the final line, which has no CRLF, be examined. It also makes an empty head
  // yield one empty line, which is skipped.
  while (begin <= head.size()) {
    std::size_t end = head.find("\r\n", begin);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(begin, end - begin);
    begin = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos ||
        !same_text_ignoring_case(trimmed(line.substr(0, colon)), "Content-Disposition")) {
      continue;
    }
    const HeaderValue value = parse_header_value(line.substr(colon + 1));
    // Only Content-Disposition lines with a form-data token count. Each one resets `named`, so the
    // last of them decides whether the part has a name.
    if (!same_text_ignoring_case(value.token, "form-data")) continue;
    const std::string* name = value.param("name");
    const std::string* filename = value.param("filename");
    named = name && !name->empty();
    if (named) part.name = *name;
    if (filename) part.filename = *filename;
  }
  if (!named) {
    fail(Outcome::malformed);
    return false;
  }
  // An empty filename, as in filename="", keeps the part in memory as text.
  if (!part.filename.empty()) {
    part.path = staging_dir_ + "/" + staged_file_name();
    // The "x" mode fails if the file already exists, so a name clash never overwrites a file; it
    // ends in storage_failed instead.
    file_ = std::fopen(part.path.c_str(), "wbx");
    if (!file_) {
      fail(Outcome::storage_failed);
      return false;
    }
  }
  // The part is added only after its file opened, so emit() writes through parts_.back() into this
  // part.
  parts_.push_back(std::move(part));
  return true;
}

// File parts only count their size here; the body cap bounds them. Text parts are capped per part
// and in total. Example: with a per-part cap of 100, a part holding 90 bytes that gets 20 more
// fails as too_large.
bool MultipartReader::emit(const char* data, std::size_t size) {
  FormPart& part = parts_.back();
  if (file_) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
      fail(Outcome::storage_failed);
      return false;
    }
    part.size += size;
    return true;
  }
  if (part.content.size() + size > limits_.max_text_bytes ||
      text_total_ + size > limits_.max_text_total_bytes) {
    fail(Outcome::too_large);
    return false;
  }
  part.content.append(data, size);
  text_total_ += size;
  return true;
}

// An error at close, where buffered writes may surface, fails the body with storage_failed.
bool MultipartReader::end_part() {
  if (!file_) return true;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) fail(Outcome::storage_failed);
  return closed;
}

}  // namespace vexel_service
