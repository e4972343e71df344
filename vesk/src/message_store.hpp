// Messages waiting in a perch's inbox, one file each.
//
// A file is named <order>-<unique>.msg, or <order>-<unique>.deferred.msg for
// a deferred message: <order> is 20 digits that only grow from one message to
// the next (see Inbox::put), <unique> comes from unique_name_part(), so that
// sorting names gives arrival order. The file holds a header line
//   vesk-message <length> <checksum>
// (the length in bytes and the FNV-1a 64-bit checksum, 16 hex digits, of
// what follows it), then the sender's id, a line feed and the body byte for
// byte. A file that does not check out (empty, cut short, damaged) is never
// handed over as a message.
//
// Files are written under a dot-name and renamed into place, so a reader
// sees whole messages only; every dot-name is skipped. A poll claims a
// message by renaming it to .claimed-<pid>-<start>-<name>, naming its own
// process (see process_mark.hpp); a claim whose process has ended is taken
// back. A file that does not check out is set aside as .damaged-<name>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct InboxEntry {
    std::string file_name;
    bool deferred = false;
};

struct Message {
    std::string sender;
    std::string body;
    bool deferred = false;
};

// A message taken out of the inbox by this process and not yet discarded.
// `damage` says why the file is not a whole message; empty when it is.
struct ClaimedMessage {
    std::filesystem::path claimed_path;
    std::string original_name;
    Message message;
    std::string damage;
};

// The file content for a message from `sender`.
std::string encode_message(std::string_view sender, std::string_view body);

class Inbox {
public:
    explicit Inbox(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // Stores the message durably. False when the inbox is gone or cannot be
    // written.
    bool put(std::string_view sender, std::string_view body, bool deferred) const;

    // The waiting messages, oldest first.
    std::vector<InboxEntry> waiting() const;

    // Returns to the inbox every message claimed by a process that has
    // ended; how many this call returned.
    std::size_t take_back_abandoned_claims() const;

    // Takes one waiting message for this process alone; nullopt when it
    // vanished or another reader took it first.
    std::optional<ClaimedMessage> claim(const InboxEntry& entry) const;

    // Puts a claimed message back where it was, for a later reader.
    void give_back(const ClaimedMessage& claimed) const;

    // Removes a claimed message for good, once it has been handed over.
    void discard(const ClaimedMessage& claimed) const;

    // Moves a claimed file that is not a whole message out of the way, kept
    // for a look by hand; the name it now has, or nullopt when it could not
    // be moved (it stays claimed and is looked at again later).
    std::optional<std::string> set_aside(const ClaimedMessage& claimed) const;

private:
    // The order part for the next message: the steady clock, or one past
    // the highest order in the inbox when that is not earlier.
    std::uint64_t next_order() const;

    std::filesystem::path dir_;
};

// The text a poll prints for one message: a line "__REPLY_TO__:<sender>",
// then the body, with a line feed added when the body does not end in one.
std::string render_for_poll(const Message& message);

}  // namespace vesk
