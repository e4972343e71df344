/*
 * Hides the differences between Windows and POSIX: conversions between UTF-8 strings and
 * filesystem paths, arguments and environment variables as UTF-8, the process id, the home
 * directory, and setup of the standard streams. On Windows, text is read through the
 * wide-character API and converted to UTF-8; on POSIX the bytes pass through unchanged.
 * Environment lookups on both sides treat an empty variable like an unset one.
 */
#include "platform.hpp"

#include <cstdio>
#include <cwchar>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <csignal>
#include <cstdlib>
#include <unistd.h>
#endif

namespace vesk::platform {

namespace fs = std::filesystem;

fs::path path_from_utf8(const std::string& text) {
    // Going through u8string makes the bytes be read as UTF-8 on every platform, not in the narrow
    // code page a char string would use on Windows.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#ifdef _WIN32

namespace {

std::string utf8_from_wide(const wchar_t* wide, int length) {
    if (length == 0) {
        return {};
    }
    // Two passes: the call with a null buffer returns the byte count, the second call fills the
    // string; a failure gives an empty string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), bytes, nullptr, nullptr);
    return text;
}

std::optional<std::wstring> environment_wide(const wchar_t* name) {
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed <= 1) {  // unset (0) or empty (1: just the terminator)
        return std::nullopt;
    }
    // needed counts the terminator, so the buffer fits. A second call returning 0, or at least
    // needed, means the variable changed or vanished in between, and it is treated as unset.
    std::wstring value(needed, L'\0');
    const DWORD written = GetEnvironmentVariableW(name, value.data(), needed);
    if (written == 0 || written >= needed) {
        return std::nullopt;
    }
    // Drops the slot that held the terminator.
    value.resize(written);
    return value;
}

std::wstring wide_from_ascii(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) {
        // Each byte becomes one wide character, so only ASCII names convert correctly.
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*text)));
    }
    return wide;
}

}  // namespace

void prepare_standard_streams() {
    // Binary mode keeps the C runtime from turning line feeds into CR LF and from stopping input
    // at Ctrl-Z, so bodies pass byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);  // markers end in a plain line feed
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    // argv is in the ANSI code page; the wide command line keeps every id intact.
    int count = 0;
    // Index 0 is the program name in both lists, so both loops start at 1.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> words;
    if (wide == nullptr) {
        for (int i = 1; i < argc; ++i) {
            words.emplace_back(argv[i]);
        }
        return words;
    }
    for (int i = 1; i < count; ++i) {
        words.push_back(utf8_from_wide(wide[i], static_cast<int>(wcslen(wide[i]))));
    }
    LocalFree(wide);
    return words;
}

std::optional<std::string> environment_utf8(const char* name) {
    const auto value = environment_wide(wide_from_ascii(name).c_str());
    if (!value) {
        return std::nullopt;
    }
    return utf8_from_wide(value->c_str(), static_cast<int>(value->size()));
}

std::uint64_t current_process_id() {
    return GetCurrentProcessId();
}

std::optional<fs::path> user_home_directory() {
    // USERPROFILE is tried before HOME.
    for (const wchar_t* name : {L"USERPROFILE", L"HOME"}) {
        if (const auto value = environment_wide(name)) {
            return fs::path(*value);
        }
    }
    return std::nullopt;
}

#else  // POSIX

void prepare_standard_streams() {
    // A reader that went away must show up as a failed write, so that a poll
    // can put its messages back instead of dying with them half handed over.
    std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        words.emplace_back(argv[i]);
    }
    return words;
}

std::optional<std::string> environment_utf8(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, as on Windows.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::uint64_t current_process_id() {
    return static_cast<std::uint64_t>(getpid());
}

std::optional<fs::path> user_home_directory() {
    if (const auto home = environment_utf8("HOME")) {
        return fs::path(*home);
    }
    return std::nullopt;
}

#endif

}  // namespace vesk::platform
