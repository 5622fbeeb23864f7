/*
 * Tests CacheManager against a real temporary documents folder, checking the files on disk and the
 * raw text of table.dat rather than any state inside the object. The fixture builds entry paths
 * and expected index text from bare entry names, so each expectation reads as a list of names,
 * least recently used first. The tests cover creating the folder, naming and encoding keys,
 * eviction at 20 files and its survival across a restart, lookups that reorder without rewriting,
 * stored-again keys, failed writes, clear and remove. DamagedIndexTest writes a hostile table.dat
 * before any CacheManager exists, so the constructor's load is what it exercises.
 */
#include "app/core/cache_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/core/testing/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using util::testing::read_text_file;
using util::testing::write_text_file;

class CacheManagerTest : public ::testing::Test {
 protected:
  // Every expected path is built from this folder, so the folder rule in the header and this
  // helper must change together.
  std::string cache_dir() const { return docs_.path() + "/cache"; }
  std::string entry(const std::string& name) const { return cache_dir() + "/" + name; }
  std::string index() const { return read_text_file(entry("table.dat")); }
  // Sorted so comparisons do not depend on directory iteration order; the listing includes
  // table.dat and would show any leftover temporary file.
  std::vector<std::string> cache_listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_dir()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The index text for these entry names, each line a full path.
  std::string index_of(const std::vector<std::string>& names) const {
    std::string text;
    // Each line, the last included, ends in "\n": index_of({}) is "" and index_of({"world_7"}) is
    // entry("world_7") + "\n".
    for (const std::string& n : names) text += entry(n) + "\n";
    return text;
  }

  static std::string put_world(CacheManager& cache, const std::string& id,
                               const std::string& bytes) {
    return cache.put_world(id, bytes.data(), bytes.size());
  }

  util::testing::TempDirectory docs_;
};

// Both ends are included, so world_names(2, 5) gives world_2 to world_5; it is empty when first >
// last.
std::vector<std::string> world_names(int first, int last) {
  std::vector<std::string> names;
  for (int k = first; k <= last; ++k) names.push_back("world_" + std::to_string(k));
  return names;
}

TEST_F(CacheManagerTest, FirstStartCreatesTheFolderOnlyOnThePathLookup) {
  CacheManager cache(docs_.path());
  // Construction alone must write nothing, not even the cache folder.
  EXPECT_TRUE(docs_.entries().empty());

  EXPECT_EQ(cache.world_path("7"), entry("world_7"));
  EXPECT_TRUE(fs::is_directory(cache_dir()));
  EXPECT_TRUE(cache_listing().empty()) << "no index before the first store";

  EXPECT_EQ(put_world(cache, "7", "bytes"), entry("world_7"));
  EXPECT_EQ(read_text_file(entry("world_7")), "bytes");
  EXPECT_EQ(index(), index_of({"world_7"}));
}

TEST_F(CacheManagerTest, NamesEachKindOfFile) {
  // The trailing slash must not double up, as entry() joins the documents path without one.
  CacheManager cache(docs_.path() + "/");
  EXPECT_EQ(cache.map_path("42"), entry("map_42"));
  EXPECT_EQ(cache.world_path("Ab-9.x_y"), entry("world_Ab-9.x_y"));
  // Digest from md5sum of the URL text.
  EXPECT_EQ(cache.image_path("http://example.com/target.jpg"),
            entry("image_710acefce0ad21d9af1d3d99b6cc5695"));
}

TEST_F(CacheManagerTest, EncodesIdsThatAreNotPlainFileNames) {
  struct Case {
    std::string id;
    const char* name;
  };
  // "%41" becomes "%2541" because '%' itself is encoded; otherwise it would decode to the same
  // file as "A".
  const Case cases[] = {
      {"../../etc/passwd", "world_..%2F..%2Fetc%2Fpasswd"},
      {"a/b", "world_a%2Fb"},
      {std::string("a\0b", 3), "world_a%00b"},
      {"a\nb", "world_a%0Ab"},
      {"a b", "world_a%20b"},
      {"%41", "world_%2541"},  // never the same file as the id "A"
      {"A", "world_A"},
      {"caf\xc3\xa9", "world_caf%C3%A9"},
  };
  CacheManager cache(docs_.path());
  std::vector<std::string> names;
  for (const Case& c : cases) {
    EXPECT_EQ(put_world(cache, c.id, "x"), entry(c.name)) << c.name;
    EXPECT_TRUE(cache.has_world(c.id)) << c.name;
    names.push_back(c.name);
  }
  EXPECT_EQ(index(), index_of(names));
  // Only "cache" exists in the documents folder, so no id such as the "../" one wrote outside it.
  EXPECT_EQ(docs_.entries(), std::vector<std::string>{"cache"});
}

