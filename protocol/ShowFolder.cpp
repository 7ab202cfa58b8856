/*
 * Turns the server's two folder documents into display nodes for a folder tree, and fetches one
 * level of them on demand. GetSubFolders asks the server for the sub-folders of an expanded node.
 * At the top level, an empty answer falls back to the owner's whole tree, which readFolderTree
 * parses recursively and ownerFolderNode turns into nested nodes. A sub-folder answer becomes a
 * single level of nodes whose image depends on the reported child count. Errors, whether thrown or
 * returned by the server, come back as text in the result instead of escaping.
 */
#include "protocol/ShowFolder.h"

#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/XmlDoc.h"

#include <QDomElement>

namespace ov {

namespace {

// Reads the part shared by both documents: the Id attribute parsed as a decimal integer and the
// text of the Path child. A missing or non-numeric Id raises ConversionError, so one bad element
// fails the whole document.
FolderInfo readFolder(const QDomElement &e)
{
    FolderInfo f;
    const QString idText = e.attribute(QStringLiteral("Id"));
    bool ok = false;
    f.id = idText.toLongLong(&ok, 10);
    if (!ok)
        throw ConversionError(QStringLiteral("Invalid folder id \"%1\" in the folder list").arg(idText));
    f.name = e.firstChildElement(QStringLiteral("Path")).text();
    return f;
}

// Recurses through nested Childs elements. A null element, where there is no Childs child, yields
// an empty list, and that ends the recursion at the leaves.
QList<FolderInfo> readFolderTree(const QDomElement &childs)
{
    QList<FolderInfo> out;
    for (QDomElement e = childs.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        FolderInfo f = readFolder(e);
        f.children = readFolderTree(e.firstChildElement(QStringLiteral("Childs")));
        out.append(std::move(f));
    }
    return out;
}

// Every owner-tree node gets the owner image at any depth, and its children keep the document's
// order.
FolderTreeNode ownerFolderNode(const FolderInfo &f)
{
    FolderTreeNode n{f.name, f.id, TShowFolder::kOwnerFolderImage, TShowFolder::kSelectedImage, {}};
    for (const FolderInfo &c : f.children)
        n.children.append(ownerFolderNode(c));
    return n;
}

} // namespace

QList<FolderInfo> ParseOwnerFolders(const QString &xml)
{
    // Whitespace-only text counts as empty, so no parse is attempted and no error is raised.
    if (xml.trimmed().isEmpty())
        return {};
    const QDomDocument doc = LoadXmlDocument(xml);
    // The expected layout is root, then Item, then Childs. If any step is missing, the null
    // element gives an empty tree instead of an error.
    const QDomElement childs =
        doc.documentElement().firstChildElement(QStringLiteral("Item")).firstChildElement(QStringLiteral("Childs"));
    return readFolderTree(childs);
}

QList<FolderInfo> ParseSubFolders(const QString &xml)
{
    if (xml.trimmed().isEmpty())
        return {};
    const QDomDocument doc = LoadXmlDocument(xml);
    QList<FolderInfo> out;
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        FolderInfo f = readFolder(e);
        // A missing ChildNum counts as 0, which later shows the folder as a leaf.
        f.childNum = XmlAttrInt(e, QStringLiteral("ChildNum"), 0);
        out.append(std::move(f));
    }
    return out;
}

const ShowFolderTexts &ShowFolderTextsFor(THS_Language language)
{
    static const ShowFolderTexts chinese{
        QStringLiteral("提示"), QStringLiteral("目录选择"),     QStringLiteral("下一步"),
        QStringLiteral("取消"), QStringLiteral("选择文件夹："),
    };
    static const ShowFolderTexts english{
        QStringLiteral("Hint"),   QStringLiteral("Select directory"), QStringLiteral("Next"),
        QStringLiteral("Cancel"), QStringLiteral("Select folder:"),
    };
    // Any language other than HSL_CN gets the English texts. The returned references point at
    // function statics, so they stay valid after the call.
    return language == HSL_CN ? chinese : english;
}

TShowFolder::TShowFolder() : FHS_Language(ClientConfig().SysLanguage()), FTexts(&ShowFolderTextsFor(FHS_Language)) {}

SubFoldersResult TShowFolder::GetSubFolders(std::optional<std::int64_t> nodeData, int OwnerId)
{
    FOwnerId = OwnerId;
    // Clears the earlier selection, so FolderId and FolderName do not report a folder from a
    // previous call.
    FFolderId = -1;
    FFolderName.clear();
    // No data, data 0 and data 1 all send 0, the owner's top level. For example, data 1 sends 0
    // and data 5 sends 5.
    const std::int64_t folderId = (nodeData && *nodeData > 1) ? *nodeData : 0;

    SubFoldersResult result;
    try {
        const auto client = TRobotTcpClient::FromConfig();
        QString answer;
        const int type = client->GetSubFolders(OwnerId, folderId, answer);
        // This branch is tested before the status, so an empty top-level answer uses the whole
        // tree whatever status came back.
        if (folderId == 0 && answer.isEmpty()) {
            // Servers that keep no separate top level answer with the whole tree instead.
            QString tree;
            client->GetOwnerFolders(OwnerId, tree);
            for (const FolderInfo &f : ParseOwnerFolders(tree))
                result.nodes.append(ownerFolderNode(f));
        } else if (type != answer::Success) {
            // The server's own text is preferred. Only an empty answer gets a generated message
            // containing the status number.
            result.errorText = !answer.isEmpty() ? answer
                               : FHS_Language == HSL_CN
                                   ? QStringLiteral("服务器返回错误（%1）").arg(type)
                                   : QStringLiteral("The server answered with error %1.").arg(type);
        } else {
            for (const FolderInfo &f : ParseSubFolders(answer))
                result.nodes.append(
                    {f.name, f.id, f.childNum <= 0 ? kLeafFolderImage : kParentFolderImage, kSelectedImage, {}});
        }
    } catch (const std::exception &ex) {
        // Drops any nodes already built, so a failure never returns a half-filled list together
        // with the error.
        result.nodes.clear();
        result.errorText = QString::fromUtf8(ex.what());
    }
    // The title is set only on failure, taken from the texts of the configured language.
    if (result.failed())
        result.errorTitle = FTexts->WLS_Hint;
    return result;
}

} // namespace ov
