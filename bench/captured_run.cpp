// The cost of one captured run (standard input written, both outputs read,
// the child waited for) against a bare spawn-and-wait of the same program
// with no pipes. The ratio of the two means is printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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

void BM_BareSpawn(benchmark::State& state) {
#ifndef _WIN32
    char* argv[] = {const_cast<char*>(trivial_program.c_str()), nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        int status;
        waitpid(pid, &status, 0);
    }
#else
    process::Command command{trivial_program, {}, {}, {}, process::Stdio::Null, process::Stdio::Null,
                             process::Stdio::Null};
    for (auto _ : state) process::Child::spawn(command).wait();
#endif
}

void BM_CapturedRun(benchmark::State& state) {
    process::Command command;
    command.program = trivial_program;
    command.env_set = {{"HOME", "/tmp/h"}, {"USERPROFILE", "/tmp/h"}, {"QBX_HOME", "/tmp/h/.qbx"}};
    command.in = command.out = command.err = process::Stdio::Pipe;
    const std::string input = "hello world\n";
    for (auto _ : state) {
        auto child = process::Child::spawn(command);
        auto output = child.communicate(input, std::nullopt);
        benchmark::DoNotOptimize(output);
        benchmark::DoNotOptimize(child.wait());
    }
}

BENCHMARK(BM_BareSpawn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_CapturedRun)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseRealTime();

// Prints the ratio of the captured run's mean to the bare spawn's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "mean") means_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double bare = means_["BM_BareSpawn"], captured = means_["BM_CapturedRun"];
        if (bare > 0 && captured > 0)
            std::printf("\ncaptured run / bare spawn = %.3f (target <= 1.05)\n", captured / bare);
    }

private:
    std::map<std::string, double> means_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
