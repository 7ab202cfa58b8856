/*
 * Implements the lock file and local-socket message channel in one per-user runtime folder.
 * runtimeFolder chooses and checks that folder anew on each call, and socketPath and InstanceMutex
 * build their paths in it. A sender writes all its lines at once and counts "ok" replies in order;
 * listen will not take over a socket someone answers on, and onNewConnection parses each line,
 * emits it, then answers "ok".
 */
#include "platform/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace ov {

namespace {

// Three numbers and the payload in base64; anything longer is not ours.
constexpr qint64 kMaxLine = 80 + (InstanceChannel::kMaxPayload + 2) / 3 * 4;

Q_LOGGING_CATEGORY(lcInstance, "ov.platform.instance")

// Empty when path is a real folder (not a link) of this user that only this user may enter;
// else why not. A folder anyone else can write to, or that is someone else's, would let them
// put their own socket where a second start looks for the running client.
QString whyNotPrivate(const QString &path)
{
    struct stat st {};
    // lstat rather than stat, so a link is reported as a link instead of being followed.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("belongs to user %1").arg(st.st_uid);
    // All permission bits are compared, so setuid, setgid or sticky bits also refuse the folder;
    // e.g. mode 0750 gives "has mode 0750, not 0700".
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("has mode %1, not 0700").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Makes the folder (only this user may enter it) unless it exists, then checks it as above.
QString makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing folder is accepted here and then checked; a umask may narrow the 0700, and the
    // check refuses anything but exactly 0700.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return whyNotPrivate(path);
}

} // namespace

QString InstanceChannel::runtimeFolder(QString *error)
{
    QStringList refused;
    // Candidates are tried in order and each refusal is collected, so the final error names every
    // folder tried.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString why = whyNotPrivate(runtime);
        if (why.isEmpty())
            return runtime;
        refused << runtime + QLatin1Char(' ') + why;
    }
    // The shared temporary folder: a folder of our own, which someone else may have made first.
    const QString shared = QDir::tempPath() + QStringLiteral("/ovclient-") + QString::number(::getuid());
    QString why = makePrivateFolder(shared);
    if (why.isEmpty())
        return shared;
    refused << shared + QLatin1Char(' ') + why;
    // Else a folder beside the configuration, in the user's own data folder.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty()) {
        const QString own = data + QStringLiteral("/Ov/run");
        // The parent "Ov" is made with default permissions; only "run" itself must be private.
        QDir().mkpath(data + QStringLiteral("/Ov"));
        why = makePrivateFolder(own);
        if (why.isEmpty()) {
            // Falling back to the data folder is logged as a warning that lists the refused
            // folders.
            qCWarning(lcInstance).noquote() << "not using" << refused.join(QStringLiteral("; ")) << "- using" << own;
            return own;
        }
        refused << own + QLatin1Char(' ') + why;
    }
    const QString text =
        QStringLiteral("no private folder for the instance socket: ") + refused.join(QStringLiteral("; "));
    qCCritical(lcInstance).noquote() << text;
    if (error)
        *error = text;
    return {};
}

QString InstanceChannel::socketPath(const QString &windowClass, QString *error)
{
    // Each call re-runs the checks and their logging, so the path follows whatever folder
    // qualifies at that moment.
    const QString folder = runtimeFolder(error);
    if (folder.isEmpty())
        return {};
    // The class is lowercased, which is what makes lookups ignore letter case: "MainWnd" and
    // "mainwnd" share one socket.
    return folder + QStringLiteral("/ovclient-") + windowClass.toLower() + QStringLiteral(".sock");
}

