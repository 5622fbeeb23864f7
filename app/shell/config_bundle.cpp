#include "app/shell/config_bundle.h"

#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace shell {

namespace {

namespace fs = std::filesystem;

struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};

// Relative, no ".." or empty component, no backslash: it cannot name a place outside the folder.
bool safe_entry_name(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == ".." || part == "." || (part.empty() && end != name.size())) return false;
    start = end + 1;
  }
  return true;
}

void extract_all(void* zip, const fs::path& folder) {
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) throw ConfigBundleError("unreadable archive");
  if (global.number_entry > kMaxBundleEntries) {
    throw ConfigBundleError("archive has " + std::to_string(global.number_entry) +
                            " entries, more than " + std::to_string(kMaxBundleEntries));
  }
  std::size_t total = 0;
  int status = unzGoToFirstFile(zip);
  for (std::size_t index = 0; status == UNZ_OK; ++index, status = unzGoToNextFile(zip)) {
    if (index >= kMaxBundleEntries) throw ConfigBundleError("too many archive entries");
    unz_file_info64 info{};
    char name_buffer[512] = {};
    if (unzGetCurrentFileInfo64(zip, &info, name_buffer, sizeof(name_buffer) - 1, nullptr, 0,
                                nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof(name_buffer)) {
      throw ConfigBundleError("unreadable entry name");
    }
    const std::string name(name_buffer);
    if (!safe_entry_name(name)) throw ConfigBundleError("entry name leaves the folder: " + name);
    const fs::path target = folder / name;
    if (name.back() == '/') {
      fs::create_directories(target);
      continue;
    }
    if (info.uncompressed_size > kMaxBundleEntryBytes ||
        total + info.uncompressed_size > kMaxBundleTotalBytes) {
      throw ConfigBundleError("entry too large: " + name);
    }
    fs::create_directories(target.parent_path());
    if (unzOpenCurrentFile(zip) != UNZ_OK) throw ConfigBundleError("cannot open entry " + name);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(64 * 1024);
    std::size_t written = 0;
    int got = 0;
    // The announced size is not trusted: the bytes actually read are counted against the caps.
    while ((got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) >
           0) {
      written += static_cast<std::size_t>(got);
      if (written > kMaxBundleEntryBytes || total + written > kMaxBundleTotalBytes) {
        unzCloseCurrentFile(zip);
        throw ConfigBundleError("entry too large: " + name);
      }
      out.write(buffer.data(), got);
    }
    const int closed = unzCloseCurrentFile(zip);
    if (got < 0 || closed != UNZ_OK) throw ConfigBundleError("damaged entry " + name);
    out.close();
    if (!out) throw ConfigBundleError("cannot write " + target.string());
    total += written;
  }
  if (status != UNZ_END_OF_LIST_OF_FILE) throw ConfigBundleError("damaged archive directory");
}

}  // namespace

void unpack_config_bundle(const std::string& zip_path, const std::string& folder) {
  std::unique_ptr<void, ZipCloser> zip(unzOpen64(zip_path.c_str()));
  if (!zip) throw ConfigBundleError("not a zip archive: " + zip_path);
  const fs::path partial = folder + ".partial";
  std::error_code ignored;
  fs::remove_all(partial, ignored);
  try {
    fs::create_directories(partial);
    extract_all(zip.get(), partial);
  } catch (const fs::filesystem_error& e) {
    fs::remove_all(partial, ignored);
    throw ConfigBundleError(e.what());
  } catch (...) {
    fs::remove_all(partial, ignored);
    throw;
  }
  fs::remove_all(folder, ignored);
  fs::rename(partial, folder);
}

}  // namespace shell
