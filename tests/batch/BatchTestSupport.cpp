/*
 * Points the shared client configuration at a loopback server and builds task records for tests,
 * each taken from a fresh record and set to fixed owner and folder ids 7 and 70.
 */
#include "tests/batch/BatchTestSupport.h"

#include "foundation/ClientConfig.h"

namespace ov::test {

void UseServer(quint16 port, THS_Language language)
{
    // Edits the configuration object returned by reference, so these settings stay in place for
    // later code in the process.
    TClientConfigX &c = ClientConfig();
    c.SetServerHost(QStringLiteral("127.0.0.1"));
    c.SetServerPort(port);
    c.SetIsSSL(false);
    c.SetEncryptUserID(QStringLiteral("TESTIDENTITY"));
    c.SetUserId(1);
    c.SetSysLanguage(language);
}

TBatchTransport UploadTask(std::int32_t id, const QString &source)
{
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.Id = id;
    t.TranStyle = TS_Upload;
    t.FF = 2;
    t.DestOwnerId = 7;
    t.DestFolderId = 70;
    t.DestFolderName = QStringLiteral("Docs\\");
    // Adds a slash only when it is missing, so "/tmp/x" and "/tmp/x/" both become "/tmp/x/".
    t.SourceFolderName = source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/');
    return t;
}

TBatchTransport DownloadTask(std::int32_t id, const QString &sourceName, const QString &dest)
{
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.Id = id;
    t.TranStyle = TS_Download;
    t.FF = 2;
    t.SourceOwnerId = 7;
    t.SourceFolderId = 70;
    t.SourceFolderName = sourceName;
    t.DestFolderName = dest.endsWith(QLatin1Char('/')) ? dest : dest + QLatin1Char('/');
    return t;
}

} // namespace ov::test
