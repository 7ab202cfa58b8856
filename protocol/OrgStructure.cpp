/*
 * Builds the organisation tree and the user table from the server's XML, and turns the tree into
 * display nodes. ParseOrgStructure clears both, then ReadGroup walks each group element
 * recursively. It adds sub-groups and members under their parent, and passes every member element
 * through ReadUser and MergeUser into the table. ResetUserStatus later uses only the ReadUser and
 * MergeUser path, so online states change without rebuilding the tree. BuildOwnerTree reads the
 * finished tree and looks up each member's e-mail and core id in the table.
 */
#include "protocol/OrgStructure.h"

#include "protocol/XmlDoc.h"

#include <QDomElement>
#include <QLoggingCategory>
#include <algorithm>

namespace ov {

namespace {

Q_LOGGING_CATEGORY(lcOrg, "ov.protocol.org")

// A user counts as online when the server saw them within the last two minutes.
constexpr double kOnlineWindowDays = 2.0 / (24 * 60);

// Visits only element children, in document order; a null parent, as firstChildElement gives when
// the named element is absent, yields no calls at all.
template <typename F> void forEachChildElement(const QDomElement &parent, F f)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        f(e);
}

} // namespace

// The root exists from construction, so RootOrg can dereference it before any document has been
// parsed.
TOrgStructure::TOrgStructure() : PRootOrg(std::make_unique<THS_Org>()) {}

TOwnerRegInfo TOrgStructure::ReadUser(const QDomElement &e) const
{
    TOwnerRegInfo info;
    info.OwnerId = XmlAttrInt(e, QStringLiteral("Id"), -1);
    info.DisplayName = e.attribute(QStringLiteral("Name"));
    info.Email = e.attribute(QStringLiteral("Email"));
    info.CoreId = e.attribute(QStringLiteral("CoreId"));
    info.BindingIp = e.attribute(QStringLiteral("BindingIp"));
    const DateTime now = DateTime::now();
    // A missing or unreadable time defaults to one day before now, which lies far outside the
    // online window, so such a user reads as offline.
    info.LasterLoginTm =
        StrToDateTimeDef(e.attribute(QStringLiteral("LasterLoginTm")), DateTime::fromDays(now.days - 1));
    // Subtracting FTime_Deff turns the client's clock into the server's before comparing. With
    // FTime_Deff 0 and a login one minute ago the difference is 1/1440 day, under the 2/1440
    // window, so OnLine is true; three minutes ago gives 3/1440 and false.
    info.OnLine = (now.days - FTime_Deff - info.LasterLoginTm.days) < kOnlineWindowDays;
    info.StChanged = false;
    return info;
}

void TOrgStructure::MergeUser(const TOwnerRegInfo &info)
{
    for (TOwnerRegInfo &old : AOwnerRegInfo) {
        if (old.OwnerId == info.OwnerId) {
            const bool cameOnline = info.OnLine && !old.OnLine;
            old = info;
            // Only a known user who goes from offline to online is flagged; any other merge of a
            // known user clears the flag. A user first seen is appended below with StChanged false
            // from ReadUser.
            old.StChanged = cameOnline;
            return;
        }
    }
    AOwnerRegInfo.append(info);
}

void TOrgStructure::ReadGroup(const QDomElement &e, THS_Org &node)
{
    forEachChildElement(e.firstChildElement(QStringLiteral("Members")), [&](const QDomElement &u) {
        const int id = XmlAttrInt(u, QStringLiteral("Id"), -1);
        // Members are kept unique per group by id, but the user table is merged for every member
        // element, so a repeated element still refreshes that user's status.
        const bool known = std::any_of(node.Members.begin(), node.Members.end(),
                                       [id](const std::unique_ptr<THS_Org> &m) { return m->Id == id; });
        if (!known) {
            auto member = std::make_unique<THS_Org>();
            member->Id = id;
            member->Name = u.attribute(QStringLiteral("Name"));
            member->Father = &node;
            node.Members.push_back(std::move(member));
        }
        MergeUser(ReadUser(u));
    });
    forEachChildElement(e.firstChildElement(QStringLiteral("Childs")), [&](const QDomElement &g) {
        auto child = std::make_unique<THS_Org>();
        child->Id = XmlAttrInt(g, QStringLiteral("Id"), 0);
        child->Name = g.attribute(QStringLiteral("Name"));
        child->Father = &node;
        // The reference is taken before the move; the node keeps its own heap allocation, so this
        // reference and its descendants' Father pointers stay valid when the vector grows.
        THS_Org &ref = *child;
        node.Childs.push_back(std::move(child));
        ReadGroup(g, ref);
    });
}

