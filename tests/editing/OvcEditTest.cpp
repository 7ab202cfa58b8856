// ovc checkout, undo-checkout, checkin of the records, compare and getnew against the
// reference server.
#include "foundation/Helper.h"
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Sets a file's modification time; QFile needs the file open first, and ReadWrite keeps the
// contents. A failed ASSERT here returns only from this helper, so the calling test goes on.
void setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// The file's mode bits, without those Qt derives for the user running the test.
QFileDevice::Permissions mode(const QString &path)
{
    // QFile::permissions reports the User bits from the running user's access. Masking them off
    // leaves the file's own mode, so a file set to ReadOwner alone reads back as exactly
    // ReadOwner.
    const QFileDevice::Permissions user = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    return QFile::permissions(path) & ~user;
}

// Each test gets fresh temporary directories and a newly started server. The server holds one
// group with folder Docs/Sub, three backdated files in Docs and one file in Docs/Sub. The client
// is logged in as the seeded user before the test body runs.
class OvcEdit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files must exist before the server starts, because each --add-file below passes a
        // path under m_seed. The user, password and group given here are the ones the login and
        // owner() use.
        ServerProcess::Options o;
        o.args =
            QStringList{QStringLiteral("--no-demo"), QStringLiteral("--add-user"), QStringLiteral("alice:secret:Team"),
                        QStringLiteral("--add-folder"), QStringLiteral("Team:Docs/Sub")};
        // Each file holds "first " plus its name, so a.txt holds "first a.txt"; tests read those
        // bytes back from the server.
        for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
            const QString path = m_seed.filePath(QString::fromLatin1(name));
            WriteFileBytes(path, QByteArray("first ") + name);
            // Well before anything the tests write, so that a change shows in any comparison.
            setModified(path, QDateTime::currentDateTime().addSecs(-3600));
            // The value is group, folder, then the local path, joined by colons.
            o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Docs:") + path;
        }
        // deep.txt sits in Docs/Sub and is not backdated; only recursive runs reach it.
        const QString deep = m_seed.filePath(QStringLiteral("deep.txt"));
        WriteFileBytes(deep, "deep");
        o.args << QStringLiteral("--add-file") << QStringLiteral("Team:Docs/Sub:") + deep;
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // Later commands pass no server or user, so they all rely on this login. The password goes
        // in on stdin.
        const OvcResult r = m_ovc.run({QStringLiteral("login"), QStringLiteral("--server"),
                                       QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("--user"),
                                       QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                                      "secret\n");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Commands take server ids, not names, so these turn a file name, folder path or group name
    // into its id as a decimal string.
    QString key(const char *name) const
    {
        return QString::number(m_server->idOf(QStringLiteral("file"), QString::fromLatin1(name)));
    }
    QString folder(const char *path) const
    {
        return QString::number(m_server->idOf(QStringLiteral("folder"), QString::fromLatin1(path)));
    }
    QString owner() const { return QString::number(m_server->idOf(QStringLiteral("group"), QStringLiteral("Team"))); }
    // records() returns the record file's text. Tests look for a "[<key>]" section per checked-out
    // file; no '[' at all means no records are left.
    QString recordFile() const { return m_ovc.home() + QStringLiteral("/.local/share/Ov/checkout_record.ini"); }
    QString records() const { return LoadTextFile(recordFile()); }
    // Who holds the server's check-out of a file in Docs ("-": nobody), from the comparison.
    QString checkedOutBy(const QString &name)
    {
        // Comparing against an empty directory makes every server entry of Docs appear as its own
        // row. mkpath also succeeds when the directory is already there, so repeated calls are
        // harmless.
        const QString empty = m_work.filePath(QStringLiteral("empty"));
        QDir().mkpath(empty);
        const OvcResult r = m_ovc.run({QStringLiteral("compare"), owner(), folder("Docs"), empty});
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = line.split(QLatin1Char('\t'));
            // Rows have six tab-separated fields: field 1 is the name and field 4 the holder.
            if (f.size() == 6 && f[1] == name)
                return f[4];
        }
        // With no matching row, stderr is returned so that a failing EXPECT_EQ shows why.
        return QStringLiteral("(no row) ") + r.err;
    }
    // A file outside every folder the commands work in, readable only by its owner.
    QString outsideFile(const QByteArray &content)
    {
        const QString path = m_work.filePath(QStringLiteral("outside/secret.txt"));
        QDir().mkpath(QFileInfo(path).path());
        WriteFileBytes(path, content);
        // ReadOwner alone, so mode() later proves that no command changed or widened it.
        QFile::setPermissions(path, QFileDevice::ReadOwner);
        return path;
    }

    // m_seed holds the files the server imports and m_work the local folders the commands write
    // to. Members are destroyed in reverse order, so the runner and server go before both
    // directories.
    QTemporaryDir m_seed;
    QTemporaryDir m_work;
    std::unique_ptr<ServerProcess> m_server;
    OvcRunner m_ovc;
};

} // namespace

