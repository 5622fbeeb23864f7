/*
 * Exercises both portable binary archives from the outside: golden byte sequences for integers,
 * headers and framing in both byte orders, round trips of sample records and pointer graphs, and
 * refusal of hostile input. The helpers build header-less archives by hand (a flags byte followed
 * by a body) and read them back, so each test can state exact bytes. read_error_code turns a read
 * into the archive exception code it raised, or -1, which lets table-driven cases compare
 * outcomes. The polymorphic samples force the writer to store a class name, so the reader's
 * class-name and class-id checks run on real framework output.
 */
#include "sdk/core/portable_binary_archive.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/testing/sample_archive.h"

// A polymorphic class reached through a base pointer, named in the archive, with a member of
// a class of its own that is met for the first time inside it.
namespace polymorphic_samples {

struct Inner {
  std::int32_t value = 0;
};
struct Base {
  virtual ~Base() = default;
  std::int32_t tag = 0;
};
struct Derived : Base {
  Inner inner;
};
struct Holder {
  Base* shape = nullptr;
  Inner* extra = nullptr;
};

template <class Archive>
void serialize(Archive& ar, Inner& i, const unsigned) {
  ar& i.value;
}
template <class Archive>
void serialize(Archive& ar, Base& b, const unsigned) {
  ar& b.tag;
}
template <class Archive>
void serialize(Archive& ar, Derived& d, const unsigned) {
  ar& boost::serialization::base_object<Base>(d) & d.inner;
}
// Holder mixes a Base pointer that points at an exported Derived, whose class name is written,
// with an Inner pointer whose class was first met inside Derived.
template <class Archive>
void serialize(Archive& ar, Holder& h, const unsigned) {
  ar& h.shape& h.extra;
}

}  // namespace polymorphic_samples

// Export gives Derived a name, so it can be saved through a Base pointer and found again by the
// reader's extended_type_info::find and serializer-map checks.
BOOST_CLASS_EXPORT(polymorphic_samples::Derived)

