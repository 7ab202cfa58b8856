/*
 * Carries out uploads into one server folder on a caller-made client. It describes a local file as
 * a TTidyFile, checks it against limits asked once from the server, and sends it with UploadFile.
 * The single upload and the list upload share the same check and the same reading of the upload
 * status. The list upload also counts its files, reports each step through optional callbacks, and
 * turns every refusal into a yes/no question. Path helpers turn a local file below the dropped
 * source folder into its display text and its backslash sub-folder on the server.
 */
#include "files/FileUpload.h"

#include "files/FileTexts.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "protocol/FileChannel.h"
#include "protocol/RobotTcpClient.h"

#include <QFileInfo>

namespace ov {

using namespace fileuploadtext;

namespace {

// The factor from megabytes to bytes: a limit of 20 MB becomes 20971520 bytes.
constexpr std::int64_t kMegabyte = 1048576;

// Accepted, yet without a key: the server kept the data but stored no file.
constexpr BiText kNotStored{"服务器没有保存该文件（文件编号 %1）", "The server did not store the file (file key %1)"};

// A local folder without its trailing separators ("/" itself becomes empty).
QString withoutTrailingSeparator(QString folder)
{
    // Strips every trailing slash, so "/a/b//" becomes "/a/b".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

} // namespace

std::unique_ptr<TRobotTcpClient> UploadClient(bool forList)
{
    // The arguments are the two minutes and the half minute in milliseconds.
    return TRobotTcpClient::FromConfig(forList ? 120000 : 30000);
}

TTidyFile DescribeLocalFile(const QString &path)
{
    const QFileInfo info(path);
    TTidyFile f;
    f.Path = path;
    // Both hashes are taken over the full path.
    f.PathHash = std::int64_t(TextHash64(path));
    f.NameHash = std::int32_t(TextHash32(path));
    f.Size = info.size();
    f.ModifyDT = DateTime::fromQDateTime(info.lastModified());
    f.Kind = FileTypeCode(info.suffix());
    f.Dealed = 0;
    return f;
}

UploadLimits AskUploadLimits(TRobotTcpClient &client)
{
    UploadLimits limits;
    // The client's default is set before the try. If GetMaxFileSize throws, it remains. If only
    // GetFileType throws, the server's size limit stays and the type list stays empty, which means
    // every type.
    limits.maxMb = TRobotTcpClient::kDefaultMaxFileSizeMb;
    try {
        limits.maxMb = client.GetMaxFileSize();
        limits.types = client.GetFileType();
    } catch (const std::exception &) {
        // The limits are the server's to enforce as well; an upload goes on without them.
    }
    // Computed after the try so that it matches whichever maxMb survived. The 64-bit product keeps
    // limits above 2047 MB from overflowing.
    limits.maxSize = std::int64_t(limits.maxMb) * kMegabyte;
    // A "*" among the server's types allows everything, and the empty list is the form CheckUpload
    // reads as every type.
    if (limits.types.contains(FileTypeCode(QStringLiteral("*"))))
        limits.types.clear();
    return limits;
}

UploadCheck CheckUpload(const TTidyFile &file, const UploadLimits &limits)
{
    // Strictly greater: a file of exactly maxSize passes.
    if (file.Size > limits.maxSize)
        return UploadCheck::TooLarge;
    if (!limits.types.isEmpty() && !limits.types.contains(file.Kind))
        return UploadCheck::WrongKind;
    return UploadCheck::Ok;
}

QString SizeErrorText(const UploadLimits &limits, THS_Language language)
{
    return Tr(WLS_ErrSize, language) + QStringLiteral("(%1 M)!").arg(limits.maxMb);
}

QString ListDisplayPath(const QString &sourceFolder, const QString &path)
{
    const QString source = withoutTrailingSeparator(sourceFolder);
    // With sourceFolder "/h/docs/" and path "/h/docs/a/b.txt", this returns "../a/b.txt". An empty
    // source folder, or a path such as "/h/docsX/f", is returned unchanged.
    if (!sourceFolder.isEmpty() && path.startsWith(source + QLatin1Char('/')))
        return QStringLiteral("..") + path.mid(source.size());
    return path;
}

QString ListSubFolder(const QString &sourceFolder, const QString &path)
{
    const QString source = withoutTrailingSeparator(sourceFolder);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (sourceFolder.isEmpty() || slash < 0)
        return {};
    // The folder keeps its last slash. With source "/s" and path "/s/a/b/f.txt", folder is
    // "/s/a/b/" and the result is "\a\b\". For "/s/f.txt" the result is "\". This prefix match
    // ignores case.
    const QString folder = path.left(slash + 1);
    if (!folder.startsWith(source + QLatin1Char('/'), Qt::CaseInsensitive))
        return {};
    return folder.mid(source.size()).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString ListSubFolderBelow(const QString &subFolderRoot, const QString &sourceFolder, const QString &path)
{
    QString root = subFolderRoot;
    root.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (root.startsWith(QLatin1Char('\\')))
        root.remove(0, 1);
    while (root.endsWith(QLatin1Char('\\')))
        root.chop(1);
    const QString below = ListSubFolder(sourceFolder, path);
    if (root.isEmpty())
        return below;
    return QLatin1Char('\\') + root + (below.isEmpty() ? QStringLiteral("\\") : below);
}

bool AddUploadedItem(QList<FileListItem> &items, const TTidyFile &file, std::int64_t key)
{
    // A path without "/" gives lastIndexOf -1, so the whole path becomes the name.
    const QString name = file.Path.mid(file.Path.lastIndexOf(QLatin1Char('/')) + 1);
    for (const FileListItem &item : items) {
        // The exact, case-sensitive caption decides the duplicate. A duplicate leaves the list
        // untouched and returns false.
        if (item.caption == name)
            return false;
    }
    FileListItem item;
    item.imageIndex = GetFileIconIndex(name);
    item.caption = name;
    // The size column is file size/1024 + 1: 0 bytes shows 1 and 2048 bytes show 3. The columns
    // are blank, size, time, key, then "0".
    item.details = QStringList{QString(), QString::number(file.Size / 1024 + 1), DateTimeToText(file.ModifyDT),
                               QString::number(key), QStringLiteral("0")};
    items.append(item);
    return true;
}

void TransferProgress::update(std::int64_t allSize, std::int64_t doneSize)
{
    // The maximum is fixed by the first report after restart(), at one above the last position.
    // With allSize 5000, the maximum is 6 and a finished transfer reaches position 5. The bar
    // therefore fills only when the caller sets it to its maximum.
    if (maximum == 0)
        maximum = allSize / 1024 + 2;
    position = doneSize / 1024 + 1;
    label = QStringLiteral("%1/%2K").arg(doneSize / 1024 + 1).arg(allSize / 1024 + 1);
}

SingleUploadOutcome UploadSingleFile(TRobotTcpClient &client, const UploadLimits &limits, int groupId,
                                     std::int64_t folderId, const QString &path, THS_Language language)
{
    SingleUploadOutcome r;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        r.message = Tr(WLS_ChkPath, language);
        return r;
    }
    const TTidyFile file = DescribeLocalFile(path);
    switch (CheckUpload(file, limits)) {
    case UploadCheck::TooLarge:
        r.message = SizeErrorText(limits, language);
        return r;
    case UploadCheck::WrongKind:
        r.message = Tr(WLS_ErrKind, language);
        return r;
    case UploadCheck::Ok:
        break;
    }
    // Set before the call, so a failed or cancelled attempt still counts as sent.
    r.sent = true;
    const std::uint8_t status = client.UploadFile(groupId, QString(), r.key, file, folderId);
    // Returning here leaves the message empty, so nothing is shown for an upload ended by the
    // break flag.
    if (client.Cancel && client.Cancel->isCancelled())
        return r;
    // An accepted status with no positive key is tested first, so it is never reported as success.
    if (status == filechannel::UploadAccepted && r.key <= 0) {
        r.message = Tr(kNotStored, language).arg(r.key);
    } else if (status == filechannel::UploadAccepted) {
        r.ok = true;
        r.message = Tr(WLS_UploadOK, language);
    } else if (status == rc::Unchanged) {
        r.message = Tr(WLS_SameFile, language);
    } else {
        r.message = client.GetLastError();
    }
    return r;
}

ListUploadResult UploadFileList(TRobotTcpClient &client, const UploadLimits &limits, int groupId, std::int64_t folderId,
                                const QString &sourceFolder, const QStringList &files, UploadQuestion &question,
                                const ListUploadEvents &events, THS_Language language, const QString &subFolderRoot)
{
    ListUploadResult r;
    r.listed = int(files.size());
    const QString goOn = Tr(WLS_IsContinue, language);
    // Counts the refusal, reports it, then asks. A "no" sets stopped, which ends the loop once the
    // switch is left.
    auto refused = [&](const QString &path, const QString &text) {
        ++r.refused;
        if (events.refused)
            events.refused(path, text);
        if (!question.Continue(path, text + goOn))
            r.stopped = true;
    };
    for (const QString &path : files) {
        // Checked before each file, so a break flag set between files skips the rest without a
        // question.
        if (client.Cancel && client.Cancel->isCancelled()) {
            r.stopped = true;
            break;
        }
        if (events.current)
            events.current(ListDisplayPath(sourceFolder, path));
        const TTidyFile file = DescribeLocalFile(path);
        switch (CheckUpload(file, limits)) {
        case UploadCheck::TooLarge:
            refused(path, SizeErrorText(limits, language));
            break;
        case UploadCheck::WrongKind:
            refused(path, Tr(WLS_ErrKind, language));
            break;
        case UploadCheck::Ok: {
            std::int64_t key = 0;
            const std::uint8_t status =
                client.UploadFile(groupId, ListSubFolderBelow(subFolderRoot, sourceFolder, path), key, file, folderId);
            // A cancelled transfer counts neither as uploaded nor as refused, and asks nothing.
            if (client.Cancel && client.Cancel->isCancelled()) {
                r.stopped = true;
                break;
            }
            if (status == filechannel::UploadAccepted && key <= 0) {
                refused(path, Tr(kNotStored, language).arg(key));
            } else if (status == filechannel::UploadAccepted) {
                ++r.uploaded;
                if (events.done)
                    events.done(path, key);
            } else if (status == rc::Unchanged) {
                refused(path, Tr(WLS_SameFile, language));
            } else {
                refused(path, client.GetLastError());
            }
            break;
        }
        }
        // A break inside the switch leaves only the switch; this one leaves the loop.
        if (r.stopped)
            break;
    }
    return r;
}

QString ListUploadMessage(const ListUploadResult &result, THS_Language language)
{
    // A stopped upload says nothing, even if some files went through.
    if (result.stopped)
        return {};
    if (result.listed == 0)
        return Tr(kNothingToUpload, language);
    if (result.uploaded == 0)
        return Tr(kNoneUploaded, language);
    return Tr(WLS_UploadOK, language);
}

} // namespace ov
