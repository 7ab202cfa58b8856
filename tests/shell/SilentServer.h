#pragma once
// A peer that takes connections and never answers: the client's waits run until it gives up or
// is cancelled.
#include "tests/support/Loopback.h"

#include <QDeadlineTimer>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ov::test {

class SilentServer {
public:
    SilentServer() : m_listen(ListenLoopback(m_port)) {}
    ~SilentServer()
    {
        for (int fd : m_accepted)
            ::close(fd);
        ::close(m_listen);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    quint16 port() const { return m_port; }

    // Takes the next connection: true when a client connected before the deadline.
    bool acceptWithin(int ms)
    {
        const int fd = AcceptWithin(m_listen, ms);
        if (fd < 0)
            return false;
        m_accepted.push_back(fd);
        return true;
    }

    // Waits until the client closes the connection taken last (reading what it sends): true when
    // that happened before the deadline.
    bool closedWithin(int ms)
    {
        if (m_accepted.empty())
            return false;
        const int fd = m_accepted.back();
        const QDeadlineTimer deadline(ms);
        char buffer[4096];
        while (!deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                return false;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return true; // closed (or reset) by the client
        }
        return false;
    }

private:
    quint16 m_port = 0;
    int m_listen;
    std::vector<int> m_accepted;
};

} // namespace ov::test
