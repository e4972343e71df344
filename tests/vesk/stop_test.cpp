// stop with an id that cannot name a perch answers as for any id that was
// never set up, and touches no file.
#include <gtest/gtest.h>

#include <string>

#include "vesk_home.h"

namespace vesk_test {
namespace {

class StopOfAnIdThatNamesNoPerch : public testing::TestWithParam<std::string> {};

TEST_P(StopOfAnIdThatNamesNoPerch, AnswersStoppedAndTouchesNoFile) {
    VeskHome home;
    home.run_ok({"setup", "keep"});
    home.run_ok({"send", "keep", "alice"}, "still waiting\n");
    const auto before = snapshot_tree(home.path() / ".qbx");

    const std::string& id = GetParam();
    const VeskRun stop = home.run({"stop", id});
    EXPECT_EQ(stop.status.code, 0) << stop.err;
    EXPECT_NE(stop.err.find("STOPPED:" + id), std::string::npos) << stop.err;
    EXPECT_EQ(snapshot_tree(home.path() / ".qbx"), before);
}

INSTANTIATE_TEST_SUITE_P(Ids, StopOfAnIdThatNamesNoPerch,
                         testing::Values("con", "NUL.txt", "com1", ".x", "a:b", std::string(129, 'a'), "..", ".",
                                         "keep/inbox", "keep\\inbox", "..\\keep", "ends in a dot.", "", "a*b"));

}  // namespace
}  // namespace vesk_test
