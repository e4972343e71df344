/*
 * Runs programs in child processes for the suite's tests and gathers their exit status and both
 * output streams, with helpers for scratch directories, report text and, on Linux, undoing mounts
 * and file flags. run turns an Invocation into a process::Command through command_for, lets
 * communicate feed the input and drain the pipes until a deadline, and only then waits for the
 * status. Scratch owns a private temporary directory and removes it on destruction, first
 * unmounting whatever lies beneath it. spawn_with_streams is a lower POSIX path that filters the
 * environment the same way but lets the caller arrange the child's streams.
 */
#include "runs.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
// Headers need not declare environ; spawn_with_streams copies the parent's environment from it.
extern char** environ;
#endif

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace suite_test {

// Built once on first call and returned by reference, so the list lives until the program ends.
const std::vector<std::string>& case_names() {
    static const std::vector<std::string> names = {
        "deferred_send_does_not_wake_idle_poll",
        "native_cleanup_session_empty",
        "native_deliver",
        "native_deliver_no_target",
        "native_deliver_with_both_args_backward_compat",
        "native_deliver_without_from_arg_resolution_error",
        "native_list_empty",
        "native_live_commune_with_explicit_id",
        "native_live_commune_without_self_id_resolution_error",
        "native_live_psyche_download_without_self_id_resolution_error",
        "native_live_signoff_with_true_as_first_arg",
        "native_poll_and_deliver",
        "native_reboot_without_id_resolution_error",
        "native_reply",
        "native_reply_without_my_id_resolution_error",
        "native_send_without_from_resolution_error",
        "native_session_resume_empty",
        "native_session_resume_skip_worker",
        "native_setup",
        "native_spool_fallback",
        "native_stop_all",
        "native_stop_nonexistent",
    };
    return names;
}

namespace {

// A linear search by name; a variable set to an empty value still counts as set.
bool is_set_by(const Invocation& invocation, const std::string& name) {
    for (const auto& [set, value] : invocation.env_set)
        if (set == name) return true;
    return false;
}

process::Command command_for(const Invocation& invocation) {
    process::Command command;
    command.program = invocation.program;
    command.args = invocation.args;
    if (invocation.open_files_limit) {
#ifdef _WIN32
        throw std::logic_error("a limit on open descriptors is POSIX only");
#else
        // The helper sets the limit and becomes the program: same process.
        command.program = OPEN_FILES_LIMIT;
        // With a limit of 64, program /p and args {a}, the helper is run with "64 /p a".
        command.args.insert(command.args.begin(), {std::to_string(*invocation.open_files_limit), invocation.program});
#endif
    }
    command.env_set = invocation.env_set;
    // Unless the invocation sets them, these two are stripped from the child's environment, so
    // values from the shell running the tests cannot reach a case.
    for (const char* name : {"FAKE_VESK_SCRIPT", "VESK_SESSION_ID"})
        if (!is_set_by(invocation, name)) command.env_remove.emplace_back(name);
    // Background polls share the suite's standard input: give them none.
    command.in = invocation.input.empty() ? process::Stdio::Null : process::Stdio::Pipe;
    command.out = command.err = process::Stdio::Pipe;
    return command;
}

#ifdef _WIN32
// The suite executables write their reports through std::cout and std::cerr,
// in text mode; the fake and the bundled vesk write bytes as they are.
bool is_suite(const std::string& program) {
    // Matched by exact string equality against the suite executables' paths.
    for (const std::string* suite :
         {&suite_on_bundled, &suite_on_fake, &suite_on_removable_fake, &suite_on_missing_vesk, &suite_on_text_vesk,
          &suite_on_forbidden_vesk})
        if (program == *suite) return true;
    return false;
}
#endif

}  // namespace

// Drops a carriage return only when a line feed follows: "a\r\nb\r" becomes "a\nb\r", and a lone
// one stays.
std::string from_text_mode(std::string_view written) {
    std::string text;
    text.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
        if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n')) text += written[i];
    return text;
}

// Output is drained by communicate before wait is called, so a child that fills a pipe is not left
// blocked on it; limit bounds only that draining.
Finished run(const Invocation& invocation, std::chrono::seconds limit) {
    auto child = process::Child::spawn(command_for(invocation));
    auto output = child.communicate(invocation.input, process::Clock::now() + limit, invocation.pipe_grace);
    Finished finished;
    finished.timed_out = output.timed_out;
    finished.pipes_left_open = output.pipes_left_open;
    finished.out = std::move(output.out);
    finished.err = std::move(output.err);
#ifdef _WIN32
    // Only the suite's own reports go through text mode; the vesks' bytes are kept as written.
    if (is_suite(invocation.program)) {
        finished.out = from_text_mode(finished.out);
        finished.err = from_text_mode(finished.err);
    }
#endif
    finished.status = child.wait();
    return finished;
}

// The directory is created under the system temporary path with a "suite_test-" prefix.
Scratch::Scratch()
    : path_(process::make_private_directory(std::filesystem::temp_directory_path().string(), "suite_test-")) {}

// Errors go into an error_code, so destruction never throws.
Scratch::~Scratch() {
    std::error_code error;
#ifdef __linux__
    // Never removed through a mount: that would empty the directory mounted.
    unmount_all_under(path_);
    std::filesystem::remove_all(path_, error);
    if (!error) return;
    // Immutable or append-only flags left inside make the first removal fail; they are cleared
    // only then, because the walk is slow.
    release_mounts_and_flags(path_);  // only then: walking a deep tree is slow
    error.clear();
#endif
    std::filesystem::remove_all(path_, error);
}

// Truncates any existing file; the stream is checked after close, so a failed final flush also
// throws.
std::string Scratch::write(const std::string& name, std::string_view bytes) const {
    auto file_path = path_ / name;
    std::ofstream file(file_path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) throw std::runtime_error("cannot write " + file_path.string());
    return file_path.string();
}

// Options follow "--exact"; the environment holds only the script path, which command_for then
// keeps.
Finished run_case_on_fake(const std::string& case_name, const std::string& script_path,
                          const std::vector<std::string>& options) {
    Invocation suite{suite_on_fake, {case_name, "--exact"}};
    suite.args.insert(suite.args.end(), options.begin(), options.end());
    suite.env_set = {{"FAKE_VESK_SCRIPT", script_path}};
    return run(suite);
}

// Returns the text between the "failures:" heading and the later list of failed names. For
// "x\nfailures:\n\n---- a ----\nm\n\nfailures:\n    a\n" it gives "---- a ----\nm\n"; with no
// heading it is empty, and with no list it runs to the end.
std::string failure_section(const std::string& report) {
    const std::string heading = "\nfailures:\n\n";
    auto start = report.find(heading);
    if (start == std::string::npos) return {};
    start += heading.size();
    auto end = report.find("\nfailures:\n    ", start);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// generic_string gives forward slashes; a blank becomes \x20 and a backslash is doubled, so "/t/a
// b" becomes "/t/a\x20b".
std::string script_word(const std::filesystem::path& path) {
    std::string word;
    for (char c : path.generic_string()) {
        if (c == ' ') word += "\\x20";
        else if (c == '\\') word += "\\\\";
        else word += c;
    }
    return word;
}

// A file that cannot be opened reads as an empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

#ifdef __linux__

namespace {

std::string errno_text() { return std::strerror(errno); }

// A field of /proc/self/mountinfo: a blank, tab, line feed or backslash in
// it comes as a backslash and three octal digits.
std::string mountinfo_unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "/t/a\040b" becomes "/t/a b"; a backslash followed by three or fewer characters is kept
        // as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Sets the `set` flags and clears the `clear` flags of a file or directory;
// gives the system's complaint, or nothing.
std::string change_flags(const std::filesystem::path& path, int set, int clear) {
    // O_NOFOLLOW keeps a symlink from being followed to its target, and O_NONBLOCK keeps a FIFO
    // from blocking the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_text();
    std::string error;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = errno_text();
    } else {
        int wanted = (flags | set) & ~clear;
        // The setting call is skipped when the flags would not change.
        if (wanted != flags && ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) error = errno_text();
    }
    ::close(fd);
    return error;
}

}  // namespace

// An empty result means a bind mount works here; the probe mount is detached at once and both
// probe directories are removed.
std::string why_no_bind_mount(const std::filesystem::path& dir) {
    const auto from = dir / "bind-probe-from", to = dir / "bind-probe-to";
    std::error_code ignored;
    std::filesystem::create_directories(from, ignored);
    std::filesystem::create_directories(to, ignored);
    std::string why;
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
        why = "this process cannot bind-mount a directory here: " + errno_text();
    else
        ::umount2(to.c_str(), MNT_DETACH);
    std::filesystem::remove(from, ignored);
    std::filesystem::remove(to, ignored);
    return why;
}

std::string why_no_immutable_file(const std::filesystem::path& dir) {
    const auto file = dir / "immutable-probe";
    { std::ofstream created(file); }
    // The flag is set and then cleared, so a probe that succeeds leaves a file that can be
    // removed.
    std::string why = change_flags(file, FS_IMMUTABLE_FL, 0);
    if (why.empty()) why = change_flags(file, 0, FS_IMMUTABLE_FL);
    std::error_code error;
    std::filesystem::remove(file, error);
    // A failed removal is reported only when both flag changes succeeded.
    if (why.empty() && error) why = error.message();
    return why.empty() ? why : "a file in " + dir.string() + " cannot be made immutable: " + why;
}

std::vector<std::string> mount_points_under(const std::filesystem::path& dir) {
    // Canonical, so it compares with the absolute paths the mount table lists.
    const std::string top = std::filesystem::weakly_canonical(dir).string();
    std::vector<std::string> points;
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        point = mountinfo_unescaped(point);
        // The "/" suffix keeps "/t/ab" from counting as under "/t/a".
        if (point == top || point.starts_with(top + "/")) points.push_back(point);
    }
    return points;
}

