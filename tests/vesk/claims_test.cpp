// A message claimed by a poll that ended before handing it over waits again
// for the next poll; the claim of a poll that still runs is left to it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vesk_home.h"

namespace vesk_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far larger than any pipe's buffer: a poll that prints it to a pipe nobody
// reads is stuck in the middle of handing it over, holding the claim.
std::string body_larger_than_a_pipe() {
    std::string body;
    for (int line = 0; body.size() < 4 * 1024 * 1024; ++line)
        body += "line " + std::to_string(line) + " of a long body\n";
    return body;
}

// Waits (bounded only against a hang) until a claim shows up in the inbox.
std::string wait_for_claim(const fs::path& inbox) {
    const auto deadline = hang_deadline();
    while (process::Clock::now() < deadline) {
        const auto claims = names_starting_with(inbox, ".claimed-");
        if (!claims.empty()) return claims.front();
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

TEST(Claims, PollKilledBetweenClaimAndPrintLeavesTheMessageToTheNextPoll) {
    VeskHome home;
    home.run_ok({"setup", "p"});
    const std::string big = body_larger_than_a_pipe();
    home.run_ok({"send", "p", "alice"}, big);

    // Its standard output is a pipe that is never read.
    auto stuck_command = home.command({"poll", "p", "--once"});
    stuck_command.in = stuck_command.err = process::Stdio::Null;
    process::Child stuck = process::Child::spawn(stuck_command);
    const std::string claim = wait_for_claim(home.inbox("p"));
    ASSERT_FALSE(claim.empty()) << "the poll never claimed the message";

    // While its poll runs, the claim stays: another poll hands over only the newer message.
    home.run_ok({"send", "p", "bob"}, "newer\n");
    const VeskRun beside = home.run({"poll", "p", "--once"});
    EXPECT_EQ(beside.status.code, 0) << beside.err;
    EXPECT_EQ(beside.out, rendered("bob", "newer\n"));
    EXPECT_EQ(names_starting_with(home.inbox("p"), ".claimed-"), std::vector<std::string>{claim});

    stuck.terminate();
    stuck.wait();  // ended, not yet reaped: the Child keeps it until it goes
    ASSERT_TRUE(fs::exists(home.inbox("p") / claim)) << "the killed poll had already let go of the message";

    const VeskRun next = home.run({"poll", "p", "--once"});
    EXPECT_EQ(next.status.code, 0) << next.err;
    EXPECT_TRUE(next.out == rendered("alice", big))
        << "the message came back altered or not at all (" << next.out.size() << " bytes printed)";
    EXPECT_TRUE(names_in(home.inbox("p")).empty());
}

struct AbandonedClaim {
    const char* label;
    // The owner part of a claim's name: "<process id>-<start time>".
    std::string (*owner)();
};

// A process that ran and ended: started, waited for and reaped.
std::string ended_process() {
    VeskHome home;
    process::Child child = process::Child::spawn(home.command({"--version"}));
    child.communicate({}, hang_deadline());
    child.wait();
    const std::string owner = std::to_string(child.id()) + "-" + std::to_string(start_time_of(child));
    return owner;  // the Child goes at the return and reaps it
}

// This test's own id with another start time: the id given to a new process.
std::string reused_process_id() { return std::to_string(own_process_id()) + "-1"; }

class AbandonedClaims : public testing::TestWithParam<AbandonedClaim> {};

TEST_P(AbandonedClaims, AreTakenBackByTheNextPoll) {
    VeskHome home;
    home.run_ok({"setup", "p"});
    home.run_ok({"send", "p", "alice"}, "claimed long ago\n");
    const std::string name = waiting_names(home.inbox("p")).at(0);
    const std::string owner = GetParam().owner();
    fs::rename(home.inbox("p") / name, home.inbox("p") / (".claimed-" + owner + "-" + name));

    const VeskRun poll = home.run({"poll", "p", "--once"});
    EXPECT_EQ(poll.status.code, 0) << poll.err;
    EXPECT_EQ(poll.out, rendered("alice", "claimed long ago\n"));
    EXPECT_TRUE(names_in(home.inbox("p")).empty());
}

INSTANTIATE_TEST_SUITE_P(Owners, AbandonedClaims,
                         testing::Values(AbandonedClaim{"ended", ended_process},
                                         AbandonedClaim{"id_reused", reused_process_id}),
                         [](const testing::TestParamInfo<AbandonedClaim>& row) { return row.param.label; });

}  // namespace
}  // namespace vesk_test
