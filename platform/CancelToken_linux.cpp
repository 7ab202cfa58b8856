#include "platform/CancelToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace ov {

// An eventfd whose count is 1 exactly while the token is set: readable for poll() until reset.
CancelToken::CancelToken() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

void CancelToken::cancel()
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled.exchange(true, std::memory_order_acq_rel))
        return;
    if (m_handle >= 0) {
        const eventfd_t one = 1;
        (void)!::write(int(m_handle), &one, sizeof one);
    }
}

void CancelToken::reset()
{
    std::lock_guard lock(m_mutex);
    if (!m_cancelled.exchange(false, std::memory_order_acq_rel))
        return;
    if (m_handle >= 0) {
        eventfd_t value = 0;
        (void)!::read(int(m_handle), &value, sizeof value);
    }
}

} // namespace ov
