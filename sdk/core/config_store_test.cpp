// test-labels: threads
#include "sdk/core/config_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <thread>

#include "sdk/core/testing/config_files.h"
#include "sdk/core/testing/temp_directory.h"

namespace vision {
namespace {

using ::testing::HasSubstr;
using util::testing::TempDirectory;
using util::testing::write_text_file;
using Strings = std::vector<std::string>;

// Reads only the store's own values, since values() leaves out the override, so it shows what a
// getter wrote back; an absent key gives "<missing>", a list with other than one element gives
// "<list of N>", and otherwise the single stored text is returned.
std::string stored(const ConfigStore& store, const std::string& key) {
  ConfigStore::Values values = store.values();
  auto it = values.find(key);
  if (it == values.end()) return "<missing>";
  if (it->second.size() != 1) return "<list of " + std::to_string(it->second.size()) + ">";
  return it->second.front();
}

// Returns the ConfigError message, or "<no error>" when f returns normally; any other exception,
// such as std::invalid_argument, is not caught here and fails the test.
template <typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const ConfigError& e) {
    return e.what();
  }
  return "<no error>";
}

// The first read stores "0", so the second read with default 5 still returns 0: a written-back
// default wins over any later default. Booleans are written back as "1" or "0".
TEST(ConfigStore, AMissingKeyGetsItsDefaultWrittenBackAndKeepsIt) {
  ConfigStore store;
  EXPECT_EQ(store.get_int("a", 0), 0);
  EXPECT_EQ(stored(store, "a"), "0");
  EXPECT_EQ(store.get_int("a", 5), 0);

  EXPECT_EQ(store.get_string("s", "text"), "text");
  EXPECT_EQ(store.get_string("s", "other"), "text");
  EXPECT_TRUE(store.get_bool("b1", true));
  EXPECT_EQ(stored(store, "b1"), "1");
  EXPECT_FALSE(store.get_bool("b0", false));
  EXPECT_EQ(stored(store, "b0"), "0");
}

// Each default must read back bit-for-bit from its stored text; emptying the list with
// set_values("d", {}) makes the key count as missing again, so the next default is written fresh.
TEST(ConfigStore, NumbersWrittenBackReadBackExactly) {
  ConfigStore store;
  EXPECT_EQ(store.get_double("tiny", 0.0000001), 0.0000001);
  EXPECT_EQ(stored(store, "tiny"), "1e-07");
  EXPECT_EQ(store.get_double("tiny", 0), 0.0000001);

  // Six significant digits would turn these into 1234570 and 0.1 + 0.2 into 0.3.
  const double doubles[] = {1234567.0, 0.1 + 0.2, -2.5e-300, 123456789.125};
  for (double d : doubles) {
    store.get_double("d", d);
    EXPECT_EQ(store.get_double("d", 0), d) << stored(store, "d");
    store.set_values("d", {});
  }
  const float floats[] = {1234567.0f, 0.1f, 3.4e38f, 16777215.0f};
  for (float f : floats) {
    store.get_float("f", f);
    EXPECT_EQ(store.get_float("f", 0), f) << stored(store, "f");
    store.set_values("f", {});
  }
  // The smallest int is spelled -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int.
  store.get_int("i", -2147483647 - 1);
  EXPECT_EQ(store.get_int("i", 0), -2147483647 - 1);
}

