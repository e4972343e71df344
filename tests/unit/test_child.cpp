// A small, portable program that the unit tests start as a child. The first
// argument names what it does; the rest are that mode's arguments.
//
//   out-err N        writes N bytes to standard output and N to standard error,
//                    alternating chunks, so that both pipes fill at once
//   args A...        writes each argument (UTF-8) followed by a NUL byte
//   env NAME         writes "set:VALUE" (UTF-8) or "unset"
//   read-stdin       reads standard input to its end, then writes
//                    "<bytes> <milliseconds waited>"
//   cat              copies standard input to standard output
//   hold HEX MS      writes the bytes HEX spells (two hexadecimal digits
//                    each) to standard output, then sleeps with it open
//   exit N           ends with exit code N
//   sleep MS         sleeps, then ends with 0
//   raise N          raises signal N (ends with 99 if that did not end it)
//   fds              (Linux) writes the numbers of its open descriptors,
//                    ascending, separated by blanks
//   leave-group MS   (POSIX) moves into its parent's process group, writes
//                    "left" and a line feed, then sleeps
//   grandchild MS    starts a copy of itself in "sleep MS" mode that keeps
//                    standard output and standard error, writes the copy's
//                    process id and a line feed, and ends at once with 0
//
// Output patterns of out-err are shared with the tests through
// test_child_pattern.h. Exit code 2 means a bad command line.
//
// On Windows the arguments and the environment are read in UTF-16 and
// written as UTF-8 (main's argv and getenv would give the ANSI code page's
// guess), and the three standard streams are binary (text mode would turn
// each line feed written into a carriage return and a line feed).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../wide_text.h"
#include "test_child_pattern.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#else
#include <dirent.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef __linux__
int list_descriptors() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing) return 3;
    std::vector<int> open;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(listing)) open.push_back(fd);
    }
    ::closedir(listing);
    std::sort(open.begin(), open.end());
    for (std::size_t i = 0; i < open.size(); ++i) std::printf(i ? " %d" : "%d", open[i]);
    return std::fflush(stdout) == 0 ? 0 : 3;
}
#endif

int usage() {
    std::fputs("test_child: bad command line\n", stderr);
    return 2;
}

void binary_streams() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

#ifdef _WIN32
using wide_text::utf8;
using wide_text::wide;
#endif

// The command line as UTF-8, the program first.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    LPWSTR* argv_wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv_wide != nullptr) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.push_back(utf8(argv_wide[i]));
        LocalFree(argv_wide);
        return args;
    }
#endif
    return {argv, argv + argc};
}

// The value of an environment variable as UTF-8; false when it is not set.
bool variable(const std::string& name, std::string& value) {
#ifdef _WIN32
    std::wstring wide_name = wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {  // not set (or, without an error, set and empty)
        value.clear();
        return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    std::wstring wide_value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), wide_value.data(), size);
    if (length >= size) return false;  // changed meanwhile; nothing here changes it
    value = utf8(std::wstring_view(wide_value.data(), length));
    return true;
#else
    const char* found = std::getenv(name.c_str());
    if (found == nullptr) return false;
    value = found;
    return true;
#endif
}

bool write_all(std::FILE* stream, const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
}

int out_err(unsigned long long total) {
    constexpr std::size_t chunk = 4096;
    std::string out = test_child::out_pattern(static_cast<std::size_t>(total));
    std::string err = test_child::err_pattern(static_cast<std::size_t>(total));
    for (std::size_t at = 0; at < total; at += chunk) {
        if (!write_all(stdout, out.substr(at, chunk))) return 3;
        if (!write_all(stderr, err.substr(at, chunk))) return 3;
    }
    return 0;
}

int read_stdin() {
    auto started = std::chrono::steady_clock::now();
    unsigned long long count = 0;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) count += n;
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("%llu %lld", count, static_cast<long long>(waited.count()));
    return std::fflush(stdout) == 0 ? 0 : 3;
}

int cat() {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        if (std::fwrite(buffer, 1, n, stdout) != n) return 3;
    return std::fflush(stdout) == 0 ? 0 : 3;
}

// The bytes that pairs of hexadecimal digits spell; false when `hex` is not such pairs.
bool from_hex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        char* end = nullptr;
        std::string pair = hex.substr(i, 2);
        long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

// Starts this program again as "sleep MS"; gives the new process's id or -1.
long long start_sleeping_copy(const std::string& self, const std::string& millis) {
#ifdef _WIN32
    (void)self;
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return -1;
    path.resize(length);
    std::wstring line = L"\"" + path + L"\" sleep " + wide(millis);
    // The copy inherits this process's inheritable handles, its standard
    // streams among them.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return -1;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<long long>(info.dwProcessId);
#else
    char sleep_mode[] = "sleep";
    std::string millis_text = millis;
    std::string self_text = self;
    char* argv[] = {self_text.data(), sleep_mode, millis_text.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return static_cast<long long>(pid);
#endif
}

bool number(const char* text, unsigned long long& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    binary_streams();
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() < 2) return usage();
    const std::string& mode = args[1];
    unsigned long long value = 0;
    bool one_number = args.size() == 3 && number(args[2].c_str(), value);

    if (mode == "out-err" && one_number) return out_err(value);
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) {
            std::fwrite(args[i].c_str(), 1, args[i].size() + 1, stdout);  // with its NUL
        }
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    if (mode == "env" && args.size() == 3) {
        std::string found;
        bool set = variable(args[2], found);
        std::printf("%s%s", set ? "set:" : "unset", found.c_str());
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    if (mode == "read-stdin" && args.size() == 2) return read_stdin();
    if (mode == "cat" && args.size() == 2) return cat();
    if (mode == "hold" && args.size() == 4 && number(args[3].c_str(), value)) {
        std::string bytes;
        if (!from_hex(args[2], bytes)) return usage();
        if (!write_all(stdout, bytes)) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        return 0;
    }
    if (mode == "exit" && one_number) return static_cast<int>(value);
    if (mode == "sleep" && one_number) {
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        return 0;
    }
    if (mode == "raise" && one_number) {
        std::raise(static_cast<int>(value));
        return 99;
    }
#ifdef __linux__
    if (mode == "fds" && args.size() == 2) return list_descriptors();
#endif
#ifndef _WIN32
    if (mode == "leave-group" && one_number) {
        if (::setpgid(0, ::getpgid(::getppid())) != 0) return 5;
        std::printf("left\n");
        if (std::fflush(stdout) != 0) return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        return 0;
    }
#endif
    if (mode == "grandchild" && one_number) {
        long long id = start_sleeping_copy(args[0], args[2]);
        if (id < 0) return 4;
        std::printf("%lld\n", id);
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    return usage();
}
