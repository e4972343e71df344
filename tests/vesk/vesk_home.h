// A private home for the bundled vesk, and runs of vesk in it: each run gets
// HOME, USERPROFILE and QBX_HOME pointing into the home, for that child only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"

namespace vesk_test {

// A bound for waits that only end early when something hangs.
inline process::Clock::time_point hang_deadline() { return process::Clock::now() + std::chrono::seconds(60); }

struct VeskRun {
    process::ExitStatus status;
    std::string out;
    std::string err;
};

class VeskHome {
public:
    VeskHome();
    ~VeskHome();
    VeskHome(const VeskHome&) = delete;
    VeskHome& operator=(const VeskHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path perch_root() const { return path_ / ".qbx" / "veskery"; }
    std::filesystem::path inbox(const std::string& id) const { return perch_root() / id / "inbox"; }

    // vesk with these arguments; standard streams on pipes.
    process::Command command(std::vector<std::string> args) const;

    // Runs vesk to its end with `input` on standard input.
    VeskRun run(std::vector<std::string> args, std::string_view input = {}) const;

    // Runs vesk and fails the test unless it exits 0.
    void run_ok(std::vector<std::string> args, std::string_view input = {}) const;

private:
    std::filesystem::path path_;
};

// Every name in a directory, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// The names in an inbox that wait as messages (no dot-names), sorted.
std::vector<std::string> waiting_names(const std::filesystem::path& inbox);

// The names in a directory that start with `prefix`, sorted.
std::vector<std::string> names_starting_with(const std::filesystem::path& dir, std::string_view prefix);

// Every file under `dir` with its content, by path relative to `dir`;
// directories appear with an empty content and a trailing '/'.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

// What a poll prints for a message.
std::string rendered(const std::string& sender, const std::string& body);

// The id of this test process.
std::uint64_t own_process_id();

// When a child that has not been reaped started, as vesk records it in a
// claim: Linux clock ticks since boot, Windows creation time (100 ns units).
std::uint64_t start_time_of(const process::Child& child);

}  // namespace vesk_test
