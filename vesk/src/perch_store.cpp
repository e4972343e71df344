/*
 * Keeps perches as directories under one root. It checks ids so that each is one portable
 * file-name component, builds the paths of a perch's inbox, ready marker, record and reply notes,
 * and creates and removes them. Setup makes the inbox, writes the record atomically and the ready
 * marker last. Takedown removes the marker first, drops a stop file into the inbox to wake polls,
 * then removes the tree with retries. Reply notes are empty files: writing one records a sender,
 * and removing one claims the right to answer it.
 */
#include "perch_store.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <thread>

#include "atomic_file.hpp"
#include "clock.hpp"
#include "durable_file.hpp"
#include "flat_json.hpp"
#include "output.hpp"
#include "platform.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Ids longer than this many bytes are refused by perch_id_problem.
constexpr std::size_t kLongestId = 128;
constexpr std::string_view kRecordName = "info.json";
// Dropped into the inbox by take_down() only to wake the perch's polls.
constexpr std::string_view kStopSignalName = ".stop";

// Only a to z change; every other byte, including UTF-8 sequences, passes through, so the result
// does not depend on the locale.
std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return upper;
}

// CON, NUL, COM1 and the like name devices on Windows, with or without an extension.
bool is_windows_device_name(std::string_view id) {
    static constexpr std::array<std::string_view, 22> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    // Only the part before the first dot counts, so "nul.txt" gives base "NUL" and is refused;
    // with no dot, find returns npos and substr keeps the whole id.
    const std::string base = ascii_upper(id.substr(0, id.find('.')));
    return std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end();
}

bool is_control_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned char keeps bytes from 0x80 up, as in UTF-8 text, from being taken as
    // control characters; only 0x00 to 0x1F and 0x7F match.
    return byte < 0x20 || byte == 0x7F;
}

