/*
 * Answers the server's HTTP GET requests. get() splits the target into a percent-decoded path and
 * a query map, matches the path without regard to letter case and hands the query to one handler
 * per page. Handlers read and change state through the Store (users, folders, files, settings,
 * audit log) and ServerState (sessions, QR codes, images), then build an HttpResponse with the
 * plain, html or binary helpers, which serialize() turns into a closing HTTP/1.1 reply. Most
 * handlers identify the caller by an access token in "uid" or "sn", resolved through the session
 * table, and check the owner with canAccess before showing or changing anything. Texts are English
 * unless the "language" setting is "2".
 */
#include "server/WebHandler.h"

#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"
#include "server/Security.h"
#include "server/Seeder.h"
#include "server/ServerState.h"
#include "server/Store.h"

#include <QUrl>
#include <algorithm>

namespace ov {

namespace {

// Any status not listed here, such as 500, gets the phrase "Error"; only the phrase changes, not
// the number sent.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Error";
    }
}

// Only status and body are set; the content type stays at HttpResponse's default.
HttpResponse plain(const QString &text, int status = 200)
{
    HttpResponse r;
    r.status = status;
    r.body = text.toUtf8();
    return r;
}

// Only the title is escaped here; bodyHtml and head are inserted as given, so callers escape any
// user text they put into them.
HttpResponse html(const QString &title, const QString &bodyHtml, const QString &head = {})
{
    HttpResponse r;
    r.contentType = "text/html; charset=utf-8";
    r.body = (QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>") + title.toHtmlEscaped() +
              QStringLiteral("</title>") + head + QStringLiteral("</head><body>") + bodyHtml +
              QStringLiteral("</body></html>\n"))
                 .toUtf8();
    return r;
}

HttpResponse binary(const QByteArray &bytes, const QByteArray &type)
{
    HttpResponse r;
    r.contentType = type;
    r.body = bytes;
    return r;
}

// Trims spaces and parses a decimal number; anything else gives 0, e.g. " 42 " gives 42 and "4x"
// gives 0.
qint64 toId(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

} // namespace

// Content-Length is the body's byte count, and every reply closes the connection and forbids
// caching, so each connection carries exactly one reply.
QByteArray HttpResponse::serialize() const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                     "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
    out.append(body);
    return out;
}

WebHandler::WebHandler(Store &store, ServerState &state) : m_store(store), m_state(state) {}

// Turns '+' into a space before percent-decoding, so "%2B" still yields a literal plus. Keys are
// lowercased but values are not, and a pair without '=' maps to an empty value. For example,
// "Opr=a+b&opr=c" gives {"opr": "a b"}.
WebHandler::Query WebHandler::parseQuery(const QByteArray &query)
{
    Query out;
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString k = QUrl::fromPercentEncoding(key).toLower();
        // The first occurrence wins, as in the tagged texts.
        if (!out.contains(k))
            out.insert(k, QUrl::fromPercentEncoding(value));
    }
    return out;
}

// Callers treat 0 as no logged-in user.
qint64 WebHandler::userOfAccessToken(const QString &token)
{
    return m_state.sessions.userOfAccessToken(token);
}

// Reads the setting on every call, so a change to "language" applies from the next reply; any
// value other than exactly "2" gives English.
QString WebHandler::message(const char *english, const char *chinese)
{
    return m_store.setting(QStringLiteral("language")) == QLatin1String("2") ? QString::fromUtf8(chinese)
                                                                             : QString::fromUtf8(english);
}

