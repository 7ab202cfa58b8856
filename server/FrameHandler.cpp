/*
 * Answers framed requests on behalf of a signed-in session. handle picks one method per
 * head.TranType; most methods first turn the request's session token into a user id through the
 * SessionCache (0 meaning no session), then check Store::canAccess for the owner concerned, then
 * build a body from Store records and docs:: documents, often as "[tag]value[/tag]" items.
 * Refusals take three shapes that callers must keep apart: refuse (the result code as the answer
 * type, with a localized text), code (type Success with the number as its body), and a raw code
 * type with a fixed or empty text. Changes that succeed are recorded with Store::audit after they
 * are made. Login alone uses the optional LoginThrottle and may delay its answer through
 * notBefore.
 */
#include "server/FrameHandler.h"

#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "server/Clock.h"
#include "server/Documents.h"
#include "server/LoginThrottle.h"
#include "server/RequestItems.h"
#include "server/Security.h"
#include "server/Sessions.h"
#include "server/Store.h"

#include <QRegularExpression>
#include <algorithm>

namespace ov {

namespace {

QString number(qint64 v)
{
    return QString::number(v);
}

// Turns a day-based date into the tick count sent on the wire, via DateTime::fromDays and
// DateTimeToTicks.
QString ticks(double days)
{
    return QString::number(DateTimeToTicks(DateTime::fromDays(days)));
}

// Wraps a value in an opening and closing tag, e.g. tagged("Key", "42") gives "[Key]42[/Key]".
QString tagged(const QString &tag, const QString &value)
{
    return QLatin1Char('[') + tag + QLatin1Char(']') + value + QStringLiteral("[/") + tag + QLatin1Char(']');
}

FrameAnswer text(std::uint8_t type, const QString &body)
{
    FrameAnswer a;
    a.type = type;
    a.text = body;
    return a;
}

// Sends a result code as the body of a Success answer, e.g. code(1) answers type Success with body
// "1", so the caller reads the outcome from the text and not from the type.
FrameAnswer code(int result)
{
    return text(answer::Success, number(result));
}

} // namespace

FrameHandler::FrameHandler(Store &store, SessionCache &sessions, LoginThrottle *logins)
    : m_store(store), m_sessions(sessions), m_logins(logins)
{
}

// Picks the answer language from the request text together with the server's stored "language"
// setting; only refusal texts and login texts depend on it.
THS_Language FrameHandler::languageOf(const QString &text)
{
    return requestLanguage(text, m_store.setting(QStringLiteral("language")));
}

// Looks up the session token found under the given tag; callers treat a result of 0 as "no valid
// session" and refuse with NotLegalUser.
qint64 FrameHandler::userOf(const QString &text, const char *tag)
{
    return m_sessions.userOf(GetTagValue(text, QLatin1String(tag)));
}

// Gives the text for a result code in the request's language; downloadFiles puts it into ErrorTxt
// instead of refusing.
QString FrameHandler::refusalText(int result, const QString &text)
{
    return GetResultText(result, languageOf(text));
}

FrameAnswer FrameHandler::refuse(int result, const QString &text)
{
    // A refused list request answers with the result code as its type and the code's text.
    return ov::text(std::uint8_t(result), refusalText(result, text));
}

// Routes on head.TranType alone; a few requests also read head.FreeInt (an owner id) and
// head.FreeInt2 (a parent folder id) instead of tags in the text. Each case returns a complete
// answer, so nothing runs after the switch.
FrameAnswer FrameHandler::handle(const THeadInfo &head, const QString &text, const std::function<QString()> &peer)
{
    switch (head.TranType) {
    case req::Login:
        return login(text, peer);
    case req::GetOrgStructure:
        return orgStructure(text);
    case req::GetOwnerFolders:
        return ownerFolders(head, text);
    case req::GetSubFolders:
        return subFolders(head, text);
    case req::GetMyGroups:
        return myGroups(text);
    case req::GetUserGroup:
        return userGroup(text);
    case req::GetAllUsersList:
        return allUsers(text);
    case req::GetUserMsg:
        return userMessages(text);
    case req::LoadFolderFiles:
        return folderFiles(text);
    case req::GetFileList:
        return entryLines(text, true, false);
    case req::GetFolderList:
        return entryLines(text, false, true);
    case req::GetFoldersDesc:
        return foldersDesc(text);
    case req::GetFilePrtList:
        return filePrtList(text);
    case req::GetFileName:
        return fileName(text);
    case req::GetResourceInfo:
        return resourceInfo(text);
    case req::GetLogs:
        return logs(text);
    case req::GetMaxFileSize:
        return maxFileSize();
    case req::GetUploadLimit:
        return uploadLimit();
    case req::GetServerFileNum:
        return serverFileNum(text);
    case req::GetUserSpecificFolderID:
        return userSpecificFolder(head, text);
    case req::GetDownloadFiles:
        return downloadFiles(text);
    case req::CreateFolder:
        return createFolder(text);
    case req::RefreshFolder:
        return ov::text(answer::Success, QString()); // folders are always current here
    case req::LockFile:
        return lockFile(text);
    case req::UnLockFile:
        return unlockFile(text);
    case req::GetLastModifyTime:
        return lastModifyTime(text);
    case req::GetNewVer:
        return newVersions(text);
    case req::GetServerPath:
        return serverPath(text);
    case req::SendFileMsg:
        return sendFileMessage(text);
    case req::CanDownloadFile:
        return canDownload(text);
    case req::IsInWriteAudit:
        return inWriteAudit(text);
    case req::RetrieveFileDesc:
        return retrieveDesc(text);
    case req::UpdateFileDesc:
        return updateDesc(text);
    case req::UpdateFileExtInfo:
        return updateExtInfo(text);
    case req::FolderFileList:
        return folderFileList(text);
    case req::ReportFolderTree:
        return reportFolderTree(text);
    case req::RecordOperation:
        return recordOperation(text);
    case req::MessageInterval:
        return messageInterval();
    case req::DeleteFolder:
        return deleteFolder(text);
    case req::DeleteFile:
        return deleteFile(text);
    case req::FileFreshness:
        return fileFreshness(text);
    case req::ServerStatus:
        return ov::text(answer::Success, QString());
    default:
        // Unknown types (also the empty type 0 of a connection test) get an empty answer of type 0.
        return FrameAnswer{};
    }
}

// The throttle reserves a time slot for this name and peer before anything is checked; without a
// throttle the slot is simply now, so no delay and no early refusal occur.
FrameAnswer FrameHandler::login(const QString &text, const std::function<QString()> &peerOf)
{
    const QString peer = peerOf();
    const QString name = GetTagValue(text, QStringLiteral("Name"));
    const QString password = GetTagValue(text, QStringLiteral("PassWord"), false);
    const bool chinese = languageOf(text) == HSL_CN;
    const qint64 now = MonotonicMs();
    const qint64 slot = m_logins ? m_logins->reserve(name, peer, now) : now;
    // Example: with limits().maxMs at 60000, a slot reserved 90000 ms ahead is refused here
    // without looking up the user or hashing the password.
    if (m_logins && slot - now > m_logins->limits().maxMs) {
        // So many attempts are queued that this one is refused unchecked: neither the wait nor
        // the connections held for it grow without bound.
        return ov::text(answer::Refused, chinese ? QStringLiteral("登录失败次数过多，请稍后再试。")
                                                 : QStringLiteral("Too many failed logins. Try again later."));
    }
    // An empty name never reaches the store, so it always counts as an unknown user.
    auto user = name.isEmpty() ? std::nullopt : m_store.userByLogin(name);
    // Unknown name and wrong password answer alike and cost the same hashing, so that names
    // cannot be probed by the answer or its time.
    const bool passwordOk = security::VerifyPassword(password, user ? user->passwordHash : security::DummyHash());
    FrameAnswer a;
    // A failed attempt is reported to the throttle with its slot, which lets later reservations
    // for the same name and peer move further out.
    if (!user || !passwordOk) {
        if (m_logins)
            m_logins->failed(name, peer, slot);
        // Failures are audited under user 0 when the name is unknown; the name is cut to 64
        // characters so the audit text stays bounded.
        m_store.audit(user ? user->id : 0, QStringLiteral("login-failed"), 0, name.left(64) + QLatin1Char(' ') + peer);
        a = ov::text(answer::Refused,
                     chinese ? QStringLiteral("用户名或密码错误") : QStringLiteral("Wrong user name or password."));
    } else if (user->disabled) {
        a = ov::text(answer::Disabled, GetResultText(5, chinese ? HSL_CN : HSL_ENG));
    } else {
        if (m_logins)
            m_logins->succeeded(name, peer);
        const QString ip = GetTagValue(text, QStringLiteral("BindingIp"));
        const int port = int(tagInt(text, QStringLiteral("BindingPort")));
        // The session token, not the numeric id, is what later requests carry; it goes back in
        // UserId while UserId2 holds the numeric user id.
        const QString token = m_sessions.create(m_store, user->id, GetTagValue(text, QStringLiteral("Mac")), peer);
        m_store.recordLogin(user->id, DateTime::now().days, ip, port);
        m_store.audit(user->id, QStringLiteral("login"), 0, peer);
        a = ov::text(answer::LoggedIn, tagged(QStringLiteral("UserName"), user->displayName) +
                                           tagged(QStringLiteral("UserId"), token) +
                                           tagged(QStringLiteral("UserId2"), number(user->id)));
    }
    // notBefore tells the sender to hold the answer until the reserved slot; 0 means answer at
    // once.
    a.notBefore = slot > now ? slot : 0;
    return a;
}

FrameAnswer FrameHandler::orgStructure(const QString &text)
{
    // The identity travels as the whole identity item inside "userinfo".
    const QString userinfo = GetTagValue(text, QStringLiteral("userinfo"));
    // When userinfo holds an EncryptCode item that item is the token; otherwise the whole userinfo
    // text is used as the token.
    const QString nested = GetTagValue(userinfo, QStringLiteral("EncryptCode"));
    if (!m_sessions.userOf(nested.isEmpty() ? userinfo : nested))
        return refuse(rc::NotLegalUser, text);
    return ov::text(answer::Success, docs::OrgDocument(m_store));
}

// head.FreeInt names the owner whose folders are listed; the access check runs on that owner.
FrameAnswer FrameHandler::ownerFolders(const THeadInfo &head, const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    if (!m_store.canAccess(user, head.FreeInt))
        return refuse(rc::NoPrivilege, text);
    return ov::text(answer::Success, docs::OwnerFoldersDocument(m_store, head.FreeInt));
}

FrameAnswer FrameHandler::subFolders(const THeadInfo &head, const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    if (!m_store.canAccess(user, head.FreeInt))
        return refuse(rc::NoPrivilege, text);
    // A positive FreeInt2 must be a folder of the same owner, so a folder id cannot be used to
    // list another owner's tree; 0 or less skips the check and is passed on as is.
    if (head.FreeInt2 > 0) {
        auto f = m_store.folder(head.FreeInt2);
        if (!f || f->ownerId != head.FreeInt)
            return refuse(rc::FolderMissing, text);
    }
    return ov::text(answer::Success, docs::SubFoldersDocument(m_store, head.FreeInt, head.FreeInt2));
}

FrameAnswer FrameHandler::myGroups(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    return ov::text(answer::Success, docs::GroupsDocument(m_store, m_store.userGroups(user)));
}

// Lists the other owners this user may read, ascending and comma-separated; e.g. readable owners
// {7, 5, 3} for user 5 give "3,7". With none the body is empty.
FrameAnswer FrameHandler::userGroup(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    QList<qint64> ids;
    for (qint64 id : m_store.readableOwners(user)) {
        if (id != user)
            ids.append(id);
    }
    std::sort(ids.begin(), ids.end());
    QStringList parts;
    for (qint64 id : ids)
        parts.append(number(id));
    return ov::text(answer::Success, parts.join(QLatin1Char(',')));
}

FrameAnswer FrameHandler::allUsers(const QString &text)
{
    if (!userOf(text))
        return refuse(rc::NotLegalUser, text);
    return ov::text(answer::Success, docs::UsersDocument(m_store));
}

FrameAnswer FrameHandler::userMessages(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    // Messages are taken from the store; an empty result answers NoMessage with no body rather
    // than an empty Success.
    const auto messages = m_store.takeMessages(user);
    if (messages.isEmpty())
        return ov::text(answer::NoMessage, QString());
    QStringList lines;
    // Each line is the creation time as text, a space, then the message; lines are joined with
    // CRLF.
    for (const MessageRecord &m : messages)
        lines.append(DateTimeToText(DateTime::fromDays(m.created)) + QLatin1Char(' ') + m.text);
    return ov::text(answer::Success, lines.join(QStringLiteral("\r\n")));
}

FrameAnswer FrameHandler::folderFiles(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    const qint64 folderId = tagInt(text, QStringLiteral("FolderId"));
    // The folder must exist and belong to the named owner before access is checked, so a missing
    // or foreign folder answers FolderMissing even to users without access.
    auto f = m_store.folder(folderId);
    if (!f || f->ownerId != ownerId)
        return refuse(rc::FolderMissing, text);
    if (!m_store.canAccess(user, ownerId))
        return refuse(rc::NoPrivilege, text);
    return ov::text(answer::Success, docs::FolderFilesDocument(m_store, folderId));
}

// Serves both GetFileList (files only) and GetFolderList (folders only); the final flag, which
// folderFileList takes from IsIncludeSize, is fixed to true here.
FrameAnswer FrameHandler::entryLines(const QString &text, bool files, bool folders)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    const qint64 folderId = tagInt(text, QStringLiteral("FolderId"));
    if (!m_store.canAccess(user, ownerId))
        return refuse(rc::NoPrivilege, text);
    // A FolderId of 0 or less lists at the owner's top level and skips the folder check.
    if (folderId > 0) {
        auto f = m_store.folder(folderId);
        if (!f || f->ownerId != ownerId)
            return refuse(rc::FolderMissing, text);
    }
    return ov::text(answer::Success, docs::EntryLines(m_store, ownerId, folderId, files, folders, true));
}

