#include "atomic_file.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "clock.hpp"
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
        std::error_code error;
        fs::rename(from, to, error);
        if (!error) {
            return true;
        }
        std::this_thread::sleep_for(kPause);
    }
    return false;
}

}  // namespace

std::string unique_ordered_stem() {
    static std::uint64_t calls_in_this_process = 0;
    ++calls_in_this_process;
    return zero_padded(nanoseconds_since_epoch(), 20) + "-" + zero_padded(platform::current_process_id(), 10) + "-" +
           zero_padded(calls_in_this_process, 6);
}

bool write_file_atomically(const fs::path& dir, const std::string& final_name, std::string_view bytes) {
    const fs::path temporary = dir / platform::path_from_utf8(".tmp-" + unique_ordered_stem() + "-" + final_name);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    if (!rename_patiently(temporary, dir / platform::path_from_utf8(final_name))) {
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
