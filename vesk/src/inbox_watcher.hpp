// Sleeping until an inbox may have changed, without spinning: inotify on
// Linux, a change notification on Windows, a short sleep elsewhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace vesk {

class InboxWatcher {
public:
    // Starts watching at once, so that a change made between this call and
    // the first wait() still ends that wait.
    explicit InboxWatcher(std::filesystem::path inbox);
    ~InboxWatcher();
    InboxWatcher(const InboxWatcher&) = delete;
    InboxWatcher& operator=(const InboxWatcher&) = delete;

    // Returns when the inbox may have changed, or after `longest` at the latest.
    // It may also return early for no reason; callers look and wait again.
    void wait(std::chrono::milliseconds longest);

private:
    struct Native;
    std::filesystem::path inbox_;
    std::unique_ptr<Native> native_;
};

}  // namespace vesk
