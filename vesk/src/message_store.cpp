/*
 * Keeps each message as one file in an inbox directory, named by a zero-padded order, a unique
 * part and a suffix that marks deferred messages. put writes the file atomically. claim renames it
 * to a claim name carrying the owner's process mark, then reads and checks it. The caller finishes
 * with discard, give_back or set_aside. Encoding and decoding share one header: a byte count and a
 * 16-hex-digit hash of everything after the header line. take_back_abandoned_claims renames claims
 * whose owning process has ended back to their original names.
 */
#include "message_store.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "atomic_file.hpp"
#include "clock.hpp"
#include "platform.hpp"
#include "process_mark.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMessageSuffix = ".msg";
// Also ends in ".msg", so is_message_name accepts deferred files and waiting() tells them apart by
// this longer suffix.
constexpr std::string_view kDeferredSuffix = ".deferred.msg";
constexpr std::string_view kHeaderWord = "vesk-message ";
constexpr std::string_view kClaimPrefix = ".claimed-";
constexpr std::string_view kSetAsidePrefix = ".damaged-";
// Twenty digits hold any 64-bit unsigned value, so padding to this width makes text order match
// numeric order.
constexpr std::size_t kOrderDigits = 20;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_message_name(std::string_view name) {
    // The leading-dot rule keeps claimed and set-aside files, whose names start with a dot, out of
    // the message list.
    return !name.empty() && name.front() != '.' && ends_with(name, kMessageSuffix);
}

