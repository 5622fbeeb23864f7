// Boost.Serialization archives whose primitive encoding does not depend on the machine:
// every integer is a signed size byte followed by its significant bytes. The reader treats
// its input as hostile: counts and lengths are bounded by the bytes that remain and by fixed
// caps before anything is allocated, and every fault raises a boost::archive::archive_exception.
#pragma once

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>
#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/archive/basic_binary_oprimitive.hpp>
#include <boost/archive/detail/basic_iserializer.hpp>
#include <boost/archive/detail/basic_pointer_iserializer.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/extended_type_info.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

// Raised when a size byte announces more magnitude bytes than the destination can hold.
class portable_binary_iarchive_exception : public boost::archive::archive_exception {
 public:
  portable_binary_iarchive_exception() : boost::archive::archive_exception(other_exception) {}
  const char* what() const noexcept override { return "integer cannot be represented"; }
};

namespace portable_binary {

// Header flag byte bit (after the shift by 8): integer magnitudes are stored most
// significant byte first.
constexpr unsigned kBigEndianFlag = 0x4000;

// Upper bounds on what one collection count or one string length may announce, whatever
// the input's size; they keep a non-seekable stream from asking for unbounded memory.
constexpr std::uint64_t kMaxCollectionSize = std::uint64_t(1) << 24;
constexpr std::uint64_t kMaxStringLength = std::uint64_t(1) << 24;

}  // namespace portable_binary

class portable_binary_iarchive
    : public boost::archive::basic_binary_iprimitive<
          portable_binary_iarchive, std::istream::char_type, std::istream::traits_type>,
      public boost::archive::detail::common_iarchive<portable_binary_iarchive> {
  using primitive_base_t =
      boost::archive::basic_binary_iprimitive<portable_binary_iarchive, std::istream::char_type,
                                              std::istream::traits_type>;
  using archive_base_t = boost::archive::detail::common_iarchive<portable_binary_iarchive>;
  friend archive_base_t;
  friend primitive_base_t;
  friend class boost::archive::detail::interface_iarchive<portable_binary_iarchive>;
  friend class boost::archive::load_access;

 public:
  // Reads the header at once. flags: boost::archive::no_header (the header is only the flags
  // byte) and boost::archive::no_codecvt.
  explicit portable_binary_iarchive(std::istream& in, unsigned flags = 0);

  // Exactly count raw bytes; a short read raises "input stream error".
  void load_binary(void* address, std::size_t count);

  // Integer of destination width `width` bytes into `value` (two's complement, 64 bits);
  // a magnitude wider than the destination raises portable_binary_iarchive_exception.
  void load_impl(std::int64_t& value, int width);

  // Mirrors of the framework's object and pointer entry points, which keep their own record
  // of the class and object ids so that ids read from the input can be checked before the
  // framework indexes its tables with them.
  void load_object(void* t, const boost::archive::detail::basic_iserializer& bis);
  const boost::archive::detail::basic_pointer_iserializer* load_pointer(
      void*& t, const boost::archive::detail::basic_pointer_iserializer* bpis,
      const boost::archive::detail::basic_pointer_iserializer* (*finder)(
          const boost::serialization::extended_type_info&));
  void register_basic_serializer(const boost::archive::detail::basic_iserializer& bis);

  unsigned flags() const { return flags_; }

 private:
  template <class T>
  std::enable_if_t<std::is_integral<T>::value> load(T& t) {
    std::int64_t v;
    load_impl(v, static_cast<int>(sizeof(T)));
    t = static_cast<T>(v);
  }
  void load(bool& t);
  // Characters are raw bytes; signed char counts as a small number and takes the integer form.
  void load(char& t) { load_binary(&t, 1); }
  void load(unsigned char& t) { load_binary(&t, 1); }
  void load(float& t) { load_binary(&t, sizeof t); }
  void load(double& t) { load_binary(&t, sizeof t); }
  void load(std::string& t);
  void load(boost::archive::version_type& t);
  void load(boost::archive::class_id_type& t);
  void load(boost::archive::class_id_reference_type& t);
  void load(boost::archive::object_id_type& t);
  void load(boost::archive::object_reference_type& t);
  void load(boost::archive::tracking_type& t);
  void load(boost::serialization::item_version_type& t);
  void load(boost::serialization::collection_size_type& t);
  void load(boost::serialization::library_version_type& t);

  template <class T>
  void load_override(T& t) {
    this->archive_base_t::load_override(t);
  }
  void load_override(boost::archive::class_id_optional_type&) {}
  void load_override(boost::archive::class_name_type& t);

  void init(unsigned flags);
  // A length read from the input, checked against the bytes left and against cap.
  std::uint64_t load_length(int width, std::uint64_t cap);
  void note_class(const boost::archive::detail::basic_iserializer& bis);

  unsigned flags_ = 0;
  bool size_known_ = false;
  std::uint64_t remaining_ = 0;  // bytes left in the input, when size_known_
  int depth_ = 0;                // nesting of objects being read
  // Classes in the order the framework numbers them, and the class of every tracked object.
  std::vector<const boost::serialization::extended_type_info*> classes_;
  std::vector<const boost::serialization::extended_type_info*> objects_;
  // Class of the object whose id is read next; set just before each framework step that reads one.
  const boost::serialization::extended_type_info* current_class_ = nullptr;
  // Static class of the pointer being read (null for an abstract one).
  const boost::archive::detail::basic_iserializer* pointer_serializer_ = nullptr;
};