void unmount_all_under(const std::filesystem::path& dir) {
    // A mount may hide another at the same place: look again until none is
    // left, within reason.
    for (int round = 0; round < 100; ++round) {
        auto points = mount_points_under(dir);
        if (points.empty()) break;
        // Longest paths first, so nested mounts are detached before the mounts holding them.
        std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        for (const auto& point : points) ::umount2(point.c_str(), MNT_DETACH);
    }
}

void release_mounts_and_flags(const std::filesystem::path& dir) {
    unmount_all_under(dir);
    std::error_code error;
    // symlink_status keeps a symlink to a directory from being walked.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, error))) return;
    // These two flags stop a file or directory from being removed.
    constexpr int kept = FS_IMMUTABLE_FL | FS_APPEND_FL;
    change_flags(dir, 0, kept);
    for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        auto status = it->symlink_status(error);
        if (!error && (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)))
            change_flags(it->path(), 0, kept);
        // An error on one entry is cleared so the walk goes on; an error from increment ends it.
        error.clear();
    }
}

#endif

#ifndef _WIN32
// The environment is built as command_for builds it: inherited entries are dropped when env_set
// names them or when they are FAKE_VESK_SCRIPT or VESK_SESSION_ID. posix_spawn does not search
// PATH, so program must be a path. Returns the pid, or -1 with the error number in error.
pid_t spawn_with_streams(const std::string& program, const std::vector<std::string>& args,
                         const Invocation::Environment& env_set,
                         const std::function<void(posix_spawn_file_actions_t*)>& streams, int& error) {
    std::vector<std::string> environment;
    auto overridden = [&](std::string_view entry) {
        for (const auto& [name, value] : env_set)
            if (entry.starts_with(name + "=")) return true;
        return entry.starts_with("FAKE_VESK_SCRIPT=") || entry.starts_with("VESK_SESSION_ID=");
    };
    for (char** entry = environ; *entry; ++entry)
        if (!overridden(*entry)) environment.emplace_back(*entry);
    for (const auto& [name, value] : env_set) environment.push_back(name + "=" + value);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers point into the strings' buffers, which stay unchanged until posix_spawn
    // returns.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (auto& text : strings) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    auto argv = pointers(words);
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    streams(&actions);
    pid_t pid = -1;
    error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}
#endif

}  // namespace suite_test
