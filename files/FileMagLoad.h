#pragma once
// What the file management window shows, fetched on a client the caller made (so that the
// window can fetch on a worker thread): the owner tree, one level of folders, a folder's list.
#include "foundation/Helper.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

namespace ov {

class TRobotTcpClient;

constexpr int kGroupNodeImage = 4;
constexpr int kOwnSpaceNodeImage = 3;
constexpr int kBackNodeImage = 5;

struct OwnerNode {
    QString text;
    std::int32_t id = 0;
    int imageIndex = kGroupNodeImage;
    QList<OwnerNode> children;
};

struct OwnerTreeLoad {
    QList<OwnerNode> nodes; // the groups below the organisation's root, then the user's own space
    QString error;          // shown as an error; the user's own space is there all the same
};
OwnerTreeLoad LoadOwnerTree(TRobotTcpClient &client, const QString &userName, int userId);

struct FolderLoad {
    QList<FolderTreeNode> nodes;
    QString error;
};
// The folders below folderId (0: the owner's top level).
FolderLoad LoadSubFolders(TRobotTcpClient &client, int ownerId, std::int64_t folderId, THS_Language language);
struct FolderAnswer {
    int type = 0;
    QString text;
};
// One level of folders from the server's sub-folders answer. A server that keeps no separate top
// level answers that level with nothing: then ownerFolders fetches the owner's whole folder tree,
// which comes back at once, each node with its children.
FolderLoad FolderLevel(std::int64_t folderId, const FolderAnswer &subFolders,
                       const std::function<FolderAnswer()> &ownerFolders, THS_Language language);

struct FileListLoad {
    QList<FileListItem> items;
    QString error;
};
FileListLoad LoadFileList(TRobotTcpClient &client, int ownerId, std::int64_t folderId);

} // namespace ov