// "99999999999" overflows int, so get_int gives the default 7, while get_double reads it; "-3e2"
// stops at 'e' for int (-3) but is -300 as a double; "false" and "no" are true because only "0" is
// false.
TEST(ConfigStore, ReadsStoredTextAsTheGetterType) {
  struct Case {
    const char* text;
    bool as_bool;
    int as_int;
    double as_double;
  };
  const Case cases[] = {
      {"0", false, 0, 0.0},        {"1", true, 1, 1.0},         {"false", true, 7, 7.0},
      {"no", true, 7, 7.0},        {"", true, 7, 7.0},          {"12px", true, 12, 12.0},
      {"1.5", true, 1, 1.5},       {" \t42", true, 42, 42.0},   {"-3e2", true, -3, -300.0},
      {"00", true, 0, 0.0},        {"99999999999", true, 7, 99999999999.0},
  };
  for (const Case& c : cases) {
    ConfigStore store;
    store.set_string("k", c.text);
    EXPECT_EQ(store.get_bool("k", false), c.as_bool) << '"' << c.text << '"';
    EXPECT_EQ(store.get_int("k", 7), c.as_int) << '"' << c.text << '"';
    EXPECT_EQ(store.get_double("k", 7), c.as_double) << '"' << c.text << '"';
    // A failed conversion returns the default but leaves the present text in place.
    EXPECT_EQ(stored(store, "k"), c.text) << "a present value is never rewritten";
  }
}

// An empty list reads as true for get_bool and stays empty, but get_int treats it as missing and
// writes "3" over it.
TEST(ConfigStore, AnEmptyListCountsAsMissingExceptForBooleans) {
  ConfigStore store;
  store.set_values("k", {});
  EXPECT_TRUE(store.get_bool("k", false));
  EXPECT_EQ(stored(store, "k"), "<list of 0>");
  EXPECT_EQ(store.get_int("k", 3), 3);
  EXPECT_EQ(stored(store, "k"), "3");
  store.set_values("k", {"8", "9"});
  EXPECT_EQ(store.get_int("k", 0), 8) << "only the first element is read";
}

// The default {1, 2, 3} is stored as "1,2,3". Because the key is then present, the default {9} is
// never returned: "" gives {} and "1,x,2" gives {1, 2}.
TEST(ConfigStore, IntegerListsJoinWithCommasAndDropEmptyPieces) {
  ConfigStore store;
  EXPECT_EQ(store.get_int_list("l", {1, 2, 3}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(stored(store, "l"), "1,2,3");
  struct Case {
    const char* text;
    std::vector<int> numbers;
  };
  const Case cases[] = {{"4,,5", {4, 5}}, {"", {}}, {",7,", {7}}, {"1,x,2", {1, 2}}, {" 3, 4", {3, 4}}};
  for (const Case& c : cases) {
    store.set_string("l", c.text);
    EXPECT_EQ(store.get_int_list("l", {9}), c.numbers) << '"' << c.text << '"';
  }
}

// Each case writes the elements as a default, checks the stored escaped text, then reads it back
// with a different default. {""} is stored quoted so it does not read back as {}, while {"", ""}
// is just ",".
TEST(ConfigStore, StringListsRoundTripThroughTheEscapedForm) {
  struct Case {
    Strings elements;
    const char* text;
  };
  const Case cases[] = {
      {{"p,q", "r"}, "\"p,q\",r"},
      {{"line\nbreak", "back\\slash", "say \"hi\""}, "line\\nbreak,back\\\\slash,say \\\"hi\\\""},
      {{}, ""},
      {{"a", "", "b"}, "a,,b"},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"[slam.planar_object_finder]"}, "[slam.planar_object_finder]"},
  };
  for (const Case& c : cases) {
    ConfigStore store;
    EXPECT_EQ(store.get_string_list("l", c.elements), c.elements);
    EXPECT_EQ(stored(store, "l"), c.text);
    EXPECT_EQ(store.get_string_list("l", {"unused"}), c.elements) << c.text;
  }
  // A backslash-comma keeps the comma inside "a,b", and the quotes around c only group, so "c"d
  // joins into "cd".
  EXPECT_EQ(parse_string_list("a\\,b,\"c\"d"), (Strings{"a,b", "cd"}));
}

