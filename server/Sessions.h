#pragma once
// The session tokens that logins issued, shared by all workers. Every request that carries a
// token is checked here, without a database round trip; the store keeps the same sessions (by
// hash) so that they outlive a restart. A session that goes unused for the idle limit ends.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <memory>
#include <shared_mutex>

namespace ov {

class Store;

class SessionCache {
public:
    // Sessions unused for longer than this end; 0 = they never do.
    void setIdleLimit(qint64 ms) { m_idleMs = ms; }
    qint64 idleLimit() const { return m_idleMs; }

    // Loads the sessions of users that are not disabled; sessions idle beyond the limit are
    // deleted from the store instead.
    void load(Store &store);
    // Creates and stores a session; returns the token (never stored in the clear).
    QString create(Store &store, qint64 userId, const QString &mac, const QString &ip);
    // The user of a token, 0 when unknown or idle too long; a known token counts as used now.
    qint64 userOf(const QString &token) const;
    // The user of an access token ("[R]..[U]session[/U][Dt]..[/Dt]" encrypted) or of a bare
    // session token; 0 when neither names a live session.
    qint64 userOfAccessToken(const QString &token) const;
    // Ends the live session named by an access token or a bare session token: it leaves memory
    // and the store at once. Returns its user, 0 when the token names no live session.
    qint64 end(Store &store, const QString &token);
    // Writes when each live session was last used, so that its idle time goes on counting
    // across a restart.
    void save(Store &store) const;

private:
    struct Entry {
        qint64 user = 0;
        mutable std::atomic<qint64> lastUsed{0}; // wall clock, ms since the epoch
    };
    mutable std::shared_mutex m_lock;
    QHash<QByteArray, std::shared_ptr<Entry>> m_users;
    std::atomic<qint64> m_idleMs{0};
    int m_createdSincePurge = 0;

    bool expired(const Entry &e, qint64 now) const;
};

} // namespace ov