// Checks out three files, rewrites two of them, and then checks in everything that is recorded.
// Changed files are sent, the unchanged one is only released, and the record file ends up empty.
TEST_F(OvcEdit, CheckoutChangeTwoCheckinAll)
{
    const QString dir = m_work.filePath(QStringLiteral("co"));
    OvcResult r =
        m_ovc.run({QStringLiteral("checkout"), key("a.txt"), key("b.txt"), key("c.txt"), QStringLiteral("--dir"), dir});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Each file gets its own line "checked-out\t<key>\t<path>\n", so three files give three lines.
    EXPECT_EQ(r.out.count(QStringLiteral("checked-out\t")), 3) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("checked-out\t%1\t%2/a.txt\n").arg(key("a.txt"), dir)));
    EXPECT_TRUE(records().contains(QStringLiteral("[%1]").arg(key("c.txt"))));

    WriteFileBytes(dir + QStringLiteral("/a.txt"), "second a");
    WriteFileBytes(dir + QStringLiteral("/b.txt"), "second b");
    // --all works through the records. a and b differ from what was checked out, so they go up; c
    // is untouched, so it is only released.
    r = m_ovc.run({QStringLiteral("checkin"), QStringLiteral("--all")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("checked-in\t%1\t").arg(key("a.txt"))));
    EXPECT_TRUE(r.out.contains(QStringLiteral("checked-in\t%1\t").arg(key("b.txt"))));
    EXPECT_TRUE(r.out.contains(QStringLiteral("released\t%1\t").arg(key("c.txt"))));
    EXPECT_FALSE(records().contains(QLatin1Char('[')));

    const QString back = m_work.filePath(QStringLiteral("back.txt"));
    // Reading a back from the server proves its new bytes were stored.
    r = m_ovc.run({QStringLiteral("download"), key("a.txt"), back});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFileBytes(back), QByteArray("second a"));

    // The file form still sends one file; a bad word is a usage error.
    r = m_ovc.run({QStringLiteral("checkin"), key("b.txt"), back});
    // b was already checked in and its record removed above, yet this still exits 0. The file form
    // therefore needs no held check-out.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // 2 is the usage-error exit: no arguments at all, or --all together with a key.
    EXPECT_EQ(m_ovc.run({QStringLiteral("checkin")}).exitCode, 2);
    EXPECT_EQ(m_ovc.run({QStringLiteral("checkin"), QStringLiteral("--all"), key("a.txt")}).exitCode, 2);
}

