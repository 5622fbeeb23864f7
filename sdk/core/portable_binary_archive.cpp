#include "sdk/core/portable_binary_archive.h"

#include <algorithm>
#include <boost/archive/detail/basic_iserializer.hpp>
#include <boost/archive/detail/basic_pointer_iserializer.hpp>
#include <boost/serialization/extended_type_info.hpp>
#include <cstring>

// The primitive bases and the serializer map are templates compiled per archive.
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

namespace ba = boost::archive;

namespace {

const char kSignature[] = "serialization::archive";
constexpr std::size_t kSignatureLength = sizeof(kSignature) - 1;

// Objects nested deeper than this are refused: each level costs stack in the framework.
constexpr int kMaxNestingDepth = 1000;

[[noreturn]] void fail(ba::archive_exception::exception_code code) {
  throw ba::archive_exception(code);
}

struct DepthGuard {
  explicit DepthGuard(int& depth) : depth_(depth) {
    if (++depth_ > kMaxNestingDepth) {
      --depth_;
      fail(ba::archive_exception::input_stream_error);
    }
  }
  ~DepthGuard() { --depth_; }
  int& depth_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reader

portable_binary_iarchive::portable_binary_iarchive(std::istream& in, unsigned flags)
    : primitive_base_t(*in.rdbuf(), 0 != (flags & ba::no_codecvt)), archive_base_t(flags) {
  // The input's size bounds every count; a stream that cannot seek is bounded by the caps only.
  std::streambuf& sb = *in.rdbuf();
  const auto here = sb.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here != std::streampos(-1)) {
    const auto end = sb.pubseekoff(0, std::ios_base::end, std::ios_base::in);
    if (end != std::streampos(-1) && end >= here &&
        sb.pubseekpos(here, std::ios_base::in) == here) {
      size_known_ = true;
      remaining_ = static_cast<std::uint64_t>(end - here);
    }
  }
  init(flags);
}

void portable_binary_iarchive::init(unsigned flags) {
  if (0 == (flags & ba::no_header)) {
    std::int64_t length;
    load_impl(length, sizeof(std::size_t));
    if (length != static_cast<std::int64_t>(kSignatureLength))
      fail(ba::archive_exception::invalid_signature);
    char signature[kSignatureLength];
    load_binary(signature, kSignatureLength);
    if (std::memcmp(signature, kSignature, kSignatureLength) != 0)
      fail(ba::archive_exception::invalid_signature);

    // Only compared: every archive is read with this library's own version rules.
    std::int64_t version;
    load_impl(version, sizeof(std::uint16_t));
    if (version < 0 || version > static_cast<std::int64_t>(ba::BOOST_ARCHIVE_VERSION()))
      fail(ba::archive_exception::unsupported_version);
  }
  unsigned char flag_byte;
  load_binary(&flag_byte, 1);
  flags_ = static_cast<unsigned>(flag_byte) << 8;
}

void portable_binary_iarchive::load_binary(void* address, std::size_t count) {
  if (size_known_) {
    if (count > remaining_) fail(ba::archive_exception::input_stream_error);
    remaining_ -= count;
  }
  primitive_base_t::load_binary(address, count);
}

void portable_binary_iarchive::load_impl(std::int64_t& value, int width) {
  value = 0;
  signed char size_byte;
  load_binary(&size_byte, 1);
  if (size_byte == 0) return;
  // In int, so that -(-128) is 128 and is refused like any other oversized magnitude.
  const int size = size_byte < 0 ? -static_cast<int>(size_byte) : size_byte;
  if (size > width || size > 8) throw portable_binary_iarchive_exception();

  unsigned char bytes[8];
  load_binary(bytes, static_cast<std::size_t>(size));
  if (flags_ & portable_binary::kBigEndianFlag) std::reverse(bytes, bytes + size);
  std::uint64_t magnitude = 0;
  for (int i = 0; i < size; ++i) magnitude |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  if (size_byte < 0) magnitude = ~magnitude + 1;  // unsigned: no overflow at the 64-bit minimum
  value = static_cast<std::int64_t>(magnitude);
}

std::uint64_t portable_binary_iarchive::load_length(int width, std::uint64_t cap) {
  std::int64_t value;
  load_impl(value, width);
  // A negative length would become a huge size; one beyond the input cannot be backed by it.
  if (value < 0 || static_cast<std::uint64_t>(value) > cap ||
      (size_known_ && static_cast<std::uint64_t>(value) > remaining_))
    fail(ba::archive_exception::input_stream_error);
  return static_cast<std::uint64_t>(value);
}

void portable_binary_iarchive::load(bool& t) {
  std::int64_t v;
  load_impl(v, 1);
  t = v != 0;
}

void portable_binary_iarchive::load(std::string& t) {
  const std::uint64_t length = load_length(sizeof(std::size_t), portable_binary::kMaxStringLength);
  t.resize(static_cast<std::size_t>(length));
  if (length > 0) load_binary(&t[0], static_cast<std::size_t>(length));
}

void portable_binary_iarchive::load(ba::version_type& t) {
  std::int64_t v;
  load_impl(v, sizeof(std::uint32_t));
  t = ba::version_type(static_cast<std::uint32_t>(v));
}

void portable_binary_iarchive::load(ba::class_id_reference_type& t) {
  load(static_cast<ba::class_id_type&>(t));
}

void portable_binary_iarchive::load(ba::class_id_type& t) {
  std::int64_t v;
  load_impl(v, sizeof(std::int16_t));
  const auto id = static_cast<std::int16_t>(v);
  t = ba::class_id_type(id);
  // Class ids are read only for pointers. The framework indexes its class table with the id
  // without a check, so only ids it can hold for this pointer pass: null, the pointer's own
  // class, or (for a polymorphic pointer) a class already seen or the next new one.
  if (id == -1) return;
  const bool polymorphic = pointer_serializer_ == nullptr || pointer_serializer_->is_polymorphic();
  const std::size_t known = classes_.size();
  if (id < 0 || static_cast<std::size_t>(id) > known)
    fail(ba::archive_exception::unregistered_class);
  if (static_cast<std::size_t>(id) == known) {
    if (!polymorphic) fail(ba::archive_exception::unregistered_class);
    current_class_ = nullptr;  // named by the class name that follows
    return;
  }
  const auto* cls = classes_[static_cast<std::size_t>(id)];
  if (!polymorphic && cls != &pointer_serializer_->get_eti())
    fail(ba::archive_exception::unregistered_class);
  current_class_ = cls;
}

void portable_binary_iarchive::load(ba::object_reference_type& t) {
  load(static_cast<ba::object_id_type&>(t));
}

void portable_binary_iarchive::load(ba::object_id_type& t) {
  std::int64_t v;
  load_impl(v, sizeof(std::uint32_t));
  const auto id = static_cast<std::uint32_t>(v);
  t = ba::object_id_type(id);
  // An id below the count refers back to an object read before: it must be of the class
  // being read, or the caller would receive an object of another type. A new object takes
  // the next id: writers number objects from 0 in the order they store them.
  if (id < objects_.size()) {
    if (objects_[id] != current_class_) fail(ba::archive_exception::unregistered_class);
  } else if (id == objects_.size()) {
    objects_.push_back(current_class_);
  } else {
    fail(ba::archive_exception::unregistered_class);
  }
}

void portable_binary_iarchive::load(ba::tracking_type& t) {
  std::int64_t v;
  load_impl(v, 1);
  t = ba::tracking_type(v != 0);
}

void portable_binary_iarchive::load(boost::serialization::item_version_type& t) {
  std::int64_t v;
  load_impl(v, sizeof(std::uint32_t));
  t = boost::serialization::item_version_type(static_cast<unsigned>(v));
}

void portable_binary_iarchive::load(boost::serialization::collection_size_type& t) {
  const std::uint64_t count = load_length(sizeof(std::size_t), portable_binary::kMaxCollectionSize);
  t = boost::serialization::collection_size_type(static_cast<std::size_t>(count));
}

void portable_binary_iarchive::load(boost::serialization::library_version_type& t) {
  std::int64_t v;
  load_impl(v, sizeof(std::uint16_t));
  t = boost::serialization::library_version_type(static_cast<std::uint16_t>(v));
}

void portable_binary_iarchive::load_override(ba::class_name_type& t) {
  std::int64_t length;
  load_impl(length, sizeof(std::size_t));
  if (length < 0 || length > BOOST_SERIALIZATION_MAX_KEY_SIZE - 1)
    fail(ba::archive_exception::invalid_class_name);
  if (size_known_ && static_cast<std::uint64_t>(length) > remaining_)
    fail(ba::archive_exception::input_stream_error);
  if (length > 0) load_binary(t.t, static_cast<std::size_t>(length));
  t.t[length] = '\0';
  // A named class that was seen before would be registered a second time under a new id,
  // which the framework does not expect.
  if (const auto* eti = boost::serialization::extended_type_info::find(t.t)) {
    if (std::find(classes_.begin(), classes_.end(), eti) != classes_.end())
      fail(ba::archive_exception::unregistered_class);
    // The framework builds the object through this archive's serializer of the named class
    // without checking that there is one (a class exported where this archive was not seen).
    if (!ba::detail::archive_serializer_map<portable_binary_iarchive>::find(*eti))
      fail(ba::archive_exception::unregistered_class);
    current_class_ = eti;
  }
}

void portable_binary_iarchive::note_class(const ba::detail::basic_iserializer& bis) {
  const auto* eti = &bis.get_eti();
  if (std::find(classes_.begin(), classes_.end(), eti) == classes_.end()) classes_.push_back(eti);
}

void portable_binary_iarchive::register_basic_serializer(const ba::detail::basic_iserializer& bis) {
  note_class(bis);
  ba::detail::basic_iarchive::register_basic_serializer(bis);
}

void portable_binary_iarchive::load_object(void* t, const ba::detail::basic_iserializer& bis) {
  DepthGuard guard(depth_);
  note_class(bis);
  current_class_ = &bis.get_eti();
  ba::detail::basic_iarchive::load_object(t, bis);
}

const ba::detail::basic_pointer_iserializer* portable_binary_iarchive::load_pointer(
    void*& t, const ba::detail::basic_pointer_iserializer* bpis,
    const ba::detail::basic_pointer_iserializer* (*finder)(
        const boost::serialization::extended_type_info&)) {
  DepthGuard guard(depth_);
  const ba::detail::basic_iserializer* saved = pointer_serializer_;
  pointer_serializer_ = bpis ? &bpis->get_basic_serializer() : nullptr;
  const ba::detail::basic_pointer_iserializer* result;
  try {
    result = ba::detail::basic_iarchive::load_pointer(t, bpis, finder);
  } catch (...) {
    pointer_serializer_ = saved;
    throw;
  }
  pointer_serializer_ = saved;
  if (result) note_class(result->get_basic_serializer());
  return result;
}

// ---------------------------------------------------------------------------------------------
// Writer

portable_binary_oarchive::portable_binary_oarchive(std::ostream& out, unsigned flags)
    : primitive_base_t(*out.rdbuf(), 0 != (flags & ba::no_codecvt)), archive_base_t(flags) {
  init(flags);
}

void portable_binary_oarchive::init(unsigned flags) {
  flags_ = flags & 0xff00u;
  if (0 == (flags & ba::no_header)) {
    save(std::string(kSignature));
    save_magnitude(false, static_cast<std::uint64_t>(ba::BOOST_ARCHIVE_VERSION()));
  }
  const auto flag_byte = static_cast<unsigned char>(flags_ >> 8);
  save_binary(&flag_byte, 1);
}

void portable_binary_oarchive::save_binary(const void* address, std::size_t count) {
  const auto written =
      m_sb.sputn(static_cast<const char*>(address), static_cast<std::streamsize>(count));
  if (written != static_cast<std::streamsize>(count))
    fail(ba::archive_exception::output_stream_error);
}

void portable_binary_oarchive::save_impl(std::int64_t value) {
  if (value < 0) {
    save_magnitude(true, ~static_cast<std::uint64_t>(value) + 1);
  } else {
    save_magnitude(false, static_cast<std::uint64_t>(value));
  }
}

void portable_binary_oarchive::save_magnitude(bool negative, std::uint64_t magnitude) {
  unsigned char bytes[9];
  int size = 0;
  for (std::uint64_t m = magnitude; m != 0; m >>= 8)
    bytes[1 + size++] = static_cast<unsigned char>(m);
  bytes[0] = static_cast<unsigned char>(negative ? -size : size);
  if (flags_ & portable_binary::kBigEndianFlag) std::reverse(bytes + 1, bytes + 1 + size);
  save_binary(bytes, static_cast<std::size_t>(1 + size));
}

void portable_binary_oarchive::save(const std::string& t) {
  save_magnitude(false, t.size());
  if (!t.empty()) save_binary(t.data(), t.size());
}

void portable_binary_oarchive::save(const ba::version_type& t) {
  save_magnitude(false, static_cast<std::uint32_t>(t));
}
void portable_binary_oarchive::save(const ba::class_id_type& t) {
  save_impl(static_cast<std::int16_t>(t));
}
void portable_binary_oarchive::save(const ba::class_id_reference_type& t) {
  save(static_cast<const ba::class_id_type&>(t));
}
void portable_binary_oarchive::save(const ba::object_id_type& t) {
  save_magnitude(false, static_cast<std::uint32_t>(t));
}
void portable_binary_oarchive::save(const ba::object_reference_type& t) {
  save(static_cast<const ba::object_id_type&>(t));
}
void portable_binary_oarchive::save(const ba::tracking_type& t) {
  save_impl(t.t ? 1 : 0);
}
void portable_binary_oarchive::save(const boost::serialization::item_version_type& t) {
  save_magnitude(false, static_cast<unsigned>(t));
}
void portable_binary_oarchive::save(const boost::serialization::collection_size_type& t) {
  save_magnitude(false, static_cast<std::size_t>(t));
}
void portable_binary_oarchive::save(const boost::serialization::library_version_type& t) {
  save_magnitude(false, static_cast<std::uint16_t>(t));
}

void portable_binary_oarchive::save_override(const ba::class_name_type& t) {
  const std::string name(t.t);
  if (name.size() > BOOST_SERIALIZATION_MAX_KEY_SIZE - 1)
    fail(ba::archive_exception::invalid_class_name);
  save(name);
}

// ---------------------------------------------------------------------------------------------
// Explicit instantiations of the framework's per-archive templates.

template class boost::archive::basic_binary_iprimitive<
    portable_binary_iarchive, std::istream::char_type, std::istream::traits_type>;
template class boost::archive::basic_binary_oprimitive<
    portable_binary_oarchive, std::ostream::char_type, std::ostream::traits_type>;
template class boost::archive::detail::archive_serializer_map<portable_binary_iarchive>;
template class boost::archive::detail::archive_serializer_map<portable_binary_oarchive>;