FrameAnswer FrameHandler::foldersDesc(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    if (!m_store.canAccess(user, ownerId))
        return refuse(rc::NoPrivilege, text);
    QStringList lines;
    // One line per folder of the owner: id*parentId*path, with the path joined by '/'.
    for (const FolderRecord &f : m_store.ownerFolders(ownerId))
        lines.append(number(f.id) + QLatin1Char('*') + number(f.parentId) + QLatin1Char('*') +
                     m_store.folderPath(f.id, QLatin1Char('/')));
    return ov::text(answer::Success, lines.join(QStringLiteral("\r\n")));
}

FrameAnswer FrameHandler::filePrtList(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 key = tagInt(text, QStringLiteral("Key"));
    // A key of 0 or less is refused as bad criteria before any lookup.
    if (key <= 0)
        return refuse(rc::WrongCriteria, text);
    auto f = m_store.file(key);
    if (!f || f->deleted)
        return refuse(rc::FileMissing, text);
    if (!m_store.canAccess(user, f->ownerId))
        return refuse(rc::NoPrivilege, text);
    return ov::text(answer::Success, tagged(QStringLiteral("Key"), number(key)) +
                                         tagged(QStringLiteral("FilePrt"), f->properties) +
                                         tagged(QStringLiteral("SC"), number(f->sc)));
}

