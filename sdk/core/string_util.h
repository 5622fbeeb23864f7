// printf-style formatting and splitting of byte strings. Pure functions, no state,
// safe on any thread.
#pragma once

#include <string>
#include <vector>

namespace util {

// Formats into a 2048-byte buffer: the result holds at most 2047 characters.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Pieces between non-overlapping occurrences of the whole delimiter, left to right; empty
// pieces stay and the last piece runs to the end. An empty delimiter gives the whole text.
std::vector<std::string> split_on_string(const std::string& text, const std::string& delimiter);

// With exactly one delimiter character: the pieces between its occurrences, a run of
// adjacent ones counting as one, keeping the empty piece before a leading and after a
// trailing run. Otherwise split_on_string with delimiters as one string.
std::vector<std::string> split(const std::string& text, const std::string& delimiters);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as "%" and two
// upper-case hex digits, so the text stays one value of a URL or link: it can end no field
// and start no other.
std::string percent_encode(const std::string& text);

}  // namespace util
