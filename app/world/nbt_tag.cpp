/*
 * Implements CompoundTag's lookups and inserts over its per-type maps. Getters return the stored
 * value, or a value-initialized default when the name is absent: 0 for numbers, a null pointer for
 * lists, compounds and buffers. add_tag switches on the tag's type code to copy a scalar, string
 * or buffer pointer into the matching map. Lists and compounds enter only through add_list and
 * add_compound, as shared pointers.
 */
#include "app/world/nbt_tag.h"

namespace nbt {
namespace {

// Does one map lookup; a value-initialized mapped_type is 0 for numbers and an empty shared_ptr
// for pointer types.
template <typename Map>
typename Map::mapped_type find_or_default(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace

unsigned CompoundTag::get_byte(const std::string& key) const {
  return find_or_default(bytes, key);
}

std::int32_t CompoundTag::get_int(const std::string& key) const {
  return find_or_default(ints, key);
}

std::shared_ptr<CompoundTag> CompoundTag::get_compound(const std::string& key) const {
  return find_or_default(compounds, key);
}

std::shared_ptr<ListTag> CompoundTag::get_list(const std::string& key) const {
  return find_or_default(lists, key);
}

ByteBuffer CompoundTag::get_byte_array(const std::string& key) const {
  return find_or_default(byte_arrays, key);
}

IntBuffer CompoundTag::get_int_array(const std::string& key) const {
  return find_or_default(int_arrays, key);
}

// Chooses the map by the type field alone, so each static_cast relies on that field matching the
// object's class. A later member with the same type and name overwrites the earlier one.
void CompoundTag::add_tag(const Tag& tag) {
  switch (tag.type) {
    case kByte:
      bytes[tag.name] = static_cast<const ByteTag&>(tag).value;
      break;
    case kShort:
      shorts[tag.name] = static_cast<const ShortTag&>(tag).value;
      break;
    case kInt:
      ints[tag.name] = static_cast<const IntTag&>(tag).value;
      break;
    case kLong:
      longs[tag.name] = static_cast<const LongTag&>(tag).value;
      break;
    case kFloat:
      floats[tag.name] = static_cast<const FloatTag&>(tag).value;
      break;
    case kDouble:
      doubles[tag.name] = static_cast<const DoubleTag&>(tag).value;
      break;
    case kString:
      strings[tag.name] = static_cast<const StringTag&>(tag).value;
      break;
    case kByteArray:
      // Copies the shared pointer, so the compound and the tag share one buffer.
      byte_arrays[tag.name] = static_cast<const ByteArrayTag&>(tag).data;
      break;
    case kIntArray:
      int_arrays[tag.name] = static_cast<const IntArrayTag&>(tag).data;
      break;
    // End, list, compound and unknown codes are dropped without error.
    default:
      break;
  }
}

void CompoundTag::add_compound(std::shared_ptr<CompoundTag> tag) {
  // The name is copied out first, because moving the pointer would leave tag empty before the key
  // is used.
  std::string key = tag->name;
  compounds[key] = std::move(tag);
}

void CompoundTag::add_list(std::shared_ptr<ListTag> tag) {
  std::string key = tag->name;
  lists[key] = std::move(tag);
}

}  // namespace nbt
