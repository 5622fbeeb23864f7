// Whole-file helpers shared by the SDK and the app: existence, removal, line and byte
// files. None of them throws; failure comes back as false, null or an empty vector.
// Writers never leave an existing regular file truncated: they replace it whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace util {

// True when the file can be opened for reading.
bool file_exists(const std::string& path);

// True when the file was removed.
bool remove_file(const std::string& path);

// Writes every line (up to its first NUL, if any) followed by "\n". False when the file
// cannot be written completely; an existing regular file then keeps its old contents.
bool write_lines(const std::string& path, const std::vector<std::string>& lines);

// Writes the bytes as the whole file; same guarantees as write_lines.
bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

// Writes size bytes as the whole file; same guarantees as write_lines. A negative size,
// or a null pointer with a positive size, is refused.
bool write_file(const std::string& path, const char* data, int size);

// One entry per "\n"-terminated line, without the "\n". A file ending in "\n" gives a last
// empty entry and an empty file one empty entry; a missing file gives no entries.
std::vector<std::string> read_lines(const std::string& path);

// The whole file in a new array (release with delete[]) and its length in size; null with
// size untouched when the file cannot be read or is larger than an int can count.
char* read_file(const std::string& path, int& size);

// The whole of a regular file in out, up to an int's count of bytes; false for anything else
// (missing, a directory, a pipe or device, which are refused without blocking on them).
bool read_regular_file(const std::string& path, std::vector<unsigned char>& out);

// Creates the directory (mode 0755, one level) when it cannot be opened; failures are
// left for later file operations to notice.
void ensure_directory(const std::string& path);

}  // namespace util