FrameAnswer FrameHandler::fileName(const QString &text)
{
    // Deleted files count as missing here, so their names are not given out.
    const FileAccess access = fileFor(text, "Key", true);
    if (access.refusal)
        return refuse(access.refusal, text);
    const auto &f = access.file;
    return ov::text(answer::Found, f->name);
}

FrameAnswer FrameHandler::resourceInfo(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    // Unlike fileFor with the deleted flag, a deleted file is still described here, with Deleted
    // set to True.
    auto f = m_store.file(tagInt(text, QStringLiteral("Key")));
    if (!f)
        return refuse(rc::FileMissing, text);
    if (!m_store.canAccess(user, f->ownerId))
        return refuse(rc::NoPrivilege, text);
    QString lockName;
    // CheckOutUser is the lock holder's name, or empty when the file is not locked.
    if (f->lockUser)
        lockName = m_store.ownerName(f->lockUser);
    return ov::text(
        answer::Success,
        tagged(QStringLiteral("Key"), number(f->id)) + tagged(QStringLiteral("Name"), f->name) +
            tagged(QStringLiteral("Size"), number(f->size)) + tagged(QStringLiteral("OwnerId"), number(f->ownerId)) +
            tagged(QStringLiteral("FolderId"), number(f->folderId)) +
            tagged(QStringLiteral("DT"), DateTimeToText(DateTime::fromDays(f->modified))) +
            tagged(QStringLiteral("Kind"), number(f->kind)) + tagged(QStringLiteral("Version"), number(f->version)) +
            tagged(QStringLiteral("CheckOutUser"), lockName) +
            tagged(QStringLiteral("WriteAudit"), f->writeAudit ? QStringLiteral("True") : QStringLiteral("False")) +
            tagged(QStringLiteral("Deleted"), f->deleted ? QStringLiteral("True") : QStringLiteral("False")) +
            tagged(QStringLiteral("Desc"), f->description));
}

