#include "inbox_watcher.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vesk {

namespace {

// Where no notification is to be had, look this often.
constexpr std::chrono::milliseconds kFallbackInterval{15};

void sleep_fallback(std::chrono::milliseconds longest) {
    std::this_thread::sleep_for(std::min(longest, kFallbackInterval));
}

}  // namespace

#if defined(_WIN32)

struct InboxWatcher::Native {
    HANDLE change = INVALID_HANDLE_VALUE;
};

namespace {

HANDLE open_change_notification(const std::filesystem::path& inbox) {
    // File names appearing, vanishing or renamed: that is how messages arrive.
    return FindFirstChangeNotificationW(inbox.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
}

}  // namespace

InboxWatcher::InboxWatcher(std::filesystem::path inbox)
    : inbox_(std::move(inbox)), native_(std::make_unique<Native>()) {
    native_->change = open_change_notification(inbox_);
}

InboxWatcher::~InboxWatcher() {
    if (native_->change != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(native_->change);
    }
}

void InboxWatcher::wait(std::chrono::milliseconds longest) {
    if (native_->change == INVALID_HANDLE_VALUE) {
        native_->change = open_change_notification(inbox_);
        if (native_->change == INVALID_HANDLE_VALUE) {
            sleep_fallback(longest);
            return;
        }
    }
    const DWORD outcome = WaitForSingleObject(native_->change, static_cast<DWORD>(longest.count()));
    if (outcome == WAIT_OBJECT_0) {
        // Re-arm before the caller looks, so nothing after that look is missed.
        if (!FindNextChangeNotification(native_->change)) {
            FindCloseChangeNotification(native_->change);
            native_->change = INVALID_HANDLE_VALUE;
        }
    } else if (outcome != WAIT_TIMEOUT) {
        sleep_fallback(longest);
    }
}

#elif defined(__linux__)

struct InboxWatcher::Native {
    int fd = -1;
};

namespace {

// Messages arrive by rename; the others tell that the inbox itself went away.
constexpr std::uint32_t kWatchedEvents = IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool add_watch(int fd, const std::filesystem::path& inbox) {
    return inotify_add_watch(fd, inbox.c_str(), kWatchedEvents) >= 0;
}

void drain_events(int fd) {
    alignas(inotify_event) char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

InboxWatcher::InboxWatcher(std::filesystem::path inbox)
    : inbox_(std::move(inbox)), native_(std::make_unique<Native>()) {
    native_->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (native_->fd >= 0 && !add_watch(native_->fd, inbox_)) {
        close(native_->fd);
        native_->fd = -1;
    }
}

InboxWatcher::~InboxWatcher() {
    if (native_->fd >= 0) {
        close(native_->fd);
    }
}

void InboxWatcher::wait(std::chrono::milliseconds longest) {
    if (native_->fd < 0) {
        sleep_fallback(longest);
        return;
    }
    pollfd readable{native_->fd, POLLIN, 0};
    const int outcome = poll(&readable, 1, static_cast<int>(longest.count()));
    if (outcome > 0) {
        drain_events(native_->fd);
        // Renews the watch if the inbox was removed and made again meanwhile;
        // for a watch still in place this changes nothing.
        add_watch(native_->fd, inbox_);
    } else if (outcome < 0 && errno != EINTR) {
        sleep_fallback(longest);
    }
}

#else  // no notification facility in use: watch the directory's modification time

struct InboxWatcher::Native {
    std::filesystem::file_time_type last_seen{};
};

namespace {

std::filesystem::file_time_type modification_time(const std::filesystem::path& dir) {
    std::error_code error;
    const auto stamp = std::filesystem::last_write_time(dir, error);
    return error ? std::filesystem::file_time_type{} : stamp;
}

}  // namespace

InboxWatcher::InboxWatcher(std::filesystem::path inbox)
    : inbox_(std::move(inbox)), native_(std::make_unique<Native>()) {
    native_->last_seen = modification_time(inbox_);
}

InboxWatcher::~InboxWatcher() = default;

void InboxWatcher::wait(std::chrono::milliseconds longest) {
    // A stat per tick is cheaper than listing the inbox per tick; the caller
    // lists only once the directory has changed (or `longest` has passed).
    const auto give_up_at = std::chrono::steady_clock::now() + longest;
    while (std::chrono::steady_clock::now() < give_up_at) {
        sleep_fallback(longest);
        const auto stamp = modification_time(inbox_);
        if (stamp != native_->last_seen) {
            native_->last_seen = stamp;
            return;
        }
    }
}

#endif

}  // namespace vesk
