// The bundled vesk's throughput: messages per second through `send` and
// through `poll --once`, for the shipped vesk (every message file flushed
// before its rename, the directory after) and for a bench-only build of the
// same sources with the flushes compiled out. The two run in alternate
// rounds in one process, so that a noisy machine moves both alike; the
// medians and their ratio are reported.
//
//   bench_vesk_throughput [DIRECTORY]
//
// The homes are made under DIRECTORY (default: the temporary directory). The
// flushes cost only where the file system writes to a disk: a tmpfs shows
// almost none, so the report names the file system.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "process/process.h"
#include "vesk_command.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 5;
constexpr int kBatch = 200;       // sends, then one poll hands all of them over
constexpr int kRoundTrips = 100;  // one send and one poll per message

struct Variant {
    const char* name;
    const char* program;
    std::vector<double> sends_per_second;
    std::vector<double> batch_polled_per_second;
    std::vector<double> round_trips_per_second;
};

// Runs vesk to its end; its standard output, or an exception when it failed.
std::string run(const char* program, const fs::path& home, std::vector<std::string> args, std::string_view input = {}) {
    auto child = process::Child::spawn(vesk_in_home(program, home, std::move(args)));
    auto output = child.communicate(input, Clock::now() + 60s);
    if (!child.wait().success()) throw std::runtime_error("vesk failed: " + output.err);
    return output.out;
}

std::size_t messages_in(const std::string& poll_output) {
    std::size_t count = 0;
    for (auto at = poll_output.find("__REPLY_TO__:"); at != std::string::npos;
         at = poll_output.find("__REPLY_TO__:", at + 1))
        ++count;
    return count;
}

double per_second(int count, Clock::time_point since) {
    return count / std::chrono::duration<double>(Clock::now() - since).count();
}

void one_round(Variant& variant, const fs::path& parent) {
    const fs::path home = process::make_private_directory(parent.string(), "vesk-throughput-");
    run(variant.program, home, {"setup", "bench"});
    const std::string body = "a message of a typical length for a note between two sessions\n";

    auto started = Clock::now();
    for (int i = 0; i < kBatch; ++i) run(variant.program, home, {"send", "bench", "sender"}, body);
    variant.sends_per_second.push_back(per_second(kBatch, started));

    started = Clock::now();
    std::size_t received = 0;
    while (received < kBatch) received += messages_in(run(variant.program, home, {"poll", "bench", "--once"}));
    variant.batch_polled_per_second.push_back(per_second(kBatch, started));

    started = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        run(variant.program, home, {"send", "bench", "sender"}, body);
        run(variant.program, home, {"poll", "bench", "--once"});
    }
    variant.round_trips_per_second.push_back(per_second(kRoundTrips, started));
    process::remove_directory_tree(home.string());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string file_system_of(const fs::path& dir) {
#ifdef __linux__
    struct statfs info {};
    if (statfs(dir.c_str(), &info) != 0) return "unknown";
    switch (info.f_type) {
        case 0xEF53:
            return "ext2/3/4";
        case 0x01021994:
            return "tmpfs (flushes cost nothing here)";
        case 0x58465342:
            return "xfs";
        case 0x9123683E:
            return "btrfs";
        case 0x794C7630:
            return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "type 0x%lx", static_cast<unsigned long>(info.f_type));
            return hex;
        }
    }
#else
    (void)dir;
    return "unknown";
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    Variant flushed{"with flushes (shipped)", BUNDLED_VESK, {}, {}, {}};
    Variant unflushed{"without flushes (bench build)", VESK_WITHOUT_FLUSHES_BIN, {}, {}, {}};
    for (int round = 0; round < kRounds; ++round) {
        // Alternate which goes first, so neither always meets a warmer cache.
        one_round(round % 2 == 0 ? flushed : unflushed, parent);
        one_round(round % 2 == 0 ? unflushed : flushed, parent);
    }
    std::printf("vesk throughput under %s (%s), medians of %d rounds\n", parent.string().c_str(),
                file_system_of(parent).c_str(), kRounds);
    for (const Variant* variant : {&flushed, &unflushed}) {
        std::printf(
            "  %-30s send: %7.1f msg/s   poll --once (%d waiting): %8.1f msg/s   send+poll one by one: %6.1f msg/s\n",
            variant->name, median(variant->sends_per_second), kBatch, median(variant->batch_polled_per_second),
            median(variant->round_trips_per_second));
    }
    std::printf("  with/without flushes: send %.2f, poll %.2f, one by one %.2f\n",
                median(flushed.sends_per_second) / median(unflushed.sends_per_second),
                median(flushed.batch_polled_per_second) / median(unflushed.batch_polled_per_second),
                median(flushed.round_trips_per_second) / median(unflushed.round_trips_per_second));
}
