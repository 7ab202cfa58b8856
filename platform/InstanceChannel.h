#pragma once
// Finding the running client of this user and telling it something: the single-instance mutex
// is a lock file, a running main window listens on a per-user local socket named after its
// window class, and a message is one line "number wParam lParam [payload in base64]" that the
// window acknowledges with a line "ok" once it has taken it.
#include <QByteArray>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;

namespace ov {

// Held for the life of the process. It does not keep a second process out: it only exists.
class InstanceMutex {
public:
    explicit InstanceMutex(const QString &name);
    ~InstanceMutex();
    // False only when the lock file cannot be made at all (no private runtime folder).
    bool create();
    // Whether this process is the one holding the lock.
    bool owned() const { return m_owned; }

private:
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
    bool m_owned = false;
};

struct InstanceMessage {
    int message = 0;
    qint64 wParam = 0;
    qint64 lParam = 0;
    QByteArray payload; // at most InstanceChannel::kMaxPayload bytes
};

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject *parent = nullptr);
    ~InstanceChannel() override;

    // The folder of the sockets and lock files: $XDG_RUNTIME_DIR, else "ovclient-UID" in the
    // temporary folder, else "Ov/run" in the user's data folder; the first that is a real folder
    // of this user with mode 0700 (one is created so). Empty, with the reason (also logged), when
    // none is.
    static QString runtimeFolder(QString *error = nullptr);

    // The window class of a running instance among these (letter case ignored), the last one
    // found winning; empty when none answers.
    static QString findWindow(const QStringList &classNames, int timeoutMs = 1000);
    // Delivers one message to the running window of that class; false when it is not there or
    // did not take it.
    static bool postMessage(const QString &windowClass, int message, qint64 wParam, qint64 lParam,
                            int timeoutMs = 1000);
    // Delivers the messages in this order over one connection and waits until the window has
    // taken each (the wait is timeoutMs per step). How many it took, from the first on.
    static int postMessages(const QString &windowClass, const QList<InstanceMessage> &messages, int timeoutMs = 5000);

    static constexpr qsizetype kMaxPayload = 256 * 1024;

    // Starts listening as the window of that class. A socket left behind by a process that
    // ended is replaced; a live one is not.
    bool listen(const QString &windowClass);
    QString errorString() const { return m_error; }

Q_SIGNALS:
    // In the order the messages arrived; a connection's messages are never interleaved with
    // another's.
    void messageReceived(int message, qint64 wParam, qint64 lParam, const QByteArray &payload);

private:
    static QString socketPath(const QString &windowClass, QString *error = nullptr);
    void onNewConnection();

    QLocalServer *m_server = nullptr;
    QString m_error;
};

} // namespace ov
