/*
 * Appends NBT bytes to one growing buffer, and every call returns the writer so calls chain. A
 * named helper writes a header (type byte, then a u16-length name) and then its payload through
 * the big-endian put_ calls. Nothing tracks nesting: begin_compound and begin_list only write
 * headers. Callers must close each compound and each compound list element with end(), and must
 * write exactly as many elements as a list's count says.
 */
#include "app/world/testing/nbt_writer.h"

#include <cstring>

#include "app/world/nbt_tag.h"

namespace nbt {

NbtWriter& NbtWriter::put_u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

// Casting to unsigned first keeps the shifts defined for negatives: -2 becomes 0xFFFE and is
// written FF FE.
NbtWriter& NbtWriter::put_i16(std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out_.push_back(static_cast<std::uint8_t>(u >> 8));
  out_.push_back(static_cast<std::uint8_t>(u));
  return *this;
}

NbtWriter& NbtWriter::put_i32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8)
    out_.push_back(static_cast<std::uint8_t>(u >> shift));
  return *this;
}

NbtWriter& NbtWriter::put_i64(std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  for (int shift = 56; shift >= 0; shift -= 8)
    out_.push_back(static_cast<std::uint8_t>(u >> shift));
  return *this;
}

NbtWriter& NbtWriter::put_f32(float v) {
  std::int32_t bits;
  // memcpy copies the float's bit pattern without an aliasing cast, so 1.0f goes out as 3F 80 00
  // 00.
  std::memcpy(&bits, &v, sizeof bits);
  return put_i32(bits);
}

NbtWriter& NbtWriter::put_f64(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return put_i64(bits);
}

NbtWriter& NbtWriter::put_string(const std::string& s) {
  // The length counts bytes of the string, not characters.
  put_i16(static_cast<std::int16_t>(s.size()));
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}

NbtWriter& NbtWriter::put_raw(const std::vector<std::uint8_t>& bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

NbtWriter& NbtWriter::header(std::uint8_t type, const std::string& name) {
  return put_u8(type).put_string(name);
}

NbtWriter& NbtWriter::byte(const std::string& name, std::uint8_t v) {
  return header(kByte, name).put_u8(v);
}
NbtWriter& NbtWriter::short_(const std::string& name, std::int16_t v) {
  return header(kShort, name).put_i16(v);
}
NbtWriter& NbtWriter::int_(const std::string& name, std::int32_t v) {
  return header(kInt, name).put_i32(v);
}
NbtWriter& NbtWriter::long_(const std::string& name, std::int64_t v) {
  return header(kLong, name).put_i64(v);
}
NbtWriter& NbtWriter::float_(const std::string& name, float v) {
  return header(kFloat, name).put_f32(v);
}
NbtWriter& NbtWriter::double_(const std::string& name, double v) {
  return header(kDouble, name).put_f64(v);
}
NbtWriter& NbtWriter::string(const std::string& name, const std::string& v) {
  return header(kString, name).put_string(v);
}

NbtWriter& NbtWriter::byte_array(const std::string& name, const std::vector<std::uint8_t>& v) {
  // The element count comes first as a signed 32-bit number, then the raw bytes.
  header(kByteArray, name).put_i32(static_cast<std::int32_t>(v.size()));
  return put_raw(v);
}

NbtWriter& NbtWriter::int_array(const std::string& name, const std::vector<std::int32_t>& v) {
  // The count is of elements, and each takes 4 bytes, so 256 heights write 1024 payload bytes
  // after the count.
  header(kIntArray, name).put_i32(static_cast<std::int32_t>(v.size()));
  for (std::int32_t x : v) put_i32(x);
  return *this;
}

NbtWriter& NbtWriter::begin_compound(const std::string& name) {
  return header(kCompound, name);
}

NbtWriter& NbtWriter::begin_list(const std::string& name, std::uint8_t element_type,
                                 std::int32_t count) {
  // The element type byte and the count follow the name; no element is written here.
  return header(kList, name).put_u8(element_type).put_i32(count);
}

// An end tag is a single type byte with no name or payload.
NbtWriter& NbtWriter::end() {
  return put_u8(kEnd);
}

}  // namespace nbt
