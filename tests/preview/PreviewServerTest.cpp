// Preview downloads and the record of prints against the reference server.
#include "bench/WordDocument.h"
#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "preview/InputFilter.h"
#include "preview/PreviewBase.h"
#include "preview/PreviewDownload.h"
#include "preview/PreviewJob.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using test::ServerProcess;

namespace {

// Starts one reference server per suite, holding user alice, folder Docs and a one-line text file,
// and checks preview downloads, the print record and the preview job against it. SetUpTestSuite
// writes the file, starts the server and looks up the file's key, which each test then uses. Every
// test logs in through client(), and a TPreviewBase gets a factory that gives fresh clients in
// that same session. The last test starts a server of its own that holds a Word document made by
// the office suite.
class PreviewServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The server is given the file by path through --add-file, so the folder is kept for the
        // whole suite.
        s_files = std::make_unique<QTemporaryDir>();
        const QString local = s_files->filePath(QStringLiteral("plan.txt"));
        test::WriteFileBytes(local, "the plan\n");
        ServerProcess::Options o;
        o.args = QStringList{QStringLiteral("--no-demo"),          QStringLiteral("--add-user"),
                             QStringLiteral("alice:secret"),       QStringLiteral("--add-folder"),
                             QStringLiteral("alice:Docs"),         QStringLiteral("--add-file"),
                             QStringLiteral("alice:Docs:") + local};
        s_server = std::make_unique<ServerProcess>(o);
        // On failure the ASSERT leaves SetUpTestSuite early and s_key keeps 0, which the first
        // test checks with ASSERT_GT.
        ASSERT_TRUE(s_server->start()) << s_server->error().toStdString();
        // Looks up the key the server gave the added file, by its kind and its name.
        s_key = s_server->idOf(QStringLiteral("file"), QStringLiteral("plan.txt"));
    }
    static void TearDownTestSuite()
    {
        // The server is released before the folder that holds its source file.
        s_server.reset();
        s_files.reset();
    }

    std::unique_ptr<TRobotTcpClient> client()
    {
        auto c = std::make_unique<TRobotTcpClient>();
        c->Host = QStringLiteral("127.0.0.1");
        c->Port = s_server->port();
        c->ReadTimeout = 15000;
        c->SetLanguage(HSL_ENG);
        QString name, id;
        int id2 = 0;
        // Every login in these tests expects 86; name, id and id2 are filled by the call.
        EXPECT_EQ(c->Login(QStringLiteral("alice"), QStringLiteral("secret"), EncryptText(QStringLiteral("x"), 3),
                           QStringLiteral("127.0.0.1"), QString::number(c->Port), name, id, id2),
                  86)
            << c->GetLastError().toStdString();
        // Later requests carry this session id, and sameSession copies it from here.
        c->SetUserEncryptId(id);
        return c;
    }

    // A fresh client in the session of c, as each preview operation makes one.
    static std::unique_ptr<TRobotTcpClient> sameSession(const TRobotTcpClient &c)
    {
        auto made = std::make_unique<TRobotTcpClient>();
        made->Host = c.Host;
        made->Port = c.Port;
        // No login is done: the new client has only the host, the port, the language and c's
        // session id.
        made->SetUserEncryptId(c.UserEncryptId());
        made->SetLanguage(HSL_ENG);
        return made;
    }

    static std::unique_ptr<QTemporaryDir> s_files;
    static std::unique_ptr<ServerProcess> s_server;
    static qint64 s_key;
};

std::unique_ptr<QTemporaryDir> PreviewServer::s_files;
std::unique_ptr<ServerProcess> PreviewServer::s_server;
qint64 PreviewServer::s_key = 0;

} // namespace

