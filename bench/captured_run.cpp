// The cost of one captured run (standard input written, both outputs read,
// the child waited for) against a bare spawn-and-wait of the same program
// with no pipes. BM_CapturedOverBare's "ratio" counter is the figure
// (target: at most 1.05).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <chrono>
#include <string>

#include "process/process.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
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

void BM_BareSpawn(benchmark::State& state) {
    for (auto _ : state) bare_spawn();
}

void BM_CapturedRun(benchmark::State& state) {
    for (auto _ : state) captured_run();
}

// Both, one after the other in each iteration, so that the machine's noise
// falls on both alike; the ratio of their total times is the figure.
void BM_CapturedOverBare(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{}, captured{};
    for (auto _ : state) {
        auto start = Clock::now();
        bare_spawn();
        auto middle = Clock::now();
        captured_run();
        auto end = Clock::now();
        bare += middle - start;
        captured += end - middle;
    }
    auto micros = [&](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["bare_us"] = micros(bare);
    state.counters["captured_us"] = micros(captured);
    state.counters["ratio"] = micros(captured) / micros(bare);
}

BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CapturedRun)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CapturedOverBare)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
