/*
 * Free functions behind the file management window that need no widgets. They turn the model's
 * rows and check flags into selections, decide with messages whether an operation may run, order
 * and expand dropped paths, choose and build the preview route, build and send the folder
 * requests, read and store file summaries, and fill batch task records. A message is empty when
 * the operation may go on. Folder requests come in two steps: the address is built from the
 * configuration first, and then only that address and the SSL flag are passed on, so the request
 * can run on a worker.
 */
#include "files/FileMag.h"

#include "files/FileTexts.h"
#include "foundation/ClientConfig.h"
#include "platform/CodePage.h"
#include "protocol/AccessToken.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/SSLHttp.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

namespace ov {

using namespace filemagtext;

QList<TSelectedInfo> SelectedItems(const QList<FileListItem> &items, const QList<bool> &checked, bool withFolders)
{
    QList<TSelectedInfo> out;
    // Stops at the shorter of the two lists, so rows past the end of the check flags count as
    // unchecked.
    for (int i = 0; i < items.size() && i < checked.size(); ++i) {
        if (!checked[i])
            continue;
        const FileListItem &item = items[i];
        if (item.isFolder() && !withFolders)
            continue;
        bool ok = false;
        // Column 3 of the details carries the server key, parsed as decimal. "1024" gives 1024,
        // while a text such as "abc" clears ok and the row is skipped even when checked.
        const qlonglong key = item.details.value(3).toLongLong(&ok, 10);
        if (!ok)
            continue;
        // Index is the row in the full model list, not in out, so callers can address the model
        // row directly (delete removes by it).
        out.append(TSelectedInfo{key, item.caption, i, item.isFolder()});
    }
    return out;
}

QString SelectionMessage(int checkedCount, SelectionNeed need, THS_Language language)
{
    // None checked always stops the operation. Several checked stops only ExactlyOne. For example,
    // 3 checked with ExactlyOne gives WLS_SelOne, and 3 with AtLeastOne gives an empty message.
    if (checkedCount <= 0)
        return Tr(WLS_SelOne2, language);
    if (need == SelectionNeed::ExactlyOne && checkedCount > 1)
        return Tr(WLS_SelOne, language);
    return {};
}

QString UploadTargetMessage(int groupId, std::int64_t folderId, THS_Language language)
{
    // The owner is tested before the folder, so when both are missing the user is asked for the
    // owner first.
    if (groupId <= 0)
        return Tr(WLS_SelGroup, language);
    if (folderId <= 0)
        return Tr(WLS_SelFolder, language);
    return {};
}

QStringList DropUploadOrder(const QStringList &dropped)
{
    QStringList out;
    // Prepending reverses the folders while files keep their order. For example, [A/, f1, B/, f2]
    // becomes [B/, A/, f1, f2].
    for (const QString &path : dropped) {
        if (QFileInfo(path).isDir())
            out.prepend(path);
        else
            out.append(path);
    }
    return out;
}

QString DropQuestionText(const QStringList &ordered, THS_Language language)
{
    QString text = Tr(WLS_UploadFF, language);
    // At most ten paths are listed, each on its own indented line. With 12 paths, 10 lines are
    // followed by a "......" line.
    for (int i = 0; i < ordered.size() && i < 10; ++i)
        text += QStringLiteral("\r\n  ") + ordered[i];
    if (ordered.size() > 10)
        text += QStringLiteral("\r\n  ......");
    return text;
}

QString DropBaseFolder(const QStringList &ordered)
{
    if (ordered.isEmpty())
        return {};
    QString first = ordered.first();
    // Trailing slashes are cut, but a lone "/" is kept. "/home/u/docs/" becomes "/home/u/docs",
    // the last slash is at 7, and the result is "/home/u".
    while (first.size() > 1 && first.endsWith(QLatin1Char('/')))
        first.chop(1);
    const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // A path directly under the root, such as "/docs", has its slash at 0 and yields "/". A path
    // with no slash at all yields an empty base.
    return slash == 0 ? QStringLiteral("/") : first.left(slash);
}

namespace {

void filesBelow(const QString &folder, QStringList &out)
{
    const QDir dir(folder);
    const QDir::SortFlags order = QDir::Name;
    // Files come before sub-folders, both sorted by name. Hidden entries are included, and "." and
    // ".." are excluded so the recursion cannot revisit a folder through them.
    for (const QFileInfo &f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, order))
        out.append(f.filePath());
    for (const QFileInfo &d : dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, order)) {
        // Linked folders are skipped, so a link pointing back up the tree cannot make the
        // recursion run without end.
        if (!d.isSymLink())
            filesBelow(d.filePath(), out);
    }
}

} // namespace