void TOrgStructure::ParseOrgStructure(const QString &XMLTxt)
{
    // Both are reset first, so an empty text, a document without a GroupItem or a load failure
    // ends with a bare root and no users. A failure inside ReadGroup keeps whatever was added
    // before it.
    AOwnerRegInfo.clear();
    PRootOrg = std::make_unique<THS_Org>();
    if (XMLTxt.isEmpty())
        return;
    try {
        const QDomDocument doc = LoadXmlDocument(XMLTxt);
        const QDomElement top = doc.documentElement().firstChildElement(QStringLiteral("GroupItem"));
        if (top.isNull())
            return;
        PRootOrg->Name = top.attribute(QStringLiteral("Name"));
        PRootOrg->Id = XmlAttrInt(top, QStringLiteral("Id"), 0);
        ReadGroup(top, *PRootOrg);
    } catch (const std::exception &ex) {
        // The tree is a display aid: a faulty document shows what could be read.
        qCWarning(lcOrg) << "organisation document:" << ex.what();
    }
}

void TOrgStructure::ResetUserStatus(const QString &XMLTxt)
{
    try {
        const QDomDocument doc = LoadXmlDocument(XMLTxt);
        // Unlike ParseOrgStructure this keeps the existing table and tree; users absent from the
        // document keep their previous state.
        forEachChildElement(doc.documentElement(), [&](const QDomElement &u) { MergeUser(ReadUser(u)); });
    } catch (const std::exception &ex) {
        qCWarning(lcOrg) << "user status document:" << ex.what();
    }
}

bool TOrgStructure::InMyGroup(int Id) const
{
    return FGroups.contains(Id);
}

TOwnerRegInfo TOrgStructure::GetUsrInfo(int Id) const
{
    for (const TOwnerRegInfo &info : AOwnerRegInfo)
        if (info.OwnerId == Id)
            return info;
    TOwnerRegInfo none;
    none.OwnerId = -1;
    return none;
}

QList<TOwnerRegInfo> TOrgStructure::GetChangedUsers() const
{
    for (const TOwnerRegInfo &info : AOwnerRegInfo)
        if (info.StChanged)
            return {info};
    return {};
}

namespace {

OwnerTreeNode ownerNode(const TOrgStructure &org, const THS_Org &group, const QString &membersText)
{
    OwnerTreeNode node;
    node.text = group.Name;
    node.data = group.Id;
    node.imageIndex = group.Id != 0 ? 1 : 0;
    for (const auto &child : group.Childs)
        node.children.append(ownerNode(org, *child, membersText));
    if (!group.Members.empty()) {
        OwnerTreeNode members;
        members.text = membersText;
        members.imageIndex = 3;
        for (const auto &m : group.Members) {
            // A member missing from the user table gets GetUsrInfo's empty record, so only its
            // name shows. With e-mail and core id both set the text reads "name - e-mail - core
            // id"; with only the core id it reads "name - core id".
            const TOwnerRegInfo info = org.GetUsrInfo(m->Id);
            OwnerTreeNode member;
            member.text = m->Name;
            if (!info.Email.isEmpty())
                member.text += QStringLiteral(" - ") + info.Email;
            if (!info.CoreId.isEmpty())
                member.text += QStringLiteral(" - ") + info.CoreId;
            member.data = m->Id;
            member.imageIndex = 2;
            members.children.append(member);
        }
        node.children.append(members);
    }
    return node;
}

} // namespace

OwnerTreeNode BuildOwnerTree(const TOrgStructure &org, const QString &membersText)
{
    return ownerNode(org, org.RootOrg(), membersText);
}

} // namespace ov
