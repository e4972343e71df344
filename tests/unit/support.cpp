#include "support.h"

#include <filesystem>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/types.h>
#endif

namespace unit {

namespace {
std::string& stored_self_path() {
    static std::string path;
    return path;
}
}  // namespace

const std::string& test_child_path() {
    static const std::string path = NATIVE_VESK_TEST_CHILD;
    return path;
}

const std::string& self_path() { return stored_self_path(); }

void set_self_path(const char* argv0) {
    stored_self_path() = std::filesystem::absolute(argv0).string();
}

process::Command child_command(std::vector<std::string> args) {
    process::Command command;
    command.program = test_child_path();
    command.args = std::move(args);
    command.in = command.out = command.err = process::Stdio::Pipe;
    return command;
}

Finished run_to_end(const process::Command& command, std::string_view input) {
    auto child = process::Child::spawn(command);
    Finished finished;
    finished.output = child.communicate(input, hang_deadline());
    if (auto status = child.wait_until(hang_deadline())) finished.status = *status;
    return finished;
}

#ifndef _WIN32
namespace {

// A zombie still answers kill(pid, 0); its state in /proc tells it apart.
bool zombie(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

bool process_gone(long pid) {
    auto deadline = hang_deadline();
    for (;;) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        if (zombie(pid)) return true;
        if (process::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
#endif

}  // namespace unit
