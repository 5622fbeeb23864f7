// test-labels: threads
#include "sdk/tracking/generic_scanner.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vision {
namespace {

using namespace std::chrono_literals;

// Fails its first job, reports the frame width of the others.
class FlakyScanner : public GenericScanner<int> {
 public:
  FlakyScanner() { start(); }
  // Joins the thread while jobs and this class's process() still exist; the base destructor would
  // run only after both are gone.
  ~FlakyScanner() override { shutdown(); }
  std::atomic<int> jobs{0};

 protected:
  void process(const std::shared_ptr<SIFT::Pyramid>& frame,
               const std::shared_ptr<CameraModel>&) override {
    // The first job throws before report(), so that pass publishes nothing, yet the scanner must
    // go on to the next job.
    if (jobs++ == 0) throw std::runtime_error("injected");
    report({frame->levels[0].view.width});
  }
};

std::shared_ptr<SIFT::Pyramid> frame(int width) {
  auto p = std::make_shared<SIFT::Pyramid>();
  p->allocate_levels(width, 32);
  return p;
}

TEST(GenericScannerTest, AFailedJobWakesTheWaiterAndTheThreadGoesOn) {
  FlakyScanner scanner;
  // No pass has ended yet, so the first take yields nothing rather than an empty list.
  EXPECT_FALSE(scanner.take_results().has_value());
  scanner.scan(frame(64), CameraModel(), false);
  ASSERT_TRUE(scanner.wait_until_idle(10s));
  EXPECT_FALSE(scanner.take_results().has_value());  // the failed pass reported nothing
  scanner.scan(frame(96), CameraModel(), false);
  ASSERT_TRUE(scanner.wait_until_idle(10s));
  const auto results = scanner.take_results();
  ASSERT_TRUE(results.has_value());
  EXPECT_EQ(*results, std::vector<int>{96});
  // The previous take cleared the completion flag, so a second take with no new pass yields
  // nothing.
  EXPECT_FALSE(scanner.take_results().has_value());
}

}  // namespace
}  // namespace vision
