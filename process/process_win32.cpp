// Win32 children: CreateProcessW with an explicit list of the handles the
// child inherits, one job object per child, and overlapped named pipes that
// one loop feeds and drains at once.
//
// Only standard C++ and the documented Win32 API: builds with MSVC and with
// MinGW-w64 alike. Strings crossing the header are UTF-8; everything handed
// to Windows is UTF-16 (the W functions).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <sddl.h>

#include "process.h"
#include "process_internal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace process {

namespace {

// The exit code of a process this process ended (terminate(), a Child that
// goes, an interruption): STATUS_CONTROL_C_EXIT, what Windows gives a console
// program ended by Ctrl-C, so that a killed child does not read as an
// ordinary failure. Such a child's status says it was ended by the suite.
constexpr UINT terminated_exit_code = 0xC000013Au;

// What one overlapped read or write of communicate() moves at most.
constexpr DWORD chunk_size = 64 * 1024;
// The pipes' buffer sizes (a hint to the system).
constexpr DWORD pipe_buffer_size = 64 * 1024;

// ---- text ----

std::string utf8_from_wide(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    if (length > static_cast<std::size_t>(INT_MAX)) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string utf8_from_wide(const std::wstring& text) { return utf8_from_wide(text.data(), text.size()); }

std::string describe_error(DWORD code) {
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) message = utf8_from_wide(text, length);
    if (text != nullptr) ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "Windows error";
    return message + " (os error " + std::to_string(code) + ")";
}

[[noreturn]] void fail(const std::string& action, DWORD code) {
    throw Error(action + ": " + describe_error(code), static_cast<int>(code));
}

[[noreturn]] void fail_last(const std::string& action) { fail(action, ::GetLastError()); }

// Strict: text that is not UTF-8 is an error, not a guess.
std::wstring wide_from_utf8(std::string_view text, const char* what) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) fail(what, ERROR_INVALID_PARAMETER);
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                  nullptr, 0);
    if (n <= 0) fail(std::string(what) + " is not valid UTF-8", ::GetLastError());
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(),
                          n);
    return out;
}

// ---- handles ----

// A kernel handle that closes itself; INVALID_HANDLE_VALUE is kept as null.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset() {
        if (handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

Handle make_event() {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) fail_last("CreateEventW");
    return event;
}

HANDLE pipe_handle(const ReadPipe& pipe) { return reinterpret_cast<HANDLE>(pipe.native()); }

// ---- randomness, security ----

std::atomic<unsigned long long> serial{0};

std::wstring random_hex(std::size_t bytes) {
    unsigned char random[16] = {};
    bytes = std::min(bytes, sizeof random);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, static_cast<ULONG>(bytes),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // No generator: a counter, the process id and the clock, mixed.
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        unsigned long long x = (static_cast<unsigned long long>(now.QuadPart) ^
                                (static_cast<unsigned long long>(::GetCurrentProcessId()) << 40)) +
                               ++serial * 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < bytes; ++i) {
            if (i % 8 == 0) {  // splitmix64
                x += 0x9E3779B97F4A7C15ull;
                x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
                x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
                x ^= x >> 31;
            }
            random[i] = static_cast<unsigned char>(x >> (8 * (i % 8)));
        }
    }
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (std::size_t i = 0; i < bytes; ++i) {
        text += digits[random[i] >> 4];
        text += digits[random[i] & 0x0F];
    }
    return text;
}

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The SID of the user this process runs as, in its string form; empty when
// it cannot be had.
std::wstring current_user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return {};
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// A security descriptor whose DACL grants `rights` to the current user alone
// and inherits nothing from the parent ("P"). Made once; null when it cannot
// be made (then the object gets the default, inherited security).
PSECURITY_DESCRIPTOR owner_only_descriptor(bool directory) {
    struct Descriptors {
        std::unique_ptr<void, LocalFreeDeleter> directory, pipe;
        Descriptors() {
            std::wstring sid = current_user_sid();
            if (sid.empty()) return;
            auto make = [&](const std::wstring& sddl) {
                PSECURITY_DESCRIPTOR made = nullptr;
                if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                            &made, nullptr))
                    made = nullptr;
                return std::unique_ptr<void, LocalFreeDeleter>(made);
            };
            // Full access, handed down to everything made inside it.
            directory = make(L"D:P(A;OICI;FA;;;" + sid + L")");
            pipe = make(L"D:P(A;;GA;;;" + sid + L")");
        }
    };
    static const Descriptors descriptors;
    return directory ? descriptors.directory.get() : descriptors.pipe.get();
}

