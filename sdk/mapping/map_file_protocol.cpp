/*
 * Checks every type code, count and length that the binary protocol reads from a map file before
 * the generated reader acts on it. A stack of frames, one per struct being read, records which
 * struct of the map file each one is and which field it last announced. readFieldBegin_virt fills
 * in that field, readStructBegin_virt classifies the next struct from its parent, and
 * readListBegin_virt matches the struct and field against kKnownLists to check the list's element
 * type, its count and the memory it claims. Counts and lengths are compared with the bytes left in
 * the buffer, and skipping unknown fields goes through these same checks.
 */
#include "sdk/mapping/map_file_protocol.h"

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TProtocolException.h>

#include <algorithm>
#include <limits>

#include "sdk/mapping/map.h"
#include "sdk/mapping/map_file_types.h"

namespace slam {

namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;
namespace protocol = apache::thrift::protocol;

// The lists may claim four times the file's size in memory, plus a floor for small files:
// what a map written by save_map_to_thrift needs is about one and a half times.
constexpr std::size_t kClaimPerFileByte = 4;
// This is 64 MiB. With the per-byte factor, a 10 MB file may claim 40 MB plus 64 MiB across its
// known lists, and an empty file may claim 64 MiB.
constexpr std::size_t kClaimFloorBytes = std::size_t{64} << 20;

// Bytes one value of the type takes at least on the wire.
std::size_t min_wire_bytes(TType type) {
  // check_count uses this minimum to refuse a count the remaining bytes cannot hold. A list or set
  // header is one type byte plus a 4-byte count, and a map header is two type bytes plus the
  // count. checked_type refuses unknown codes first, so the default is only a floor.
  switch (type) {
    case protocol::T_BOOL:
    case protocol::T_BYTE:
    case protocol::T_STRUCT:  // its stop byte
      return 1;
    case protocol::T_I16:
      return 2;
    case protocol::T_I32:
    case protocol::T_STRING:  // its length
      return 4;
    case protocol::T_I64:
    case protocol::T_DOUBLE:
      return 8;
    case protocol::T_LIST:
    case protocol::T_SET:
      return 5;
    case protocol::T_MAP:
      return 6;
    default:
      return 1;
  }
}

// A list that the generated code reads element by element into a vector.
struct KnownList {
  // owner and field_id name the list: the kind of struct that holds it and the list's field id
  // within that struct.
  CheckedMapProtocol::Kind owner;
  int16_t field_id;
  TType element_type;
  CheckedMapProtocol::Kind element_kind;
  std::size_t element_bytes;  // in memory
  // A count above this is refused even when the file holds enough bytes for it.
  int32_t max_count;
};

using Kind = CheckedMapProtocol::Kind;
// readListBegin_virt looks lists up here. A list that matches no entry is read with only the
// remaining-bytes check.
const KnownList kKnownLists[] = {
    {Kind::kMap, 2, protocol::T_STRUCT, Kind::kPoint, sizeof(corvane::thrift::Point),
     Map::kMaxPointId + 1},
    {Kind::kMap, 3, protocol::T_STRUCT, Kind::kCamera, sizeof(corvane::thrift::Camera),
     Map::kMaxKeyframes},
    // A key frame measures each point once, and point ids are 16-bit.
    {Kind::kCamera, 4, protocol::T_STRUCT, Kind::kOther, sizeof(corvane::thrift::Measurement),
     Map::kMaxPointId},
    {Kind::kCameraModel, 5, protocol::T_DOUBLE, Kind::kOther, sizeof(double),
     std::numeric_limits<int32_t>::max()},
    {Kind::kImage, 5, protocol::T_BYTE, Kind::kOther, sizeof(int8_t),
     std::numeric_limits<int32_t>::max()},
};

// Fields 3 and 5 of a camera are the nested structs that own lists in kKnownLists (field 5 of
// each). Every other nested struct is kOther.
Kind struct_field_kind(Kind owner, int16_t field_id) {
  if (owner == Kind::kCamera && field_id == 3) return Kind::kCameraModel;
  if (owner == Kind::kCamera && field_id == 5) return Kind::kImage;
  return Kind::kOther;
}

// The buffer's message-size limit is the larger of the file size (capped at INT_MAX) and Thrift's
// default.
std::shared_ptr<TMemoryBuffer> make_buffer(const std::uint8_t* data, std::uint32_t size) {
  // Thrift's default message limit of 100 MB would refuse larger maps.
  const int default_limit = apache::thrift::TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
  const int file_size =
      static_cast<int>(std::min<std::uint32_t>(size, std::numeric_limits<int>::max()));
  auto config =
      std::make_shared<apache::thrift::TConfiguration>(std::max(file_size, default_limit));
  // Observed, never written: the buffer only reads from data.
  return std::make_shared<TMemoryBuffer>(const_cast<std::uint8_t*>(data), size,
                                         TMemoryBuffer::OBSERVE, config);
}

}  // namespace

