// The parts of Child that are the same on every platform.
#include "process_internal.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace process {

namespace {
std::mutex live_mutex;
std::set<Child::Impl*> live_children;
bool refusing = false;
}  // namespace

bool live::refusing_spawns() {
    std::lock_guard lock(live_mutex);
    return refusing;
}

void live::add(Child::Impl& child) {
    std::lock_guard lock(live_mutex);
    live_children.insert(&child);
    if (refusing) kill_group(child);
}

void live::remove(Child::Impl& child) {
    std::lock_guard lock(live_mutex);
    live_children.erase(&child);
}

std::vector<long> live::ids() {
    std::lock_guard lock(live_mutex);
    std::vector<long> ids;
    for (const Child::Impl* child : live_children) ids.push_back(id_of(*child));
    return ids;
}

void terminate_all_children() {
    std::lock_guard lock(live_mutex);
    refusing = true;
    for (Child::Impl* child : live_children) live::kill_group(*child);
}

bool run_within(std::function<void()> work, Clock::duration limit) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        work();
        std::lock_guard lock(shared->mutex);
        shared->done = true;
        shared->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    return shared->done_signal.wait_for(lock, limit, [&] { return shared->done; });
}

// The child this one held goes as a destroyed Child goes: out of the
// registry, its group or job killed, reaped (a defaulted assignment would
// only free it). swap, not assignment, keeps Impl an incomplete type here.
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child replaced(std::move(*this));
        impl_.swap(other.impl_);
    }
    return *this;
}

Output Child::communicate(std::string_view input, std::optional<Clock::time_point> deadline,
                          Clock::duration grace) {
    Bytes out;
    Bytes err;
    Ending ending = communicate_into(input, deadline, out, err, grace);
    return Output{out.joined(), err.joined(), ending.timed_out, ending.pipes_left_open};
}

}  // namespace process
