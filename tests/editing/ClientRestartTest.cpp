// ovclient killed (SIGKILL) while a document of command 15 is being edited (a table in its
// application, a text file in the client's own editor): the changed working copy and its
// check-out record outlive the program, the restarted client takes them as they are, and the
// comparison window over the same configuration and records shows the file and checks it in.
#include "editing/CheckoutRecords.h"
#include "editing/EditTexts.h"
#include "editing/ShowDiffFrm.h"
#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "protocol/RobotTcpClient.h"
#include "tests/shell/Fakes.h"
#include "tests/support/QtTestMain.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace ov;
using namespace ov::test;

namespace {

constexpr int kDeadlineMs = 120000;

// Runs the event loop until cond holds or the deadline passes.
template <class Cond> bool waitUntil(Cond cond, int ms = kDeadlineMs)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
    }
    return true;
}

QTreeWidgetItem *rowOf(QTreeWidget *list, const QString &name)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == name)
            return list->topLevelItem(i);
    return nullptr;
}

} // namespace

class ClientRestartTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void killedEditIsComparedAsChangedAndCheckedIn_data();
    void killedEditIsComparedAsChangedAndCheckedIn();

private:
    // The identity the web application hands over: a live session of alice.
    QString handedOverIdentity();
    // ovclient logged in with that identity; false when it did not get there.
    bool startClient();
    bool waitForLog(const QString &text);
    qint64 id(const char *kind, const char *name) const
    {
        return m_server->idOf(QString::fromLatin1(kind), QString::fromLatin1(name));
    }

    QTemporaryDir m_seed;
    std::unique_ptr<ServerProcess> m_server;
    QProcessEnvironment m_env;
    QProcess m_client;
    QString m_log;
    RecordingPrompts m_prompts;
};

void ClientRestartTest::initTestCase()
{
    ServerProcess::Options o;
    o.args = QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                         QStringLiteral("--add-folder"), QStringLiteral("Team:Docs")};
    for (const char *name : {"notes.csv", "notes.txt"}) {
        const QString seed = m_seed.filePath(QString::fromLatin1(name));
        WriteFileBytes(seed, "item,count\r\npens,3\r\n");
        // Well before the edit, so that a change shows in the comparison.
        QFile f(seed);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Docs:") + seed;
    }
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));

    m_env = QProcessEnvironment::systemEnvironment(); // HOME and the XDG folders of this test
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ov.shell*=true"));
    m_env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

void ClientRestartTest::cleanup()
{
    if (m_client.state() != QProcess::NotRunning) {
        m_client.terminate();
        if (!m_client.waitForFinished(kDeadlineMs))
            m_client.kill();
        m_client.waitForFinished(kDeadlineMs);
    }
}

QString ClientRestartTest::handedOverIdentity()
{
    TRobotTcpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = m_server->port();
    QString name, token;
    int userId = 0;
    if (client.Login(QStringLiteral("alice"), QStringLiteral("secret"), EncryptText(GetAdapterAddressList(), 3),
                     client.Host, QString::number(client.Port), name, token, userId) != 86)
        return {};
    return EncryptText(
        QStringLiteral("[UserId2]%1[/UserId2][UserId]%2[/UserId][UserName]%3[/UserName]").arg(userId).arg(token, name),
        1);
}

bool ClientRestartTest::waitForLog(const QString &text)
{
    QDeadlineTimer deadline(kDeadlineMs);
    while (!m_log.contains(text)) {
        if (deadline.hasExpired() || m_client.state() == QProcess::NotRunning)
            return false;
        m_client.waitForReadyRead(100);
        m_log += QString::fromUtf8(m_client.readAllStandardError());
    }
    return true;
}

bool ClientRestartTest::startClient()
{
    const QString identity = handedOverIdentity();
    if (identity.isEmpty())
        return false;
    m_log.clear();
    m_client.setProcessEnvironment(m_env);
    m_client.start(
        QStringLiteral(OV_OVCLIENT_BINARY),
        {QStringLiteral("OvClient://-l%201%20-s%20127.0.0.1#%1#0%20-u%20%2/").arg(m_server->port()).arg(identity)});
    return m_client.waitForStarted(kDeadlineMs) && waitForLog(QStringLiteral("logged in"));
}

void ClientRestartTest::killedEditIsComparedAsChangedAndCheckedIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("localKind");
    // A table goes to the desktop's application, its working copy in the work folder, which the
    // application changes and keeps open.
    QTest::newRow("application") << QStringLiteral("notes.csv") << int(DT_LocalNewer);
    // A text file opens in the client's own editor; its working copy, in the temporary folder, is
    // changed on disk as a save that reached it before the end would have. The work folder has no
    // copy: the row is the server's, checked out by the user.
    QTest::newRow("text editor") << QStringLiteral("notes.txt") << int(DT_ServerOnly);
}

