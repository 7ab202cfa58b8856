#include "files/FileMagLoad.h"

#include "protocol/OrgStructure.h"
#include "protocol/RobotTcpClient.h"

namespace ov {

namespace {

OwnerNode groupNode(const THS_Org &group)
{
    OwnerNode node;
    node.text = group.Name;
    node.id = group.Id;
    for (const auto &child : group.Childs)
        node.children.append(groupNode(*child));
    return node;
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
            r.error = QStringLiteral("Client OrgStructure E1=") + (text.isEmpty() ? client.GetLastError() : text);
        }
    } catch (const std::exception &e) {
        r.nodes.clear();
        r.error = QStringLiteral("Client OrgStructure E2=") + QString::fromUtf8(e.what());
    }
    r.nodes.append(OwnerNode{userName, userId, kOwnSpaceNodeImage, {}});
    return r;
}

FolderLoad LoadSubFolders(TRobotTcpClient &client, int ownerId, std::int64_t folderId, THS_Language language)
{
    FolderLoad r;
    try {
        QString answer;
        const int type = client.GetSubFolders(ownerId, folderId, answer);
        if (type != answer::Success) {
            r.error = !answer.isEmpty()    ? answer
                      : language == HSL_CN ? QStringLiteral("服务器返回错误（%1）").arg(type)
                                           : QStringLiteral("The server answered with error %1.").arg(type);
            return r;
        }
        for (const FolderInfo &f : ParseSubFolders(answer))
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
        r.error = QString::fromUtf8(e.what());
    }
    return r;
}

} // namespace ov