class portable_binary_oarchive
    : public boost::archive::basic_binary_oprimitive<
          portable_binary_oarchive, std::ostream::char_type, std::ostream::traits_type>,
      public boost::archive::detail::common_oarchive<portable_binary_oarchive> {
  using primitive_base_t =
      boost::archive::basic_binary_oprimitive<portable_binary_oarchive, std::ostream::char_type,
                                              std::ostream::traits_type>;
  using archive_base_t = boost::archive::detail::common_oarchive<portable_binary_oarchive>;
  friend archive_base_t;
  friend primitive_base_t;
  friend class boost::archive::detail::interface_oarchive<portable_binary_oarchive>;
  friend class boost::archive::save_access;

 public:
  // Writes the header at once (only the flags byte with boost::archive::no_header);
  // portable_binary::kBigEndianFlag in flags stores magnitudes most significant byte first.
  explicit portable_binary_oarchive(std::ostream& out, unsigned flags = 0);

  // Exactly count raw bytes; a short write raises "output stream error".
  void save_binary(const void* address, std::size_t count);
  void save_impl(std::int64_t value);
  void save_magnitude(bool negative, std::uint64_t magnitude);

  unsigned flags() const { return flags_; }

 private:
  template <class T>
  std::enable_if_t<std::is_integral<T>::value> save(const T& t) {
    if (std::is_signed<T>::value)
      save_impl(static_cast<std::int64_t>(t));
    else
      save_magnitude(false, static_cast<std::uint64_t>(t));
  }
  void save(const bool& t) { save_impl(t ? 1 : 0); }
  void save(const char& t) { save_binary(&t, 1); }
  void save(const unsigned char& t) { save_binary(&t, 1); }
  void save(const float& t) { save_binary(&t, sizeof t); }
  void save(const double& t) { save_binary(&t, sizeof t); }
  void save(const std::string& t);
  void save(const boost::archive::version_type& t);
  void save(const boost::archive::class_id_type& t);
  void save(const boost::archive::class_id_reference_type& t);
  void save(const boost::archive::object_id_type& t);
  void save(const boost::archive::object_reference_type& t);
  void save(const boost::archive::tracking_type& t);
  void save(const boost::serialization::item_version_type& t);
  void save(const boost::serialization::collection_size_type& t);
  void save(const boost::serialization::library_version_type& t);

  template <class T>
  void save_override(T& t) {
    this->archive_base_t::save_override(t);
  }
  void save_override(const boost::archive::class_id_optional_type&) {}
  void save_override(const boost::archive::class_name_type& t);

  void init(unsigned flags);

  unsigned flags_ = 0;
};

BOOST_SERIALIZATION_REGISTER_ARCHIVE(portable_binary_iarchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(portable_binary_oarchive)