void ClientRestartTest::killedEditIsComparedAsChangedAndCheckedIn()
{
    QFETCH(QString, name);
    QFETCH(int, localKind);
    const qint64 key = m_server->idOf(QStringLiteral("file"), name);
    const QString home = QDir::homePath();
    const QByteArray changed = ReadFileBytes(m_seed.filePath(name)) + "paper,7\r\n";

    // The desktop's application for tables: it adds a line, saves, and keeps the file open until
    // the test lets it go.
    const QString release = home + QStringLiteral("/release");
    QFile::remove(release);
    const QString editor = home + QStringLiteral("/editor.sh");
    WriteFileBytes(editor, "#!/bin/sh\n"
                           "printf 'paper,7\\r\\n' >> \"$1\"\n"
                           "exec 3<\"$1\"\n"
                           "while [ ! -e '" +
                               release.toUtf8() + "' ]; do sleep 0.1; done\n");
    QFile::setPermissions(editor, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(home + QStringLiteral("/.local/share/applications"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    WriteFileBytes(home + QStringLiteral("/.local/share/applications/ovtest-editor.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" + editor.toUtf8() +
                       " %f\nMimeType=text/csv;\n");
    WriteFileBytes(home + QStringLiteral("/.config/mimeapps.list"),
                   "[Default Applications]\ntext/csv=ovtest-editor.desktop\n");

    // The web application takes the check-out before it hands the edit over.
    {
        TRobotTcpClient web;
        web.Host = QStringLiteral("127.0.0.1");
        web.Port = m_server->port();
        QString user, token;
        int userId = 0;
        QCOMPARE(web.Login(QStringLiteral("alice"), QStringLiteral("secret"), QString(), web.Host,
                           QString::number(web.Port), user, token, userId),
                 86);
        web.SetUserEncryptId(token);
        QCOMPARE(web.LockFile(key), 1);
    }

    QVERIFY2(startClient(), qPrintable(m_log));
    // Command 15 through a second start, as the link in the browser does it.
    QProcess link;
    link.setProcessEnvironment(m_env);
    link.start(QStringLiteral(OV_OVCLIENT_BINARY),
               {QStringLiteral("OvClient://-p%20[code]15[/code][cmd][filekey]%1[/filekey][filename]%2[/filename]"
                               "[/cmd]/")
                    .arg(key)
                    .arg(name)});
    QVERIFY(link.waitForFinished(kDeadlineMs));
    QCOMPARE(link.exitCode(), 0);
    QVERIFY2(waitForLog(QStringLiteral("command 15 done ok")), qPrintable(m_log));

    // The working copy is where the check-out record says; wait until it is there (for the
    // application: until it has saved its change).
    QString working;
    QVERIFY2(waitUntil([&] {
                 working = TCheckoutRecords().CheckoutPath(key);
                 return !working.isEmpty() && QFileInfo::exists(working) &&
                        (localKind != DT_LocalNewer || ReadFileBytes(working) == changed);
             }),
             qPrintable(m_log));

    m_client.kill(); // SIGKILL: nothing of the client runs after this
    QVERIFY(m_client.waitForFinished(kDeadlineMs));
    WriteFileBytes(release, "go");
    if (localKind != DT_LocalNewer)
        WriteFileBytes(working, changed);
    QCOMPARE(ReadFileBytes(working), changed);

    // The next start takes over what the killed one left: the working copy and its record stay.
    QVERIFY2(startClient(), qPrintable(m_log));
    QCOMPARE(ReadFileBytes(working), changed);
    QCOMPARE(TCheckoutRecords().CheckoutPath(key), working);

    // The comparison window of the folder, over the configuration the client keeps.
    RecreateClientConfig();
    QVERIFY(!ClientConfig().EncryptUserID().isEmpty());
    TShowDiffFrm frm(HSL_ENG, m_prompts);
    frm.Init(int(id("group", "Team")), id("folder", "Docs"));
    QVERIFY(waitUntil([&] { return !frm.Busy(); }));
    const QString workFolder = QDir::cleanPath(QDir::fromNativeSeparators(frm.EdtLocalPath->text()));
    QCOMPARE(workFolder == QFileInfo(working).path(), localKind == DT_LocalNewer);
    frm.show();
    QSignalSpy shown(&frm, &TShowDiffFrm::Shown);
    frm.BtShowDiff->click();
    QVERIFY(waitUntil([&] { return shown.count() == 1; }));
    QTreeWidgetItem *server = rowOf(frm.LVServerFiles, name);
    QVERIFY(server);
    QCOMPARE(server->text(1), QStringLiteral("alice"));
    QCOMPARE(server->text(4), QString::number(localKind));
    QCOMPARE(server->foreground(0).color(), TShowDiffFrm::KindColor(localKind));
    if (localKind == DT_LocalNewer) {
        QTreeWidgetItem *local = frm.LVLocalFiles->topLevelItem(frm.LVServerFiles->indexOfTopLevelItem(server));
        QCOMPARE(local->text(0), name);
        QCOMPARE(local->foreground(0).color(), TShowDiffFrm::KindColor(DT_LocalNewer));
    }

    // Check in: the working copy goes up, the record goes, and nobody has the file checked out.
    server->setSelected(true);
    frm.N4->trigger();
    QVERIFY(waitUntil([&] { return shown.count() == 2; }));
    QVERIFY2(frm.MemoHint->toPlainText().contains(working + QStringLiteral(": ") + Tr(edittext::CheckIn, HSL_ENG)),
             qPrintable(frm.MemoHint->toPlainText()));
    QVERIFY(TCheckoutRecords().CheckoutPath(key).isEmpty());
    server = rowOf(frm.LVServerFiles, name);
    QVERIFY(server);
    QVERIFY(server->text(1).isEmpty());
    if (localKind == DT_LocalNewer)
        QCOMPARE(server->text(4), QString::number(DT_Same));

    const QString back = home + QStringLiteral("/back-") + name;
    QCOMPARE(int(TRobotTcpClient::FromConfig()->DownloadFile(back, QString(), key)), 10);
    QCOMPARE(ReadFileBytes(back), changed);
    // The restarted client is still there, untroubled.
    QCOMPARE(m_client.state(), QProcess::Running);
}

int main(int argc, char **argv)
{
    return RunQtTests<ClientRestartTest>(argc, argv);
}

#include "ClientRestartTest.moc"