TEST_F(PreviewServer, PrintsAndPrintPreviewsAreRecorded)
{
    ASSERT_GT(s_key, 0);
    auto c = client();
    TPreviewBase base;
    // The lambda holds c by reference, so c must outlive base; each operation gets its own client.
    base.ClientFactory = [&] { return sameSession(*c); };
    base.FFileId = s_key;
    EXPECT_TRUE(base.Print());
    EXPECT_TRUE(base.PrintPreview());
    QString log;
    // The [Key] tag limits the log to records of this file.
    ASSERT_EQ(c->GetLogs(QStringLiteral("[Key]%1[/Key]").arg(s_key), log), answer::Success);
    const QString file = QString::number(s_key);
    // Newest first: id*time*user*action*fileKey*text.
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 2) << log.toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("*print-preview*") + file + QStringLiteral("*63")))
        << log.toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("*print*") + file + QStringLiteral("*62"))) << log.toStdString();

    // Without a session nothing is recorded.
    auto anonymous = std::make_unique<TRobotTcpClient>();
    anonymous->Host = c->Host;
    anonymous->Port = c->Port;
    anonymous->SetUserEncryptId(QStringLiteral("0000"));
    // RecordOperation still reports true here; only the unchanged count below shows that nothing
    // was written.
    EXPECT_TRUE(RecordOperation(*anonymous, s_key, recordop::Print));
    ASSERT_EQ(c->GetLogs(QStringLiteral("[Key]%1[/Key]").arg(s_key), log), answer::Success);
    // The same number of lines as before means no record was added.
    EXPECT_EQ(log.split(QStringLiteral("\r\n")).size(), lines.size());
}

