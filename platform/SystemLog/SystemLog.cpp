/*
 * Sends category tags to syslog, or keeps them in a mutex-guarded list in the recording variant.
 */
#include "platform/SystemLog/SystemLog.hpp"

#include <syslog.h>

#include <climits>

namespace orvanta::platform {

Syslog::Syslog() {
    // openlog keeps the ident pointer: it must outlive every later syslog call.
    static const char ident[] = "orvanta";
    static std::once_flag once;
    std::call_once(once, [] { ::openlog(ident, LOG_PID, LOG_USER); });
}

void Syslog::info(std::string_view category) {
    // A string_view need not end in a null, so its length goes along as the precision, which
    // printf formats take as an int.
    const int length = category.size() > INT_MAX ? INT_MAX : static_cast<int>(category.size());
    ::syslog(LOG_INFO, "[%.*s]", length, category.data());
}

std::shared_ptr<Syslog> Syslog::shared() {
    static const std::shared_ptr<Syslog> instance = std::make_shared<Syslog>();
    return instance;
}

void RecordingSystemLog::info(std::string_view category) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(category);
}

// Returns a copy, which stays valid while other threads go on logging.
std::vector<std::string> RecordingSystemLog::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace orvanta::platform
