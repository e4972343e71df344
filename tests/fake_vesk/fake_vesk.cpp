// fake_vesk: a vesk that does what a script says, so that a test can make one
// command misbehave while every other call goes to the bundled vesk.
//
// The script is the file named by FAKE_VESK_SCRIPT. Without that variable,
// or when no rule matches, the call is handed to the bundled vesk.
//
// Format: one statement per line; leading blanks are ignored; blank lines
// and lines starting with '#' are skipped.
//
//   log PATH              (before the first rule) append each call's
//                         arguments, joined by blanks, as one line to PATH
//   rule WORD... [*]      start a rule: matches when the arguments equal the
//                         words one to one; a final * lets any rest follow
//                         ("rule *" matches every call)
//
// Conditions, before a rule's actions; a rule applies only when all hold:
//   if-set NAME | if-unset NAME        an environment variable is set / not
//   if-exists PATH | if-missing PATH   a file or directory exists / does not
//
// Actions, run in order:
//   out TEXT | err TEXT   write TEXT to standard output / standard error
//   flood out|err N       write N bytes (lines of 'x') to that stream
//   stdin-to out|err      copy standard input, to its end, to that stream
//   append PATH TEXT      append TEXT, with $NAME expanded, to the file PATH
//   sleep MS              pause
//   touch PATH            create an empty file (and its missing parents)
//   mkdir PATH            create a directory with its parents
//   remove PATH           delete a file (missing is fine)
//   move PATH PATH        rename the first file to the second (on one
//                         volume); on Windows a running program's file
//                         cannot be deleted, but can be moved away
//   wait-for PATH         wait until PATH exists (no limit)
//   close-stdin           close standard input at once
//   linger MS             leave a background process that holds standard
//                         output and standard error open for MS, and go on
//   escape setsid|group pipes|closed MS [PATH]
//                         leave a background process that escapes the
//                         fake's process group (POSIX): a daemon in a new
//                         session, or a grandchild in a group of its own;
//                         it keeps the standard streams (pipes) or not
//                         (closed), lives MS, and with PATH appends a line
//                         to PATH every 20 ms (remaking its directories);
//                         its id becomes FAKE_VESK_LINGER_PID
//   join-parent-group     move into the group of the process that started
//                         the fake (POSIX)
//   ignore-signals        ignore SIGTERM, SIGINT, SIGHUP, SIGQUIT (POSIX)
//   chdir PATH            change the working directory
//   stdin-name PATH       append what standard input is (the file it names,
//                         or "closed") and a line feed to PATH (POSIX)
//   forget-home           later escapers run without HOME, QBX_HOME and
//                         USERPROFILE in their environment (POSIX)
//   bind-mount FROM TO    make the directory TO (with its parents) and
//                         mount the directory FROM on it (Linux, MS_BIND)
//   deep-tree PATH N      make PATH and N directories nested in it, each
//                         named d, and a file at the bottom; what is there
//                         already is kept (POSIX)
//   immutable PATH        make the file PATH (with its parents) and set its
//                         immutable flag (Linux, FS_IMMUTABLE_FL), so that
//                         not even root can delete it until it is cleared
//   call [WORD...]        run the bundled vesk with WORDs (default: this
//                         call's arguments), streams shared, and go on
//   delegate [WORD...]    hand the call to the bundled vesk: its exit code
//                         is this call's
//   hang                  never end
//   kill                  die by SIGKILL (POSIX only)
//   exit N                end with exit code N (0..255)
// A rule whose actions end without delegate, hang, kill or exit ends with 0.
//
// TEXT runs to the end of the line, without the blanks in front of it; it
// and every WORD and PATH take the escapes \n \r \t \0 \\ and \xNN (any
// byte, so invalid UTF-8 can be written; \x20 for a blank). PATHs, and the
// TEXT of append, expand $NAME and ${NAME} from the environment, e.g.
// $QBX_HOME/woken. Two names are the fake's own and win over the
// environment: FAKE_VESK_PID, this process's id, and FAKE_VESK_LINGER_PID,
// the id of the process that the last linger left (unset before one), so
// that a script can record which processes a call leaves behind.
//
// A script that cannot be read or parsed, and an action that fails, end the
// call with exit code 125 and a line starting "fake_vesk:" on standard error.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "script.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include "process/process.h"
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#endif

