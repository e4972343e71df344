// POSIX children: posix_spawn with file actions, one process group per child,
// a poll(2) loop that feeds standard input and drains both outputs at once.
#include "process.h"
#include "process_internal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <shared_mutex>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace process {

namespace {

std::string describe_errno(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

[[noreturn]] void fail(const std::string& action, int code) {
    throw Error(action + ": " + describe_errno(code), code);
}

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Keeps the descriptor away from 0, 1 and 2: dup2 onto the same number would
// not clear close-on-exec, and the child would lose that stream.
Fd above_standard_streams(Fd fd) {
    if (fd.get() > 2) return fd;
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) fail("fcntl", errno);
    return Fd(moved);
}

struct PipePair {
    Fd read;
    Fd write;
};

PipePair make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe", errno);
    return {above_standard_streams(Fd(fds[0])), above_standard_streams(Fd(fds[1]))};
}

Fd open_null(int flags) {
    int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0) fail("open /dev/null", errno);
    return above_standard_streams(Fd(fd));
}

void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fail("fcntl", errno);
}

// Writing to a pipe whose reader has gone must give EPIPE, not kill us.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::string env_name(const char* entry) {
    const char* eq = std::strchr(entry, '=');
    return eq ? std::string(entry, eq) : std::string(entry);
}

// The suite never changes its own environment, so it is read once.
const std::vector<std::pair<std::string, std::string>>& parent_environment() {
    static const auto entries = [] {
        std::vector<std::pair<std::string, std::string>> read;
        for (char** entry = environ; *entry; ++entry) read.emplace_back(env_name(*entry), *entry);
        return read;
    }();
    return entries;
}

std::vector<std::string> child_environment(const Command& command) {
    auto named = [](const auto& list, const std::string& name) {
        for (const auto& item : list)
            if (item == name) return true;
        return false;
    };
    std::vector<std::string> set_names;
    for (const auto& [name, value] : command.env_set) set_names.push_back(name);
    std::vector<std::string> entries;
    for (const auto& [name, entry] : parent_environment())
        if (!named(command.env_remove, name) && !named(set_names, name)) entries.push_back(entry);
    // The last setting of a name wins; a removal wins over any setting.
    std::vector<std::string> seen, overrides;
    for (auto it = command.env_set.rbegin(); it != command.env_set.rend(); ++it) {
        const auto& [name, value] = *it;
        if (named(command.env_remove, name) || named(seen, name)) continue;
        seen.push_back(name);
        overrides.push_back(name + "=" + value);
    }
    entries.insert(entries.end(), overrides.rbegin(), overrides.rend());
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

int pidfd_for(pid_t pid) {
#ifdef SYS_pidfd_open
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return fd;  // close-on-exec by default; -1 on kernels without it
#else
    (void)pid;
    return -1;
#endif
}

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

// SIGKILL through a pidfd: it names one process, never a later one that got
// the same id. False when the system has no such call.
bool pidfd_kill(int pidfd) {
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0 || errno != ENOSYS;
#else
    (void)pidfd;
    return false;
#endif
}

// Spawns hold this shared from the start of a child until it is registered;
// reap_orphans() holds it alone, so that it never mistakes a child that is
// being registered for an orphan.
std::shared_mutex spawn_gate;

int millis_until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return 0;
    return left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

}  // namespace

Error::Error(const std::string& what, int code) : std::runtime_error(what), code_(code) {}

std::string ExitStatus::describe() const {
    if (ended_by_suite) return "terminated by the suite";
    if (signal != 0) {
        const char* name = ::sigabbrev_np(signal);
        return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    return "exit status: " + std::to_string(code);
}

// ---- ReadPipe ----

void ReadPipe::close() {
    if (handle_ != invalid) ::close(static_cast<int>(handle_));
    handle_ = invalid;
}

std::size_t ReadPipe::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            pollfd p{static_cast<int>(handle_), POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        fail("read", errno);
    }
}

