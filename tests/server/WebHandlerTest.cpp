/*
 * Drives the server's web handler with GET targets and checks both the text it answers and the
 * store or session state afterwards. Most tests build a target with an encrypted or
 * percent-encoded parameter, send it through get, and compare the body. Store and state are then
 * read directly to confirm what changed and what stayed. Access tokens wrap a session string and
 * the current time, so a test must log in first to get a session before it can build one. The last
 * test inspects the serialized response instead of the body.
 */
#include "ServerFixture.h"

#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "foundation/DateTime.h"
#include "server/Security.h"

#include <QRegularExpression>
#include <QUrl>

namespace ov::test {
namespace {

class WebHandlerTest : public ServerFixture {
protected:
    // Sends the target with the fixed second argument "p" and returns only the body decoded as
    // UTF-8; tests that need the status or headers call web->get themselves.
    QString get(const QString &target)
    {
        return QString::fromUtf8(web->get(target.toUtf8(), QStringLiteral("p")).body);
    }

    // The access token the client sends in web paths.
    static QString accessToken(const QString &session)
    {
        // Encrypts tagged text holding the session and the time of the call with mode 1; the
        // callers percent-encode the result before placing it in a query.
        return EncryptText(
            QStringLiteral("[R]17[/R][U]%1[/U][Dt]%2[/Dt]").arg(session, DateTimeToText(DateTime::now())), 1);
    }
};

TEST_F(WebHandlerTest, PasswordChangeNeedsTheOldPassword)
{
    // Puts the old and new password in tags and encrypts them with a key made of the user's id
    // followed by TextKey(), so each cipher is tied to the user in the query.
    auto change = [&](qint64 user, const QString &oldPw, const QString &newPw) {
        const QString plain = QStringLiteral("[OldPs]%1[/OldPs][NewPs]%2[/Newps]").arg(oldPw, newPw);
        const QString cipher = EncryptTextWithKey(plain, QString::number(user) + TextKey(), 3);
        return get(QStringLiteral("/modifypass?opr=clientmps&userid=%1&ps=%2").arg(user).arg(cipher));
    };
    // Refused in turn: a wrong old password, a three-character new password, a 21-character new
    // password, ann's password given for ben, and a change for dis.
    EXPECT_NE(change(ann, QStringLiteral("wrong"), QStringLiteral("newpass")), QStringLiteral("ok"));
    EXPECT_NE(change(ann, QStringLiteral("pw-ann"), QStringLiteral("abc")), QStringLiteral("ok"));
    EXPECT_NE(change(ann, QStringLiteral("pw-ann"), QString(21, QLatin1Char('x'))), QStringLiteral("ok"));
    EXPECT_NE(change(ben, QStringLiteral("pw-ann"), QStringLiteral("newpass")),
              QStringLiteral("ok")); // ben's old password is not ann's
    EXPECT_NE(change(dis, QStringLiteral("pw-dis"), QStringLiteral("newpass")), QStringLiteral("ok"));
    // None of the refused calls altered ann's stored hash.
    EXPECT_TRUE(security::VerifyPassword(QStringLiteral("pw-ann"), store->user(ann)->passwordHash));

    // A ten-character password with blanks is accepted and replaces the hash.
    EXPECT_EQ(change(ann, QStringLiteral("pw-ann"), QStringLiteral("new pass 1")), QStringLiteral("ok"));
    EXPECT_TRUE(security::VerifyPassword(QStringLiteral("new pass 1"), store->user(ann)->passwordHash));
    // Over the message channel, the old password now gets a different reply type from the new one.
    EXPECT_EQ(ask(84, QStringLiteral("[Name]ann[/Name][PassWord]pw-ann[/PassWord]")).type, 82);
    EXPECT_EQ(ask(84, QStringLiteral("[Name]ann[/Name][PassWord]new pass 1[/PassWord]")).type, 86);
}

TEST_F(WebHandlerTest, FoldersAreCreatedAndRenamedWithTheAccessToken)
{
    const QString token = QString::fromLatin1(QUrl::toPercentEncoding(accessToken(login(QStringLiteral("ann")))));
    // The name holds non-ASCII letters, a blank and a plus; encoding it keeps the plus from
    // arriving as a blank.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("季度 报告+1")));
    const QString made = get(QStringLiteral("/folderadd?opr=new&st=c&uid=%1&ownerid=%2&fatherid=%3&foldername=%4&rnd=7")
                                 .arg(token)
                                 .arg(ann)
                                 .arg(docs)
                                 .arg(name));
    // A successful add answers with the new folder's id as text.
    const qint64 id = made.toLongLong();
    ASSERT_GT(id, 1) << made.toStdString();
    EXPECT_EQ(store->folder(id)->name, QStringLiteral("季度 报告+1"));
    EXPECT_EQ(store->folder(id)->parentId, docs);
    // The same name again, another owner's space, no token: a message instead of an id.
    for (const QString &target :
         {QStringLiteral("/folderadd?opr=new&st=c&uid=%1&ownerid=%2&fatherid=%3&foldername=%4")
              .arg(token)
              .arg(ann)
              .arg(docs)
              .arg(name),
          QStringLiteral("/folderadd?opr=new&st=c&uid=%1&ownerid=%2&fatherid=0&foldername=x").arg(token).arg(sales),
          QStringLiteral("/folderadd?opr=new&st=c&uid=%1&ownerid=%2&fatherid=0&foldername=x")
              .arg(security::NewToken())
              .arg(ann)}) {
        const QString answer = get(target);
        // toLongLong gives 0 for text that is not a number, so any message passes this check while
        // a positive id fails it.
        EXPECT_LE(answer.toLongLong(), 0) << answer.toStdString();
        EXPECT_FALSE(answer.isEmpty());
    }

    const QString rename =
        QStringLiteral("/folderrename?opr=rename&st=c&uid=%1&ownerid=%2&folderid=%3&foldername=%4&rnd=1");
    EXPECT_EQ(get(rename.arg(token).arg(ann).arg(id).arg(QStringLiteral("Final"))), QStringLiteral("ok"));
    EXPECT_EQ(store->folder(id)->name, QStringLiteral("Final"));
    // Refused here: the name Reports, the owner eng, and a name holding an encoded slash; the name
    // stays Final throughout.
    EXPECT_NE(get(rename.arg(token).arg(ann).arg(id).arg(QStringLiteral("Reports"))), QStringLiteral("ok"));
    EXPECT_NE(get(rename.arg(token).arg(eng).arg(id).arg(QStringLiteral("Other"))), QStringLiteral("ok"));
    EXPECT_NE(get(rename.arg(token).arg(ann).arg(id).arg(QStringLiteral("a%2Fb"))), QStringLiteral("ok"));
    EXPECT_EQ(store->folder(id)->name, QStringLiteral("Final"));
}

// A user's rights on a file go only to a proven session of that user: a numeric id, anyone
// can name.
TEST_F(WebHandlerTest, RightsOnAFileOnlyForAProvenSession)
{
    const QString session = login(QStringLiteral("ann"));
    // A second session of ann, logged out over the web path, so its string is known but no longer
    // valid.
    const QString ended = login(QStringLiteral("ann"));
    EXPECT_EQ(get(QStringLiteral("/logout?uid=") + ended), QStringLiteral("ok"));
    const QString token = QString::fromLatin1(QUrl::toPercentEncoding(accessToken(session)));
    const struct {
        const char *caller;
        QString uid;
        bool rights;
    } cases[] = {
        {"session", session, true},
        {"access token", token, true},
        {"bare numeric id", QString::number(ann), false},
        {"numeric id as the token's user",
         QString::fromLatin1(QUrl::toPercentEncoding(accessToken(QString::number(ann)))), false},
        {"ended session", ended, false},
        {"unknown token", security::NewToken(), false},
        {"session without access to the owner", login(QStringLiteral("ben")), false},
        {"nothing", QString(), false},
    };
    for (const auto &c : cases) {
        const QString rights = get(QStringLiteral("/getPower?filekey=%1&uid=%2").arg(reportKey).arg(c.uid));
        // ParsePowers reads the answer into a bit set, and bit 34 must be set exactly when rights
        // are expected; a refused caller gets an empty body.
        EXPECT_EQ(ParsePowers(rights).test(34), c.rights) << c.caller;
        EXPECT_EQ(rights.isEmpty(), !c.rights) << c.caller;
    }
}

TEST_F(WebHandlerTest, ArchiveLinksAndSettings)
{
    auto link = [&](qint64 user, qint64 key) {
        // The sn parameter carries file key, archive id 77 and user in encrypted tags.
        const QString sn =
            EncryptText(QStringLiteral("[filekey]%1[/filekey][arcid]77[/arcid][uid]%2[/uid]").arg(key).arg(user), 3);
        return get(QStringLiteral("/arc/input2?opr=addfilekey&sn=") + sn);
    };
    // ben's link is refused and leaves no record; ann's is accepted and stored.
    EXPECT_NE(link(ben, reportKey), QStringLiteral("ok"));
    EXPECT_FALSE(store->hasArchiveLink(reportKey, 77));
    EXPECT_EQ(link(ann, reportKey), QStringLiteral("ok"));
    EXPECT_TRUE(store->hasArchiveLink(reportKey, 77));

    // Stored settings come back verbatim from the web paths; an unknown user id gets an empty
    // body.
    store->setSetting(QStringLiteral("sc_levels"), QStringLiteral("1,内部,Internal"));
    store->setSetting(QStringLiteral("client_config"), QStringLiteral("[VersionRemark]0[/VersionRemark]"));
    EXPECT_EQ(get(QStringLiteral("/user?opr=sc&userid=%1").arg(ann)), QStringLiteral("1,内部,Internal"));
    EXPECT_EQ(get(QStringLiteral("/linkX?opr=clientconfig&userid=%1").arg(ann)),
              QStringLiteral("[VersionRemark]0[/VersionRemark]"));
    EXPECT_TRUE(get(QStringLiteral("/user?opr=sc&userid=999")).isEmpty());

    // The logo starts with the PNG signature, and the English logo is a different file.
    EXPECT_TRUE(web->get("/static/clientLogo2.png", QString()).body.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_NE(web->get("/static/clientLogo_ENG2.png", QString()).body,
              web->get("/static/clientLogo2.png", QString()).body);
    const QByteArray bmp = web->get("/static/watermark.bmp", QString()).body;
    EXPECT_TRUE(bmp.startsWith("BM"));
    // 54 header bytes plus 200 by 60 pixels at 3 bytes each: 54 + 36000 = 36054, with no row
    // padding because a 600-byte row is already a multiple of 4.
    EXPECT_EQ(bmp.size(), 54 + 200 * 3 * 60);
    EXPECT_EQ(web->get("/nothing/here", QString()).status, 404);
    // Paths with no handler or file give 404.
    EXPECT_EQ(web->get("/helper/DeZodIrodaz.exe", QString()).status, 404);
}

TEST_F(WebHandlerTest, QrLoginHandsOverANewSessionOnce)
{
    EXPECT_EQ(get(QStringLiteral("/QRLogin?opr=config")), QStringLiteral("0"));
    const QString path = get(QStringLiteral("/QRLogin?opr=url"));
    ASSERT_TRUE(path.startsWith(QLatin1String("/QRLogin?opr=page&code="))) << path.toStdString();
    // The code is the text after the last '=' of the returned page path.
    const QString code = path.section(QLatin1Char('='), -1);
    EXPECT_FALSE(get(path).contains(QLatin1String("usercode"))); // nobody approved yet

    const QString approve = QStringLiteral("/QRLogin?opr=approve&code=%1&uid=%2").arg(code);
    // An unknown token cannot approve; amy's fresh access token can.
    EXPECT_NE(get(approve.arg(security::NewToken())), QStringLiteral("ok"));
    EXPECT_EQ(get(approve.arg(QString::fromLatin1(QUrl::toPercentEncoding(accessToken(login(QStringLiteral("amy"))))))),
              QStringLiteral("ok"));
    const QString page = get(path);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("name=\"usercode\" value=\"([0-9A-F]+)\"")).match(page);
    ASSERT_TRUE(m.hasMatch()) << page.toStdString();
    const QString answer = DecryptText(m.captured(1), 1);
    EXPECT_EQ(GetTagValue(answer, QStringLiteral("UserId2")), QString::number(amy));
    EXPECT_EQ(GetTagValue(answer, QStringLiteral("UserName")), QStringLiteral("Amy"));
    // The UserId tag is a live session belonging to amy, not her numeric id.
    EXPECT_EQ(state->sessions.userOf(GetTagValue(answer, QStringLiteral("UserId"))), amy);
    // The code is used up.
    EXPECT_TRUE(get(path).contains(QLatin1String("value=\"E:")));
}

TEST_F(WebHandlerTest, ResponsesDeclareLengthAndCharset)
{
    const HttpResponse r = web->get("/QRLogin?opr=config", QString());
    const QByteArray bytes = r.serialize();
    // The serialized form must have the status line, the UTF-8 text type, a length of 1 matching
    // the one-character body, and Connection: close, with the body right after the blank line.
    EXPECT_TRUE(bytes.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nContent-Type: text/plain; charset=utf-8\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nContent-Length: 1\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nConnection: close\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n\r\n0"));
}

} // namespace
} // namespace ov::test