namespace {

using namespace fake_vesk;

constexpr int script_failure = 125;
constexpr std::string_view linger_option = "--fake-vesk-linger";

[[noreturn]] void give_up(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "fake_vesk: %s\n", why.c_str());
    std::exit(script_failure);
}

std::optional<std::string> environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// The id of the helper that the last `linger` left; 0 before one.
long long lingerer_id = 0;

long long own_id();
void touch(const std::filesystem::path& path);

// The environment, and the two names that the fake answers itself.
std::optional<std::string> expansion(const std::string& name) {
    if (name == "FAKE_VESK_PID") return std::to_string(own_id());
    if (name == "FAKE_VESK_LINGER_PID") {
        if (lingerer_id == 0) return std::nullopt;
        return std::to_string(lingerer_id);
    }
    return environment(name);
}

std::string expanded_text(const std::string& text) {
    try {
        return expand_variables(text, expansion);
    } catch (const std::invalid_argument& error) {
        give_up(error.what());
    }
}

std::filesystem::path expanded(const std::string& path) { return std::filesystem::path(expanded_text(path)); }

void sleep_ms(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- the platform's part: running the bundled vesk, lingering, dying ----

#ifdef _WIN32

int run_bundled(const std::vector<std::string>& args) {
    process::Command command;
    command.program = FAKE_VESK_BUNDLED_VESK;
    command.args = args;
    try {
        auto status = process::Child::spawn(command).wait();
        return status.code < 0 ? 1 : status.code;
    } catch (const process::Error& error) {
        give_up(std::string("cannot run the bundled vesk: ") + error.what());
    }
}

[[noreturn]] void delegate_to_bundled(const std::vector<std::string>& args) { std::exit(run_bundled(args)); }

long long own_id() { return _getpid(); }

// The helper, this program again, inherits the standard handles; nothing
// waits for it. The program's path comes from the system, in UTF-16: argv[0]
// is in the code page and may be relative.
void leave_lingerer(long long ms) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) give_up("cannot find the fake's own program");
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring option(linger_option.begin(), linger_option.end());
    std::wstring count = std::to_wstring(ms);
    const wchar_t* argv[] = {L"fake_vesk", option.c_str(), count.c_str(), nullptr};
    intptr_t handle = _wspawnv(_P_NOWAIT, self.c_str(), argv);
    if (handle == -1) give_up("cannot start the lingering helper");
    lingerer_id = static_cast<long long>(::GetProcessId(reinterpret_cast<HANDLE>(handle)));
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
}

[[noreturn]] void die_by_signal() { give_up("kill: there are no signals on this platform"); }

void join_parent_group() { give_up("join-parent-group: there are no process groups on this platform"); }
void forget_home() { give_up("forget-home: escapes are POSIX only"); }
std::string stdin_name() { give_up("stdin-name: POSIX only"); }
void ignore_signals() { give_up("ignore-signals: there are no signals on this platform"); }
void leave_escaper(const EscapeSpec&, long long, const std::string&) {
    give_up("escape: a process cannot leave its job here");
}
void make_deep_tree(const std::filesystem::path&, long long) { give_up("deep-tree: POSIX only"); }

#else

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

std::vector<std::string> bundled_words(const std::vector<std::string>& args) {
    std::vector<std::string> words{FAKE_VESK_BUNDLED_VESK};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Spawned in this process's group, so whoever ends the fake's group ends it too.
int run_bundled(const std::vector<std::string>& args) {
    auto words = bundled_words(args);
    auto argv = argv_of(words);
    pid_t pid = -1;
    if (int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ))
        give_up(std::string("cannot run the bundled vesk: ") + std::strerror(error));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) give_up(std::string("waitpid: ") + std::strerror(errno));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same process becomes the bundled vesk: same id, group and streams.
[[noreturn]] void delegate_to_bundled(const std::vector<std::string>& args) {
    auto words = bundled_words(args);
    auto argv = argv_of(words);
    ::execv(argv[0], argv.data());
    give_up(std::string("cannot run the bundled vesk: ") + std::strerror(errno));
}

