/*
 * Finds the caller's perch id by reading VESK_SESSION_ID and scanning every perch record for one
 * set up under that session. When several match, is_better_candidate picks one. When there is no
 * session or no match, fail_resolution throws, so resolve_caller_perch either returns an id or
 * does not return.
 */
#include "identity.hpp"

#include <optional>

#include "output.hpp"
#include "platform.hpp"

namespace vesk {

namespace {

struct Candidate {
    std::string id;
    PerchRecord record;
};

// A session's own perch wins over its workers' perches; among equals, the
// one set up last (RFC 3339 UTC stamps sort as text).
bool is_better_candidate(const Candidate& challenger, const Candidate& holder) {
    // A worker against a non-worker is settled by kind alone; the start stamps count only between
    // two perches of the same kind.
    if (challenger.record.is_worker() != holder.record.is_worker()) {
        return !challenger.record.is_worker();
    }
    // Strictly greater, so on equal stamps the perch met first in perch_ids() order stays.
    return challenger.record.started > holder.record.started;
}

std::optional<std::string> perch_of_session(const PerchStore& store, const std::string& session_id) {
    std::optional<Candidate> best;
    for (const std::string& id : store.perch_ids()) {
        auto record = store.read_record(id);
        // Records that cannot be read are skipped rather than failing the search.
        if (!record || record->session_id != session_id) {
            continue;
        }
        Candidate candidate{id, std::move(*record)};
        if (!best || is_better_candidate(candidate, *best)) {
            best = std::move(candidate);
        }
    }
    if (!best) {
        return std::nullopt;
    }
    return best->id;
}

// Never returns, which lets callers dereference the optional after the check.
[[noreturn]] void fail_resolution(const std::string& reason, std::string_view hint) {
    throw CommandFailure(kExitFailure, "Could not determine your perch (" + reason + "). " + std::string(hint));
}

}  // namespace

std::string resolve_caller_perch(const PerchStore& store, std::string_view hint) {
    const auto session_id = platform::environment_utf8("VESK_SESSION_ID");
    if (!session_id) {
        fail_resolution("VESK_SESSION_ID is not set", hint);
    }
    auto id = perch_of_session(store, *session_id);
    if (!id) {
        fail_resolution("no perch was set up under session " + *session_id, hint);
    }
    return *id;
}

}  // namespace vesk
