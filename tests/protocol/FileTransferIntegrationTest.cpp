// The file channel against the reference server, plain and over TLS: resume on both sides,
// names without extension, modification times, padding, freshness, versions and audits.
#include "foundation/Codes.h"
#include "foundation/Helper.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using test::ServerProcess;

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = 2166136261u ^ quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 16777619u + 1;
        b[i] = char(x >> 24);
    }
    return b;
}

class Transfers : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        const QString audited = m_dir.filePath(QStringLiteral("audit.txt"));
        test::WriteFileBytes(audited, "first version\n");
        ServerProcess::Options o;
        o.tls = GetParam();
        o.args = QStringList{QStringLiteral("--no-demo"),
                             QStringLiteral("--set"),
                             QStringLiteral("download_padding=1"),
                             QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret"),
                             QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs"),
                             QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + audited,
                             QStringLiteral("--audit-file"),
                             QStringLiteral("alice:Docs:audit.txt")};
        m_server = std::make_unique<ServerProcess>(o);
        ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        m_owner = int(m_server->idOf(QStringLiteral("user"), QStringLiteral("alice")));
        m_folder = m_server->idOf(QStringLiteral("folder"), QStringLiteral("Docs"));
        m_audited = m_server->idOf(QStringLiteral("file"), QStringLiteral("audit.txt"));
        auto c = client();
        QString name, id;
        int id2 = 0;
        ASSERT_EQ(c->Login(QStringLiteral("alice"), QStringLiteral("secret"), {}, {}, {}, name, id, id2), 86);
        m_identity = id;
    }

    std::unique_ptr<TRobotTcpClient> client()
    {
        TlsOptions o;
        o.pinnedSha256 = m_server->tls().sha256;
        auto c = std::make_unique<TRobotTcpClient>(GetParam(), o);
        c->Host = QStringLiteral("127.0.0.1");
        c->Port = m_server->port();
        c->ReadTimeout = 20000;
        c->SetLanguage(HSL_ENG);
        c->SetUserEncryptId(m_identity);
        return c;
    }

    QString file(const QString &name, const QByteArray &bytes,
                 const QDateTime &modified = QDateTime(QDate(2024, 3, 1), QTime(8, 30, 15)))
    {
        const QString path = m_dir.filePath(name);
        test::WriteFileBytes(path, bytes);
        SetFileModifiedTime(path, modified);
        return path;
    }

    TTidyFile tidy(const QString &path)
    {
        const QFileInfo info(path);
        TTidyFile f;
        f.Path = path;
        f.NameHash = std::int32_t(TextHash32(path));
        f.Size = info.size();
        f.Kind = FileTypeCode(info.suffix());
        f.ModifyDT = DateTime::fromQDateTime(info.lastModified());
        return f;
    }

    // Uploads, stopping once `stopAt` bytes are through (the flag is seen after the next chunk);
    // returns the first progress value seen.
    std::int64_t upload(const QString &path, std::int64_t &key, std::int64_t stopAt = -1,
                        std::uint8_t *status = nullptr)
    {
        auto c = client();
        std::int64_t first = -1;
        c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
            if (first < 0)
                first = done;
            if (stopAt >= 0 && done + 32768 >= stopAt)
                c->Cancel->cancel();
        };
        const std::uint8_t s = c->UploadFile(m_owner, {}, key, tidy(path), m_folder);
        if (status)
            *status = s;
        else
            EXPECT_EQ(s, 3) << c->GetLastError().toStdString();
        return first;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
    QString m_identity;
    int m_owner = 0;
    qint64 m_folder = 0, m_audited = 0;
};

} // namespace

TEST_P(Transfers, UploadResumesOnlyWithTheRightProof)
{
    const QByteArray data = pattern(300000, 1);
    const QString path = file(QStringLiteral("resume.bin"), data);
    std::int64_t key = -1;
    std::uint8_t status = 0;
    upload(path, key, 65536, &status);
    EXPECT_EQ(status, 3);
    // The server holds 65,536 bytes: the next attempt starts there.
    EXPECT_EQ(upload(path, key), 65536 + 32768);
    ASSERT_GT(key, 0);

    // Same name, size and time, but one of the eight proof bytes differs: start again at 0.
    QByteArray other = pattern(300000, 2);
    const QString path2 = file(QStringLiteral("proof.bin"), other);
    upload(path2, key, 65536, &status);
    other[65530] = char(other[65530] ^ 0x5A);
    file(QStringLiteral("proof.bin"), other);
    EXPECT_EQ(upload(path2, key), 32768);

    auto c = client();
    const QString back = m_dir.filePath(QStringLiteral("back/proof.bin"));
    ASSERT_EQ(c->DownloadFile(back, {}, key), 10) << c->GetLastError().toStdString();
    EXPECT_EQ(test::ReadFileBytes(back), other);
}

TEST_P(Transfers, EmptyFilesNamesWithoutExtensionAndTimes)
{
    std::int64_t emptyKey = -1, notesKey = -1;
    upload(file(QStringLiteral("empty.txt"), QByteArray()), emptyKey);
    const QDateTime when(QDate(2023, 7, 9), QTime(17, 45, 3));
    upload(file(QStringLiteral("notes"), "eleven byte", when), notesKey);

    auto c = client();
    const QString emptyBack = m_dir.filePath(QStringLiteral("in/empty.txt"));
    ASSERT_EQ(c->DownloadFile(emptyBack, {}, emptyKey), 10) << c->GetLastError().toStdString();
    EXPECT_TRUE(QFileInfo(emptyBack).isFile());
    EXPECT_EQ(QFileInfo(emptyBack).size(), 0);

    // Eleven bytes travel padded to sixteen; the trailer's 5 cuts the padding.
    const QString notesBack = m_dir.filePath(QStringLiteral("in/notes"));
    DateTime reported;
    ASSERT_EQ(c->DownloadFile(notesBack, {}, notesKey, reported), 10);
    EXPECT_EQ(test::ReadFileBytes(notesBack), QByteArray("eleven byte"));
    EXPECT_FALSE(QFileInfo::exists(notesBack + QStringLiteral(".ovpart")));
    EXPECT_EQ(QFileInfo(notesBack).lastModified(), when);
    EXPECT_EQ(DateTimeToText(reported), QStringLiteral("2023-07-09 17:45:03"));
}