InstanceMutex::InstanceMutex(const QString &name)
{
    // Without a runtime folder m_path stays empty and create() returns false.
    const QString folder = InstanceChannel::runtimeFolder();
    if (!folder.isEmpty())
        m_path = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

InstanceMutex::~InstanceMutex() = default;

bool InstanceMutex::create()
{
    if (m_path.isEmpty())
        return false;
    m_lock = std::make_unique<QLockFile>(m_path);
    m_lock->setStaleLockTime(0);
    // tryLock(0) does not wait; a lock held by another process gives LockFailedError, so create
    // still returns true with owned() false, while any other error returns false.
    m_owned = m_lock->tryLock(0);
    return m_owned || m_lock->error() == QLockFile::LockFailedError;
}

InstanceChannel::InstanceChannel(QObject *parent) : QObject(parent) {}

InstanceChannel::~InstanceChannel()
{
    if (m_server)
        m_server->close();
}

QString InstanceChannel::findWindow(const QStringList &classNames, int timeoutMs)
{
    QString found;
    for (const QString &name : classNames) {
        const QString path = socketPath(name);
        // A missing runtime folder is the same for every name, so the rest are not tried.
        if (path.isEmpty())
            break;
        QLocalSocket socket;
        socket.connectToServer(path);
        // Every name is tried, so when several answer the last wins; each connection is dropped at
        // once.
        if (socket.waitForConnected(timeoutMs)) {
            found = name;
            socket.disconnectFromServer();
        }
    }
    return found;
}

bool InstanceChannel::postMessage(const QString &windowClass, int message, qint64 wParam, qint64 lParam, int timeoutMs)
{
    return postMessages(windowClass, {InstanceMessage{message, wParam, lParam, {}}}, timeoutMs) == 1;
}

int InstanceChannel::postMessages(const QString &windowClass, const QList<InstanceMessage> &messages, int timeoutMs)
{
    const QString path = socketPath(windowClass);
    if (path.isEmpty())
        return 0;
    QByteArray lines;
    for (const InstanceMessage &m : messages) {
        // One oversized payload refuses the whole batch before anything is sent.
        if (m.payload.size() > kMaxPayload) {
            qCWarning(lcInstance) << "message" << m.message << "too long to hand over:" << m.payload.size() << "bytes";
            return 0;
        }
        // E.g. message 5, wParam 0, lParam -1 with payload "ab" gives the line "5 0 -1 YWI=".
        lines +=
            QByteArray::number(m.message) + ' ' + QByteArray::number(m.wParam) + ' ' + QByteArray::number(m.lParam);
        if (!m.payload.isEmpty())
            lines += ' ' + m.payload.toBase64();
        lines += '\n';
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return 0;
    socket.write(lines);
    int taken = 0;
    while (taken < messages.size()) {
        // A timeout before the next reply ends the loop with the count so far.
        if (!socket.canReadLine() && !socket.waitForReadyRead(timeoutMs))
            break;
        while (taken < messages.size() && socket.canReadLine()) {
            // The reply read is bounded; any line other than "ok" stops counting at once.
            if (socket.readLine(16).trimmed() != "ok")
                return taken;
            ++taken;
        }
    }
    socket.disconnectFromServer();
    // disconnectFromServer may still be flushing written data, so this waits for it to finish.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return taken;
}

bool InstanceChannel::listen(const QString &windowClass)
{
    // Once listening, later calls keep the existing server.
    if (m_server)
        return true;
    const QString path = socketPath(windowClass, &m_error);
    if (path.isEmpty())
        return false;
    // Someone answering means another live instance: leave it alone. (Listening would replace
    // its socket file without a word.)
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) {
        probe.disconnectFromServer();
        m_error = QStringLiteral("another instance is listening on ") + path;
        return false;
    }
    // No answer means any socket file left there is from a process that ended, so it is removed
    // before listening.
    QLocalServer::removeServer(path);
    auto *server = new QLocalServer(this);
    // Restricts who may connect to the socket file to this user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        m_error = server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
    return true;
}

void InstanceChannel::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Each socket deletes itself once disconnected; its lines are handled in arrival order by
        // the lambda below.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                // Three numbers and an optional base64 payload; any other count of fields aborts
                // the connection, dropping what it still holds.
                const QList<QByteArray> parts = socket->readLine(kMaxLine + 1).trimmed().split(' ');
                if (parts.size() != 3 && parts.size() != 4) {
                    socket->abort();
                    return;
                }
                bool ok1 = false, ok2 = false, ok3 = false;
                const int message = parts[0].toInt(&ok1);
                const qint64 wParam = parts[1].toLongLong(&ok2);
                const qint64 lParam = parts[2].toLongLong(&ok3);
                QByteArray payload;
                bool ok4 = true;
                if (parts.size() == 4) {
                    auto decoded = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
                    // The base64 must decode without error and stay within kMaxPayload, the same
                    // bound the sender checks.
                    ok4 = bool(decoded) && decoded.decoded.size() <= kMaxPayload;
                    payload = decoded.decoded;
                }
                if (!(ok1 && ok2 && ok3 && ok4)) {
                    socket->abort();
                    return;
                }
                // Emitted before "ok" is written, so the sender's count covers only messages
                // already handed on.
                Q_EMIT messageReceived(message, wParam, lParam, payload);
                // A receiver may have ended the connection; the sender then counts no more.
                if (socket->state() != QLocalSocket::ConnectedState)
                    return;
                socket->write("ok\n");
            }
            // With no complete line left, more than kMaxLine buffered bytes can only be an
            // overlong line, so the connection is aborted rather than buffering more.
            if (socket->bytesAvailable() > kMaxLine)
                socket->abort();
        });
    }
}

} // namespace ov
