// A small, portable program that the unit tests start as a child. The first
// argument names what it does; the rest are that mode's arguments.
//
//   out-err N        writes N bytes to standard output and N to standard error,
//                    alternating chunks, so that both pipes fill at once
//   args A...        writes each argument followed by a NUL byte
//   env NAME         writes "set:VALUE" or "unset"
//   read-stdin       reads standard input to its end, then writes
//                    "<bytes> <milliseconds waited>"
//   cat              copies standard input to standard output
//   exit N           ends with exit code N
//   sleep MS         sleeps, then ends with 0
//   raise N          raises signal N (ends with 99 if that did not end it)
//   grandchild MS    starts a copy of itself in "sleep MS" mode that keeps
//                    standard output and standard error, writes the copy's
//                    process id and a line feed, and ends at once with 0
//
// Output patterns of out-err are shared with the tests through
// test_child_pattern.h. Exit code 2 means a bad command line.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "test_child_pattern.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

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

// Starts this program again as "sleep MS"; gives the new process's id or -1.
long long start_sleeping_copy(const char* self, const char* millis) {
#ifdef _WIN32
    (void)self;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return -1;
    std::string line = "\"" + std::string(path) + "\" sleep " + millis;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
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
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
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
    if (argc < 2) return usage();
    std::string mode = argv[1];
    unsigned long long value = 0;
    bool one_number = argc == 3 && number(argv[2], value);

    if (mode == "out-err" && one_number) return out_err(value);
    if (mode == "args") {
        for (int i = 2; i < argc; ++i) {
            std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);  // with its NUL
        }
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    if (mode == "env" && argc == 3) {
        const char* found = std::getenv(argv[2]);
        std::printf("%s%s", found ? "set:" : "unset", found ? found : "");
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    if (mode == "read-stdin" && argc == 2) return read_stdin();
    if (mode == "cat" && argc == 2) return cat();
    if (mode == "exit" && one_number) return static_cast<int>(value);
    if (mode == "sleep" && one_number) {
        std::this_thread::sleep_for(std::chrono::milliseconds(value));
        return 0;
    }
    if (mode == "raise" && one_number) {
        std::raise(static_cast<int>(value));
        return 99;
    }
    if (mode == "grandchild" && one_number) {
        long long id = start_sleeping_copy(argv[0], argv[2]);
        if (id < 0) return 4;
        std::printf("%lld\n", id);
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    return usage();
}
