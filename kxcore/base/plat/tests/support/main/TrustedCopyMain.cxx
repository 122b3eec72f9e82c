// The main of a test program whose tests make root run the programs beside
// it (ZEL_TEST_BESIDE, a list of names): from a build tree that root may
// not run programs from, the tests run in a trusted copy.

#include <gtest/gtest.h>

#include "TrustedCopy.h"

int main(int argc, char** argv) {
  const int copied = zeltest::runFromTrustedCopy(argc, argv, {ZEL_TEST_BESIDE});
  if (copied >= 0) return copied;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
