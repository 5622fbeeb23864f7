/*
 * Builds a zip archive with minizip in a temporary folder, adding one deflated entry per pair in
 * the given order, and returns the finished file's bytes.
 */
#include "app/shell/testing/zip_writer.h"

#include <minizip/zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sdk/core/testing/temp_directory.h"

namespace shell_testing {

std::string make_zip(const ZipEntries& entries) {
  const util::testing::TempDirectory folder;
  const std::string path = folder.file("archive.zip");
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, contents] : entries) {
    zip_fileinfo info{};
    // The last argument asks for zip64 headers only when the contents reach 0xffffffff bytes.
    // Opening, writing and closing the entry count as one step, so a failure in any of them fails
    // the whole entry.
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, contents.size() >= 0xffffffffu) != ZIP_OK ||
        zipWriteInFileInZip(zip, contents.data(), static_cast<unsigned>(contents.size())) !=
            ZIP_OK ||
        zipCloseFileInZip(zip) != ZIP_OK) {
      // The archive is closed before the throw so that its file handle is not left open.
      zipClose(zip, nullptr);
      throw std::runtime_error("cannot add " + name);
    }
  }
  if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path);
  // The file is read back only after zipClose, because minizip writes the archive's central
  // directory on close.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace shell_testing
