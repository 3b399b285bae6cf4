#pragma once

// libFuzzer's timer signal can interrupt a blocking socket call; a harness
// that took the interruption for a refused connection or a closed peer
// reported a fault the program does not have. These retry the call.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace orvanta::fuzzing {

// True once `fd` is connected: an interrupted connect goes on by itself, so
// its outcome is waited for rather than asked for again.
inline bool connected(int fd, const sockaddr* address, socklen_t length) {
    if (::connect(fd, address, length) == 0) return true;
    if (errno != EINTR) return false;
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

inline ssize_t sent(int fd, const void* data, std::size_t size, int flags) {
    ssize_t n = 0;
    do n = ::send(fd, data, size, flags);
    while (n < 0 && errno == EINTR);
    return n;
}

inline ssize_t received(int fd, void* data, std::size_t size, int flags) {
    ssize_t n = 0;
    do n = ::recv(fd, data, size, flags);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace orvanta::fuzzing
