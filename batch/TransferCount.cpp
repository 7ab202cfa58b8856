#include "batch/TransferCount.h"

#include <algorithm>

namespace ov {

TTransferCount::TTransferCount(int start, int bound, bool fixed)
    : m_current(std::max(1, start)), m_bound(std::max(1, bound)), m_fixed(fixed)
{
    if (m_fixed)
        m_bound = std::max(m_bound, m_current);
    m_current = std::min(m_current, m_bound);
}

void TTransferCount::Window(int files, double seconds)
{
    if (m_fixed || seconds <= 0)
        return;
    const double rate = files / seconds;
    const int previous = m_lastCount;
    const double previousRate = m_lastRate;
    m_lastCount = m_current;
    m_lastRate = rate;
    if (previous > 0 && m_current > previous && rate < previousRate * (1 + kGain)) {
        // The last growth brought nothing: back to the count before it, and stay a while.
        m_current = previous;
        m_lastRate = previousRate;
        m_lastCount = previous;
        m_hold = kHoldWindows;
        return;
    }
    if (m_hold > 0) {
        --m_hold;
        return;
    }
    // Half as many again: a distant link reaches its count in a few windows.
    m_current = std::min(m_bound, m_current + std::max(1, m_current / 2));
}

void TTransferCount::Trouble()
{
    if (m_fixed)
        return;
    m_current = std::max(1, m_current / 2);
    m_lastRate = 0;
    m_lastCount = 0;
    m_hold = kHoldWindows;
}

} // namespace ov
