/*
 * Keeps live sessions in a hash from token hash to a shared entry, behind a shared mutex. Lookups
 * take the shared lock and record each use through an atomic; load, create and end take the lock
 * exclusively. Expired hashes are gathered under the lock and deleted from the store only after
 * the lock is released. Every kPurgeEvery-th creation sweeps the whole hash.
 */
#include "server/Sessions.h"

#include "foundation/Aes.h"
#include "foundation/Helper.h"
#include "server/Security.h"
#include "server/Store.h"

#include <QDateTime>
#include <mutex>

namespace ov {

namespace {

// Expired sessions leave memory every this many new ones.
constexpr int kPurgeEvery = 256;

qint64 wallMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// With an idle limit of 1000 ms and a last use at 5000, a session is still live at 6000 and
// expired at 6001. A limit of 0 expires nothing.
bool SessionCache::expired(const Entry &e, qint64 now) const
{
    const qint64 idle = m_idleMs.load(std::memory_order_relaxed);
    return idle > 0 && now - e.lastUsed.load(std::memory_order_relaxed) > idle;
}

void SessionCache::load(Store &store)
{
    const qint64 now = wallMs();
    const auto sessions = store.activeSessions();
    QList<QByteArray> gone;
    std::unique_lock guard(m_lock);
    // The hash is rebuilt from the store alone, dropping whatever it held before.
    m_users.clear();
    for (const auto &s : sessions) {
        auto e = std::make_shared<Entry>();
        e->user = s.userId;
        // Sessions from before the use was recorded start their idle time now.
        e->lastUsed = s.lastUsedMs > 0 ? s.lastUsedMs : now;
        if (expired(*e, now))
            gone.append(s.tokenHash);
        else
            m_users.insert(s.tokenHash, std::move(e));
    }
    guard.unlock();
    store.deleteSessions(gone);
}

QString SessionCache::create(Store &store, qint64 userId, const QString &mac, const QString &ip)
{
    const QString token = security::NewToken();
    const QByteArray hash = security::TokenHash(token);
    const qint64 now = wallMs();
    // The store gets the session before memory does, so any token handed out is already persisted.
    store.addSession(hash, userId, mac, ip, now);
    auto e = std::make_shared<Entry>();
    e->user = userId;
    e->lastUsed = now;
    QList<QByteArray> gone;
    std::unique_lock guard(m_lock);
    m_users.insert(hash, std::move(e));
    // The counter is touched only under the exclusive lock, so a plain int suffices.
    if (++m_createdSincePurge >= kPurgeEvery) {
        m_createdSincePurge = 0;
        for (auto it = m_users.begin(); it != m_users.end();) {
            if (expired(**it, now)) {
                gone.append(it.key());
                it = m_users.erase(it);
            } else {
                ++it;
            }
        }
    }
    guard.unlock();
    store.deleteSessions(gone);
    return token;
}

qint64 SessionCache::userOf(const QString &token) const
{
    // Tokens are 64 hex digits; anything else is not worth hashing.
    if (token.size() != 64)
        return 0;
    const QByteArray hash = security::TokenHash(token);
    const qint64 now = wallMs();
    // Only the shared lock is taken, yet the use is recorded below. Several readers may store
    // lastUsed at once, hence the atomic, mutable field.
    std::shared_lock guard(m_lock);
    const auto it = m_users.constFind(hash);
    if (it == m_users.constEnd() || expired(**it, now))
        return 0;
    (*it)->lastUsed.store(now, std::memory_order_relaxed);
    return (*it)->user;
}

qint64 SessionCache::userOfAccessToken(const QString &token) const
{
    // When the token decrypts to text with a "U" tag, that value is looked up as the session
    // token; otherwise the token itself is tried as a bare one.
    const QString session = GetTagValue(DecryptText(token, 1), QStringLiteral("U"));
    return userOf(session.isEmpty() ? token : session);
}

qint64 SessionCache::end(Store &store, const QString &token)
{
    const QString session = GetTagValue(DecryptText(token, 1), QStringLiteral("U"));
    const QString bare = session.isEmpty() ? token : session;
    if (bare.size() != 64)
        return 0;
    const QByteArray hash = security::TokenHash(bare);
    qint64 user = 0;
    {
        std::unique_lock guard(m_lock);
        const auto it = m_users.constFind(hash);
        // An idle-expired session is not removed here. It answers 0 and leaves memory at the next
        // purge or load.
        if (it == m_users.constEnd() || expired(**it, wallMs()))
            return 0;
        user = (*it)->user;
        m_users.erase(it);
    }
    store.deleteSessions({hash});
    return user;
}

void SessionCache::save(Store &store) const
{
    // The uses are copied under the shared lock and written after it is released.
    QList<QPair<QByteArray, qint64>> uses;
    {
        std::shared_lock guard(m_lock);
        uses.reserve(m_users.size());
        for (auto it = m_users.constBegin(); it != m_users.constEnd(); ++it)
            uses.append({it.key(), (*it)->lastUsed.load(std::memory_order_relaxed)});
    }
    store.setSessionUses(uses);
}

} // namespace ov