struct Child::Impl {
    pid_t pid = -1;
    Fd pidfd;
    Fd in;
    ReadPipe out;
    ReadPipe err;
    std::optional<ExitStatus> status;  // known once ended; still unreaped
    bool reaped = false;

    // The child itself (it may have left its group) and its group. Safe
    // until reaped: the zombie keeps both ids from being reused.
    void kill_group() {
        if (pid <= 0 || reaped) return;
        if (pidfd.get() < 0 || !pidfd_kill(pidfd.get())) ::kill(pid, SIGKILL);
        ::kill(-pid, SIGKILL);  // the child led it
    }

    std::optional<ExitStatus> observe(int options) {
        if (status) return status;
        siginfo_t info{};
        for (;;) {
            int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options);
            if (rc == 0) break;
            if (errno == EINTR) continue;
            fail("waitid", errno);
        }
        if (info.si_pid == 0) return std::nullopt;
        ExitStatus s;
        if (info.si_code == CLD_EXITED) {
            s.code = info.si_status;
        } else {
            s.code = -1;
            s.signal = info.si_status;
        }
        status = s;
        return status;
    }
};

void live::kill_group(Child::Impl& child) { child.kill_group(); }
long live::id_of(const Child::Impl& child) { return child.pid; }

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&& other) noexcept = default;

Child::~Child() {
    if (!impl_) return;
    impl_->in.reset();
    impl_->out.close();
    impl_->err.close();
    impl_->kill_group();
    // Reaped while still registered, so reap_orphans() leaves it alone. A
    // child that SIGKILL does not end in time (stuck in the kernel) is
    // given up: once unregistered, reap_orphans() reaps it when it ends.
    bool ended = true;
    try {
        ended = impl_->pid <= 0 || impl_->reaped || wait_until(Clock::now() + reap_limit).has_value();
    } catch (const Error&) {
        // Nothing left to wait for.
    }
    if (ended && impl_->pid > 0 && !impl_->reaped) {
        while (::waitpid(impl_->pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
        }
        impl_->reaped = true;
    }
    live::remove(*impl_);
}

Child Child::spawn(const Command& command) {
    ignore_sigpipe_once();
    auto impl = std::make_unique<Impl>();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actions_guard{&actions};

    // The child's ends live until the spawn is done; ours are kept.
    std::vector<Fd> child_ends;
    auto connect = [&](Stdio mode, int target, bool child_reads) -> Fd {
        if (mode == Stdio::Inherit) return Fd();
        if (mode == Stdio::Null) {
            Fd null = open_null(child_reads ? O_RDONLY : O_WRONLY);
            posix_spawn_file_actions_adddup2(&actions, null.get(), target);
            child_ends.push_back(std::move(null));
            return Fd();
        }
        PipePair pipe = make_pipe();
        Fd& child_end = child_reads ? pipe.read : pipe.write;
        posix_spawn_file_actions_adddup2(&actions, child_end.get(), target);
        child_ends.push_back(std::move(child_end));
        return std::move(child_reads ? pipe.write : pipe.read);
    };
    impl->in = connect(command.in, 0, true);
    Fd out = connect(command.out, 1, false);
    Fd err = connect(command.err, 2, false);
    if (impl->in.get() >= 0) set_nonblocking(impl->in.get());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that other code of this process opened without
    // close-on-exec (a file stream, say) must not reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    struct AttrGuard {
        posix_spawnattr_t* a;
        ~AttrGuard() { posix_spawnattr_destroy(a); }
    } attr_guard{&attr};
    sigset_t no_signals, default_signals;
    sigemptyset(&no_signals);
    sigemptyset(&default_signals);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&default_signals, sig);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_strings{command.program};
    argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_strings = child_environment(command);
    std::vector<char*> argv = pointers_to(argv_strings);
    std::vector<char*> envp = pointers_to(env_strings);

    if (live::refusing_spawns()) throw Error("the run was interrupted", EINTR);
    std::shared_lock registering(spawn_gate);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc != 0) throw Error(describe_errno(rc), rc);
    impl->pid = pid;
    impl->pidfd = Fd(pidfd_for(pid));
    impl->out = ReadPipe(out.release());
    impl->err = ReadPipe(err.release());
    Child child(std::move(impl));
    live::add(*child.impl_);
    return child;
}

