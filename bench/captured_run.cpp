// The cost of one captured run (standard input written, both outputs read,
// the child waited for) against a bare spawn-and-wait of the same program
// with no pipes. BM_CapturedOverBare's "ratio" counter is the figure
// (target: at most 1.05). On POSIX, BM_CapturedOverRaw also compares the
// captured run with the same work done by hand in plain system calls (three
// pipes, a process group of its own, descriptors closed in the child, a
// pidfd, one poll loop): its ratio is what this project's layer adds, the
// rest is what the kernel charges for the pipes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <chrono>
#include <string>

#include "process/process.h"

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

#ifdef _WIN32
const std::string trivial_program = "C:\\Windows\\System32\\whoami.exe";
#else
const std::string trivial_program = "/bin/true";
#endif

void bare_spawn() {
#ifndef _WIN32
    char* argv[] = {const_cast<char*>(trivial_program.c_str()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return;
    int status;
    waitpid(pid, &status, 0);
#else
    process::Command command{trivial_program, {}, {}, {}, process::Stdio::Null, process::Stdio::Null,
                             process::Stdio::Null};
    process::Child::spawn(command).wait();
#endif
}

const process::Command& captured_command() {
    static const process::Command command = [] {
        process::Command made;
        made.program = trivial_program;
        made.env_set = {{"HOME", "/tmp/h"}, {"USERPROFILE", "/tmp/h"}, {"QBX_HOME", "/tmp/h/.qbx"}};
        made.in = made.out = made.err = process::Stdio::Pipe;
        return made;
    }();
    return command;
}

void captured_run() {
    auto child = process::Child::spawn(captured_command());
    auto output = child.communicate("hello world\n", std::nullopt);
    benchmark::DoNotOptimize(output);
    benchmark::DoNotOptimize(child.wait());
}

#ifndef _WIN32
// The captured run's work in plain system calls, without the layer.
void raw_captured_run() {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {const_cast<char*>(trivial_program.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc == 0) {
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        benchmark::DoNotOptimize(::write(in[1], "hello world\n", 12));
        ::close(in[1]);
        in[1] = -1;
        std::string collected[2];
        int fds[2] = {out[0], err[0]};
        char buffer[65536];
        while (fds[0] >= 0 || fds[1] >= 0) {
            pollfd polled[2];
            nfds_t count = 0;
            for (int fd : fds)
                if (fd >= 0) polled[count++] = {fd, POLLIN, 0};
            ::poll(polled, count, -1);
            for (nfds_t i = 0; i < count; ++i) {
                if (!polled[i].revents) continue;
                ssize_t n = ::read(polled[i].fd, buffer, sizeof buffer);
                int slot = polled[i].fd == fds[0] ? 0 : 1;
                if (n > 0) {
                    collected[slot].append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[slot]);
                    fds[slot] = -1;
                }
            }
        }
        benchmark::DoNotOptimize(collected);
        pollfd exited{pidfd, POLLIN, 0};
        ::poll(&exited, 1, -1);
        ::kill(-pid, SIGKILL);
        int status;
        ::waitpid(pid, &status, 0);
        ::close(pidfd);
    } else {
        ::close(out[0]);
        ::close(err[0]);
    }
    if (in[1] >= 0) ::close(in[1]);
}
#endif

void BM_BareSpawn(benchmark::State& state) {
    for (auto _ : state) bare_spawn();
}

void BM_CapturedRun(benchmark::State& state) {
    for (auto _ : state) captured_run();
}

// The captured run and a baseline, one after the other in each iteration, so
// that the machine's noise falls on both alike; the ratio of their total
// times is the figure.
void captured_over(benchmark::State& state, void (*baseline)(), const char* baseline_counter) {
    using Clock = std::chrono::steady_clock;
    Clock::duration base{}, captured{};
    for (auto _ : state) {
        auto start = Clock::now();
        baseline();
        auto middle = Clock::now();
        captured_run();
        auto end = Clock::now();
        base += middle - start;
        captured += end - middle;
    }
    auto micros = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters[baseline_counter] = micros(base);
    state.counters["captured_us"] = micros(captured);
    state.counters["ratio"] = micros(captured) / micros(base);
}

void BM_CapturedOverBare(benchmark::State& state) { captured_over(state, bare_spawn, "bare_us"); }

#ifndef _WIN32
void BM_CapturedOverRaw(benchmark::State& state) { captured_over(state, raw_captured_run, "raw_us"); }
BENCHMARK(BM_CapturedOverRaw)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);
#endif

BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CapturedRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CapturedOverBare)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // The raw run writes to a child that may have ended, as the layer does.
    ::signal(SIGPIPE, SIG_IGN);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
