#pragma once
// The folder trees of an owner: the two folder documents of the server and the nodes that a
// folder tree shows for them.
#include "foundation/Helper.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace ov {

struct FolderInfo {
    std::int64_t id = 0;
    QString name;               // the folder's "Path" text, shown as its name
    int childNum = 0;           // sub-folder count (sub-folders document only)
    QList<FolderInfo> children; // (owner-folders document only)
};

// The whole folder tree of an owner. Raises ConversionError on malformed XML or a folder
// without a numeric id; an empty text has no folders.
QList<FolderInfo> ParseOwnerFolders(const QString &xml);
// One level of folders with their sub-folder counts; errors as ParseOwnerFolders.
QList<FolderInfo> ParseSubFolders(const QString &xml);

struct ShowFolderTexts {
    QString WLS_Hint;
    QString WLS_SelectFolser;
    QString WLS_Next;
    QString WLS_Cancel;
    QString WLS_SelectFolser2;
};
const ShowFolderTexts &ShowFolderTextsFor(THS_Language language);

// A node for the folder tree; data is the folder id.
struct FolderTreeNode {
    QString text;
    std::int64_t data = 0;
    int imageIndex = 0;
    int selectedIndex = 0;
    QList<FolderTreeNode> children;
};

struct SubFoldersResult {
    QList<FolderTreeNode> nodes; // to add under the expanded node (or at the top level)
    QString errorText;           // when set: show it in an error box titled errorTitle
    QString errorTitle;
    bool failed() const { return !errorText.isEmpty(); }
};

class TShowFolder {
public:
    // Language from the configuration.
    TShowFolder();

    static constexpr int kOwnerFolderImage = 7;
    static constexpr int kLeafFolderImage = 1;
    static constexpr int kParentFolderImage = 6;
    static constexpr int kSelectedImage = 0;

    // The children of a node: nodeData is the expanded node's data, none for the top level of
    // the tree. Data 0 or 1 stands for the owner's top level. Talks to the server on a client
    // built from the configuration; failures come back as the error text.
    SubFoldersResult GetSubFolders(std::optional<std::int64_t> nodeData, int OwnerId);

    const ShowFolderTexts &Texts() const { return *FTexts; }
    int OwnerId() const { return FOwnerId; }
    std::int64_t FolderId() const { return FFolderId; }
    QString FolderName() const { return FFolderName; }

private:
    THS_Language FHS_Language;
    const ShowFolderTexts *FTexts;
    int FOwnerId = -1;
    std::int64_t FFolderId = -1;
    QString FFolderName;
};

} // namespace ov
