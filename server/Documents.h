#pragma once
// The documents and line lists that answers carry, built from the store.
#include <QList>
#include <QString>
#include <cstdint>

namespace ov {
class Store;
}

namespace ov::docs {

// The organisation: a root "GroupItem" (the organisation, id 0, named by the setting org_name)
// whose "Childs" are the top groups and whose "Members" are the users without a group.
QString OrgDocument(Store &store);
// All folders of an owner as a tree: Item/Childs/Folder(Id){Path, Childs}.
QString OwnerFoldersDocument(Store &store, qint64 ownerId);
// The folders directly under a folder (0 = the owner's top): Folder(Id, ChildNum){Path}.
QString SubFoldersDocument(Store &store, qint64 ownerId, qint64 folderId);
// The files directly in a folder: File(Id, Size, DT, Kind) with the text "\" + name.
QString FolderFilesDocument(Store &store, qint64 folderId);
// Groups by id: Group(Id, Name, ParentId).
QString GroupsDocument(Store &store, const QList<qint64> &ids);
// Every user: User(Id, Name, Login, Email, CoreId, BindingIp, Port, LasterLoginTm, Disabled).
QString UsersDocument(Store &store);
// Lines "id*time stamp*name*checked-out user*folder flag[*size]" of a folder's sub-folders
// and files (folderId 0 = the owner's top folders).
QString EntryLines(Store &store, qint64 ownerId, qint64 folderId, bool files, bool folders, bool withSize);

struct DownloadQuery {
    qint64 ownerId = 0;
    qint64 folderId = 0; // the file key when singleFile
    bool singleFile = false;
    bool includeSub = true;
    qint64 minSize = 0, maxSize = 0;   // a range only when max > min
    double startDate = 0, endDate = 0; // a range only when end > start
    QList<std::uint32_t> types;        // empty = all
};

struct DownloadList {
    int error = 0; // a result code when the folder or file is missing
    int count = 0;
    QString lines;   // one tagged line per file: K, Fd, Dt, Sz, P, D
    QString folders; // one folder path per line
    QString summary; // Count, Size
};

// The files of a batch download: paths are "\"-separated below the owner ("Projects\a.doc").
DownloadList BuildDownloadList(Store &store, const DownloadQuery &query);

} // namespace ov::docs
