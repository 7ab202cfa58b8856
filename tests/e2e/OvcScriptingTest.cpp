// ovc as scripts use it, against the reference server's demo organisation: server paths in
// place of ids, JSON output, dry runs and the exit codes.
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Fixture for every test below: starts a fresh server with one extra group named "Alice Chen",
// looks up the numeric ids of the demo user and its Documents/Reports folder, and logs ovc in as
// demo before the test body runs. Each test therefore gets its own server, login and scratch
// directory m_local, so nothing one test uploads or deletes is seen by another.
class OvcScripting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerProcess::Options o;
        // A group named as a member: an owner name that is ambiguous.
        o.args = QStringList{QStringLiteral("--add-group"), QStringLiteral("Alice Chen")};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // Kept as strings because tests pass them straight to ovc as arguments and splice them
        // into expected paths and output.
        m_demo = QString::number(m_server->idOf(QStringLiteral("user"), QStringLiteral("demo")));
        m_reports = QString::number(m_server->idOf(QStringLiteral("folder"), QStringLiteral("Documents/Reports")));
        // The password goes in as the run's second argument, which --password-stdin makes ovc read
        // instead of a command-line value.
        const OvcResult r = m_ovc.run({QStringLiteral("login"), QStringLiteral("--server"),
                                       QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("--user"),
                                       QStringLiteral("demo"), QStringLiteral("--password-stdin")},
                                      "demo\n");
        // A fatal failure here stops gtest from running the test body, so no test runs against a
        // server it could not log in to.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // Runs ovc and parses its whole stdout as one JSON document. EXPECT is used because ASSERT
    // cannot return a value; on failure the returned document is null, so later lookups yield
    // undefined values and the comparisons fail instead of crashing.
    QJsonDocument json(const QStringList &args)
    {
        const OvcResult r = m_ovc.run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return doc;
    }

    // The names of the files of a server folder, sorted.
    QStringList names(const QString &path)
    {
        // Takes the "path" field of each entry of the listing's "files" array.
        QStringList out;
        for (const QJsonValue &f :
             json({QStringLiteral("ls"), path, QStringLiteral("--json")})[QStringLiteral("files")].toArray())
            out.append(f[QStringLiteral("path")].toString());
        // Sorted so that comparisons do not depend on the order the server lists files in.
        out.sort();
        return out;
    }

    std::unique_ptr<ServerProcess> m_server;
    OvcRunner m_ovc;
    // Local scratch directory for downloads, upload sources and checkouts; removed with the
    // fixture.
    QTemporaryDir m_local;
    QString m_demo, m_reports;
};

} // namespace