namespace {

using Bytes = std::vector<unsigned char>;
using boost::archive::archive_exception;

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Body of a header-less archive: the flags byte, then `body`.
std::string headerless(const Bytes& body, unsigned char flag_byte = 0) {
  // flag_byte 0x40 becomes 0x4000 once the reader shifts it by 8, which is
  // portable_binary::kBigEndianFlag.
  return std::string(1, static_cast<char>(flag_byte)) + str(body);
}

template <class T>
Bytes write_headerless(const T& value, unsigned flags = 0) {
  std::ostringstream out;
  portable_binary_oarchive oa(out, flags | boost::archive::no_header);
  oa << value;
  // With no_header the only header byte is the flags byte, so dropping the first character leaves
  // just the encoding of value.
  return bytes_of(out.str().substr(1));  // without the flags byte
}

template <class T>
T read_headerless(const std::string& archive) {
  std::istringstream in(archive);
  portable_binary_iarchive ia(in, boost::archive::no_header);
  // Value-initialised, so a pointer type starts out null.
  T value{};
  ia >> value;
  return value;
}

// The exception code a read raises, or -1 when it succeeds.
template <class T>
int read_error_code(const std::string& archive, unsigned flags = boost::archive::no_header) {
  // The archive is built inside the try, so faults raised while reading the header also count.
  try {
    std::istringstream in(archive);
    portable_binary_iarchive ia(in, flags);
    T value{};
    ia >> value;
  } catch (const archive_exception& e) {
    return e.code;
  }
  return -1;
}

TEST(PortableBinaryArchive, IntegersHaveGoldenBytesInBothByteOrders) {
  struct Case {
    std::int32_t value;
    Bytes little, big;
  };
  // The size byte carries the sign and the byte count. For example, 300 is 0x012C, written as 02
  // 2C 01, and -300 has the same magnitude behind the size byte -2 (0xFE). 65535 needs no extra
  // sign byte, and INT32_MIN has magnitude 0x80000000, so its size byte is -4 (0xFC).
  const Case cases[] = {
      {0, {0x00}, {0x00}},
      {1, {0x01, 0x01}, {0x01, 0x01}},
      {-1, {0xFF, 0x01}, {0xFF, 0x01}},
      {40, {0x01, 0x28}, {0x01, 0x28}},
      {300, {0x02, 0x2C, 0x01}, {0x02, 0x01, 0x2C}},
      {-300, {0xFE, 0x2C, 0x01}, {0xFE, 0x01, 0x2C}},
      {65535, {0x02, 0xFF, 0xFF}, {0x02, 0xFF, 0xFF}},
      {INT32_MIN, {0xFC, 0x00, 0x00, 0x00, 0x80}, {0xFC, 0x80, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(write_headerless(c.value), c.little);
    EXPECT_EQ(write_headerless(c.value, portable_binary::kBigEndianFlag), c.big);
    EXPECT_EQ(read_headerless<std::int32_t>(headerless(c.little)), c.value);
    EXPECT_EQ(read_headerless<std::int32_t>(headerless(c.big, 0x40)), c.value);
  }
}

TEST(PortableBinaryArchive, WidthOneFieldsAndExtremeValuesRoundTrip) {
  EXPECT_EQ(write_headerless(false), Bytes({0x00}));
  EXPECT_EQ(write_headerless(true), Bytes({0x01, 0x01}));
  // Any nonzero value reads as true, so the single magnitude byte 07 gives true.
  EXPECT_EQ(read_headerless<bool>(headerless({0x01, 0x07})), true);

  const std::int64_t min64 = INT64_MIN;
  // The magnitude 2^63 is formed in unsigned arithmetic: eight bytes behind size byte -8 (0xF8).
  EXPECT_EQ(write_headerless(min64), Bytes({0xF8, 0, 0, 0, 0, 0, 0, 0, 0x80}));
  EXPECT_EQ(read_headerless<std::int64_t>(headerless(write_headerless(min64))), min64);
  const std::uint64_t max64 = UINT64_MAX;
  // Eight 0xFF bytes read into int64 as -1, and the cast back to uint64 restores UINT64_MAX.
  EXPECT_EQ(read_headerless<std::uint64_t>(headerless(write_headerless(max64))), max64);

  // Floats and characters are raw bytes, least significant first; a signed char is a number.
  EXPECT_EQ(write_headerless(1.0f), Bytes({0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(write_headerless('A'), Bytes({0x41}));
  EXPECT_EQ(write_headerless(static_cast<unsigned char>(0xC8)), Bytes({0xC8}));
  // signed char has no raw overload, so the integral template writes -5 as FF 05.
  EXPECT_EQ(write_headerless(static_cast<signed char>(-5)), Bytes({0xFF, 0x05}));
  EXPECT_EQ(read_headerless<signed char>(headerless({0xFF, 0x05})), -5);
}

TEST(PortableBinaryArchive, MagnitudeWiderThanTheDestinationIsRefused) {
  // Three magnitude bytes 01 00 01 make 0x010001 = 65537. That fits width 4, but for int16 the
  // width is 2 and 3 > 2, so load_impl throws.
  const std::string bytes = headerless({0x03, 0x01, 0x00, 0x01});
  EXPECT_EQ(read_headerless<std::int32_t>(bytes), 65537);
  try {
    read_headerless<std::int16_t>(bytes);
    FAIL() << "no exception";
  } catch (const portable_binary_iarchive_exception& e) {
    EXPECT_STREQ(e.what(), "integer cannot be represented");
  }
}

// 0x80 read as signed char is -128. load_impl negates it in int to get 128, which exceeds 8, so it
// throws before reading any magnitude byte.
TEST(PortableBinaryArchive, SizeByteOfMinus128IsRefusedBeforeAnyRead) {
  // Enough bytes follow for a reader that takes 128 magnitude bytes at face value.
  Bytes body(1, 0x80);
  body.resize(300, 0xAB);
  EXPECT_THROW(read_headerless<std::int64_t>(headerless(body)), portable_binary_iarchive_exception);
}

TEST(PortableBinaryArchive, HeaderHasGoldenBytes) {
  std::ostringstream out;
  { portable_binary_oarchive oa(out); }
  const unsigned char version = static_cast<unsigned char>(boost::archive::BOOST_ARCHIVE_VERSION());
  // 01 16 is the signature's length 22 as a one-byte integer. The version follows as 01 and one
  // byte, then the flags byte 00.
  Bytes expected = {0x01, 0x16};
  for (char c : std::string("serialization::archive"))
    expected.push_back(static_cast<unsigned char>(c));
  for (unsigned char b :
       {static_cast<unsigned char>(0x01), version, static_cast<unsigned char>(0x00)})
    expected.push_back(b);
  EXPECT_EQ(bytes_of(out.str()), expected);

  std::ostringstream big;
  { portable_binary_oarchive oa(big, portable_binary::kBigEndianFlag); }
  // The flags byte is last in the header, and 0x4000 >> 8 is 0x40.
  EXPECT_EQ(static_cast<unsigned char>(big.str().back()), 0x40);

  std::ostringstream bare;
  { portable_binary_oarchive oa(bare, boost::archive::no_header); }
  EXPECT_EQ(bare.str(), std::string(1, '\0'));
}

TEST(PortableBinaryArchive, HeaderErrors) {
  const std::string signature = "serialization::archive";
  // Builds size byte 01, the signature length, the signature, the version bytes, and a zero flags
  // byte.
  const auto header = [&](const std::string& sig, Bytes version) {
    std::string s;
    s += static_cast<char>(0x01);
    s += static_cast<char>(sig.size());
    s += sig;
    s += str(version);
    s += '\0';
    return s;
  };
  const int ours = boost::archive::BOOST_ARCHIVE_VERSION();
  struct Case {
    const char* what;
    std::string bytes;
    int code;  // -1: accepted
  };
  // An empty stream fails on the first size byte. A same-length wrong signature fails memcmp. A
  // 21-byte signature fails the length compare. A version above ours is unsupported, while version
  // 3 is only compared and is accepted. Cutting the header to 26 bytes (1+1+22+2) leaves no flags
  // byte.
  const Case cases[] = {
      {"empty stream", "", archive_exception::input_stream_error},
      {"wrong signature", header("serialization::archivf", {0x01, 0x09}),
       archive_exception::invalid_signature},
      {"wrong length", header("serialization::archiv", {0x01, 0x09}),
       archive_exception::invalid_signature},
      {"newer library", header(signature, {0x01, static_cast<unsigned char>(ours + 1)}),
       archive_exception::unsupported_version},
      {"old library", header(signature, {0x01, 0x03}), -1},
      {"truncated before flags", header(signature, {0x01, 0x09}).substr(0, 26),
       archive_exception::input_stream_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int code = -1;
    try {
      std::istringstream in(c.bytes);
      portable_binary_iarchive ia(in);
    } catch (const archive_exception& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code);
  }
}

TEST(PortableBinaryArchive, OldLibraryVersionStillReadsItemVersions) {
  // Framing is always read with this library's rules: the vector's item version is expected.
  std::string bytes;
  bytes += static_cast<char>(0x01);
  bytes += static_cast<char>(22);
  bytes += "serialization::archive";
  bytes += std::string("\x01\x03", 2) + '\0';
  // Count 01 02, item version 00, then 7 as 01 07 and -1 as FF 01.
  bytes += str({0x01, 0x02, 0x00, 0x01, 0x07, 0xFF, 0x01});
  std::istringstream in(bytes);
  portable_binary_iarchive ia(in);
  std::vector<std::int16_t> v;
  ia >> v;
  EXPECT_EQ(v, (std::vector<std::int16_t>{7, -1}));
}

TEST(PortableBinaryArchive, VectorAndPointerFramingHaveGoldenBytes) {
  // A collection of numbers has no preamble: count, item version, then the elements.
  EXPECT_EQ(write_headerless(std::vector<std::int16_t>{7, -1}),
            Bytes({0x01, 0x02, 0x00, 0x01, 0x07, 0xFF, 0x01}));
  // One of class objects has a preamble (untracked, version 0), and so has its first element.
  const std::vector<archive_samples::Point> points = {{1.0f, 0.0}, {1.0f, 0.0}};
  Bytes expected = {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00};
  // Each Point is 12 raw bytes: 4 for the float, then 8 for the double.
  const Bytes point = {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 2; ++i) expected.insert(expected.end(), point.begin(), point.end());
  EXPECT_EQ(write_headerless(points), expected);

  // A pointer: class id 0 (first class), preamble (tracked, version 0), object id 0, the data,
  // then two null pointers.
  archive_samples::Node node;
  node.value = 5;
  archive_samples::Node* p = &node;
  const Bytes golden = {0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x05, 0xFF, 0x01, 0xFF, 0x01};
  EXPECT_EQ(write_headerless(p), golden);

  // The read allocates the node, so the test owns it and deletes it.
  archive_samples::Node* q = read_headerless<archive_samples::Node*>(headerless(golden));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->value, 5);
  EXPECT_EQ(q->left, nullptr);
  EXPECT_EQ(q->right, nullptr);
  delete q;
}

TEST(PortableBinaryArchive, SharedPointersKeepTheirSharing) {
  auto node = boost::make_shared<archive_samples::Node>();
  node->value = 17;
  std::pair<boost::shared_ptr<archive_samples::Node>, boost::shared_ptr<archive_samples::Node>>
      both(node, node);
  std::stringstream bytes;
  {
    portable_binary_oarchive oa(bytes);
    oa << both;
  }
  portable_binary_iarchive ia(bytes);
  std::pair<boost::shared_ptr<archive_samples::Node>, boost::shared_ptr<archive_samples::Node>>
      back;
  ia >> back;
  ASSERT_TRUE(back.first);
  // Equal pointers show that one object was rebuilt and shared, not two copies.
  EXPECT_EQ(back.first, back.second);
  EXPECT_EQ(back.first->value, 17);
}

TEST(PortableBinaryArchive, RecordsRoundTripInBothByteOrders) {
  archive_samples::Contents c;
  c.id = -123456;
  c.flag = 200;
  c.name = "target";
  c.values = {0, 1, -1, 300, -32768, 32767};
  // 1e300 can only survive if all eight raw double bytes round-trip.
  c.points = {{1.5f, -2.25}, {0.0f, 1e300}};
  c.tree = {4, 2, -1, -1, 9, 7, -1, -1, -1};
  c.descriptors.resize(3);
  c.descriptors[2].bytes[39] = 0x5A;
  for (unsigned flags : {0u, portable_binary::kBigEndianFlag}) {
    SCOPED_TRACE(flags);
    const archive_samples::Contents r =
        archive_samples::read_sample(archive_samples::write_sample(c, flags));
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.values, c.values);
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.points[1].y, 1e300);
    EXPECT_EQ(r.tree, c.tree);
    ASSERT_EQ(r.descriptors.size(), 3u);
    EXPECT_EQ(r.descriptors[2].bytes[39], 0x5A);
  }
}

TEST(PortableBinaryArchive, HostileCountsAreRefusedBeforeAllocating) {
  using V = std::vector<std::int16_t>;
  using S = std::string;
  const int stream_error = archive_exception::input_stream_error;
  struct Case {
    const char* what;
    Bytes body;
    int code;
  };
  // FF 01 is -1 and fails the negative check. Eight bytes of 0x7F.. exceed kMaxCollectionSize
  // (2^24). A count of 5 is not above the 5 bytes left after it, so that case fails later, when
  // element reads run out of input.
  const Case vector_cases[] = {
      {"negative count", {0xFF, 0x01, 0x00, 0x01, 0x07}, stream_error},
      {"huge count", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, stream_error},
      {"count past the end", {0x01, 0x05, 0x00, 0x01, 0x07, 0x01, 0x07}, stream_error},
      {"count that fits", {0x01, 0x02, 0x00, 0x01, 0x07, 0x01, 0x07}, -1},
  };
  for (const Case& c : vector_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_error_code<V>(headerless(c.body)), c.code);
  }
  // A length of 5 with only 2 bytes left is refused by load_length before the string is resized.
  const Case string_cases[] = {
      {"negative length", {0xFF, 0x05, 'a', 'b'}, stream_error},
      {"length past the end", {0x01, 0x05, 'a', 'b'}, stream_error},
      {"length that fits", {0x01, 0x02, 'a', 'b'}, -1},
  };
  for (const Case& c : string_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_error_code<S>(headerless(c.body)), c.code);
  }
}

TEST(PortableBinaryArchive, ClassNamesLongerThan127BytesAreRefused) {
  for (int length : {127, 128}) {
    Bytes body = {0x01, static_cast<unsigned char>(length)};
    // The reader accepts up to BOOST_SERIALIZATION_MAX_KEY_SIZE - 1 bytes, so the terminating zero
    // still fits in key.
    body.resize(body.size() + length, 'n');
    std::istringstream in(headerless(body));
    portable_binary_iarchive ia(in, boost::archive::no_header);
    char key[BOOST_SERIALIZATION_MAX_KEY_SIZE];
    boost::archive::class_name_type name(key);
    if (length == 127) {
      ia >> name;
      EXPECT_EQ(std::string(key), std::string(127, 'n'));
    } else {
      try {
        ia >> name;
        FAIL() << "no exception";
      } catch (const archive_exception& e) {
        EXPECT_EQ(e.code, archive_exception::invalid_class_name);
        EXPECT_STREQ(e.what(), "class name too long");
      }
    }
  }
}

TEST(PortableBinaryArchive, HostilePointerIdsAreRefused) {
  using archive_samples::Node;
  const auto read_node = [](const Bytes& body) {
    try {
      Node* n = read_headerless<Node*>(headerless(body));
      delete n;
    } catch (const archive_exception& e) {
      return static_cast<int>(e.code);
    }
    return -1;
  };
  const int unregistered = archive_exception::unregistered_class;
  // Class ids that the framework would look up past the end of its class table.
  EXPECT_EQ(read_node({0x01, 0x05}), unregistered);
  EXPECT_EQ(read_node({0x01, 0x01}), unregistered);
  // FF 02 is class id -2, and the only negative id allowed is -1 (null).
  EXPECT_EQ(read_node({0xFF, 0x02}), unregistered);
  // Writers number objects from 0 in order: a first node with object id 5 was made by none.
  EXPECT_EQ(read_node({0x00, 0x01, 0x01, 0x00, 0x01, 0x05, 0x01, 0x05, 0xFF, 0x01, 0xFF, 0x01}),
            unregistered);

  // A node pointer that refers back to an object of another class (a point, tracked by its
  // preamble) would hand the caller a point as a node.
  std::string bytes = headerless({0x01, 0x01, 0x00, 0x00});  // point: tracked, version 0, id 0
  bytes += std::string(12, '\0');                            // x, y
  // Class id 1 is Node; object id 0 was recorded as a Point, so load(object_id_type) refuses the
  // mismatch.
  bytes += str({0x01, 0x01, 0x01, 0x01, 0x00, 0x00});        // node*: class 1, tracked, v0, id 0
  std::istringstream in(bytes);
  portable_binary_iarchive ia(in, boost::archive::no_header);
  archive_samples::Point point;
  Node* node = nullptr;
  ia >> point;
  try {
    ia >> node;
    FAIL() << "no exception";
  } catch (const archive_exception& e) {
    EXPECT_EQ(e.code, unregistered);
  }
  // The refusal happens before any node is handed to the caller, so node is still null.
  EXPECT_EQ(node, nullptr);
}

TEST(PortableBinaryArchive, ClassIdsAfterANamedClassFollowTheFrameworksNumbering) {
  // The named class is numbered as soon as its name is read, before the member class met
  // inside it; a later pointer to that member class carries the member class's number.
  using namespace polymorphic_samples;
  Derived shape;
  shape.tag = 3;
  shape.inner.value = 4;
  Inner extra;
  extra.value = 9;
  Holder holder;
  holder.shape = &shape;
  holder.extra = &extra;
  std::stringstream bytes;
  {
    portable_binary_oarchive oa(bytes);
    const Holder& h = holder;
    // Saving through a const reference is what the framework needs for tracked pointers here.
    oa << h;
  }
  portable_binary_iarchive ia(bytes);
  Holder back;
  ia >> back;
  const auto* d = dynamic_cast<const Derived*>(back.shape);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tag, 3);
  EXPECT_EQ(d->inner.value, 4);
  ASSERT_NE(back.extra, nullptr);
  EXPECT_EQ(back.extra->value, 9);
  delete back.shape;
  delete back.extra;
}

TEST(PortableBinaryArchive, DeeplyNestedPointersAreRefused) {
  // Each node's left child is a new node: 5000 levels would exhaust the stack.
  Bytes body = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00};  // class 0, preamble, id 0, value 0
  for (int i = 1; i < 5000; ++i) {
    body.push_back(0x00);  // left: class 0
    body.push_back(0x02);  // object id i
    body.push_back(static_cast<unsigned char>(i));
    body.push_back(static_cast<unsigned char>(i >> 8));
    body.push_back(0x00);  // value 0
  }
  std::string archive = headerless(body);
  std::istringstream in(archive);
  portable_binary_iarchive ia(in, boost::archive::no_header);
  archive_samples::Node* root = nullptr;
  // DepthGuard throws once the nesting passes kMaxNestingDepth (1000), well before 5000 levels.
  EXPECT_THROW(ia >> root, archive_exception);
  // Free what was built: each node hangs off its parent's left field.
  while (root) {
    archive_samples::Node* next = root->left;
    delete root;
    root = next;
  }
}