long long own_id() { return ::getpid(); }

void leave_lingerer(long long ms) {
    pid_t pid = ::fork();
    if (pid < 0) give_up(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        sleep_ms(ms);
        ::_exit(0);
    }
    lingerer_id = pid;
}

[[noreturn]] void die_by_signal() {
    std::raise(SIGKILL);
    std::abort();  // not reached
}

// Into the group of the process that started it (the suite's own): ending
// the group the fake was started in no longer reaches it.
void join_parent_group() {
    if (::setpgid(0, ::getpgid(::getppid())) != 0) give_up(std::string("setpgid: ") + std::strerror(errno));
}

// What standard input is: the file it names, or "closed".
std::string stdin_name() {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/fd/0", error);
    return error ? std::string("closed") : target.string();
}

void ignore_signals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) std::signal(sig, SIG_IGN);
}


// What the escaped process does: lives `ms`, and when given a path keeps
// appending to it (making its directories again if they went), as a daemon
// that writes into the home would.
[[noreturn]] void live_escaped(long long ms, const std::string& path) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
            if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
                std::fputs("alive\n", file);
                std::fclose(file);
            }
        }
        sleep_ms(path.empty() ? std::min<long long>(ms, 1000) : 20);
    }
    ::_exit(0);
}

constexpr std::string_view escaped_option = "--fake-vesk-escaped";

// Tells the fake that left this escaper its id, through the pipe `report`.
void report_own_id(int report) {
    pid_t self = ::getpid();
    (void)!::write(report, &self, sizeof self);
    ::close(report);
}

// Set by forget-home: an escaper runs the fake again, without the home's
// variables in its environment (a fork alone would still show the
// environment the fake was started with). It says its id only once it runs
// again, so that no one sees it with the home while the fake goes on.
bool escapers_forget_home = false;

void forget_home() { escapers_forget_home = true; }

[[noreturn]] void exec_without_home(long long ms, const std::string& path, int report) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view item(*entry);
        bool home = item.starts_with("HOME=") || item.starts_with("QBX_HOME=") || item.starts_with("USERPROFILE=");
        if (!home) environment.emplace_back(item);
    }
    std::vector<std::string> words{"fake_vesk", std::string(escaped_option), std::to_string(report),
                                   std::to_string(ms)};
    if (!path.empty()) words.push_back(path);
    auto argv = argv_of(words);
    auto envp = argv_of(environment);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    ::_exit(126);
}

// A background process that leaves the fake's process group: a daemon in a
// session of its own (setsid), or a grandchild in a group of its own; the
// process between them ends at once, so the escaper is an orphan. Its id is
// read back through a pipe.
void leave_escaper(const EscapeSpec& spec, long long ms, const std::string& path) {
    int report[2];
    if (::pipe(report) != 0) give_up(std::string("pipe: ") + std::strerror(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t middle = ::fork();
    if (middle < 0) give_up(std::string("fork: ") + std::strerror(errno));
    if (middle == 0) {
        ::close(report[0]);
        if (spec.how == Escape::Setsid) ::setsid();
        pid_t escaper = ::fork();
        if (escaper == 0) {
            if (spec.how == Escape::Group) ::setpgid(0, 0);
            if (!spec.keep_streams) {
                int null = ::open("/dev/null", O_RDWR);
                for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
                if (null > 2) ::close(null);
            }
            if (escapers_forget_home) exec_without_home(ms, path, report[1]);
            report_own_id(report[1]);
            live_escaped(ms, path);
        }
        ::_exit(escaper < 0 ? 1 : 0);
    }
    ::close(report[1]);
    pid_t escaper = 0;
    ssize_t got = ::read(report[0], &escaper, sizeof escaper);
    ::close(report[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof escaper)) give_up("the escaping process did not start");
    lingerer_id = escaper;
}

// Each level is made and entered relative to the one above, which is then
// closed: two descriptors at any depth, and no path longer than a name.
void make_deep_tree(const std::filesystem::path& path, long long depth) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) give_up("cannot make " + path.string() + ": " + error.message());
    int level = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (level < 0) give_up("cannot open " + path.string() + ": " + std::strerror(errno));
    for (long long i = 0; i < depth; ++i) {
        if (::mkdirat(level, "d", 0700) != 0 && errno != EEXIST)
            give_up("deep-tree: mkdir at depth " + std::to_string(i + 1) + ": " + std::strerror(errno));
        int below = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) give_up("deep-tree: open at depth " + std::to_string(i + 1) + ": " + std::strerror(errno));
        ::close(level);
        level = below;
    }
    int bottom = ::openat(level, "bottom", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool written = bottom >= 0 && ::write(bottom, "bottom\n", 7) == 7;
    if (bottom >= 0) ::close(bottom);
    ::close(level);
    if (!written) give_up("deep-tree: cannot write the file at the bottom");
}

