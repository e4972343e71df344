// The child program of the Windows tests. The first argument names what it
// does; all output is binary, written straight to the standard handles.
//
//   args ...           each argument as the system splits the command line
//                      (CommandLineToArgvW) and as the C runtime does (main's
//                      argv): "W <count>\n", then "<length>:<UTF-8 bytes>\n"
//                      for each, then the same after "A <count>\n"
//   env                every entry of the environment block, length-prefixed
//   cat-both           copies standard input to standard output and to
//                      standard error, chunk by chunk, as it arrives
//   flood BYTES        writes BYTES bytes to each output, alternating
//   exit-now CODE      ends at once with CODE, reading nothing
//   sleep MS           sleeps, then ends with 0
//   say TEXT           writes TEXT to standard output
//   count-stdin        reads standard input to its end and writes the count
//   grandchild         starts "sleep 60000" of its own (it inherits nothing),
//                      writes its process id and a line feed, sleeps
//   leave-grandchild   starts "sleep 60000" that inherits standard output,
//                      writes its process id and a line feed, ends with 0
//   spawn-inherit TEXT runs "say TEXT" through process::Child::spawn with
//                      Stdio::Inherit for its outputs, and ends with its code
//   terminate-all      starts "sleep 60000" through the process layer, calls
//                      process::terminate_all_children(), and checks that the
//                      sleeper ended and that a later spawn is refused: 0
//   breakaway          starts "sleep 60000" of its own with
//                      CREATE_BREAKAWAY_FROM_JOB, writes its process id and a
//                      line feed, ends with 0 (5: the start failed)
//   interrupt WAY [outside]
//                      watch_interrupts(), a sleeper, then a Ctrl-Break to its
//                      own process group: `first` must run once and end the
//                      sleeper; then writes "unwound\n" and, by WAY:
//                        unwind  exit_process(0) (the grace is 60 s)
//                        stuck   sleeps, so that the grace (2 s) passes
//                        twice   a second Ctrl-Break, then sleeps (the grace
//                                is 10 min)
//                      `last` writes "last\n" and ends with 130.
//                      77: no console to send the event on. "outside": it
//                      writes "ready\n" first and sends no event: both come
//                      from elsewhere
//   write-within BYTES MS
//                      writes BYTES bytes through write_stdout_within with a
//                      limit of MS milliseconds, then "returned" to standard
//                      error: 0
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process/process.h"
#include "../wide_text.h"

