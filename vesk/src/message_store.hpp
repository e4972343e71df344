// Messages waiting in a perch's inbox, one file each.
//
// A file is named <stem>.msg, or <stem>.deferred.msg for a deferred message,
// where <stem> comes from unique_ordered_stem(), so that sorting names gives
// arrival order. The file holds the sender's id, a line feed, then the body
// byte for byte. Files are written under a dot-name and renamed into place,
// so a reader sees whole messages only; every dot-name is skipped.
#pragma once

#include <cstddef>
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
struct ClaimedMessage {
    std::filesystem::path claimed_path;
    std::string original_name;
    Message message;
};

class Inbox {
public:
    explicit Inbox(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // False when the inbox is gone or cannot be written.
    bool put(std::string_view sender, std::string_view body, bool deferred) const;

    // The waiting messages, oldest first.
    std::vector<InboxEntry> waiting() const;

    // Takes one waiting message for this process alone; nullopt when it
    // vanished or another reader took it first.
    std::optional<ClaimedMessage> claim(const InboxEntry& entry) const;

    // Puts a claimed message back where it was, for a later reader.
    void give_back(const ClaimedMessage& claimed) const;

    // Removes a claimed message for good, once it has been handed over.
    void discard(const ClaimedMessage& claimed) const;

private:
    std::filesystem::path dir_;
};

// The text a poll prints for one message: a line "__REPLY_TO__:<sender>",
// then the body, with a line feed added when the body does not end in one.
std::string render_for_poll(const Message& message);

}  // namespace vesk