TEST_F(PreviewServer, PreviewAndOpenDownloads)
{
    auto c = client();
    QTemporaryDir dir;
    QString error;
    const QString newest = dir.filePath(QStringLiteral("newest.txt"));
    ASSERT_TRUE(PreviewDownload(*c, s_key, newest, QStringLiteral("token"), -1, error)) << error.toStdString();
    EXPECT_EQ(test::ReadFileBytes(newest), QByteArray("the plan\n"));
    QString local;
    // Builds the local path for plan.txt under dir into local; OpenDownload then writes to that
    // path.
    ASSERT_TRUE(OpenLocalFileName(dir.path(), QStringLiteral("plan.txt"), local, error, HSL_ENG));
    ASSERT_TRUE(OpenDownload(*c, s_key, local, 1, error)) << error.toStdString();
    EXPECT_EQ(test::ReadFileBytes(local), QByteArray("the plan\n"));

    // A missing file: the client's error text, and nothing left under the name.
    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    // A key 1000 above the only file names nothing on this server, so the download fails, fills
    // error and must leave no file.
    EXPECT_FALSE(PreviewDownload(*c, s_key + 1000, missing, QString(), -1, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(PreviewServer, BaseDownloadsTheCopyWithItsParameters)
{
    auto c = client();
    TPreviewBase base;
    base.ClientFactory = [&] { return sameSession(*c); };
    EXPECT_FALSE(base.FCanPrint);
    EXPECT_TRUE(base.FSelectPrinter);
    // With CanPrint=True, FSelectPrinter becomes false; FDocReadonly stays true because no
    // Readonly is given; CtrlC sets the switch that CtrlCAllowed reads.
    base.ApplyParams(ParsePreviewParams(QStringLiteral("HashPs=t,CanPrint=True,CtrlC=True")));
    EXPECT_TRUE(CtrlCAllowed());
    EXPECT_TRUE(base.FDocReadonly);
    EXPECT_FALSE(base.FSelectPrinter);
    EXPECT_EQ(base.FHashPs, QStringLiteral("t"));

    QString error;
    // On success the download sets FFileId and places the copy under FRoot with the extension of
    // the type code.
    ASSERT_TRUE(base.DownloadForPreview(FileTypeCode(QStringLiteral("txt")), 0, s_key, error)) << error.toStdString();
    EXPECT_EQ(base.FFileId, s_key);
    EXPECT_TRUE(base.FLocalFileName.startsWith(base.FRoot));
    EXPECT_TRUE(base.FLocalFileName.endsWith(QStringLiteral(".txt")));
    EXPECT_EQ(test::ReadFileBytes(base.FLocalFileName), QByteArray("the plan\n"));
    // Removed so the test leaves no copy behind.
    QFile::remove(base.FLocalFileName);

    QString local;
    // Even when the download fails, local is filled with the name it would have used, ending in
    // the given extension.
    EXPECT_FALSE(base.DownloadFile2(-1, QStringLiteral(".prt"), error, local, s_key + 77));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(local.endsWith(QStringLiteral(".prt")));
    EXPECT_FALSE(QFile::exists(local));
}

// The preview job without a window: a Word document stored on the server comes back as a PDF in
// the private preview folder, with the rights it was asked with; a missing file says why and
// leaves nothing behind.
TEST(PreviewJobServer, WordDocumentBecomesAPdfWithItsRights)
{
    OfficeSuite office;
    // Without the office suite, neither the Word document nor its PDF can be made.
    if (!office.isInstalled())
        GTEST_SKIP() << "LibreOffice is not installed";
    QTemporaryDir made;
    QString docx;
    // MakeWordDocument is asked for two pages, and the first-page step below depends on there
    // being more than one page; the file is report.docx, the name used for the lookup at 246.
    const OfficeSuite::Failure f = bench::MakeWordDocument(office, made.path(), 2, docx);
    ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    ServerProcess::Options o;
    o.args =
        QStringList{QStringLiteral("--no-demo"),         QStringLiteral("--add-user"), QStringLiteral("alice:secret"),
                    QStringLiteral("--add-folder"),      QStringLiteral("alice:Docs"), QStringLiteral("--add-file"),
                    QStringLiteral("alice:Docs:") + docx};
    // A server of its own, since this test is not part of the fixture and needs the Word document
    // stored.
    ServerProcess server(o);
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    TRobotTcpClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = server.port();
    client.SetLanguage(HSL_ENG);
    QString name, id;
    int id2 = 0;
    ASSERT_EQ(client.Login(QStringLiteral("alice"), QStringLiteral("secret"), EncryptText(QStringLiteral("x"), 3),
                           client.Host, QString::number(client.Port), name, id, id2),
              86)
        << client.GetLastError().toStdString();
    client.SetUserEncryptId(id);

    QTemporaryDir folder;
    TPreviewRequest request;
    request.FileKey = server.idOf(QStringLiteral("file"), QStringLiteral("report.docx"));
    request.TypeCode = FileTypeCode(QStringLiteral("docx"));
    request.Rights = ParsePreviewParams(QStringLiteral("HashPs=t,Readonly=True,CanPrint=False"));
    // A trailing separator, so that paths made from Folder start with it, as the check at 259
    // requires.
    request.Folder = folder.path() + QLatin1Char('/');
    request.PdfBy = &office;
    TPreviewJob job(request);
    QList<TPreviewJob::Step> steps;
    // The callback records each step in the order the job reports it.
    const TPreviewOutcome out = job.Run(client, [&](TPreviewJob::Step s) { steps << s; });
    ASSERT_TRUE(out.Ok) << out.Error.toStdString();
    // Two pages: page 1 alone comes first, in a file of its own.
    EXPECT_EQ(steps, (QList<TPreviewJob::Step>{TPreviewJob::Step::Downloading, TPreviewJob::Step::Converting,
                                               TPreviewJob::Step::FirstPage}));
    // The PDF is named after the downloaded copy, with .pdf appended.
    EXPECT_EQ(out.File, job.LocalFile() + QStringLiteral(".pdf"));
    EXPECT_TRUE(out.File.startsWith(request.Folder));
    EXPECT_TRUE(test::ReadFileBytes(out.File).startsWith("%PDF-"));
    for (const QString &pdf : {out.File, job.FirstPageFile()})
        EXPECT_EQ(QFile::permissions(pdf) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // Three copies: the download, the whole PDF and the first-page PDF.
    EXPECT_EQ(out.Copies.size(), 3) << out.Copies.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(out.Copies.contains(job.LocalFile()) && out.Copies.contains(out.File) &&
                out.Copies.contains(job.FirstPageFile()));
    EXPECT_TRUE(out.Rights.DocReadonly);
    EXPECT_FALSE(out.Rights.CanPrint);
    EXPECT_EQ(out.Rights.HashPs, QStringLiteral("t"));

    // A key the server does not have: the reason, and no file left.
    request.FileKey += 1000;
    TPreviewJob missing(request);
    // Run is called here without a step callback.
    const TPreviewOutcome refused = missing.Run(client);
    EXPECT_FALSE(refused.Ok);
    EXPECT_FALSE(refused.Error.isEmpty());
    EXPECT_TRUE(refused.File.isEmpty());
    EXPECT_TRUE(refused.Copies.isEmpty()) << refused.Copies.join(QLatin1Char(' ')).toStdString();
    // The three files are those of the first job, so the refused job added none.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}