long Child::id() const { return impl_->pid; }

ReadPipe Child::take_stdout() { return std::move(impl_->out); }
ReadPipe Child::take_stderr() { return std::move(impl_->err); }

std::optional<ExitStatus> Child::try_wait() { return impl_->observe(WNOHANG); }

ExitStatus Child::wait() { return *impl_->observe(0); }

std::optional<ExitStatus> Child::wait_until(Clock::time_point deadline) {
    for (;;) {
        if (auto status = try_wait()) return status;
        if (Clock::now() >= deadline) return std::nullopt;
        if (impl_->pidfd.get() >= 0) {
            pollfd p{impl_->pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, millis_until(deadline));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void Child::terminate() { impl_->kill_group(); }

Ending Child::communicate_into(std::string_view input, std::optional<Clock::time_point> deadline, Bytes& out,
                               Bytes& err, Clock::duration grace) {
    Ending output;
    std::size_t written = 0;
    if (impl_->in.get() >= 0 && !input.empty()) {
        // Most inputs fit the pipe at once: no need to wait to be told so.
        ssize_t n = ::write(impl_->in.get(), input.data(), input.size());
        if (n > 0) written = static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) impl_->in.reset();  // it stopped reading
    }
    if (impl_->in.get() >= 0 && written == input.size()) impl_->in.reset();

    std::optional<Clock::time_point> pipes_deadline;  // set once the child has ended
    char buffer[65536];
    for (;;) {
        pollfd fds[4];
        Bytes* sinks[4] = {};
        ReadPipe* sources[4] = {};
        nfds_t count = 0;
        if (impl_->in.get() >= 0) fds[count++] = {impl_->in.get(), POLLOUT, 0};
        if (impl_->out.valid()) {
            sinks[count] = &out;
            sources[count] = &impl_->out;
            fds[count++] = {static_cast<int>(impl_->out.native()), POLLIN, 0};
        }
        if (impl_->err.valid()) {
            sinks[count] = &err;
            sources[count] = &impl_->err;
            fds[count++] = {static_cast<int>(impl_->err.native()), POLLIN, 0};
        }
        if (count == 0) break;  // every pipe is done
        int pidfd_slot = -1;
        if (!pipes_deadline && impl_->pidfd.get() >= 0) {
            pidfd_slot = static_cast<int>(count);
            fds[count++] = {impl_->pidfd.get(), POLLIN, 0};
        }

        // Without a pidfd, look at the child now and then.
        int timeout = pidfd_slot >= 0 || pipes_deadline ? -1 : 50;
        for (auto limit : {deadline, pipes_deadline})
            if (limit) {
                int left = millis_until(*limit);
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }

        int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            fail("poll", errno);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == impl_->in.get()) {
                ssize_t n = ::write(impl_->in.get(), input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A child that stopped reading is no error; its input is done.
                bool broken = n < 0 && errno != EAGAIN && errno != EINTR;
                if (broken || written == input.size() || (fds[i].revents & (POLLERR | POLLHUP)))
                    impl_->in.reset();
            } else if (sources[i]) {
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(std::string_view(buffer, static_cast<std::size_t>(n)));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    sources[i]->close();  // a read error leaves what was read
                }
            }
        }
        if (!pipes_deadline && (pidfd_slot >= 0 ? fds[pidfd_slot].revents != 0 : true) &&
            try_wait()) {
            pipes_deadline = Clock::now() + grace;
        }
        if (pipes_deadline && Clock::now() >= *pipes_deadline) {
            output.pipes_left_open = true;
            break;
        }
        if (deadline && Clock::now() >= *deadline) {
            output.timed_out = true;
            break;
        }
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

// ---- the command line ----

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

std::string executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw Error("cannot read /proc/self/exe: " + error.message(), error.value());
    return path.string();
}

// ---- files ----

void guard_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one: 0, 1 and 2 are filled in order.
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) ::close(null);
    }
}

