#pragma once
// A stop request one thread hands to work running on another. Setting it also wakes every socket
// wait that watches it, so a blocked connect, read or write ends at once instead of at its
// time-out. Shared between the party that may stop the work and the work (a client, a worker).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ov {

class CancelToken {
public:
    CancelToken();
    ~CancelToken();
    CancelToken(const CancelToken &) = delete;
    CancelToken &operator=(const CancelToken &) = delete;

    static std::shared_ptr<CancelToken> Create() { return std::make_shared<CancelToken>(); }

    // Safe from any thread at any time; repeated calls are harmless. Not from a signal handler
    // (the Terminal seam turns Ctrl+C into a normal call).
    void cancel();
    // Back to "go on" (a paused task that resumes). Work started after this is not stopped.
    void reset();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // For the platform's socket waits: a handle that is signalled while the token is set.
    std::intptr_t waitHandle() const { return m_handle; }

private:
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::intptr_t m_handle = -1;
};

} // namespace ov