QStringList ExpandDroppedFolders(const QStringList &ordered)
{
    QStringList out;
    for (const QString &path : ordered) {
        const QFileInfo info(path);
        // A link to a folder is a folder to QFileInfo, so it fails both branches and is left out
        // of the result entirely.
        if (info.isDir() && !info.isSymLink())
            filesBelow(QDir::cleanPath(path), out);
        else if (!info.isDir())
            out.append(path);
    }
    return out;
}

PreviewRoute PreviewRouteFor(const QString &fileName)
{
    // The set is built once, on the first call. The initialisation of a function-local static is
    // thread-safe in C++.
    static const QSet<QString> own = [] {
        QSet<QString> s;
        for (const char *e : {"mpp", "mppx", "csv",    "xlsm",   "ceb",    "mht", "eml", "prt", "prn", "pcb",
                              "dxp", "rep",  "slddrw", "sldasm", "sldprt", "eps", "ddb", "rtf", "ecb", "exb",
                              "sep", "gd",   "gw",     "ifr",    "chm",    "kdh", "caj", "gwd"})
            s.insert(QLatin1String(e));
        return s;
    }();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The extension after the last dot is compared exactly, so case matters: "plan.MPP" goes to
    // the browser and "a.tar.csv" to the command file. A name with no dot also goes to the
    // browser.
    if (dot < 0 || !own.contains(fileName.mid(dot + 1)))
        return PreviewRoute::Browser;
    // A name with item brackets would change the command it is written into.
    if (fileName.contains(QLatin1Char('[')) || fileName.contains(QLatin1Char(']')))
        return PreviewRoute::Browser;
    return PreviewRoute::CommandFile;
}

QString PreviewCommandText(std::int64_t key, const QString &fileName)
{
    // The key fills %1 and the file name fills %2. The viewer is fixed read-only with printing
    // off, and the file version is -1.
    return QStringLiteral("[code]13[/code][cmd][filekey]%1[/filekey][filever]-1[/filever][filename]%2[/filename]"
                          "[ctparams]Readonly=True,CanPrint=False[/ctparams][/cmd]")
        .arg(key)
        .arg(fileName);
}

QString PreviewPageUrl(const TClientConfigX &config, std::int64_t key)
{
    // The access token is URL-encoded here because it travels as a query value.
    return WebUrl(config, QStringLiteral("/previewopen?st=c&extopr=core&filekey=") + QString::number(key) +
                              QStringLiteral("&uid=") + UrlEncodeValue(MakeAccessToken(config.EncryptUserID())) +
                              QStringLiteral("&c=2"));
}

bool WritePreviewCommand(std::int64_t key, const QString &fileName)
{
    // The text is converted with ToAnsi before it is saved. The result is false when the save
    // fails.
    return SaveAnsiTextFile(GetConfigFolder() + QStringLiteral("WebCmd.txt"),
                            ToAnsi(PreviewCommandText(key, fileName)));
}

QString FolderNameMessage(const QString &name, THS_Language language)
{
    // Whitespace-only names count as empty. A usable name yields a null QString.
    return name.trimmed().isEmpty() ? Tr(WLS_FolderNameCaption, language) : QString();
}

namespace {

// The random number keeps caches between here and the server from answering for it.
QString randomItem()
{
    // bounded(10000) yields a value from 0 to 9999, so repeated identical requests differ in this
    // one item.
    return QStringLiteral("&rnd=") + QString::number(QRandomGenerator::global()->bounded(10000));
}

} // namespace