void write_file(const std::string& path, std::string_view bytes) {
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) throw Error(describe_errno(errno), errno);
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(describe_errno(errno), errno);
        written += static_cast<std::size_t>(n);
    }
    if (::close(file.release()) != 0) throw Error(describe_errno(errno), errno);
}

// ---- removal ----

namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const Identity& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const Identity& other) const = default;
};

Identity identity_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The id of the mount a directory entry is on (Linux statx, STATX_MNT_ID):
// a bind mount of the same file system has the same device number, not the
// same mount. Nothing where the system cannot say.
std::optional<std::uint64_t> mount_id_at(int directory, const char* name) {
#if defined(__linux__) && defined(SYS_statx)
    struct KernelStatx {  // the kernel's struct statx, whose layout is fixed
        std::uint32_t mask, blksize;
        std::uint64_t attributes;
        std::uint32_t nlink, uid, gid;
        std::uint16_t mode, pad;
        std::uint64_t ino, size, blocks, attributes_mask;
        struct {
            std::int64_t sec;
            std::uint32_t nsec;
            std::int32_t reserved;
        } atime, btime, ctime, mtime;
        std::uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
        std::uint64_t mnt_id;
        std::uint64_t spare[13];
    } info{};
    constexpr unsigned want_mount_id = 0x1000;  // STATX_MNT_ID
    if (::syscall(SYS_statx, directory, name, AT_SYMLINK_NOFOLLOW | AT_EMPTY_PATH, want_mount_id, &info) != 0 ||
        !(info.mask & want_mount_id))
        return std::nullopt;
    return info.mnt_id;
#else
    (void)directory;
    (void)name;
    return std::nullopt;
#endif
}

// Where removal may go: the top directory's file system and mount.
struct Ground {
    dev_t device = 0;
    std::optional<std::uint64_t> mount;
    bool holds(int directory, const char* name, const struct stat& info) const {
        if (info.st_dev != device) return false;
        return !mount || mount_id_at(directory, name) == mount;
    }
};

// A directory, opened where it stands, no link followed; -1 when it is not
// there any more, or is not `expected` (swapped meanwhile).
Fd open_directory_at(int parent, const char* name, std::optional<Identity> expected) {
    Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) return Fd();
    if (expected && identity_of(info) != *expected) return Fd();
    return fd;
}

// One look through a directory: removes what is not a directory, and gives
// the first subdirectory to go into next (one of this file system that is
// not kept), or nothing when none is left.
std::optional<std::pair<std::string, Identity>> clear_entries(int directory, const Ground& ground,
                                                              const std::set<Identity>& kept,
                                                              const std::function<void(const std::string&)>& mount,
                                                              std::string& error) {
    int listing_fd = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
    if (!listing) {
        if (listing_fd >= 0) ::close(listing_fd);
        if (error.empty()) error = describe_errno(errno);
        return std::nullopt;
    }
    ::rewinddir(listing);  // the copy shares its position with earlier looks
    std::optional<std::pair<std::string, Identity>> next;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (!ground.holds(directory, name.c_str(), info)) {
                mount(name);  // never entered, never removed
                continue;
            }
            if (kept.count(identity_of(info))) continue;
            next = {name, identity_of(info)};
            break;
        }
        if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT && error.empty())
            error = describe_errno(errno);
    }
    ::closedir(listing);
    return next;
}

}  // namespace