// ---- pipes ----

struct PipePair {
    Handle parent;  // overlapped, not inheritable
    Handle child;   // synchronous, inheritable (it reaches only this child)
};

// A named pipe of a name no one else uses: the parent's end is overlapped
// (communicate waits on several at once), the child's an ordinary handle.
PipePair make_pipe(bool parent_reads) {
    for (int attempt = 0;; ++attempt) {
        std::wstring name = L"\\\\.\\pipe\\native_vesk-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++serial) + L"-" + random_hex(8);
        SECURITY_ATTRIBUTES private_attributes{sizeof(SECURITY_ATTRIBUTES), owner_only_descriptor(false), FALSE};
        DWORD open_mode = (parent_reads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                          FILE_FLAG_FIRST_PIPE_INSTANCE;
        Handle parent(::CreateNamedPipeW(name.c_str(), open_mode,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         1, pipe_buffer_size, pipe_buffer_size, 0, &private_attributes));
        if (!parent) {
            DWORD error = ::GetLastError();
            // The name was taken after all: take another.
            if ((error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) && attempt < 16) continue;
            fail("CreateNamedPipeW", error);
        }
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        // The child's end may query and set the pipe's state, as an
        // anonymous pipe's ends may.
        DWORD access = parent_reads ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ | FILE_WRITE_ATTRIBUTES;
        Handle child(::CreateFileW(name.c_str(), access, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
        if (!child) fail_last("CreateFileW (pipe)");
        return {std::move(parent), std::move(child)};
    }
}

Handle open_null(bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null) fail_last("open NUL");
    return null;
}

// The parent's own standard handle, as an inheritable duplicate that can go
// into the child's handle list; null when the parent has none (or one that
// is no longer open): then the child has none either.
Handle inheritable_standard_handle(DWORD which) {
    HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return Handle();
    HANDLE duplicate = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &duplicate, 0, TRUE,
                           DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(duplicate);
}

// ---- the command line ----

// One argument as the Microsoft C runtime (and CommandLineToArgvW) splits
// it back: quoted when it is empty or holds a blank, a tab, a line break or
// a double quote; inside quotes a run of backslashes is doubled before a
// double quote (which is escaped) and before the closing quote, and kept as
// it is elsewhere.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t ch : argument) {
        if (ch == L'\\') {
            ++backslashes;
            continue;
        }
        if (ch == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += ch;
        backslashes = 0;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args) {
    // The program name follows rules of its own: no escapes, quotes only
    // group. A path holds no double quote, so quoting it whole is exact.
    if (program.find(L'"') != std::wstring::npos) fail("the program path holds a double quote", ERROR_INVALID_NAME);
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) {
        line += L' ';
        append_argument(line, wide_from_utf8(arg, "an argument"));
    }
    return line;
}

// ---- the environment ----

// A variable's name: up to the first '=' after the first character (the
// hidden per-drive variables are named "=C:" and the like).
std::wstring_view name_of(std::wstring_view entry) {
    std::size_t equals = entry.find(L'=', 1);
    return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

// Names compared as Windows compares them: ordinal, without regard to case.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; }

// The child's environment block: the parent's, without the removed and
// overridden names, with the overrides; sorted by name as Windows expects.
std::wstring environment_block(const Command& command) {
    std::vector<std::wstring> removed;
    for (const auto& name : command.env_remove) removed.push_back(wide_from_utf8(name, "a variable name"));
    std::vector<std::pair<std::wstring, std::wstring>> overrides;
    for (const auto& [name, value] : command.env_set) {
        std::wstring wide_name = wide_from_utf8(name, "a variable name");
        std::wstring wide_value = wide_from_utf8(value, "a variable value");
        if (wide_name.empty() || wide_name.find(L'=') != std::wstring::npos ||
            wide_name.find(L'\0') != std::wstring::npos || wide_value.find(L'\0') != std::wstring::npos)
            fail("invalid environment variable \"" + name + "\"", ERROR_INVALID_PARAMETER);
        auto gone = std::find_if(removed.begin(), removed.end(),
                                 [&](const std::wstring& r) { return same_name(r, wide_name); });
        if (gone != removed.end()) continue;  // a removal wins, as on POSIX
        auto earlier = std::find_if(overrides.begin(), overrides.end(),
                                    [&](const auto& o) { return same_name(o.first, wide_name); });
        if (earlier != overrides.end())
            *earlier = {std::move(wide_name), std::move(wide_value)};
        else
            overrides.emplace_back(std::move(wide_name), std::move(wide_value));
    }

    std::vector<std::wstring> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) fail_last("GetEnvironmentStringsW");
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        std::wstring_view name = name_of(entry);
        bool replaced =
            std::any_of(removed.begin(), removed.end(), [&](const std::wstring& r) { return same_name(r, name); }) ||
            std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return same_name(o.first, name); });
        if (!replaced) entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
    for (auto& [name, value] : overrides) entries.push_back(name + L"=" + value);

    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
    });
    std::wstring text;
    for (const auto& entry : entries) {
        text += entry;
        text += L'\0';
    }
    if (entries.empty()) text += L'\0';
    text += L'\0';
    return text;
}