// The query is cut at the first '?' before the path is decoded, so an encoded "%3F" stays part of
// the path. Some paths also need a particular "opr": "/user" without opr=sc falls through to the
// 404 at the end.
HttpResponse WebHandler::get(const QByteArray &target, const QString &peer)
{
    const qsizetype mark = target.indexOf('?');
    const QString path = QUrl::fromPercentEncoding(mark < 0 ? target : target.left(mark));
    const Query q = parseQuery(mark < 0 ? QByteArray() : target.mid(mark + 1));
    auto is = [&](const char *p) { return path.compare(QLatin1String(p), Qt::CaseInsensitive) == 0; };

    if (is("/QRLogin"))
        return qrLogin(q);
    if (is("/user") && q.value(QStringLiteral("opr")) == QLatin1String("sc"))
        return securityClasses(q);
    if (is("/linkX") && q.value(QStringLiteral("opr")) == QLatin1String("clientconfig"))
        return clientConfig(q);
    if (is("/static/clientLogo2.png"))
        return binary(m_state.logoCn, "image/png");
    if (is("/static/clientLogo_ENG2.png"))
        return binary(m_state.logoEn, "image/png");
    if (is("/static/watermark.bmp"))
        return binary(m_state.watermark, "image/bmp");
    if (is("/modifypass"))
        return modifyPassword(q, peer);
    if (is("/folderadd"))
        return folderAdd(q);
    if (is("/folderrename"))
        return folderRename(q);
    if (is("/getPower"))
        return power(q);
    if (is("/logout"))
        return logout(q);
    if (is("/arc/input2"))
        return archiveLink(q);
    // Both the bare root and "/index" lead to the same page.
    if (is("/index") || is("/"))
        return index(q);
    if (is("/previewopen"))
        return previewOpen(q);
    if (is("/getPrtHtm"))
        return propertyPage();
    if (is("/stats"))
        return stats(q);
    if (is("/doc"))
        return html(QStringLiteral("Messages"), QStringLiteral("<p>%1</p>")
                                                    .arg(message("Messages are shown by the client when they arrive.",
                                                                 "消息到达时由客户端显示。")));
    return plain(QStringLiteral("not found"), 404);
}

// "config" returns qr_mode as a number, so a non-numeric setting gives 0. "url" creates a code and
// returns the page path that shows it. "approve" ties a code to the user behind an access token.
// "page" is polled by the waiting client. Any other opr gets 404.
HttpResponse WebHandler::qrLogin(const Query &q)
{
    const QString opr = q.value(QStringLiteral("opr"));
    if (opr == QLatin1String("config"))
        return plain(QString::number(m_store.setting(QStringLiteral("qr_mode")).toInt()));
    if (opr == QLatin1String("url"))
        return plain(QStringLiteral("/QRLogin?opr=page&code=") + m_state.qr.create());
    const QString code = q.value(QStringLiteral("code"));
    if (opr == QLatin1String("approve")) {
        const qint64 user = userOfAccessToken(q.value(QStringLiteral("uid")));
        if (!user)
            return plain(GetResultText(rc::NotLegalUser, HSL_ENG));
        return plain(m_state.qr.approve(code, user)
                         ? QStringLiteral("ok")
                         : message("The code is unknown or expired.", "二维码无效或已过期。"));
    }
    if (opr == QLatin1String("page")) {
        // take() gives 0 while the code waits for approval, a negative value for an unknown or
        // expired code, and the approving user's id otherwise.
        const qint64 user = m_state.qr.take(code);
        if (user == 0) {
            // Pending: the page reloads itself until someone approves the code.
            return html(
                QStringLiteral("QR login"),
                QStringLiteral(
                    "<p>Code: <b>%1</b></p><p>%2</p><p><code>/QRLogin?opr=approve&amp;code=%1&amp;uid=</code></p>")
                    .arg(code.toHtmlEscaped(),
                         message("Approve this code from a logged-in session:", "请在已登录的会话中确认此二维码：")),
                QStringLiteral("<meta http-equiv=\"refresh\" content=\"2\">"));
        }
        QString value;
        if (user < 0) {
            value = QStringLiteral("E:") + message("The code is unknown or expired.", "二维码无效或已过期。");
        } else {
            // A user disabled or removed after approving the code gets result text 5 instead of a
            // session.
            auto u = m_store.user(user);
            if (!u || u->disabled) {
                value = QStringLiteral("E:") + GetResultText(5, HSL_ENG);
            } else {
                // On success a fresh session is created, the login is recorded with no address,
                // and the id, token and display name go encrypted into a hidden form field.
                const QString token = m_state.sessions.create(m_store, user, QString(), QStringLiteral("qr"));
                m_store.recordLogin(user, DateTime::now().days, QString(), 0);
                m_store.audit(user, QStringLiteral("login-qr"));
                value = EncryptText(QStringLiteral("[UserId2]%1[/UserId2][UserId]%2[/UserId][UserName]%3[/UserName]")
                                        .arg(user)
                                        .arg(token, u->displayName),
                                    1);
            }
        }
        return html(QStringLiteral("QR login"),
                    QStringLiteral("<form><input type=\"hidden\" name=\"usercode\" value=\"%1\"></form>")
                        .arg(value.toHtmlEscaped()));
    }
    return plain(QStringLiteral("not found"), 404);
}