// The error message must carry the key as well as the parser's own message, for both an unknown
// escape and a trailing backslash.
TEST(ConfigStore, ABadEscapeInAStringListNamesTheKey) {
  ConfigStore store;
  store.set_string("vision.strategies", "a\\x");
  std::string error = error_of([&] { store.get_string_list("vision.strategies", {}); });
  EXPECT_THAT(error, HasSubstr("vision.strategies"));
  EXPECT_THAT(error, HasSubstr("unknown escape sequence"));
  store.set_string("vision.strategies", "a\\");
  EXPECT_THAT(error_of([&] { store.get_string_list("vision.strategies", {}); }),
              HasSubstr("cannot end with escape"));
}

// "top" comes before any section line so it has no section prefix; "# note" is cut off; spaces,
// tabs and the "\r" are trimmed from name and value, and only the first "=" splits, leaving "a =
// b". "[vision.]" gives "vision.num_fast_strategies" without a doubled dot, and the second
// assignment replaces the first; "[]" drops the section, and the last line is read without a
// newline.
TEST(ConfigStore, LoadsSectionsAndOptionsLineByLine) {
  ConfigStore store;
  store.load_text(
      "top = level\n"
      "[slam.mapper]\n"
      "max_size=40000 # note\n"
      "  spaced\t=\t a = b  \r\n"
      "# a comment line\n"
      "\n"
      "[vision.]\n"
      "num_fast_strategies=2\n"
      "num_fast_strategies=3\n"
      "[]\n"
      "bare=1",
      "");
  EXPECT_EQ(store.values(), (ConfigStore::Values{
                                {"top", {"level"}},
                                {"slam.mapper.max_size", {"40000"}},
                                {"slam.mapper.spaced", {"a = b"}},
                                {"vision.num_fast_strategies", {"3"}},
                                {"bare", {"1"}},
                            }));
  // With prefix "app", section "s" and name "k" the key is "app.s.k".
  ConfigStore prefixed;
  prefixed.load_text("[s]\nk=v\n", "app");
  EXPECT_EQ(stored(prefixed, "app.s.k"), "v");
}

TEST(ConfigStore, ABadLineRaisesAfterStoringTheLinesBeforeIt) {
  const char* bad_texts[] = {
      "a=1\nb=2\nno equals sign\nc=3\n",
      "a=1\nb=2\n\x01\x02\xff junk\nc=3\n",
      "a=1\nb=2\nx=\x00y\nc=3\n",
      "a=1\nb=2\n[unclosed\nc=3\n",
  };
  for (const char* text : bad_texts) {
    ConfigStore store;
    // The third text holds a NUL, so its length is given as 17 bytes instead of being measured up
    // to the NUL.
    std::string t(text, text == bad_texts[2] ? 17 : std::char_traits<char>::length(text));
    std::string error = error_of([&] { store.load_text(t, ""); });
    EXPECT_THAT(error, HasSubstr(":3:")) << error;
    EXPECT_EQ(store.values(), (ConfigStore::Values{{"a", {"1"}}, {"b", {"2"}}})) << error;
  }
  ConfigStore store;
  EXPECT_THAT(error_of([&] { store.load_text("a=1\nb=2\nnonsense\n", ""); }),
              HasSubstr("unrecognized line 'nonsense'"));
}

// When the twin exists it is loaded instead of the plain file, not merged with it: only_plain
// never appears.
TEST(ConfigStore, LoadFilePrefersTheCompressedTwin) {
  TempDirectory dir;
  write_text_file(dir.file("Vexel.conf"), "[s]\nk=plain\nonly_plain=1\n");
  write_text_file(dir.file("Vexel.hash"), testing::zlib_compress("[s]\nk=compressed\n"));
  ConfigStore store;
  store.load_file(dir.file("Vexel.conf"), "");
  EXPECT_EQ(store.values(), (ConfigStore::Values{{"s.k", {"compressed"}}}));

  // With neither file present nothing is stored and no error is raised.
  ConfigStore plain;
  plain.load_file(dir.file("Other.conf"), "");
  EXPECT_TRUE(plain.values().empty()) << "neither file exists";
  write_text_file(dir.file("Other.conf"), "k=plain");
  plain.load_file(dir.file("Other.conf"), "p");
  EXPECT_EQ(stored(plain, "p.k"), "plain");
}