// ---- time ----

DWORD millis_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000'000 ? 1'000'000'000u : static_cast<DWORD>(left);
}

}  // namespace

Error::Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}

std::string ExitStatus::describe() const {
    if (ended_by_suite) return "terminated by the suite";
    std::string text = "exit status: " + std::to_string(code);
    if (code < 0) {  // an NTSTATUS such as 0xC0000005 reads better in hex
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
        text += std::string(" (") + hex + ")";
    }
    return text;
}

// ---- ReadPipe ----

void ReadPipe::close() {
    if (handle_ != invalid) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = invalid;
}

std::size_t ReadPipe::read(char* buffer, std::size_t size) {
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    Handle event = make_event();
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD got = 0;
        BOOL ok = ::ReadFile(handle, buffer, wanted, nullptr, &overlapped);
        DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (ok || error == ERROR_IO_PENDING) {
            ok = ::GetOverlappedResult(handle, &overlapped, &got, TRUE);
            error = ok ? ERROR_SUCCESS : ::GetLastError();
        }
        if (ok) {
            // A writer's empty write arrives as an empty read: not the end.
            if (got > 0 || wanted == 0) return got;
            continue;
        }
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        fail("read", error);
    }
}

struct Child::Impl {
    DWORD pid = 0;
    Handle process;
    Handle job;
    Handle in;  // overlapped, the parent's end of standard input
    ReadPipe out;
    ReadPipe err;
    std::optional<ExitStatus> status;
    // Set before this process ends a child that still ran; any thread (an
    // interruption kills from the console's handler thread).
    std::atomic<bool> terminated{false};

    // The job, and the child itself even if it somehow is not in the job.
    void kill_group() {
        if (!process) return;
        // A child that ended by itself keeps its own code, even if that
        // code is the one a kill gives.
        if (::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) terminated = true;
        if (job) ::TerminateJobObject(job.get(), terminated_exit_code);
        ::TerminateProcess(process.get(), terminated_exit_code);
    }

    // The status once ended, waiting up to `timeout` milliseconds.
    std::optional<ExitStatus> observe(DWORD timeout) {
        if (status) return status;
        DWORD outcome = ::WaitForSingleObject(process.get(), timeout);
        if (outcome == WAIT_TIMEOUT) return std::nullopt;
        if (outcome != WAIT_OBJECT_0) fail_last("WaitForSingleObject");
        DWORD code = 0;
        if (!::GetExitCodeProcess(process.get(), &code)) fail_last("GetExitCodeProcess");
        ExitStatus ended;
        if (code == terminated_exit_code && terminated) {
            ended.ended_by_suite = true;  // code stays -1: the child chose none
        } else {
            ended.code = static_cast<int>(code);
        }
        status = ended;
        return status;
    }

    // Waits, until `deadline` at most, until no process is left in the job,
    // so that nothing the child started still holds a file of the case when
    // the Child goes.
    void wait_for_empty_job(Clock::time_point deadline) {
        for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 50)) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
            if (!::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                             sizeof accounting, nullptr) ||
                accounting.ActiveProcesses == 0)
                return;
            DWORD left = millis_until(deadline);
            if (left == 0) return;
            ::Sleep(std::min(pause, left));
        }
    }
};

void live::kill_group(Child::Impl& child) { child.kill_group(); }
long live::id_of(const Child::Impl& child) { return static_cast<long>(child.pid); }

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&& other) noexcept = default;