// Returns the sc_levels setting when the id names an existing user, and an empty body otherwise.
HttpResponse WebHandler::securityClasses(const Query &q)
{
    auto u = m_store.user(toId(q.value(QStringLiteral("userid"))));
    if (!u)
        return plain(QString());
    return plain(m_store.setting(QStringLiteral("sc_levels")));
}

HttpResponse WebHandler::clientConfig(const Query &q)
{
    auto u = m_store.user(toId(q.value(QStringLiteral("userid"))));
    if (!u)
        return plain(QString());
    return plain(m_store.setting(QStringLiteral("client_config")));
}

// The caller is proved by the old password inside the encrypted "ps" text, not by a session token.
HttpResponse WebHandler::modifyPassword(const Query &q, const QString &peer)
{
    const qint64 id = toId(q.value(QStringLiteral("userid")));
    auto u = m_store.user(id);
    if (!u || u->disabled)
        return plain(GetResultText(rc::NotLegalUser, HSL_ENG));
    // The client encrypts with a key made of the numeric id and the shared text key; what proves
    // the caller is the old password inside.
    const QString plainText = DecryptTextWithKey(q.value(QStringLiteral("ps")), QString::number(id) + TextKey(), 3);
    const QString oldPassword = GetTagValue(plainText, QStringLiteral("OldPs"), false);
    const QString newPassword = GetTagValue(plainText, QStringLiteral("NewPs"), false);
    // The [OldPs] tag must be present and also match the stored hash. A wrong old password is
    // reported and audited with the peer address before the new one's length is looked at.
    if (!plainText.contains(QLatin1String("[OldPs]"), Qt::CaseInsensitive) ||
        !security::VerifyPassword(oldPassword, u->passwordHash)) {
        m_store.audit(id, QStringLiteral("password-change-refused"), 0, peer);
        return plain(message("The old password is wrong.", "原密码错误。"));
    }
    // Length errors are answered without an audit line; only refusals of the old password and
    // completed changes are audited.
    if (newPassword.size() < 4 || newPassword.size() > 20)
        return plain(message("The new password must have 4 to 20 characters.", "新密码长度必须为4到20个字符。"));
    m_store.setPassword(id, newPassword);
    m_store.audit(id, QStringLiteral("password-change"), 0, peer);
    return plain(QStringLiteral("ok"));
}

// The user needs access to the owner named in "ownerid". createFolder returns 0 on failure and
// leaves its result code in result, which becomes the reply text.
HttpResponse WebHandler::folderAdd(const Query &q)
{
    const qint64 user = userOfAccessToken(q.value(QStringLiteral("uid")));
    if (!user)
        return plain(GetResultText(rc::NotLegalUser, HSL_ENG));
    const qint64 ownerId = toId(q.value(QStringLiteral("ownerid")));
    if (!m_store.canAccess(user, ownerId))
        return plain(GetResultText(rc::NoCreateFolderPrivilege, HSL_ENG));
    int result = 0;
    const qint64 id = m_store.createFolder(ownerId, toId(q.value(QStringLiteral("fatherid"))),
                                           q.value(QStringLiteral("foldername")), &result);
    if (!id)
        return plain(GetResultText(result, HSL_ENG));
    // The audit text holds the new folder's id.
    m_store.audit(user, QStringLiteral("folder-create"), 0, QString::number(id));
    return plain(QString::number(id));
}

