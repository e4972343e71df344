// list, setup, stop, cleanup-session, session-resume and reboot: making,
// showing and removing perches.
#include <optional>

#include "args.hpp"
#include "commands.hpp"
#include "identity.hpp"
#include "message_store.hpp"
#include "output.hpp"

namespace vesk {

namespace {

// Empty fields become "-", so no tab-separated column in a listing line is ever blank.
std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// A perch whose record cannot be read still gets a line: state and session show "-", and the
// waiting count comes from its inbox alone.
std::string listing_line(const PerchStore& store, const std::string& id) {
    const std::optional<PerchRecord> record = store.read_record(id);
    const std::size_t waiting = Inbox(store.inbox_dir(id)).waiting().size();
    return id + "\tstate=" + or_dash(record ? record->state : "") + "\twaiting=" + std::to_string(waiting) +
           "\tsession=" + or_dash(record ? record->session_id : "") + "\n";
}

// Takes one perch down and says so; false when it could not be removed.
bool stop_and_report(const PerchStore& store, const std::string& id) {
    // Only CommandFailure is caught here. Any other exception ends the whole command rather than
    // just this perch.
    try {
        store.take_down(id);
    } catch (const CommandFailure& failure) {
        report(failure.what());
        return false;
    }
    report("STOPPED:" + id);
    return true;
}

}  // namespace

int run_list(const Words& words) {
    require_positional_count(split_arguments(words, {}), 0, 0, "list");
    const PerchStore store = PerchStore::from_environment();
    const std::vector<std::string> ids = store.perch_ids();
    if (ids.empty()) {
        report("No vesks.");  // standard output stays empty: there is nothing to list
        return kExitOk;
    }
    std::string listing;
    for (const std::string& id : ids) {
        listing += listing_line(store, id);
    }
    // The whole listing is built before one write. A failed write to standard output gives the
    // failure exit code.
    return write_stdout(listing) ? kExitOk : kExitFailure;
}

int run_setup(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 1, 1, "setup");
    const std::string& id = args.positionals[0];
    require_valid_id(id);
    // The perch is bound to the current session id, which may be empty; cleanup-session then never
    // matches it.
    PerchStore::from_environment().set_up(id, current_session_id());
    report("READY:" + id);
    return kExitOk;
}

int run_stop(const Words& words) {
    const SplitArguments args = split_arguments(words, {"--all"});
    const PerchStore store = PerchStore::from_environment();
    if (args.has("--all")) {
        require_positional_count(args, 0, 0, "stop --all");
        bool all_stopped = true;
        for (const std::string& id : store.perch_ids()) {
            // The call comes before && so every perch is still tried after a failure. With the
            // operands swapped, the first failure would skip all the remaining perches.
            all_stopped = stop_and_report(store, id) && all_stopped;
        }
        // With no perches at all, the loop does nothing and "STOPPED:all" is still reported.
        if (!all_stopped) {
            return kExitFailure;
        }
        report("STOPPED:all");
        return kExitOk;
    }
    require_positional_count(args, 1, 1, "stop");
    const std::string& id = args.positionals[0];
    // An id that cannot name a perch was never set up: the same answer as
    // for any other such id, and no path is made from it.
    const bool existed = !perch_id_problem(id) && store.take_down(id);
    // Stopping a perch that was not set up still exits successfully, with a note added to the
    // marker.
    report("STOPPED:" + id + (existed ? "" : " (it was not set up)"));
    return kExitOk;
}

int run_cleanup_session(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 0, 1, "cleanup-session");
    // A named session wins over the environment's session id.
    const std::string session = args.positionals.empty() ? current_session_id() : args.positionals[0];
    if (session.empty()) {
        report("Nothing to clean up: VESK_SESSION_ID is not set and no session was named.");
        return kExitOk;
    }
    const PerchStore store = PerchStore::from_environment();
    bool all_stopped = true;
    int stopped = 0;
    for (const std::string& id : store.perch_ids()) {
        const std::optional<PerchRecord> record = store.read_record(id);
        if (record && record->session_id == session) {
            const bool ok = stop_and_report(store, id);
            all_stopped = ok && all_stopped;
            // Only successful take-downs are counted. If any failed, CLEANED is still reported but
            // the exit code is a failure.
            stopped += ok ? 1 : 0;
        }
    }
    report("CLEANED:" + session + " (" + std::to_string(stopped) + " perches taken down)");
    return all_stopped ? kExitOk : kExitFailure;
}

int run_session_resume(const Words& words) {
    require_positional_count(split_arguments(words, {}), 0, 0, "session-resume");
    const PerchStore store = PerchStore::from_environment();
    std::string listing;
    for (const std::string& id : store.perch_ids()) {
        const std::optional<PerchRecord> record = store.read_record(id);
        // Workers belong to helpers that do not resume with the session.
        if (!record || record->is_worker()) {
            continue;
        }
        // Unlike list, the columns here put session before state, and there is no waiting count.
        listing += id + "\tsession=" + or_dash(record->session_id) + "\tstate=" + or_dash(record->state) + "\n";
    }
    if (listing.empty()) {
        report("No vesks to resume.");
        return kExitOk;
    }
    return write_stdout(listing) ? kExitOk : kExitFailure;
}

int run_reboot(const Words& words) {
    const SplitArguments args = split_arguments(words, {});
    require_positional_count(args, 0, 1, "reboot");
    if (!args.positionals.empty()) {
        require_valid_id(args.positionals[0]);
    }
    const PerchStore store = PerchStore::from_environment();
    const std::string id = args.positionals.empty()
                               ? resolve_caller_perch(store, "Name the perch instead, as in: vesk reboot <id>")
                               : args.positionals[0];
    // Checked before the record is read, so rebooting an unknown perch fails with NO_PERCH.
    if (!store.is_set_up(id)) {
        fail_no_perch(id);
    }
    // A fresh record for this process, still bound to the perch's own session.
    const std::optional<PerchRecord> old_record = store.read_record(id);
    // If the old record cannot be read, the perch is rebound to the caller's current session
    // instead of its own.
    store.set_up(id, old_record ? old_record->session_id : current_session_id());
    report("REBOOTED:" + id);
    return kExitOk;
}

}  // namespace vesk
