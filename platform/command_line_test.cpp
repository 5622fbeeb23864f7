/*
 * Checks that the parsers accept exact, in-range text and refuse everything else, leaving their
 * outputs untouched. Checks that both walkers hand over options and arguments in order, give 0 for
 * help and 2 for misuse. The walker cases append each handler call to a string, so the expected
 * string shows what was taken before the walk stopped.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Pointers into args, which must outlive them.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The cast exists only because parse_command_line takes char**; the handlers here never write
  // through these pointers.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  return argv;
}

TEST(CommandLine, AcceptsWholeValuesInRange) {
  EXPECT_EQ(parse_number_option("--noise", "1.5"), 1.5);
  // Exact equality holds because strtod and the compiler both round "-2e-1" to the nearest double.
  EXPECT_EQ(parse_number_option("--noise", "-2e-1"), -0.2);
  EXPECT_EQ(parse_count_option("--frames", "600", 1, 1000), 600);
  EXPECT_EQ(parse_count_option("--frames", "1", 1, 1000), 1);
  int w = 0, h = 0;
  parse_size_option("--size", "640x480", w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(CommandLine, RefusesValuesWithTrailingTextOrOutOfRange) {
  // " " is refused because strtod converts nothing and leaves end on the space; "" is refused by
  // the first test.
  for (const char* text : {"", "1.5x", "nan", "inf", "1e999", " "}) {
    EXPECT_THROW(parse_number_option("--noise", text), UsageError) << "'" << text << "'";
  }
  // "12a" fails on trailing text, "1.5" stops at the '.', and "0" and "1001" fall just outside 1
  // to 1000.
  for (const char* text : {"", "0", "1001", "12a", "1.5", "-3", "99999999999999999999"}) {
    EXPECT_THROW(parse_count_option("--frames", text, 1, 1000), UsageError) << "'" << text << "'";
  }
  int w = 7, h = 9;
  // Covers a missing or extra side, signs, spaces on either side of a number, a side over 16384,
  // and a ten-digit side beyond the five-digit cap.
  for (const char* text : {"640", "640x", "640x480x2", "0x480", "640x-1", "20000x10", "640x480 ",
                           "4294967936x480", "+640x480", " 640x480", "640x 480"}) {
    EXPECT_THROW(parse_size_option("--size", text, w, h), UsageError) << "'" << text << "'";
  }
  EXPECT_EQ(w, 7);  // untouched on failure
  try {
    parse_count_option("--frames", "x", 1, 1000);
  } catch (const UsageError& e) {
    // The message joins the option, the range and the raw text in quotes.
    EXPECT_STREQ(e.what(), "--frames needs a whole number from 1 to 1000, not 'x'");
  }
}

TEST(CommandLine, HandsOptionsAndArgumentsOverAndReportsMisuse) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string taken;
  } cases[] = {
      {{"prog", "dir", "--frames", "3"}, -1, "arg dir;--frames=3;"},
      {{"prog", "--frames", "3", "--help", "--bad"}, 0, "--frames=3;"},
      {{"prog", "--frames"}, 2, ""},
      {{"prog", "--frames", "x"}, 2, ""},
      {{"prog", "--unknown", "1"}, 2, ""},
  };
  // Traces: "--help" after "--frames 3" gives 0 with --frames already taken and "--bad" never
  // seen; "--frames" with no value gives 2; "x" makes parse_count_option throw inside the handler,
  // which also gives 2.
  for (const Case& c : cases) {
    std::vector<char*> argv = argv_of(c.args);
    std::string taken;
    const int code = parse_command_line(
        static_cast<int>(argv.size()), argv.data(), "prog", "usage\n",
        [&](const std::string& option, const char* value) {
          // The walker accepts any "--name", so unknown options are refused here in the handler.
          if (option != "--frames") throw UsageError("unknown option " + option);
          // The range is 1 to 9, so "3" is taken and recorded as "--frames=3;".
          taken += option + "=" + std::to_string(parse_count_option(option, value, 1, 9)) + ";";
        },
        [&](const std::string& arg) { taken += "arg " + arg + ";"; });
    // Streams the argument count to show which case failed.
    EXPECT_EQ(code, c.code) << c.args.size();
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(CommandLine, TakesExactlyOneArgumentWhenOneIsAskedFor) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string argument;
  } cases[] = {
      {{"prog", "--frames", "3", "dir"}, -1, "dir"},
      {{"prog", "--frames", "3"}, 2, ""},
      {{"prog", "one", "two"}, 2, "one"},
      {{"prog", "--help"}, 0, ""},
      {{"prog", "--unknown", "1", "dir"}, 2, ""},
  };
  // Traces: "one two" stores "one", then throws on "two", giving 2 with "one" kept; "--frames 3"
  // alone walks to -1 with nothing stored and so reports "no directory given"; "--unknown" throws
  // before "dir" is reached.
  for (const Case& c : cases) {
    std::vector<char*> argv = argv_of(c.args);
    std::string argument;
    const int code = parse_command_line(
        static_cast<int>(argv.size()), argv.data(), "prog", "usage\n",
        [&](const std::string& option, const char* value) {
          if (option != "--frames") throw UsageError("unknown option " + option);
          // Parsed only so that a bad value throws; the result is not kept.
          parse_count_option(option, value, 1, 9);
        },
        "directory", argument);
    EXPECT_EQ(code, c.code) << c.args.size();
    EXPECT_EQ(argument, c.argument) << c.args.size();
  }
}

}  // namespace
}  // namespace platform
