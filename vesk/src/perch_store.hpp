// Perches on disk. Each perch is a directory under the perch root
// ($QBX_HOME/veskery) named by its id, holding:
//   inbox/      one file per waiting message (see message_store.hpp)
//   ready       zero-byte marker: the perch is set up
//   info.json   the perch record, compact JSON
//   reply_to/   one empty file per perch whose message is still unanswered
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct PerchRecord {
    std::string vesk_id;
    std::uint64_t pid = 0;
    std::string mode = "listen";
    std::string started;
    std::string session_id;
    std::string state = "listener";

    // Worker perches belong to helpers of a session, not to the session itself.
    bool is_worker() const { return state == "working"; }

    std::string to_json() const;
    static std::optional<PerchRecord> from_json(std::string_view text);
};

// Why `id` cannot name a perch (a single, portable file-name component),
// or nullopt when it can.
// The caller's VESK_SESSION_ID, or "" when it has none.
std::string current_session_id();

std::optional<std::string> perch_id_problem(std::string_view id);

// Throws CommandFailure (exit 2) when `id` cannot name a perch; `role` says
// which argument it was, e.g. "perch id" or "sender id".
void require_valid_id(std::string_view id, std::string_view role = "perch id");

class PerchStore {
public:
    explicit PerchStore(std::filesystem::path root) : root_(std::move(root)) {}

    // The perch root of this user: $QBX_HOME/veskery, else <home>/.qbx/veskery.
    static PerchStore from_environment();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path perch_dir(std::string_view id) const;
    std::filesystem::path inbox_dir(std::string_view id) const;
    std::filesystem::path ready_marker(std::string_view id) const;
    std::filesystem::path record_file(std::string_view id) const;
    std::filesystem::path reply_marker_dir(std::string_view id) const;

    bool is_set_up(std::string_view id) const;
    bool inbox_exists(std::string_view id) const;

    // Makes (or refreshes) the perch: inbox, a new record for this process
    // and `session_id`, then the ready marker last. Waiting messages are kept.
    // Throws CommandFailure when the files cannot be made.
    void set_up(std::string_view id, const std::string& session_id) const;

    // Removes the perch with everything in it, after waking its polls so that
    // they end. True when it existed.
    // Throws CommandFailure when it exists but cannot be removed.
    bool take_down(std::string_view id) const;

    // Ids of all perch directories, sorted.
    std::vector<std::string> perch_ids() const;

    std::optional<PerchRecord> read_record(std::string_view id) const;

    // Notes that `sender` left a message at `id`, so that `id` may answer it.
    void remember_sender(std::string_view id, std::string_view sender) const;

    // Takes the note of an unanswered message from `sender`; false when none.
    bool take_sender_note(std::string_view id, std::string_view sender) const;

private:
    std::filesystem::path root_;
};

}  // namespace vesk
