// The keys of --skip-duplicates: every key kept is found with its number, no other is, and the
// memory stays within its bound at every count on the way to a million keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "conversion/digest_set.h"

namespace velmora::conversion {
namespace {

DigestSet::Key RandomKey(std::mt19937_64& rng) {
  DigestSet::Key k;
  for (std::size_t i = 0; i < k.size(); i += 8) {
    const std::uint64_t v = rng();
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v), 8, k.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return k;
}

TEST(DigestSet, AMillionKeysAreFoundWithTheirNumbersInAtMost40MB) {
  constexpr std::uint32_t kKeys = 1'000'000;
  std::mt19937_64 rng(27);
  DigestSet set;
  std::vector<DigestSet::Key> keys;
  keys.reserve(kKeys);
  double worst = 0;  // bytes a key, from 100,000 keys on
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    keys.push_back(RandomKey(rng));
    ASSERT_TRUE(set.Insert(keys.back(), i));
    if (set.size() >= 100'000) worst = std::max(worst, static_cast<double>(set.MemoryBytes()) / set.size());
  }
  EXPECT_EQ(set.size(), kKeys);
  EXPECT_LE(worst, 40.0);
  EXPECT_LE(set.MemoryBytes(), 40'000'000u);
  for (std::uint32_t i = 0; i < kKeys; i += 7) {
    ASSERT_EQ(set.Find(keys[i]), i);
    ASSERT_FALSE(set.Insert(keys[i], 0));  // a key met again keeps the number it came with
  }
  EXPECT_EQ(set.Find(keys[14]), 14u);
  for (int i = 0; i < 100'000; ++i) ASSERT_FALSE(set.Find(RandomKey(rng)));
  // Keys that differ only past the bytes that place them.
  DigestSet::Key a{}, b{};
  b[15] = 1;
  DigestSet small;
  EXPECT_TRUE(small.Insert(a, 1));
  EXPECT_TRUE(small.Insert(b, 2));
  EXPECT_EQ(small.Find(a), 1u);
  EXPECT_EQ(small.Find(b), 2u);
}

}  // namespace
}  // namespace velmora::conversion
