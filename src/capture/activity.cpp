/*
 * Grants claims by counting the live ones of each kind behind one mutex, and refuses a kind while
 * the other's count is above zero. The guard and its claims share the counts, so a claim may
 * outlive its guard.
 */
#include "capture/activity.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

namespace capture {

struct ActivityClaim::Counts {
    std::mutex mutex;
    std::array<std::size_t, 2> held{};
};

namespace {

std::size_t index_of(Activity kind) {
    return kind == Activity::Meeting ? 0 : 1;
}

Activity other_than(Activity kind) {
    return kind == Activity::Meeting ? Activity::FileJob : Activity::Meeting;
}

}  // namespace

ActivityClaim::ActivityClaim(std::shared_ptr<Counts> counts, Activity kind)
    : counts_(std::move(counts)), kind_(kind) {}

ActivityClaim::~ActivityClaim() {
    std::lock_guard held(counts_->mutex);
    --counts_->held[index_of(kind_)];
}

ActivityGuard::ActivityGuard() : counts_(std::make_shared<ActivityClaim::Counts>()) {}

std::variant<ActivityHold, ActivityBusy> ActivityGuard::claim(Activity kind) {
    std::lock_guard held(counts_->mutex);
    // Check and increment happen under one lock; otherwise a meeting and a file job could both see
    // zero.
    if (counts_->held[index_of(other_than(kind))] > 0)
        return ActivityBusy{other_than(kind)};
    ++counts_->held[index_of(kind)];
    // make_shared cannot reach the private constructor; the guard can, as a friend.
    return ActivityHold(new ActivityClaim(counts_, kind));
}

bool ActivityGuard::held(Activity kind) const {
    std::lock_guard held(counts_->mutex);
    return counts_->held[index_of(kind)] > 0;
}

}  // namespace capture