FrameAnswer FrameHandler::logs(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 key = tagInt(text, QStringLiteral("Key"));
    qint64 count = tagInt(text, QStringLiteral("Count"));
    // Counts outside 1..1000 fall back to 100; e.g. Count 5000 or Count 0 both list 100 entries.
    if (count <= 0 || count > 1000)
        count = 100;
    // A positive key limits the log to that file and needs read access to its owner; otherwise the
    // log is filtered by the calling user.
    if (key > 0) {
        auto f = m_store.file(key);
        if (!f)
            return refuse(rc::FileMissing, text);
        if (!m_store.canAccess(user, f->ownerId))
            return refuse(rc::NoPrivilege, text);
    }
    // A file's log for those who may read the file; otherwise the user's own actions.
    const auto lines = m_store.auditLines(key, key > 0 ? 0 : user, int(count));
    QStringList out;
    for (const AuditRecord &a : lines)
        out.append(number(a.id) + QLatin1Char('*') + DateTimeToText(DateTime::fromDays(a.at)) + QLatin1Char('*') +
                   m_store.ownerName(a.userId) + QLatin1Char('*') + a.action + QLatin1Char('*') + number(a.fileId) +
                   QLatin1Char('*') + a.text);
    return ov::text(answer::Success, out.join(QStringLiteral("\r\n")));
}

FrameAnswer FrameHandler::maxFileSize()
{
    // One answer for both uses of type 68: the limit in the head, the allowed types in the body.
    FrameAnswer a;
    a.type = answer::Success;
    // The limit is whatever upload_limit_mb parses to as an int; a missing or non-numeric setting
    // gives 0.
    a.freeInt = std::int32_t(m_store.setting(QStringLiteral("upload_limit_mb")).toInt());
    const QList<quint32> codes = m_store.allowedTypeCodes();
    // E.g. allowed codes {10, 20} give "[Count]2[/Count][Type0]10[/Type0][Type1]20[/Type1]".
    a.text = tagged(QStringLiteral("Count"), number(codes.size()));
    for (int i = 0; i < codes.size(); ++i)
        a.text += tagged(QStringLiteral("Type") + number(i), number(codes[i]));
    return a;
}

FrameAnswer FrameHandler::uploadLimit()
{
    // Both limits are passed on as the raw setting strings, without parsing.
    return ov::text(answer::Success,
                    tagged(QStringLiteral("UploadLimitB"), m_store.setting(QStringLiteral("upload_limit_b"))) +
                        tagged(QStringLiteral("UploadLimitT"), m_store.setting(QStringLiteral("upload_limit_t"))));
}

FrameAnswer FrameHandler::serverFileNum(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 owner = tagInt(text, QStringLiteral("GroupID"));
    // A GroupID of 0 or less answers "0" without any access check.
    if (owner > 0 && !m_store.canAccess(user, owner))
        return refuse(rc::NoPrivilege, text);
    return ov::text(answer::Success, number(owner > 0 ? m_store.ownerFileCount(owner) : 0));
}