// The test changes into the temporary directory so that the bare names "conf" and "hash" can be
// used; getcwd with a null buffer allocates the saved path, which is freed with std::free at the
// end.
TEST(ConfigStore, OnlyPathsEndingConfOfFiveOrMoreCharactersHaveATwin) {
  TempDirectory dir;
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  write_text_file("conf", "k=plain");
  write_text_file("hash", testing::zlib_compress("k=compressed"));
  write_text_file("x.ini", "k=ini");
  write_text_file("x.hash", testing::zlib_compress("k=compressed"));
  ConfigStore store;
  // "conf" has only four characters, so its twin "hash" is ignored; "x.ini" does not end in
  // "conf", so "x.hash" is ignored too.
  store.load_file("conf", "");
  EXPECT_EQ(stored(store, "k"), "plain");
  store.load_file("x.ini", "");
  EXPECT_EQ(stored(store, "k"), "ini");
  ASSERT_EQ(::chdir(saved), 0);
  std::free(saved);
}

// The damaged twins are: text that is not zlib, a truncated stream, a flipped middle byte, an
// altered last (checksum) byte, trailing data, and an empty file. Each must raise an error naming
// the .hash path, store nothing from either file, and keep "earlier".
TEST(ConfigStore, ADamagedTwinRaisesNamingTheFileAndKeepsEarlierKeys) {
  std::string good = testing::zlib_compress("[s]\nk=compressed\n");
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  std::string bad_checksum = good;
  bad_checksum.back() ^= 1;
  const std::string twins[] = {
      "not zlib at all",
      good.substr(0, good.size() - 3),
      flipped,
      bad_checksum,
      good + "extra",
      std::string(),
  };
  for (const std::string& twin : twins) {
    TempDirectory dir;
    write_text_file(dir.file("Vexel.hash"), twin);
    write_text_file(dir.file("Vexel.conf"), "k=plain");
    ConfigStore store;
    store.set_string("earlier", "kept");
    std::string error = error_of([&] { store.load_file(dir.file("Vexel.conf"), ""); });
    EXPECT_THAT(error, HasSubstr(dir.file("Vexel.hash")));
    EXPECT_EQ(store.values(), (ConfigStore::Values{{"earlier", {"kept"}}})) << error;
  }
}

TEST(ConfigStore, ABadLineInAFileNamesTheFileAndLine) {
  TempDirectory dir;
  write_text_file(dir.file("Vexel.conf"), "[s]\nk=1\n\ngarbage\n");
  ConfigStore store;
  EXPECT_THAT(error_of([&] { store.load_file(dir.file("Vexel.conf"), ""); }),
              HasSubstr(dir.file("Vexel.conf") + ":4: unrecognized line"));
  EXPECT_EQ(stored(store, "s.k"), "1");
}

// The override's 1600 wins over the global 800. A missing key's default goes into the store that
// was asked, never the override, and a value set while the override is in place stays hidden until
// clear_override.
TEST(ConfigStore, AnOverrideIsSearchedFirstButDefaultsGoToTheStoreAsked) {
  ConfigStore global;
  ConfigStore strategy;
  global.set_string("slam.planar_object_finder.search_corners", "800");
  strategy.set_string("slam.planar_object_finder.search_corners", "1600");
  global.set_override(&strategy);
  EXPECT_EQ(global.get_int("slam.planar_object_finder.search_corners", 0), 1600);

  EXPECT_EQ(global.get_int("missing", 4), 4);
  EXPECT_EQ(stored(global, "missing"), "4");
  EXPECT_EQ(stored(strategy, "missing"), "<missing>");

  global.set_string("slam.planar_object_finder.search_corners", "900");
  EXPECT_EQ(global.get_int("slam.planar_object_finder.search_corners", 0), 1600)
      << "a value set under the override stays hidden";
  global.clear_override();
  EXPECT_EQ(global.get_int("slam.planar_object_finder.search_corners", 0), 900);
}

