/*
 * Checks that ReplyHeaders keeps only the last response of a reply and refuses input past its
 * caps. A table of line sequences is fed through feed(), and each case's status, length, final
 * block count and header count are compared with the case index attached to the failure message. A
 * separate test fills the header count to exactly kMaxCount, then sends one line longer than
 * kMaxBytes.
 */
#include "app/net/reply_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace network {
namespace {

// Every line of a case must be accepted; a refusal fails the test here, not in the caller.
ReplyHeaders feed(const std::vector<std::string>& lines) {
  ReplyHeaders headers;
  for (const std::string& line : lines) EXPECT_TRUE(headers.add_line(line.data(), line.size()));
  return headers;
}

TEST(ReplyHeadersTest, KeepsTheLastResponseOnly) {
  struct Case {
    std::vector<std::string> lines;
    int status;
    long long length;
    unsigned final_blocks;
    std::size_t header_count;
  };
  // In the redirect case the 302 block with Location is not counted, and the 404 status line
  // clears its two headers and its length, leaving 0 headers and -1. The last two cases never send
  // a blank line, so no block is counted.
  const std::vector<Case> cases = {
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"}, 200, 12, 1, 1},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "X: y\r\n", "\r\n"},
       201,
       -1,
       1,
       1},
      {{"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "Content-Length: 5\r\n", "\r\n",
        "HTTP/1.1 404 Not Found\r\n", "\r\n"},
       404,
       -1,
       1,
       0},
      // A 3xx without a Location is the final answer.
      {{"HTTP/1.1 304 Not Modified\r\n", "\r\n"}, 304, -1, 1, 0},
      {{"HTTP/2 200\r\n", "content-length:  7 \r\n", "\r\n"}, 200, 7, 1, 1},
      // Unreadable status and lengths leave the neutral values.
      {{"HTTP/1.1 2x0 Odd\r\n", "Content-Length: -3\r\n", "\r\n"}, 0, -1, 1, 1},
      {{"HTTP/1.1 200 OK\r\n", "Content-Length: 1234567890123456789012\r\n", "no colon\r\n"},
       200,
       -1,
       0,
       1},
      {{"HTTP/1.1\r\n"}, 0, -1, 0, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ReplyHeaders h = feed(cases[i].lines);
    EXPECT_EQ(h.status_code(), cases[i].status) << i;
    EXPECT_EQ(h.content_length(), cases[i].length) << i;
    EXPECT_EQ(h.final_blocks(), cases[i].final_blocks) << i;
    EXPECT_EQ(h.headers().size(), cases[i].header_count) << i;
  }
  // The stored status line is trimmed of its CR LF.
  EXPECT_EQ(feed(cases[1].lines).status_line(), "HTTP/1.1 201 Created");
  EXPECT_EQ(feed(cases[4].lines).headers()[0].second, "7");
}

TEST(ReplyHeadersTest, RefusesHeadersPastTheCaps) {
  ReplyHeaders many;
  std::string status = "HTTP/1.1 200 OK\r\n";
  ASSERT_TRUE(many.add_line(status.data(), status.size()));
  std::string line = "X-A: b\r\n";
  // Exactly kMaxCount headers are accepted; the next one is refused because the count check comes
  // before insertion.
  for (std::size_t i = 0; i < ReplyHeaders::kMaxCount; ++i) {
    ASSERT_TRUE(many.add_line(line.data(), line.size()));
  }
  EXPECT_FALSE(many.add_line(line.data(), line.size()));
  EXPECT_EQ(many.headers().size(), ReplyHeaders::kMaxCount);

  ReplyHeaders big;
  std::string huge = "X-Big: " + std::string(ReplyHeaders::kMaxBytes, 'v') + "\r\n";
  // A single line longer than kMaxBytes is refused before anything is parsed, so no header is
  // stored.
  EXPECT_FALSE(big.add_line(huge.data(), huge.size()));
  EXPECT_TRUE(big.headers().empty());
}

}  // namespace
}  // namespace network
