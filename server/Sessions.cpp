#include "server/Sessions.h"

#include "foundation/Aes.h"
#include "foundation/Helper.h"
#include "server/Security.h"
#include "server/Store.h"

#include <mutex>

namespace ov {

void SessionCache::load(Store &store)
{
    const auto sessions = store.activeSessions();
    std::unique_lock guard(m_lock);
    m_users.clear();
    for (const auto &s : sessions)
        m_users.insert(s.first, s.second);
}

QString SessionCache::create(Store &store, qint64 userId, const QString &mac, const QString &ip)
{
    const QString token = security::NewToken();
    const QByteArray hash = security::TokenHash(token);
    store.addSession(hash, userId, mac, ip);
    std::unique_lock guard(m_lock);
    m_users.insert(hash, userId);
    return token;
}

qint64 SessionCache::userOf(const QString &token) const
{
    // Tokens are 64 hex digits; anything else is not worth hashing.
    if (token.size() != 64)
        return 0;
    const QByteArray hash = security::TokenHash(token);
    std::shared_lock guard(m_lock);
    return m_users.value(hash, 0);
}

qint64 SessionCache::userOfAccessToken(const QString &token) const
{
    const QString session = GetTagValue(DecryptText(token, 1), QStringLiteral("U"));
    return userOf(session.isEmpty() ? token : session);
}

} // namespace ov
