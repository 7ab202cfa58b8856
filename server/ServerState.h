#pragma once
// What all workers of one server process share besides the data folder.
#include "server/LoginThrottle.h"
#include "server/Sessions.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <condition_variable>
#include <mutex>

namespace ov {

// Pending QR-code logins: a code shown on the login page waits until a logged-in user approves
// it; the page then hands a new session to the client once.
class QrLogins {
public:
    QString create();
    // True when the code exists and was not approved before.
    bool approve(const QString &code, qint64 userId);
    // -1 unknown or expired, 0 pending, else the approving user (the code is then consumed).
    qint64 take(const QString &code);

private:
    struct Entry {
        double created = 0;
        qint64 userId = 0;
    };
    std::mutex m_lock;
    QHash<QString, Entry> m_codes;
    void expire(double now);
};

// Uploads that a connection is receiving, by their resume key: one connection per partial file.
class UploadRegistry {
public:
    // Claims the key for the connection on socket. A connection that still holds it (a client
    // that vanished without closing, whose reads would only end at the time-out) has its socket
    // shut down so that it lets go; false when it has not let go within waitMs.
    bool claim(const QByteArray &key, int socket, int waitMs);
    void release(const QByteArray &key);

private:
    std::mutex m_lock;
    std::condition_variable m_released;
    QHash<QByteArray, int> m_active;
};

struct ServerState {
    SessionCache sessions;
    LoginThrottle logins;
    QrLogins qr;
    UploadRegistry uploads;
    QByteArray logoCn;
    QByteArray logoEn;
    QByteArray watermark;

    ServerState();
};

} // namespace ov
