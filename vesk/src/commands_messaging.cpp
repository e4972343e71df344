// send, deliver and reply: leaving messages at other perches.
#include "args.hpp"
#include "commands.hpp"
#include "identity.hpp"
#include "message_store.hpp"
#include "output.hpp"
#include "platform.hpp"

namespace vesk {

// Always throws; the declaration is marked [[noreturn]], so callers need no return after it.
void fail_no_perch(const std::string& id) {
    throw CommandFailure(kExitFailure, "NO_PERCH:" + id + " (no perch named " + id +
                                           " is set up; vesk setup " + id + " makes one)");
}

void leave_message(const PerchStore& store, const std::string& to, const std::string& from, std::string_view body,
                   bool deferred) {
    // Checked before writing, so a missing perch fails as NO_PERCH rather than as a storage error.
    if (!store.is_set_up(to)) {
        fail_no_perch(to);
    }
    // When the put fails, the perch is checked again to tell a perch removed meanwhile apart from
    // a real write failure.
    if (!Inbox(store.inbox_dir(to)).put(from, body, deferred)) {
        if (!store.is_set_up(to)) {  // taken down while we wrote
            fail_no_perch(to);
        }
        throw CommandFailure(kExitFailure,
                             "vesk: cannot store the message in " + platform::utf8_from_path(store.inbox_dir(to)));
    }
    // The sender is noted only after the message is stored, so a failed put leaves nothing for
    // reply to consume.
    store.remember_sender(to, from);
}

int run_send(const Words& words, std::string_view command) {
    // --deferred is the only flag accepted. It marks the stored message as deferred and changes
    // the SENT marker's text.
    const SplitArguments args = split_arguments(words, {"--deferred"});
    require_positional_count(args, 1, 2, command);
    const std::string& to = args.positionals[0];
    require_valid_id(to);
    const bool sender_named = args.positionals.size() == 2;
    if (sender_named) {
        require_valid_id(args.positionals[1], "sender id");
    }

    const PerchStore store = PerchStore::from_environment();
    // Who is sending is settled before anything about the target.
    const std::string from = sender_named ? args.positionals[1]
                                          : resolve_caller_perch(store, "Name the sender instead, as in: vesk send " +
                                                                            to + " <from>");
    const bool deferred = args.has("--deferred");
    leave_message(store, to, from, read_all_stdin(), deferred);
    report("SENT:" + to + (deferred ? " (deferred: it waits until a normal message wakes the poll)" : ""));
    return kExitOk;
}

int run_reply(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 1, 2, "reply");
    const std::string& to = args.positionals[0];
    require_valid_id(to);
    const bool replier_named = args.positionals.size() == 2;
    if (replier_named) {
        require_valid_id(args.positionals[1], "replying perch id");
    }

    const PerchStore store = PerchStore::from_environment();
    const std::string from =
        replier_named ? args.positionals[1]
                      : resolve_caller_perch(store, "Name your perch instead, as in: vesk reply " + to + " <from>");
    // The target is checked before the sender note is taken, so a missing target leaves the note
    // untouched.
    if (!store.is_set_up(to)) {
        fail_no_perch(to);
    }
    // The note is consumed before the reply is stored. A reply therefore needs an unanswered
    // message from `to`, and each note allows exactly one reply.
    if (!store.take_sender_note(from, to)) {
        throw CommandFailure(kExitFailure,
                             "NO_MESSAGES:" + to + " (" + from + " holds no unanswered message from " + to + ")");
    }
    // Any exception from storing, including NO_PERCH or a stdin failure, puts the note back before
    // rethrowing, so the reply can be tried again.
    try {
        leave_message(store, to, from, read_all_stdin(), false);
    } catch (...) {
        store.remember_sender(from, to);  // still unanswered
        throw;
    }
    report("REPLIED:" + to);
    return kExitOk;
}

}  // namespace vesk