// Depth first, holding only the directory it is in (and the top one): it
// goes down by name and back up by "..", checking at each step that the
// directory it reaches is the one it left, so neither a link nor a
// directory moved meanwhile takes it outside the tree.
Removal remove_directory_tree(const std::string& path) {
    Removal result;
    Fd top = open_directory_at(AT_FDCWD, path.c_str(), std::nullopt);
    struct stat top_info {};
    if (top.get() < 0 || ::fstat(top.get(), &top_info) != 0) {
        if (errno == ENOENT) result.removed = true;
        else result.error = describe_errno(errno);
        return result;
    }
    struct Level {
        std::string name;
        Identity identity;
    };
    std::vector<Level> levels;        // from the top down to the current directory
    std::set<Identity> kept;          // directories that stay: they could not be emptied
    Fd current(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        result.error = describe_errno(errno);
        return result;
    }
    auto here = [&] {
        std::string text = path;
        for (const Level& level : levels) text += "/" + level.name;
        return text;
    };
    auto note_mount = [&](const std::string& name) {
        std::string mount = here() + "/" + name;
        if (std::find(result.kept_mounts.begin(), result.kept_mounts.end(), mount) == result.kept_mounts.end())
            result.kept_mounts.push_back(mount);
    };
    Ground ground{top_info.st_dev, mount_id_at(top.get(), "")};
    for (;;) {
        if (auto next = clear_entries(current.get(), ground, kept, note_mount, result.error)) {
            Fd below = open_directory_at(current.get(), next->first.c_str(), next->second);
            if (below.get() < 0) {
                kept.insert(next->second);  // gone or swapped meanwhile: not entered
                continue;
            }
            levels.push_back({next->first, next->second});
            current = std::move(below);
            continue;
        }
        if (levels.empty()) break;
        Level done = levels.back();
        levels.pop_back();
        Identity above = levels.empty() ? identity_of(top_info) : levels.back().identity;
        Fd parent = open_directory_at(current.get(), "..", above);
        if (parent.get() < 0) {
            if (result.error.empty()) result.error = "a directory was moved while it was being removed";
            return result;
        }
        current = std::move(parent);
        if (::unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            kept.insert(done.identity);  // what holds a mount, or what could not be emptied
            if (result.kept_mounts.empty() && result.error.empty()) result.error = describe_errno(errno);
        }
    }
    current.reset();
    top.reset();
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) {
        result.removed = true;
    } else if (result.kept_mounts.empty() && result.error.empty()) {
        result.error = describe_errno(errno);
    }
    return result;
}

// ---- private directories ----

std::string make_private_directory(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot create a directory in " + parent, errno);
    return pattern;  // mkdtemp makes it with mode 0700
}

// ---- interruption ----

namespace {

// Held by whichever ends the process: exit_process() or the watcher's `last`.
std::mutex ending;

sigset_t interrupt_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, sig);
    return signals;
}

}  // namespace

void watch_interrupts(void (*first)(), void (*last)(), Clock::duration grace) {
    // Blocked here, before any other thread starts, so every later thread
    // inherits the mask and only the watcher receives these signals.
    sigset_t signals = interrupt_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, first, last, grace] {
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        first();
        // A second interruption, or a run that has not ended in time.
        auto until = Clock::now() + grace;
        for (;;) {
            auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
            if (rest <= 0) break;
            timespec wait{static_cast<time_t>(rest / 1'000'000'000), static_cast<long>(rest % 1'000'000'000)};
            if (::sigtimedwait(&signals, nullptr, &wait) >= 0 || errno != EINTR) break;
        }
        if (!ending.try_lock()) return;  // the process is ending already
        last();
    }).detach();
}

void exit_process(int status) {
    std::cout.flush();
    ending.lock();  // held to the end: `last` no longer starts
    std::exit(status);
}

void write_stdout_within(std::string_view text, Clock::duration limit) {
    run_within(
        [text = std::string(text)] {
            std::size_t written = 0;
            while (written < text.size()) {
                ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
        },
        limit);
}

// ---- descendants ----

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    char state = '?';  // 'Z' once ended and not yet reaped
    unsigned long long started = 0;  // clock ticks after boot
};

