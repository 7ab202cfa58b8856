/*
 * Checks how TOrgStructure turns an organisation document into a group tree plus a table with one
 * record per user, how status documents update the online state, and how bad input is absorbed.
 * user() builds one U element and secondsAgo() a login time relative to now. Each test parses an
 * org document first, because the later queries read what the last parse left behind.
 */
#include "protocol/OrgStructure.h"

#include <gtest/gtest.h>

using namespace ov;

namespace {

// Times are in days, so 90 s becomes 90/86400 ≈ 0.00104 days subtracted from now.
QString secondsAgo(int seconds)
{
    return DateTimeToText(DateTime::fromDays(DateTime::now().days - seconds / 86400.0));
}

QString user(int id, const QString &name, const QString &extra = {})
{
    // extra is placed inside the tag as raw attributes, which is how callers add Email,
    // LasterLoginTm and similar attributes.
    return QStringLiteral("<U Id=\"%1\" Name=\"%2\" Port=\"80\" %3/>").arg(id).arg(name, extra);
}

} // namespace

TEST(OrgStructure, RootOnlyAndEmptyDocuments)
{
    TOrgStructure org;
    org.ParseOrgStructure(QStringLiteral("<Org><GroupItem Name=\"Company\" Id=\"5\"/></Org>"));
    EXPECT_EQ(org.RootOrg().Name, QStringLiteral("Company"));
    EXPECT_EQ(org.RootOrg().Id, 5);
    EXPECT_EQ(org.RootOrg().Father, nullptr);
    EXPECT_TRUE(org.RootOrg().Childs.empty());
    EXPECT_TRUE(org.RootOrg().Members.empty());
    EXPECT_TRUE(org.OwnerRegInfos().isEmpty());

    // An empty document resets the root to an empty name and Id 0 instead of keeping the earlier
    // tree.
    org.ParseOrgStructure(QString());
    EXPECT_EQ(org.RootOrg().Name, QString());
    EXPECT_EQ(org.RootOrg().Id, 0);
}

TEST(OrgStructure, TreeAndUserTable)
{
    // The root lists Ann (10), Bob (11) and Ann again (10). Sales lists a second Ann (10) and a
    // user whose Id is not a number.
    const QString doc =
        QStringLiteral("<Org><GroupItem Name=\"Company\" Id=\"1\">"
                       "<Members>%1%2%3</Members>"
                       "<Childs>"
                       "<G Name=\"Sales\" Id=\"2\"><Members>%4%5</Members>"
                       "  <Childs><G Name=\"North\" Id=\"3\"/></Childs></G>"
                       "<G Name=\"Lab\" Id=\"4\"/>"
                       "</Childs></GroupItem></Org>")
            .arg(user(10, QStringLiteral("Ann"),
                      QStringLiteral("Email=\"ann@a.example\" CoreId=\"C1\" BindingIp=\"10.0.0.1\"")),
                 user(11, QStringLiteral("Bob")), user(10, QStringLiteral("Ann again")),
                 user(10, QStringLiteral("Ann in sales"), QStringLiteral("Email=\"ann@sales.example\"")),
                 QStringLiteral("<U Id=\"x\" Name=\"Nobody\"/>"));
    TOrgStructure org;
    org.ParseOrgStructure(doc);

    const THS_Org &root = org.RootOrg();
    ASSERT_EQ(root.Members.size(), 2u); // a member appears once per group
    // Within a group the first entry for an id is kept, so the root shows "Ann", not "Ann again".
    EXPECT_EQ(root.Members[0]->Name, QStringLiteral("Ann"));
    EXPECT_EQ(root.Members[0]->Father, &root);
    ASSERT_EQ(root.Childs.size(), 2u);
    const THS_Org &sales = *root.Childs[0];
    EXPECT_EQ(sales.Name, QStringLiteral("Sales"));
    EXPECT_EQ(sales.Father, &root);
    ASSERT_EQ(sales.Members.size(), 2u);
    EXPECT_EQ(sales.Members[0]->Id, 10);
    EXPECT_EQ(sales.Members[1]->Id, -1); // not a number
    ASSERT_EQ(sales.Childs.size(), 1u);
    EXPECT_EQ(sales.Childs[0]->Name, QStringLiteral("North"));
    EXPECT_EQ(sales.Childs[0]->Father, &sales);
    EXPECT_EQ(root.Childs[1]->Id, 4);

    // One record per user; the last one read wins.
    ASSERT_EQ(org.OwnerRegInfos().size(), 3);
    // There are three records: ids 10, 11 and -1. The Sales members are read after the root's, so
    // id 10's record comes from "Ann in sales".
    const TOwnerRegInfo ann = org.GetUsrInfo(10);
    EXPECT_EQ(ann.DisplayName, QStringLiteral("Ann in sales"));
    EXPECT_EQ(ann.Email, QStringLiteral("ann@sales.example"));
    // The record is replaced whole, not merged: the root entry's BindingIp is lost because the
    // Sales entry has none.
    EXPECT_EQ(ann.BindingIp, QString());
    // An unknown id gives a record whose OwnerId is -1.
    EXPECT_EQ(org.GetUsrInfo(99).OwnerId, -1);
    // No login time: a day ago, offline.
    EXPECT_NEAR(ann.LasterLoginTm.days, DateTime::now().days - 1, 0.001);
    EXPECT_FALSE(ann.OnLine);

    // A new document replaces everything.
    org.ParseOrgStructure(QStringLiteral("<Org><GroupItem Name=\"Other\" Id=\"9\"/></Org>"));
    EXPECT_TRUE(org.RootOrg().Childs.empty());
    EXPECT_TRUE(org.OwnerRegInfos().isEmpty());
}