Child::~Child() {
    if (!impl_) return;
    impl_->in.reset();
    impl_->out.close();
    impl_->err.close();
    impl_->kill_group();
    // The child and then the rest of its job, within reap_limit in all.
    // The process handle keeps the id from being reused meanwhile.
    auto deadline = Clock::now() + reap_limit;
    if (impl_->process) ::WaitForSingleObject(impl_->process.get(), millis_until(deadline));
    if (impl_->job) impl_->wait_for_empty_job(deadline);
    live::remove(*impl_);
    impl_->job.reset();  // and whatever still runs in it goes with it (kill on close)
}

Child Child::spawn(const Command& command) {
    auto impl = std::make_unique<Impl>();

    // The child's ends live until the process is made; ours are kept.
    std::vector<Handle> child_ends;
    auto connect = [&](Stdio mode, DWORD standard, bool child_reads, HANDLE& child_handle) -> Handle {
        if (mode == Stdio::Inherit) {
            child_ends.push_back(inheritable_standard_handle(standard));
            child_handle = child_ends.back().get();
            return Handle();
        }
        if (mode == Stdio::Null) {
            child_ends.push_back(open_null(child_reads));
            child_handle = child_ends.back().get();
            return Handle();
        }
        PipePair pipe = make_pipe(!child_reads);
        child_handle = pipe.child.get();
        child_ends.push_back(std::move(pipe.child));
        return std::move(pipe.parent);
    };
    child_ends.reserve(3);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    impl->in = connect(command.in, STD_INPUT_HANDLE, true, startup.StartupInfo.hStdInput);
    Handle out = connect(command.out, STD_OUTPUT_HANDLE, false, startup.StartupInfo.hStdOutput);
    Handle err = connect(command.err, STD_ERROR_HANDLE, false, startup.StartupInfo.hStdError);

    // Exactly these handles reach the child, whatever else this process has
    // made inheritable meanwhile (another case's pipes, say).
    std::vector<HANDLE> inherited;
    for (const Handle& end : child_ends)
        if (end) inherited.push_back(end.get());
    std::unique_ptr<char[]> attribute_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
    struct AttributesGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST* list;
        ~AttributesGuard() {
            if (*list) ::DeleteProcThreadAttributeList(*list);
        }
    } attributes_guard{&attributes};
    if (!inherited.empty()) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_storage = std::make_unique<char[]>(size);
        auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) fail_last("InitializeProcThreadAttributeList");
        attributes = list;
        if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                         inherited.size() * sizeof(HANDLE), nullptr, nullptr))
            fail_last("UpdateProcThreadAttribute");
        startup.lpAttributeList = attributes;
    }

    std::wstring program = wide_from_utf8(command.program, "the program path");
    std::wstring line = command_line(program, command.args);
    std::wstring environment = environment_block(command);

    // The job exists before the child runs a single instruction, so that
    // nothing it starts can escape it.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) fail_last("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Breakaway allowed: a program that starts a helper with
    // CREATE_BREAKAWAY_FROM_JOB must not fail with access denied (the
    // helper then is outside the job, and outlives the Child).
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        fail_last("SetInformationJobObject");

    if (live::refusing_spawns()) throw Error("the run was interrupted", ERROR_CANCELLED);
    // A group of its own: the console's Ctrl-C reaches the suite, which ends
    // its children itself (as the POSIX side's process groups do).
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP;
    if (attributes) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    // A new process that dies before it is set up (seen under Wine when the
    // machine is loaded) fails with ERROR_INTERNAL_ERROR and leaves nothing
    // behind; a few more tries are safe. Every other failure stands at once.
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, attributes ? TRUE : FALSE, flags,
                             environment.data(), nullptr, &startup.StartupInfo, &info)) {
            error = ERROR_SUCCESS;
            break;
        }
        error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR) break;
    }
    if (error != ERROR_SUCCESS) throw Error(describe_error(error), static_cast<int>(error));
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    child_ends.clear();  // the child has its own copies now

    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        DWORD assign_error = ::GetLastError();
        // Still suspended: it ran nothing of its own, so it ends at once.
        ::TerminateProcess(process.get(), terminated_exit_code);
        ::WaitForSingleObject(process.get(), static_cast<DWORD>(reap_limit.count()));
        fail("AssignProcessToJobObject", assign_error);
    }
    impl->pid = info.dwProcessId;
    impl->process = std::move(process);
    impl->job = std::move(job);
    impl->out = ReadPipe(reinterpret_cast<std::intptr_t>(out.release()));
    impl->err = ReadPipe(reinterpret_cast<std::intptr_t>(err.release()));
    Child child(std::move(impl));
    live::add(*child.impl_);
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) fail_last("ResumeThread");
    return child;
}

long Child::id() const { return static_cast<long>(impl_->pid); }

