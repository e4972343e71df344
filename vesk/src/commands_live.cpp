// The live group: commune, psyche-download and signoff, used by live agent
// sessions. None of these prints the usage text for a well-formed line, even
// when the caller's perch cannot be found.
#include <optional>

#include "args.hpp"
#include "commands.hpp"
#include "identity.hpp"
#include "message_store.hpp"
#include "output.hpp"

namespace vesk {

namespace {

// The given perch id, or the caller's own perch when none was given.
std::string named_or_own_perch(const PerchStore& store, const std::optional<std::string>& named,
                               const std::string& hint) {
    // A named id is taken as given. Only without one is the caller's perch resolved, which may
    // throw with `hint` as its advice.
    if (named) {
        return *named;
    }
    return resolve_caller_perch(store, hint);
}

int run_commune(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 1, 2, "live commune");
    const std::string& to = args.positionals[0];
    require_valid_id(to);
    std::optional<std::string> from;
    // The optional second word names the sender. Without it, the sender is the caller's own perch,
    // resolved only after the target id has passed validation.
    if (args.positionals.size() == 2) {
        require_valid_id(args.positionals[1], "sender id");
        from = args.positionals[1];
    }
    const PerchStore store = PerchStore::from_environment();
    const std::string sender =
        named_or_own_perch(store, from, "Name the sender instead, as in: vesk live commune " + to + " <from>");
    // All of standard input is the body. Commune messages are never deferred.
    leave_message(store, to, sender, read_all_stdin(), false);
    report("SENT:" + to);
    return kExitOk;
}

std::string psyche_of(const PerchStore& store, const std::string& id) {
    const std::optional<PerchRecord> record = store.read_record(id);
    std::size_t waiting = 0;
    std::size_t deferred = 0;
    // One pass counts both totals, and deferred entries are included in waiting. For example,
    // three waiting entries of which one is deferred print waiting=3 and deferred=1.
    for (const InboxEntry& entry : Inbox(store.inbox_dir(id)).waiting()) {
        ++waiting;
        if (entry.deferred) {
            ++deferred;
        }
    }
    // With no readable record, the fields of a default-constructed PerchRecord are printed beside
    // the inbox counts.
    const PerchRecord shown = record.value_or(PerchRecord{});
    return "vesk_id=" + id + "\nstate=" + shown.state + "\nmode=" + shown.mode + "\nsession_id=" + shown.session_id +
           "\nstarted=" + shown.started + "\npid=" + std::to_string(shown.pid) +
           "\nwaiting=" + std::to_string(waiting) + "\ndeferred=" + std::to_string(deferred) + "\n";
}

int run_psyche_download(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 0, 1, "live psyche-download");
    std::optional<std::string> named;
    if (!args.positionals.empty()) {
        require_valid_id(args.positionals[0]);
        named = args.positionals[0];
    }
    const PerchStore store = PerchStore::from_environment();
    const std::string id =
        named_or_own_perch(store, named, "Name the perch instead, as in: vesk live psyche-download <id>");
    // psyche-download insists that the perch is set up; signoff does not.
    if (!store.is_set_up(id)) {
        fail_no_perch(id);
    }
    return write_stdout(psyche_of(store, id)) ? kExitOk : kExitFailure;
}

struct SignoffRequest {
    bool drop_waiting = false;
    std::optional<std::string> named;
};

// "true"/"false" is the drop flag wherever it stands; the other word, if
// any, names the perch. So "signoff true" still means the caller's own perch.
SignoffRequest read_signoff_words(const std::vector<std::string>& positionals) {
    // Traces: {"false", "x"} gives drop=false and named=x. {"a", "true"} gives named=a and
    // drop=true. {"true", "true"} takes the second "true" as the perch id. {"a", "b"} names a and
    // then throws on b.
    SignoffRequest request;
    bool flag_seen = false;
    for (const std::string& word : positionals) {
        if (!flag_seen && (word == "true" || word == "false")) {
            request.drop_waiting = word == "true";
            flag_seen = true;
        } else if (!request.named) {
            require_valid_id(word);
            request.named = word;
        } else {
            throw UsageError("vesk live signoff: too many arguments");
        }
    }
    return request;
}

int run_signoff(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 0, 2, "live signoff");
    const SignoffRequest request = read_signoff_words(args.positionals);
    const PerchStore store = PerchStore::from_environment();
    const std::string id =
        named_or_own_perch(store, request.named, "Name the perch instead, as in: vesk live signoff true <id>");

    // The waiting count is taken before anything is removed. The perch is not checked for being
    // set up; take_down's result decides the note in the marker.
    const std::size_t waiting = Inbox(store.inbox_dir(id)).waiting().size();
    if (waiting > 0 && !request.drop_waiting) {
        // Nothing is taken down when messages would be lost without the drop flag.
        throw CommandFailure(kExitFailure, "vesk live signoff: " + std::to_string(waiting) + " messages still wait at " +
                                               id + "; collect them with vesk poll " + id +
                                               " --once, or drop them with vesk live signoff true " + id);
    }
    const bool existed = store.take_down(id);
    report("SIGNED_OFF:" + id + (existed ? "" : " (it was not set up)"));
    return kExitOk;
}

}  // namespace

int run_live(const Words& words) {
    // The first word picks the subcommand; the remaining words are copied and passed on without
    // it.
    if (words.empty()) {
        throw UsageError("vesk live: missing subcommand");
    }
    const std::string& subcommand = words[0];
    const Words rest(words.begin() + 1, words.end());
    if (subcommand == "commune") {
        return run_commune(rest);
    }
    if (subcommand == "psyche-download") {
        return run_psyche_download(rest);
    }
    if (subcommand == "signoff") {
        return run_signoff(rest);
    }
    throw UsageError("vesk live: unknown subcommand " + subcommand);
}

}  // namespace vesk
