#include "process_mark.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#endif

namespace vesk {

#ifdef _WIN32

namespace {

std::uint64_t creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessMark own_process_mark() {
    static const ProcessMark mark{GetCurrentProcessId(), creation_time(GetCurrentProcess())};
    return mark;
}

bool process_has_ended(const ProcessMark& mark) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(mark.id));
    if (process == nullptr) {
        // No process has the id; any other refusal (access) leaves it be.
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    // An ended process can still be opened while someone holds a handle to it.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    const std::uint64_t started = creation_time(process);
    CloseHandle(process);
    return ended || (mark.started != 0 && started != 0 && started != mark.started);
}

#else  // POSIX

namespace {

struct StatLine {
    char state = '?';
    std::uint64_t started = 0;
};

// /proc/<id>/stat: "<id> (<name>) <state> ..." with the start time in field
// 22. The name may hold blanks and parentheses, so fields are counted from
// the last ')'.
std::optional<StatLine> read_stat(std::uint64_t id) {
    std::ifstream file("/proc/" + std::to_string(id) + "/stat");
    if (!file) {
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size()) {
        return std::nullopt;
    }
    StatLine line;
    line.state = text[name_end + 2];
    constexpr int kStartTimeField = 22;
    constexpr int kStateField = 3;
    std::size_t position = name_end + 2;
    for (int field = kStateField; field < kStartTimeField && position != std::string::npos; ++field) {
        position = text.find(' ', position);
        position = position == std::string::npos ? position : position + 1;
    }
    if (position == std::string::npos) {
        return std::nullopt;
    }
    std::from_chars(text.data() + position, text.data() + text.size(), line.started);
    return line;
}

bool proc_is_mounted() {
    static const bool mounted = read_stat(static_cast<std::uint64_t>(getpid())).has_value();
    return mounted;
}

}  // namespace

ProcessMark own_process_mark() {
    static const ProcessMark mark = [] {
        const auto id = static_cast<std::uint64_t>(getpid());
        const auto stat = read_stat(id);
        return ProcessMark{id, stat ? stat->started : 0};
    }();
    return mark;
}

bool process_has_ended(const ProcessMark& mark) {
    if (proc_is_mounted()) {
        const auto stat = read_stat(mark.id);
        if (!stat) {
            return true;
        }
        const bool zombie = stat->state == 'Z' || stat->state == 'X';
        return zombie || (mark.started != 0 && stat->started != mark.started);
    }
    // Without /proc only the id can be asked about; EPERM means it lives.
    // An id that no process can have (0 and beyond pid_t would signal a
    // whole group or every process) names none.
    if (mark.id == 0 || mark.id > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
        return true;
    }
    return ::kill(static_cast<pid_t>(mark.id), 0) != 0 && errno == ESRCH;
}

#endif

}  // namespace vesk
