/*
 * Decodes big-endian NBT bytes into a tree of Tag objects. ByteStream reads fixed-width integers
 * and raw bytes and throws FormatError when the data ends early. Reader walks the tags
 * recursively: named_tag reads a type byte and a name, and payload dispatches on the type, with
 * lists and compounds calling back into it. Each Reader tracks nesting depth through Nest and
 * charges an estimate of what it allocates against kMaxReadBytes. Lengths are checked against the
 * bytes left before any allocation.
 */
#include "app/world/nbt_reader.h"

#include <cstring>
#include <limits>

namespace nbt {

// Each read checks its length first, so a short buffer throws instead of reading past the end; the
// message gives the current offset.
void ByteStream::need(std::size_t n) const {
  if (n > remaining()) {
    throw FormatError("NBT data ends inside a tag at byte " + std::to_string(pos_));
  }
}

std::uint8_t ByteStream::read_u8() {
  need(1);
  return data_[pos_++];
}

std::uint16_t ByteStream::read_u16() {
  need(2);
  const std::uint8_t* p = data_ + pos_;
  pos_ += 2;
  // Big-endian: the first byte is the high byte.
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t ByteStream::read_u32() {
  need(4);
  const std::uint8_t* p = data_ + pos_;
  pos_ += 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::uint64_t ByteStream::read_u64() {
  // The high word is read in its own statement because the operands of | have no fixed order of
  // evaluation.
  const std::uint64_t high = read_u32();
  return (high << 32) | read_u32();
}

void ByteStream::read_bytes(void* out, std::size_t n) {
  need(n);
  // memcpy is skipped when n is 0, where out may be the null data pointer of an empty buffer.
  if (n > 0) std::memcpy(out, data_ + pos_, n);
  pos_ += n;
}

namespace {

// Fewest stream bytes one payload of each type takes; bounds list counts by the bytes left.
constexpr std::size_t kMinPayloadBytes[kTagTypeCount] = {0, 1, 2, 4, 8, 4, 8, 4, 2, 5, 1, 4};
// What one list element or compound member costs beyond its tag: its pointer and control
// block, or its map node.
constexpr std::size_t kElementBytes = sizeof(std::shared_ptr<Tag>) + 32;
// A flat estimate per compound member; the length of the member's name is charged on top of it.
constexpr std::size_t kMemberBytes = 64;

// Holds no data of its own: it reads from in_ and tracks depth and charged bytes for one parse.
class Reader {
 public:
  explicit Reader(ByteStream& in) : in_(in) {}

  std::unique_ptr<Tag> named_tag() {
    const std::uint8_t type = in_.read_u8();
    check_type(type);
    // An End tag carries no name, so none is read.
    if (type == kEnd) return std::make_unique<EndTag>();
    std::string name = string_payload();
    return payload(type, name);
  }

  std::unique_ptr<Tag> payload(std::uint8_t type, const std::string& name) {
    // Checked again because read_payload can pass in any type.
    check_type(type);
    switch (type) {
      case kEnd:
        return std::make_unique<EndTag>();
      case kByte: {
        auto tag = make<ByteTag>(name);
        tag->value = in_.read_u8();
        return tag;
      }
      case kShort: {
        auto tag = make<ShortTag>(name);
        tag->value = static_cast<std::int16_t>(in_.read_u16());
        return tag;
      }
      case kInt: {
        auto tag = make<IntTag>(name);
        tag->value = static_cast<std::int32_t>(in_.read_u32());
        return tag;
      }
      case kLong: {
        auto tag = make<LongTag>(name);
        tag->value = static_cast<std::int64_t>(in_.read_u64());
        return tag;
      }
      case kFloat: {
        auto tag = make<FloatTag>(name);
        const std::uint32_t bits = in_.read_u32();
        std::memcpy(&tag->value, &bits, sizeof bits);
        return tag;
      }
      case kDouble: {
        auto tag = make<DoubleTag>(name);
        const std::uint64_t bits = in_.read_u64();
        std::memcpy(&tag->value, &bits, sizeof bits);
        return tag;
      }
      case kByteArray: {
        // count(1) caps n by the bytes left, and the charge comes before the allocation, so a
        // length that is too large fails without allocating.
        const std::size_t n = count(1);
        charge(n);
        auto tag = make<ByteArrayTag>(name, n);
        in_.read_bytes(tag->data->data(), n);
        return tag;
      }
      case kString: {
        auto tag = make<StringTag>(name);
        tag->value = string_payload();
        return tag;
      }
      case kList:
        return list(name);
      case kCompound:
        return compound(name);
      case kIntArray: {
        const std::size_t n = count(4);
        // count(4) keeps n at most remaining / 4, so n x 4 cannot overflow.
        charge(n * sizeof(std::int32_t));
        auto tag = make<IntArrayTag>(name, n);
        std::int32_t* out = tag->data->data();
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(in_.read_u32());
        return tag;
      }
    }
    throw FormatError("unknown NBT tag type " + std::to_string(type));
  }

 private:
  static void check_type(std::uint8_t type) {
    if (type >= kTagTypeCount) {
      throw FormatError("unknown NBT tag type " + std::to_string(type));
    }
  }

  template <typename T, typename... Args>
  std::unique_ptr<T> make(Args&&... args) {
    charge(sizeof(T));
    return std::make_unique<T>(std::forward<Args>(args)...);
  }

  void charge(std::size_t bytes) {
    // Written as a subtraction so that used_ + bytes cannot wrap. It relies on used_ never
    // exceeding kMaxReadBytes, which every successful charge keeps true.
    if (bytes > kMaxReadBytes - used_) throw FormatError("NBT tree too large");
    used_ += bytes;
  }

  // A signed 32-bit count of items of at least item_bytes stream bytes each.
  std::size_t count(std::size_t item_bytes) {
    // The count is read as signed: bytes FF FF FF FF give -1 and are refused.
    const auto n = static_cast<std::int32_t>(in_.read_u32());
    if (n < 0) throw FormatError("negative NBT length " + std::to_string(n));
    const auto items = static_cast<std::size_t>(n);
    // The division avoids overflowing items x item_bytes; an item_bytes of 0 (End elements) skips
    // the check.
    if (item_bytes > 0 && items > in_.remaining() / item_bytes) {
      throw FormatError("NBT length " + std::to_string(n) + " runs past the end of the data");
    }
    return items;
  }

  std::string string_payload() {
    // The length is unsigned 16-bit, so at most 65535.
    const std::size_t n = in_.read_u16();
    if (n > in_.remaining()) throw FormatError("NBT string runs past the end of the data");
    std::string s(n, '\0');
    in_.read_bytes(s.data(), n);
    return s;
  }

  std::unique_ptr<Tag> list(const std::string& name) {
    const std::uint8_t element_type = in_.read_u8();
    check_type(element_type);
    // Each element must have its minimum bytes left: for example, 10 longs need at least 80.
    const std::size_t n = count(kMinPayloadBytes[element_type]);
    // End payloads take no bytes, so only the empty list of them is bounded by the data.
    if (element_type == kEnd && n > 0) throw FormatError("NBT list of End tags");
    // All elements are charged before any is parsed, so a list that is too long is refused up
    // front.
    charge(n * kElementBytes);
    auto tag = make<ListTag>(name, element_type, n);
    // Entered after the ListTag exists, so its elements count as one level deeper.
    Nest nest(*this);
    const std::string no_name;
    // List elements have no type byte or name of their own.
    for (std::size_t i = 0; i < n; ++i) tag->elements.push_back(payload(element_type, no_name));
    return tag;
  }

  std::unique_ptr<Tag> compound(const std::string& name) {
    auto tag = make<CompoundTag>(name);
    Nest nest(*this);
    for (;;) {
      std::unique_ptr<Tag> member = named_tag();
      // The closing End member is charged as well.
      charge(kMemberBytes + member->name.size());
      switch (member->type) {
        case kEnd:
          return tag;
        case kCompound:
          // Lists and compounds are moved out of the unique pointer into shared pointers; other
          // tags go to add_tag by reference.
          tag->add_compound(
              std::shared_ptr<CompoundTag>(static_cast<CompoundTag*>(member.release())));
          break;
        case kList:
          tag->add_list(std::shared_ptr<ListTag>(static_cast<ListTag*>(member.release())));
          break;
        default:
          tag->add_tag(*member);
          break;
      }
    }
  }

  // Raises the depth for the lifetime of one list or compound parse; the destructor lowers it
  // again, also when a nested read throws.
  class Nest {
   public:
    explicit Nest(Reader& r) : r_(r) {
      if (++r_.depth_ > kMaxNestingDepth) throw FormatError("NBT nesting too deep");
    }
    ~Nest() { --r_.depth_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Reader& r_;
  };

  ByteStream& in_;
  int depth_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

std::unique_ptr<Tag> read_named_tag(ByteStream& in) {
  // Each call uses a new Reader, so depth and the memory budget start from zero.
  return Reader(in).named_tag();
}

std::unique_ptr<Tag> read_payload(std::uint8_t type, const std::string& name, ByteStream& in) {
  return Reader(in).payload(type, name);
}

}  // namespace nbt
