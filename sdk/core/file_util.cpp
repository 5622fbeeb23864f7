#include "sdk/core/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace util {
namespace {

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool close_checked(int fd) {
  // After a failed close the descriptor is gone anyway; retrying could close another one.
  return ::close(fd) == 0;
}

// A temporary name in the same directory, so that the final rename stays on one
// file system and is atomic.
std::string temporary_path_beside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 100) base.resize(100);  // keeps the name under the file-name limit
  return dir + "." + base + ".tmp" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool replace_regular_file(const std::string& path, const char* data, size_t size,
                          const struct stat* existing) {
  mode_t mode = existing ? (existing->st_mode & 07777) : 0666;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporary_path_beside(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  if (existing) ok = ::fchmod(fd, mode) == 0;  // the umask may have narrowed it
  ok = ok && write_all(fd, data, size);
  ok = ok && ::fsync(fd) == 0;
  ok = close_checked(fd) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Devices, pipes and the like are written where they are: renaming over them would
// replace the node itself for every later user.
bool write_in_place(const std::string& path, const char* data, size_t size) {
  // Non-blocking open, so that a pipe nobody reads fails instead of hanging.
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = ::fcntl(fd, F_GETFL);
  bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  ok = ok && write_all(fd, data, size);
  return close_checked(fd) && ok;
}

bool write_whole_file(const std::string& path, const char* data, size_t size) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    return replace_regular_file(path, data, size, nullptr);
  }
  if (S_ISREG(st.st_mode)) return replace_regular_file(path, data, size, &st);
  if (S_ISDIR(st.st_mode)) return false;
  if (S_ISLNK(st.st_mode)) {
    // Replace the file the link names, keeping the link.
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr),
                                                       &std::free);
    if (!target) return false;
    struct stat target_st;
    if (::lstat(target.get(), &target_st) != 0) return false;
    if (S_ISREG(target_st.st_mode))
      return replace_regular_file(target.get(), data, size, &target_st);
    if (S_ISDIR(target_st.st_mode)) return false;
    return write_in_place(target.get(), data, size);
  }
  return write_in_place(path, data, size);
}

}  // namespace

bool file_exists(const std::string& path) {
  std::ifstream in(path);
  return in.is_open();
}

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text.append(line.c_str());  // a line ends at its first NUL
    text.push_back('\n');
  }
  return write_whole_file(path, text.data(), text.size());
}

bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  return write_whole_file(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool write_file(const std::string& path, const char* data, int size) {
  if (size < 0 || (size > 0 && data == nullptr)) return false;
  return write_whole_file(path, data, static_cast<size_t>(size));
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  if (!in.is_open()) return lines;
  while (in.good()) {
    std::string line;
    std::getline(in, line);
    lines.push_back(line);
  }
  return lines;
}

char* read_file(const std::string& path, int& size) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return nullptr;
  std::streamoff end = in.tellg();
  if (end < 0 || end > INT_MAX) return nullptr;
  in.seekg(0);
  std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(end)]);
  if (end > 0 && !in.read(bytes.get(), end)) return nullptr;
  size = static_cast<int>(end);
  return bytes.release();
}

bool read_regular_file(const std::string& path, std::vector<unsigned char>& out) {
  // Non-blocking, so that opening a pipe without a writer returns at once; fstat then
  // refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT_MAX;
  std::vector<unsigned char> bytes;
  if (ok) bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank while it was read is not the file that was sized.
    if (n <= 0) ok = false;
    if (n > 0) done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (ok) out.swap(bytes);
  return ok;
}

void ensure_directory(const std::string& path) {
  if (DIR* dir = ::opendir(path.c_str())) {
    ::closedir(dir);
    return;
  }
  ::mkdir(path.c_str(), 0755);
}

}  // namespace util
