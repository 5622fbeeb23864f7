#include "app/core/cache_manager.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "app/core/md5_digest.h"
#include "sdk/core/file_util.h"

namespace {

const char kMapPrefix[] = "map_";
const char kWorldPrefix[] = "world_";
const char kImagePrefix[] = "image_";

bool is_plain_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Ids come from links and the web service. Percent-encoding keeps ordinary ids as they are
// and maps every other id to a distinct name without '/', line breaks or zero bytes.
std::string encode_key(const std::string& key) {
  static const char digits[] = "0123456789ABCDEF";
  std::string name;
  name.reserve(key.size());
  for (char c : key) {
    if (is_plain_byte(c)) {
      name.push_back(c);
    } else {
      const unsigned char b = static_cast<unsigned char>(c);
      name.push_back('%');
      name.push_back(digits[b >> 4]);
      name.push_back(digits[b & 15]);
    }
  }
  return name;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// An absolute folder path without a trailing separator ("" for the root).
std::string normalised_folder(const std::string& path) {
  if (path.empty() || path.find('\n') != std::string::npos ||
      path.find('\0') != std::string::npos) {
    throw std::invalid_argument("cache: unusable documents folder path");
  }
  std::string folder = std::filesystem::absolute(path).lexically_normal().string();
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

CacheManager::CacheManager(const std::string& documents_path)
    : documents_path_(normalised_folder(documents_path)),
      table_filename_(documents_path_ + "/cache/table.dat") {
  load_table();
}

std::string CacheManager::cache_directory() const {
  return documents_path_ + "/cache";
}

std::string CacheManager::entry_path(const char* prefix, const std::string& key) {
  util::ensure_directory(cache_directory());
  return cache_directory() + "/" + prefix + encode_key(key);
}

std::string CacheManager::map_path(const std::string& key) {
  return entry_path(kMapPrefix, key);
}

std::string CacheManager::world_path(const std::string& world_id) {
  return entry_path(kWorldPrefix, world_id);
}

std::string CacheManager::image_path(const std::string& url) {
  return entry_path(kImagePrefix, Md5Digest(url).hex());
}

bool CacheManager::has_map(const std::string& key) {
  return has(map_path(key));
}
bool CacheManager::has_world(const std::string& world_id) {
  return has(world_path(world_id));
}
bool CacheManager::has_image(const std::string& url) {
  return has(image_path(url));
}

std::string CacheManager::put_map(const std::string& key, const char* bytes,
                                  std::size_t byte_count) {
  return store(map_path(key), bytes, byte_count);
}

std::string CacheManager::put_world(const std::string& world_id, const char* bytes,
                                    std::size_t byte_count) {
  return store(world_path(world_id), bytes, byte_count);
}

std::string CacheManager::put_image(const std::string& url, const char* bytes,
                                    std::size_t byte_count) {
  return store(image_path(url), bytes, byte_count);
}

bool CacheManager::has(const std::string& path) {
  if (!util::file_exists(path)) return false;
  touch(path);
  return true;
}

std::string CacheManager::store(const std::string& path, const char* bytes,
                                std::size_t byte_count) {
  if (byte_count > static_cast<std::size_t>(INT_MAX)) return std::string();
  if (!util::write_file(path, bytes, static_cast<int>(byte_count))) return std::string();
  // One entry per path: a second entry would let the eviction of the older one delete
  // the file that the newer one still lists.
  table_.erase(std::remove(table_.begin(), table_.end(), path), table_.end());
  table_.push_back(path);
  evict();
  util::write_lines(table_filename_, table_);
  return path;
}

void CacheManager::load_table() {
  if (!util::file_exists(table_filename_)) {
    // Creates nothing when the cache folder does not exist yet.
    util::write_lines(table_filename_, {});
    return;
  }
  // Lines that do not name a present file of this cache are dropped, so that an edited or
  // damaged index can never make eviction or clear delete anything else. A path listed
  // twice keeps its later, more recent place.
  for (const std::string& line : util::read_lines(table_filename_)) {
    if (!is_entry_path(line) || !util::file_exists(line)) continue;
    table_.erase(std::remove(table_.begin(), table_.end(), line), table_.end());
    table_.push_back(line);
  }
}

void CacheManager::touch(const std::string& path) {
  auto it = std::find(table_.begin(), table_.end(), path);
  if (it == table_.end()) return;
  table_.erase(it);
  table_.push_back(path);
}

void CacheManager::evict() {
  while (table_.size() > static_cast<std::size_t>(cache_maxsize_)) {
    if (is_entry_path(table_.front())) util::remove_file(table_.front());
    table_.erase(table_.begin());
  }
}

CacheManager::ClearResult CacheManager::clear() {
  ClearResult result;
  for (const std::string& path : table_) {
    if (is_entry_path(path) && util::remove_file(path)) {
      ++result.deleted;
    } else {
      ++result.not_deleted;
    }
  }
  table_.clear();
  util::write_lines(table_filename_, table_);
  return result;
}

void CacheManager::remove(const std::string& path) {
  if (!is_entry_path(path)) return;
  util::remove_file(path);
  table_.erase(std::remove(table_.begin(), table_.end(), path), table_.end());
  util::write_lines(table_filename_, table_);
}

bool CacheManager::is_entry_path(const std::string& path) const {
  const std::string folder = cache_directory() + "/";
  if (!starts_with(path, folder)) return false;
  const std::string name = path.substr(folder.size());
  std::size_t key_start = 0;
  for (const char* prefix : {kMapPrefix, kWorldPrefix, kImagePrefix}) {
    if (starts_with(name, prefix)) key_start = std::char_traits<char>::length(prefix);
  }
  if (key_start == 0) return false;
  return std::all_of(name.begin() + key_start, name.end(),
                     [](char c) { return is_plain_byte(c) || c == '%'; });
}