// The claim limit scales with the file size, with a floor, so a small file still has room for its
// lists.
CheckedMapProtocol::CheckedMapProtocol(const std::uint8_t* data, std::uint32_t size)
    : TBinaryProtocolT(make_buffer(data, size)),
      claim_limit_(kClaimPerFileByte * size + kClaimFloorBytes) {}

// T_STOP is allowed only in a field header, where it ends a struct. As an element, key or value
// type it is refused like any code outside the listed types.
TType CheckedMapProtocol::checked_type(int8_t code, bool allow_stop) const {
  switch (code) {
    case protocol::T_STOP:
      if (!allow_stop) break;
      return protocol::T_STOP;
    case protocol::T_BOOL:
    case protocol::T_BYTE:
    case protocol::T_DOUBLE:
    case protocol::T_I16:
    case protocol::T_I32:
    case protocol::T_I64:
    case protocol::T_STRING:
    case protocol::T_STRUCT:
    case protocol::T_MAP:
    case protocol::T_SET:
    case protocol::T_LIST:
      return static_cast<TType>(code);
    default:
      break;
  }
  throw TProtocolException(TProtocolException::INVALID_DATA,
                           "unknown type code " + std::to_string(code));
}

// Dividing the remaining bytes, rather than multiplying the count, cannot overflow. Example:
// 2^31-1 one-byte structs with 12 bytes left compare 2^31-1 > 12 and are refused.
void CheckedMapProtocol::check_count(int32_t count, std::size_t min_bytes) const {
  if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  if (static_cast<std::size_t>(count) > trans_->available_read() / min_bytes) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT,
                             "count " + std::to_string(count) + " past the end of the data");
  }
}

// The new frame's kind comes from its parent. The top-level struct is the map, and an element of a
// matched struct list takes that list's element kind. A struct-typed field takes its kind from
// struct_field_kind, and anything else stays kOther.
uint32_t CheckedMapProtocol::readStructBegin_virt(std::string& name) {
  Frame frame;
  if (frames_.empty()) {
    frame.kind = Kind::kMap;
  } else if (frames_.back().list_element != Kind::kOther) {
    frame.kind = frames_.back().list_element;
  } else if (frames_.back().field_type == protocol::T_STRUCT) {
    frame.kind = struct_field_kind(frames_.back().kind, frames_.back().field_id);
  }
  frames_.push_back(frame);
  return TBinaryProtocolT::readStructBegin(name);
}

uint32_t CheckedMapProtocol::readStructEnd_virt() {
  if (!frames_.empty()) frames_.pop_back();
  return TBinaryProtocolT::readStructEnd();
}

// The type code is checked before it becomes a TType. The id and type are kept in the current
// frame, so the struct or list read next can be classified.
uint32_t CheckedMapProtocol::readFieldBegin_virt(std::string& name, TType& field_type,
                                                 int16_t& field_id) {
  int8_t code = 0;
  uint32_t bytes = readByte(code);
  field_type = checked_type(code, true);
  field_id = 0;
  // A stop byte has no id after it, so field_id stays 0.
  if (field_type != protocol::T_STOP) bytes += readI16(field_id);
  if (!frames_.empty()) {
    frames_.back().field_id = field_id;
    frames_.back().field_type = field_type;
  }
  return bytes;
}

