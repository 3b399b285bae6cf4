/*
 * Keeps unit counts for a tree of tasks, each node under its own mutex, and works out totals on
 * demand by walking down through the children. A child's change is not pushed upwards; the parent
 * sees it at its next read.
 */
#include "pellomar/Hub/Progress.hpp"

#include <algorithm>
#include <utility>

namespace pellomar::hub {

Progress::Progress(std::int64_t totalUnitCount) : total_(totalUnitCount) {}

std::shared_ptr<Progress> Progress::child(Progress& parent, std::int64_t totalUnitCount,
                                          std::int64_t pendingUnitCount) {
    auto made = std::make_shared<Progress>(totalUnitCount);
    parent.addChild(made, pendingUnitCount);
    return made;
}

void Progress::addChild(std::shared_ptr<Progress> child, std::int64_t pendingUnitCount) {
    std::lock_guard lock(mutex_);
    children_.push_back({std::move(child), pendingUnitCount});
}

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void Progress::setTotalUnitCount(std::int64_t count) {
    std::lock_guard lock(mutex_);
    total_ = count;
}

// Locks go parent first, then child; a child never reaches its parent.
std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    std::int64_t done = completed_;
    // A child counts all or nothing here: with 3 units done and a running child worth 5, the
    // result is 3, and it becomes 8 once that child finishes.
    for (const auto& c : children_)
        if (c.progress->isFinished()) done += c.pending;
    return done;
}

void Progress::setCompletedUnitCount(std::int64_t count) {
    std::lock_guard lock(mutex_);
    completed_ = count;
}

bool Progress::isFinished() const {
    std::lock_guard lock(mutex_);
    // A total of zero or less does not count as finished, so a child whose size is not known yet
    // adds nothing to its parent.
    return total_ > 0 && completed_ >= total_;
}

double Progress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    if (total_ <= 0) return 0.0;
    double done = static_cast<double>(completed_);
    // With a total of 10, 3 units done and a child worth 5 at half its work, this gives (3 + 2.5)
    // / 10 = 0.55.
    for (const auto& c : children_) done += static_cast<double>(c.pending) * c.progress->fractionCompleted();
    return std::clamp(done / static_cast<double>(total_), 0.0, 1.0);
}

std::optional<double> Progress::userInfo(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto found = userInfo_.find(key);
    if (found == userInfo_.end()) return std::nullopt;
    return found->second;
}

void Progress::setUserInfo(const std::string& key, double value) {
    std::lock_guard lock(mutex_);
    userInfo_[key] = value;
}

}  // namespace pellomar::hub
