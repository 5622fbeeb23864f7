// Test support: writes big-endian NBT bytes, well-formed through the named helpers or
// deliberately broken through the raw put_ calls, for reader tests, fixtures and fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nbt {

class NbtWriter {
 public:
  // Raw payload pieces, big-endian.
  NbtWriter& put_u8(std::uint8_t v);
  NbtWriter& put_i16(std::int16_t v);
  NbtWriter& put_i32(std::int32_t v);
  NbtWriter& put_i64(std::int64_t v);
  NbtWriter& put_f32(float v);
  NbtWriter& put_f64(double v);
  NbtWriter& put_string(const std::string& s);  // u16 length, then the bytes
  NbtWriter& put_raw(const std::vector<std::uint8_t>& bytes);

  // Type byte and name of a named tag.
  NbtWriter& header(std::uint8_t type, const std::string& name);

  NbtWriter& byte(const std::string& name, std::uint8_t v);
  NbtWriter& short_(const std::string& name, std::int16_t v);
  NbtWriter& int_(const std::string& name, std::int32_t v);
  NbtWriter& long_(const std::string& name, std::int64_t v);
  NbtWriter& float_(const std::string& name, float v);
  NbtWriter& double_(const std::string& name, double v);
  NbtWriter& string(const std::string& name, const std::string& v);
  NbtWriter& byte_array(const std::string& name, const std::vector<std::uint8_t>& v);
  NbtWriter& int_array(const std::string& name, const std::vector<std::int32_t>& v);
  NbtWriter& begin_compound(const std::string& name);
  // The payloads of the elements follow, written by the caller without type or name.
  NbtWriter& begin_list(const std::string& name, std::uint8_t element_type, std::int32_t count);
  NbtWriter& end();  // End tag: closes a compound or a compound list element

  const std::vector<std::uint8_t>& bytes() const { return out_; }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace nbt
