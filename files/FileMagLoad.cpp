/*
 * Fetches what the file management window shows: the owner tree, one level of a folder tree, and a
 * folder's file list. Each loader asks the TRobotTcpClient, turns the answer into plain node or
 * item lists, and reports failures in the result's error text. LoadSubFolders passes the
 * owner-wide folder request to FolderLevel as a callback, so that request is made only when the
 * root level comes back empty.
 */
#include "files/FileMagLoad.h"

#include "protocol/OrgStructure.h"
#include "protocol/RobotTcpClient.h"

namespace ov {

namespace {

// Copies the group and, recursively, every subgroup it holds.
OwnerNode groupNode(const THS_Org &group)
{
    OwnerNode node;
    node.text = group.Name;
    node.id = group.Id;
    for (const auto &child : group.Childs)
        node.children.append(groupNode(*child));
    return node;
}

// A folder of the owner's whole tree: its children are there already.
FolderTreeNode ownerFolderNode(const FolderInfo &f)
{
    // Folders from the whole tree always get the owner-folder image, unlike folders loaded one
    // level at a time.
    FolderTreeNode n{f.name, f.id, TShowFolder::kOwnerFolderImage, TShowFolder::kSelectedImage, {}};
    for (const FolderInfo &c : f.children)
        n.children.append(ownerFolderNode(c));
    return n;
}

} // namespace

OwnerTreeLoad LoadOwnerTree(TRobotTcpClient &client, const QString &userName, int userId)
{
    OwnerTreeLoad r;
    try {
        QString text;
        if (client.GetOrgStructure(text) == answer::Success) {
            TOrgStructure org;
            org.ParseOrgStructure(text);
            for (const auto &child : org.RootOrg().Childs)
                r.nodes.append(groupNode(*child));
        } else {
            // The answer text is preferred as the error; the client's last error is used only when
            // the answer is empty.
            r.error = QStringLiteral("Client OrgStructure E1=") + (text.isEmpty() ? client.GetLastError() : text);
        }
    } catch (const std::exception &e) {
        // A throw part-way through discards the groups already added, so no partial organisation
        // is shown.
        r.nodes.clear();
        r.error = QStringLiteral("Client OrgStructure E2=") + QString::fromUtf8(e.what());
    }
    // The user's own space is appended in every case, even after an error, so the tree always has
    // this node.
    r.nodes.append(OwnerNode{userName, userId, kOwnSpaceNodeImage, {}});
    return r;
}

FolderLoad LoadSubFolders(TRobotTcpClient &client, int ownerId, std::int64_t folderId, THS_Language language)
{
    try {
        FolderAnswer sub;
        sub.type = client.GetSubFolders(ownerId, folderId, sub.text);
        return FolderLevel(
            folderId, sub,
            [&client, ownerId] {
                FolderAnswer tree;
                tree.type = client.GetOwnerFolders(ownerId, tree.text);
                return tree;
            },
            language);
    } catch (const std::exception &e) {
        return FolderLoad{{}, QString::fromUtf8(e.what())};
    }
}

FolderLoad FolderLevel(std::int64_t folderId, const FolderAnswer &subFolders,
                       const std::function<FolderAnswer()> &ownerFolders, THS_Language language)
{
    FolderLoad r;
    auto failed = [&](const FolderAnswer &a) {
        // Without answer text, the error names the answer code in Chinese or English, depending on
        // the language.
        r.error = !a.text.isEmpty()    ? a.text
                  : language == HSL_CN ? QStringLiteral("服务器返回错误（%1）").arg(a.type)
                                       : QStringLiteral("The server answered with error %1.").arg(a.type);
        return r;
    };
    try {
        // At the root, an empty sub-folder answer, whatever its type, switches to the owner's
        // whole tree with nested children.
        if (folderId == 0 && subFolders.text.isEmpty()) {
            const FolderAnswer tree = ownerFolders();
            if (tree.type != answer::Success)
                return failed(tree);
            for (const FolderInfo &f : ParseOwnerFolders(tree.text))
                r.nodes.append(ownerFolderNode(f));
            return r;
        }
        if (subFolders.type != answer::Success)
            return failed(subFolders);
        for (const FolderInfo &f : ParseSubFolders(subFolders.text))
            r.nodes.append({f.name,
                            f.id,
                            f.childNum <= 0 ? TShowFolder::kLeafFolderImage : TShowFolder::kParentFolderImage,
                            TShowFolder::kSelectedImage,
                            {}});
    } catch (const std::exception &e) {
        r.nodes.clear();
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

FileListLoad LoadFileList(TRobotTcpClient &client, int ownerId, std::int64_t folderId)
{
    FileListLoad r;
    QString answer;
    if (!client.Tcp_GetText(req::FolderFileList, TShowFiles::FileListRequest(client.IdentityItem(), ownerId, folderId),
                            answer))
        r.error = client.GetLastError();
    try {
        r.items = ParseFileListLines(answer);
    } catch (const std::exception &e) {
        // A parse failure replaces any error already set by the request.
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

} // namespace ov