TEST_F(CacheManagerTest, TwentyFirstStoreEvictsTheLeastRecentlyUsed) {
  {
    CacheManager cache(docs_.path());
    // Keys 0 to 20 are 21 stores; the last one evicts world_0, leaving world_1 to world_20.
    for (int k = 0; k <= 20; ++k) put_world(cache, std::to_string(k), "w" + std::to_string(k));
  }
  std::vector<std::string> expected = world_names(1, 20);
  EXPECT_EQ(index(), index_of(expected));
  expected.push_back("table.dat");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cache_listing(), expected) << "no other file, no temporary left behind";

  // A restart reads the order back.
  CacheManager cache(docs_.path());
  // This store evicts world_1, which is only least recent in the order read back from table.dat.
  put_world(cache, "21", "w21");
  EXPECT_FALSE(fs::exists(entry("world_1")));
  EXPECT_EQ(index(), index_of(world_names(2, 21)));
}

TEST_F(CacheManagerTest, LookupMakesAFileMostRecentAndTheNextStoreRecordsIt) {
  CacheManager cache(docs_.path());
  // Twenty stores fill the cache exactly, so nothing is evicted yet.
  for (int k = 0; k <= 19; ++k) put_world(cache, std::to_string(k), "w");
  const std::string before = index();
  EXPECT_TRUE(cache.has_world("0"));
  EXPECT_FALSE(cache.has_map("0"));
  EXPECT_EQ(index(), before) << "a lookup does not rewrite the index";

  // world_0 moved to the end on lookup, so world_1 is now the least recent and goes; the order
  // becomes world_2..world_19, world_0, world_20.
  put_world(cache, "20", "w");
  EXPECT_TRUE(fs::exists(entry("world_0")));
  EXPECT_FALSE(fs::exists(entry("world_1")));
  std::vector<std::string> order = world_names(2, 19);
  order.push_back("world_0");
  order.push_back("world_20");
  EXPECT_EQ(index(), index_of(order));

  // A file deleted behind the cache's back is not found and keeps its place until evicted.
  fs::remove(entry("world_2"));
  // The missing file is reported absent but stays first in the table, so the next store's eviction
  // drops world_2 and no present file.
  EXPECT_FALSE(cache.has_world("2"));
  put_world(cache, "21", "w");
  order.erase(order.begin());
  order.push_back("world_21");
  EXPECT_EQ(index(), index_of(order));
}

TEST_F(CacheManagerTest, StoringAKeyAgainKeepsOneEntryAndTheNewestFile) {
  CacheManager cache(docs_.path());
  put_world(cache, "a", "old");
  for (int k = 1; k <= 19; ++k) put_world(cache, std::to_string(k), "w");
  // Storing "a" again moves its single entry to the end; the count stays at 20, so nothing is
  // evicted.
  put_world(cache, "a", "new");

  std::vector<std::string> order = world_names(1, 19);
  order.push_back("world_a");
  EXPECT_EQ(index(), index_of(order));

  // The 21st file evicts world_1, now the least recent, while world_a keeps its newest bytes.
  put_world(cache, "b", "w");
  EXPECT_FALSE(fs::exists(entry("world_1")));
  ASSERT_TRUE(cache.has_world("a"));
  EXPECT_EQ(read_text_file(entry("world_a")), "new");
}