FrameAnswer FrameHandler::userSpecificFolder(const THeadInfo &head, const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    if (!m_store.canAccess(user, head.FreeInt))
        return refuse(rc::NoPrivilege, text);
    // The owner's first top folder (the one created first).
    qint64 best = 0;
    // Stays 0 when the owner has no top folders, which is then the answer.
    for (const FolderRecord &f : m_store.childFolders(head.FreeInt, 0)) {
        if (!best || f.id < best)
            best = f.id;
    }
    return ov::text(answer::Success, number(best));
}

FrameAnswer FrameHandler::downloadFiles(const QString &request)
{
    // The task's folder names and texts travel as they are and may hold anything; none of them
    // is read here, and none may stand in for an item that is.
    const QString text = WithoutItems(request, {QStringLiteral("DFN"), QStringLiteral("SFN"),
                                                QStringLiteral("FilePrtParams"), QStringLiteral("ExtInfo")});
    // Every failure still answers type Success with the three lists empty, so the client must read
    // ErrorTxt to tell failure from an empty result.
    auto failed = [&](const QString &error) {
        return ov::text(answer::Success, tagged(QStringLiteral("F"), QString()) +
                                             tagged(QStringLiteral("Summary"), QString()) +
                                             tagged(QStringLiteral("FolderInfo"), QString()) +
                                             tagged(QStringLiteral("ErrorTxt"), error));
    };
    const qint64 user = userOf(text);
    if (!user)
        return failed(refusalText(rc::NotLegalUser, text));
    // Only the exact value "0" turns bulk download off; any other value, or no setting, allows it.
    if (m_store.setting(QStringLiteral("bulk_download")) == QLatin1String("0"))
        return failed(QStringLiteral("System prohibits bulk download"));
    docs::DownloadQuery query;
    query.ownerId = tagInt(text, QStringLiteral("SourceOwnerId"));
    query.folderId = tagInt(text, QStringLiteral("SourceFolderId"));
    // FF picks a single file instead of a folder when it equals taskform::File; SubFolder defaults
    // to true when absent.
    query.singleFile = tagInt(text, QStringLiteral("FF")) == taskform::File;
    query.includeSub = tagBool(text, QStringLiteral("SubFolder"), true);
    query.minSize = tagInt(text, QStringLiteral("MinSize"));
    query.maxSize = tagInt(text, QStringLiteral("MaxSize"));
    // Dates that do not parse fall back to a default DateTime and its day value.
    query.startDate = StrToDateTimeDef(GetTagValue(text, QStringLiteral("FileStartDate")), DateTime{}).days;
    query.endDate = StrToDateTimeDef(GetTagValue(text, QStringLiteral("FileEndDate")), DateTime{}).days;
    const QString types = GetTagValue(text, QStringLiteral("Dc_Types"));
    const qint64 count = tagInt(types, QStringLiteral("Count"));
    // At most 1000 type entries are read. A code equal to filetype::AllTypes empties the list and
    // stops reading; codes of 0 or less are skipped.
    for (qint64 i = 0; i < count && i < 1000; ++i) {
        const qint64 c = tagInt(types, QStringLiteral("Ty") + number(i));
        if (c == filetype::AllTypes) {
            query.types.clear();
            break;
        }
        if (c > 0)
            query.types.append(std::uint32_t(c));
    }
    // Access is checked only after the whole query has been parsed, and only for the source owner.
    if (!m_store.canAccess(user, query.ownerId))
        return failed(refusalText(rc::NoPrivilege, text));
    const docs::DownloadList list = docs::BuildDownloadList(m_store, query);
    if (list.error)
        return failed(refusalText(list.error, text));
    // The audit records how many files the list holds, not which ones.
    m_store.audit(
        user, QStringLiteral("download-list"), 0,
        QStringLiteral("owner %1 folder %2: %3 files").arg(query.ownerId).arg(query.folderId).arg(list.count));
    return ov::text(answer::Success, tagged(QStringLiteral("F"), list.lines) +
                                         tagged(QStringLiteral("Summary"), list.summary) +
                                         tagged(QStringLiteral("FolderInfo"), list.folders) +
                                         tagged(QStringLiteral("ErrorTxt"), QString()));
}

FrameAnswer FrameHandler::createFolder(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    // The owner tag is spelled "Ownerid" here, unlike the "OwnerId" read by the other requests.
    const qint64 ownerId = tagInt(text, QStringLiteral("Ownerid"));
    if (!m_store.canAccess(user, ownerId))
        return refuse(rc::NoCreateFolderPrivilege, text);
    int result = 0;
    // Store::createFolder returns 0 on failure and sets result, which then becomes the refusal
    // code.
    const qint64 id = m_store.createFolder(ownerId, tagInt(text, QStringLiteral("FatherFolderId")),
                                           GetTagValue(text, QStringLiteral("FolderName")), &result);
    if (!id)
        return refuse(result, text);
    m_store.audit(user, QStringLiteral("folder-create"), 0, number(id));
    return ov::text(answer::Success, number(id));
}

