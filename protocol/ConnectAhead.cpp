/*
 * Keeps up to the wanted number of connections ready or being made, using worker threads that
 * share one queue guarded by m_lock. setWanted sets that number and wakes the workers. Each worker
 * connects outside the lock and appends the stream with its creation time. take hands out the
 * oldest stream that has not aged out and is still idle-intact.
 */
#include "protocol/ConnectAhead.h"

#include <QLoggingCategory>
#include <algorithm>

namespace ov {

namespace {
Q_LOGGING_CATEGORY(lcAhead, "ov.protocol.ahead")
// After a failed connect, the connector waits this long before the next one.
constexpr auto kBackOff = std::chrono::milliseconds(200);
} // namespace

// A negative bound becomes 0, so no thread starts and take always returns false.
ConnectAhead::ConnectAhead(Target target, int bound) : m_target(std::move(target)), m_bound(std::max(0, bound))
{
    const int n = std::min(m_bound, kConnectors);
    m_threads.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        m_threads.emplace_back([this] { connector(); });
}

ConnectAhead::~ConnectAhead()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    // Cancelling aborts connects under way, so join need not wait out their time-outs.
    m_cancel->cancel();
    m_wake.notify_all();
    for (std::thread &t : m_threads)
        t.join();
    m_ready.clear();
}

void ConnectAhead::setWanted(int n)
{
    {
        std::lock_guard lock(m_lock);
        m_wanted = std::clamp(n, 0, m_bound);
        // Fewer wanted: the oldest go first.
        while (int(m_ready.size()) > m_wanted)
            m_ready.pop_front();
    }
    m_wake.notify_all();
}

int ConnectAhead::readyCount() const
{
    std::lock_guard lock(m_lock);
    return int(m_ready.size());
}

int ConnectAhead::connectingCount() const
{
    std::lock_guard lock(m_lock);
    return m_connecting;
}

void ConnectAhead::pruneLocked(std::chrono::steady_clock::time_point now)
{
    // Streams are queued in the order made, so every expired one sits at the front.
    while (!m_ready.empty() && now - m_ready.front().made > std::chrono::milliseconds(kMaxIdleMs))
        m_ready.pop_front();
}

bool ConnectAhead::take(NetStream &stream)
{
    std::unique_ptr<NetStream> taken;
    {
        std::lock_guard lock(m_lock);
        pruneLocked(std::chrono::steady_clock::now());
        while (!m_ready.empty()) {
            std::unique_ptr<NetStream> next = std::move(m_ready.front().stream);
            m_ready.pop_front();
            // A stream failing idleIntact is discarded and the next is tried.
            if (next->idleIntact()) {
                taken = std::move(next);
                break;
            }
        }
    }
    // Taking frees a slot, so one connector may start a replacement.
    m_wake.notify_one();
    if (!taken)
        return false;
    stream.takeConnection(*taken);
    // taken now holds what stream had: closed with it.
    return true;
}

void ConnectAhead::connector()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // The timed wake also lets an idle connector prune and replace aged streams without a
        // signal.
        m_wake.wait_for(lock, std::chrono::milliseconds(kMaxIdleMs / 2),
                        [this] { return m_stop || int(m_ready.size()) + m_connecting < m_wanted; });
        if (m_stop)
            return;
        pruneLocked(std::chrono::steady_clock::now());
        if (int(m_ready.size()) + m_connecting >= m_wanted)
            continue;
        ++m_connecting;
        // The connect runs unlocked while m_connecting counts it, keeping other connectors from
        // overshooting m_wanted.
        lock.unlock();
        auto stream = std::make_unique<NetStream>();
        stream->setCancelToken(m_cancel);
        bool ok = true;
        try {
            stream->connectTo(m_target.host, m_target.port, m_target.timeoutMs, m_target.tls, m_target.tlsOptions);
        } catch (const std::exception &e) {
            ok = false;
            if (!m_cancel->isCancelled()) {
                ++m_failures;
                qCDebug(lcAhead) << "connect ahead failed:" << e.what();
            }
        }
        lock.lock();
        --m_connecting;
        // Nobody waits for a ready connection (a taker that finds none connects itself), so no
        // other thread is woken here.
        if (ok && !m_stop)
            m_ready.push_back(Ready{std::move(stream), std::chrono::steady_clock::now()});
        else if (!ok)
            m_wake.wait_for(lock, kBackOff, [this] { return m_stop; });
    }
}

} // namespace ov
