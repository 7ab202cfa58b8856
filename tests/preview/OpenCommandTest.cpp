// Command 14 from the dispatcher against the reference server, with the desktop's opener faked:
// what is opened, under which name, and what never reaches the opener.
#include "preview/OpenCommand.h"
#include "foundation/Helper.h"
#include "preview/OpenLocal.h"
#include "shell/WebModule.h"
#include "tests/shell/Fakes.h"
#include "tests/shell/ServerSession.h"
#include "tests/support/QtTestMain.h"

#include <QDir>
#include <QEventLoop>

#include <sys/stat.h>

using namespace ov;
using namespace ov::test;

namespace {

const QByteArray kDocx("PK\x03\x04 the report", 15);
const QByteArray kElf = QByteArray("\x7F"
                                   "ELF\x02\x01\x01\0",
                                   8) +
                        QByteArray(56, '\0');

} // namespace

class OpenCommandTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void opensTheCopyOrRefusesIt_data();
    void opensTheCopyOrRefusesIt();
    void commandsWaitForTheRunningOne();
    void refusalOfLocalCopies_data();
    void refusalOfLocalCopies();

private:
    // Queues command 14 and runs the dispatcher until the command is done.
    void run(const QString &cmd);
    QString fileCmd(const char *name, const QString &extra = {}) const;

    QTemporaryDir m_seed;
    std::unique_ptr<ServerProcess> m_server;
    TWebCommand m_queue;
    RecordedMessages m_messages;
    FakeShellOpen m_shell;
    QObject m_owner;
    std::unique_ptr<TWebModule> m_module;
    TOpenCommand *m_command = nullptr;
};

void OpenCommandTest::initTestCase()
{
    QStringList args{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret")};
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("report.docx"), kDocx},
        {QStringLiteral("deploy.sh"), "#!/bin/sh\necho hi\n"},
        {QStringLiteral("manual.pdf"), kElf},
        {QStringLiteral("notes.txt"), "#!/usr/bin/env python3\nprint(1)\n"},
    };
    for (const auto &[name, data] : files) {
        WriteFileBytes(m_seed.filePath(name), data);
        args << QStringLiteral("--add-file") << QStringLiteral("alice:Docs:") + m_seed.filePath(name);
    }
    ServerProcess::Options o;
    o.args = args;
    m_server = std::make_unique<ServerProcess>(o);
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    TClientConfigX &config = ConfigFor(*m_server);
    HandOver(config, *m_server, QStringLiteral("alice"), QStringLiteral("secret"));
    m_module = std::make_unique<TWebModule>(config, nullptr, &m_messages, m_queue);
    RegisterOpenCommand(*m_module, m_shell, HSL_ENG, &m_owner);
    m_command = m_owner.findChild<TOpenCommand *>();
    QVERIFY(m_command);
}

void OpenCommandTest::cleanupTestCase()
{
    m_module.reset();
    m_server.reset();
}

QString OpenCommandTest::fileCmd(const char *name, const QString &extra) const
{
    return QStringLiteral("[filekey]%1[/filekey][filename]%2[/filename]")
               .arg(m_server->idOf(QStringLiteral("file"), QLatin1String(name)))
               .arg(QLatin1String(name)) +
           extra;
}

void OpenCommandTest::run(const QString &cmd)
{
    m_queue.Add({webcmd::OpenLocally, cmd});
    m_module->DoWebMessage();
    while (m_command->Busy()) {
        QEventLoop loop;
        connect(m_command, &TOpenCommand::finished, &loop, &QEventLoop::quit);
        if (m_command->Busy())
            loop.exec();
    }
}

void OpenCommandTest::opensTheCopyOrRefusesIt_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<bool>("appThere");
    QTest::addColumn<QString>("opened");  // the copy handed to the opener, in the temporary folder
    QTest::addColumn<QString>("message"); // what the dispatcher shows; "*" any text
    const auto refused = [](const char *name) { return OpenRefusedText(QLatin1String(name), HSL_ENG); };
    QTest::newRow("docx") << fileCmd("report.docx") << true << QStringLiteral("report_dx.docx") << QString();
    QTest::newRow("docx version 1") << fileCmd("report.docx", QStringLiteral("[filever]1[/filever]")) << true
                                    << QStringLiteral("report_dx.docx") << QString();
    QTest::newRow("no application") << fileCmd("report.docx") << false << QString()
                                    << QStringLiteral("Failed to open the file");
    QTest::newRow("script by name") << fileCmd("deploy.sh") << true << QString() << refused("deploy.sh");
    QTest::newRow("program with an innocent name")
        << fileCmd("manual.pdf") << true << QString() << refused("manual.pdf");
    QTest::newRow("script with an innocent name") << fileCmd("notes.txt") << true << QString() << refused("notes.txt");
    QTest::newRow("no key") << QStringLiteral("[filename]a.docx[/filename]") << true << QString()
                            << QStringLiteral("File parameter error!");
    QTest::newRow("missing file") << QStringLiteral("[filekey]987654[/filekey][filename]gone.docx[/filename]") << true
                                  << QString() << QStringLiteral("*");
    QTest::newRow("folder in the name") << QStringLiteral("[filekey]5[/filekey][filename]../x.docx[/filename]") << true
                                        << QString() << QStringLiteral("*");
}

