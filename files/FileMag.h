#pragma once
// The rules of the file management window that need no window: what the checked items are,
// which operation may run with them, the list of dropped paths and its question, the preview
// route, the folder requests and the batch task records the window hands on.
#include "batch/BatchTranConfig.h"
#include "foundation/Helper.h"
#include "protocol/ShowFiles.h"
#include "protocol/WebFolders.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ov {

class TClientConfigX;
class TRobotTcpClient;

// One checked item of the file list.
struct TSelectedInfo {
    std::int64_t FileKey = 0; // a file's key or a folder's id
    QString FileName;
    int Index = 0; // position in the list
    bool IsFolder = false;
};

// The checked items in list order; folders only when the operation takes them. An item whose
// key column is not a number is left out (it names nothing on the server).
QList<TSelectedInfo> SelectedItems(const QList<FileListItem> &items, const QList<bool> &checked, bool withFolders);

// What an operation needs checked.
enum class SelectionNeed { AtLeastOne, ExactlyOne };
// The message that stops the operation, empty when the selection serves it.
QString SelectionMessage(int checkedCount, SelectionNeed need, THS_Language language);

// Uploads (and the batch upload, the comparison) need an owner and a folder: the message that
// stops them, empty when both are chosen.
QString UploadTargetMessage(int groupId, std::int64_t folderId, THS_Language language);

// Dropped paths in upload order: folders first, the last dropped first, then the files in the
// order they came.
QStringList DropUploadOrder(const QStringList &dropped);
// The question asked before a drop is uploaded: the first ten paths, then "......".
QString DropQuestionText(const QStringList &ordered, THS_Language language);
// The folder the relative paths and sub-folders of a drop start from: the folder of the first
// path (a trailing separator removed first).
QString DropBaseFolder(const QStringList &ordered);
// Each folder replaced, at its place, by every file below it at any depth (in name order, a
// folder's files before its sub-folders' files). Links to folders are not followed.
QStringList ExpandDroppedFolders(const QStringList &ordered);

// Where a preview of the file goes: the client's own command file (types the browser page cannot
// show) or the web application's preview page.
enum class PreviewRoute { CommandFile, Browser };
PreviewRoute PreviewRouteFor(const QString &fileName);
// The command written to "WebCmd.txt" for a preview by the client.
QString PreviewCommandText(std::int64_t key, const QString &fileName);
// The address of the web application's preview page for the file.
QString PreviewPageUrl(const TClientConfigX &config, std::int64_t key);
// Writes the preview command to "WebCmd.txt" in the configuration folder; false when it
// cannot be written.
bool WritePreviewCommand(std::int64_t key, const QString &fileName);

// The folder name dialog's verdict: the message for an empty name, else empty.
QString FolderNameMessage(const QString &name, THS_Language language);

// The folder requests in two steps, so that a window builds the address from the configuration
// on its own thread and asks on a worker. The requests raise NetworkError when they fail.
QString NewFolderUrl(const TClientConfigX &config, std::int64_t ownerId, std::int64_t parentId, const QString &name);
QString RenameFolderUrl(const TClientConfigX &config, std::int64_t ownerId, std::int64_t folderId, const QString &name);
NewFolderAnswer RequestNewFolder(const QString &url, bool ssl);

struct RenameFolderAnswer {
    bool ok = false; // the server answered "ok"
    QString answer;  // what it said, as it is
};
// Renames a folder of an owner as the logged-in user. Raises NetworkError when the request fails.
RenameFolderAnswer RequestRenameFolder(const QString &url, bool ssl);
RenameFolderAnswer RenameServerFolder(TClientConfigX &config, std::int64_t ownerId, std::int64_t folderId,
                                      const QString &name);

// The file's summary: ok with text, or the server's answer (or the failure) as a message.
struct SummaryAnswer {
    bool ok = false;
    QString text;
};
SummaryAnswer RetrieveSummary(TRobotTcpClient &client, std::int64_t key);
// Stores a new summary; the failure's text when the server refuses it, else empty.
QString StoreSummary(TRobotTcpClient &client, std::int64_t key, const QString &text);

// The task records the window hands to the batch task editor.
TBatchTransport BatchDownloadTask(int groupId, std::int64_t folderId, const QString &folderName);
TBatchTransport BatchUploadTask(int groupId, std::int64_t folderId, const QString &folderName);

} // namespace ov
