// poll: waiting at a perch and handing messages over on standard output.
#include <algorithm>
#include <chrono>

#include "args.hpp"
#include "commands.hpp"
#include "inbox_watcher.hpp"
#include "message_store.hpp"
#include "output.hpp"

namespace vesk {

namespace {

// Notifications wake the poll; this bound only covers a missed one.
constexpr std::chrono::milliseconds kLongestSleep{1000};

bool holds_normal_message(const std::vector<InboxEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const InboxEntry& e) { return !e.deferred; });
}

// A file that is not a whole message (a power loss in the middle of its
// writing, or put there by hand) is never handed over: it is moved out of the
// way and named on standard error.
void set_aside_damaged(const Inbox& inbox, const ClaimedMessage& claimed) {
    const auto new_name = inbox.set_aside(claimed);
    report("vesk poll: not a whole message, not handed over: " + claimed.original_name + ": " + claimed.damage +
           (new_name ? "; set aside as " + *new_name : "; it could not be set aside"));
}

void claim_matching(const Inbox& inbox, const std::vector<InboxEntry>& entries, bool deferred,
                    std::vector<ClaimedMessage>& claimed) {
    for (const InboxEntry& entry : entries) {
        if (entry.deferred != deferred) {
            continue;
        }
        if (auto message = inbox.claim(entry)) {
            if (message->damage.empty()) {
                claimed.push_back(std::move(*message));
            } else {
                set_aside_damaged(inbox, *message);
            }
        }
    }
}

// Normal messages are claimed first, and deferred ones only by a poll that
// won a normal one: when two polls race, neither holds a deferred message
// that it will not hand over. The batch comes back oldest first.
std::vector<ClaimedMessage> claim_batch(const Inbox& inbox, const std::vector<InboxEntry>& entries) {
    std::vector<ClaimedMessage> claimed;
    claim_matching(inbox, entries, false, claimed);
    if (claimed.empty()) {
        return claimed;
    }
    claim_matching(inbox, entries, true, claimed);
    std::sort(claimed.begin(), claimed.end(), [](const ClaimedMessage& a, const ClaimedMessage& b) {
        return a.original_name < b.original_name;
    });
    return claimed;
}

// Deferred messages only ride along: nothing is handed over until a normal
// message waits, and then everything waiting goes, oldest first.
// Returns how many messages were handed over.
std::size_t hand_over_batch(const Inbox& inbox) {
    // Messages whose poll ended between claiming and handing them over wait
    // again, so that every message is handed over at least once.
    inbox.take_back_abandoned_claims();
    const std::vector<InboxEntry> entries = inbox.waiting();
    if (!holds_normal_message(entries)) {
        return 0;
    }
    const std::vector<ClaimedMessage> claimed = claim_batch(inbox, entries);
    if (claimed.empty()) {  // another poll of the same perch was quicker
        return 0;
    }
    std::string text;
    for (const ClaimedMessage& message : claimed) {
        text += render_for_poll(message.message);
    }
    if (!write_stdout(text)) {
        for (const ClaimedMessage& message : claimed) {
            inbox.give_back(message);
        }
        throw CommandFailure(kExitFailure, "vesk poll: standard output is closed; the messages wait for the next poll");
    }
    for (const ClaimedMessage& message : claimed) {
        inbox.discard(message);
    }
    return claimed.size();
}

}  // namespace

int run_poll(const Words& words) {
    const SplitArguments args = split_arguments(words, {"--setup", "--once"});
    require_positional_count(args, 1, 1, "poll");
    const std::string& id = args.positionals[0];
    require_valid_id(id);

    const PerchStore store = PerchStore::from_environment();
    if (!store.is_set_up(id)) {
        if (!args.has("--setup")) {
            throw CommandFailure(kExitFailure, "NO_PERCH:" + id + " (not set up; vesk poll " + id +
                                                   " --setup, or vesk setup " + id + " first)");
        }
        store.set_up(id, current_session_id());
        report("READY:" + id);
    }

    const Inbox inbox(store.inbox_dir(id));
    // Watching starts before the first look, so nothing slips in between.
    InboxWatcher watcher(store.inbox_dir(id));
    report("POLLING:" + id);
    const bool once = args.has("--once");
    for (;;) {
        // Taken down (see PerchStore::take_down): end, and let go of the inbox.
        if (!store.is_set_up(id) || !store.inbox_exists(id)) {
            report("STOPPED:" + id);
            return kExitOk;
        }
        if (hand_over_batch(inbox) > 0 && once) {
            return kExitOk;
        }
        watcher.wait(kLongestSleep);
    }
}

}  // namespace vesk
