/*
 * Gives the unit tests shared helpers: where test_child and this test binary live, directory
 * comparison, environment lookup as UTF-8, and running test_child to its end. set_self_path must
 * run before self_path is read; until then self_path returns an empty string. On POSIX,
 * process_gone polls for a process id to vanish or turn zombie. On Windows, WatchedProcess keeps
 * an early-opened handle so the id cannot be reused, and owner_only checks every entry of a
 * directory's DACL against this process's user and LocalSystem.
 */
#include "support.h"

#include "../wide_text.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/types.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#endif

namespace unit {

namespace {

// A function-local static, so it exists before any caller uses it; it holds what set_self_path
// stores.
std::string& stored_self_path() {
    static std::string path;
    return path;
}

#ifdef _WIN32
using wide_text::utf8;
using wide_text::wide;
#endif

}  // namespace

const std::string& test_child_path() {
    static const std::string path = NATIVE_VESK_TEST_CHILD;
    return path;
}

const std::string& self_path() { return stored_self_path(); }

void set_self_path(const char* argv0) {
#ifdef _WIN32
    // 32768 wide characters fit the longest extended path; a result equal to the buffer size means
    // truncation, which falls through to argv0.
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length != 0 && length < path.size()) {
        path.resize(length);
        stored_self_path() = utf8(path);
        return;
    }
#endif
    // absolute() resolves against the current directory at call time, so this must run before any
    // test changes directory.
    stored_self_path() = std::filesystem::absolute(argv0).string();
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Appending "" adds a trailing separator, so "dir", "dir/" and "dir/./" all normalise to
    // "dir/".
    auto normal = [](const std::filesystem::path& path) { return (path / "").lexically_normal(); };
    // An empty `a` skips this, because two empty paths would otherwise compare equal; equivalent()
    // then reports false for it.
    if (!a.empty() && normal(a) == normal(b)) return true;
    std::error_code error;
    // The error_code overload returns false for a missing path instead of throwing.
    return std::filesystem::equivalent(a, b, error);
}

std::optional<std::string> own_variable(const char* name) {
#ifdef _WIN32
    std::wstring wide_name = wide(name);
    // A return of 0 means either unset or set to an empty value; clearing the error first lets
    // GetLastError tell the two apart.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // On this call `size` counts the terminating null; a successful second call returns the length
    // without it, so success means length < size.
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (length >= size) return std::nullopt;  // nothing in the tests changes it meanwhile
    return utf8(std::wstring_view(value.data(), length));
#else
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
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
    // Output is drained before waiting, so a child filling a pipe cannot block the wait; if the
    // wait times out, status keeps its default value.
    finished.output = child.communicate(input, hang_deadline());
    if (auto status = child.wait_until(hang_deadline())) finished.status = *status;
    return finished;
}

#ifndef _WIN32
namespace {

// A zombie still answers kill(pid, 0); its state in /proc tells it apart.
bool zombie(long pid) {
    // The stat line reads "pid (name) state ..."; the name may itself hold ')', so the last ')' is
    // used and the state letter sits two characters after it.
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
        // Only ESRCH means the id is free; EPERM means the process exists but belongs to someone
        // else, so polling goes on.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        if (zombie(pid)) return true;
        if (process::Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

#else

WatchedProcess::WatchedProcess(long pid)
    : handle_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {}

WatchedProcess::~WatchedProcess() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

namespace {

// A process's handle is signalled once the process has ended.
bool ended(HANDLE process, DWORD wait_millis) { return WaitForSingleObject(process, wait_millis) == WAIT_OBJECT_0; }

}  // namespace

bool WatchedProcess::running() const { return handle_ != nullptr && !ended(handle_, 0); }

bool WatchedProcess::gone() const {
    // hang_limit of 60 s becomes a 60000 ms wait.
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(hang_limit).count();
    return handle_ != nullptr && ended(handle_, static_cast<DWORD>(millis));
}

void WatchedProcess::kill() const {
    if (handle_ != nullptr) TerminateProcess(handle_, 1);
}

namespace {

struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};

}  // namespace

std::string system_message(int code) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // Owning the buffer frees it on every path out of the function.
    std::unique_ptr<void, LocalFreeDeleter> owned(text);
    std::string message = length != 0 && text != nullptr ? utf8(std::wstring_view(text, length)) : std::string();
    // Strips the trailing carriage return, line feed and spaces that system messages end with.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

namespace {

std::wstring sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(unreadable SID)";
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    std::unique_ptr<void, decltype(&CloseHandle)> token(raw, &CloseHandle);
    DWORD size = 0;
    // This first call only learns the needed size; it is expected to fail.
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(raw, TokenUser, buffer.data(), size, &size)) return {};
    // The SID lives inside `buffer`, which stays alive until sid_text has copied it out.
    return sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

}  // namespace

testing::AssertionResult owner_only(const std::filesystem::path& directory) {
    const std::wstring user = current_user_sid();
    if (user.empty()) return testing::AssertionFailure() << "the SID of this process's user is unknown";
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    // `dacl` points into the descriptor in `raw`, so `descriptor` must keep it alive through the
    // ACE loop.
    DWORD rc = GetNamedSecurityInfoW(directory.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, &dacl, nullptr, &raw);
    if (rc != ERROR_SUCCESS) return testing::AssertionFailure() << "GetNamedSecurityInfoW failed: " << rc;
    std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    wchar_t* sddl = nullptr;
    std::string shown = "(no SDDL)";
    // The SDDL text is used only to make failure messages readable.
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &sddl, nullptr)) {
        shown = utf8(sddl);
        LocalFree(sddl);
    }
    // A DACL with no entries passes this check, but it then fails the full-access check below.
    if (dacl == nullptr) return testing::AssertionFailure() << "a null DACL lets everyone in";
    const std::wstring system = L"S-1-5-18";  // LocalSystem, the system itself
    bool user_has_full_access = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            return testing::AssertionFailure() << "unreadable ACE " << i << " in " << shown;
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // keeps someone out: no harm
        // Any other ACE type, such as object or callback entries, fails outright.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return testing::AssertionFailure()
                   << "an ACE of type " << static_cast<int>(header->AceType) << " in " << shown;
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        std::wstring sid = sid_text(reinterpret_cast<PSID>(&ace->SidStart));
        if (sid != user && sid != system)
            return testing::AssertionFailure() << "access for " << utf8(sid) << " in " << shown;
        // Every FILE_ALL_ACCESS bit must be granted to the user; an entry for LocalSystem is
        // allowed but not required.
        if (sid == user && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) user_has_full_access = true;
    }
    if (!user_has_full_access)
        return testing::AssertionFailure() << "no full access for the owner " << utf8(user) << " in " << shown;
    return testing::AssertionSuccess() << shown;
}

#endif

}  // namespace unit
