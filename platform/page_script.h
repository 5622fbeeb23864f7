// Values written into the scripts that the shell and the core run in the web page. Every text
// becomes one quoted string literal that no input can end early: the page gets data, never
// code. Pure functions, any thread.
#pragma once

#include <string>

namespace platform {

// The text as a single-quoted JavaScript string literal, quotes included. Backslashes, quotes,
// line breaks and every other control character are escaped, and so is everything outside
// ASCII (as \uXXXX, pairs above U+FFFF), so the script is plain ASCII whatever the text holds;
// bytes that are not UTF-8 become U+FFFD.
std::string js_string(const std::string& text);

// The number as "%f" writes it in the C locale ("1.500000", whatever the user's locale); "NaN"
// for what is not finite, which "%f" would write as an undefined name.
std::string js_number(double value);

}  // namespace platform