// 64-bit hash over the exact bytes: each byte is XORed in and then multiplied in, so the result
// depends on byte order.
std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex16(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    // Fills from the last digit backwards, four bits at a time, so 255 becomes "00000000000000ff".
    for (int i = 15; i >= 0; --i, value >>= 4) {
        text[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    }
    return text;
}

// Reads an unsigned decimal number at the front of `text` and drops it;
// nullopt when there is none.
std::optional<std::uint64_t> take_number(std::string_view& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading space, and an overflowing number returns an error, so
    // both give nullopt.
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

bool take_char(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

// The message a file holds, or why it holds none.
struct Decoded {
    Message message;
    std::string damage;
};

// Expects "vesk-message <length> <hash>\n<sender>\n<body>". The checks run in order, and the first
// that fails names the damage. The message fields stay empty whenever damage is set.
Decoded decode_message(std::string_view content, bool deferred) {
    Decoded decoded;
    decoded.message.deferred = deferred;
    if (content.empty()) {
        decoded.damage = "the file is empty";
        return decoded;
    }
    const std::size_t header_end = content.find('\n');
    std::string_view header = content.substr(0, header_end);
    if (header_end == std::string_view::npos || !starts_with(header, kHeaderWord)) {
        decoded.damage = "the file has no message header";
        return decoded;
    }
    header.remove_prefix(kHeaderWord.size());
    const auto length = take_number(header);
    const std::string_view rest = content.substr(header_end + 1);
    // Only the hash's length is checked here; a non-hex hash fails the comparison below.
    if (!length || !take_char(header, ' ') || header.size() != 16) {
        decoded.damage = "the message header is damaged";
    } else if (*length != rest.size()) {
        decoded.damage = "the file holds " + std::to_string(rest.size()) + " bytes after its header, not " +
                         std::to_string(*length) + " (cut short or damaged)";
    } else if (header != hex16(fnv1a_64(rest))) {
        decoded.damage = "the checksum does not match (damaged)";
    } else if (rest.find('\n') == std::string_view::npos) {
        decoded.damage = "the file names no sender";
    } else {
        // Only the first newline ends the sender; the body keeps any newlines of its own and may
        // be empty.
        const std::size_t sender_end = rest.find('\n');
        decoded.message.sender = std::string(rest.substr(0, sender_end));
        decoded.message.body = std::string(rest.substr(sender_end + 1));
    }
    return decoded;
}

// A claim's name taken apart: .claimed-<pid>-<start>-<original name>.
struct ClaimName {
    ProcessMark owner;
    std::string original_name;
};

// For example, ".claimed-1234-99-<name>.msg" gives owner {1234, 99} and the original name. The
// remainder must itself pass is_message_name.
std::optional<ClaimName> parse_claim_name(std::string_view name) {
    if (!starts_with(name, kClaimPrefix)) {
        return std::nullopt;
    }
    name.remove_prefix(kClaimPrefix.size());
    ClaimName claim;
    const auto id = take_number(name);
    const bool separated = take_char(name, '-');
    const auto started = take_number(name);
    if (!id || !separated || !started || !take_char(name, '-') || !is_message_name(name)) {
        return std::nullopt;
    }
    claim.owner = {*id, *started};
    claim.original_name = std::string(name);
    return claim;
}

std::string claim_name(const ProcessMark& owner, const std::string& original_name) {
    return std::string(kClaimPrefix) + std::to_string(owner.id) + "-" + std::to_string(owner.started) + "-" +
           original_name;
}

// The order a message name starts with; nullopt for names vesk did not make.
std::optional<std::uint64_t> order_of(std::string_view message_name) {
    // The name needs at least 21 bytes, with '-' at index 20.
    if (message_name.size() <= kOrderDigits || message_name[kOrderDigits] != '-') {
        return std::nullopt;
    }
    std::string_view digits = message_name.substr(0, kOrderDigits);
    const auto order = take_number(digits);
    // All 20 bytes must be digits; a sign or any other byte leaves digits non-empty, which gives
    // nullopt.
    return digits.empty() ? order : std::nullopt;
}

// The message name a directory entry stands for: itself, or the name of the
// message a claim holds; empty for anything else.
std::string message_name_within(const std::string& entry_name) {
    if (is_message_name(entry_name)) {
        return entry_name;
    }
    const auto claim = parse_claim_name(entry_name);
    return claim ? claim->original_name : std::string();
}

std::vector<std::string> entry_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable directory gives no names, and an error part-way through keeps the
    // names read so far.
    for (fs::directory_iterator item(dir, error), end; !error && item != end; item.increment(error)) {
        names.push_back(platform::utf8_from_path(item->path().filename()));
    }
    return names;
}

}  // namespace

std::string encode_message(std::string_view sender, std::string_view body) {
    std::string rest;
    rest.reserve(sender.size() + 1 + body.size());
    rest.append(sender).append("\n").append(body);
    // The length and hash cover the sender line and the body, not the header, which is the same
    // span decode_message checks.
    return std::string(kHeaderWord) + std::to_string(rest.size()) + " " + hex16(fnv1a_64(rest)) + "\n" + rest;
}

std::uint64_t Inbox::next_order() const {
    // The steady clock alone starts anew at boot, below the messages that
    // waited through it; the highest order waiting (claimed ones too) keeps
    // the next message after them.
    std::uint64_t highest = 0;
    for (const std::string& entry : entry_names(dir_)) {
        if (const auto order = order_of(message_name_within(entry))) {
            highest = std::max(highest, *order);
        }
    }
    const std::uint64_t now = steady_nanoseconds();
    // For example, with highest 500 and the clock at 300, the result is 501.
    if (now > highest) {
        return now;
    }
    // At the very top the next message ties; the unique part breaks the tie.
    return highest == std::numeric_limits<std::uint64_t>::max() ? highest : highest + 1;
}

bool Inbox::put(std::string_view sender, std::string_view body, bool deferred) const {
    // The fixed-width order first makes name order equal to arrival order, which waiting() relies
    // on when it sorts by name.
    const std::string name = zero_padded(next_order(), kOrderDigits) + "-" + unique_name_part() +
                             std::string(deferred ? kDeferredSuffix : kMessageSuffix);
    // Written atomically, so a reader either finds no file or the whole file under this name.
    return write_file_atomically(dir_, name, encode_message(sender, body));
}

std::vector<InboxEntry> Inbox::waiting() const {
    std::vector<InboxEntry> entries;
    for (std::string& name : entry_names(dir_)) {
        // Only plain message names are listed: claims and set-aside files are left out.
        if (is_message_name(name)) {
            const bool deferred = ends_with(name, kDeferredSuffix);
            entries.push_back({std::move(name), deferred});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const InboxEntry& a, const InboxEntry& b) { return a.file_name < b.file_name; });
    return entries;
}

std::size_t Inbox::take_back_abandoned_claims() const {
    std::size_t taken_back = 0;
    for (const std::string& entry : entry_names(dir_)) {
        const auto claim = parse_claim_name(entry);
        // Claims that are still owned, and entries that are not claims, stay as they are.
        if (!claim || !process_has_ended(claim->owner)) {
            continue;
        }
        // Of two polls taking the same claim back, the rename lets one win;
        // the other finds the claim gone.
        std::error_code error;
        fs::rename(dir_ / platform::path_from_utf8(entry), dir_ / platform::path_from_utf8(claim->original_name),
                   error);
        taken_back += error ? 0 : 1;
    }
    return taken_back;
}

std::optional<ClaimedMessage> Inbox::claim(const InboxEntry& entry) const {
    const fs::path original = dir_ / platform::path_from_utf8(entry.file_name);
    // The claim name carries this process's mark, so take_back_abandoned_claims in another process
    // can tell once this process has ended.
    const fs::path claimed_path = dir_ / platform::path_from_utf8(claim_name(own_process_mark(), entry.file_name));

    // The rename is atomic, so of two readers only one gets the file.
    std::error_code error;
    fs::rename(original, claimed_path, error);
    // A failed rename means another reader got there first or the file is gone; both leave nothing
    // to claim.
    if (error) {
        return std::nullopt;
    }
    std::string content;
    if (!read_whole_file(claimed_path, content)) {
        // An unreadable claim is renamed back so that it waits again; a failure of that rename is
        // ignored here.
        fs::rename(claimed_path, original, error);
        return std::nullopt;
    }
    Decoded decoded = decode_message(content, entry.deferred);
    // Damaged content is still returned as a claim, with damage set, so the caller can decide what
    // to do with the file.
    return ClaimedMessage{claimed_path, entry.file_name, std::move(decoded.message), std::move(decoded.damage)};
}

void Inbox::give_back(const ClaimedMessage& claimed) const {
    std::error_code error;
    // Errors are ignored; a claim left in place can later be renamed back by
    // take_back_abandoned_claims once its owning process has ended.
    fs::rename(claimed.claimed_path, dir_ / platform::path_from_utf8(claimed.original_name), error);
}

void Inbox::discard(const ClaimedMessage& claimed) const {
    std::error_code error;
    fs::remove(claimed.claimed_path, error);
}

std::optional<std::string> Inbox::set_aside(const ClaimedMessage& claimed) const {
    // The dot prefix keeps the file out of waiting() and out of parse_claim_name, so it is never
    // listed or claimed again.
    const std::string name = std::string(kSetAsidePrefix) + claimed.original_name;
    std::error_code error;
    fs::rename(claimed.claimed_path, dir_ / platform::path_from_utf8(name), error);
    if (error) {
        return std::nullopt;
    }
    return name;
}

std::string render_for_poll(const Message& message) {
    std::string text = "__REPLY_TO__:" + message.sender + "\n" + message.body;
    // The body is closed with a newline so the next message's reply line starts on its own line;
    // an empty body adds nothing after the reply line.
    if (!message.body.empty() && message.body.back() != '\n') {
        text.push_back('\n');
    }
    return text;
}

}  // namespace vesk
