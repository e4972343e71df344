/*
 * Runs the vesk program named by VESK_UNDER_TEST inside a private temporary directory that one
 * VeskHome creates and removes again when it is destroyed. command() points the child's home
 * variables into that directory and pipes its standard streams. run() starts the child, passes it
 * the input, collects both outputs within hang_deadline() and then takes the exit status, and
 * run_ok() adds a gtest assertion on that status. The free functions list and snapshot
 * directories, read and write files, build the text a poll prints for a message, and give process
 * ids and start times as claims record them.
 */
#include "vesk_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vesk_test {

namespace fs = std::filesystem;

// The directory is made under the system temp directory with the "vesk-test-" prefix, and every
// path the tests use is derived from path_.
VeskHome::VeskHome() : path_(process::make_private_directory(fs::temp_directory_path().string(), "vesk-test-")) {}

VeskHome::~VeskHome() { process::remove_directory_tree(path_.string()); }

process::Command VeskHome::command(std::vector<std::string> args) const {
    process::Command command;
    command.program = VESK_UNDER_TEST;
    command.args = std::move(args);
    const std::string home = path_.string();
    // HOME and USERPROFILE both get the home, and QBX_HOME gets its ".qbx", so perch_root() and
    // snapshot_tree(path() / ".qbx") look where the child writes.
    command.env_set = {{"HOME", home}, {"USERPROFILE", home}, {"QBX_HOME", (path_ / ".qbx").string()}};
    command.in = command.out = command.err = process::Stdio::Pipe;
    return command;
}

VeskRun VeskHome::run(std::vector<std::string> args, std::string_view input) const {
    process::Child child = process::Child::spawn(command(std::move(args)));
    // The input and both outputs are handled in this one call, bounded by the 60 second
    // hang_deadline(), and only then is the status taken.
    process::Output output = child.communicate(input, hang_deadline());
    VeskRun result;
    result.status = child.wait();
    result.out = std::move(output.out);
    result.err = std::move(output.err);
    return result;
}

void VeskHome::run_ok(std::vector<std::string> args, std::string_view input) const {
    // The shown command is built before args is moved into run(); for {"send", "p", "alice"} it is
    // " send p alice".
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    const VeskRun result = run(std::move(args), input);
    // ASSERT_EQ here returns only from run_ok, not from the calling test, so a failed setup step
    // is recorded and the test body goes on.
    ASSERT_EQ(result.status.code, 0) << "vesk" << shown << ": " << result.status.describe() << "\n" << result.err;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Sorting by byte order puts names in a fixed order, so two listings can be compared and
    // names_in(...)[0] is well defined.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> waiting_names(const fs::path& inbox) {
    std::vector<std::string> names = names_in(inbox);
    // Directory entries always have a name, so name[0] exists; this drops claim files such as
    // ".claimed-<pid>-1-<name>".
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; }),
                names.end());
    return names;
}

std::vector<std::string> names_starting_with(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> names = names_in(dir);
    // rfind(prefix, 0) only looks for a match starting at position 0, so it tests "starts with".
    names.erase(
        std::remove_if(names.begin(), names.end(), [&](const std::string& name) { return name.rfind(prefix, 0) != 0; }),
        names.end());
    return names;
}

std::map<std::string, std::string> snapshot_tree(const fs::path& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // generic_string() uses '/' on every platform, so snapshots compare equal on Windows and
        // POSIX, and directories get a trailing '/' so that empty ones count too.
        const std::string relative = fs::relative(entry.path(), dir).generic_string();
        if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = read_file(entry.path());
        }
    }
    return tree;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string rendered(const std::string& sender, const std::string& body) {
    // The same "__REPLY_TO__:" marker that stress_test splits poll output on.
    return "__REPLY_TO__:" + sender + "\n" + body;
}

std::uint64_t own_process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(getpid());
#endif
}

std::uint64_t start_time_of(const process::Child& child) {
#ifdef _WIN32
    // The process is looked up again by id; when it cannot be opened, or its times cannot be read,
    // the result is 0.
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.id()));
    if (process == nullptr) return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    // The creation FILETIME's two 32-bit halves are joined into one 64-bit count, high half
    // shifted up by 32.
    return known ? (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime : 0;
#else
    return child.start_mark();
#endif
}

}  // namespace vesk_test
