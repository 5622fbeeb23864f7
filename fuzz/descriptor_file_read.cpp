// Feeds arbitrary bytes to the image-target descriptor file reader; anything but a loaded
// model or a standard exception (a refused file) is a fault.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sdk/tracking/image_model.h"
#include "sdk/tracking/testing/descriptor_file_writer.h"
#include "sdk/vision/testing/textured_image.h"

// Renders a 64 x 48 textured image once; every seed describes that same picture.
VEXEL_FUZZ_SEEDS(dir) {
  const auto pixels = vision::testing::render_textured_image(64, 48, 5);
  const vision::ImageSlice<const unsigned char> picture(pixels.data(), 64, 48);
  struct Seed {
    const char* name;
    int version, form, kind;
  };
  // Each seed sets the body version, tree form and kind, so there is at least one seed per layout.
  for (const Seed s :
       {Seed{"current", 1, 3, 0}, Seed{"current_jpeg", 1, 3, 1}, Seed{"shared_node_list", 1, 2, 0},
        Seed{"own_descriptors", 1, 1, 0}, Seed{"stored_tree", 1, 0, 0},
        Seed{"old_stored_tree", 0, 0, 0}, Seed{"old_node_list", 0, 1, 1}}) {
    auto file = slam::testing::make_descriptor_file(picture, 16, s.kind);
    file.body_version = s.version;
    file.tree_form = s.form;
    // Version 0 seeds get a tree built over every feature index, from 0 to n minus 1, into the
    // first pool.
    if (s.version == 0) {
      std::vector<int> all(file.features.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
      slam::testing::build_tree(file.pools[0], file.descriptors, all);
    }
    fuzz::write_seed(dir, s.name, slam::testing::write_descriptor_file(file));
  }
}

// A new model for each input, so no state carries over between inputs. Only std::exception is
// caught, so anything else thrown escapes and is reported.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    slam::ImageModel model("fuzz");
    slam::load_image_model(model, in);
  } catch (const std::exception&) {
  }
  return 0;
}