TEST_F(OvcScripting, PathsNameWhatIdsName)
{
    // The id form "ls OWNER FOLDER" is the reference: every path spelling below must print exactly
    // this output.
    const OvcResult byId = m_ovc.run({QStringLiteral("ls"), m_demo, m_reports});
    ASSERT_EQ(byId.exitCode, 0) << byId.err.toStdString();
    // The text listing ends each line with a tab, the name and a newline, so this finds
    // summary.txt as a whole name.
    ASSERT_TRUE(byId.out.contains(QStringLiteral("\tsummary.txt\n"))) << byId.out.toStdString();
    // Three spellings of one folder: owner name, the same with a trailing slash, and the numeric
    // owner id as the first component.
    for (const QString &path :
         {QStringLiteral("Demo User/Documents/Reports"), QStringLiteral("Demo User/Documents/Reports/"),
          m_demo + QStringLiteral("/Documents/Reports")}) {
        SCOPED_TRACE(path.toStdString());
        const OvcResult r = m_ovc.run({QStringLiteral("ls"), path});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, byId.out);
    }
    // A file by path: the same download as by key.
    const QString local = m_local.filePath(QStringLiteral("summary.txt"));
    const OvcResult got =
        m_ovc.run({QStringLiteral("download"), QStringLiteral("Demo User/Documents/Reports/summary.txt"), local});
    ASSERT_EQ(got.exitCode, 0) << got.err.toStdString();
    // The download reports the server key of summary.txt, showing the path resolved to the same
    // file a lookup by id gives.
    const QString key = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("summary.txt")));
    EXPECT_EQ(got.out, QStringLiteral("downloaded\t%1\t%2\n").arg(key, local));
    EXPECT_TRUE(ReadFileBytes(local).startsWith("Quarterly summary"));

    // The first part that names nothing, or several things, is named.
    struct Case {
        QStringList args;
        const char *said;
    };
    // Each message names the first component that fails. For "Nope/Deeper" it reports Nope missing
    // in "Demo User/Documents" and never looks at Deeper. "Alice Chen" is ambiguous because SetUp
    // added a group of that name beside the member, and only the text before the ids is compared.
    // "lock" takes its last component as a file, so a folder there is reported as no such file.
    const Case cases[] = {
        {{QStringLiteral("ls"), QStringLiteral("Demo User/Documents/Nope/Deeper")},
         "ovc: Demo User/Documents/Nope/Deeper: no folder \"Nope\" in \"Demo User/Documents\"\n"},
        {{QStringLiteral("ls"), QStringLiteral("Nobody/Documents")},
         "ovc: Nobody/Documents: no owner named \"Nobody\"\n"},
        {{QStringLiteral("ls"), QStringLiteral("Alice Chen")}, "\"Alice Chen\" names several owners (ids "},
        {{QStringLiteral("summary"), QStringLiteral("Demo User/Documents/none.txt")},
         "no file \"none.txt\" in \"Demo User/Documents\""},
        {{QStringLiteral("lock"), QStringLiteral("Demo User/Documents")}, "no file \"Documents\" in \"Demo User\""},
    };
    // Every failed lookup must exit 1, print nothing on stdout and give its message on stderr.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const OvcResult r = m_ovc.run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.said))) << r.err.toStdString();
    }

    // Completion offers the entries below the typed folder, quoted as paths are.
    const OvcResult c = m_ovc.run({QStringLiteral("complete"), QStringLiteral("Demo User/Documents/R")});
    // A partial folder name completes to the full path with a trailing slash; a partial owner name
    // completes to the owner followed by a slash.
    EXPECT_EQ(c.out, QStringLiteral("Demo User/Documents/Reports/\n"));
    EXPECT_TRUE(m_ovc.run({QStringLiteral("complete"), QStringLiteral("Dem")})
                    .out.split(QLatin1Char('\n'))
                    .contains(QStringLiteral("Demo User/")));
}

TEST_F(OvcScripting, JsonListsWhatTheServerHolds)
{
    const QJsonObject ls =
        json({QStringLiteral("ls"), QStringLiteral("Demo User/Documents/Reports"), QStringLiteral("--json")}).object();
    // The JSON names the owner and folder by the same numeric ids the server reports.
    EXPECT_EQ(ls[QStringLiteral("owner")].toInteger(), m_demo.toLongLong());
    EXPECT_EQ(ls[QStringLiteral("folder")].toInteger(), m_reports.toLongLong());
    // The text listing says the same: "KEY SIZE MODIFIED PATH".
    QStringList fromJson;
    // Rebuilds each text line from a JSON entry; the only change is that the T between date and
    // time in "modified" becomes the space the text listing uses.
    for (const QJsonValue &f : ls[QStringLiteral("files")].toArray())
        fromJson.append(QStringLiteral("%1\t%2\t%3\t%4")
                            .arg(f[QStringLiteral("key")].toInteger())
                            .arg(f[QStringLiteral("size")].toInteger())
                            .arg(f[QStringLiteral("modified")].toString().replace(QLatin1Char('T'), QLatin1Char(' ')),
                                 f[QStringLiteral("path")].toString()));
    // SkipEmptyParts drops the empty element after the final newline, which would otherwise fail
    // the comparison.
    const QStringList lines =
        m_ovc.run({QStringLiteral("ls"), m_demo, m_reports}).out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(fromJson, lines);
    // Checked after the comparison so that a mismatch is shown in full first; Reports holds two
    // files.
    ASSERT_EQ(fromJson.size(), 2);
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("\tfigures.csv")));

    const QJsonObject org = json({QStringLiteral("org"), QStringLiteral("--json")}).object();
    bool found = false;
    // The flag is combined with ||, so once the demo member matches on name, email and id it stays
    // true.
    for (const QJsonValue &m : org[QStringLiteral("members")].toArray())
        found = found || (m[QStringLiteral("name")].toString() == QLatin1String("Demo User") &&
                          m[QStringLiteral("email")].toString() == QLatin1String("demo@example.com") &&
                          m[QStringLiteral("id")].toInteger() == m_demo.toLongLong());
    EXPECT_TRUE(found);
    // SetUp added a group, so the list is expected to hold at least that one.
    EXPECT_FALSE(org[QStringLiteral("groups")].toArray().isEmpty());
}