// Control characters shown as \xNN so that an error line stays one line.
std::string printable(std::string_view text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        if (is_control_character(c)) {
            const auto byte = static_cast<unsigned char>(c);
            shown += "\\x";
            // High nibble then low nibble: a tab (0x09) shows as \x09, a line feed (0x0A) as \x0a.
            shown.push_back(kHexDigits[byte >> 4]);
            shown.push_back(kHexDigits[byte & 0x0F]);
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

std::uint64_t parse_unsigned(const std::string& text) {
    std::uint64_t value = 0;
    // The from_chars result is not looked at: text with no leading digits, or a number beyond 64
    // bits, leaves value at 0, while "42abc" gives 42.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Any error, such as a denied permission, reads as absent instead of throwing.
bool exists_quietly(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// On Windows a directory that another process is watching or reading from
// may refuse removal for a moment; retry briefly before giving up.
bool remove_tree_patiently(const fs::path& dir) {
    // At most 120 tries, 25 ms apart, so about three seconds pass before the check after the loop
    // decides.
    constexpr int kAttempts = 120;
    constexpr auto kPause = std::chrono::milliseconds(25);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::error_code error;
        fs::remove_all(dir, error);
        if (!error && !exists_quietly(dir)) {
            return true;
        }
        std::this_thread::sleep_for(kPause);
    }
    // The tree may have gone during the last pause, so this final check can still succeed.
    return !exists_quietly(dir);
}

void make_directories_or_fail(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir, error);
    // An error alone is not fatal, since the directory may already exist; only a path that is
    // still not a directory fails the command.
    if (error && !fs::is_directory(dir, error)) {
        throw CommandFailure(kExitFailure, "vesk: cannot create " + platform::utf8_from_path(dir));
    }
}

}  // namespace

// Fields are written in a fixed order, with strings through json_quote and pid as a bare number,
// in the form from_json reads back.
std::string PerchRecord::to_json() const {
    return "{\"vesk_id\":" + json_quote(vesk_id) + ",\"pid\":" + std::to_string(pid) +
           ",\"mode\":" + json_quote(mode) + ",\"started\":" + json_quote(started) +
           ",\"session_id\":" + json_quote(session_id) + ",\"state\":" + json_quote(state) + "}";
}

std::optional<PerchRecord> PerchRecord::from_json(std::string_view text) {
    const auto members = parse_flat_json_object(text);
    if (!members) {
        return std::nullopt;
    }
    PerchRecord record;
    // The lambda returns a string either way, which is why pid goes through parse_unsigned; a
    // missing member takes its fallback.
    const auto member = [&](std::string_view name, std::string fallback) {
        const auto found = members->find(name);
        return found == members->end() ? fallback : found->second;
    };
    record.vesk_id = member("vesk_id", "");
    record.pid = parse_unsigned(member("pid", "0"));
    // A record without mode or state gets "" here, not the struct's defaults "listen" and
    // "listener".
    record.mode = member("mode", "");
    record.started = member("started", "");
    record.session_id = member("session_id", "");
    record.state = member("state", "");
    return record;
}

std::string current_session_id() { return platform::environment_utf8("VESK_SESSION_ID").value_or(""); }

// Checks run in order and only the first failure is reported: "." gets the directory message
// rather than the leading-dot one, and "a/b" fails on the separator.
std::optional<std::string> perch_id_problem(std::string_view id) {
    if (id.empty()) {
        return "it is empty";
    }
    if (id == "." || id == "..") {
        return "it names a directory, not a perch";
    }
    if (id.size() > kLongestId) {
        return "it is longer than " + std::to_string(kLongestId) + " bytes";
    }
    if (id.find_first_of("/\\") != std::string_view::npos) {
        return "it holds a path separator";
    }
    if (std::any_of(id.begin(), id.end(), is_control_character)) {
        return "it holds a control character";
    }
    if (id.find_first_of("<>:\"|?*") != std::string_view::npos) {
        return "it holds one of < > : \" | ? *, which Windows file names cannot";
    }
    if (id.front() == '.') {
        return "it starts with '.', which vesk keeps for its own files";
    }
    if (id.back() == '.' || id.back() == ' ') {
        return "it ends in '.' or a blank, which Windows drops from file names";
    }
    if (is_windows_device_name(id)) {
        return "it is a device name on Windows";
    }
    return std::nullopt;
}

void require_valid_id(std::string_view id, std::string_view role) {
    if (const auto problem = perch_id_problem(id)) {
        // Exit code 2 marks this as a usage error; printable keeps an id that holds a line feed on
        // one error line.
        throw CommandFailure(kExitUsage, "vesk: invalid " + std::string(role) + " \"" + printable(id) +
                                             "\": " + *problem + ". A perch id is one plain name.");
    }
}

PerchStore PerchStore::from_environment() {
    // QBX_HOME wins when it is set and not empty; otherwise the user's home directory gets
    // .qbx/veskery.
    if (const auto qbx_home = platform::environment_utf8("QBX_HOME")) {
        return PerchStore(platform::path_from_utf8(*qbx_home) / "veskery");
    }
    if (const auto home = platform::user_home_directory()) {
        return PerchStore(*home / ".qbx" / "veskery");
    }
    throw CommandFailure(kExitFailure, "vesk: cannot find the perch root; set QBX_HOME (or HOME)");
}

fs::path PerchStore::perch_dir(std::string_view id) const {
    // The id is converted through path_from_utf8, so a non-ASCII id names the same directory on
    // every platform; no check is made here.
    return root_ / platform::path_from_utf8(std::string(id));
}

fs::path PerchStore::inbox_dir(std::string_view id) const { return perch_dir(id) / "inbox"; }
fs::path PerchStore::ready_marker(std::string_view id) const { return perch_dir(id) / "ready"; }
fs::path PerchStore::record_file(std::string_view id) const { return perch_dir(id) / kRecordName; }
fs::path PerchStore::reply_marker_dir(std::string_view id) const { return perch_dir(id) / "reply_to"; }

// A perch counts as set up only once the ready marker exists, and set_up writes that marker last.
bool PerchStore::is_set_up(std::string_view id) const { return exists_quietly(ready_marker(id)); }

bool PerchStore::inbox_exists(std::string_view id) const {
    std::error_code error;
    return fs::is_directory(inbox_dir(id), error);
}

// Calling this again on a perch that is set up rewrites the record for this process and session,
// and leaves the inbox and the existing marker alone.
void PerchStore::set_up(std::string_view id, const std::string& session_id) const {
    make_directories_or_fail(inbox_dir(id));
    // The new directories' names reach the disk with their parents' entries;
    // the perch's own directory is flushed with its record below.
    durable::flush_directory(root_);

    PerchRecord record;
    record.vesk_id = std::string(id);
    record.pid = platform::current_process_id();
    record.started = utc_timestamp_now();
    record.session_id = session_id;
    // mode and state keep the struct defaults, so every perch made here is a listener, not a
    // worker.
    if (!write_file_atomically(perch_dir(id), std::string(kRecordName), record.to_json())) {
        throw CommandFailure(kExitFailure, "vesk: cannot write " + platform::utf8_from_path(record_file(id)));
    }
    // The ready marker comes last: whoever sees it may rely on the rest.
    if (!exists_quietly(ready_marker(id)) && !write_file_atomically(perch_dir(id), "ready", "")) {
        throw CommandFailure(kExitFailure, "vesk: cannot write " + platform::utf8_from_path(ready_marker(id)));
    }
}

bool PerchStore::take_down(std::string_view id) const {
    const fs::path dir = perch_dir(id);
    // A missing directory returns false and changes nothing.
    if (!exists_quietly(dir)) {
        return false;
    }
    // Unmark the perch first, so no new message is accepted, then wake its
    // polls: they see it is gone and let go of the inbox, which Windows will
    // not remove while a poll still watches it.
    std::error_code ignored;
    fs::remove(ready_marker(id), ignored);
    // The result is ignored: removal goes on even when the stop file cannot be written.
    write_file_atomically(inbox_dir(id), std::string(kStopSignalName), "");
    if (!remove_tree_patiently(dir)) {
        throw CommandFailure(kExitFailure, "vesk: cannot remove " + platform::utf8_from_path(dir));
    }
    return true;
}

std::vector<std::string> PerchStore::perch_ids() const {
    std::vector<std::string> ids;
    std::error_code error;
    // A failure to open or advance the iterator ends the loop with what was gathered so far; a
    // missing root gives an empty list.
    for (fs::directory_iterator entry(root_, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code kind_error;
        if (!entry->is_directory(kind_error)) {
            continue;
        }
        std::string name = platform::utf8_from_path(entry->path().filename());
        // Directories whose names could not be ids, such as dot-names or names Windows refuses,
        // are left out.
        if (!perch_id_problem(name)) {
            ids.push_back(std::move(name));
        }
    }
    // Sorted byte by byte on the UTF-8 names, since directory order is unspecified.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<PerchRecord> PerchStore::read_record(std::string_view id) const {
    std::string text;
    // nullopt both when the file cannot be read and when its text is not a flat JSON object.
    if (!read_whole_file(record_file(id), text)) {
        return std::nullopt;
    }
    return PerchRecord::from_json(text);
}

void PerchStore::remember_sender(std::string_view id, std::string_view sender) const {
    const fs::path dir = reply_marker_dir(id);
    std::error_code error;
    // Not create_directories: a perch taken down meanwhile must stay gone.
    fs::create_directory(dir, error);
    // Best effort: a lost note only means a later reply finds nothing to answer.
    write_file_atomically(dir, std::string(sender), "");
}

bool PerchStore::take_sender_note(std::string_view id, std::string_view sender) const {
    std::error_code error;
    // Removal is the claim: of two replies racing, only one gets the note.
    return fs::remove(reply_marker_dir(id) / platform::path_from_utf8(std::string(sender)), error);
}

}  // namespace vesk
