// ovc's file commands against the reference server: uploads of folders with their sub-folders,
// the list questions answered by --yes, deletions, folder renames and summaries.
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Fixture for every test: SetUp seeds three local files, starts a reference server that owns them,
// resolves the ids the tests pass to ovc and logs alice in. The tests then drive m_ovc against
// that server and check exit codes, output and what tree() finds.
class OvcFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seed files only feed --add-file. Their byte counts come back in tree(): "a memo\n"
        // is 7 bytes, hence "memo.txt 7".
        const QString plan = m_seed.filePath(QStringLiteral("plan.txt"));
        const QString memo = m_seed.filePath(QStringLiteral("memo.txt"));
        const QString other = m_seed.filePath(QStringLiteral("other.txt"));
        WriteFileBytes(plan, "the plan\n");
        WriteFileBytes(memo, "a memo\n");
        WriteFileBytes(other, "bob's\n");
        // upload_limit_mb=1 makes a file of 1048577 bytes (1 MiB plus one) too large. bob's
        // Private/other.txt gives alice a file she may not touch. Docs/Old is a sub-folder of Docs
        // with no files.
        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"),
                             QStringLiteral("--set"),
                             QStringLiteral("upload_limit_mb=1"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("bob:pw2"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Drop"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs/Old"),
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + plan,
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + memo,
                             QStringLiteral("--add-file"),
                             QStringLiteral("bob:Private:") + other};
        m_server = std::make_unique<ServerProcess>(o);
        // A fatal failure here stops SetUp, and gtest then skips the test body, so no test runs
        // against a server that did not start.
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        // ovc takes objects by number, so each name is turned into the server's id as a decimal
        // string once, here, while the server is up.
        m_alice = id("user", "alice");
        m_drop = id("folder", "Drop");
        m_docs = id("folder", "Docs");
        m_old = id("folder", "Docs/Old");
        m_plan = id("file", "plan.txt");
        m_memo = id("file", "memo.txt");
        m_other = id("file", "other.txt");
        // The password goes through stdin. Later ovc calls in the tests carry no password (summary
        // not even a user id), so they depend on this session.
        const OvcResult login = m_ovc.run(
            {QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(m_server->port()),
             QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
            "secret\n");
        ASSERT_EQ(login.exitCode, 0) << login.err.toStdString();
    }

    // Looks up the numeric id of a named object of the given kind in the running server. It is
    // only valid after m_server has started.
    QString id(const char *kind, const char *name) const
    {
        return QString::number(m_server->idOf(QLatin1String(kind), QString::fromUtf8(name)));
    }

    // "PATH SIZE" of every file below a folder at any depth, through ovc folders and ovc ls.
    QStringList tree(const QString &folder, const QString &prefix = {})
    {
        // EXPECT rather than ASSERT here, because gtest's ASSERT macros can only return from
        // functions returning void.
        QStringList out;
        const OvcResult ls = m_ovc.run({QStringLiteral("ls"), m_alice, folder});
        EXPECT_EQ(ls.exitCode, 0) << ls.err.toStdString();
        // Each ls line is tab-separated: field 1 is the size and fields 3 onward the name. For
        // example "…\t6\t…\tdeep.txt", with prefix "Proj/sub/", becomes "Proj/sub/deep.txt 6".
        for (const QString &line : ls.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out.append(prefix + line.section(QLatin1Char('\t'), 3) + QLatin1Char(' ') +
                       line.section(QLatin1Char('\t'), 1, 1));
        const OvcResult folders = m_ovc.run({QStringLiteral("folders"), m_alice, folder});
        EXPECT_EQ(folders.exitCode, 0) << folders.err.toStdString();
        // Field 0 of a folders line is the folder id and field 1 its path. Only direct children
        // (no '/') are walked, and each adds its name to the prefix: Drop, then "Proj/", then
        // "Proj/sub/".
        for (const QString &line : folders.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString path = line.section(QLatin1Char('\t'), 1, 1);
            if (!path.contains(QLatin1Char('/'))) // children come again from their own listing
                out += tree(line.section(QLatin1Char('\t'), 0, 0), prefix + path + QLatin1Char('/'));
        }
        // Sorting lets callers compare against a fixed list whatever order the server lists things
        // in.
        out.sort();
        return out;
    }

    // Members are destroyed in reverse order, so m_server and m_ovc go before the two temporary
    // folders are removed.
    QTemporaryDir m_seed;
    QTemporaryDir m_local;
    std::unique_ptr<ServerProcess> m_server;
    OvcRunner m_ovc;
    QString m_alice, m_drop, m_docs, m_old, m_plan, m_memo, m_other;
};

} // namespace

