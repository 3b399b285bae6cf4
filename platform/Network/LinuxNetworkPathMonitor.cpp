/*
 * Watches whether the machine has a usable default route and reports changes to a handler from a
 * background thread. The thread reads the two route tables, delivers the path if it is new, then
 * sleeps in poll() until a netlink message, a wake-up or the poll interval sends it round again.
 * start(), recheck() and cancel() steer it through flags under a mutex and an eventfd. The state
 * lives in a shared Impl that the thread also owns, so it can outlast the monitor.
 */
#include "platform/Network/LinuxNetworkPathMonitor.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Files/UniqueFd.hpp"

namespace orvanta::platform::network {

namespace {

constexpr std::uint32_t kRouteUp = 0x0001;      // RTF_UP
constexpr std::uint32_t kRouteReject = 0x0200;  // RTF_REJECT

// Splits on runs of blanks. The views point into the line, so the table's text must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

std::optional<std::uint64_t> hex(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be hex digits: trailing characters, an empty field or a value beyond 64
    // bits give nothing.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

template <class Fn>
void forEachLine(std::string_view table, Fn&& fn) {
    while (!table.empty()) {
        auto newline = table.find('\n');
        std::string_view line = table.substr(0, newline);
        fn(line);
        if (newline == std::string_view::npos) break;
        table.remove_prefix(newline + 1);
    }
}

bool usableRoute(std::string_view iface, std::uint64_t flags) {
    // The flags are a bit set: 0x0003 has the up bit and passes, while 0x0201 is up but rejects
    // traffic and fails.
    return iface != "lo" && (flags & kRouteUp) != 0 && (flags & kRouteReject) == 0;
}

bool ipv4Default(std::string_view table) {
    bool found = false;
    forEachLine(table, [&](std::string_view line) {
        auto f = fields(line);
        // Skips the heading and short lines; the fields used are 0 interface, 1 destination, 3
        // flags and 7 mask.
        if (f.size() < 8 || f[0] == "Iface") return;
        auto destination = hex(f[1]);
        auto flags = hex(f[3]);
        auto mask = hex(f[7]);
        if (destination && flags && mask && *destination == 0 && *mask == 0 && usableRoute(f[0], *flags)) found = true;
    });
    return found;
}

bool ipv6Default(std::string_view table) {
    bool found = false;
    forEachLine(table, [&](std::string_view line) {
        auto f = fields(line);
        if (f.size() < 10 || f[0].size() != 32) return;
        // The destination is 32 hex digits, too wide for the 64-bit hex(), so it is tested as
        // text. The prefix length must also be 0, since ::/1 has the same digits.
        if (f[0].find_first_not_of('0') != std::string_view::npos) return;
        auto prefix = hex(f[1]);
        auto flags = hex(f[8]);
        if (prefix && flags && *prefix == 0 && usableRoute(f[9], *flags)) found = true;
    });
    return found;
}

std::string readTable(const std::filesystem::path& path) {
    std::ifstream in(path);
    // An unreadable table counts as empty, so with both unreadable the path is unsatisfied.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool hasDefaultRoute(std::string_view ipv4RouteTable, std::string_view ipv6RouteTable) {
    return ipv4Default(ipv4RouteTable) || ipv6Default(ipv6RouteTable);
}

struct LinuxNetworkPathMonitor::Impl {
    Options options;

    // Guards the fields that callers and the thread share. The options are read without it, as
    // they do not change once the thread runs.
    mutable std::mutex mutex;
    UpdateHandler handler;
    std::optional<NetworkPath> current;
    std::optional<NetworkPath> lastDelivered;
    bool running = false;
    bool cancelled = false;
    // Set by a repeated start() to have the present path delivered once more, even if unchanged.
    bool reportAgain = false;
    files::UniqueFd wake;
    std::thread thread;

    explicit Impl(Options o) : options(std::move(o)) {}

    NetworkPath read() const {
        bool up = hasDefaultRoute(readTable(options.ipv4Routes), readTable(options.ipv6Routes));
        return NetworkPath{up ? PathStatus::satisfied : PathStatus::unsatisfied, false, false};
    }

    void signal() const {
        if (!wake.valid()) return;
        std::uint64_t one = 1;
        // The eventfd adds up writes, so several signals before the thread wakes merge into one
        // extra round.
        [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    }

    void run() {
        // Linux limits thread names to 15 characters plus the terminator, and a longer one would
        // be refused.
        std::string name = options.label.substr(0, 15);
        ::pthread_setname_np(::pthread_self(), name.c_str());

        files::UniqueFd link;
        if (options.listenToNetlink) {
            // Subscribed before the first read of the tables, so a change right after that read
            // still wakes the loop.
            link = files::UniqueFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
            if (link.valid()) {
                sockaddr_nl address{};
                address.nl_family = AF_NETLINK;
                address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR |
                                    RTMGRP_IPV6_IFADDR;
                // Without the socket the loop still works, but notices changes only at the poll
                // interval or on a signal.
                if (::bind(link.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    link = files::UniqueFd();
            }
        }

        for (;;) {
            NetworkPath path = read();
            UpdateHandler deliver;
            {
                std::lock_guard lock(mutex);
                // Checked in every round before delivery, so a cancel() made during the wait ends
                // the thread without another report.
                if (cancelled) return;
                current = path;
                if (!lastDelivered || *lastDelivered != path || reportAgain) {
                    lastDelivered = path;
                    // Copied so that the handler runs unlocked and may call currentPath(), start()
                    // or cancel(), which take the mutex.
                    deliver = handler;
                }
                reportAgain = false;
            }
            if (deliver) deliver(path);

            pollfd fds[2] = {{wake.get(), POLLIN, 0}, {link.get(), POLLIN, 0}};
            const nfds_t count = link.valid() ? 2 : 1;
            int ready = ::poll(fds, count, static_cast<int>(options.pollInterval.count()));
            if (ready < 0 && errno != EINTR) {
                // Nothing sensible to wait on: fall back to sleeping between reads.
                std::this_thread::sleep_for(options.pollInterval);
            }
            if (fds[0].revents & POLLIN) {
                // Reading resets the counter; otherwise poll() would return at once in every later
                // round.
                std::uint64_t count64 = 0;
                [[maybe_unused]] auto n = ::read(wake.get(), &count64, sizeof count64);
            }
            if (count == 2 && (fds[1].revents & POLLIN)) {
                char buffer[8192];
                // The messages serve only as a hint that something changed, as the tables are read
                // again anyway. Emptying the queue turns a burst of them into one round.
                while (::recv(link.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
                }
            }
        }
    }
};

LinuxNetworkPathMonitor::LinuxNetworkPathMonitor() : LinuxNetworkPathMonitor(Options{}) {}

LinuxNetworkPathMonitor::LinuxNetworkPathMonitor(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

LinuxNetworkPathMonitor::~LinuxNetworkPathMonitor() { cancel(); }

void LinuxNetworkPathMonitor::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

void LinuxNetworkPathMonitor::start() {
    std::lock_guard lock(impl_->mutex);
    // Cancelling is final: a cancelled monitor cannot be started again.
    if (impl_->cancelled) return;
    if (impl_->running) {
        impl_->reportAgain = true;
        impl_->signal();
        return;
    }
    // Created before the thread, which uses it without the lock.
    impl_->wake = files::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    impl_->running = true;
    // The lambda's copy of the pointer keeps Impl alive when a handler destroys the monitor.
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
}

void LinuxNetworkPathMonitor::cancel() {
    std::thread thread;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->cancelled = true;
        impl_->signal();
        // Taken out under the lock so that just one caller gets to join it. The join itself must
        // happen unlocked, because the loop needs the mutex to see the flag.
        thread = std::move(impl_->thread);
    }
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // Cancelled from its own handler: the loop ends as soon as it returns.
        thread.detach();
        return;
    }
    thread.join();
}

std::optional<NetworkPath> LinuxNetworkPathMonitor::currentPath() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

void LinuxNetworkPathMonitor::recheck() {
    std::lock_guard lock(impl_->mutex);
    // Only wakes the loop: the handler hears of it if the path has changed. Before start() there
    // is no eventfd and this does nothing.
    impl_->signal();
}

}  // namespace orvanta::platform::network
