/*
 * Builds the XML documents and line lists that answers carry, reading records from the Store and
 * writing each XML document with a QXmlStreamWriter into a QString; no writeStartDocument call is
 * made, so no XML declaration comes first. The organisation and folder trees are built in two
 * passes. First every record is grouped under its parent id, then a recursive writer walks that
 * map from id 0 and stops at depth 64. EntryLines and BuildDownloadList produce text lines joined
 * with CRLF instead of XML. No state is kept between calls; each function asks the store afresh.
 */
#include "server/Documents.h"

#include "foundation/DateTime.h"
#include "server/Store.h"

#include <QHash>
#include <QXmlStreamWriter>
#include <algorithm>

namespace ov::docs {

namespace {

QString number(qint64 v)
{
    return QString::number(v);
}

QString timeText(double days)
{
    return DateTimeToText(DateTime::fromDays(days));
}

// Wraps a value in bracket tags, for example tagged("Sz", "42") gives "[Sz]42[/Sz]"; the value
// goes in as it is.
QString tagged(const QString &tag, const QString &value)
{
    return QLatin1Char('[') + tag + QLatin1Char(']') + value + QStringLiteral("[/") + tag + QLatin1Char(']');
}

// Writes one User element for the organisation tree; unlike UsersDocument it carries no Login or
// Disabled attribute, and LasterLoginTm is left out for a lastLogin of 0 or less.
void writeUser(QXmlStreamWriter &xml, const UserRecord &u)
{
    xml.writeStartElement(QStringLiteral("User"));
    xml.writeAttribute(QStringLiteral("Id"), number(u.id));
    xml.writeAttribute(QStringLiteral("Name"), u.displayName);
    xml.writeAttribute(QStringLiteral("Email"), u.email);
    xml.writeAttribute(QStringLiteral("CoreId"), u.coreId);
    xml.writeAttribute(QStringLiteral("BindingIp"), u.bindingIp);
    xml.writeAttribute(QStringLiteral("Port"), number(u.bindingPort));
    if (u.lastLogin > 0)
        xml.writeAttribute(QStringLiteral("LasterLoginTm"), timeText(u.lastLogin));
    xml.writeEndElement();
}

// children maps a parent id to its groups in the order store.groups() returned them; users maps a
// user id to its record, so member ids resolve without a store call.
struct OrgData {
    QHash<qint64, QList<GroupRecord>> children;
    QHash<qint64, UserRecord> users;
};

// Writes a group, then its Members, then its Childs; depth 0 is the organisation root and is named
// GroupItem, and every deeper level is named Group.
void writeGroup(QXmlStreamWriter &xml, Store &store, const OrgData &org, const GroupRecord &g, int depth)
{
    xml.writeStartElement(depth == 0 ? QStringLiteral("GroupItem") : QStringLiteral("Group"));
    xml.writeAttribute(QStringLiteral("Name"), g.name);
    xml.writeAttribute(QStringLiteral("Id"), number(g.id));
    // Only a real group has a member list; id 0 is the organisation itself.
    const QList<qint64> members = g.id ? store.groupMembers(g.id) : QList<qint64>{};
    QList<UserRecord> memberRecords;
    // For the root, each user costs one userGroups call, and the result is sorted by id because
    // QHash iteration order is unspecified.
    if (g.id == 0) {
        // Users outside every group hang under the organisation itself.
        for (const UserRecord &u : org.users) {
            if (store.userGroups(u.id).isEmpty())
                memberRecords.append(u);
        }
        std::sort(memberRecords.begin(), memberRecords.end(),
                  [](const UserRecord &a, const UserRecord &b) { return a.id < b.id; });
    } else {
        // Keeps the store's member order and skips member ids that the users list does not hold.
        for (qint64 id : members) {
            if (org.users.contains(id))
                memberRecords.append(org.users.value(id));
        }
    }
    if (!memberRecords.isEmpty()) {
        xml.writeStartElement(QStringLiteral("Members"));
        for (const UserRecord &u : memberRecords)
            writeUser(xml, u);
        xml.writeEndElement();
    }
    const QList<GroupRecord> children = org.children.value(g.id);
    // Past depth 64 a group's children are dropped, so parent ids that form a cycle cannot recurse
    // without end.
    if (!children.isEmpty() && depth < 64) {
        xml.writeStartElement(QStringLiteral("Childs"));
        for (const GroupRecord &c : children)
            writeGroup(xml, store, org, c, depth + 1);
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// Always writes a Childs element, empty when the parent has no folders, so every Folder above
// depth 64 carries one; a folder at depth 64 gets none.
void writeFolderTree(QXmlStreamWriter &xml, const QHash<qint64, QList<FolderRecord>> &children, qint64 parent,
                     int depth)
{
    xml.writeStartElement(QStringLiteral("Childs"));
    for (const FolderRecord &f : children.value(parent)) {
        xml.writeStartElement(QStringLiteral("Folder"));
        xml.writeAttribute(QStringLiteral("Id"), number(f.id));
        xml.writeTextElement(QStringLiteral("Path"), f.name);
        if (depth < 64)
            writeFolderTree(xml, children, f.id, depth + 1);
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

} // namespace

// The top groups are those whose parentId is 0, found under org.children[0] when the synthetic
// root with id 0 is written.
QString OrgDocument(Store &store)
{
    OrgData org;
    // A group whose parent id is neither 0 nor another group's id is never reached from the root
    // and so is not written.
    for (const GroupRecord &g : store.groups())
        org.children[g.parentId].append(g);
    for (const UserRecord &u : store.users())
        org.users.insert(u.id, u);
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("Org"));
    writeGroup(xml, store, org, GroupRecord{0, 0, store.setting(QStringLiteral("org_name"))}, 0);
    xml.writeEndElement();
    return out;
}

QString OwnerFoldersDocument(Store &store, qint64 ownerId)
{
    QHash<qint64, QList<FolderRecord>> children;
    for (const FolderRecord &f : store.ownerFolders(ownerId))
        children[f.parentId].append(f);
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("Folders"));
    xml.writeStartElement(QStringLiteral("Item"));
    xml.writeAttribute(QStringLiteral("OwnerId"), number(ownerId));
    // Top folders are those filed under parent id 0.
    writeFolderTree(xml, children, 0, 0);
    xml.writeEndElement();
    xml.writeEndElement();
    return out;
}

QString SubFoldersDocument(Store &store, qint64 ownerId, qint64 folderId)
{
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("Folders"));
    // Each listed folder costs one extra childFolderCount call for its ChildNum.
    for (const FolderRecord &f : store.childFolders(ownerId, folderId)) {
        xml.writeStartElement(QStringLiteral("Folder"));
        xml.writeAttribute(QStringLiteral("Id"), number(f.id));
        xml.writeAttribute(QStringLiteral("ChildNum"), number(store.childFolderCount(f.id)));
        xml.writeTextElement(QStringLiteral("Path"), f.name);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    return out;
}

QString FolderFilesDocument(Store &store, qint64 folderId)
{
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("Files"));
    for (const FileRecord &f : store.folderFiles(folderId)) {
        xml.writeStartElement(QStringLiteral("File"));
        xml.writeAttribute(QStringLiteral("Id"), number(f.id));
        xml.writeAttribute(QStringLiteral("Size"), number(f.size));
        xml.writeAttribute(QStringLiteral("DT"), timeText(f.modified));
        xml.writeAttribute(QStringLiteral("Kind"), number(f.kind));
        // The file name is the element's text, preceded by a backslash.
        xml.writeCharacters(QLatin1Char('\\') + f.name);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    return out;
}

QString GroupsDocument(Store &store, const QList<qint64> &ids)
{
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("Groups"));
    // The order follows ids; an unknown id is skipped, and a repeated id is written again.
    for (qint64 id : ids) {
        auto g = store.group(id);
        if (!g)
            continue;
        xml.writeStartElement(QStringLiteral("Group"));
        xml.writeAttribute(QStringLiteral("Id"), number(g->id));
        xml.writeAttribute(QStringLiteral("Name"), g->name);
        xml.writeAttribute(QStringLiteral("ParentId"), number(g->parentId));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    return out;
}

// Same user attributes as writeUser, plus Login and Disabled, which is written as "True" or
// "False".
QString UsersDocument(Store &store)
{
    QString out;
    QXmlStreamWriter xml(&out);
    xml.writeStartElement(QStringLiteral("Users"));
    for (const UserRecord &u : store.users()) {
        xml.writeStartElement(QStringLiteral("User"));
        xml.writeAttribute(QStringLiteral("Id"), number(u.id));
        xml.writeAttribute(QStringLiteral("Name"), u.displayName);
        xml.writeAttribute(QStringLiteral("Login"), u.login);
        xml.writeAttribute(QStringLiteral("Email"), u.email);
        xml.writeAttribute(QStringLiteral("CoreId"), u.coreId);
        xml.writeAttribute(QStringLiteral("BindingIp"), u.bindingIp);
        xml.writeAttribute(QStringLiteral("Port"), number(u.bindingPort));
        if (u.lastLogin > 0)
            xml.writeAttribute(QStringLiteral("LasterLoginTm"), timeText(u.lastLogin));
        xml.writeAttribute(QStringLiteral("Disabled"), u.disabled ? QStringLiteral("True") : QStringLiteral("False"));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    return out;
}

// Folders come first, then files. A folder line has an empty holder field, for example
// "7*<ticks>*Docs**True", with "*0" added when withSize is set.
QString EntryLines(Store &store, qint64 ownerId, qint64 folderId, bool files, bool folders, bool withSize)
{
    QStringList lines;
    if (folders) {
        for (const FolderRecord &f : store.childFolders(ownerId, folderId)) {
            QString line = number(f.id) + QLatin1Char('*') + number(DateTimeToTicks(DateTime::fromDays(f.created))) +
                           QLatin1Char('*') + f.name + QStringLiteral("**True");
            if (withSize)
                line += QStringLiteral("*0");
            lines.append(line);
        }
    }
    // Only a real folder holds files, so folderId 0 yields folder lines alone.
    if (files && folderId > 0) {
        QHash<qint64, QString> names;
        for (const FileRecord &f : store.folderFiles(folderId)) {
            QString holder;
            // A lockUser of 0 means the file is not checked out, and the holder field stays empty.
            // Each holder's name is fetched once and cached in names for later files.
            if (f.lockUser) {
                if (!names.contains(f.lockUser))
                    names.insert(f.lockUser, store.ownerName(f.lockUser));
                holder = names.value(f.lockUser);
            }
            QString line = number(f.id) + QLatin1Char('*') + number(DateTimeToTicks(DateTime::fromDays(f.modified))) +
                           QLatin1Char('*') + f.name + QLatin1Char('*') + holder + QStringLiteral("*False");
            if (withSize)
                line += QLatin1Char('*') + number(f.size);
            lines.append(line);
        }
    }
    return lines.join(QStringLiteral("\r\n"));
}

DownloadList BuildDownloadList(Store &store, const DownloadQuery &query)
{
    DownloadList out;
    // Each range applies only when its upper bound exceeds its lower one, and both ends count as
    // inside. For example, min 100 and max 500 keep sizes 100 through 500, while max 0 means no
    // size filter.
    auto wanted = [&](const FileRecord &f) {
        if (!query.types.isEmpty() && !query.types.contains(f.kind))
            return false;
        if (query.maxSize > query.minSize && (f.size < query.minSize || f.size > query.maxSize))
            return false;
        if (query.endDate > query.startDate && (f.modified < query.startDate || f.modified > query.endDate))
            return false;
        return true;
    };
    QStringList lines;
    QStringList folderLines;
    qint64 total = 0;
    // A deleted file is still listed, with D True, but its size is not added to the total.
    auto addFile = [&](const FileRecord &f, const QString &folderPath) {
        lines.append(tagged(QStringLiteral("K"), number(f.id)) + tagged(QStringLiteral("Fd"), number(f.folderId)) +
                     tagged(QStringLiteral("Dt"), timeText(f.modified)) + tagged(QStringLiteral("Sz"), number(f.size)) +
                     tagged(QStringLiteral("P"), folderPath + QLatin1Char('\\') + f.name) +
                     tagged(QStringLiteral("D"), f.deleted ? QStringLiteral("True") : QStringLiteral("False")));
        if (!f.deleted)
            total += f.size;
    };
    // In this mode folderId carries the file key. The filters in wanted are not applied, and the
    // path is the file's folder path followed by its name.
    if (query.singleFile) {
        auto f = store.file(query.folderId);
        if (!f || f->ownerId != query.ownerId) {
            out.error = rc::FileMissing;
            return out;
        }
        addFile(*f, store.folderPath(f->folderId, QLatin1Char('\\')));
    } else {
        QList<qint64> folders;
        if (query.folderId == 0) {
            // The owner's top level: its files all lie in folders, so without subfolders there is
            // nothing below it to send.
            if (query.includeSub)
                for (const FolderRecord &top : store.childFolders(query.ownerId, 0))
                    folders += store.folderTree(top.id);
        } else {
            // The folder must belong to the querying owner; otherwise FolderMissing is returned
            // with nothing listed.
            auto root = store.folder(query.folderId);
            if (!root || root->ownerId != query.ownerId) {
                out.error = rc::FolderMissing;
                return out;
            }
            folders = query.includeSub ? store.folderTree(query.folderId) : QList<qint64>{query.folderId};
        }
        // Every folder gets a line in folders, even when none of its files pass the filters.
        for (qint64 id : folders) {
            const QString path = store.folderPath(id, QLatin1Char('\\'));
            folderLines.append(path + QLatin1Char('\\'));
            for (const FileRecord &f : store.folderFiles(id, true)) {
                if (wanted(f))
                    addFile(f, path);
            }
        }
    }
    // count is the number of file lines, including deleted ones.
    out.count = int(lines.size());
    out.lines = lines.join(QStringLiteral("\r\n"));
    out.folders = folderLines.join(QStringLiteral("\r\n"));
    // For example, three files totalling 1200 bytes give "[Count]3[/Count][Size]1200[/Size]".
    out.summary = tagged(QStringLiteral("Count"), number(out.count)) + tagged(QStringLiteral("Size"), number(total));
    return out;
}

} // namespace ov::docs
