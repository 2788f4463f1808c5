// The tests' entry: GoogleTest's, with a fresh run record for every test.
//
// The core's operations work on the calling thread's current run
// (control/run.h); each test case gets a record of its own, made before it
// starts and destroyed (with whatever it still holds) after it ends, so no
// test sees what another left.
#include <gtest/gtest.h>

#include <memory>

#include "control/run.h"

namespace {

class FreshRunPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    run_ = std::make_unique<Run>();
    current_run = run_.get();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    current_run = nullptr;
    run_.reset();
  }

 private:
  std::unique_ptr<Run> run_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRunPerTest);
  return RUN_ALL_TESTS();
}