#endif

#ifdef __linux__

void bind_mount(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::create_directories(to, error);
    if (error) give_up("cannot make " + to.string() + ": " + error.message());
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
        give_up("cannot bind-mount " + from.string() + " on " + to.string() + ": " + std::strerror(errno));
}

void make_immutable(const std::filesystem::path& path) {
    touch(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) give_up("cannot open " + path.string() + ": " + std::strerror(errno));
    int flags = 0;
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    int error = errno;
    ::close(fd);
    if (!set) give_up("cannot make " + path.string() + " immutable: " + std::strerror(error));
}

#else

void bind_mount(const std::filesystem::path&, const std::filesystem::path&) { give_up("bind-mount: Linux only"); }
void make_immutable(const std::filesystem::path&) { give_up("immutable: Linux only"); }

#endif

// ---- actions ----

void write_to(std::FILE* stream, std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
        give_up("cannot write to a standard stream");
    std::fflush(stream);
}

// Lines of 63 'x' and a line feed, written 64 KiB at a time. One write per
// line made a flood of a megabyte take seconds where each write is costly
// (under Wine): a poll that floods before it polls was not yet polling when
// the deferred case sent its message.
void flood(std::FILE* stream, long long count) {
    std::string line(63, 'x');
    line += '\n';
    std::string block;
    for (int i = 0; i < 1024; ++i) block += line;
    for (; count >= static_cast<long long>(block.size()); count -= static_cast<long long>(block.size()))
        write_to(stream, block);
    write_to(stream, std::string_view(block).substr(0, static_cast<std::size_t>(count)));
}

void copy_stdin_to(std::FILE* stream) {
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        write_to(stream, std::string_view(buffer, n));
}

// One write in append mode, so that calls running at once do not mix their lines.
void append_to(const std::filesystem::path& path, std::string_view text) {
    std::FILE* file = std::fopen(path.string().c_str(), "ab");
    if (!file) give_up("cannot open " + path.string() + " to append");
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) give_up("cannot append to " + path.string());
}

void touch(const std::filesystem::path& path) {
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::app);
    if (!file) give_up("cannot touch " + path.string());
}

void make_directory(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) give_up("cannot make " + path.string() + ": " + error.message());
}

void remove_file(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) give_up("cannot remove " + path.string() + ": " + error.message());
}

void move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) give_up("cannot move " + from.string() + " to " + to.string() + ": " + error.message());
}

void change_directory(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::current_path(path, error);
    if (error) give_up("cannot change directory to " + path.string() + ": " + error.message());
}

bool path_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void wait_for(const std::filesystem::path& path) {
    while (!path_exists(path)) sleep_ms(10);
}

[[noreturn]] void hang() {
    for (;;) sleep_ms(3600 * 1000);
}

const std::vector<std::string>& words_or(const Action& action, const std::vector<std::string>& args) {
    return action.words.empty() ? args : action.words;
}

