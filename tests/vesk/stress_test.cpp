// Several senders and polls on one perch, polls killed at random moments:
// every message whose send succeeded is handed over at least once, and
// none is altered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vesk_home.h"

namespace vesk_test {
namespace {

using namespace std::chrono_literals;

// Each round has 3 senders of 6 messages, 18 in all, with 2 polls alive; over 4 rounds 72 distinct
// bodies end up in accepted.
constexpr int kRounds = 4;
constexpr int kSenders = 3;
constexpr int kMessagesPerSender = 6;
constexpr int kPolls = 2;
// The alphabet of random_body has no '_' or capitals, so a body can never contain this marker and
// every match at a line start begins a real message.
constexpr std::string_view kMarker = "__REPLY_TO__:";

// What one poll printed, and whether it was killed (its last message may
// then be cut short).
struct PollOutput {
    std::string text;
    // True for every output taken by kill(); false only for the closing --once poll, whose output
    // must hold whole messages only.
    bool killed = false;
};

// A poll that runs until it is killed, its standard output read by a thread.
class RunningPoll {
public:
    // text_ is shared with the reader thread, so the thread's appends land in the string that
    // kill() returns; the thread reads until the pipe reports its end or throws.
    explicit RunningPoll(const VeskHome& home) : child_(spawn(home)), text_(std::make_shared<std::string>()) {
        reader_ = std::thread([pipe = child_.take_stdout(), text = text_]() mutable {
            char buffer[65536];
            try {
                while (const std::size_t got = pipe.read(buffer, sizeof buffer)) text->append(buffer, got);
            } catch (const process::Error&) {
                // What was read so far is what it handed over.
            }
        });
    }

    // SIGKILL on POSIX, the end of its job on Windows: no chance to tidy up.
    PollOutput kill() {
        // The child is ended and reaped before the join, so the reader can reach the pipe's end;
        // reading text_ before the join would race with its appends.
        child_.terminate();
        child_.wait();
        reader_.join();
        return {*text_, true};
    }

private:
    static process::Child spawn(const VeskHome& home) {
        auto command = home.command({"poll", "s"});
        // Only standard output is piped and read; input and error go to the null device.
        command.in = command.err = process::Stdio::Null;
        return process::Child::spawn(command);
    }

    process::Child child_;
    std::shared_ptr<std::string> text_;
    std::thread reader_;
};

// The header line makes every body unique, for example "round 1 sender 2 message 3\n", followed by
// 0 to 40000 random characters and a final line feed.
std::string random_body(std::mt19937& random, int round, int sender, int message) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz 0123456789\n";
    std::string body = "round " + std::to_string(round) + " sender " + std::to_string(sender) + " message " +
                       std::to_string(message) + "\n";
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 40000)(random);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    for (std::size_t i = 0; i < length; ++i) body.push_back(kAlphabet[pick(random)]);
    return body + "\n";
}

// A poll's output cut into the texts of single messages.
std::vector<std::string> split_messages(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 1)) {
        // A marker counts only at the start of the text or right after a line feed.
        if (at == 0 || text[at - 1] == '\n') starts.push_back(at);
    }
    std::vector<std::string> messages;
    // Text before the first marker is kept as its own piece, so it is checked as altered rather
    // than dropped; empty text gives one empty piece here.
    if (starts.empty() || starts.front() != 0)
        messages.push_back(text.substr(0, starts.empty() ? text.size() : starts.front()));
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        messages.push_back(text.substr(starts[i], end - starts[i]));
    }
    // Drops the empty piece that empty output leaves, so a poll that printed nothing yields no
    // messages.
    if (!messages.empty() && messages.front().empty()) messages.erase(messages.begin());
    return messages;
}

bool is_prefix_of_one(const std::string& piece, const std::set<std::string>& whole) {
    for (const std::string& candidate : whole) {
        // compare() takes candidate's first piece.size() characters; a piece longer than the
        // candidate never matches.
        if (candidate.compare(0, piece.size(), piece) == 0) return true;
    }
    return false;
}

struct Sender {
    int number = 0;
    std::vector<std::string> bodies;
    // Each sender thread writes only its own Sender; failures are reported from the main thread
    // after the join.
    std::vector<std::string> failures;
};

