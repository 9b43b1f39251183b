#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/HookRanges.h"

namespace tessivane {
namespace {

struct RangeCase {
  const char* text;
  std::vector<std::pair<int64_t, int64_t>> expected;  // microseconds, in stored order
};

class ParseHookRangesTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseHookRangesTest, KeepsValidRangesSortedByEnd) {
  const RangeCase& c = GetParam();
  const std::vector<THookRange> ranges = ParseHookRanges(c.text);
  std::vector<std::pair<int64_t, int64_t>> got;
  for (const THookRange& r : ranges) got.emplace_back(r.StartUs, r.EndUs);
  EXPECT_EQ(got, c.expected) << "text: \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHookRangesTest,
    ::testing::Values(RangeCase{"1000-2000", {{1000000, 2000000}}},
                      // A range whose end is before its start is dropped.
                      RangeCase{"5000-1000,2000-3000", {{2000000, 3000000}}},
                      // An unreadable start counts from -1 ms and stays; an unreadable end drops the range.
                      RangeCase{"abc-4000", {{-1000, 4000000}}}, RangeCase{"1000-xyz", {}},
                      RangeCase{"-4000", {{-1000, 4000000}}}, RangeCase{"1000-", {}}, RangeCase{"1000", {}},
                      // Sorted by ascending end; blanks around parts and bounds are ignored.
                      RangeCase{" 5000 - 6000 , 1000-2000 ,3000-9000",
                                {{1000000, 2000000}, {5000000, 6000000}, {3000000, 9000000}}},
                      // Control characters count as blanks.
                      RangeCase{"\v1000-2000\f,\t3000 -\x01 4000\r\n", {{1000000, 2000000}, {3000000, 4000000}}},
                      // Start and end equal: a one-instant range.
                      RangeCase{"0-0", {{0, 0}}},
                      // Empty texts and empty parts keep nothing.
                      RangeCase{"", {}}, RangeCase{"  ", {}}, RangeCase{",,1000-2000,", {{1000000, 2000000}}},
                      // Numbers with trailing garbage are not numbers.
                      RangeCase{"10x-20", {{-1000, 20000}}}, RangeCase{"+10-+20", {{10000, 20000}}}));

// The index into the ranges belongs to each run's picture state, which starts at the first range.
TEST(SetHookRangesTest, StoresRangesSortedByEnd) {
  TCustomFFmpeg engine;
  SetHookRanges(engine, "2000-3000,0-1000");
  ASSERT_EQ(engine.HookRanges.size(), 2u);
  EXPECT_EQ(engine.HookRanges[0].EndUs, 1000000);
  EXPECT_EQ(engine.HookRanges[1].StartUs, 2000000);
}

}  // namespace
}  // namespace tessivane
