// ovclient against the reference server: a second start hands its web command to the running
// client, directly, through the registered URL scheme, or through "ovc open-url".
#include "foundation/Aes.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

const char *kOvclient = OV_OVCLIENT_BINARY;
const char *kOvc = OV_OVC_BINARY;

// A deadline only against hanging: the conditions are waited for, not the time.
constexpr int kDeadlineMs = 60000;

class HandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcess::Options o;
        o.args =
            QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team")};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();

        const QString home = m_home.path();
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ov.shell*=true"));
        m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_webCmd = home + QStringLiteral("/.local/share/Ov/WebCmd.txt");
    }

    void TearDown() override
    {
        if (m_running.state() != QProcess::NotRunning) {
            m_running.terminate();
            if (!m_running.waitForFinished(kDeadlineMs))
                m_running.kill();
        }
    }

    // The identity the web application hands over: a live session of alice.
    QString handedOverIdentity()
    {
        TRobotTcpClient client;
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = m_server->port();
        QString name, token;
        int id = 0;
        EXPECT_EQ(client.Login(QStringLiteral("alice"), QStringLiteral("secret"),
                               EncryptText(GetAdapterAddressList(), 3), client.Host, QString::number(client.Port), name,
                               token, id),
                  86)
            << client.GetLastError().toStdString();
        return EncryptText(
            QStringLiteral("[UserId2]%1[/UserId2][UserId]%2[/UserId][UserName]%3[/UserName]").arg(id).arg(token, name),
            1);
    }

    // Starts the first client logged in with a handed-over identity and waits until it is.
    void startRunningClient()
    {
        m_running.setProcessEnvironment(m_env);
        m_running.start(QString::fromUtf8(kOvclient), {QStringLiteral("OvClient://-s%20127.0.0.1#%1#0%20-u%20%2/")
                                                           .arg(m_server->port())
                                                           .arg(handedOverIdentity())});
        ASSERT_TRUE(m_running.waitForStarted(kDeadlineMs));
        ASSERT_TRUE(waitForLog(QStringLiteral("logged in"))) << m_log.toStdString();
    }

    // Reads the running client's log until it holds text.
    bool waitForLog(const QString &text)
    {
        QDeadlineTimer deadline(kDeadlineMs);
        while (!m_log.contains(text)) {
            if (deadline.hasExpired() || m_running.state() == QProcess::NotRunning)
                return false;
            m_running.waitForReadyRead(100);
            m_log += QString::fromUtf8(m_running.readAllStandardError());
        }
        return true;
    }

    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    Run ovc(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QString::fromUtf8(kOvc), args);
        Run r;
        if (!p.waitForFinished(kDeadlineMs)) {
            p.kill();
            p.waitForFinished(kDeadlineMs);
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The codes of the log's lines "command CODE WHAT", in the order they were logged.
    QStringList codesLogged(const QString &what) const
    {
        QStringList codes;
        QRegularExpressionMatchIterator it =
            QRegularExpression(QStringLiteral("command (\\d+) %1").arg(what)).globalMatch(m_log);
        while (it.hasNext())
            codes << it.next().captured(1);
        return codes;
    }

    std::unique_ptr<ServerProcess> m_server;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QProcess m_running;
    QString m_log;
    QString m_webCmd;
};

} // namespace

TEST_F(HandOver, SecondStartHandsTheCommandToTheRunningClient)
{
    ASSERT_NO_FATAL_FAILURE(startRunningClient());

    QProcess second;
    second.setProcessEnvironment(m_env);
    second.start(QString::fromUtf8(kOvclient),
                 {QStringLiteral("OvClient://-p%20[code]11[/code][cmd]hello##world[/cmd]/")});
    ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString secondLog = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(secondLog.contains(QStringLiteral("handed over to the running client"))) << secondLog.toStdString();

    // The running client has taken the command before the second start ended: it runs it and
    // deletes the command file the second start wrote.
    ASSERT_TRUE(waitForLog(QStringLiteral("command 11 queued"))) << m_log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("command 11 done ok"))) << m_log.toStdString();
    EXPECT_FALSE(QFile::exists(m_webCmd));
    // The bring-to-front message followed the tray message.
    ASSERT_TRUE(waitForLog(QStringLiteral("message 1280 0 0"))) << m_log.toStdString();
    EXPECT_LT(m_log.indexOf(QStringLiteral("message 1135 0 513")), m_log.indexOf(QStringLiteral("message 1280 0 0")));
}

