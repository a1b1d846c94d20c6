/*
 * Checks that a version string splits into its runs of decimal digits, and that comparing two
 * versions treats missing trailing parts as zero.
 */
#include <gtest/gtest.h>

#include "checks/versions.hpp"

namespace rig {
namespace {

TEST(Versions, Parts) {
  EXPECT_EQ(version_parts("1.2.0"), (std::vector<std::uint64_t>{1, 2, 0}));
  // Letters and separators only divide runs, so the "3" of "beta.3" still counts as a part.
  EXPECT_EQ(version_parts("v1.10-beta.3"), (std::vector<std::uint64_t>{1, 10, 3}));
  EXPECT_TRUE(version_parts("beta").empty());
  EXPECT_TRUE(version_parts("").empty());
  // A run too large for 64 bits is dropped rather than clamped, so later parts shift left.
  EXPECT_EQ(version_parts("1.99999999999999999999.3"), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(version_parts("18446744073709551615"), (std::vector<std::uint64_t>{18446744073709551615ull}));
}

TEST(Versions, Ordering) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  // A suffix such as "-rc2" adds a fourth part 2 and sorts above 1.2.0, while "-beta" adds none
  // and ties.
  const Case cases[] = {
      {"1.2", "1.2.0", std::strong_ordering::equal},
      {"1.10.0", "1.9.9", std::strong_ordering::greater},
      {"v1.2.0", "1.2.0", std::strong_ordering::equal},
      {"1.2.0-rc2", "1.2.0", std::strong_ordering::greater},
      {"1.2.0-beta", "1.2.0", std::strong_ordering::equal},
      {"", "0", std::strong_ordering::equal},
      {"", "1.1.0", std::strong_ordering::less},
      {"580.95", "580.95.0", std::strong_ordering::equal},
      {"590.44.01", "580.95.05", std::strong_ordering::greater},
      {"1.99999999999999999999.0", "1.0.5", std::strong_ordering::less},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace rig