void send_all(const VeskHome& home, Sender& sender) {
    for (const std::string& body : sender.bodies) {
        const VeskRun send = home.run({"send", "s", "sender" + std::to_string(sender.number)}, body);
        if (send.status.code != 0) sender.failures.push_back(send.status.describe() + ": " + send.err);
    }
}

TEST(Stress, EveryAcceptedMessageIsHandedOverWhilePollsAreKilledAtRandom) {
    const unsigned seed = std::random_device{}();
    // Every failure carries the seed, so a failing run can be repeated with the same bodies and
    // kill times.
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_ms(0, 25);
    VeskHome home;
    home.run_ok({"setup", "s"});

    std::set<std::string> accepted;
    std::vector<PollOutput> outputs;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Sender> senders(kSenders);
        for (int s = 0; s < kSenders; ++s) {
            senders[s].number = s;
            for (int m = 0; m < kMessagesPerSender; ++m) senders[s].bodies.push_back(random_body(random, round, s, m));
        }
        std::vector<std::unique_ptr<RunningPoll> > polls;
        for (int p = 0; p < kPolls; ++p) polls.push_back(std::make_unique<RunningPoll>(home));

        // Each sender thread decrements this when done, and the kill loop below runs while any
        // sender still works.
        std::atomic<int> sending{kSenders};
        std::vector<std::thread> threads;
        for (Sender& sender : senders) {
            threads.emplace_back([&home, &sender, &sending] {
                send_all(home, sender);
                --sending;
            });
        }
        // While the senders work, one poll after another is killed and replaced.
        while (sending > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
            // A poll slot is picked at random and refilled at once, so kPolls polls are running
            // whenever the loop sleeps.
            auto& victim = polls[std::uniform_int_distribution<std::size_t>(0, polls.size() - 1)(random)];
            outputs.push_back(victim->kill());
            victim = std::make_unique<RunningPoll>(home);
        }
        for (std::thread& thread : threads) thread.join();
        for (auto& poll : polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
            // After the senders end, every remaining poll still gets 0 to 25 ms to take messages
            // before it is killed, and its output is marked killed.
            outputs.push_back(poll->kill());
        }
        for (const Sender& sender : senders) {
            for (const std::string& failure : sender.failures) ADD_FAILURE() << "a send failed: " << failure;
            // Every body goes into accepted, even one whose send failed, so such a message is
            // reported both as a failed send and, unless it appears, as missing.
            for (const std::string& body : sender.bodies)
                accepted.insert(rendered("sender" + std::to_string(sender.number), body));
        }
    }

    // Whatever still waits, or is held by a killed poll, goes to one last poll.
    if (!names_in(home.inbox("s")).empty()) {
        const VeskRun last = home.run({"poll", "s", "--once"});
        EXPECT_EQ(last.status.code, 0) << last.err;
        outputs.push_back({last.out, false});
    }
    EXPECT_TRUE(names_in(home.inbox("s")).empty())
        << "left in the inbox: " << testing::PrintToString(names_in(home.inbox("s")));

    std::multiset<std::string> handed_over;
    for (const PollOutput& output : outputs) {
        const std::vector<std::string> messages = split_messages(output.text);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (accepted.count(messages[i]) != 0) {
                handed_over.insert(messages[i]);
            } else if (!(output.killed && i + 1 == messages.size() && is_prefix_of_one(messages[i], accepted))) {
                ADD_FAILURE() << "handed over altered: " << messages[i].substr(0, 120);
            }
        }
    }
    std::size_t missing = 0;
    // An accepted message that appears in no output counts once here, however many deliveries the
    // others had.
    for (const std::string& message : accepted) missing += handed_over.count(message) == 0 ? 1 : 0;
    EXPECT_EQ(missing, 0u) << "of " << accepted.size() << " accepted messages";
    RecordProperty("accepted", static_cast<int>(accepted.size()));
    RecordProperty("polls_killed",
                   static_cast<int>(std::count_if(outputs.begin(), outputs.end(),
                                                  [](const PollOutput& output) { return output.killed; })));
    // Extra deliveries are all entries minus the distinct messages seen: 75 entries for 72
    // accepted, none missing, gives 3.
    RecordProperty("handed_over_more_than_once", static_cast<int>(handed_over.size() - (accepted.size() - missing)));
}

}  // namespace
}  // namespace vesk_test
