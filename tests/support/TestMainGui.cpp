/*
 * Runs all tests inside one application object made before them.
 */
#include <gtest/gtest.h>

#include "app/Application.h"

int main(int argc, char** argv) {
  KilnwiseApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
