#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform {

// The system log mirror of the program's own diagnostic log. It receives only
// a category tag: the system log is readable by other users and does not
// redact, so message text stays in the private log file.
class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void info(std::string_view category) = 0;
};

// syslog(3) under the ident "orvanta" (facility user, with the process id).
class Syslog final : public SystemLog {
public:
    Syslog();
    void info(std::string_view category) override;
    // One process-wide mirror.
    static std::shared_ptr<Syslog> shared();
};

// A fake for tests: keeps the categories it was given.
class RecordingSystemLog final : public SystemLog {
public:
    void info(std::string_view category) override;
    std::vector<std::string> entries() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace orvanta::platform