namespace {

using wide_text::utf8;

bool write_all(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(size > (1u << 20) ? (1u << 20) : size);
        if (!WriteFile(handle, data, chunk, &written, nullptr)) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool write_all(HANDLE handle, const std::string& text) { return write_all(handle, text.data(), text.size()); }

HANDLE out() { return GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE err() { return GetStdHandle(STD_ERROR_HANDLE); }

std::string item(const std::string& text) { return std::to_string(text.size()) + ":" + text + "\n"; }

std::wstring own_path() {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

// Starts this program again with "sleep 60000"; standard output inherited
// or not. Returns the new process id, 0 on failure.
DWORD start_sleeper(bool inherit_stdout) {
    std::wstring line = L"\"" + own_path() + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (inherit_stdout) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out();
        SetHandleInformation(out(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, inherit_stdout ? TRUE : FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return 0;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];

    if (mode == "args") {
        int count = 0;
        LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
        if (wide == nullptr) return 3;
        std::string text = "W " + std::to_string(count) + "\n";
        for (int i = 0; i < count; ++i) text += item(utf8(wide[i]));
        LocalFree(wide);
        text += "A " + std::to_string(argc) + "\n";
        for (int i = 0; i < argc; ++i) text += item(argv[i]);
        return write_all(out(), text) ? 0 : 4;
    }
    if (mode == "env") {
        wchar_t* block = GetEnvironmentStringsW();
        std::string text;
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) text += item(utf8(entry));
        FreeEnvironmentStringsW(block);
        return write_all(out(), text) ? 0 : 4;
    }
    if (mode == "cat-both") {
        std::vector<char> buffer(65536);
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) ||
                got == 0)
                break;
            if (!write_all(out(), buffer.data(), got) || !write_all(err(), buffer.data(), got)) return 4;
        }
        return 0;
    }
    if (mode == "flood" && argc >= 3) {
        std::size_t left = std::strtoull(argv[2], nullptr, 10);
        std::string chunk(65536, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
        while (left > 0) {
            std::size_t n = left < chunk.size() ? left : chunk.size();
            if (!write_all(out(), chunk.data(), n) || !write_all(err(), chunk.data(), n)) return 4;
            left -= n;
        }
        return 0;
    }
    if (mode == "exit-now" && argc >= 3) return std::atoi(argv[2]);
    if (mode == "sleep" && argc >= 3) {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == "say" && argc >= 3) return write_all(out(), argv[2]) ? 0 : 4;
    if (mode == "count-stdin") {
        std::vector<char> buffer(65536);
        unsigned long long total = 0;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) ||
                got == 0)
                break;
            total += got;
        }
        return write_all(out(), std::to_string(total)) ? 0 : 4;
    }
    if (mode == "grandchild" || mode == "leave-grandchild") {
        bool leave = mode == "leave-grandchild";
        DWORD pid = start_sleeper(leave);
        if (pid == 0) return 5;
        if (!write_all(out(), std::to_string(pid) + "\n")) return 4;
        if (!leave) Sleep(60000);
        return 0;
    }
    if (mode == "spawn-inherit" && argc >= 3) {
        int count = 0;
        LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
        process::Command command;
        command.program = utf8(own_path().c_str());
        command.args = {"say", count >= 3 ? utf8(wide[2]) : std::string()};
        LocalFree(wide);
        command.in = command.out = command.err = process::Stdio::Inherit;
        try {
            auto child = process::Child::spawn(command);
            return child.wait().code;
        } catch (const process::Error& error) {
            write_all(err(), std::string(error.what()) + "\n");
            return 6;
        }
    }
    if (mode == "terminate-all") {
        process::Command sleeper;
        sleeper.program = utf8(own_path().c_str());
        sleeper.args = {"sleep", "60000"};
        sleeper.in = sleeper.out = sleeper.err = process::Stdio::Null;
        auto child = process::Child::spawn(sleeper);
        process::terminate_all_children();
        auto status = child.wait_until(process::Clock::now() + std::chrono::seconds(10));
        if (!status) return write_all(err(), "the sleeper still runs\n"), 8;
        try {
            process::Child::spawn(sleeper);
            return write_all(err(), "a spawn after terminate_all_children was not refused\n"), 9;
        } catch (const process::Error&) {
        }
        return write_all(out(), "ok") ? 0 : 4;
    }
    if (mode == "breakaway") {
        std::wstring line = L"\"" + own_path() + L"\" sleep 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;  // none: it holds none of the outputs
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                            nullptr, &startup, &info))
            return write_all(err(), "CreateProcessW: error " + std::to_string(GetLastError()) + "\n"), 5;
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return write_all(out(), std::to_string(info.dwProcessId) + "\n") ? 0 : 4;
    }
    if (mode == "write-within" && argc >= 4) {
        std::string text(std::strtoull(argv[2], nullptr, 10), 'w');
        process::write_stdout_within(text, std::chrono::milliseconds(std::strtoul(argv[3], nullptr, 10)));
        return write_all(err(), "returned") ? 0 : 4;
    }
    if (mode == "interrupt" && argc >= 3) {
        std::string way = argv[2];
        static HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        static std::atomic<int> calls{0};
        std::chrono::milliseconds grace = way == "unwind" ? std::chrono::milliseconds(60'000)
                                          : way == "stuck" ? std::chrono::milliseconds(2000)
                                                           : std::chrono::milliseconds(600'000);
        process::watch_interrupts(
            [] {
                ++calls;
                process::terminate_all_children();
                SetEvent(called);
            },
            [] {
                process::write_stdout_within("last\n", std::chrono::milliseconds(5000));
                std::_Exit(130);
            },
            grace);
        process::Command sleeper;
        sleeper.program = utf8(own_path().c_str());
        sleeper.args = {"sleep", "60000"};
        sleeper.in = sleeper.out = sleeper.err = process::Stdio::Null;
        auto child = process::Child::spawn(sleeper);
        // "outside": the events come from elsewhere (scripts/windows-check
        // sends SIGINT, which Wine hands on as Ctrl-C).
        bool outside = argc >= 4 && std::string(argv[3]) == "outside";
        if (outside && !write_all(out(), "ready\n")) return 4;
        bool sent = outside || GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId());
        if (!sent) {
            // A console that takes no events (Wine's, without a terminal):
            // a new console of its own, keeping the standard handles.
            HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), out(), err()};
            FreeConsole();
            sent = AllocConsole() != FALSE;
            SetStdHandle(STD_INPUT_HANDLE, standard[0]);
            SetStdHandle(STD_OUTPUT_HANDLE, standard[1]);
            SetStdHandle(STD_ERROR_HANDLE, standard[2]);
            sent = sent && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId());
        }
        if (!sent) {
            write_all(err(), "GenerateConsoleCtrlEvent failed: " + std::to_string(GetLastError()) + "\n");
            return 77;
        }
        if (WaitForSingleObject(called, outside ? 60000 : 10000) != WAIT_OBJECT_0)
            return write_all(err(), "no callback\n"), 8;
        if (!child.wait_until(process::Clock::now() + std::chrono::seconds(10)))
            return write_all(err(), "the sleeper still runs\n"), 9;
        Sleep(200);
        if (calls != 1) return write_all(err(), "the callback ran " + std::to_string(calls) + " times\n"), 10;
        if (!write_all(out(), "unwound\n")) return 4;
        if (way == "unwind") process::exit_process(0);
        if (way == "twice" && !outside && !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId()))
            return write_all(err(), "the second GenerateConsoleCtrlEvent failed\n"), 11;
        Sleep(60000);
        return write_all(err(), "`last` never ended the process\n"), 12;
    }
    return 2;
}
