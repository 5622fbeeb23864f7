// The binary protocol as the map reader uses it on bytes from outside. Thrift's own reader
// stores every type code it reads straight into its type enum, believes container counts
// that the remaining bytes cannot hold, and grows strings to a claimed length before it
// reads them; this one refuses all of that with a TProtocolException before the generated
// code sees a value. It knows which lists of the map file the generated code materialises,
// so it refuses a list whose element type differs from the one that code reads (the generated
// code would read it as the other type) and bounds the memory all such lists may claim.
// One object per read, caller's thread.
#pragma once

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace slam {

class CheckedMapProtocol
    : public apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TMemoryBuffer> {
 public:
  using TType = apache::thrift::protocol::TType;

  // The protocol reads a buffer over data[0, size), which must outlive it.
  CheckedMapProtocol(const std::uint8_t* data, std::uint32_t size);

  // Largest number of bytes the lists read so far claimed in memory.
  std::size_t claimed_bytes() const { return claimed_bytes_; }

  uint32_t readStructBegin_virt(std::string& name) override;
  uint32_t readStructEnd_virt() override;
  uint32_t readFieldBegin_virt(std::string& name, TType& field_type, int16_t& field_id) override;
  uint32_t readListBegin_virt(TType& element_type, uint32_t& size) override;
  uint32_t readListEnd_virt() override;
  uint32_t readSetBegin_virt(TType& element_type, uint32_t& size) override;
  uint32_t readMapBegin_virt(TType& key_type, TType& value_type, uint32_t& size) override;
  uint32_t readString_virt(std::string& str) override;
  uint32_t readBinary_virt(std::string& str) override;
  // Skipping goes through the checked operations above, not the base class's own.
  uint32_t skip_virt(TType type) override;

  // Structs of the map file that own lists, or hold structs that do.
  enum class Kind { kOther, kMap, kPoint, kCamera, kCameraModel, kImage };

 private:
  struct Frame {
    Kind kind = Kind::kOther;
    int16_t field_id = 0;
    TType field_type = apache::thrift::protocol::T_STOP;
    Kind list_element = Kind::kOther;  // kind of the structs of the list being read here
  };

  TType checked_type(int8_t code, bool allow_stop) const;
  // Refuses count elements of at least min_bytes each when fewer bytes remain.
  void check_count(int32_t count, std::size_t min_bytes) const;
  // Element type and count of a list or set.
  uint32_t read_sequence_header(TType& element_type, int32_t& count);
  uint32_t read_checked_string(std::string& str);

  std::size_t claim_limit_;
  std::size_t claimed_bytes_ = 0;
  std::vector<Frame> frames_;
};

}  // namespace slam