TEST_F(OvcEdit, UndoCheckoutForgetsTheRecordAndKeepsTheFile)
{
    const QString dir = m_work.filePath(QStringLiteral("undo"));
    ASSERT_EQ(m_ovc.run({QStringLiteral("checkout"), key("a.txt"), QStringLiteral("--dir"), dir}).exitCode, 0);
    // Output is exactly one line, "undone\t<key>\n". The record goes, but the downloaded copy
    // stays on disk.
    OvcResult r = m_ovc.run({QStringLiteral("undo-checkout"), key("a.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("undone\t%1\n").arg(key("a.txt")));
    EXPECT_FALSE(records().contains(QStringLiteral("[%1]").arg(key("a.txt"))));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/a.txt")));
    // Not checked out any more: the server says so, exit 1.
    r = m_ovc.run({QStringLiteral("undo-checkout"), key("a.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());
}

// Checks out a and b, makes b newer, and adds a file that exists only locally. Every row is then
// checked for its class and holder.
TEST_F(OvcEdit, CompareListsEveryRowWithItsClass)
{
    const QString dir = m_work.filePath(QStringLiteral("cmp"));
    ASSERT_EQ(
        m_ovc.run({QStringLiteral("checkout"), key("a.txt"), key("b.txt"), QStringLiteral("--dir"), dir}).exitCode, 0);
    // One hour ahead of now is newer than anything on the server, so b is classed local-newer
    // while a, untouched since checkout, stays same.
    setModified(dir + QStringLiteral("/b.txt"), QDateTime::currentDateTime().addSecs(3600));
    WriteFileBytes(dir + QStringLiteral("/mine.txt"), "only here");
    const OvcResult r = m_ovc.run({QStringLiteral("compare"), owner(), folder("Docs"), dir});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList rows;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        ASSERT_EQ(f.size(), 6) << line.toStdString();
        // Only fields 0, 1 and 4 (class, name, holder) are kept. The expected order shows the
        // folder row first, server files by name, and the local-only file last. Rows for files
        // nobody holds show "-".
        rows.append(f[0] + QLatin1Char(' ') + f[1] + QLatin1Char(' ') + f[4]);
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("server-only Sub/ -"), QStringLiteral("same a.txt alice"),
                                 QStringLiteral("local-newer b.txt alice"), QStringLiteral("server-only c.txt -"),
                                 QStringLiteral("local-only mine.txt -")}));
    // Compare without a folder id is a usage error.
    EXPECT_EQ(m_ovc.run({QStringLiteral("compare"), owner()}).exitCode, 2);
}

TEST_F(OvcEdit, GetnewKeepsANewerLocalCopyUnlessTold)
{
    const QString dir = m_work.filePath(QStringLiteral("new"));
    // Recursive into an empty directory fetches all four files: a, b, c and Sub/deep.txt.
    OvcResult r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--recursive"),
                             QStringLiteral("--dir"), dir});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count(QStringLiteral("got\t")), 4) << r.out.toStdString();
    EXPECT_EQ(ReadFileBytes(dir + QStringLiteral("/Sub/deep.txt")), QByteArray("deep"));

    WriteFileBytes(dir + QStringLiteral("/a.txt"), "mine");
    // Pushed an hour into the future, the local a.txt is newer than the server's copy on every
    // following run.
    setModified(dir + QStringLiteral("/a.txt"), QDateTime::currentDateTime().addSecs(3600));
    // Without a terminal nobody is asked: the newer local copy is kept, and the exit code says so.
    r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--dir"), dir});
    EXPECT_EQ(r.exitCode, 6) << r.err.toStdString();
    // The output holds only this line, so b and c, whose copies already match the server, print
    // nothing.
    EXPECT_EQ(r.out, QStringLiteral("kept\t%1\t%2/a.txt\n").arg(key("a.txt"), dir));
    EXPECT_EQ(ReadFileBytes(dir + QStringLiteral("/a.txt")), QByteArray("mine"));
    // Skipping by choice is no failure.
    r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--dir"), dir,
                   QStringLiteral("--on-conflict"), QStringLiteral("skip")});
    // Same outcome as the run above, but because skip was asked for, the exit code is 0 instead of
    // 6.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("kept\t%1\t%2/a.txt\n").arg(key("a.txt"), dir));
    // Keep both: the local file stays, the server's goes beside it as a kept copy is named.
    r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--dir"), dir,
                   QStringLiteral("--on-conflict"), QStringLiteral("keep-both")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // "a (2).txt" takes the server's bytes "first a.txt", and a.txt keeps "mine". The extra file
    // is not a server entry, so later runs leave it alone.
    EXPECT_EQ(r.out, QStringLiteral("got\t%1\t%2/a (2).txt\n").arg(key("a.txt"), dir));
    EXPECT_EQ(ReadFileBytes(dir + QStringLiteral("/a.txt")), QByteArray("mine"));
    EXPECT_EQ(ReadFileBytes(dir + QStringLiteral("/a (2).txt")), QByteArray("first a.txt"));
    // An --on-conflict value outside skip, keep-both and replace is a usage error.
    EXPECT_EQ(m_ovc
                  .run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--dir"), dir,
                        QStringLiteral("--on-conflict"), QStringLiteral("later")})
                  .exitCode,
              2);
    // The older switch stands for replace.
    r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--dir"), dir,
                   QStringLiteral("--overwrite-newer")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The server's bytes replace the newer local ones.
    EXPECT_EQ(r.out, QStringLiteral("got\t%1\t%2/a.txt\n").arg(key("a.txt"), dir));
    EXPECT_EQ(ReadFileBytes(dir + QStringLiteral("/a.txt")), QByteArray("first a.txt"));
}