// Leftovers are not looked for here (see find_leftovers), so no mark is needed.
unsigned long long Child::start_mark() const { return 0; }

ReadPipe Child::take_stdout() { return std::move(impl_->out); }
ReadPipe Child::take_stderr() { return std::move(impl_->err); }

std::optional<ExitStatus> Child::try_wait() { return impl_->observe(0); }

ExitStatus Child::wait() { return *impl_->observe(INFINITE); }

std::optional<ExitStatus> Child::wait_until(Clock::time_point deadline) {
    for (;;) {
        if (auto status = impl_->observe(millis_until(deadline))) return status;
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

void Child::terminate() { impl_->kill_group(); }

namespace {

// One of communicate()'s three streams, with its one overlapped operation.
struct Stream {
    HANDLE handle = nullptr;  // null once done
    bool writes = false;
    Bytes* sink = nullptr;
    Handle event;
    OVERLAPPED overlapped{};
    bool pending = false;
    std::unique_ptr<char[]> buffer;
};

}  // namespace

Ending Child::communicate_into(std::string_view input, std::optional<Clock::time_point> deadline, Bytes& out,
                               Bytes& err, Clock::duration grace) {
    Ending output;
    std::size_t written = 0;
    if (impl_->in && input.empty()) impl_->in.reset();

    Stream streams[3];
    Stream& in = streams[0];
    in.handle = impl_->in.get();
    in.writes = true;
    streams[1].handle = impl_->out.valid() ? pipe_handle(impl_->out) : nullptr;
    streams[1].sink = &out;
    streams[2].handle = impl_->err.valid() ? pipe_handle(impl_->err) : nullptr;
    streams[2].sink = &err;
    for (Stream& stream : streams) {
        if (!stream.handle) continue;
        stream.event = make_event();
        if (!stream.writes) stream.buffer = std::make_unique<char[]>(chunk_size);
    }

    auto finish = [&](Stream& stream) {
        if (&stream == &in) impl_->in.reset();
        if (&stream == &streams[1]) impl_->out.close();
        if (&stream == &streams[2]) impl_->err.close();
        stream.handle = nullptr;
    };
    // What a finished operation moved; a failed one ends its stream (a
    // child that stopped reading, an output that ended: no error).
    auto completed = [&](Stream& stream, bool ok, DWORD moved) {
        stream.pending = false;
        if (!ok) {
            finish(stream);
        } else if (stream.writes) {
            written += moved;
            if (written >= input.size()) finish(stream);
        } else {
            stream.sink->append(std::string_view(stream.buffer.get(), moved));  // 0: an empty write; read on
        }
    };

    std::optional<Clock::time_point> pipes_deadline;  // set once the child has ended
    for (;;) {
        bool progressed = false;
        for (Stream& stream : streams) {
            if (!stream.handle || stream.pending) continue;
            stream.overlapped = OVERLAPPED{};
            stream.overlapped.hEvent = stream.event.get();
            BOOL ok;
            if (stream.writes) {
                DWORD size = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, chunk_size));
                ok = ::WriteFile(stream.handle, input.data() + written, size, nullptr, &stream.overlapped);
            } else {
                ok = ::ReadFile(stream.handle, stream.buffer.get(), chunk_size, nullptr, &stream.overlapped);
            }
            if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
                stream.pending = true;
                continue;
            }
            DWORD moved = 0;
            if (ok) ok = ::GetOverlappedResult(stream.handle, &stream.overlapped, &moved, FALSE);
            completed(stream, ok != FALSE, moved);
            progressed = true;
        }
        for (Stream& stream : streams) {
            if (!stream.pending) continue;
            DWORD moved = 0;
            if (::GetOverlappedResult(stream.handle, &stream.overlapped, &moved, FALSE)) {
                completed(stream, true, moved);
                progressed = true;
            } else if (::GetLastError() != ERROR_IO_INCOMPLETE) {
                completed(stream, false, 0);
                progressed = true;
            }
        }
        if (!pipes_deadline && impl_->observe(0)) pipes_deadline = Clock::now() + grace;
        if (std::none_of(std::begin(streams), std::end(streams), [](const Stream& s) { return s.handle != nullptr; }))
            break;  // every stream is done
        if (pipes_deadline && Clock::now() >= *pipes_deadline) {
            output.pipes_left_open = true;
            break;
        }
        if (deadline && Clock::now() >= *deadline) {
            output.timed_out = true;
            break;
        }
        if (progressed) continue;

        HANDLE waits[4];
        DWORD count = 0;
        for (Stream& stream : streams)
            if (stream.pending) waits[count++] = stream.event.get();
        if (!pipes_deadline) waits[count++] = impl_->process.get();
        DWORD timeout = INFINITE;
        for (auto limit : {deadline, pipes_deadline})
            if (limit) timeout = std::min(timeout, millis_until(*limit));
        if (::WaitForMultipleObjects(count, waits, FALSE, timeout) == WAIT_FAILED)
            fail_last("WaitForMultipleObjects");
    }

    // Stops what is still under way; the buffers must outlive it.
    for (Stream& stream : streams) {
        if (!stream.pending) continue;
        ::CancelIoEx(stream.handle, &stream.overlapped);
        DWORD moved = 0;
        if (::GetOverlappedResult(stream.handle, &stream.overlapped, &moved, TRUE) && !stream.writes)
            stream.sink->append(std::string_view(stream.buffer.get(), moved));
        stream.pending = false;
    }
    impl_->in.reset();
    impl_->out.close();
    impl_->err.close();
    if (!output.timed_out) {
        if (deadline)
            output.timed_out = !wait_until(*deadline);
        else
            wait();
    }
    if (output.timed_out) terminate();
    return output;
}

