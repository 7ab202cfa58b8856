#pragma once
// Connections to one server made before they are needed. The protocol takes a new connection for
// every request, which over a distant link costs a round trip each time; while transfers run,
// the next connections are made beside them and handed out ready, each at most once and never
// after use. The number kept ready is bounded, and a connection left unused too long is closed
// rather than handed out after the server may have given up on it.
#include "platform/CancelToken.h"
#include "protocol/NetStream.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ov {

class ConnectAhead {
public:
    struct Target {
        QString host;
        quint16 port = 0;
        int timeoutMs = 30000;
        bool tls = false;
        TlsOptions tlsOptions;
    };
    // Connections made at once, at most: each connect waits for its own round trip, so as many
    // as are taken per round trip must be under way to keep up.
    static constexpr int kConnectors = 32;
    // A connection not taken within this is closed; servers close idle ones after a few seconds.
    static constexpr int kMaxIdleMs = 2000;

    // Keeps no connection ready until setWanted; never more than bound.
    ConnectAhead(Target target, int bound);
    // Closes every connection still ready and ends the connects in progress at once.
    ~ConnectAhead();
    ConnectAhead(const ConnectAhead &) = delete;
    ConnectAhead &operator=(const ConnectAhead &) = delete;

    const Target &target() const { return m_target; }
    int bound() const { return m_bound; }
    // How many to keep ready (made or being made), within 0..bound.
    void setWanted(int n);
    // Hands a ready connection, never used before, to stream (whose own connection, if any, is
    // closed); false when none is ready, and the caller connects as usual.
    bool take(NetStream &stream);
    // Ready now, and being made.
    int readyCount() const;
    int connectingCount() const;
    // Connects that failed so far: refusals and time-outs tell of trouble on the link or at the
    // server.
    int failures() const { return m_failures; }

private:
    struct Ready {
        std::unique_ptr<NetStream> stream;
        std::chrono::steady_clock::time_point made;
    };
    void connector();
    // Closes the ready connections that waited too long (under m_lock).
    void pruneLocked(std::chrono::steady_clock::time_point now);

    const Target m_target;
    const int m_bound;
    std::shared_ptr<CancelToken> m_cancel = CancelToken::Create();
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Ready> m_ready;
    int m_connecting = 0;
    int m_wanted = 0;
    bool m_stop = false;
    std::atomic<int> m_failures{0};
    std::vector<std::thread> m_threads;
};

} // namespace ov
