// A message file that is not whole (empty, cut short, changed) is never
// handed over: it is set aside, kept as it is, and named on standard error.
#include <gtest/gtest.h>

#include <string>

#include "vesk_home.h"

namespace vesk_test {
namespace {

namespace fs = std::filesystem;

struct Damage {
    const char* label;
    // From the bytes vesk wrote for a message to the bytes left on disk.
    std::string (*apply)(const std::string& written);
};

std::string emptied(const std::string&) { return ""; }
std::string cut_short(const std::string& written) { return written.substr(0, written.size() - 4); }
std::string cut_in_its_header(const std::string& written) { return written.substr(0, 8); }
std::string with_a_byte_changed(const std::string& written) {
    std::string changed = written;
    changed[changed.size() - 3] ^= 0x20;
    return changed;
}
std::string with_bytes_appended(const std::string& written) { return written + "trailing garbage"; }
std::string without_header(const std::string&) { return "alice\nbody without a header\n"; }

class DamagedMessage : public testing::TestWithParam<Damage> {};

TEST_P(DamagedMessage, IsSetAsideAndReportedNotHandedOver) {
    VeskHome home;
    home.run_ok({"setup", "p"});
    home.run_ok({"send", "p", "alice"}, "a message that gets damaged on disk\n");
    const std::string damaged_name = waiting_names(home.inbox("p")).at(0);
    const std::string damaged = GetParam().apply(read_file(home.inbox("p") / damaged_name));
    write_file(home.inbox("p") / damaged_name, damaged);
    home.run_ok({"send", "p", "bob"}, "whole\n");

    const VeskRun poll = home.run({"poll", "p", "--once"});
    EXPECT_EQ(poll.status.code, 0) << poll.err;
    EXPECT_EQ(poll.out, rendered("bob", "whole\n"));
    EXPECT_NE(poll.err.find(damaged_name), std::string::npos) << "standard error does not name it: " << poll.err;

    // Nothing waits any more, and the damaged file is kept, unchanged, under
    // another name that no reader takes for a message.
    EXPECT_TRUE(waiting_names(home.inbox("p")).empty());
    const auto names = names_in(home.inbox("p"));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0], '.');
    EXPECT_NE(names[0].find(damaged_name), std::string::npos);
    EXPECT_EQ(read_file(home.inbox("p") / names[0]), damaged);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedMessage,
                         testing::Values(Damage{"empty", emptied}, Damage{"cut_short", cut_short},
                                         Damage{"cut_in_its_header", cut_in_its_header},
                                         Damage{"a_byte_changed", with_a_byte_changed},
                                         Damage{"bytes_appended", with_bytes_appended},
                                         Damage{"no_header", without_header}),
                         [](const testing::TestParamInfo<Damage>& row) { return row.param.label; });

}  // namespace
}  // namespace vesk_test