// Ownership is checked before access, so a folder of another owner gets "folder missing" rather
// than "no privilege".
HttpResponse WebHandler::folderRename(const Query &q)
{
    const qint64 user = userOfAccessToken(q.value(QStringLiteral("uid")));
    if (!user)
        return plain(GetResultText(rc::NotLegalUser, HSL_ENG));
    const qint64 ownerId = toId(q.value(QStringLiteral("ownerid")));
    const qint64 folderId = toId(q.value(QStringLiteral("folderid")));
    auto f = m_store.folder(folderId);
    if (!f || f->ownerId != ownerId)
        return plain(GetResultText(rc::FolderMissing, HSL_ENG));
    if (!m_store.canAccess(user, ownerId))
        return plain(GetResultText(rc::NoPrivilege, HSL_ENG));
    const int result = m_store.renameFolder(folderId, q.value(QStringLiteral("foldername")));
    if (result != rc::Done)
        return plain(GetResultText(result, HSL_ENG));
    m_store.audit(user, QStringLiteral("folder-rename"), 0, QString::number(folderId));
    return plain(QStringLiteral("ok"));
}

// Replies with the tags [0]Y[/0] through [63]Y[/63], all 64 rights granted. The body is empty when
// the token, the file, its deleted flag or the access check fails.
HttpResponse WebHandler::power(const Query &q)
{
    // Only a proven session (its token, or an access token made from it) learns a user's rights:
    // a numeric user id is known to anyone.
    const qint64 user = userOfAccessToken(q.value(QStringLiteral("uid")));
    auto f = m_store.file(toId(q.value(QStringLiteral("filekey"))));
    if (!user || !f || f->deleted || !m_store.canAccess(user, f->ownerId))
        return plain(QString());
    // Those who may read the owner's space hold every right on its files.
    QString out;
    for (int i = 0; i < 64; ++i)
        out += QStringLiteral("[%1]Y[/%1]").arg(i);
    return plain(out);
}

// Always answers "ok"; an audit line is written only when the token resolved to a user.
HttpResponse WebHandler::logout(const Query &q)
{
    // The session ends here, so every access token made from it ends with it.
    // A session that timed out or was ended before is over all the same.
    const qint64 user = m_state.sessions.end(m_store, q.value(QStringLiteral("uid")));
    if (user)
        m_store.audit(user, QStringLiteral("logout"));
    return plain(QStringLiteral("ok"));
}

// The user comes from the decrypted "sn" text rather than from a session. The checks run in order:
// a live user, a live file, a positive archive id, then access; only then is the link stored and
// audited with the archive id.
HttpResponse WebHandler::archiveLink(const Query &q)
{
    const QString plainText = DecryptText(q.value(QStringLiteral("sn")), 3);
    const qint64 key = toId(GetTagValue(plainText, QStringLiteral("filekey")));
    const qint64 archive = toId(GetTagValue(plainText, QStringLiteral("arcid")));
    auto u = m_store.user(toId(GetTagValue(plainText, QStringLiteral("uid"))));
    if (!u || u->disabled)
        return plain(GetResultText(rc::NotLegalUser, HSL_ENG));
    auto f = m_store.file(key);
    if (!f || f->deleted)
        return plain(GetResultText(rc::FileMissing, HSL_ENG));
    if (archive <= 0)
        return plain(GetResultText(rc::InvalidData, HSL_ENG));
    if (!m_store.canAccess(u->id, f->ownerId))
        return plain(GetResultText(rc::NoPrivilege, HSL_ENG));
    m_store.linkArchive(key, archive, u->id);
    m_store.audit(u->id, QStringLiteral("archive-link"), key, QString::number(archive));
    return plain(QStringLiteral("ok"));
}

// This page takes its token from "sn", not "uid". Without a valid token it shows only a prompt to
// log in with the client.
HttpResponse WebHandler::index(const Query &q)
{
    const qint64 user = userOfAccessToken(q.value(QStringLiteral("sn")));
    if (!user)
        return html(
            QStringLiteral("ovserver"),
            QStringLiteral("<h1>ovserver</h1><p>%1</p>").arg(message("Log in with the client.", "请用客户端登录。")));
    QString list;
    // Owners are sorted by id so the list keeps a stable order. Names are escaped because they are
    // chosen by users.
    QList<qint64> owners = m_store.readableOwners(user).values();
    std::sort(owners.begin(), owners.end());
    for (qint64 owner : owners)
        list += QStringLiteral("<li>%1 (%2)</li>")
                    .arg(m_store.ownerName(owner).toHtmlEscaped())
                    .arg(m_store.ownerFileCount(owner));
    return html(QStringLiteral("ovserver"),
                QStringLiteral("<h1>%1</h1><ul>%2</ul>").arg(m_store.ownerName(user).toHtmlEscaped(), list));
}

