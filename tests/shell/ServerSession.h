#pragma once
// A client configuration that points at a test server and, when asked, holds a live session as
// the web application hands it over.
#include "foundation/ClientConfig.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QtTest/QtTest>

namespace ov::test {

// A fresh configuration pointing at a server on this loopback port, in English.
inline TClientConfigX &ConfigForPort(quint16 port)
{
    QFile::remove(GetConfigFolder() + QStringLiteral("ovc.sys"));
    RecreateClientConfig();
    TClientConfigX &c = ClientConfig();
    c.SetValueEx(QStringLiteral("Language"), QStringLiteral("1"));
    c.SetServerHost(QStringLiteral("127.0.0.1"));
    c.SetServerPort(port);
    c.Save();
    return c;
}

inline TClientConfigX &ConfigFor(const ServerProcess &server)
{
    return ConfigForPort(server.port());
}

// Logs in as user and stores the session in config.
inline void HandOver(TClientConfigX &config, const ServerProcess &server, const QString &user, const QString &password)
{
    TRobotTcpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = server.port();
    QString name, token;
    int id = 0;
    QCOMPARE(client.Login(user, password, QString(), client.Host, QString::number(client.Port), name, token, id), 86);
    config.SetUserId(id);
    config.SetEncryptUserID(token);
    config.SetUserName(name);
    config.SetStartStyle(SS_ACTIVTX);
    config.Save();
}

} // namespace ov::test
