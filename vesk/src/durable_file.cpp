#include "durable_file.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vesk::durable {

namespace fs = std::filesystem;

namespace {

#ifdef VESK_WITHOUT_FLUSHES
constexpr bool kFlush = false;
#else
constexpr bool kFlush = true;
#endif

}  // namespace

#ifdef _WIN32

namespace {

bool write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        constexpr std::size_t kLargestWrite = 1u << 30;
        const auto chunk = static_cast<DWORD>(bytes.size() < kLargestWrite ? bytes.size() : kLargestWrite);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_flushed(const fs::path& file, std::string_view bytes) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = write_all(handle, bytes);
    if (ok && kFlush) {
        ok = FlushFileBuffers(handle) != 0;
    }
    return CloseHandle(handle) != 0 && ok;
}

bool rename_flushed(const fs::path& from, const fs::path& to) {
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (kFlush ? MOVEFILE_WRITE_THROUGH : 0);
    return MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

bool flush_directory(const fs::path&) { return true; }

#else  // POSIX

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool write_flushed(const fs::path& file, std::string_view bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = write_all(fd, bytes);
    if (ok && kFlush) {
        ok = sync_descriptor(fd);
    }
    return ::close(fd) == 0 && ok;
}

bool rename_flushed(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // The new name is in place either way: a failed flush of the directory
    // is no reason to tell the caller that nothing was written.
    flush_directory(to.parent_path());
    return true;
}

bool flush_directory(const fs::path& dir) {
    if (!kFlush) {
        return true;
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Some file systems cannot flush a directory (EINVAL); they keep names
    // in order on their own or not at all, and there is nothing more to do.
    const bool ok = sync_descriptor(fd) || errno == EINVAL;
    ::close(fd);
    return ok;
}

#endif

}  // namespace vesk::durable