void OpenCommandTest::opensTheCopyOrRefusesIt()
{
    QFETCH(QString, cmd);
    QFETCH(bool, appThere);
    QFETCH(QString, opened);
    QFETCH(QString, message);
    const QString temp = IncludeTrailingSeparator(GetTempFolder());
    // A copy of an earlier open goes with every open that gets that far.
    WriteFileBytes(temp + QStringLiteral("earlier_dx.txt"), "earlier");
    m_shell.files.clear();
    m_shell.fileApp = appThere;
    m_messages.shown.clear();

    run(cmd);

    if (opened.isEmpty()) {
        QVERIFY(m_shell.files.isEmpty());
    } else {
        QCOMPARE(m_shell.files, QStringList{temp + opened});
        QCOMPARE(ReadFileBytes(temp + opened), kDocx);
        QCOMPARE(QFileInfo(temp + opened).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(temp).permissions() & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!QFile::exists(temp + QStringLiteral("earlier_dx.txt")));
    }
    if (message.isEmpty())
        QVERIFY2(m_messages.shown.isEmpty(), qPrintable(m_messages.shown.join(QLatin1Char('\n'))));
    else if (message == QLatin1String("*"))
        QVERIFY(m_messages.shown.size() == 1 && !m_messages.shown[0].isEmpty());
    else
        QCOMPARE(m_messages.shown, QStringList{message});
    // A refused file is not left behind to be opened by hand.
    const QStringList left = QDir(temp).entryList({QStringLiteral("*_dx.*")}, QDir::Files);
    for (const QString &name : left)
        QVERIFY2(name == QLatin1String("earlier_dx.txt") || name == QLatin1String("report_dx.docx"), qPrintable(name));
}

void OpenCommandTest::commandsWaitForTheRunningOne()
{
    m_shell.files.clear();
    m_shell.fileApp = true;
    m_messages.shown.clear();
    // Two commands in one go: the second starts when the first is done, so neither deletes the
    // other's copy while it is written.
    m_queue.Add({webcmd::OpenLocally, fileCmd("report.docx")});
    m_queue.Add({webcmd::OpenLocally, fileCmd("manual.pdf")});
    m_queue.Add({webcmd::OpenLocally, fileCmd("report.docx", QStringLiteral("[filever]1[/filever]"))});
    int finished = 0;
    const auto counted = connect(m_command, &TOpenCommand::finished, this, [&finished] { ++finished; });
    for (int i = 0; i < 3; ++i)
        m_module->DoWebMessage();
    while (finished < 3) {
        QEventLoop loop;
        connect(m_command, &TOpenCommand::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    disconnect(counted);
    const QString copy = IncludeTrailingSeparator(GetTempFolder()) + QStringLiteral("report_dx.docx");
    QCOMPARE(m_shell.files, (QStringList{copy, copy}));
    QCOMPARE(m_messages.shown, QStringList{OpenRefusedText(QStringLiteral("manual.pdf"), HSL_ENG)});
}

void OpenCommandTest::refusalOfLocalCopies_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("mode"); // the file's permission bits; 0: a link to a plain file
    QTest::addColumn<int>("refusal");
    QByteArray pe("MZ", 2);
    pe += QByteArray(0x3A, '\0') + QByteArray("\x40\0\0\0PE\0\0", 8);
    const auto none = int(TOpenRefusal::None);
    const auto content = int(TOpenRefusal::ProgramContent);
    QTest::newRow("document") << "a_dx.docx" << kDocx << 0600 << none;
    QTest::newRow("text that starts like a program") << "a_dx.txt" << QByteArray("MZ notes") << 0600 << none;
    QTest::newRow("upper-case script name")
        << "a_dx.SH" << QByteArray("echo") << 0600 << int(TOpenRefusal::ProgramName);
    QTest::newRow("Windows program") << "a_dx.dat" << pe << 0600 << content;
    QTest::newRow("script behind a byte-order mark")
        << "a_dx.txt" << QByteArray("\xEF\xBB\xBF#!/bin/sh") << 0600 << content;
    QTest::newRow("launcher") << "a_dx.txt" << QByteArray("\xEF\xBB\xBF# c\n\n[Desktop Entry]\nExec=x") << 0600
                              << content;
    QTest::newRow("old KDE launcher") << "a_dx.txt" << QByteArray("[KDE Desktop Entry]\nExec=x") << 0600 << content;
    QTest::newRow("script type by its name")
        << "a_dx.perl" << QByteArray("print 1;") << 0600 << int(TOpenRefusal::ProgramType);
    QTest::newRow("executable bit") << "a_dx.txt" << QByteArray("plain") << 0640 + 010 << int(TOpenRefusal::Executable);
    QTest::newRow("link") << "a_dx.txt" << QByteArray("plain") << 0 << int(TOpenRefusal::Executable);
}

void OpenCommandTest::refusalOfLocalCopies()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(int, mode);
    QFETCH(int, refusal);
    QTemporaryDir dir;
    const QString file = dir.filePath(name);
    const QString target = mode == 0 ? dir.filePath(QStringLiteral("target")) : file;
    WriteFileBytes(target, data);
    if (mode == 0)
        QVERIFY(QFile::link(target, file));
    else
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
    QCOMPARE(int(OpenRefusalForFile(file)), refusal);
}

int main(int argc, char **argv)
{
    return RunQtTests<OpenCommandTest>(argc, argv);
}

#include "OpenCommandTest.moc"
