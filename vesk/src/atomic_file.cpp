#include "atomic_file.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "clock.hpp"
#include "durable_file.hpp"
#include "platform.hpp"

namespace vesk {

namespace fs = std::filesystem;

namespace {

// Windows refuses to replace a file that another process has open for a
// moment (say, a perch record being read); such a refusal passes quickly.
bool rename_patiently(const fs::path& from, const fs::path& to) {
    constexpr int kAttempts = 20;
    constexpr auto kPause = std::chrono::milliseconds(10);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (durable::rename_flushed(from, to)) {
            return true;
        }
        std::this_thread::sleep_for(kPause);
    }
    return false;
}

}  // namespace

std::string unique_name_part() {
    static std::uint64_t calls_in_this_process = 0;
    ++calls_in_this_process;
    return zero_padded(platform::current_process_id(), 10) + "-" + zero_padded(calls_in_this_process, 6);
}

bool write_file_atomically(const fs::path& dir, const std::string& final_name, std::string_view bytes) {
    const fs::path temporary = dir / platform::path_from_utf8(".tmp-" + unique_name_part() + "-" + final_name);
    // Flushed before the rename: once the name is in place, so are the bytes.
    if (!durable::write_flushed(temporary, bytes) ||
        !rename_patiently(temporary, dir / platform::path_from_utf8(final_name))) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

bool read_whole_file(const fs::path& file, std::string& content) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace vesk