TEST(PortableBinaryArchive, TruncatedAndMutatedSamplesFailCleanly) {
  archive_samples::Contents c;
  c.name = "abc";
  c.values = {1, 2, 3};
  c.points = {{1, 2}};
  c.tree = {1, 2, -1, -1, -1};
  const Bytes good = archive_samples::write_sample(c);
  // Every strict prefix, including the empty one, must raise archive_exception. With a seekable
  // stream the byte count bounds every read.
  for (std::size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_THROW(archive_samples::read_sample(Bytes(good.begin(), good.begin() + n)),
                 archive_exception);
  }
  // Every single-byte mutation either reads or raises the archive exception.
  for (std::size_t i = 0; i < good.size(); ++i) {
    // The values cover zero, one, the largest positive size byte, -128 and -1. The only
    // requirement is that no other exception escapes and nothing crashes.
    for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[i] = static_cast<unsigned char>(v);
      try {
        archive_samples::read_sample(bad);
      } catch (const archive_exception&) {
      }
    }
  }
}

TEST(PortableBinaryArchive, ShortWriteIsAnOutputStreamError) {
  // Every write is rejected: xsputn reports 0 bytes written, and overflow reports eof.
  struct Full : std::streambuf {
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int overflow(int) override { return traits_type::eof(); }
  } full;
  std::ostream out(&full);
  try {
    // The constructor writes the header at once, so the first save_binary sees a short write and
    // throws.
    portable_binary_oarchive oa(out);
    FAIL() << "no exception";
  } catch (const archive_exception& e) {
    EXPECT_EQ(e.code, archive_exception::output_stream_error);
  }
}

}  // namespace