TEST_F(CacheManagerTest, FailedWriteReturnsEmptyAndChangesNothing) {
  CacheManager cache(docs_.path());
  put_world(cache, "1", "w");
  put_world(cache, "2", "w");
  const std::string before = index();

  // A directory under the entry's name makes writing the key "blocked" fail.
  fs::create_directory(entry("world_blocked"));
  const std::string too_long(300, 'k');  // past the file-name limit
  struct Case {
    const char* what;
    std::string result;
  };
  // All three puts run while the array is built, before any result is checked.
  const Case cases[] = {
      {"a folder in the way", put_world(cache, "blocked", "w")},
      {"a name too long", put_world(cache, too_long, "w")},
      {"a map name too long", cache.put_map(too_long, "w", 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, "") << c.what;
  EXPECT_EQ(index(), before);

  put_world(cache, "3", "w");
  // Only 1, 2 and 3 are listed, so no failed key slipped into the in-memory table.
  EXPECT_EQ(index(), index_of({"world_1", "world_2", "world_3"}));
}

TEST_F(CacheManagerTest, ClearDeletesEveryEntryAndLeavesAnEmptyIndex) {
  CacheManager cache(docs_.path());
  const std::string paths[] = {cache.put_map("m", "1", 1), put_world(cache, "w", "2"),
                               cache.put_image("http://example.com/i.jpg", "3", 1)};
  // One listed file is gone already: it is counted, not claimed as deleted.
  fs::remove(paths[1]);
  const CacheManager::ClearResult cleared = cache.clear();
  EXPECT_EQ(cleared.deleted, 2u);
  EXPECT_EQ(cleared.not_deleted, 1u);
  for (const std::string& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_EQ(cache_listing(), std::vector<std::string>{"table.dat"});
  // clear leaves table.dat present but empty.
  EXPECT_EQ(index(), "");
  EXPECT_FALSE(cache.has_world("w"));
}

TEST_F(CacheManagerTest, RemoveDeletesOneEntryAndNothingOutsideTheCache) {
  CacheManager cache(docs_.path());
  put_world(cache, "a", "damaged");
  put_world(cache, "b", "w");
  write_text_file(docs_.path() + "/outside.txt", "keep");
  cache.remove(entry("world_a"));
  cache.remove(docs_.path() + "/outside.txt");
  // Neither the outside file nor the index itself may be deleted by remove.
  cache.remove(entry("table.dat"));
  EXPECT_FALSE(cache.has_world("a"));
  EXPECT_EQ(index(), index_of({"world_b"}));
  EXPECT_EQ(read_text_file(docs_.path() + "/outside.txt"), "keep");
  EXPECT_TRUE(cache.has_world("b"));
}

// An index damaged or edited by hand: outside paths, paths that climb out, the index
// itself, a missing file, a duplicate, a link to an outside file and a cut-off last line.
class DamagedIndexTest : public CacheManagerTest {
 protected:
  void SetUp() override {
    fs::create_directory(cache_dir());
    write_text_file(docs_.path() + "/outside.txt", "keep");
    write_text_file(docs_.path() + "/victim", "keep");
    write_text_file(entry("world_1"), "w1");
    write_text_file(entry("world_2"), "w2");
    fs::create_symlink(docs_.path() + "/outside.txt", entry("world_link"));
    // Only world_1, world_2 and world_link are present direct children with entry names; every
    // other line must be dropped on load.
    const std::vector<std::string> lines = {
        entry("world_1"),
        docs_.path() + "/outside.txt",
        cache_dir() + "/../victim",
        cache_dir() + "/world_1/../../victim",
        entry("table.dat"),
        cache_dir(),
        entry(""),
        "",
        "world_2",
        entry("world_missing"),
        entry("world_2"),
        entry("world_link"),
        entry("world_1"),
    };
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // The last line has no newline and names no cache entry.
    text += docs_.path() + "/vic";  // cut off mid-line
    write_text_file(entry("table.dat"), text);
  }

  void expect_nothing_outside_deleted() {
    EXPECT_EQ(read_text_file(docs_.path() + "/outside.txt"), "keep");
    EXPECT_EQ(read_text_file(docs_.path() + "/victim"), "keep");
  }
};

TEST_F(DamagedIndexTest, LoadKeepsOnlyPresentFilesOfTheCacheOnceEach) {
  CacheManager cache(docs_.path());
  put_world(cache, "3", "w3");
  // The duplicated world_1 keeps the place of its later line, after world_link; the outside,
  // climbing, relative, folder, index and missing lines are gone.
  EXPECT_EQ(index(), index_of({"world_2", "world_link", "world_1", "world_3"}));

  // Twenty-seven more stores evict all three loaded entries; the link itself is removed while
  // outside.txt stays.
  for (int k = 4; k <= 30; ++k) put_world(cache, std::to_string(k), "w");
  EXPECT_FALSE(fs::exists(entry("world_1")));
  EXPECT_FALSE(fs::is_symlink(entry("world_link")));
  EXPECT_TRUE(fs::exists(entry("table.dat")));
  expect_nothing_outside_deleted();
}

TEST_F(DamagedIndexTest, ClearDeletesOnlyListedFilesInsideTheCache) {
  CacheManager cache(docs_.path());
  // Only the listed entries inside the folder are deleted; outside.txt, victim and table.dat stay.
  cache.clear();
  EXPECT_EQ(cache_listing(), std::vector<std::string>{"table.dat"});
  EXPECT_EQ(index(), "");
  expect_nothing_outside_deleted();
}

TEST(CacheManagerPathTest, RefusesADocumentsPathTheIndexCannotHold) {
  // An empty path is refused as well as a line break or a zero byte.
  for (const std::string& path :
       {std::string(), std::string("/tmp/a\nb"), std::string("/tmp/a\0b", 8)}) {
    EXPECT_THROW(CacheManager{path}, std::invalid_argument);
  }
}

}  // namespace