// Every kind of failure gives the same 403 page, whether the token, the file or the access check
// failed.
HttpResponse WebHandler::previewOpen(const Query &q)
{
    const qint64 user = userOfAccessToken(q.value(QStringLiteral("uid")));
    auto f = m_store.file(toId(q.value(QStringLiteral("filekey"))));
    if (!user || !f || f->deleted || !m_store.canAccess(user, f->ownerId)) {
        HttpResponse r =
            html(QStringLiteral("Preview"), QStringLiteral("<p>%1</p>").arg(GetResultText(rc::NoPrivilege, HSL_ENG)));
        r.status = 403;
        return r;
    }
    QString versions;
    // Each line shows the version number, the size in bytes, the modification time as text and the
    // escaped remark.
    for (const VersionRecord &v : m_store.versions(f->id))
        versions += QStringLiteral("<li>%1: %2 bytes, %3 %4</li>")
                        .arg(v.version)
                        .arg(v.size)
                        .arg(DateTimeToText(DateTime::fromDays(v.modified)), v.remark.toHtmlEscaped());
    // The page title is escaped by html(); the heading escapes the name itself.
    return html(f->name, QStringLiteral("<h1>%1</h1><p>%2 bytes, %3</p><ul>%4</ul>")
                             .arg(f->name.toHtmlEscaped())
                             .arg(f->size)
                             .arg(DateTimeToText(DateTime::fromDays(f->modified)), versions));
}

// The total received and every upload are listed for any caller. UploadLine is told to show the
// name only for the caller's own uploads, so without a valid token no names are shown.
HttpResponse WebHandler::stats(const Query &q)
{
    // Counts for everyone; the names of uploads only for the user who sent them.
    const qint64 user = userOfAccessToken(q.value(QStringLiteral("uid")));
    QString text = QStringLiteral("received %1\n").arg(m_store.receivedTotal());
    for (const UploadRecord &u : m_store.uploads())
        text += UploadLine(u, user && u.userId == user) + QLatin1Char('\n');
    return plain(text);
}

// Keeps entries with exactly two comma-separated parts and a positive id. For example,
// "3,Author;x,Bad;4" yields a field for id 3 only.
HttpResponse WebHandler::propertyPage()
{
    // One text field per configured property ("id,name;id,name"); the page scripts fill the
    // fields from the hidden inputs the client adds and gather them into "filePrt".
    QString fields;
    QStringList ids;
    for (const QString &entry :
         m_store.setting(QStringLiteral("file_properties")).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = entry.split(QLatin1Char(','));
        if (parts.size() != 2 || toId(parts[0]) <= 0)
            continue;
        // The id is written back from its number, so " 03" becomes "3" in the element ids and in
        // the script's list.
        const QString id = QString::number(toId(parts[0]));
        ids.append(id);
        fields += QStringLiteral("<p><label>%1 <input type=\"text\" id=\"FilePrt%2\" name=\"FilePrt%2\"></label></p>")
                      .arg(parts[1].trimmed().toHtmlEscaped(), id);
    }
    // fillProperty copies each h_FilePrt<i> input into its field. checkFilePrt builds text such as
    // "[proid]3,5[/proid][3]…[/3][5]…[/5]" into "filePrt" and sets isOK to 1.
    const QString script =
        QStringLiteral("<script>var ids=[%1];"
                       "function fillProperty(){ids.forEach(function(i){var h=document.getElementById('h_FilePrt'+i);"
                       "if(h){document.getElementById('FilePrt'+i).value=h.value;}});}"
                       "function checkFilePrt(){var t='[proid]'+ids.join(',')+'[/proid]';"
                       "ids.forEach(function(i){t+='['+i+']'+document.getElementById('FilePrt'+i).value+'[/'+i+']';});"
                       "document.getElementById('filePrt').value=t;document.getElementById('isOK').value='1';}"
                       "</script>")
            .arg(ids.join(QLatin1Char(',')));
    return html(QStringLiteral("File properties"),
                fields +
                    QStringLiteral("<input type=\"hidden\" id=\"filePrt\" name=\"filePrt\">"
                                   "<input type=\"hidden\" id=\"isOK\" name=\"isOK\" value=\"0\">") +
                    script);
}

} // namespace ov
