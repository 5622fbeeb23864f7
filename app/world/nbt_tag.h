// Tag objects of a named binary tree (NBT) as saved block worlds store their chunks.
// A compound keeps member values by payload type and name; lists and compounds are shared
// with whoever looks them up, arrays are shared buffers. Tags are immutable once read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nbt {

enum TagType : std::uint8_t {
  kEnd = 0,
  kByte = 1,
  kShort = 2,
  kInt = 3,
  kLong = 4,
  kFloat = 5,
  kDouble = 6,
  kByteArray = 7,
  kString = 8,
  kList = 9,
  kCompound = 10,
  kIntArray = 11,
};

// Codes at or above this are not tag types.
constexpr std::uint8_t kTagTypeCount = 12;

using ByteBuffer = std::shared_ptr<std::vector<std::uint8_t>>;
using IntBuffer = std::shared_ptr<std::vector<std::int32_t>>;

class Tag {
 public:
  Tag(std::uint8_t type_code, std::string tag_name) : type(type_code), name(std::move(tag_name)) {}
  virtual ~Tag() = default;

  std::uint8_t type;
  std::string name;
};

class EndTag : public Tag {
 public:
  EndTag() : Tag(kEnd, std::string()) {}
};

template <std::uint8_t Code, typename T>
class ValueTag : public Tag {
 public:
  explicit ValueTag(std::string tag_name) : Tag(Code, std::move(tag_name)) {}
  T value{};
};

using ByteTag = ValueTag<kByte, std::uint8_t>;
using ShortTag = ValueTag<kShort, std::int16_t>;
using IntTag = ValueTag<kInt, std::int32_t>;
using LongTag = ValueTag<kLong, std::int64_t>;
using FloatTag = ValueTag<kFloat, float>;
using DoubleTag = ValueTag<kDouble, double>;
using StringTag = ValueTag<kString, std::string>;

// An array payload of exactly n items in a buffer shared with every compound that holds it.
template <std::uint8_t Code, typename T>
class ArrayTag : public Tag {
 public:
  ArrayTag(std::string tag_name, std::size_t count)
      : Tag(Code, std::move(tag_name)), data(std::make_shared<std::vector<T>>(count)) {}
  std::shared_ptr<std::vector<T>> data;
};

using ByteArrayTag = ArrayTag<kByteArray, std::uint8_t>;
using IntArrayTag = ArrayTag<kIntArray, std::int32_t>;

class ListTag : public Tag {
 public:
  ListTag(std::string tag_name, std::int32_t element_type_code, std::size_t count)
      : Tag(kList, std::move(tag_name)), element_type(element_type_code) {
    elements.reserve(count);
  }
  std::vector<std::shared_ptr<Tag>> elements;
  std::int32_t element_type;
};

class CompoundTag : public Tag {
 public:
  explicit CompoundTag(std::string tag_name) : Tag(kCompound, std::move(tag_name)) {}

  // Lookups by member name; an absent member gives 0 or an empty pointer.
  unsigned get_byte(const std::string& key) const;
  std::int32_t get_int(const std::string& key) const;
  std::shared_ptr<CompoundTag> get_compound(const std::string& key) const;
  std::shared_ptr<ListTag> get_list(const std::string& key) const;
  ByteBuffer get_byte_array(const std::string& key) const;
  IntBuffer get_int_array(const std::string& key) const;

  // Copies the value of a scalar, string or array tag; ignores lists and compounds.
  void add_tag(const Tag& tag);
  void add_compound(std::shared_ptr<CompoundTag> tag);
  void add_list(std::shared_ptr<ListTag> tag);

  std::map<std::string, std::uint8_t> bytes;
  std::map<std::string, std::int16_t> shorts;
  std::map<std::string, std::int32_t> ints;
  std::map<std::string, std::int64_t> longs;
  std::map<std::string, ByteBuffer> byte_arrays;
  std::map<std::string, IntBuffer> int_arrays;
  std::map<std::string, float> floats;
  std::map<std::string, double> doubles;
  std::map<std::string, std::shared_ptr<ListTag>> lists;
  std::map<std::string, std::string> strings;
  std::map<std::string, std::shared_ptr<CompoundTag>> compounds;
};

}  // namespace nbt
