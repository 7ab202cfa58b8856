// The desktop seams on this platform, in the test's own XDG folders.
#include "platform/Autostart.h"
#include "platform/DesktopEntry.h"
#include "platform/InstanceChannel.h"
#include "platform/ShellFolders.h"
#include "platform/ShellOpen.h"
#include "platform/Shortcut.h"
#include "platform/UrlSchemeRegistry.h"
#include "shell/ProgramEntry.h"
#include "tests/shell/ShellTests.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest/QtTest>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace ov;

namespace {

const QString kProgram = QStringLiteral("/opt/Ov Client/bin/ovclient");

QString fakeProgram()
{
    const QString path = test::TestHome() + QStringLiteral("/bin dir/ovclient");
    test::WriteFileBytes(path, "#!/bin/sh\n");
    return path;
}

} // namespace

// Round-trips each path through the desktop-entry Exec line: DesktopExecArgument quotes it, the
// entry file is written and read back, and DesktopExecProgram must return the path unchanged even
// with the trailing %u field code after it. The third path carries a double quote, a dollar sign,
// a backslash and a percent sign, all of which need escaping on an Exec line; the path with a
// space checks plain quoting.
void SeamsTest::desktopExecQuoting()
{
    for (const QString &path : {QStringLiteral("/usr/bin/ovclient"), kProgram, QStringLiteral("/a/\"q\"$x\\y%z")}) {
        // One file is rewritten on every pass, so each check reads only the entry written in that
        // pass.
        const QString file = test::TestHome() + QStringLiteral("/quote.desktop");
        QVERIFY(WriteDesktopEntry(file, {QStringLiteral("[Desktop Entry]"),
                                         QStringLiteral("Exec=") + DesktopExecArgument(path) + QStringLiteral(" %u")}));
        QCOMPARE(DesktopExecProgram(ReadDesktopEntryValue(file, QStringLiteral("Exec"))), path);
    }
}

