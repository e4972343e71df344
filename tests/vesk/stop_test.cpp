// stop with an id that cannot name a perch answers as for any id that was
// never set up, and touches no file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vesk_home.h"

namespace vesk_test {
namespace {

// One row of the suite: name labels the test case and is what PrintTo shows, id is the argument
// given to stop.
struct OddId {
    const char* name;
    std::string id;
};

// Only the row's name is printed, so failure messages name the case instead of dumping its id,
// which for Over128Bytes is 129 characters.
void PrintTo(const OddId& row, std::ostream* out) { *out << row.name; }

class StopOfAnIdThatNamesNoPerch : public testing::TestWithParam<OddId> {};

TEST_P(StopOfAnIdThatNamesNoPerch, AnswersStoppedAndTouchesNoFile) {
    VeskHome home;
    home.run_ok({"setup", "keep"});
    home.run_ok({"send", "keep", "alice"}, "still waiting\n");
    // The snapshot is taken after a perch and a waiting message exist, so any file that stop adds,
    // removes or rewrites under .qbx changes the comparison.
    const auto before = snapshot_tree(home.path() / ".qbx");

    const std::string& id = GetParam().id;
    const VeskRun stop = home.run({"stop", id});
    EXPECT_EQ(stop.status.code, 0) << stop.err;
    // The answer is looked for on standard error as "STOPPED:" plus the id exactly as given; for
    // Empty that is just "STOPPED:".
    EXPECT_NE(stop.err.find("STOPPED:" + id), std::string::npos) << stop.err;
    EXPECT_EQ(snapshot_tree(home.path() / ".qbx"), before);
}

// Row names are test names and so hold only letters and digits, while ids carry the odd
// characters.
INSTANTIATE_TEST_SUITE_P(
    Ids, StopOfAnIdThatNamesNoPerch,
    testing::Values(OddId{"DeviceName", "con"}, OddId{"DeviceNameWithExtension", "NUL.txt"},
                    OddId{"PortName", "com1"}, OddId{"Hidden", ".x"}, OddId{"Colon", "a:b"},
                    OddId{"Over128Bytes", std::string(129, 'a')}, OddId{"Parent", ".."}, OddId{"Current", "."},
                    OddId{"Slash", "keep/inbox"}, OddId{"Backslash", "keep\\inbox"},
                    OddId{"ParentWithBackslash", "..\\keep"}, OddId{"TrailingDot", "ends in a dot."},
                    OddId{"Empty", ""}, OddId{"Wildcard", "a*b"}),
    [](const testing::TestParamInfo<OddId>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vesk_test
