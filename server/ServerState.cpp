/*
 * Holds what the workers share: pending QR-code logins kept for a few minutes in a hash behind one
 * mutex, a registry that lets one connection at a time receive a partial upload, and image bytes
 * loaded once when the state is built.
 */
#include "server/ServerState.h"

#include "foundation/DateTime.h"
#include "server/Assets.h"
#include "server/Security.h"

#include <chrono>
#include <sys/socket.h>

namespace ov {

namespace {

constexpr double kQrLifetimeDays = 5.0 / (24 * 60); // five minutes
constexpr int kMaxPendingQr = 1000;

} // namespace

void QrLogins::expire(double now)
{
    for (auto it = m_codes.begin(); it != m_codes.end();) {
        if (now - it->created > kQrLifetimeDays)
            it = m_codes.erase(it);
        else
            ++it;
    }
}

QString QrLogins::create()
{
    const double now = DateTime::now().days;
    const QString code = security::RandomHex(16);
    std::lock_guard guard(m_lock);
    // Each call first drops codes older than the lifetime, so expired codes leave memory only when
    // the table is next used.
    expire(now);
    // At the bound one entry makes room; it is the first in hash order, not the oldest.
    if (m_codes.size() >= kMaxPendingQr)
        m_codes.erase(m_codes.begin());
    m_codes.insert(code, Entry{now, 0});
    return code;
}

bool QrLogins::approve(const QString &code, qint64 userId)
{
    std::lock_guard guard(m_lock);
    expire(DateTime::now().days);
    auto it = m_codes.find(code);
    if (it == m_codes.end() || it->userId != 0)
        return false;
    it->userId = userId;
    return true;
}

qint64 QrLogins::take(const QString &code)
{
    std::lock_guard guard(m_lock);
    expire(DateTime::now().days);
    auto it = m_codes.find(code);
    if (it == m_codes.end())
        return -1;
    const qint64 user = it->userId;
    // A pending code stays so the page can keep asking. An approved one is removed, so its user is
    // handed out only once.
    if (user)
        m_codes.erase(it);
    return user;
}

ServerState::ServerState()
    : logoCn(assets::LogoPng(false)), logoEn(assets::LogoPng(true)), watermark(assets::WatermarkBmp())
{
}

bool UploadRegistry::claim(const QByteArray &key, int socket, int waitMs)
{
    std::unique_lock guard(m_lock);
    auto held = m_active.constFind(key);
    if (held != m_active.constEnd()) {
        // Still under the lock, so the holder has not closed (and the number not been reused).
        ::shutdown(*held, SHUT_RDWR);
        // wait_for releases the lock while waiting, and release() wakes it. On time-out the key
        // stays with its holder and nothing is claimed.
        if (!m_released.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return !m_active.contains(key); }))
            return false;
    }
    m_active.insert(key, socket);
    return true;
}

void UploadRegistry::release(const QByteArray &key)
{
    {
        std::lock_guard guard(m_lock);
        m_active.remove(key);
    }
    m_released.notify_all();
}

} // namespace ov
