// An ovc transfer killed with SIGKILL in the middle continues, when run again, from what the other
// side holds, and the result is byte-identical.
#include "tests/e2e/OvcSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace ov;
using namespace ov::test;

namespace {

constexpr qint64 kSize = 200LL * 1024 * 1024;

QByteArray sha256(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (f.open(QIODevice::ReadOnly))
        h.addData(&f);
    return h.result().toHex();
}

void makeFile(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (qint64 done = 0; done < kSize; done += block.size()) {
        rng.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        f.write(block);
    }
}

qint64 folderBytes(const QString &folder)
{
    qint64 total = 0;
    for (const QFileInfo &i : QDir(folder).entryInfoList(QDir::Files))
        total += i.size();
    return total;
}

// Starts ovc and kills it with SIGKILL once progress() reports at least a quarter of the file.
void startAndKill(const OvcRunner &ovc, const QStringList &args, const std::function<qint64()> &progress)
{
    QProcess p;
    p.setProcessEnvironment(const_cast<OvcRunner &>(ovc).environment());
    p.start(QStringLiteral(OV_OVC_BINARY), args);
    ASSERT_TRUE(p.waitForStarted());
    QDeadlineTimer deadline(120000);
    while (progress() < kSize / 4 && p.state() == QProcess::Running && !deadline.hasExpired())
        p.waitForFinished(5); // a short poll on the transfer's progress, not a fixed wait
    ASSERT_EQ(p.state(), QProcess::Running) << "the transfer ended before it could be killed";
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished();
}

// The "received" total the server reports for all uploads.
qint64 receivedBytes(const QString &dataDir)
{
    QProcess dump;
    dump.start(ServerProcess::binary(), {QStringLiteral("--data"), dataDir, QStringLiteral("--dump")});
    dump.waitForFinished(60000);
    for (const QByteArray &line : dump.readAllStandardOutput().split('\n'))
        if (line.startsWith("received "))
            return line.mid(9).trimmed().toLongLong();
    return -1;
}

} // namespace

TEST(TransferKill, UploadAndDownloadContinueAfterSigkill)
{
    QTemporaryDir files;
    ServerProcess::Options o;
    o.args = QStringList{
        QStringLiteral("--no-demo"),  QStringLiteral("--set"),        QStringLiteral("upload_limit_mb=1000"),
        QStringLiteral("--add-user"), QStringLiteral("alice:secret"), QStringLiteral("--add-folder"),
        QStringLiteral("alice:Big")};
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    const QString owner = QString::number(server.idOf(QStringLiteral("user"), QStringLiteral("alice")));
    const QString folder = QString::number(server.idOf(QStringLiteral("folder"), QStringLiteral("Big")));
    OvcRunner ovc;
    ASSERT_EQ(
        ovc.run({QStringLiteral("login"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(server.port()),
                 QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password-stdin")},
                "secret\n")
            .exitCode,
        0);
    const QString source = files.filePath(QStringLiteral("big.bin"));
    makeFile(source);
    const QByteArray hash = sha256(source);

    const QStringList upload{QStringLiteral("upload"), owner, folder, source};
    startAndKill(ovc, upload, [&] { return folderBytes(server.dataDir() + QStringLiteral("/partial")); });
    const qint64 heldAtKill = folderBytes(server.dataDir() + QStringLiteral("/partial"));
    OvcResult r = ovc.run(upload);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString key = r.out.section(QLatin1Char('\t'), 1, 1);
    // Only what the server did not hold was sent again: both attempts together carried the file
    // once (give or take what was in flight at the kill).
    const qint64 received = receivedBytes(server.dataDir());
    EXPECT_GE(heldAtKill, kSize / 4);
    EXPECT_GE(received, kSize);
    EXPECT_LE(received, kSize + 4 * 1024 * 1024);

    // The download goes to a partial name: killed, the file it replaces is still whole and
    // nothing incomplete sits under the file's name; run again, it continues and completes.
    const QString target = files.filePath(QStringLiteral("back/big.bin"));
    const QString partialName = target + QStringLiteral(".ovpart");
    QDir().mkpath(files.filePath(QStringLiteral("back")));
    WriteFileBytes(target, "an older copy");
    const QStringList download{QStringLiteral("download"), key, target, QStringLiteral("--replace")};
    startAndKill(ovc, download, [&] { return QFileInfo(partialName).size(); });
    const qint64 partial = QFileInfo(partialName).size();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, kSize);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("an older copy"));
    r = ovc.run(download);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(sha256(target), hash);
    EXPECT_FALSE(QFileInfo::exists(partialName));
    EXPECT_FALSE(QFileInfo::exists(partialName + QStringLiteral(".src")));
}
