// The bundled vesk's wake latency: from the return of a normal send to the
// exit of a waiting `poll --once`, over 50 rounds; and the CPU a poll uses
// while it waits idle for 10 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

#include "process/process.h"
#include "vesk_command.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

process::Command vesk(const fs::path& home, std::vector<std::string> args) {
    return vesk_in_home(BUNDLED_VESK, home, std::move(args));
}

// Starts a poll and returns once its perch is ready.
process::Child start_poll(const fs::path& home) {
    auto command = vesk(home, {"poll", "bench", "--setup", "--once"});
    command.in = process::Stdio::Null;
    command.out = command.err = process::Stdio::Null;
    auto poll = process::Child::spawn(command);
    auto deadline = Clock::now() + 10s;
    while (!fs::exists(home / ".qbx/veskery/bench/ready") && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // let it settle into its wait
    return poll;
}

double one_wake(const fs::path& home) {
    auto poll = start_poll(home);
    auto send = process::Child::spawn(vesk(home, {"send", "bench", "benchmark"}));
    send.communicate("wake up\n", Clock::now() + 10s);
    auto returned = Clock::now();
    poll.wait_until(Clock::now() + 10s);
    auto woke = Clock::now();
    return std::chrono::duration<double, std::milli>(woke - returned).count();
}

#ifdef __linux__
// User plus system CPU time of a process, in seconds.
double cpu_seconds(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
#endif

}  // namespace

int main() {
    fs::path home = process::make_private_directory(fs::temp_directory_path().string(), "vesk-bench-");
    std::vector<double> latencies;
    for (int round = 0; round < 50; ++round) latencies.push_back(one_wake(home));
    std::sort(latencies.begin(), latencies.end());
    std::printf("wake latency over %zu rounds: median %.1f ms, worst %.1f ms (target: median <= 50 ms)\n",
                latencies.size(), latencies[latencies.size() / 2], latencies.back());

#ifdef __linux__
    auto poll = start_poll(home);
    double before = cpu_seconds(poll.id());
    std::this_thread::sleep_for(10s);
    double used = cpu_seconds(poll.id()) - before;
    std::printf("idle poll CPU over 10 s: %.3f s = %.2f%% of one core (target <= 1%%)\n", used, used / 10 * 100);
#endif
    fs::remove_all(home);
}
