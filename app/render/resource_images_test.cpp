#include "app/render/resource_images.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const ResourceImage& image(const std::vector<ResourceImage>& images, const std::string& name) {
  for (const ResourceImage& i : images) {
    if (i.name == name) return i;
  }
  throw std::runtime_error("no " + name);
}

// Share of pixels with some opacity in an atlas rectangle.
double coverage(const ResourceImage& atlas, int x0, int y0, int w, int h) {
  int shown = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      shown += atlas.rgba[(static_cast<std::size_t>(y) * atlas.width + x) * 4 + 3] > 0;
    }
  }
  return static_cast<double>(shown) / (w * h);
}

// Every rectangle the overlay screens cut from the atlases shows a picture.
TEST(ResourceImages, OverlayAtlasesHoldAPictureWhereTheScreensLook) {
  const std::vector<ResourceImage> images = make_resource_images();
  const ResourceImage& ui2 = image(images, "ui2.png");
  const ResourceImage& ui3 = image(images, "ui3.png");
  ASSERT_EQ(ui3.width, 1024);
  ASSERT_EQ(ui3.height, 1024);
  EXPECT_EQ(coverage(ui2, 17, 17, 14, 14), 1.0);  // the flash patch
  EXPECT_EQ(coverage(ui2, 4, 4, 6, 6), 1.0);      // the placement bars' patch, with its rim
  struct Rect {
    int x, y, w, h;
    double at_least;
  };
  // Bars, strips and buttons are filled; captions are letters.
  const Rect rects[] = {
      {1, 318, 4, 194, 1},        {22, 400, 2, 112, 1},       {93, 340, 204, 84, 0.9},
      {510, 798, 182, 72, 0.9},   {693, 798, 182, 72, 0.9},   {342, 331, 1, 197, 1},
      {331, 331, 1, 197, 1},      {353, 320, 197, 1, 1},      {353, 332, 197, 1, 1},
      {37, 613, 374, 374, 0.7},   {552, 941, 84, 39, 0.5},    {47, 988, 32, 32, 0.7},
      {340, 182, 340, 136, 0.02}, {680, 182, 340, 136, 0.02}, {0, 23, 510, 136, 0.02},
      {510, 613, 510, 136, 0.02}, {510, 23, 510, 136, 0.02},  {3, 540, 100, 20, 0.02},
      {110, 540, 106, 20, 0.02},  {4, 564, 82, 30, 0.02},     {99, 564, 120, 30, 0.02},
      {229, 564, 158, 30, 0.02},  {396, 564, 134, 30, 0.02},  {1, 597, 30, 312, 0.02},
      {693, 941, 154, 46, 0.02},
  };
  for (const Rect& r : rects) {
    EXPECT_GE(coverage(ui3, r.x, r.y, r.w, r.h), r.at_least) << r.x << ", " << r.y;
  }
}

}  // namespace
