#pragma once
// Uploads into one server folder outside the batch engine: the single upload of a chosen file
// and the list upload of dropped files and folders, with the server's limits, the questions a
// list upload asks and the progress both show.
#include "foundation/Helper.h"
#include "foundation/TidyFile.h"
#include "protocol/ShowFiles.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov {

class TRobotTcpClient;

// An upload dialog's client: a list upload waits two minutes for the server, a single upload
// the usual half minute.
std::unique_ptr<TRobotTcpClient> UploadClient(bool forList);

// What a local file is to an upload.
TTidyFile DescribeLocalFile(const QString &path);

struct UploadLimits {
    int maxMb = 0;
    std::int64_t maxSize = 0;   // bytes
    QList<std::uint32_t> types; // empty: every type
};
// Asks the server; what cannot be asked keeps the client's defaults (a size limit of its own,
// every type).
UploadLimits AskUploadLimits(TRobotTcpClient &client);

enum class UploadCheck { Ok, TooLarge, WrongKind };
UploadCheck CheckUpload(const TTidyFile &file, const UploadLimits &limits);
// The size refusal: the limit in whole megabytes.
QString SizeErrorText(const UploadLimits &limits, THS_Language language);

// The path a list upload shows for a file: below the source folder as ".." and the rest.
QString ListDisplayPath(const QString &sourceFolder, const QString &path);
// The server sub-folder a listed file goes to: its folder below the source folder, in the wire
// form ("\sub\", "\" for a file directly in it); empty when the file is not below it.
QString ListSubFolder(const QString &sourceFolder, const QString &path);

// Adds the item of a freshly uploaded file to a file list, unless an item of that name is there.
bool AddUploadedItem(QList<FileListItem> &items, const TTidyFile &file, std::int64_t key);

// The progress bar and size label of the transfer dialogs.
struct TransferProgress {
    std::int64_t maximum = 0;
    std::int64_t position = 0;
    QString label;
    // A new file: the bar starts over.
    void restart() { maximum = position = 0; }
    void update(std::int64_t allSize, std::int64_t doneSize);
};

struct SingleUploadOutcome {
    bool ok = false;
    std::int64_t key = 0;
    bool sent = false; // anything went to the server
    QString message;   // what the user is told
};
// One chosen file: its checks, then the upload. When the client's break flag ends the upload
// (the dialog closes), nothing is said.
SingleUploadOutcome UploadSingleFile(TRobotTcpClient &client, const UploadLimits &limits, int groupId,
                                     std::int64_t folderId, const QString &path, THS_Language language);

// Asks a list upload's questions; false stops the whole list.
class UploadQuestion {
public:
    virtual ~UploadQuestion() = default;
    virtual bool Continue(const QString &path, const QString &question) = 0;
};

struct ListUploadEvents {
    std::function<void(const QString &shownPath)> current;                // the path box
    std::function<void(const QString &path, std::int64_t key)> done;      // uploaded
    std::function<void(const QString &path, const QString &why)> refused; // before its question
};

struct ListUploadResult {
    int listed = 0; // files the list held
    int uploaded = 0;
    int refused = 0;
    bool stopped = false; // a question was answered "no", or the client's break flag was set
};
// Uploads every file in order; a refusal becomes a question ending in "Continue?". subFolderRoot,
// when given, is the server sub-folder (below folderId) that the source folder stands for.
ListUploadResult UploadFileList(TRobotTcpClient &client, const UploadLimits &limits, int groupId, std::int64_t folderId,
                                const QString &sourceFolder, const QStringList &files, UploadQuestion &question,
                                const ListUploadEvents &events, THS_Language language,
                                const QString &subFolderRoot = {});
// What the user is told when a list upload ends: nothing when it was stopped; that there was
// nothing to upload, or that nothing was uploaded; else that the upload succeeded.
QString ListUploadMessage(const ListUploadResult &result, THS_Language language);
// ListSubFolder below subFolderRoot.
QString ListSubFolderBelow(const QString &subFolderRoot, const QString &sourceFolder, const QString &path);

} // namespace ov
