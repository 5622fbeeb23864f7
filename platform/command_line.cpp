/*
 * Strict option-value parsers and a walker over argv. Each parser demands that the whole text is
 * the value and that it is in range; otherwise it throws UsageError. The walker catches that error
 * as std::invalid_argument and turns it into a usage report with exit code 2. The one-argument
 * overload wraps the walker with an on_argument handler that stores into the caller's string and
 * throws on a second argument.
 */
#include "platform/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace platform {

double parse_number_option(const std::string& option, const char* text) {
  char* end = nullptr;
  // strtod sets errno only on failure, so a leftover ERANGE from an earlier call would otherwise
  // refuse a good value.
  errno = 0;
  const double value = std::strtod(text, &end);
  // *text refuses "", *end refuses trailing text such as "1.5x", ERANGE refuses overflow such as
  // "1e999", and isfinite refuses "nan" and "inf", which strtod itself accepts.
  if (*text == '\0' || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    throw UsageError(option + " needs a number, not '" + text + "'");
  }
  return value;
}

long parse_count_option(const std::string& option, const char* text, long minimum, long maximum) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // strtol takes a sign, so "-3" parses and is then refused by minimum 1; "99999999999999999999"
  // overflows long and sets ERANGE.
  if (*text == '\0' || *end != '\0' || errno == ERANGE || value < minimum || value > maximum) {
    throw UsageError(option + " needs a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not '" + text + "'");
  }
  return value;
}

void parse_size_option(const std::string& option, const char* text, int& width, int& height) {
  // Each side must be digits only, at most five of them: a scanf conversion would wrap a
  // number too large for an int into an accepted size.
  auto side = [](const std::string& digits) {
    // Five digits cap a side at 99999, inside an int, so stoi cannot throw; a sign or space fails
    // the digit check.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return 0;
    }
    return std::stoi(digits);
  };
  const std::string value = text;
  const std::size_t x = value.find('x');
  // Without an 'x' both sides stay 0 and are refused; find takes the first 'x', so "640x480x2"
  // leaves "480x2" as the height, which fails the digit check.
  const int w = x == std::string::npos ? 0 : side(value.substr(0, x));
  const int h = x == std::string::npos ? 0 : side(value.substr(x + 1));
  if (w < 1 || h < 1 || w > 16384 || h > 16384) {
    throw UsageError(option + " needs WIDTHxHEIGHT with sides 1 to 16384, not '" + text + "'");
  }
  // Written only after every check, so width and height keep their old values on failure.
  width = w;
  height = h;
}

int report_usage_error(const char* program, const std::string& message, const char* usage) {
  std::cerr << program << ": " << message << "\n" << usage;
  return kUsageExitCode;
}

int parse_command_line(int argc, char** argv, const char* program, const char* usage,
                       const std::function<void(const std::string&, const char*)>& on_option,
                       const std::function<void(const std::string&)>& on_argument) {
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--help" || arg == "-h") {
        std::cout << usage;
        return 0;
      }
      // rfind at position 0 is a prefix test; "-x" (other than "-h") and "-" go to on_argument.
      if (arg.rfind("--", 0) != 0) {
        on_argument(arg);
      } else if (i + 1 < argc) {
        // The next argument is taken even if it starts with "--", so "--out --help" gives "--help"
        // as the value of --out.
        on_option(arg, argv[++i]);
      } else {
        // UsageError derives from std::invalid_argument, so it lands in the same catch as errors
        // thrown by the handlers.
        throw UsageError(arg + " needs a value");
      }
    }
  } catch (const std::invalid_argument& e) {
    return report_usage_error(program, e.what(), usage);
  }
  // -1 tells the caller to carry on; 0 and kUsageExitCode are exit codes.
  return -1;
}

int parse_command_line(int argc, char** argv, const char* program, const char* usage,
                       const std::function<void(const std::string&, const char*)>& on_option,
                       const char* what, std::string& argument) {
  const int code =
      parse_command_line(argc, argv, program, usage, on_option, [&](const std::string& arg) {
        // Throwing inside the handler stops the walk at the second argument, and the walker
        // reports it.
        if (!argument.empty()) throw UsageError(std::string("more than one ") + what + " given");
        argument = arg;
      });
  // A code of 0 or more is help or an error already reported, and -1 with a stored argument is
  // success; only -1 with nothing stored reports "no <what> given".
  if (code >= 0 || !argument.empty()) return code;
  return report_usage_error(program, std::string("no ") + what + " given", usage);
}

}  // namespace platform