// Registration writes the handler entry under XDG_DATA_HOME/applications whether or not xdg-mime
// is present. Only the later steps, making it the default handler and reporting success, depend on
// the tool.
void SeamsTest::urlSchemeRegistration()
{
    const SchemeRegistration r = UrlSchemeRegistry::registerHandler(kProgram);
    const QString entry =
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/ovclient-url-handler.desktop");
    QCOMPARE(r.entryFile, entry);
    // Both the lower-case and the mixed-case scheme are claimed in one MimeType list, which ends
    // with the separator.
    QCOMPARE(ReadDesktopEntryValue(entry, QStringLiteral("MimeType")),
             QStringLiteral("x-scheme-handler/ovclient;x-scheme-handler/OvClient;"));
    // The program path holds a space, so it is written quoted, followed by the %u field code.
    QCOMPARE(ReadDesktopEntryValue(entry, QStringLiteral("Exec")),
             QStringLiteral("\"/opt/Ov Client/bin/ovclient\" %u"));
    // registeredProgram reads the program back out of the entry just written.
    QCOMPARE(UrlSchemeRegistry::registeredProgram(), kProgram);
    QVERIFY(!r.notes.isEmpty());
    // Where xdg-mime is not on PATH, the only checks left are the failure and a note naming the
    // tool, so the test stops here.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        QVERIFY(!r.ok);
        QVERIFY(r.notes.join(QLatin1Char(' ')).contains(QLatin1String("xdg-mime")));
        return;
    }
    QVERIFY2(r.ok, qPrintable(r.notes.join(QLatin1Char(' '))));
    // The entry names the product in both languages; "-r" tells what it registered.
    QCOMPARE(ReadDesktopEntryValue(entry, QStringLiteral("Name")), QStringLiteral("Orvane Client"));
    QCOMPARE(ReadDesktopEntryValue(entry, QStringLiteral("Name[zh_CN]")), QStringLiteral("Orvane文档管理客户端"));
    // Each report, in either language, must name the program, the entry file and the MIME type.
    // The phrase checked next appears only in the Chinese report.
    for (const THS_Language language : {HSL_CN, HSL_ENG}) {
        const QString report = RegistrationReport(r, language);
        for (const QString &part : {kProgram, entry, QStringLiteral("x-scheme-handler/ovclient")})
            QVERIFY2(report.contains(part), qPrintable(report));
        QCOMPARE(report.contains(QStringLiteral("已为当前用户注册")), language == HSL_CN);
        QVERIFY(!report.contains(QLatin1String("ActiveX")));
    }
    // xdg-mime records the default in the user's mimeapps.list.
    const QString list = QString::fromUtf8(
        test::ReadFileBytes(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list")));
    // xdg-mime writes the default for both schemes into mimeapps.list under XDG_CONFIG_HOME,
    // pointing at the entry's file name.
    QVERIFY2(list.contains(QLatin1String("x-scheme-handler/ovclient=ovclient-url-handler.desktop")), qPrintable(list));
    QVERIFY2(list.contains(QLatin1String("x-scheme-handler/OvClient=ovclient-url-handler.desktop")), qPrintable(list));
}

// PATH is pointed at a folder holding no tools, so xdg-mime cannot be found. The entry file is
// still written, but the result is a failure whose note is given in English in the notes and the
// English report, and translated in the Chinese report.
void SeamsTest::urlSchemeWithoutXdgMime()
{
    test::ScopedEnv path("PATH", QFile::encodeName(test::TestHome() + QStringLiteral("/no-tools")));
    const SchemeRegistration r = UrlSchemeRegistry::registerHandler(kProgram);
    QVERIFY(!r.ok);
    QVERIFY(QFile::exists(r.entryFile));
    QVERIFY(r.notes.join(QLatin1Char(' ')).contains(QLatin1String("xdg-mime is not installed")));
    QVERIFY(RegistrationReport(r, HSL_ENG).contains(QLatin1String("xdg-mime is not installed")));
    QVERIFY(RegistrationReport(r, HSL_CN).contains(QStringLiteral("未安装 xdg-mime")));
}

void SeamsTest::browserMustBeInstalled()
{
    // A desktop that names a default browser whose entry is gone has no browser: the caller must
    // hear so instead of a silent xdg-open.
    const QString tools = test::TestHome() + QStringLiteral("/browser-tools");
    // The fake xdg-open writes the URL it was given into this file, so the test can see that it
    // really ran.
    const QString opened = test::TestHome() + QStringLiteral("/opened.txt");
    // The fake xdg-mime names a default browser entry that does not exist yet.
    test::WriteFileBytes(tools + QStringLiteral("/xdg-mime"), "#!/bin/sh\necho ghost-browser.desktop\n");
    test::WriteFileBytes(tools + QStringLiteral("/xdg-open"),
                         "#!/bin/sh\necho \"$1\" > '" + QFile::encodeName(opened) + "'\n");
    // The scripts are made readable and executable by their owner only, so a PATH lookup finds
    // them as runnable.
    for (const char *tool : {"/xdg-mime", "/xdg-open"})
        QVERIFY(QFile::setPermissions(tools + QLatin1String(tool), QFile::ReadOwner | QFile::ExeOwner));
    // PATH holds only the two fakes, and BROWSER is emptied so the environment names no browser
    // either.
    test::ScopedEnv path("PATH", QFile::encodeName(tools));
    test::ScopedEnv browser("BROWSER", QByteArray());
    const auto shell = CreateSystemShellOpen();
    // The named default entry is absent from the applications folder, so the open is refused
    // rather than handed to xdg-open.
    QVERIFY(!shell->openUrl(QStringLiteral("https://example.com/doc")));

    const QString entry = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) +
                          QStringLiteral("/ghost-browser.desktop");
    test::WriteFileBytes(entry, "[Desktop Entry]\nType=Application\nName=Ghost\nExec=ghost %u\n");
    // With the entry in place, the same call succeeds. The fake xdg-open runs apart from the test,
    // so its output file is polled for up to 30 seconds.
    QVERIFY(shell->openUrl(QStringLiteral("https://example.com/doc")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 30000);
    // The entry is removed so later tests again see a desktop without this browser.
    QFile::remove(entry);
}

// Removal comes first so the test starts from no entry, and it must succeed in that state too.
// Once the entry is removed, program() is empty. The entry lives at
// XDG_CONFIG_HOME/autostart/ovclient.desktop.
void SeamsTest::autostart()
{
    QVERIFY(Autostart::remove());
    QVERIFY(Autostart::program().isEmpty());
    QVERIFY(Autostart::set(kProgram));
    QCOMPARE(Autostart::entryFile(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/ovclient.desktop"));
    QCOMPARE(Autostart::program(), kProgram);
    QVERIFY(Autostart::remove());
    QVERIFY(!QFile::exists(Autostart::entryFile()));
}

// A target that does not exist is refused. With an empty name and folder, the launcher goes to
// ShellFolderPath(0) and is named after the program's file name. It must be marked executable.
void SeamsTest::shortcut()
{
    const QString target = fakeProgram();
    QVERIFY(!CreateShortcut(target + QStringLiteral(".missing"), QString(), QString(), -1));
    // The desktop by default; the name defaults to the program's.
    QVERIFY(CreateShortcut(target, QString(), QString(), -1));
    // ShellFolderPath(0) is joined without a separator, so the path it returns ends in a slash.
    const QString onDesktop = ShellFolderPath(0) + QStringLiteral("ovclient.desktop");
    QVERIFY(QFile::exists(onDesktop));
    QVERIFY(QFileInfo(onDesktop).isExecutable());
    // An existing one is replaced.
    const QString named = ShellFolderPath(0) + QStringLiteral("Orvane Client.desktop");
    // A file already at the launcher's path, even one that is not a desktop entry, is overwritten
    // by the new launcher.
    test::WriteFileBytes(named, "old");
    QVERIFY(CreateShortcut(target, QStringLiteral("Orvane Client"), QString(), -1));
    QCOMPARE(DesktopExecProgram(ReadDesktopEntryValue(named, QStringLiteral("Exec"))), target);
    // A given folder must exist.
    QVERIFY(!CreateShortcut(target, QStringLiteral("x"), test::TestHome() + QStringLiteral("/nowhere"), -2));
    QVERIFY(CreateShortcut(target, QStringLiteral("x"), test::TestHome() + QLatin1Char('/'), -2));
    QVERIFY(QFile::exists(test::TestHome() + QStringLiteral("/x.desktop")));
}

void SeamsTest::instanceChannel()
{
    // The second mutex of the same name is created without error but does not own the name. Only
    // the first holder is owned.
    InstanceMutex first(QStringLiteral("OnlyInstanceForOvClient"));
    QVERIFY(first.create());
    QVERIFY(first.owned());
    InstanceMutex second(QStringLiteral("OnlyInstanceForOvClient"));
    QVERIFY(second.create()); // it exists; it does not keep anyone out
    QVERIFY(!second.owned());

    const QStringList classes = {QStringLiteral("TORVAClientFrm"), QStringLiteral("TBatchFileDealMainFrm2")};
    // Nothing listens yet, so the lookup comes back empty after its 200 ms wait and the post
    // fails.
    QVERIFY(InstanceChannel::findWindow(classes, 200).isEmpty());
    QVERIFY(!InstanceChannel::postMessage(QStringLiteral("TORVAClientFrm"), 1135, 0, 513, 200));

    // A socket left behind by an ended process is replaced.
    QLocalServer::removeServer(InstanceChannel::runtimeFolder() + QStringLiteral("/ovclient-torvaclientfrm.sock"));
    test::WriteFileBytes(InstanceChannel::runtimeFolder() + QStringLiteral("/ovclient-torvaclientfrm.sock"), "stale");
    InstanceChannel window;
    QVERIFY2(window.listen(QStringLiteral("TORVAClientFrm")), qPrintable(window.errorString()));
    InstanceChannel other;
    // The lower-cased name maps to the same socket file, so a second listener for it is refused
    // while the first holds it.
    QVERIFY(!other.listen(QStringLiteral("torvaclientfrm")));

    QSignalSpy spy(&window, &InstanceChannel::messageReceived);
    // The class is found whatever the letter case it was asked for in.
    QCOMPARE(InstanceChannel::findWindow({QStringLiteral("torvaclientFRM")}, 1000), QStringLiteral("torvaclientFRM"));
    // The sender waits for the window to take each message: it sends from a thread of its own.
    const QByteArray payload = QStringLiteral("[filekey]7[/filekey][filename]报告 a b.docx[/filename]").toUtf8();
    // Posting blocks until the window has taken each message, and the window is served by this
    // thread's event loop. The posts therefore run on their own thread while QTRY_VERIFY keeps
    // that loop turning. The result adds 1 for the successful single post to the count of 2 taken
    // from postMessages, making 3.
    std::future<int> taken = std::async(std::launch::async, [&] {
        return int(InstanceChannel::postMessage(QStringLiteral("TORVAClientFrm"), 1135, 0, 513)) +
               InstanceChannel::postMessages(QStringLiteral("TORVAClientFrm"),
                                             {{1175, 13, 0, payload}, {1280, 0, 0, {}}});
    });
    QTRY_VERIFY(taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QCOMPARE(taken.get(), 3);
    QCOMPARE(spy.count(), 3);
    // Each signal carries the message as an int, the two parameters as qint64 and the payload
    // bytes. A post without a payload delivers an empty QByteArray.
    QCOMPARE(spy.at(0), (QList<QVariant>{1135, qint64(0), qint64(513), QByteArray()}));
    QCOMPARE(spy.at(1), (QList<QVariant>{1175, qint64(13), qint64(0), payload}));
    QCOMPARE(spy.at(2), (QList<QVariant>{1280, qint64(0), qint64(0), QByteArray()}));

    // What is not a message ends the connection: nothing of it is taken, and the sender hears so.
    std::future<int> refused = std::async(std::launch::async, [] {
        QLocalSocket socket;
        socket.connectToServer(InstanceChannel::runtimeFolder() + QStringLiteral("/ovclient-torvaclientfrm.sock"));
        if (!socket.waitForConnected(5000))
            return -1;
        socket.write("1175 13 0 !!not-base64!!\n1280 0 0\n");
        socket.waitForBytesWritten(5000);
        // The loop reads until the server closes the socket or five seconds pass without data. The
        // size of what arrived is the result.
        while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(5000)) {
        }
        return int(socket.readAll().size());
    });
    QTRY_VERIFY(refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QCOMPARE(refused.get(), 0);
    QCOMPARE(spy.count(), 3);
    // A payload above the bound is not sent at all.
    QCOMPARE(InstanceChannel::postMessages(QStringLiteral("TORVAClientFrm"),
                                           {{1175, 13, 0, QByteArray(InstanceChannel::kMaxPayload + 1, 'x')}}),
             0);
}

// Each row names a setup token for the shared folder TMPDIR/ovclient-<uid>. usesShared tells
// whether runtimeFolder must pick that folder or fall back to the one under the generic data
// location. In the last row, XDG_RUNTIME_DIR is set but open to all, so it is passed over and the
// absent shared folder is made.
void SeamsTest::instanceFolderMustBePrivate_data()
{
    // What another local user (or an accident) left where the folder belongs without
    // XDG_RUNTIME_DIR; each must be passed over for the user's own folder.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usesShared");
    QTest::newRow("absent: made 0700") << "" << true;
    QTest::newRow("ours, 0700") << "private" << true;
    QTest::newRow("open to all") << "open" << false;
    QTest::newRow("symbolic link to a folder of ours") << "link" << false;
    QTest::newRow("a file") << "file" << false;
    QTest::newRow("another user's") << "foreign" << false;
    // XDG_RUNTIME_DIR is held to the same rule.
    QTest::newRow("runtime folder open to all") << "runtime-open" << true;
}

void SeamsTest::instanceFolderMustBePrivate()
{
    QFETCH(QString, setup);
    QFETCH(bool, usesShared);
    // TMPDIR is a fresh temporary folder on every row. XDG_RUNTIME_DIR is left empty except in the
    // runtime-open row.
    QTemporaryDir tmp;
    test::ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
    const QString openRuntime = tmp.path() + QStringLiteral("/run");
    // The mode-0777 runtime folder is made on every row but handed to the code only in the
    // runtime-open row.
    QVERIFY(QDir().mkdir(openRuntime) && ::chmod(QFile::encodeName(openRuntime), 0777) == 0);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR",
                            setup == QLatin1String("runtime-open") ? QFile::encodeName(openRuntime) : QByteArray());
    const QString shared = tmp.path() + QStringLiteral("/ovclient-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(shared);
    if (setup == QLatin1String("private")) {
        QVERIFY(::mkdir(native, 0700) == 0);
    } else if (setup == QLatin1String("open")) {
        QVERIFY(::mkdir(native, 0700) == 0 && ::chmod(native, 0777) == 0);
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(tmp.path() + QStringLiteral("/elsewhere")));
        QVERIFY(::chmod(QFile::encodeName(tmp.path() + QStringLiteral("/elsewhere")), 0700) == 0);
        // Here the shared path is a symbolic link to a private folder. Even a mode-0700 target
        // owned by the user is passed over.
        QVERIFY(QFile::link(tmp.path() + QStringLiteral("/elsewhere"), shared));
    } else if (setup == QLatin1String("file")) {
        test::WriteFileBytes(shared, "x");
    } else if (setup == QLatin1String("foreign")) {
        QVERIFY(::mkdir(native, 0700) == 0);
        // Giving the folder to uid 65534 needs root. Without it the row is skipped instead of
        // testing a folder that is still the user's own.
        if (::chown(native, 65534, 65534) != 0)
            QSKIP("only root can give a folder to another user here");
    }

    const QString folder = InstanceChannel::runtimeFolder();
    QVERIFY(!folder.isEmpty());
    if (usesShared)
        QCOMPARE(folder, shared);
    else
        QCOMPARE(folder,
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Ov/run"));
    // lstat does not follow links, so the chosen folder itself must be a real directory, owned by
    // the current uid, with permission bits exactly 0700.
    struct stat st {};
    QVERIFY(::lstat(QFile::encodeName(folder), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_uid, ::getuid());
    QCOMPARE(st.st_mode & 07777, mode_t(0700));

    // The channel works there.
    InstanceChannel window;
    QVERIFY2(window.listen(QStringLiteral("TORVAClientFrm")), qPrintable(window.errorString()));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/ovclient-torvaclientfrm.sock")));
    QCOMPARE(InstanceChannel::findWindow({QStringLiteral("TORVAClientFrm")}, 1000), QStringLiteral("TORVAClientFrm"));
}
