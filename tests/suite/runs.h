// Running the suite executables and the fake from the tests: argument lists
// only, environment changes for the one child, a generous limit against hangs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/process.h"

#ifndef _WIN32
#include <spawn.h>
#endif

namespace suite_test {

// The programs under test, fixed at build time.
inline const std::string suite_on_bundled = NATIVE_VESK;
inline const std::string suite_on_fake = NATIVE_VESK_ON_FAKE;
inline const std::string suite_on_removable_fake = NATIVE_VESK_ON_REMOVABLE_FAKE;
inline const std::string removable_fake = REMOVABLE_FAKE;
inline const std::string suite_on_missing_vesk = NATIVE_VESK_ON_MISSING_VESK;
inline const std::string suite_on_text_vesk = NATIVE_VESK_ON_TEXT_VESK;
inline const std::string suite_on_forbidden_vesk = NATIVE_VESK_ON_FORBIDDEN_VESK;
inline const std::string fake_vesk = FAKE_VESK;
inline const std::string bundled_vesk = BUNDLED_VESK;

// The suite's 22 case names, in the order the runner starts them.
const std::vector<std::string>& case_names();

struct Finished {
    process::ExitStatus status;
    std::string out;
    std::string err;
    bool timed_out = false;
    bool pipes_left_open = false;
};

struct Invocation {
    using Environment = std::vector<std::pair<std::string, std::string>>;
    Invocation(std::string program_, std::vector<std::string> args_, Environment env_set_ = {},
               std::string input_ = {})
        : program(std::move(program_)), args(std::move(args_)), env_set(std::move(env_set_)),
          input(std::move(input_)) {}

    std::string program;
    std::vector<std::string> args;
    // For this child only. FAKE_VESK_SCRIPT and VESK_SESSION_ID are removed
    // unless set here, so the caller's environment cannot leak into a test.
    Environment env_set;
    std::string input;
    std::chrono::milliseconds pipe_grace = std::chrono::milliseconds(500);
    // The soft limit on open descriptors, for this child only (POSIX); none:
    // the test's own.
    std::optional<unsigned long long> open_files_limit;
};

// Runs to the end, or kills the child when `limit` passes (timed_out). The
// output of a suite executable is given as the suite wrote it: on Windows its
// report goes through the C runtime's text mode, which is undone here.
Finished run(const Invocation& invocation, std::chrono::seconds limit = std::chrono::seconds(120));

// Undoes the text mode of the Microsoft C runtime, which writes each "\n" as
// "\r\n": drops the '\r' in front of every '\n' (so "\r\r\n", a "\r\n" that
// went through it, becomes "\r\n" again); other bytes stay as they are.
std::string from_text_mode(std::string_view written);

// A private directory, removed with its contents at the end of the test
// (on Linux after what a test left mounted or immutable in it is undone).
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes a whole file in the directory; gives its path.
    std::string write(const std::string& name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// Runs one case of the suite built against the fake, with this script.
Finished run_case_on_fake(const std::string& case_name, const std::string& script_path,
                          const std::vector<std::string>& options = {});

// The report's failure section: from the first "failures:" heading to the
// closing list of names; empty when the report has none.
std::string failure_section(const std::string& report);

// A path as one word of a fake_vesk script: forward slashes, blanks and
// backslashes escaped.
std::string script_word(const std::filesystem::path& path);

// The file's bytes, or an empty text when it does not exist.
std::string read_file(const std::filesystem::path& path);

#ifndef _WIN32
// Starts `program` with `args` and its standard streams set up by `streams`
// (what Invocation cannot express: a terminal, a closed stream, a pipe made
// elsewhere). The environment is this process's with `env_set` over it and
// FAKE_VESK_SCRIPT and VESK_SESSION_ID taken out unless set there. Gives the
// id, or -1 with the reason in `error`.
pid_t spawn_with_streams(const std::string& program, const std::vector<std::string>& args,
                         const Invocation::Environment& env_set,
                         const std::function<void(posix_spawn_file_actions_t*)>& streams, int& error);
#endif

#ifdef __linux__
// Why this process cannot bind-mount one directory on another in `dir`
// (tried there, and undone); empty when it can.
std::string why_no_bind_mount(const std::filesystem::path& dir);

// Why a file in `dir` cannot be made immutable (tried there, and undone);
// empty when it can.
std::string why_no_immutable_file(const std::filesystem::path& dir);

// The mount points at or under `dir`, as /proc/self/mountinfo gives them.
std::vector<std::string> mount_points_under(const std::filesystem::path& dir);

// Unmounts (detached, deepest first) every mount at or under `dir`.
void unmount_all_under(const std::filesystem::path& dir);

// Undoes what keeps plain removal from taking `dir`: unmounts every mount
// at or under it, then clears the immutable and append-only flags of
// everything in it.
void release_mounts_and_flags(const std::filesystem::path& dir);
#endif

}  // namespace suite_test
