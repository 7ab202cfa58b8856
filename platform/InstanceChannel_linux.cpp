#include "platform/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace ov {

namespace {

// A message line is short; anything longer is not ours.
constexpr qint64 kMaxLine = 128;

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

QString InstanceChannel::runtimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/ovclient-") + QString::number(::getuid());
    makePrivateFolder(own);
    return own;
}

QString InstanceChannel::socketPath(const QString &windowClass)
{
    return runtimeFolder() + QStringLiteral("/ovclient-") + windowClass.toLower() + QStringLiteral(".sock");
}

InstanceMutex::InstanceMutex(const QString &name)
    : m_path(InstanceChannel::runtimeFolder() + QLatin1Char('/') + name + QStringLiteral(".lock"))
{
}

InstanceMutex::~InstanceMutex() = default;

bool InstanceMutex::create()
{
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
        QLocalSocket socket;
        socket.connectToServer(socketPath(name));
        if (socket.waitForConnected(timeoutMs)) {
            found = name;
            socket.disconnectFromServer();
        }
    }
    return found;
}

bool InstanceChannel::postMessage(const QString &windowClass, int message, qint64 wParam, qint64 lParam, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(windowClass));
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
    const QString path = socketPath(windowClass);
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