// An empty list in the override still hides global's "5"; it counts as missing, so the default 2
// is written into global over "5".
TEST(ConfigStore, AnOverrideWithAnEmptyListStillHidesTheValue) {
  ConfigStore global;
  ConfigStore over;
  global.set_string("k", "5");
  over.set_values("k", {});
  global.set_override(&over);
  EXPECT_EQ(global.get_int("k", 2), 2);
  EXPECT_EQ(stored(global, "k"), "2");
}

// Pointing a store at itself is refused, and so is b -> a once a -> b exists; a's existing
// override is unaffected by the refused call.
TEST(ConfigStore, RefusesAnOverrideChainThatLeadsBack) {
  ConfigStore a, b;
  EXPECT_THROW(a.set_override(&a), std::invalid_argument);
  a.set_override(&b);
  EXPECT_THROW(b.set_override(&a), std::invalid_argument);
  EXPECT_EQ(a.get_int("k", 1), 1);
}

// The copy and the assigned store keep the override pointer, so "o" is found through over;
// assignment replaces "gone" with original's values.
TEST(ConfigStore, CopiesValuesAndOverride) {
  ConfigStore over;
  over.set_string("o", "1");
  ConfigStore original;
  original.set_string("k", "v");
  original.set_override(&over);
  ConfigStore copy(original);
  EXPECT_EQ(copy.get_string("k", ""), "v");
  EXPECT_EQ(copy.get_string("o", ""), "1");
  ConfigStore assigned;
  assigned.set_string("gone", "x");
  assigned = original;
  EXPECT_EQ(assigned.values(), original.values());
  EXPECT_EQ(assigned.get_string("o", ""), "1");
}

// Readers must only ever see 1 or 2 while the writer repeatedly sets and clears the override and
// reloads the global value.
TEST(ConfigStore, ReadersOnOtherThreadsSeeConsistentValuesWhileOverridesChange) {
  ConfigStore global;
  ConfigStore over;
  global.set_string("k", "1");
  over.set_string("k", "2");
  std::atomic<bool> stop{false};
  auto reader = [&](int id) {
    int bad = 0;
    // At least one round, even when the writer finishes before this thread starts.
    do {
      int v = global.get_int("k", 0);
      if (v != 1 && v != 2) ++bad;
      // Each reader writes back its own default key at the same time as the other reader and the
      // writer.
      global.get_int("default." + std::to_string(id), id);
    } while (!stop.load());
    return bad;
  };
  auto writer = [&] {
    for (int i = 0; i < 2000; ++i) {
      global.set_override(&over);
      over.set_string("k", "2");
      global.clear_override();
      global.load_text("k=1\n", "");
    }
    stop = true;
    return 0;
  };
  // The writer runs on a thread of its own too, so that a deadlock between it and the
  // readers ends in the deadline below instead of stalling this thread.
  std::future<int> a = std::async(std::launch::async, reader, 1);
  std::future<int> b = std::async(std::launch::async, reader, 2);
  std::future<int> w = std::async(std::launch::async, writer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // All three futures share one 30-second deadline rather than each getting 30 seconds.
  for (std::future<int>* f : {&w, &a, &b}) {
    if (f->wait_until(deadline) != std::future_status::ready) {
      // The futures would block in their destructors: end the program so a hang fails.
      std::fprintf(stderr, "configuration readers and writer did not finish\n");
      // _Exit ends the process without running destructors, so the future destructors that would
      // wait on a hung thread never run.
      std::_Exit(1);
    }
  }
  EXPECT_EQ(a.get() + b.get(), 0);
  // The do-while guarantees reader 1 ran at least once, so its default "1" was written back.
  EXPECT_EQ(stored(global, "default.1"), "1");
}

// No test in this file touches global_config, so it must still have no values here.
TEST(ConfigStore, GlobalStoreStartsEmpty) {
  EXPECT_TRUE(global_config.values().empty());
}

}  // namespace
}  // namespace vision