// Shared first step of single-file requests. Refusals come in a fixed order: no session, then a
// missing file (or a deleted one when deletedIsMissing is set), then no access to its owner.
// Callers that omit the flag let deleted files through, and each request names its own key tag.
FrameHandler::FileAccess FrameHandler::fileFor(const QString &text, const char *keyTag, bool deletedIsMissing)
{
    FileAccess a;
    a.user = userOf(text);
    if (!a.user) {
        a.refusal = rc::NotLegalUser;
        return a;
    }
    a.file = m_store.file(tagInt(text, QLatin1String(keyTag)));
    if (!a.file || (deletedIsMissing && a.file->deleted))
        a.refusal = rc::FileMissing;
    else if (!m_store.canAccess(a.user, a.file->ownerId))
        a.refusal = rc::NoPrivilege;
    return a;
}

FrameAnswer FrameHandler::lockFile(const QString &text)
{
    const FileAccess access = fileFor(text, "FileKey");
    if (access.refusal)
        return code(access.refusal);
    const qint64 user = access.user;
    const qint64 key = access.file->id;
    // The store decides the lock outcome; only rc::Done is audited, and every outcome goes back
    // through code.
    const int result = m_store.lockFile(key, user);
    if (result == rc::Done)
        m_store.audit(user, QStringLiteral("check-out"), key);
    return code(result);
}

FrameAnswer FrameHandler::unlockFile(const QString &text)
{
    const FileAccess access = fileFor(text, "FileKey");
    if (access.refusal)
        return code(access.refusal);
    const qint64 user = access.user;
    const qint64 key = access.file->id;
    const int result = m_store.unlockFile(key, user);
    if (result == rc::Done)
        m_store.audit(user,
                      tagBool(text, QStringLiteral("IsCancel")) ? QStringLiteral("undo-check-out")
                                                                : QStringLiteral("release"),
                      key);
    return code(result);
}

FrameAnswer FrameHandler::lastModifyTime(const QString &text)
{
    // Refusals answer a text that is not a number, which the caller cannot mistake for a time.
    const FileAccess access = fileFor(text, "FileKey", true);
    if (access.refusal)
        return refuse(access.refusal, text);
    const auto &f = access.file;
    // The time is sent as ticks, which is the number the refusal texts cannot be mistaken for.
    return ov::text(answer::Success, ticks(f->modified));
}

FrameAnswer FrameHandler::newVersions(const QString &text)
{
    const qint64 user = userOf(text);
    // These refusals send the result code as the answer type with an empty body, without the
    // localized text that refuse adds.
    if (!user)
        return ov::text(rc::NotLegalUser, QString());
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    const qint64 folderId = tagInt(text, QStringLiteral("FolderId"));
    auto f = m_store.folder(folderId);
    if (!f || f->ownerId != ownerId)
        return ov::text(rc::FolderMissing, QString());
    if (!m_store.canAccess(user, ownerId))
        return ov::text(rc::NoPrivilege, QString());
    // IsIncludeSub widens the scan to the store's folder tree for this folder; otherwise only the
    // folder itself is listed.
    const QList<qint64> folders =
        tagBool(text, QStringLiteral("IsIncludeSub")) ? m_store.folderTree(folderId) : QList<qint64>{folderId};
    QStringList lines;
    for (qint64 id : folders) {
        // The path is computed once per folder and ends in '/'; each line reads
        // fileId*folderId*ticks*name*path.
        const QString path = m_store.folderPath(id, QLatin1Char('/')) + QLatin1Char('/');
        for (const FileRecord &file : m_store.folderFiles(id))
            lines.append(number(file.id) + QLatin1Char('*') + number(id) + QLatin1Char('*') + ticks(file.modified) +
                         QLatin1Char('*') + file.name + QLatin1Char('*') + path);
    }
    return ov::text(answer::Success, lines.join(QStringLiteral("\r\n")));
}

FrameAnswer FrameHandler::serverPath(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 id = tagInt(text, QStringLiteral("FileKey"));
    qint64 folderId = id;
    // With IsFolder set, FileKey is taken as a folder id; otherwise the file's folder is used and
    // deleted files are refused.
    if (!tagBool(text, QStringLiteral("IsFolder"))) {
        auto f = m_store.file(id);
        if (!f || f->deleted)
            return refuse(rc::FileMissing, text);
        folderId = f->folderId;
    }
    const QList<FolderRecord> chain = m_store.folderChain(folderId);
    if (chain.isEmpty())
        return refuse(rc::FolderMissing, text);
    // Access is checked against the owner of the first folder in the chain.
    if (!m_store.canAccess(user, chain.first().ownerId))
        return refuse(rc::NoPrivilege, text);
    // The names start with the owner, the ids with the top folder: one name more than ids.
    QString names = m_store.ownerName(chain.first().ownerId) + QLatin1Char('/');
    QString ids;
    // E.g. owner "Team" with chain A (id 4) then B (id 9) gives PathStr "Team/A/B/" and PathIdStr
    // "4/9/".
    for (const FolderRecord &f : chain) {
        names += f.name + QLatin1Char('/');
        ids += number(f.id) + QLatin1Char('/');
    }
    return ov::text(answer::Success,
                    tagged(QStringLiteral("PathStr"), names) + tagged(QStringLiteral("PathIdStr"), ids));
}