// The fields of /proc/PID/stat after the command name: state (field 3),
// parent (4) and the start time (22).
bool parse_stat(const char* text, ProcessEntry& process) {
    const char* after_name = std::strrchr(text, ')');  // the name may hold anything
    int ppid = 0;
    if (!after_name || std::sscanf(after_name + 1, " %c %d", &process.state, &ppid) != 2) return false;
    process.ppid = static_cast<pid_t>(ppid);
    const char* field = after_name + 1;
    for (int skip = 0; skip < 19 && field; ++skip) field = std::strchr(field + 1, ' ');
    process.started = field ? std::strtoull(field + 1, nullptr, 10) : 0;
    return true;
}

// A file of /proc, read whole up to `limit` bytes; nothing when the process
// is gone.
std::optional<std::string> read_proc_file(const char* path, std::size_t limit) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (ssize_t n; text.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

bool read_stat(const char* path, ProcessEntry& process) {
    auto text = read_proc_file(path, 4096);
    return text && !text->empty() && parse_stat(text->c_str(), process);
}

// Every process /proc shows now. Entries that vanish while it is read are
// left out.
std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (!proc) return table;
    char path[300];  // "/proc/" + a name of at most 255 bytes + "/stat"
    while (dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", name);
        ProcessEntry process;
        if (!read_stat(path, process)) continue;
        process.pid = static_cast<pid_t>(std::atol(name));
        table.push_back(process);
    }
    ::closedir(proc);
    return table;
}

// Whether the process's environment holds one of the NAME=VALUE entries.
bool environment_holds(pid_t pid, const std::vector<std::string>& entries) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    auto text = read_proc_file(path, 1u << 20);
    if (!text) return false;
    const std::string& block = *text;
    for (std::size_t start = 0; start < block.size();) {
        std::size_t end = block.find('\0', start);
        if (end == std::string::npos) end = block.size();
        std::string_view item(block.data() + start, end - start);
        for (const auto& entry : entries)
            if (item == entry) return true;
        start = end + 1;
    }
    return false;
}

// A process sent SIGKILL (with its group, say) may not have ended yet when
// it is looked at; it is as good as ended.
bool being_killed(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    auto text = read_proc_file(path, 8192);
    if (!text || text->empty()) return true;  // gone
    for (const char* field : {"\nSigPnd:", "\nShdPnd:"}) {
        const char* found = std::strstr(text->c_str(), field);
        if (found && (std::strtoull(found + 8, nullptr, 16) & (1ull << (SIGKILL - 1)))) return true;
    }
    return false;
}

using ChildrenMap = std::map<pid_t, std::vector<pid_t>>;

ChildrenMap children_map(const std::vector<ProcessEntry>& table) {
    ChildrenMap children;
    for (const auto& process : table) children[process.ppid].push_back(process.pid);
    return children;
}

// `root` and everything below it, skipping the subtrees of `stop` ids.
void collect_subtree(pid_t root, const ChildrenMap& children, const std::set<pid_t>& stop,
                     std::vector<pid_t>& into) {
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        into.push_back(pid);
        auto found = children.find(pid);
        if (found == children.end()) continue;
        for (pid_t child : found->second)
            if (!stop.count(child)) pending.push_back(child);
    }
}

std::set<pid_t> registered_ids() {
    std::set<pid_t> ids;
    for (long id : live::ids()) ids.insert(static_cast<pid_t>(id));
    return ids;
}

