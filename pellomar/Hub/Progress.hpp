#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pellomar::hub {

// A tree of progress counts. A child stands for a number of its parent's
// units ("pending" units): while it runs its fraction counts towards the
// parent's fraction, and once it reaches its total those units count as
// completed in the parent. Safe to read from other threads while updated.
class Progress {
public:
    // User-information key of the latest transfer speed, in bytes per second.
    static constexpr const char* throughputKey = "throughput";

    explicit Progress(std::int64_t totalUnitCount = 0);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A child of `parent` worth `pendingUnitCount` of its units.
    static std::shared_ptr<Progress> child(Progress& parent, std::int64_t totalUnitCount,
                                           std::int64_t pendingUnitCount);

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    // The units done here plus the pending units of finished children.
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t count);
    // (completed + the children's partial shares) / total; 0 when the
    // total is 0, at most 1.
    double fractionCompleted() const;
    bool isFinished() const;

    std::optional<double> userInfo(const std::string& key) const;
    void setUserInfo(const std::string& key, double value);

private:
    void addChild(std::shared_ptr<Progress> child, std::int64_t pendingUnitCount);

    struct Child {
        std::shared_ptr<Progress> progress;
        std::int64_t pending = 0;
    };

    mutable std::mutex mutex_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    std::vector<Child> children_;
    std::map<std::string, double> userInfo_;
};

}  // namespace pellomar::hub