FrameAnswer FrameHandler::sendFileMessage(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    if (!m_store.canAccess(user, ownerId))
        return refuse(rc::NoPrivilege, text);
    const QString sender = m_store.ownerName(user);
    QString message;
    const qint64 key = tagInt(text, QStringLiteral("Key"));
    // The message names the file only when the key is a file of the same owner; otherwise it
    // speaks of new files in general.
    auto f = key > 0 ? m_store.file(key) : std::nullopt;
    if (f && f->ownerId == ownerId)
        message = QStringLiteral("%1 uploaded %2 to %3.").arg(sender, f->name, m_store.ownerName(ownerId));
    else
        message = QStringLiteral("%1 uploaded new files to %2.").arg(sender, m_store.ownerName(ownerId));
    // A group owner notifies each group member; any other owner notifies only itself. The sender
    // gets no message.
    const QList<qint64> recipients =
        m_store.ownerKind(ownerId) == OwnerKind::Group ? m_store.groupMembers(ownerId) : QList<qint64>{ownerId};
    for (qint64 r : recipients) {
        if (r != user)
            m_store.addMessage(r, message);
    }
    // The answer is the size of the recipient list as built above, before the sender is skipped.
    return ov::text(answer::Success, number(recipients.size()));
}

FrameAnswer FrameHandler::canDownload(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return code(rc::NotLegalUser);
    auto f = m_store.file(tagInt(text, QStringLiteral("fileKey")));
    // Unlike fileFor, a deleted file answers rc::Deleted rather than FileMissing, so the client
    // can tell the two apart.
    if (!f)
        return code(rc::FileMissing);
    if (f->deleted)
        return code(rc::Deleted);
    if (!m_store.canAccess(user, f->ownerId))
        return code(rc::NoPrivilege);
    return code(rc::MayDownload);
}

FrameAnswer FrameHandler::inWriteAudit(const QString &text)
{
    const FileAccess access = fileFor(text, "Key");
    if (access.refusal)
        return code(access.refusal);
    const auto &f = access.file;
    // Answers code 1 when the file is under write audit and 0 otherwise; deleted files are still
    // answered.
    return code(f->writeAudit ? 1 : 0);
}

FrameAnswer FrameHandler::retrieveDesc(const QString &text)
{
    const FileAccess access = fileFor(text, "filekey", true);
    if (access.refusal)
        return refuse(access.refusal, text);
    const auto &f = access.file;
    return ov::text(answer::Found, f->description);
}

FrameAnswer FrameHandler::updateDesc(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return refuse(rc::NotLegalUser, text);
    const qint64 key = tagInt(text, QStringLiteral("filekey"));
    auto f = m_store.file(key);
    if (!f || f->deleted)
        return refuse(rc::FileMissing, text);
    if (!m_store.canAccess(user, f->ownerId))
        return refuse(rc::NoPrivilege, text);
    // A lock held by another user blocks the change; an unlocked file or one locked by the caller
    // may be changed.
    if (f->lockUser && f->lockUser != user)
        return refuse(rc::Locked, text);
    // The new description is cut to 100000 characters before it is stored.
    m_store.setDescription(key, GetTagValue(text, QStringLiteral("desc"), false).left(100000));
    m_store.audit(user, QStringLiteral("describe"), key);
    return ov::text(answer::Success, QStringLiteral("1"));
}

FrameAnswer FrameHandler::updateExtInfo(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return code(rc::NotLegalUser);
    bool ok = false;
    // The key arrives encrypted; text that does not decrypt to a number leaves ok false and
    // answers FileMissing.
    const qint64 key = DecryptText(GetTagValue(text, QStringLiteral("Key")), 3).trimmed().toLongLong(&ok);
    auto f = ok ? m_store.file(key) : std::nullopt;
    if (!f || f->deleted)
        return code(rc::FileMissing);
    if (!m_store.canAccess(user, f->ownerId))
        return code(rc::NoPrivilege);
    // The extra info is cut to 100000 characters and stored whole, whatever it contains.
    const QString ext = GetTagValue(text, QStringLiteral("ExtInfo"), false).left(100000);
    m_store.setExtInfo(key, ext);
    // A version remark goes to the file's current version.
    if (GetTagValue(ext, QStringLiteral("Opr")).compare(QLatin1String("Remark"), Qt::CaseInsensitive) == 0)
        m_store.setVersionRemark(key, f->version, GetTagValue(ext, QStringLiteral("Remark")));
    m_store.audit(user, QStringLiteral("ext-info"), key);
    return code(rc::Done);
}

