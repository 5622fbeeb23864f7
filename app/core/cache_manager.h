// The file cache for downloaded world files, SDK map files and image-target descriptors:
// at most 20 files in documents_path + "/cache", least recently used deleted first, with the
// order kept in "table.dat" there (one full path per line, least recently used first).
// Main thread only. Every path it lists, writes or deletes is a direct child of the cache
// folder; files are replaced whole through a temporary file, never left half-written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CacheManager {
 public:
  // Reads the index when there is one. Nothing is created until the first path lookup.
  // Throws std::invalid_argument when the folder path holds a line break or a zero byte,
  // which the index could not record.
  explicit CacheManager(const std::string& documents_path);

  // Full path of the file for a key; each creates the cache folder when it is missing.
  // Keys made of letters, digits, '.', '_' and '-' are used as they are; any other byte is
  // written as '%' and two upper-case hex digits, so every key stays one plain file name.
  std::string map_path(const std::string& key);
  std::string world_path(const std::string& world_id);
  // Named after the MD5 digest of the URL.
  std::string image_path(const std::string& url);

  // True when the file is present; a present file becomes the most recently used
  // (the index file learns the new order with the next store or clear).
  bool has_map(const std::string& key);
  bool has_world(const std::string& world_id);
  bool has_image(const std::string& url);

  // Writes the bytes as the key's file, lists it once as the most recently used, evicts
  // down to 20 files and rewrites the index. Returns the file's path, or "" when the file
  // could not be written (the table and the index are then unchanged).
  std::string put_map(const std::string& key, const char* bytes, std::size_t byte_count);
  std::string put_world(const std::string& world_id, const char* bytes, std::size_t byte_count);
  std::string put_image(const std::string& url, const char* bytes, std::size_t byte_count);

  // What clear did: files deleted, and listed files that could not be deleted (gone already,
  // or refused by the file system).
  struct ClearResult {
    std::size_t deleted = 0;
    std::size_t not_deleted = 0;
  };
  // Deletes every listed file and leaves an empty index.
  ClearResult clear();
  // Deletes one file of this cache (a damaged download) and forgets it; any other path is
  // left alone.
  void remove(const std::string& path);

 private:
  std::string entry_path(const char* prefix, const std::string& key);
  bool has(const std::string& path);
  std::string store(const std::string& path, const char* bytes, std::size_t byte_count);
  void load_table();
  void touch(const std::string& path);
  void evict();
  // Whether path names a file this cache could have written: a direct child of the
  // cache folder with one of the three entry prefixes and a plain encoded key.
  bool is_entry_path(const std::string& path) const;
  std::string cache_directory() const;

  int cache_maxsize_ = 20;
  std::string documents_path_;
  std::vector<std::string> table_;  // least recently used first, each path once
  std::string table_filename_;
};
