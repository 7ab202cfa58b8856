#pragma once
// The session tokens that logins issued, shared by all workers. Every request that carries a
// token is checked here, without a database round trip; the store keeps the same sessions (by
// hash) so that they outlive a restart.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <shared_mutex>

namespace ov {

class Store;

class SessionCache {
public:
    // Loads the sessions of users that are not disabled.
    void load(Store &store);
    // Creates and stores a session; returns the token (never stored in the clear).
    QString create(Store &store, qint64 userId, const QString &mac, const QString &ip);
    // The user of a token, 0 when unknown.
    qint64 userOf(const QString &token) const;
    // The user of an access token ("[R]..[U]session[/U][Dt]..[/Dt]" encrypted) or of a bare
    // session token; 0 when neither names a live session.
    qint64 userOfAccessToken(const QString &token) const;

private:
    mutable std::shared_mutex m_lock;
    QHash<QByteArray, qint64> m_users;
};

} // namespace ov
