#pragma once
// The one monotonic clock of the server's deadlines and delays.
#include <QtGlobal>
#include <chrono>

namespace ov {

inline qint64 MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace ov