TEST_F(OvcEdit, GetnewCompareAndCheckoutWithoutAFolderShareTheFolderUnderTheWorkRoot)
{
    // Without --dir, getnew picks a folder of its own. The test finds it from a.txt's
    // "got\t<key>\t<path>" line, three fields long, taking the directory of field 2.
    OvcResult r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs"), QStringLiteral("--recursive")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QString local;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() == 3 && f[1] == key("a.txt"))
            local = QFileInfo(f[2]).path();
    }
    // The work root, the owner, the folder.
    EXPECT_TRUE(local.endsWith(QStringLiteral("/OV/work/Team/Docs"))) << r.out.toStdString();
    // Recursion builds Sub inside that same folder.
    EXPECT_EQ(ReadFileBytes(local + QStringLiteral("/Sub/deep.txt")), QByteArray("deep"));

    // Compare with no directory must look at the folder getnew filled, so all three files show as
    // same.
    r = m_ovc.run({QStringLiteral("compare"), owner(), folder("Docs")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList files;
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        ASSERT_EQ(f.size(), 6) << line.toStdString();
        // Folder rows end in '/' and are left out, so only the files are checked.
        if (!f[1].endsWith(QLatin1Char('/')))
            files.append(f[0] + QLatin1Char(' ') + f[1]);
    }
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("same a.txt"), QStringLiteral("same b.txt"), QStringLiteral("same c.txt")}));

    // Checkout without --dir writes into that same folder too.
    r = m_ovc.run({QStringLiteral("checkout"), key("b.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("checked-out\t%1\t%2/b.txt\n").arg(key("b.txt"), local));
}

TEST_F(OvcEdit, EditInTheLocalApplicationUploadsOnceAfterItLetsGo)
{
    // The desktop's application for text: an editor of the test's own that appends a line (except
    // to b.txt), keeps the file open a moment as an editor would, then exits.
    const QString editor = m_work.filePath(QStringLiteral("editor.sh"));
    // The printf adds " and edited\n" to every file except b.txt. exec 3< keeps the file open on
    // descriptor 3 through the one-second sleep, and the script ends when the sleep does.
    WriteFileBytes(editor, "#!/bin/sh\n"
                           "case \"$1\" in *b.txt) ;; *) printf ' and edited\\n' >> \"$1\" ;; esac\n"
                           "exec 3<\"$1\"\n"
                           "sleep 1\n");
    QFile::setPermissions(editor, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString home = m_ovc.home();
    // The desktop entry and mimeapps.list in the runner's home make the script the default
    // application for text/plain.
    QDir().mkpath(home + QStringLiteral("/.local/share/applications"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    WriteFileBytes(home + QStringLiteral("/.local/share/applications/ovtest-editor.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" + editor.toUtf8() +
                       " %f\nMimeType=text/plain;\n");
    WriteFileBytes(home + QStringLiteral("/.config/mimeapps.list"),
                   "[Default Applications]\ntext/plain=ovtest-editor.desktop\n");

    OvcResult r = m_ovc.run({QStringLiteral("edit"), key("a.txt")}, {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // Exactly three lines: downloaded, opened, uploaded. The path is everything from field 2 on in
    // the first line.
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("downloaded\t%1\t").arg(key("a.txt"))));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("opened\t")));
    const QString working = lines[0].section(QLatin1Char('\t'), 2);
    EXPECT_TRUE(working.endsWith(QStringLiteral("/Team/Docs/a.txt"))) << working.toStdString();
    // After the upload, the working copy is removed and its record is gone.
    EXPECT_EQ(lines[2], QStringLiteral("uploaded\t%1\t%2").arg(key("a.txt"), working));
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_FALSE(records().contains(QLatin1Char('[')));

    const QString back = m_work.filePath(QStringLiteral("back.txt"));
    ASSERT_EQ(m_ovc.run({QStringLiteral("download"), key("a.txt"), back}).exitCode, 0);
    // "first a.txt" plus the script's appended line.
    EXPECT_EQ(ReadFileBytes(back), QByteArray("first a.txt and edited\n"));
    // Exactly one new version went up.
    QProcess dump;
    // The server binary is run with --dump over the data directory. The loop counts dump lines
    // that start with "upload" and whose third space-separated field is "3", and one such line is
    // expected.
    dump.start(ServerProcess::binary(), {QStringLiteral("--dump"), QStringLiteral("--data"), m_server->dataDir()});
    ASSERT_TRUE(dump.waitForFinished(60000));
    int newVersions = 0;
    for (const QString &line : QString::fromUtf8(dump.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char(' '));
        newVersions += f.size() > 2 && f[0] == QLatin1String("upload") && f[2] == QLatin1String("3");
    }
    EXPECT_EQ(newVersions, 1);

    // Closed without a change: nothing goes up, the check-out is given up.
    r = m_ovc.run({QStringLiteral("edit"), key("b.txt")}, {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("unchanged\t%1\t").arg(key("b.txt")))) << r.out.toStdString();
    EXPECT_FALSE(records().contains(QLatin1Char('[')));
}

TEST_F(OvcEdit, EveryEditCommandNamesAnUnreachableServerAlike)
{
    const QString dir = m_work.filePath(QStringLiteral("away"));
    // The ids and the port are read while the server still runs; after stop() only the commands
    // themselves are tried.
    const QString address = QStringLiteral("cannot connect to 127.0.0.1:%1").arg(m_server->port());
    const QString a = key("a.txt"), docs = folder("Docs"), team = owner();
    m_server->stop();
    const QList<QStringList> commands = {
        {QStringLiteral("checkout"), a, QStringLiteral("--dir"), dir},
        {QStringLiteral("undo-checkout"), a},
        {QStringLiteral("checkin"), a},
        {QStringLiteral("compare"), team, docs, dir},
        {QStringLiteral("getnew"), team, docs, QStringLiteral("--dir"), dir},
        {QStringLiteral("edit"), a},
    };
    // SCOPED_TRACE labels each failure with its command line. Every command must exit 5 and name
    // the address, either right after "ovc: " or after some other prefix ending in ": ".
    for (const QStringList &c : commands) {
        SCOPED_TRACE(c.join(QLatin1Char(' ')).toStdString());
        const OvcResult r = m_ovc.run(c);
        EXPECT_EQ(r.exitCode, 5) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("ovc: ") + address) ||
                    r.err.contains(QStringLiteral(": ") + address))
            << r.err.toStdString();
    }
}

TEST_F(OvcEdit, AnEditWhoseClientWasKilledIsComparedAsChangedAndCheckedIn)
{
    // The application changes the document and keeps it open until the test lets it go.
    const QString release = m_work.filePath(QStringLiteral("release"));
    const QString editor = m_work.filePath(QStringLiteral("editor.sh"));
    // The script appends its line, then holds the file open and polls every 0.1 s until the
    // release file exists. It therefore outlives the killed client until the test writes that
    // file.
    WriteFileBytes(editor, "#!/bin/sh\n"
                           "printf ' changed before the crash\\n' >> \"$1\"\n"
                           "exec 3<\"$1\"\n"
                           "while [ ! -e '" +
                               release.toUtf8() + "' ]; do sleep 0.1; done\n");
    QFile::setPermissions(editor, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString home = m_ovc.home();
    QDir().mkpath(home + QStringLiteral("/.local/share/applications"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    WriteFileBytes(home + QStringLiteral("/.local/share/applications/ovtest-editor.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Test editor\nExec=" + editor.toUtf8() +
                       " %f\nMimeType=text/plain;\n");
    WriteFileBytes(home + QStringLiteral("/.config/mimeapps.list"),
                   "[Default Applications]\ntext/plain=ovtest-editor.desktop\n");

    QProcess ovc;
    ovc.setProcessEnvironment(m_ovc.environment());
    // ovc is started directly instead of through the runner, so the test can read its output while
    // it runs and kill it. It uses the runner's environment, so the same home and login apply.
    ovc.start(QStringLiteral(OV_OVC_BINARY), {QStringLiteral("edit"), key("a.txt")});
    ASSERT_TRUE(ovc.waitForStarted(60000));
    QString out;
    QDeadlineTimer deadline(120000);
    // Polls stdout in 100 ms steps until the "opened" line arrives. The 120-second deadline is
    // shared with the next loop.
    while (!out.contains(QStringLiteral("opened\t")) && !deadline.hasExpired()) {
        ovc.waitForReadyRead(100);
        out += QString::fromUtf8(ovc.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains(QStringLiteral("opened\t"))) << out.toStdString();
    // The working copy's path is field 2 of the first (downloaded) line.
    const QString working = out.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\t'), 2);
    // ovc has not finished, so waitForFinished returns after about 100 ms; the loop just waits for
    // the script's append.
    while (!ReadFileBytes(working).contains("before the crash") && !deadline.hasExpired())
        ovc.waitForFinished(100);
    ovc.kill(); // SIGKILL: nothing of ovc runs after this
    ovc.waitForFinished(60000);
    // Only now is the editor let go, so the working copy is never released while ovc still runs.
    WriteFileBytes(release, "go");

    // What the edit leaves: the working copy and its record.
    EXPECT_EQ(ReadFileBytes(working), QByteArray("first a.txt changed before the crash\n"));
    EXPECT_TRUE(records().contains(QStringLiteral("[%1]").arg(key("a.txt"))));

    // The comparison of its folder shows it changed locally; the check-in sends it.
    OvcResult r = m_ovc.run({QStringLiteral("compare"), owner(), folder("Docs"), QFileInfo(working).path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("local-newer\ta.txt\t"))) << r.out.toStdString();
    r = m_ovc.run({QStringLiteral("checkin"), QStringLiteral("--all")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The record left by the killed edit is enough for --all, and only this one file is sent.
    EXPECT_EQ(r.out, QStringLiteral("checked-in\t%1\t%2\n").arg(key("a.txt"), working));
    const QString back = m_work.filePath(QStringLiteral("back.txt"));
    ASSERT_EQ(m_ovc.run({QStringLiteral("download"), key("a.txt"), back}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(back), QByteArray("first a.txt changed before the crash\n"));
}

TEST_F(OvcEdit, ALinkNamedLikeTheFileIsNeverAWorkingCopy)
{
    const QString outside = outsideFile("outside data");
    // Replacing it and keeping local changes alike: the link is refused before anything is asked.
    for (const QStringList &extra : {QStringList{}, QStringList{QStringLiteral("--keep-local")}}) {
        SCOPED_TRACE(extra.join(QLatin1Char(' ')).toStdString());
        // The directories are co0 and co1, one per pass, so each pass starts with a fresh link.
        const QString dir = m_work.filePath(QStringLiteral("co%1").arg(extra.size()));
        QDir().mkpath(dir);
        ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/a.txt")));
        const OvcResult r =
            m_ovc.run(QStringList{QStringLiteral("checkout"), key("a.txt"), QStringLiteral("--dir"), dir} + extra);
        // Both forms exit 1 and name the link. The link stays a link, no record is written, and
        // the server shows no holder.
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("checked-out"))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(dir + QStringLiteral("/a.txt"))) << r.err.toStdString();
        EXPECT_TRUE(QFileInfo(dir + QStringLiteral("/a.txt")).isSymLink());
        EXPECT_FALSE(records().contains(QStringLiteral("[%1]").arg(key("a.txt"))));
        EXPECT_EQ(checkedOutBy(QStringLiteral("a.txt")), QStringLiteral("-"));
    }
    // The target's mode and bytes show that nothing was written through either link.
    EXPECT_EQ(mode(outside), QFileDevice::ReadOwner);
    EXPECT_EQ(ReadFileBytes(outside), QByteArray("outside data"));

    // A working copy replaced by a link after its check-out is not sent, by key or with --all.
    const QString dir = m_work.filePath(QStringLiteral("co-b"));
    ASSERT_EQ(m_ovc.run({QStringLiteral("checkout"), key("b.txt"), QStringLiteral("--dir"), dir}).exitCode, 0);
    // Here the check-out succeeded first, and the file is swapped for a link only afterwards.
    ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/b.txt")));
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/b.txt")));
    for (const QString &which : {key("b.txt"), QStringLiteral("--all")}) {
        // Both the key form and --all exit 1 and name the link.
        const OvcResult r = m_ovc.run({QStringLiteral("checkin"), which});
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(dir + QStringLiteral("/b.txt"))) << r.err.toStdString();
    }
    // The record stays and the server still holds "first b.txt", so nothing was sent.
    EXPECT_TRUE(records().contains(QStringLiteral("[%1]").arg(key("b.txt"))));
    const QString back = m_work.filePath(QStringLiteral("back.txt"));
    ASSERT_EQ(m_ovc.run({QStringLiteral("download"), key("b.txt"), back}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(back), QByteArray("first b.txt"));
    EXPECT_EQ(mode(outside), QFileDevice::ReadOwner);
}

TEST_F(OvcEdit, EditRefusesALinkOnTheWayBelowTheWorkRoot)
{
    // Where the work root keeps Docs: from a run that fetched into it.
    OvcResult r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The first output line gives a path inside Docs, and its directory is the work root's Docs
    // folder.
    const QString docs = QFileInfo(r.out.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\t'), 2)).path();
    ASSERT_TRUE(docs.endsWith(QStringLiteral("/Team/Docs"))) << r.out.toStdString();
    const QString elsewhere = m_work.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir(docs).removeRecursively());
    // Docs itself becomes a link to a directory outside the work root, with a.txt's path running
    // through it.
    ASSERT_TRUE(QFile::link(elsewhere, docs));

    r = m_ovc.run({QStringLiteral("edit"), key("a.txt")});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("downloaded"))) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(docs)) << r.err.toStdString();
    // Hidden is included so that even dot files count, proving nothing was written through the
    // link.
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(records().contains(QStringLiteral("[%1]").arg(key("a.txt"))));
    EXPECT_EQ(checkedOutBy(QStringLiteral("a.txt")), QStringLiteral("-"));
}

TEST_F(OvcEdit, EditNeverReplacesADifferentLocalCopyUnasked)
{
    OvcResult r = m_ovc.run({QStringLiteral("getnew"), owner(), folder("Docs")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString docs = QFileInfo(r.out.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\t'), 2)).path();
    const QString mine = docs + QStringLiteral("/a.txt");
    // The local a.txt now differs from the server's copy.
    WriteFileBytes(mine, "my own changes");

    // Nobody to ask: the user's copy stays, nothing is checked out or recorded.
    r = m_ovc.run({QStringLiteral("edit"), key("a.txt")});
    // With no terminal to ask, edit exits 1 with this message, leaves the bytes alone, writes no
    // record and holds nothing on the server.
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("was kept; the edit did not start"))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("downloaded"))) << r.out.toStdString();
    EXPECT_EQ(ReadFileBytes(mine), QByteArray("my own changes"));
    EXPECT_FALSE(records().contains(QStringLiteral("[%1]").arg(key("a.txt"))));
    EXPECT_EQ(checkedOutBy(QStringLiteral("a.txt")), QStringLiteral("-"));
}

TEST_F(OvcEdit, ACheckoutWhoseRecordCannotBeWrittenFailsAndGivesTheLockBack)
{
    // Larger than any record file the client reads: it is neither read nor replaced.
    QFile huge(recordFile());
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // resize makes the file 17 * 1024 * 1024 = 17825792 bytes without writing that much data.
    ASSERT_TRUE(huge.resize(17 * 1024 * 1024));
    huge.close();
    const QList<QStringList> commands = {
        {QStringLiteral("checkout"), key("a.txt"), QStringLiteral("--dir"), m_work.filePath(QStringLiteral("co"))},
        {QStringLiteral("edit"), key("b.txt")},
    };
    // c[1] is the key in both commands; the ternary turns it back into the name that checkedOutBy
    // looks up. A holder of "-" shows that the server's check-out was not left held.
    for (const QStringList &c : commands) {
        SCOPED_TRACE(c.join(QLatin1Char(' ')).toStdString());
        const OvcResult r = m_ovc.run(c);
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_FALSE(r.out.contains(QStringLiteral("checked-out")) || r.out.contains(QStringLiteral("downloaded")))
            << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(recordFile())) << r.err.toStdString();
        EXPECT_EQ(checkedOutBy(c[1] == key("a.txt") ? QStringLiteral("a.txt") : QStringLiteral("b.txt")),
                  QStringLiteral("-"));
    }
    // The oversized file keeps its exact size, so neither command rewrote it.
    EXPECT_EQ(QFileInfo(recordFile()).size(), 17 * 1024 * 1024);
}