TEST_F(OvcScripting, DryRunsSendNothingAndListWhatARunSends)
{
    // The source tree holds one.txt of 3 bytes and sub/two.txt of 4 bytes; those sizes appear in
    // the dry-run lines.
    const QString source = m_local.filePath(QStringLiteral("Scans"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/sub")));
    WriteFileBytes(source + QStringLiteral("/one.txt"), "one");
    WriteFileBytes(source + QStringLiteral("/sub/two.txt"), "two!");
    // Snapshot of the Pictures folders, compared later to show that no dry run created a folder on
    // the server.
    const QStringList before =
        m_ovc.run({QStringLiteral("folders"), QStringLiteral("Demo User/Pictures")}).out.split(QLatin1Char('\n'));

    // An upload of the folder, dry.
    OvcResult r = m_ovc.run(
        {QStringLiteral("upload"), QStringLiteral("Demo User/Pictures"), source, QStringLiteral("--dry-run")});
    // Each line is "would-upload", the byte count, the local path, and the server subfolder it
    // would land in: Scans for one.txt, Scans/sub for two.txt.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(
        r.out,
        QStringLiteral("would-upload\t3\t%1/one.txt\tScans\nwould-upload\t4\t%1/sub/two.txt\tScans/sub\n").arg(source));

    // A batch upload task, dry: the same files, nothing on the server, nothing stored here.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("add"), QStringLiteral("upload"), QStringLiteral("--source"),
                   source, QStringLiteral("--folder"), QStringLiteral("Demo User/Pictures")});
    // "batch add" prints only the new task's id.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString id = r.out.trimmed();
    // Exactly one task exists, since every test starts on a fresh login.
    const QJsonArray tasks = json({QStringLiteral("batch"), QStringLiteral("list"), QStringLiteral("--json")}).array();
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_EQ(tasks[0][QStringLiteral("id")].toInteger(), id.toLongLong());
    EXPECT_EQ(tasks[0][QStringLiteral("direction")].toString(), QStringLiteral("upload"));
    // Index file kept beside the config file under index/ID.fln; it must still be absent after the
    // dry runs.
    const QString index =
        QFileInfo(m_ovc.configFile()).path() + QStringLiteral("/index/") + id + QStringLiteral(".fln");
    QStringList planned;
    // Two dry runs in a row: if the first one had recorded anything, the second would plan fewer
    // files.
    for (int round = 0; round < 2; ++round) {
        r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("run"), id, QStringLiteral("--dry-run"),
                       QStringLiteral("--json")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        planned.clear();
        // With --json each planned file is printed as one JSON object per line.
        for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            EXPECT_EQ(o[QStringLiteral("action")].toString(), QStringLiteral("would-send"));
            EXPECT_EQ(o[QStringLiteral("task")].toInteger(), id.toLongLong());
            // Made relative to the source folder so the expectation does not depend on the
            // temporary directory's path.
            planned.append(QDir(source).relativeFilePath(o[QStringLiteral("path")].toString()));
        }
        planned.sort();
        EXPECT_EQ(planned, (QStringList{QStringLiteral("one.txt"), QStringLiteral("sub/two.txt")}));
    }
    EXPECT_FALSE(QFileInfo::exists(index));
    EXPECT_EQ(m_ovc.run({QStringLiteral("folders"), QStringLiteral("Demo User/Pictures")}).out.split(QLatin1Char('\n')),
              before);

    // The real run sends just those; afterwards a dry run has nothing left to send.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("run"), id, QStringLiteral("--json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A real run with --json prints a single report object whose "done" is the number of files
    // sent.
    const QJsonObject report = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(report[QStringLiteral("done")].toInteger(), 2) << r.out.toStdString();
    // The upload mirrored the local tree: Scans on the server holds one.txt and its subfolder sub
    // holds two.txt.
    EXPECT_EQ(names(QStringLiteral("Demo User/Pictures/Scans")), QStringList{QStringLiteral("one.txt")});
    EXPECT_EQ(names(QStringLiteral("Demo User/Pictures/Scans/sub")), QStringList{QStringLiteral("two.txt")});
    // With everything sent, a dry run has nothing to do: it exits 3 and prints nothing on stdout.
    r = m_ovc.run({QStringLiteral("batch"), QStringLiteral("run"), id, QStringLiteral("--dry-run")});
    EXPECT_EQ(r.exitCode, 3) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();

    // Getting new versions, dry: the files a real run then gets, and no folder made for them.
    const QString fetched = m_local.filePath(QStringLiteral("fetched"));
    const QStringList getnew{QStringLiteral("getnew"), QStringLiteral("Demo User/Documents/Reports"),
                             QStringLiteral("--dir"), fetched};
    r = m_ovc.run(getnew + QStringList{QStringLiteral("--dry-run")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The dry run must not create the target directory.
    EXPECT_FALSE(QFileInfo::exists(fetched));
    const QString wouldGet = r.out;
    r = m_ovc.run(getnew);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Real and dry output match line for line once "got" is renamed to "would-get", so the dry run
    // listed exactly the files, in the order, the real run fetched.
    EXPECT_EQ(QString(r.out).replace(QStringLiteral("got\t"), QStringLiteral("would-get\t")), wouldGet);
    // Two lines, one for each of the two files in Reports.
    EXPECT_EQ(wouldGet.count(QLatin1Char('\n')), 2) << wouldGet.toStdString();
    // After the real fetch nothing is newer, so a dry run exits 3.
    EXPECT_EQ(m_ovc.run(getnew + QStringList{QStringLiteral("--dry-run")}).exitCode, 3);

    // Checking in, dry: the working copy is named and stays checked out.
    const QString work = m_local.filePath(QStringLiteral("work"));
    r = m_ovc.run(
        {QStringLiteral("checkout"), QStringLiteral("Demo User/Documents/readme.txt"), QStringLiteral("--dir"), work});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString readme = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("readme.txt")));
    // The dry check-in names the file's key and its local working copy.
    r = m_ovc.run({QStringLiteral("checkin"), QStringLiteral("--all"), QStringLiteral("--dry-run")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("would-checkin\t%1\t%2/readme.txt\n").arg(readme, work));
    // A successful undo shows the file was still checked out after the dry check-in.
    r = m_ovc.run({QStringLiteral("undo-checkout"), QStringLiteral("Demo User/Documents/readme.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("undone\t%1\n").arg(readme));
}

TEST_F(OvcScripting, ExitCodesFollowOneTable)
{
    // The directory holds only an empty subfolder, so an upload of it finds no files.
    const QString empty = m_local.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty + QStringLiteral("/inner")));
    const QString readme = QString::number(m_server->idOf(QStringLiteral("file"), QStringLiteral("readme.txt")));
    struct Case {
        QStringList args;
        int exit;
    };
    // Exit codes as this table expects them: 0 success, 1 a name that resolves to nothing, 2 a
    // usage error (extra argument, unknown option, a key together with --dry-run for checkin), 3
    // nothing to do, 4 partial failure.
    const Case cases[] = {
        {{QStringLiteral("ls"), QStringLiteral("Demo User/Documents")}, 0},
        {{QStringLiteral("ls"), QStringLiteral("Demo User/Documents"), QStringLiteral("extra")}, 2},
        {{QStringLiteral("ls"), QStringLiteral("--frob")}, 2},
        {{QStringLiteral("ls"), QStringLiteral("Demo User/Nope")}, 1},
        // An empty folder: nothing is uploaded, and that is said.
        {{QStringLiteral("upload"), QStringLiteral("Demo User/Pictures"), empty}, 3},
        {{QStringLiteral("checkin"), QStringLiteral("--all")}, 3},
        {{QStringLiteral("checkin"), QStringLiteral("--all"), QStringLiteral("--dry-run")}, 3},
        {{QStringLiteral("checkin"), readme, QStringLiteral("--dry-run")}, 2},
        // One file deleted, one that is not there: a partial failure.
        {{QStringLiteral("rm"), m_demo, readme, QStringLiteral("999999")}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const OvcResult r = m_ovc.run(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.out.toStdString() << r.err.toStdString();
        // A run with nothing to do must still say so on stderr.
        if (c.exit == 3) {
            EXPECT_FALSE(r.err.isEmpty());
        }
    }
    // The rm case deleted readme.txt, which left no file directly in Documents.
    EXPECT_TRUE(names(QStringLiteral("Demo User/Documents")).isEmpty());
    // The upload of the empty directory created no folder, not even one for its inner subfolder.
    EXPECT_TRUE(m_ovc.run({QStringLiteral("folders"), QStringLiteral("Demo User/Pictures")}).out.isEmpty());
}