QString NewFolderUrl(const TClientConfigX &config, std::int64_t ownerId, std::int64_t parentId, const QString &name)
{
    // The folder name is URL-encoded so that spaces and '&' cannot split the query. The random
    // item is always the last parameter.
    return WebUrl(config, QStringLiteral("/folderadd?opr=new&st=c&uid=") + MakeAccessToken(config.EncryptUserID()) +
                              QStringLiteral("&ownerid=") + QString::number(ownerId) + QStringLiteral("&fatherid=") +
                              QString::number(parentId) + QStringLiteral("&foldername=") + UrlEncodeValue(name) +
                              randomItem());
}

QString RenameFolderUrl(const TClientConfigX &config, std::int64_t ownerId, std::int64_t folderId, const QString &name)
{
    return WebUrl(config, QStringLiteral("/folderrename?opr=rename&st=c&uid=") +
                              MakeAccessToken(config.EncryptUserID()) + QStringLiteral("&ownerid=") +
                              QString::number(ownerId) + QStringLiteral("&folderid=") + QString::number(folderId) +
                              QStringLiteral("&foldername=") + UrlEncodeValue(name) + randomItem());
}

NewFolderAnswer RequestNewFolder(const QString &url, bool ssl)
{
    TSSLHttp http(ssl);
    NewFolderAnswer r;
    // The trimmed answer is a positive decimal folder id when the folder was created. Any other
    // text leaves id at its default and travels on in answer as the message.
    r.answer = http.Get(url).trimmed();
    bool ok = false;
    const qlonglong id = r.answer.toLongLong(&ok, 10);
    if (ok && id > 0)
        r.id = id;
    return r;
}

RenameFolderAnswer RequestRenameFolder(const QString &url, bool ssl)
{
    TSSLHttp http(ssl);
    RenameFolderAnswer r;
    // The answer is not trimmed here, so only the exact text "ok" counts as success.
    r.answer = http.Get(url);
    r.ok = r.answer == QLatin1String("ok");
    return r;
}

RenameFolderAnswer RenameServerFolder(TClientConfigX &config, std::int64_t ownerId, std::int64_t folderId,
                                      const QString &name)
{
    // Builds the address and sends it in one call, taking SSL from the same configuration.
    return RequestRenameFolder(RenameFolderUrl(config, ownerId, folderId, name), config.IsSSL());
}

SummaryAnswer RetrieveSummary(TRobotTcpClient &client, std::int64_t key)
{
    SummaryAnswer r;
    QString text;
    const int type = client.RetrieveFileDesc(text, key);
    // Success is only answer::Found. On failure, any text the server sent is shown, and otherwise
    // the client's last error is shown.
    r.ok = type == answer::Found;
    r.text = r.ok || !text.isEmpty() ? text : client.GetLastError();
    return r;
}

QString StoreSummary(TRobotTcpClient &client, std::int64_t key, const QString &text)
{
    const int type = client.UpdateFileDesc(text, key);
    if (type == answer::Success)
        return {};
    // A refused store reports the client's last error, or, when that is empty, the description of
    // the answer code.
    return client.GetLastError().isEmpty() ? client.GetDesc(std::uint8_t(type)) : client.GetLastError();
}

TBatchTransport BatchDownloadTask(int groupId, std::int64_t folderId, const QString &folderName)
{
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.TranStyle = TS_Download;
    t.FF = taskform::Folder;
    t.SourceOwnerId = groupId;
    // A folder id of zero or less means the whole owner, so both the id and the name are cleared.
    t.SourceFolderId = folderId > 0 ? folderId : 0;
    t.SourceFolderName = folderId > 0 ? folderName : QString();
    return t;
}

TBatchTransport BatchUploadTask(int groupId, std::int64_t folderId, const QString &folderName)
{
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.TranStyle = TS_Upload;
    t.FF = taskform::Folder;
    t.DestOwnerId = groupId;
    // The upload target is taken as given; callers check the owner and folder before calling.
    t.DestFolderId = folderId;
    t.DestFolderName = folderName;
    return t;
}

} // namespace ov