// The processes below this one whose environment holds one of `entries`,
// with everything below them. `skip_running_children`: leave out what runs
// under a registered child that has not ended.
std::vector<ProcessEntry> matching_descendants(const std::vector<std::string>& entries, bool skip_running_children) {
    auto table = process_table();
    auto children = children_map(table);
    std::set<pid_t> registered = registered_ids();
    std::set<pid_t> stop = registered;
    if (!skip_running_children) {
        stop.clear();
    } else {
        for (const auto& process : table)  // an ended child has handed its children on
            if (process.state == 'Z') stop.erase(process.pid);
    }
    std::vector<pid_t> below;
    for (pid_t child : children[::getpid()])
        if (!stop.count(child)) collect_subtree(child, children, stop, below);
    std::map<pid_t, ProcessEntry> alive;
    for (const auto& process : table)
        if (process.state != 'Z') alive[process.pid] = process;
    std::set<pid_t> chosen;
    for (pid_t pid : below) {
        if (registered.count(pid) || chosen.count(pid) || !alive.count(pid)) continue;
        if (!environment_holds(pid, entries)) continue;
        std::vector<pid_t> subtree;
        collect_subtree(pid, children, registered, subtree);
        for (pid_t member : subtree)
            if (alive.count(member) && !being_killed(member)) chosen.insert(member);
    }
    std::vector<ProcessEntry> found;
    for (pid_t pid : chosen) found.push_back(alive[pid]);
    return found;
}

// SIGKILL to `pid` through a pidfd, kept so that its end can be awaited.
// -1 when it is gone already.
int kill_through_pidfd(pid_t pid) {
    int fd = pidfd_for(pid);
    if (fd < 0) {
        if (errno == ENOSYS) ::kill(pid, SIGKILL);  // an old kernel: the id, as a last resort
        return -1;
    }
    if (!pidfd_kill(fd)) ::kill(pid, SIGKILL);
    return fd;
}

}  // namespace

unsigned long long Child::start_mark() const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(impl_->pid));
    ProcessEntry process;
    return read_stat(path, process) ? process.started : 0;  // unreaped, so still this child
}

void contain_descendants() {
#ifdef PR_SET_CHILD_SUBREAPER
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

std::vector<Leftover> find_leftovers(const std::vector<std::string>& entries) {
    std::vector<Leftover> found;
    for (const auto& process : matching_descendants(entries, true)) found.push_back({process.pid, process.started});
    return found;
}

std::size_t end_leftovers(const std::vector<std::string>& entries, Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    std::set<pid_t> ended;
    std::vector<Fd> pidfds;
    // A leftover may start another while it is being ended: look again
    // until a look finds none alive.
    for (;;) {
        auto found = matching_descendants(entries, false);
        if (found.empty() || Clock::now() >= deadline) break;
        bool fresh = false;
        for (const auto& process : found) {
            pid_t pid = process.pid;
            if (!ended.insert(pid).second) continue;
            fresh = true;
            int fd = kill_through_pidfd(pid);
            if (fd >= 0) pidfds.emplace_back(fd);
        }
        if (!fresh) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (Fd& fd : pidfds) {
        pollfd p{fd.get(), POLLIN, 0};
        while (::poll(&p, 1, millis_until(deadline)) < 0 && errno == EINTR) {
        }
        siginfo_t info{};
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd.get()), &info, WEXITED | WNOHANG);
    }
    reap_orphans();
    return ended.size();
}

std::size_t end_all_descendants() {
    std::set<pid_t> ended;
    for (int round = 0; round < 3; ++round) {
        auto table = process_table();
        auto children = children_map(table);
        std::set<pid_t> ended_already;
        for (const auto& process : table)
            if (process.state == 'Z') ended_already.insert(process.pid);
        std::vector<pid_t> below;
        for (pid_t child : children[::getpid()]) collect_subtree(child, children, {}, below);
        bool any = false;
        for (pid_t pid : below) {
            if (ended_already.count(pid) || being_killed(pid)) continue;
            int fd = kill_through_pidfd(pid);
            if (fd >= 0) ::close(fd);
            ended.insert(pid);
            any = true;
        }
        if (!any) break;
    }
    return ended.size();
}

void reap_all_children(Clock::duration limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
        if (pid < 0 || Clock::now() >= deadline) return;  // none left, or out of time
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void reap_orphans() {
    std::unique_lock alone(spawn_gate);
    std::set<pid_t> registered = registered_ids();
    for (const auto& process : process_table()) {
        if (process.ppid != ::getpid() || process.state != 'Z' || registered.count(process.pid)) continue;
        while (::waitpid(process.pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace process