// ---- private directories ----

std::string make_private_directory(const std::string& parent, const std::string& prefix) {
    std::wstring base = wide_from_utf8(parent, "the parent directory");
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base += L'\\';
    base += wide_from_utf8(prefix, "the directory prefix");
    // Owner-only when the descriptor can be made; else the parent's ACL
    // (the user's own temporary folder) is inherited.
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), owner_only_descriptor(true), FALSE};
    DWORD error = ERROR_ALREADY_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_ALREADY_EXISTS; ++attempt) {
        std::wstring path = base + random_hex(8);
        if (::CreateDirectoryW(path.c_str(), &attributes)) return utf8_from_wide(path);
        error = ::GetLastError();
    }
    fail("cannot create a directory in " + parent, error);
}

// ---- files ----

// Children get their standard handles explicitly (a handle list), never one
// of this process's numbered descriptors.
void guard_standard_streams() {}

void write_file(const std::string& path, std::string_view bytes) {
    std::wstring wide = wide_from_utf8(path, "the file path");
    // No SECURITY_ATTRIBUTES: the handle is not inheritable.
    Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        DWORD error = ::GetLastError();
        throw Error(describe_error(error), static_cast<int>(error));
    }
    for (std::size_t written = 0; written < bytes.size();) {
        DWORD moved = 0;
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        if (!::WriteFile(file.get(), bytes.data() + written, size, &moved, nullptr)) {
            DWORD error = ::GetLastError();
            throw Error(describe_error(error), static_cast<int>(error));
        }
        written += moved;
    }
}

// ---- removal ----