TEST_F(HandOver, LinksOpenedTogetherRunEachInTheOrderTheyCame)
{
    ASSERT_NO_FATAL_FAILURE(startRunningClient());
    // Three links at once, as a user clicking quickly makes them: each start overwrites the
    // command file of the one before.
    const QStringList links = {QStringLiteral("OvClient://-p%20[code]11[/code][cmd]first[/cmd]/"),
                               QStringLiteral("OvClient://-p%20[code]12[/code][cmd]second[/cmd]/"),
                               QStringLiteral("OvClient://-p%20[code]24[/code][cmd]third[/cmd]/")};
    std::vector<std::unique_ptr<QProcess>> starts;
    for (const QString &link : links) {
        starts.push_back(std::make_unique<QProcess>());
        starts.back()->setProcessEnvironment(m_env);
        starts.back()->start(QString::fromUtf8(kOvclient), {link});
    }
    for (auto &p : starts) {
        ASSERT_TRUE(p->waitForFinished(kDeadlineMs));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    // Every start has returned only once the client took its command: all three are there, and
    // they run in the order they came.
    ASSERT_TRUE(waitForLog(QStringLiteral("command 11 done ok"))) << m_log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("command 12 done ok"))) << m_log.toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("command 24 done ok"))) << m_log.toStdString();
    const QStringList queued = codesLogged(QStringLiteral("queued"));
    EXPECT_EQ(queued.size(), 3) << m_log.toStdString();
    EXPECT_EQ(queued, codesLogged(QStringLiteral("done"))) << m_log.toStdString();
    EXPECT_FALSE(QFile::exists(m_webCmd));
}

TEST_F(HandOver, CommandThroughTheRegisteredUrlScheme)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "xdg-open is not installed";
    ASSERT_NO_FATAL_FAILURE(startRunningClient());

    QProcess reg;
    reg.setProcessEnvironment(m_env);
    reg.start(QString::fromUtf8(kOvclient), {QStringLiteral("-r")});
    ASSERT_TRUE(reg.waitForFinished(kDeadlineMs));
    const QString notes = QString::fromUtf8(reg.readAllStandardOutput());
    ASSERT_EQ(reg.exitCode(), 0) << notes.toStdString() << reg.readAllStandardError().toStdString();
    // It tells what it registered: the program the links start and the scheme.
    EXPECT_TRUE(notes.contains(QFileInfo(QString::fromUtf8(kOvclient)).canonicalFilePath())) << notes.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("x-scheme-handler/ovclient"))) << notes.toStdString();

    // xdg-open looks up scheme handlers only for a display session.
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":ovtest"));
    QProcess open;
    open.setProcessEnvironment(env);
    open.start(QStringLiteral("xdg-open"), {QStringLiteral("OvClient://-p%20[code]11[/code][cmd]via##scheme[/cmd]/")});
    ASSERT_TRUE(open.waitForFinished(kDeadlineMs));
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("command 11 done ok"))) << m_log.toStdString();
    EXPECT_FALSE(QFile::exists(m_webCmd));
}

TEST_F(HandOver, OptionsAsSeparateArgumentsDoNothing)
{
    ASSERT_NO_FATAL_FAILURE(startRunningClient());
    QProcess second;
    second.setProcessEnvironment(m_env);
    // Only the first argument is read: "-p" alone has no value, so no command travels.
    second.start(QString::fromUtf8(kOvclient), {QStringLiteral("-p"), QStringLiteral("[code]11[/code][cmd]x[/cmd]")});
    ASSERT_TRUE(second.waitForFinished(kDeadlineMs));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(m_webCmd));

    // The running client was still told to show itself, and was handed no command (one would
    // have come before that message).
    ASSERT_TRUE(waitForLog(QStringLiteral("message 1280 0 0"))) << m_log.toStdString();
    EXPECT_FALSE(m_log.contains(QStringLiteral("message 1175"))) << m_log.toStdString();
    EXPECT_FALSE(m_log.contains(QStringLiteral("queued"))) << m_log.toStdString();
}

TEST_F(HandOver, OvcOpenUrlHandsTheLinkToTheRunningClient)
{
    const QString link = QStringLiteral("OvClient://-p%20[code]11[/code][cmd]from##ovc[/cmd]/");
    // No client to take it: nothing is stored.
    Run r = ovc({QStringLiteral("open-url"), link});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no client is running"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(m_webCmd));

    ASSERT_NO_FATAL_FAILURE(startRunningClient());
    r = ovc({QStringLiteral("open-url"), link});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("handed over\n"));
    ASSERT_TRUE(waitForLog(QStringLiteral("command 11 done ok"))) << m_log.toStdString();
    EXPECT_TRUE(m_log.contains(QStringLiteral("message 1280 0 0"))) << m_log.toStdString();
    EXPECT_FALSE(QFile::exists(m_webCmd));

    // A link that would move the client to another server is not taken without consent.
    r = ovc({QStringLiteral("open-url"),
             QStringLiteral("OvClient://-s%20elsewhere#9#0%20-p%20[code]11[/code][cmd]x[/cmd]/")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("--accept-server"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(m_webCmd));
    EXPECT_EQ(ovc({QStringLiteral("open-url"), QStringLiteral("-p")}).exitCode, 2);
}