FrameAnswer FrameHandler::folderFileList(const QString &text)
{
    // A missing session or missing access answers the code as type with the text "no power"; a
    // missing folder answers with an empty text.
    const QString noPower = QStringLiteral("no power");
    const qint64 user = userOf(text);
    if (!user)
        return ov::text(rc::NotLegalUser, noPower);
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    const qint64 folderId = tagInt(text, QStringLiteral("FolderId"));
    if (!m_store.canAccess(user, ownerId))
        return ov::text(rc::NoPrivilege, noPower);
    if (folderId > 0) {
        auto f = m_store.folder(folderId);
        if (!f || f->ownerId != ownerId)
            return ov::text(rc::FolderMissing, QString());
    }
    // Lists both files and folders; IsIncludeSize decides the flag that entryLines fixes to true.
    return ov::text(answer::Success, docs::EntryLines(m_store, ownerId, folderId, true, true,
                                                      tagBool(text, QStringLiteral("IsIncludeSize"))));
}

FrameAnswer FrameHandler::reportFolderTree(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return code(rc::NotLegalUser);
    const qint64 ownerId = tagInt(text, QStringLiteral("OwnerId"));
    const qint64 folderId = tagInt(text, QStringLiteral("FolderId"));
    if (!m_store.canAccess(user, ownerId))
        return code(rc::NoPrivilege);
    if (folderId > 0) {
        auto f = m_store.folder(folderId);
        if (!f || f->ownerId != ownerId)
            return code(rc::FolderMissing);
    }
    // Folder holds one path per line; runs of CR and LF split lines, and empty lines are dropped.
    const QStringList lines = GetTagValue(text, QStringLiteral("Folder"), false)
                                  .split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
    // All folders are created in one transaction that is committed once after the loop.
    Transaction t(m_store.db());
    // Up to 10000 paths are read, with up to 64 names each. E.g. "A/B\C" under folder 5 ensures A
    // under 5, then B under A, then C under B; backslash and slash both separate.
    for (const QString &line : lines.mid(0, 10000)) {
        const QStringList names =
            line.trimmed().split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
        qint64 parent = folderId;
        for (const QString &name : names.mid(0, 64)) {
            int result = 0;
            parent = m_store.ensureFolder(ownerId, parent, name.trimmed(), &result);
            // When a folder cannot be ensured (0), the rest of that path is skipped and the next
            // line starts again from folderId.
            if (!parent)
                break;
        }
    }
    t.commit();
    // The audit counts the lines received, even those that created nothing.
    m_store.audit(user, QStringLiteral("folder-tree"), 0,
                  QStringLiteral("%1 paths under %2").arg(lines.size()).arg(folderId));
    return code(rc::Done);
}

FrameAnswer FrameHandler::recordOperation(const QString &text)
{
    const FileAccess access = fileFor(text, "Filekey");
    if (access.refusal)
        return code(access.refusal);
    const qint64 user = access.user;
    const qint64 key = access.file->id;
    // Opr is cut to 32 characters and stored as the audit text; it only chooses the action name
    // when it equals the number for Print or PrintPreview.
    const QString opr = GetTagValue(text, QStringLiteral("Opr")).left(32);
    const QString action = opr == QString::number(recordop::Print)          ? QStringLiteral("print")
                           : opr == QString::number(recordop::PrintPreview) ? QStringLiteral("print-preview")
                                                                            : QStringLiteral("operation");
    m_store.audit(user, action, key, opr);
    return code(rc::Done);
}

FrameAnswer FrameHandler::messageInterval()
{
    // The interval is passed on as the raw setting string inside a Space item.
    return ov::text(answer::Success, tagged(QStringLiteral("Space"), m_store.setting(QStringLiteral("msg_interval"))));
}

FrameAnswer FrameHandler::deleteFolder(const QString &text)
{
    const qint64 user = userOf(text);
    if (!user)
        return code(rc::NotLegalUser);
    const qint64 folderId = tagInt(text, QStringLiteral("FolderId"));
    auto f = m_store.folder(folderId);
    if (!f)
        return code(rc::FolderMissing);
    if (!m_store.canAccess(user, f->ownerId))
        return code(rc::NoPrivilege);
    // The store performs the deletion for the given folder and user; only rc::Done is audited.
    const int result = m_store.deleteFolder(folderId, user);
    if (result == rc::Done)
        m_store.audit(user, QStringLiteral("folder-delete"), 0, number(folderId));
    return code(result);
}

FrameAnswer FrameHandler::deleteFile(const QString &text)
{
    // Deleted files are not refused here, so a delete of an already deleted file goes to the
    // store, which decides the result.
    const FileAccess access = fileFor(text, "FileKey");
    if (access.refusal)
        return code(access.refusal);
    const qint64 user = access.user;
    const qint64 key = access.file->id;
    const int result = m_store.deleteFile(key, user);
    if (result == rc::Done)
        m_store.audit(user, QStringLiteral("delete"), key);
    return code(result);
}

FrameAnswer FrameHandler::fileFreshness(const QString &text)
{
    const FileAccess access = fileFor(text, "fileKey", true);
    if (access.refusal)
        return refuse(access.refusal, text);
    const auto &f = access.file;
    // Dt is the modification time as text, unlike lastModifyTime, which sends ticks.
    return ov::text(answer::Success, tagged(QStringLiteral("Dt"), DateTimeToText(DateTime::fromDays(f->modified))) +
                                         tagged(QStringLiteral("Size"), number(f->size)));
}

} // namespace ov