namespace {

bool is_directory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A junction, a symbolic link, a mount point (or another kind of reparse
// point): removed as it is, never entered.
bool is_reparse_point(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool starts_with(const std::wstring& text, std::wstring_view prefix) { return text.rfind(prefix, 0) == 0; }

// The path in the form the W functions take at any length: absolute,
// normalized, behind "\\?\" (or "\\?\UNC\" for a share). One that has such
// a prefix already, or names a device, stays as it is.
std::wstring extended_length_path(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\")) return path;
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (starts_with(full, L"\\\\.\\")) return full;
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// The path as people write it, for messages.
std::string shown_path(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\UNC\\")) return utf8_from_wide(L"\\\\" + path.substr(8));
    if (starts_with(path, L"\\\\?\\")) return utf8_from_wide(path.substr(4));
    return utf8_from_wide(path);
}

// Keeps the first failure; what is already gone is none.
void note_failure(std::string& error, const std::wstring& path, DWORD code) {
    if (code == ERROR_SUCCESS || is_gone(code) || !error.empty()) return;
    error = shown_path(path) + ": " + describe_error(code);
}

// DeleteFileW and RemoveDirectoryW refuse an entry marked read-only. The
// mark is cleared through a handle to the entry itself: SetFileAttributesW
// takes a path and may act on a link's target instead.
DWORD clear_read_only(const std::wstring& path, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_SUCCESS;
    Handle entry(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry) return ::GetLastError();
    FILE_BASIC_INFO current{};
    if (!::GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &current, sizeof current))
        return ::GetLastError();
    FILE_BASIC_INFO update{};  // times of zero stay as they are
    update.FileAttributes = current.FileAttributes & ~FILE_ATTRIBUTE_READONLY;
    // Zero would mean "unchanged".
    if (update.FileAttributes == 0) update.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(entry.get(), FileBasicInfo, &update, sizeof update))
        return ::GetLastError();
    return ERROR_SUCCESS;
}

// A file, an empty directory, or a link of either kind, which goes as the
// link: DeleteFileW and RemoveDirectoryW do not act on a link's target.
DWORD remove_entry(const std::wstring& path, DWORD attributes) {
    if (DWORD error = clear_read_only(path, attributes); error != ERROR_SUCCESS) return error;
    BOOL removed = is_directory(attributes) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    return removed ? ERROR_SUCCESS : ::GetLastError();
}

// A directory, opened without following a link and without FILE_SHARE_DELETE,
// so that it can be neither renamed nor replaced by a link while it is
// listed; null (with the reason) when it is not a directory of its own.
Handle hold_directory(const std::wstring& path, DWORD& error) {
    Handle directory(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                   nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!directory || !::GetFileInformationByHandle(directory.get(), &info)) {
        error = ::GetLastError();
        return Handle();
    }
    if (!is_directory(info.dwFileAttributes) || is_reparse_point(info.dwFileAttributes)) {
        error = ERROR_DIRECTORY;
        return Handle();
    }
    return directory;
}

struct FindCloser {
    void operator()(HANDLE listing) const { ::FindClose(listing); }
};
using Listing = std::unique_ptr<void, FindCloser>;

struct Subdirectory {
    std::wstring path;
    DWORD attributes = 0;
};

// One look through a directory: removes every file and link in it, and
// gives the first subdirectory to go into next that is not kept, or
// nothing when none is left.
std::optional<Subdirectory> clear_entries(const std::wstring& directory, const std::set<std::wstring>& kept,
                                          std::string& error) {
    DWORD held_error = ERROR_SUCCESS;
    Handle held = hold_directory(directory, held_error);
    if (!held) {
        note_failure(error, directory, held_error);
        return std::nullopt;
    }
    WIN32_FIND_DATAW found{};
    HANDLE first = ::FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                      nullptr, 0);
    if (first == INVALID_HANDLE_VALUE) {
        note_failure(error, directory, ::GetLastError());
        return std::nullopt;
    }
    Listing listing(first);
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = directory + L"\\" + found.cFileName;
        if (is_directory(found.dwFileAttributes) && !is_reparse_point(found.dwFileAttributes)) {
            if (kept.count(path)) continue;
            return Subdirectory{path, found.dwFileAttributes};
        }
        note_failure(error, path, remove_entry(path, found.dwFileAttributes));
    } while (::FindNextFileW(listing.get(), &found));
    if (DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) note_failure(error, directory, code);
    return std::nullopt;
}

std::wstring parent_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

}  // namespace

// Depth first, by path, with one directory held and one listing open at a
// time whatever the depth. A directory is entered only when it is one of
// its own (not a reparse point) and it is held while it is listed; links
// of every kind go as links. Read-only marks are cleared on the way, a
// directory's as it is entered, while its attributes are at hand. Mount
// points are reparse points, so nothing is ever kept as a mount here.
Removal remove_directory_tree(const std::string& path) {
    Removal result;
    std::wstring top;
    try {
        top = extended_length_path(wide_from_utf8(path, "the directory path"));
    } catch (const Error& error) {
        result.error = error.what();
        return result;
    }
    // The link's own attributes when the path is a link.
    DWORD attributes = ::GetFileAttributesW(top.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = ::GetLastError();
        if (is_gone(code)) result.removed = true;
        else note_failure(result.error, top, code);
        return result;
    }
    if (!is_directory(attributes) || is_reparse_point(attributes)) {
        note_failure(result.error, top, ERROR_DIRECTORY);
        return result;
    }
    note_failure(result.error, top, clear_read_only(top, attributes));
    std::set<std::wstring> kept;  // directories that stay: they could not be emptied
    std::wstring current = top;
    for (;;) {
        if (auto next = clear_entries(current, kept, result.error)) {
            note_failure(result.error, next->path, clear_read_only(next->path, next->attributes));
            current = next->path;
            continue;
        }
        if (current == top) break;
        std::wstring done = std::exchange(current, parent_of(current));
        DWORD code = remove_entry(done, FILE_ATTRIBUTE_DIRECTORY);
        if (code != ERROR_SUCCESS) {
            kept.insert(done);
            note_failure(result.error, done, code);
        }
    }
    DWORD code = remove_entry(top, FILE_ATTRIBUTE_DIRECTORY);
    if (code == ERROR_SUCCESS || is_gone(code)) result.removed = true;
    else note_failure(result.error, top, code);
    return result;
}