TEST_P(Transfers, DownloadResumesAndReplaces)
{
    const QByteArray data = pattern(200000, 3);
    std::int64_t key = -1;
    upload(file(QStringLiteral("down.bin"), data), key);
    const QString target = m_dir.filePath(QStringLiteral("dl/down.bin"));

    auto c = client();
    c->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        if (done >= 32768) // seen after the next chunk
            c->Cancel->cancel();
    };
    EXPECT_NE(c->DownloadFile(target, {}, key), 10); // stopped: not a success
    EXPECT_FALSE(QFileInfo::exists(target));         // nothing incomplete under the name
    // The stop ends a wait for the next chunk at once, or is seen once that chunk is written.
    const qint64 held = QFileInfo(target + QStringLiteral(".ovpart")).size();
    EXPECT_TRUE(held == 32768 || held == 65536) << held;

    auto again = client();
    std::int64_t first = -1;
    again->OnTransmitState = [&](TRobotTcpClient *, std::int64_t, std::int64_t done) {
        if (first < 0)
            first = done;
    };
    ASSERT_EQ(again->DownloadFile(target, {}, key), 10) << again->GetLastError().toStdString();
    EXPECT_EQ(first, (held - 1) / 16 * 16 + 32768); // resumed at the whole block below what was held
    EXPECT_EQ(test::ReadFileBytes(target), data);

    // A different local file with that name is replaced once the new data is complete, and
    // nothing else is left beside it.
    test::WriteFileBytes(target, pattern(100000, 9));
    ASSERT_EQ(again->DownloadFile(target, {}, key), 10);
    EXPECT_EQ(test::ReadFileBytes(target), data);
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("down.bin")});

    // A small file, which the server keeps in its database, resumes where the proof holds: the
    // held part (up to a whole block) is kept as it is; its first bytes differ here to show it. The
    // client offers 11,984 bytes, proved by the eight before.
    const QByteArray small = pattern(20000, 5);
    std::int64_t smallKey = -1;
    upload(file(QStringLiteral("small.bin"), small), smallKey);
    const QByteArray part = QByteArray(16, 'X') + small.mid(16, 12000 - 16);
    struct Case {
        QByteArray part;
        QByteArray expected;
    };
    for (const Case &k : {Case{part, part.left(11984) + small.mid(11984)},
                          Case{part.left(11976) + "wrongend" + part.mid(11984), small}}) {
        const QString smallTarget = m_dir.filePath(QStringLiteral("dl/small.bin"));
        QFile::remove(smallTarget);
        test::WriteFileBytes(smallTarget + QStringLiteral(".ovpart"), k.part);
        ASSERT_EQ(again->DownloadFile(smallTarget, {}, smallKey), 10) << again->GetLastError().toStdString();
        EXPECT_EQ(test::ReadFileBytes(smallTarget), k.expected);
    }
}

TEST_P(Transfers, FreshnessCheckAndVersions)
{
    const QDateTime when(QDate(2024, 5, 6), QTime(10, 0, 0));
    std::int64_t key = -1;
    upload(file(QStringLiteral("fresh.txt"), "server copy", when), key);
    const QString local = m_dir.filePath(QStringLiteral("mine/fresh.txt"));
    test::WriteFileBytes(local, "local edit");
    auto c = client();

    SetFileModifiedTime(local, when.addSecs(1));
    EXPECT_EQ(c->DownloadFile2(local, key), 10) << c->GetLastError().toStdString();
    EXPECT_EQ(test::ReadFileBytes(local), QByteArray("server copy"));

    test::WriteFileBytes(local, "local edit");
    SetFileModifiedTime(local, when.addSecs(3));
    EXPECT_EQ(c->DownloadFile2(local, key), 52);
    EXPECT_EQ(c->GetLastError(), GetResultText(52, HSL_ENG));
    EXPECT_EQ(test::ReadFileBytes(local), QByteArray("local edit"));

    // The local copy goes up as a new version.
    EXPECT_EQ(c->UploadFile2(local, QString(), key), 3) << c->GetLastError().toStdString();
    const QString check = m_dir.filePath(QStringLiteral("check/fresh.txt"));
    ASSERT_EQ(c->DownloadFile(check, {}, key), 10);
    EXPECT_EQ(test::ReadFileBytes(check), QByteArray("local edit"));

    // A file under modification audit: accepted for the audit, the current version stays.
    const QString edited = file(QStringLiteral("audit.txt"), "second version\n", QDateTime::currentDateTime());
    EXPECT_EQ(c->UploadFile2(edited, QString(), m_audited), 29);
    EXPECT_EQ(c->GetLastError(), GetResultText(29, HSL_ENG));
    const QString current = m_dir.filePath(QStringLiteral("check/audit.txt"));
    ASSERT_EQ(c->DownloadFile(current, {}, m_audited), 10);
    EXPECT_EQ(test::ReadFileBytes(current), QByteArray("first version\n"));
}

INSTANTIATE_TEST_SUITE_P(Transport, Transfers, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("Tls") : std::string("Plain"); });
