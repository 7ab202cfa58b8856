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

// A message line is short; anything longer is not ours.
constexpr qint64 kMaxLine = 128;

Q_LOGGING_CATEGORY(lcInstance, "ov.platform.instance")

// Empty when path is a real folder (not a link) of this user that only this user may enter;
// else why not. A folder anyone else can write to, or that is someone else's, would let them
// put their own socket where a second start looks for the running client.
QString whyNotPrivate(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (st.st_uid != ::getuid())
        return QStringLiteral("belongs to user %1").arg(st.st_uid);
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("has mode %1, not 0700").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Makes the folder (only this user may enter it) unless it exists, then checks it as above.
QString makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return whyNotPrivate(path);
}

} // namespace

QString InstanceChannel::runtimeFolder(QString *error)
{
    QStringList refused;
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
        QDir().mkpath(data + QStringLiteral("/Ov"));
        why = makePrivateFolder(own);
        if (why.isEmpty()) {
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
    const QString folder = runtimeFolder(error);
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/ovclient-") + windowClass.toLower() + QStringLiteral(".sock");
}

InstanceMutex::InstanceMutex(const QString &name)
{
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
        if (path.isEmpty())
            break;
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(timeoutMs)) {
            found = name;
            socket.disconnectFromServer();
        }
    }
    return found;
}

bool InstanceChannel::postMessage(const QString &windowClass, int message, qint64 wParam, qint64 lParam, int timeoutMs)
{
    const QString path = socketPath(windowClass);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(QStringLiteral("%1 %2 %3\n").arg(message).arg(wParam).arg(lParam).toLatin1());
    const bool written = socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return written;
}

bool InstanceChannel::listen(const QString &windowClass)
{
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
    QLocalServer::removeServer(path);
    auto *server = new QLocalServer(this);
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
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QList<QByteArray> parts = socket->readLine(kMaxLine).trimmed().split(' ');
                if (parts.size() != 3)
                    continue;
                bool ok1 = false, ok2 = false, ok3 = false;
                const int message = parts[0].toInt(&ok1);
                const qint64 wParam = parts[1].toLongLong(&ok2);
                const qint64 lParam = parts[2].toLongLong(&ok3);
                if (ok1 && ok2 && ok3)
                    Q_EMIT messageReceived(message, wParam, lParam);
            }
            if (socket->bytesAvailable() > kMaxLine)
                socket->abort();
        });
    }
}

} // namespace ov
