#pragma once
// The fuzz input as a peer would send it: a connected socket that holds exactly these bytes and
// then reports the end, so that the production readers read it through their own code.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::fuzz {

// Inputs up to this size fit the socket's buffer, so that one thread can write and then read.
constexpr std::size_t kMaxSocketInput = 64 * 1024;

// The reading end, or -1 when the input is too large or the socket cannot be made.
inline int SocketHolding(const std::uint8_t *data, std::size_t size)
{
    if (size > kMaxSocketInput)
        return -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    const int room = int(kMaxSocketInput * 4);
    setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(ends[0], data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return -1;
        }
        done += std::size_t(n);
    }
    ::close(ends[0]);
    return ends[1];
}

} // namespace ov::fuzz
