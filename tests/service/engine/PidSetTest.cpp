/*
 * Checks that two PID lists compare as sets: order and repeats make no difference, while a PID
 * found in only one of them does.
 */
#include "service/engine/PidSet.h"

#include "support/CaseName.h"

#include <gtest/gtest.h>

namespace quavermint {
namespace {

struct PidSetCase {
    const char* why;
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    bool same;
};

class SamePidSet : public testing::TestWithParam<PidSetCase> {};

TEST_P(SamePidSet, IgnoresOrderAndRepeats)
{
    const PidSetCase& c = GetParam();
    EXPECT_EQ(samePidSet(c.a, c.b), c.same) << c.why;
    // Asked the other way round as well, because a check that only looks for one list's PIDs in
    // the other would accept {10, 20} against {10, 20, 30} in one direction.
    EXPECT_EQ(samePidSet(c.b, c.a), c.same) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, SamePidSet,
                         testing::Values(PidSetCase{"same order", {10, 20}, {10, 20}, true},
                                         PidSetCase{"other order", {20, 10, 30}, {30, 10, 20}, true},
                                         PidSetCase{"repeats", {10, 10, 20}, {20, 10}, true},
                                         PidSetCase{"one more app", {10, 20}, {10, 20, 30}, false},
                                         PidSetCase{"other app", {10, 20}, {10, 21}, false},
                                         PidSetCase{"both empty", {}, {}, true}),
                         test::caseName<PidSetCase>);

} // namespace
} // namespace quavermint
