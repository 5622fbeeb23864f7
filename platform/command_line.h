// Strict parsing of option values for the command-line programs in tools/: the whole text
// must be the value, in range, or a UsageError says which option was wrong and why.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace platform {

class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A finite decimal number.
double parse_number_option(const std::string& option, const char* text);
// A whole number from minimum to maximum.
long parse_count_option(const std::string& option, const char* text, long minimum, long maximum);
// "WIDTHxHEIGHT", each side 1 to 16384.
void parse_size_option(const std::string& option, const char* text, int& width, int& height);

// The exit code of a program that was called wrongly.
constexpr int kUsageExitCode = 2;

// Prints "program: message" and the usage text to standard error; gives kUsageExitCode.
int report_usage_error(const char* program, const std::string& message, const char* usage);

// Walks the arguments: "--help" or "-h" prints the usage to standard output and gives 0;
// every other "--name" takes the next argument as its value and goes to on_option; any other
// argument goes to on_argument. A missing value, or a std::invalid_argument (UsageError
// included) thrown by a handler, is reported by report_usage_error, whose code it gives.
// Gives -1 when every argument was taken.
int parse_command_line(int argc, char** argv, const char* program, const char* usage,
                       const std::function<void(const std::string&, const char*)>& on_option,
                       const std::function<void(const std::string&)>& on_argument);

// The same for programs that take exactly one argument besides the options, stored in
// argument: a second one, or none, is a usage error naming what the argument is ("output
// directory"). Gives -1 when the command line was complete.
int parse_command_line(int argc, char** argv, const char* program, const char* usage,
                       const std::function<void(const std::string&, const char*)>& on_option,
                       const char* what, std::string& argument);

}  // namespace platform
