#pragma once
// The contents of a server folder: the folder-contents document, the line-based file list and
// the list items a file list shows for it.
#include "foundation/DateTime.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ov {

// One file of the folder-contents document.
struct FolderFileInfo {
    std::int64_t id = 0;
    std::int64_t size = 0;
    DateTime modified;
    std::uint32_t kind = 0; // file-type code
    QString path;           // the element text: relative path with "\" or "/" before the name
    QString subFolder;      // path before the last separator (without it)
    QString name;           // path after the last separator
};

// Raises ConversionError on malformed XML or a file without a numeric id; an empty text has no
// files.
QList<FolderFileInfo> ParseFolderFiles(const QString &xml);

// An item of the file list. details are the columns after the caption: text, size in KB,
// modified, key, and "1" for a folder or "0" for a file.
struct FileListItem {
    int imageIndex = 0;
    QString caption;
    QStringList details;
    bool isFolder() const { return details.size() == 5 && details[4] == QLatin1String("1"); }
};

constexpr int kFolderItemImage = 63;

// The items of a request-40 file list in display order: folders on top (last one first),
// files after them in order of arrival. Reading stops at the first line with fewer than two
// fields.
QList<FileListItem> ParseFileListLines(const QString &answer);

// Index in the file-icon image list for a file name; 0 for unknown types.
int GetFileIconIndex(const QString &fileName);

class TShowFiles {
public:
    TShowFiles() = default;

    void Init(int GroupId, std::int64_t FolderId);
    // Asks the server for the folder's list on a client built from the configuration. A failed
    // exchange gives no items and leaves its reason in GetLastError.
    QList<FileListItem> GetFileList();
    QString GetLastError() const { return FErrorTxt; }

    // The request-40 body for this folder.
    static QString FileListRequest(const QString &identityItem, int OwnerId, std::int64_t FolderId);

private:
    int FOwnerId = -1;
    std::int64_t FFolderId = -1;
    QString FErrorTxt;
};

} // namespace ov
