#include "message_store.hpp"

#include <algorithm>

#include "atomic_file.hpp"
#include "clock.hpp"
#include "platform.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMessageSuffix = ".msg";
constexpr std::string_view kDeferredSuffix = ".deferred.msg";
constexpr std::string_view kUnknownSender = "unknown";

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_message_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && ends_with(name, kMessageSuffix);
}

Message parse_message_file(const std::string& content, bool deferred) {
    Message message;
    message.deferred = deferred;
    const std::size_t line_end = content.find('\n');
    if (line_end == std::string::npos) {
        // Not written by vesk; hand it over rather than lose it.
        message.sender = std::string(kUnknownSender);
        message.body = content;
        return message;
    }
    message.sender = content.substr(0, line_end);
    message.body = content.substr(line_end + 1);
    return message;
}

}  // namespace

bool Inbox::put(std::string_view sender, std::string_view body, bool deferred) const {
    std::string content;
    content.reserve(sender.size() + 1 + body.size());
    content.append(sender).append("\n").append(body);
    const std::string name = unique_ordered_stem() + std::string(deferred ? kDeferredSuffix : kMessageSuffix);
    return write_file_atomically(dir_, name, content);
}

std::vector<InboxEntry> Inbox::waiting() const {
    std::vector<InboxEntry> entries;
    std::error_code error;
    for (fs::directory_iterator item(dir_, error), end; !error && item != end; item.increment(error)) {
        std::string name = platform::utf8_from_path(item->path().filename());
        if (is_message_name(name)) {
            const bool deferred = ends_with(name, kDeferredSuffix);
            entries.push_back({std::move(name), deferred});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const InboxEntry& a, const InboxEntry& b) { return a.file_name < b.file_name; });
    return entries;
}

std::optional<ClaimedMessage> Inbox::claim(const InboxEntry& entry) const {
    const fs::path original = dir_ / platform::path_from_utf8(entry.file_name);
    const std::string claimed_name =
        ".claimed-" + zero_padded(platform::current_process_id(), 10) + "-" + entry.file_name;
    const fs::path claimed_path = dir_ / platform::path_from_utf8(claimed_name);

    // The rename is atomic, so of two readers only one gets the file.
    std::error_code error;
    fs::rename(original, claimed_path, error);
    if (error) {
        return std::nullopt;
    }
    std::string content;
    if (!read_whole_file(claimed_path, content)) {
        fs::rename(claimed_path, original, error);
        return std::nullopt;
    }
    return ClaimedMessage{claimed_path, entry.file_name, parse_message_file(content, entry.deferred)};
}

void Inbox::give_back(const ClaimedMessage& claimed) const {
    std::error_code error;
    fs::rename(claimed.claimed_path, dir_ / platform::path_from_utf8(claimed.original_name), error);
}

void Inbox::discard(const ClaimedMessage& claimed) const {
    std::error_code error;
    fs::remove(claimed.claimed_path, error);
}

std::string render_for_poll(const Message& message) {
    std::string text = "__REPLY_TO__:" + message.sender + "\n" + message.body;
    if (!message.body.empty() && message.body.back() != '\n') {
        text.push_back('\n');
    }
    return text;
}

}  // namespace vesk
