// The main of the test programs that link the library's internals: every
// case starts from the library's state at load, so a program passes whole,
// repeated and shuffled as well as one case per process.
#include <gtest/gtest.h>

#include "internal.h"
#include "lifecycle.h"

namespace {

class reset_listener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { state_reset(); }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new reset_listener);
  return RUN_ALL_TESTS();
}