TEST(OrgStructure, OnlineWindowAndStatusChanges)
{
    TOrgStructure org;
    // Logins 90 s and 180 s ago fall on either side of the online window. An unparsable time
    // leaves the user offline.
    org.ParseOrgStructure(
        QStringLiteral("<Org><GroupItem Name=\"C\" Id=\"1\"><Members>%1%2%3</Members></GroupItem></Org>")
            .arg(user(1, QStringLiteral("recent"), QStringLiteral("LasterLoginTm=\"%1\"").arg(secondsAgo(90))),
                 user(2, QStringLiteral("earlier"), QStringLiteral("LasterLoginTm=\"%1\"").arg(secondsAgo(180))),
                 user(3, QStringLiteral("bad"), QStringLiteral("LasterLoginTm=\"yesterday\""))));
    EXPECT_TRUE(org.GetUsrInfo(1).OnLine);
    EXPECT_FALSE(org.GetUsrInfo(2).OnLine);
    EXPECT_FALSE(org.GetUsrInfo(3).OnLine);
    // The first parse sets no change flags, so no user is reported as changed.
    EXPECT_TRUE(org.GetChangedUsers().isEmpty());

    // User 2 comes online, user 1 stays online: only 2 has changed.
    org.ResetUserStatus(
        QStringLiteral("<S>%1%2</S>")
            .arg(user(1, QStringLiteral("recent"), QStringLiteral("LasterLoginTm=\"%1\"").arg(secondsAgo(5))),
                 user(2, QStringLiteral("earlier"), QStringLiteral("LasterLoginTm=\"%1\"").arg(secondsAgo(5)))));
    // User 1 was online before and after, so its flag stays clear.
    EXPECT_FALSE(org.GetUsrInfo(1).StChanged);
    const QList<TOwnerRegInfo> changed = org.GetChangedUsers();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].OwnerId, 2);

    // The client's clock runs three minutes ahead of the server's: a login stamped 4.5 minutes
    // ago by the client's clock was 90 s ago by the server's.
    org.FTime_Deff = 3.0 / (24 * 60);
    org.ResetUserStatus(
        QStringLiteral("<S>%1</S>")
            .arg(user(4, QStringLiteral("skewed"), QStringLiteral("LasterLoginTm=\"%1\"").arg(secondsAgo(270)))));
    EXPECT_TRUE(org.GetUsrInfo(4).OnLine);
    // User 4 was not in the org document, but the status update still adds a record for it, giving
    // four.
    EXPECT_EQ(org.OwnerRegInfos().size(), 4);
}

TEST(OrgStructure, MalformedDocumentsAreSwallowed)
{
    TOrgStructure org;
    org.ParseOrgStructure(QStringLiteral("<Org><GroupItem Name=\"C\" Id=\"1\"><Members>%1</Members></GroupItem></Org>")
                              .arg(user(1, QStringLiteral("a"))));
    // The U element is never closed, so the whole status document is rejected and the name stays
    // "a".
    org.ResetUserStatus(QStringLiteral("<S><U Id=\"1\" Name=\"changed\"></S>"));
    EXPECT_EQ(org.GetUsrInfo(1).DisplayName, QStringLiteral("a"));
    org.ResetUserStatus(QString());
    EXPECT_EQ(org.OwnerRegInfos().size(), 1);

    // A truncated org document clears the earlier tree and the user table instead of keeping them.
    org.ParseOrgStructure(QStringLiteral("<Org><GroupItem Name=\"C\" Id=\"1\"><Members>"));
    EXPECT_EQ(org.RootOrg().Name, QString());
    EXPECT_TRUE(org.OwnerRegInfos().isEmpty());
    // A well-formed document with no GroupItem also leaves an empty root.
    org.ParseOrgStructure(QStringLiteral("<Org><Other/></Org>"));
    EXPECT_EQ(org.RootOrg().Id, 0);
}

TEST(OrgStructure, MyGroups)
{
    TOrgStructure org;
    // FGroups is set directly; InMyGroup only tests whether an id is in it.
    org.FGroups = {3, 8};
    EXPECT_TRUE(org.InMyGroup(8));
    EXPECT_FALSE(org.InMyGroup(4));
}
