#pragma once
// The organisation tree (groups, their members and sub-groups) and the table of users with
// their online state, built from the server's organisation and user-status documents.
#include "foundation/Codes.h"
#include "foundation/DateTime.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QDomElement;

namespace ov {

// One node of the organisation tree: a group, or a member of the group that holds it.
struct THS_Org {
    std::int32_t Id = 0;
    std::int32_t OuterID = 0;
    std::int32_t Display = 0;
    THS_Org *Father = nullptr; // the parent group; none for the root
    THS_MemberPowers Powers;
    QString Name;
    QString Desc;
    QString Text;
    std::int32_t Order = 0;
    std::int32_t Depth = 0;
    bool FullGroupName = false;
    std::int32_t From = 0;
    std::vector<std::unique_ptr<THS_Org>> Childs;  // sub-groups, in document order
    std::vector<std::unique_ptr<THS_Org>> Members; // users, each id once per group
};

// What the client knows about one user.
struct TOwnerRegInfo {
    std::int32_t OwnerId = 0;
    std::uint8_t SC = 0;
    std::uint8_t St = 0;
    bool OnLine = false;
    bool StChanged = false;
    std::int32_t Order = 0;
    DateTime RegDt;
    DateTime LasterLoginTm;
    std::int64_t AllSpace = 0;
    std::int64_t UserdSpace = 0;
    std::int32_t From = 0;
    QString DisplayName;
    QString Nick;
    QString Alias2;
    QString Email;
    QString CoreId;
    QString QQ;
    QString Tel;
    QString Ip;
    QString Remark;
    QString BindingIp;
    QString Macs;
    QString Portrait;
    QString PY;
    QString Ext;
};

class TOrgStructure;

// A node of the owner-selection tree: groups carry their id (image 1, or 0 for id 0), the
// members' node carries 0 (image 3), a member carries the user's id (image 2).
struct OwnerTreeNode {
    QString text;
    std::int32_t data = 0;
    int imageIndex = 0;
    QList<OwnerTreeNode> children;
};

// The tree of the whole organisation: a group's sub-groups in document order, then, when it has
// members, a node titled membersText with one node per member ("name - e-mail - core id", the
// parts that are set).
OwnerTreeNode BuildOwnerTree(const TOrgStructure &org, const QString &membersText);

class TOrgStructure {
public:
    TOrgStructure();

    // Rebuilds the tree and the user table. A faulty document is not an error: whatever was
    // read before the fault stays.
    void ParseOrgStructure(const QString &XMLTxt);
    // Merges a user-status document (one user element per child of the root) into the table.
    void ResetUserStatus(const QString &XMLTxt);

    bool InMyGroup(int Id) const;
    // The user's record; OwnerId is -1 when the id is not in the table.
    TOwnerRegInfo GetUsrInfo(int Id) const;
    // The first user who has just come online (one element), or nothing.
    QList<TOwnerRegInfo> GetChangedUsers() const;

    const THS_Org &RootOrg() const { return *PRootOrg; }
    const QList<TOwnerRegInfo> &OwnerRegInfos() const { return AOwnerRegInfo; }

    // Group ids of the current user.
    QList<std::int32_t> FGroups;
    // Client clock minus server clock, in days.
    double FTime_Deff = 0;

private:
    TOwnerRegInfo ReadUser(const QDomElement &e) const;
    void MergeUser(const TOwnerRegInfo &info);
    void ReadGroup(const QDomElement &e, THS_Org &node);

    std::unique_ptr<THS_Org> PRootOrg;
    QList<TOwnerRegInfo> AOwnerRegInfo;
};

} // namespace ov