TEST_F(OvcFiles, UploadSendsFoldersWithTheirSubFolders)
{
    const QString root = m_local.path();
    QDir(root).mkpath(QStringLiteral("Proj/sub"));
    WriteFileBytes(root + QStringLiteral("/Proj/top.txt"), "top");
    WriteFileBytes(root + QStringLiteral("/Proj/sub/deep.txt"), "deeper");
    WriteFileBytes(root + QStringLiteral("/one.txt"), "1");

    // One folder and one file: the folder's files are found at any depth, so three uploads happen,
    // and three output lines are expected.
    const OvcResult r = m_ovc.run(
        {QStringLiteral("upload"), m_alice, m_drop, root + QStringLiteral("/Proj"), root + QStringLiteral("/one.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.out.toStdString();
    // The first line reported is Proj/top.txt, ending with the local path it came from.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("uploaded\t")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\t") + root + QStringLiteral("/Proj/top.txt")));
    EXPECT_EQ(tree(m_drop), (QStringList{QStringLiteral("Proj/sub/deep.txt 6"), QStringLiteral("Proj/top.txt 3"),
                                         QStringLiteral("one.txt 1")}));

    // Below a named sub-folder.
    const OvcResult below = m_ovc.run({QStringLiteral("upload"), m_alice, m_drop, root + QStringLiteral("/Proj/sub"),
                                       QStringLiteral("--subfolder"), QStringLiteral("Archive")});
    ASSERT_EQ(below.exitCode, 0) << below.err.toStdString();
    EXPECT_TRUE(tree(m_drop).contains(QStringLiteral("Archive/sub/deep.txt 6")));

    // A path that is not there stops everything before anything is sent.
    const OvcResult missing = m_ovc.run(
        {QStringLiteral("upload"), m_alice, m_drop, root + QStringLiteral("/one.txt"), root + QStringLiteral("/none")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.out.isEmpty()) << missing.out.toStdString();
    EXPECT_TRUE(missing.err.contains(QStringLiteral("none: not a file or folder"))) << missing.err.toStdString();
}

TEST_F(OvcFiles, TheFirstRefusalStopsUnlessYes)
{
    const QString root = m_local.path();
    QDir(root).mkpath(QStringLiteral("Set"));
    WriteFileBytes(root + QStringLiteral("/Set/a.txt"), "a");
    // 1048577 bytes is one byte over the 1 MB limit set in SetUp.
    WriteFileBytes(root + QStringLiteral("/Set/b.bin"), QByteArray(1048577, 'b'));
    WriteFileBytes(root + QStringLiteral("/Set/c.txt"), "c");
    const QStringList upload{QStringLiteral("upload"), m_alice, m_drop, root + QStringLiteral("/Set")};

    // Files go in order a, b, c. The refusal of b.bin ends the run without --yes, so c.txt is
    // never tried and the exit code is 4.
    const OvcResult stopped = m_ovc.run(upload);
    EXPECT_EQ(stopped.exitCode, 4); // a.txt went, b.bin did not: a partial failure
    EXPECT_EQ(stopped.err, QStringLiteral("ovc: %1/Set/b.bin: Upload failed, because the file size exceeds the "
                                          "upload file size limit(1 M)!\n")
                               .arg(root));
    EXPECT_EQ(tree(m_drop), QStringList{QStringLiteral("Set/a.txt 1")});

    // a.txt is there already, b.bin still too large: both said, c.txt sent.
    const OvcResult goneOn = m_ovc.run(upload + QStringList{QStringLiteral("--yes")});
    EXPECT_EQ(goneOn.exitCode, 4);
    EXPECT_EQ(goneOn.err.count(QLatin1Char('\n')), 2) << goneOn.err.toStdString();
    EXPECT_TRUE(goneOn.err.contains(QStringLiteral("a.txt: There is the same file!"))) << goneOn.err.toStdString();
    EXPECT_TRUE(goneOn.out.contains(QStringLiteral("/Set/c.txt"))) << goneOn.out.toStdString();
    EXPECT_EQ(tree(m_drop), (QStringList{QStringLiteral("Set/a.txt 1"), QStringLiteral("Set/c.txt 1")}));
}

TEST_F(OvcFiles, RmRmdirRenameAndSummary)
{
    // other.txt belongs to bob, so only plan.txt is deleted. Stdout names only it, stderr names
    // other.txt, and the mixed result gives exit code 4.
    OvcResult r = m_ovc.run({QStringLiteral("rm"), m_alice, m_plan, m_other});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, QStringLiteral("deleted\t%1\n").arg(m_plan));
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("ovc: %1: ").arg(m_other))) << r.err.toStdString();
    // Old holds no files, so after the delete tree(m_docs) shows only memo.txt.
    EXPECT_EQ(tree(m_docs), QStringList{QStringLiteral("memo.txt 7")});

    // A rename keeps the id, so m_old keeps referring to the folder now called Archive.
    r = m_ovc.run({QStringLiteral("rename"), m_alice, m_old, QStringLiteral("Archive")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("renamed\t%1\tArchive\n").arg(m_old));
    EXPECT_TRUE(m_ovc.run({QStringLiteral("folders"), m_alice, m_docs}).out.contains(QStringLiteral("\tArchive\t")));
    // A blank name is expected to give exit code 2, unlike the unknown id 99999 just after, which
    // gives 1 with a message.
    r = m_ovc.run({QStringLiteral("rename"), m_alice, m_old, QStringLiteral(" ")});
    EXPECT_EQ(r.exitCode, 2);
    r = m_ovc.run({QStringLiteral("rename"), m_alice, QStringLiteral("99999"), QStringLiteral("X")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());

    // The summary text holds a newline. Reading it back prints it unchanged with one trailing
    // newline.
    r = m_ovc.run({QStringLiteral("summary"), m_memo, QStringLiteral("--set"), QStringLiteral("Minutes\nof May")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("updated\t%1\n").arg(m_memo));
    r = m_ovc.run({QStringLiteral("summary"), m_memo});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Minutes\nof May\n"));
    // Alice cannot read the summary of bob's file, so the command exits 1.
    EXPECT_EQ(m_ovc.run({QStringLiteral("summary"), m_other}).exitCode, 1);

    // Deleting Docs removes it from alice's top-level folder list.
    r = m_ovc.run({QStringLiteral("rmdir"), m_alice, m_docs});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("deleted\t%1\n").arg(m_docs));
    EXPECT_FALSE(m_ovc.run({QStringLiteral("folders"), m_alice}).out.contains(QStringLiteral("\tDocs\t")));
    EXPECT_EQ(m_ovc.run({QStringLiteral("rmdir"), m_alice, m_docs, m_old}).exitCode, 2);

    // A server that has gone is named alike by every command.
    const QString gone = QStringLiteral("ovc: cannot connect to 127.0.0.1:%1: refused\n").arg(m_server->port());
    m_server->stop();
    // The local file exists so that upload passes its path check, which would otherwise fail first
    // with exit 1. The failure left to see is then the connection.
    WriteFileBytes(m_local.filePath(QStringLiteral("x.txt")), "x");
    for (const QStringList &args : {QStringList{QStringLiteral("rm"), m_alice, m_memo, m_other},
                                    QStringList{QStringLiteral("rmdir"), m_alice, m_old},
                                    QStringList{QStringLiteral("rename"), m_alice, m_old, QStringLiteral("Y")},
                                    QStringList{QStringLiteral("summary"), m_memo},
                                    QStringList{QStringLiteral("upload"), m_alice, m_drop,
                                                m_local.filePath(QStringLiteral("x.txt")), QStringLiteral("--yes")}}) {
        r = m_ovc.run(args);
        EXPECT_EQ(r.exitCode, 5) << args.first().toStdString();
        EXPECT_EQ(r.err, gone) << args.first().toStdString();
    }
}