uint32_t CheckedMapProtocol::read_sequence_header(TType& element_type, int32_t& count) {
  int8_t code = 0;
  uint32_t bytes = readByte(code);
  element_type = checked_type(code, false);
  bytes += readI32(count);
  check_count(count, min_wire_bytes(element_type));
  return bytes;
}

uint32_t CheckedMapProtocol::readListBegin_virt(TType& element_type, uint32_t& size) {
  int32_t count = 0;
  const uint32_t bytes = read_sequence_header(element_type, count);
  // Only a list read directly as a field of a struct can match. Lists inside other containers get
  // only the count check.
  if (!frames_.empty() && frames_.back().field_type == protocol::T_LIST) {
    Frame& frame = frames_.back();
    for (const KnownList& known : kKnownLists) {
      if (known.owner != frame.kind || known.field_id != frame.field_id) continue;
      // The generated code reads the elements as the known type whatever the header says.
      if (element_type != known.element_type) {
        throw TProtocolException(TProtocolException::INVALID_DATA, "list of the wrong type");
      }
      if (count > known.max_count) {
        throw TProtocolException(TProtocolException::SIZE_LIMIT,
                                 "list of " + std::to_string(count) + " elements");
      }
      // The claim accumulates over the whole read and never goes down, so many lists that each fit
      // cannot together exceed the limit.
      claimed_bytes_ += static_cast<std::size_t>(count) * known.element_bytes;
      if (claimed_bytes_ > claim_limit_) {
        throw TProtocolException(TProtocolException::SIZE_LIMIT, "lists too large for the file");
      }
      // readStructBegin_virt gives this kind to each struct element of the list.
      frame.list_element = known.element_kind;
    }
  }
  // check_count has already refused negatives, so the conversion keeps the value.
  size = static_cast<uint32_t>(count);
  return bytes;
}

uint32_t CheckedMapProtocol::readListEnd_virt() {
  // This reset stops a struct field read after the list from being taken for a list element.
  if (!frames_.empty()) frames_.back().list_element = Kind::kOther;
  return TBinaryProtocolT::readListEnd();
}

uint32_t CheckedMapProtocol::readSetBegin_virt(TType& element_type, uint32_t& size) {
  int32_t count = 0;
  const uint32_t bytes = read_sequence_header(element_type, count);
  size = static_cast<uint32_t>(count);
  return bytes;
}

// Both types are checked before the count, whose minimum size is one key plus one value.
uint32_t CheckedMapProtocol::readMapBegin_virt(TType& key_type, TType& value_type, uint32_t& size) {
  int8_t key_code = 0, value_code = 0;
  int32_t count = 0;
  uint32_t bytes = readByte(key_code);
  key_type = checked_type(key_code, false);
  bytes += readByte(value_code);
  value_type = checked_type(value_code, false);
  bytes += readI32(count);
  check_count(count, min_wire_bytes(key_type) + min_wire_bytes(value_type));
  size = static_cast<uint32_t>(count);
  return bytes;
}

// The length is checked against the remaining bytes before readStringBody sizes the string, so a
// claimed length beyond the file allocates nothing.
uint32_t CheckedMapProtocol::read_checked_string(std::string& str) {
  int32_t length = 0;
  const uint32_t bytes = readI32(length);
  check_count(length, 1);
  return bytes + readStringBody(str, length);
}

uint32_t CheckedMapProtocol::readString_virt(std::string& str) {
  return read_checked_string(str);
}

uint32_t CheckedMapProtocol::readBinary_virt(std::string& str) {
  return read_checked_string(str);
}

uint32_t CheckedMapProtocol::skip_virt(TType type) {
  // Passing *this as a TProtocol makes the library's skip call the virtual reads. Each nested
  // value of a skipped field therefore goes through the checked overrides.
  return protocol::skip(static_cast<protocol::TProtocol&>(*this), type);
}

}  // namespace slam
