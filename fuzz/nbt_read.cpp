// Feeds arbitrary bytes to the NBT reader and builds a chunk from any tree it accepts.
#include <cstddef>
#include <cstdint>

#include "app/world/chunk.h"
#include "app/world/nbt_reader.h"
#include "app/world/testing/chunk_writer.h"
#include "app/world/testing/nbt_writer.h"
#include "fuzz/fuzz_support.h"

// Seeds are one chunk fixture, one compound with a tag of every type, and a list nested 20 levels
// deep.
VEXEL_FUZZ_SEEDS(dir) {
  nbt::ChunkFixture chunk;
  chunk.x_pos = -2;
  chunk.set_block(1, 2, 3, 4);
  chunk.set_sky_light(1, 2, 3, 7);
  fuzz::write_seed(dir, "chunk", chunk.nbt());

  nbt::NbtWriter all;
  all.begin_compound("").byte("b", 1).short_("s", 2).int_("i", 3).long_("l", 4);
  all.float_("f", 5).double_("d", 6).string("t", "seven").byte_array("a", {8, 9});
  all.int_array("n", {10, 11}).begin_list("ls", nbt::kCompound, 2).end().end();
  all.begin_list("ss", nbt::kString, 1).put_string("x").end();
  fuzz::write_seed(dir, "all_types", all.bytes());

  nbt::NbtWriter nested;
  nested.begin_list("", nbt::kList, 1);
  // Each level is a list of one list. The innermost level is an empty list of bytes.
  for (int i = 0; i < 20; ++i) nested.put_u8(nbt::kList).put_i32(1);
  nested.put_u8(nbt::kByte).put_i32(0);
  fuzz::write_seed(dir, "nested", nested.bytes());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nbt::ByteStream in(data, size);
  std::unique_ptr<nbt::Tag> root;
  try {
    root = nbt::read_named_tag(in);
  } catch (const nbt::FormatError&) {
    return 0;
  }
  // Only a compound root can hold the "Level" compound that a chunk is built from.
  if (root->type != nbt::kCompound) return 0;
  auto level = static_cast<const nbt::CompoundTag&>(*root).get_compound("Level");
  if (!level) return 0;
  const Chunk chunk(*level, 0, 15);
  // Probes inside and just outside the chunk. y runs -1, 16, 33 and so on up to 254. i runs -1, 2,
  // 5, 8, 11, 14, so z runs from 16 down to 1.
  for (int y = -1; y <= 256; y += 17) {
    for (int i = -1; i <= 16; i += 3) {
      chunk.block_id(i, y, 15 - i);
      chunk.light(i, y, i, true);
      chunk.light(i, y, i, false);
      // y / 16 truncates toward zero, so y = -1 gives section 0. i * 250 ranges from -250 to 3500.
      chunk.data(y / 16, i * 250);
    }
  }
  return 0;
}
