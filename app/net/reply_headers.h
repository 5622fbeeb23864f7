// The header blocks of one HTTP reply, fed line by line as libcurl hands them over. A new
// status line starts a new response, so after "100 Continue" or a followed redirect only the
// last response's status and headers remain. Bounded: past the caps add_line refuses.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace network {

// ASCII case-insensitive equality, as header names compare.
bool equals_ignoring_case(const std::string& a, const std::string& b);

class ReplyHeaders {
 public:
  static constexpr std::size_t kMaxBytes = 256 * 1024;
  static constexpr std::size_t kMaxCount = 512;

  // One line with or without its line break. False (and nothing stored) once the reply's
  // header lines together pass kMaxBytes or one response passes kMaxCount headers.
  bool add_line(const char* data, std::size_t length);

  int status_code() const { return status_code_; }  // 0 until a readable status line
  const std::string& status_line() const { return status_line_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  long long content_length() const { return content_length_; }  // -1 when not announced
  // Blocks ended that were neither interim (1xx) nor a redirect with a Location.
  unsigned final_blocks() const { return final_blocks_; }

 private:
  int status_code_ = 0;
  std::string status_line_;
  std::vector<std::pair<std::string, std::string>> headers_;
  long long content_length_ = -1;
  std::size_t bytes_ = 0;
  unsigned final_blocks_ = 0;
};

}  // namespace network
