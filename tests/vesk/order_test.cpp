// Messages come out in the order they went in, even when a message already
// waiting carries a later time than the clock now shows (a clock stepped
// back, or a restart of the machine).
#include <gtest/gtest.h>

#include <string>

#include "vesk_home.h"

namespace vesk_test {
namespace {

namespace fs = std::filesystem;

// A message name's leading time moved far ahead: nothing reads a clock that
// high for centuries.
std::string moved_ahead(const std::string& name) { return "09000000000000000000" + name.substr(name.find('-')); }

struct EarlierMessage {
    const char* label;
    // Where the earlier message is when the next one is sent.
    std::string (*place)(const std::string& name);
};

std::string waiting(const std::string& name) { return name; }
// Claimed by a poll that has since ended: it waits again once taken back.
std::string claimed_by_an_ended_poll(const std::string& name) {
    return ".claimed-" + std::to_string(own_process_id()) + "-1-" + name;
}

class OrderAfterALaterTime : public testing::TestWithParam<EarlierMessage> {};

TEST_P(OrderAfterALaterTime, TheNextMessageStillComesAfter) {
    VeskHome home;
    home.run_ok({"setup", "p"});
    home.run_ok({"send", "p", "alice"}, "first\n");
    const std::string sent_name = waiting_names(home.inbox("p")).at(0);
    const std::string later_name = moved_ahead(sent_name);
    fs::rename(home.inbox("p") / sent_name, home.inbox("p") / GetParam().place(later_name));

    home.run_ok({"send", "p", "alice"}, "second\n");
    const auto names = names_in(home.inbox("p"));
    ASSERT_EQ(names.size(), 2u);
    const std::string& next_name = names[0] == GetParam().place(later_name) ? names[1] : names[0];
    EXPECT_GT(next_name, later_name);

    const VeskRun poll = home.run({"poll", "p", "--once"});
    EXPECT_EQ(poll.status.code, 0) << poll.err;
    EXPECT_EQ(poll.out, rendered("alice", "first\n") + rendered("alice", "second\n"));
}

INSTANTIATE_TEST_SUITE_P(Places, OrderAfterALaterTime,
                         testing::Values(EarlierMessage{"waiting", waiting},
                                         EarlierMessage{"claimed_by_an_ended_poll", claimed_by_an_ended_poll}),
                         [](const testing::TestParamInfo<EarlierMessage>& row) { return row.param.label; });

}  // namespace
}  // namespace vesk_test