// ---- interruption ----

namespace {

void (*first_callback)() = nullptr;
void (*last_callback)() = nullptr;
Clock::duration unwind_grace{};
std::atomic<int> interruptions{0};
// Set by a second interruption; set by exit_process().
HANDLE second_interruption = nullptr;
HANDLE exiting = nullptr;
// Taken by whichever ends the process: exit_process() or `last`.
std::atomic<bool> ending{false};

// Holds the calling thread while another ends the process.
[[noreturn]] void hold_until_the_end() {
    for (;;) ::Sleep(INFINITE);
}

// After the first interruption: waits for a second one, or for
// exit_process(), at most the grace period; then `last`, unless
// exit_process() ends the process.
void await_the_end() {
    HANDLE waits[] = {second_interruption, exiting};
    auto deadline = Clock::now() + unwind_grace;
    DWORD outcome;
    do {
        outcome = ::WaitForMultipleObjects(2, waits, FALSE, millis_until(deadline));
    } while (outcome == WAIT_TIMEOUT && Clock::now() < deadline);
    if (ending.exchange(true)) return;
    last_callback();
}

BOOL WINAPI on_console_event(DWORD event) {
    bool system_ends_us = false;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            break;
        // The system ends the process once this returns (a close within
        // about 5 s in any case): the run unwinds on this thread's time.
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            system_ends_us = true;
            break;
        default:
            return FALSE;
    }
    // The system calls this on a thread of its own.
    if (interruptions.fetch_add(1) == 0) {
        first_callback();
        if (!system_ends_us) {
            std::thread(await_the_end).detach();
            return TRUE;
        }
        await_the_end();
        hold_until_the_end();  // exit_process() ends it
    }
    ::SetEvent(second_interruption);
    if (system_ends_us) hold_until_the_end();  // `last` or exit_process() ends it
    return TRUE;
}

}  // namespace

void watch_interrupts(void (*first)(), void (*last)(), Clock::duration grace) {
    first_callback = first;
    last_callback = last;
    unwind_grace = grace;
    second_interruption = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    exiting = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!second_interruption || !exiting) fail_last("CreateEventW");
    // Ctrl-C reaches a program that its parent started in a process group
    // of its own only when the program asks for it.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    // Without a console there is nothing to watch; that is no error.
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void exit_process(int status) {
    std::cout.flush();
    if (ending.exchange(true)) hold_until_the_end();  // `last` is ending the process
    if (exiting) ::SetEvent(exiting);  // a close handler that waits for the run lets it end
    std::exit(status);
}

void write_stdout_within(std::string_view text, Clock::duration limit) {
    // A write to a pipe nobody reads blocks, and only the end of the
    // process ends it.
    run_within(
        [text = std::string(text)] {
            HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
            std::size_t written = 0;
            while (out != nullptr && out != INVALID_HANDLE_VALUE && written < text.size()) {
                DWORD moved = 0;
                DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 20));
                if (!::WriteFile(out, text.data() + written, size, &moved, nullptr) || moved == 0) break;
                written += moved;
            }
        },
        limit);
}

// ---- descendants ----

// Job objects hold whatever a child starts (unless it breaks away), and the
// Child's job goes with it: nothing to set up.
void contain_descendants() {}

// Nothing outlives its job here, so no descendant is left to find.
std::vector<Leftover> find_leftovers(const std::vector<std::string>&) { return {}; }

// As above: terminate_all_children() and each Child's job end them all.
std::size_t end_leftovers(const std::vector<std::string>&, Clock::duration) { return 0; }

// The caller's terminate_all_children() has ended every job already.
std::size_t end_all_descendants() { return 0; }

// Windows keeps no ended child for its parent to collect.
void reap_all_children(Clock::duration) {}

// Windows keeps no ended child for its parent to collect.
void reap_orphans() {}

// ---- the command line ----

std::vector<std::string> command_line(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    return args;
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            DWORD error = ::GetLastError();
            throw Error("GetModuleFileNameW: " + describe_error(error), static_cast<int>(error));
        }
        // A result that fills the buffer was cut short.
        if (length < path.size()) {
            path.resize(length);
            return utf8_from_wide(path);
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace process