// Runs one action that lets the rule go on.
void run_step(const Action& action, const std::vector<std::string>& args) {
    switch (action.op) {
        case Op::Out: write_to(stdout, action.text); break;
        case Op::Err: write_to(stderr, action.text); break;
        case Op::Flood: flood(action.text == "out" ? stdout : stderr, action.number); break;
        case Op::StdinTo: copy_stdin_to(action.text == "out" ? stdout : stderr); break;
        case Op::Append: append_to(expanded(action.path), expanded_text(action.text)); break;
        case Op::Sleep: sleep_ms(action.number); break;
        case Op::Touch: touch(expanded(action.text)); break;
        case Op::Mkdir: make_directory(expanded(action.text)); break;
        case Op::Remove: remove_file(expanded(action.text)); break;
        case Op::Move: move_file(expanded(action.text), expanded(action.path)); break;
        case Op::WaitFor: wait_for(expanded(action.text)); break;
        case Op::CloseStdin: std::fclose(stdin); break;
        case Op::Linger: leave_lingerer(action.number); break;
        case Op::Call: run_bundled(words_or(action, args)); break;
        case Op::JoinParentGroup: join_parent_group(); break;
        case Op::IgnoreSignals: ignore_signals(); break;
        case Op::ForgetHome: forget_home(); break;
        case Op::Chdir: change_directory(expanded(action.text)); break;
        case Op::StdinName: append_to(expanded(action.text), stdin_name() + "\n"); break;
        case Op::BindMount: bind_mount(expanded(action.text), expanded(action.path)); break;
        case Op::DeepTree: make_deep_tree(expanded(action.text), action.number); break;
        case Op::Immutable: make_immutable(expanded(action.text)); break;
        case Op::Escape:
            leave_escaper(action.escape, action.number, action.path.empty() ? std::string() : expanded_text(action.path));
            break;
        default: break;
    }
}

[[noreturn]] void run_rule(const Rule& rule, const std::vector<std::string>& args) {
    for (const Action& action : rule.actions) {
        switch (action.op) {
            case Op::Delegate: delegate_to_bundled(words_or(action, args));
            case Op::Hang: hang();
            case Op::Kill: die_by_signal();
            case Op::Exit: std::exit(static_cast<int>(action.number));
            default: run_step(action, args);
        }
    }
    std::exit(0);
}

bool holds(const Condition& condition) {
    switch (condition.kind) {
        case Condition::Kind::Set: return environment(condition.subject).has_value();
        case Condition::Kind::Unset: return !environment(condition.subject).has_value();
        case Condition::Kind::Exists: return path_exists(expanded(condition.subject));
        case Condition::Kind::Missing: return !path_exists(expanded(condition.subject));
    }
    return false;
}

const Rule* first_applying(const Script& script, const std::vector<std::string>& args) {
    for (const Rule& rule : script.rules) {
        if (!words_match(rule, args)) continue;
        bool all = true;
        for (const Condition& condition : rule.conditions) all = all && holds(condition);
        if (all) return &rule;
    }
    return nullptr;
}

Script load_script(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) give_up("cannot read the script " + path);
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return parse_script(text.str());
    } catch (const ScriptError& error) {
        give_up(path + ": " + error.what());
    }
}

void log_call(const std::string& path, const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
    append_to(expanded(path), line + "\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);  // bytes go through as they are
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifdef _WIN32
    // As UTF-8, from the wide command line: the narrow argv is in the code
    // page, which the bundled vesk, started with these words, would not get.
    std::vector<std::string> args = process::command_line(argc, argv);
    if (!args.empty()) args.erase(args.begin());
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    if (args.size() == 2 && args[0] == linger_option) {  // the helper that `linger` leaves
        sleep_ms(std::atoll(args[1].c_str()));
        return 0;
    }
#ifndef _WIN32
    if ((args.size() == 3 || args.size() == 4) && args[0] == escaped_option) {  // an escaper, run again
        report_own_id(std::atoi(args[1].c_str()));
        live_escaped(std::atoll(args[2].c_str()), args.size() == 4 ? args[3] : std::string());
    }
#endif
    auto script_path = environment("FAKE_VESK_SCRIPT");
    if (!script_path || script_path->empty()) delegate_to_bundled(args);
    Script script = load_script(*script_path);
    if (script.log_path) log_call(*script.log_path, args);
    if (const Rule* rule = first_applying(script, args)) run_rule(*rule, args);
    delegate_to_bundled(args);
}
