// The mail core without a server: the settings text, the sender forms, the encoded headers and
// the checks made before anything connects.
#include "foundation/Aes.h"
#include "foundation/Errors.h"
#include "mail/Smtp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringDecoder>

using namespace ov;

namespace {

// The text of a header value made of "=?UTF-8?B?...?=" words, each of which must stand alone.
QString decodeWords(const QByteArray &value, bool *eachWordValid)
{
    *eachWordValid = true;
    QString out;
    // headerOf joins folded lines with '\n', so each piece here is one encoded word; each word
    // gets a fresh decoder, so a word that begins inside a UTF-8 character sets the decoder's
    // error.
    for (const QByteArray &word : value.split('\n')) {
        const QByteArray w = word.trimmed();
        if (!w.startsWith("=?UTF-8?B?") || !w.endsWith("?=")) {
            *eachWordValid = false;
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        // 10 is the length of "=?UTF-8?B?" and 12 adds the closing "?="; for "=?UTF-8?B?QQ==?="
        // (16 bytes) mid(10, 4) gives "QQ==".
        out += decoder.decode(QByteArray::fromBase64(w.mid(10, w.size() - 12)));
        if (decoder.hasError())
            *eachWordValid = false; // a character was split between words
        // 75 characters is the RFC 2047 limit for one encoded word.
        if (w.size() > 75)
            *eachWordValid = false;
    }
    return out;
}

QByteArray headerOf(const QByteArray &message, const QByteArray &name)
{
    // Only the head before the first blank line is searched; without a blank line indexOf gives -1
    // and left(-1) keeps the whole message.
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    QByteArray value;
    bool in = false;
    // Lines split at '\n' still end in '\r'; trimmed() removes it from each value and
    // continuation.
    for (const QByteArray &line : head.split('\n')) {
        if (in && (line.startsWith(' ') || line.startsWith('\t'))) {
            value += '\n' + line.trimmed();
            continue;
        }
        in = line.startsWith(name + ": ");
        // Any other header line ends the continuation, and a later header of the same name
        // replaces the value.
        if (in)
            value = line.mid(name.size() + 2).trimmed();
    }
    return value;
}

} // namespace

// The cases show the defaults port 25 and kind 1 when a tag is missing or not a number, tag names
// matched in any case, and blanks around the host removed.
TEST(SmtpParams, ReadsTheSettingsTextWithItsDefaults)
{
    struct Case {
        const char *name;
        QString text;
        int port;
        int auth;
    };
    // "all given" has blanks around the host inside its tag, yet the expected host has none.
    const Case cases[] = {
        {"all given", QStringLiteral("[srv] smtp.example.com [/srv][port]587[/port][ssl]2[/ssl]"), 587, 2},
        {"none given", QStringLiteral("[srv]smtp.example.com[/srv]"), 25, 1},
        {"not numbers", QStringLiteral("[srv]smtp.example.com[/srv][port]abc[/port][ssl]x[/ssl]"), 25, 1},
        {"kind 0, names in other case", QStringLiteral("[SRV]smtp.example.com[/SRV][Port]465[/Port][SSL]0[/SSL]"), 465,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TSmtpParams p = TSmtpEx::StrToSmtpParams(c.text, false);
        EXPECT_EQ(p.Host, QStringLiteral("smtp.example.com"));
        EXPECT_EQ(p.Port, c.port);
        EXPECT_EQ(p.AuthType, c.auth);
        // Port 465 speaks TLS from the first byte, whatever the kind.
        TSmtpEx smtp;
        smtp.SetSmtpSrvParams(p);
        EXPECT_EQ(smtp.ImplicitTls, c.port == 465);
    }
    // The sender with '&', the Chinese display name and a password with a blank all come through
    // exactly as written.
    const TSmtpParams p = TSmtpEx::StrToSmtpParams(
        QStringLiteral("[add]admin&boss@example.com[/add][displayname]张三[/displayname][pass]plain pw[/pass]"), false);
    EXPECT_EQ(p.Username, QStringLiteral("admin&boss@example.com"));
    EXPECT_EQ(p.FromDisplayName, QStringLiteral("张三"));
    EXPECT_EQ(p.PassWord, QStringLiteral("plain pw"));
}

TEST(SmtpParams, EncryptedPasswordIsDecryptedOnlyWhenAsked)
{
    const QString secret = QStringLiteral("s3cret密码");
    // The ASSERT makes sure the stored text differs from the secret, otherwise the false case
    // below would prove nothing.
    const QString stored = EncryptText(secret, 3);
    ASSERT_NE(stored, secret);
    const QString text = QStringLiteral("[srv]h[/srv][pass]%1[/pass]").arg(stored);
    EXPECT_EQ(TSmtpEx::StrToSmtpParams(text, true).PassWord, secret);
    EXPECT_EQ(TSmtpEx::StrToSmtpParams(text, false).PassWord, stored);
}

// The cases expect: when the part before '&' has no '@' it is the login and the rest is the
// address; when it is the address, the rest is the display name, used in From and Reply-To.
TEST(SmtpSender, DisplayNameAfterAmpersand)
{
    struct Case {
        const char *name;
        QString username;
        QString displayName;
        QString login, envelope, from, replyTo;
    };
    const QString longName(200, QLatin1Char('n'));
    // In the first case the display name field is not used, and the blanks around the username are
    // dropped.
    const Case cases[] = {
        // account name & full address: the login uses the account, the message the address
        {"account&address", QStringLiteral(" admin&boss@example.com "), QStringLiteral("ignored"),
         QStringLiteral("admin"), QStringLiteral("boss@example.com"), QStringLiteral("boss@example.com"),
         QStringLiteral("boss@example.com")},
        // address & plain name: the name goes before the address, and replies go to both
        {"address&name",
         QStringLiteral("a@example.com&张三"),
         {},
         QStringLiteral("a@example.com"),
         QStringLiteral("a@example.com"),
         QStringLiteral("张三 <a@example.com>"),
         QStringLiteral("张三 <a@example.com>")},
        {"address alone",
         QStringLiteral("a@example.com"),
         {},
         QStringLiteral("a@example.com"),
         QStringLiteral("a@example.com"),
         QStringLiteral("a@example.com"),
         QStringLiteral("a@example.com")},
        {"display name field", QStringLiteral("a@example.com"), QStringLiteral("Office"),
         QStringLiteral("a@example.com"), QStringLiteral("a@example.com"), QStringLiteral("Office <a@example.com>"),
         QStringLiteral("Office <a@example.com>")},
        {"name cut at 128",
         QStringLiteral("a@example.com&") + longName,
         {},
         QStringLiteral("a@example.com"),
         QStringLiteral("a@example.com"),
         longName.left(128) + QStringLiteral(" <a@example.com>"),
         longName.left(128) + QStringLiteral(" <a@example.com>")},
    };
    // Each case gets a new TSmtpEx, so nothing from an earlier username carries over.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSmtpEx smtp;
        TSmtpParams p;
        p.Username = c.username;
        p.FromDisplayName = c.displayName;
        smtp.SetSmtpSrvParams(p);
        // The login, the envelope sender and the two header texts are compared separately, since
        // the cases expect them to differ.
        EXPECT_EQ(smtp.UserName(), c.login);
        EXPECT_EQ(smtp.EnvelopeFrom(), c.envelope);
        EXPECT_EQ(smtp.FromHeaderText(), c.from);
        EXPECT_EQ(smtp.ReplyToText(), c.replyTo);
    }
}

TEST(SmtpHeaders, ChineseSubjectIsEncodedAsUtf8Words)
{
    const QString subject = QStringLiteral("文档管理系统邮件测试消息");
    EXPECT_EQ(mime::EncodeHeaderText(subject), "=?UTF-8?B?" + subject.toUtf8().toBase64() + "?=");

    // A long subject with a character outside the basic plane: several words, none over 75
    // characters, no character split between two of them.
    const QString longSubject = subject.repeated(4) + QStringLiteral(" 😀 ") + QStringLiteral("版本");
    bool valid = false;
    const QByteArray encoded = mime::EncodeHeaderText(longSubject);
    EXPECT_GT(encoded.count("=?UTF-8?B?"), 2);
    EXPECT_EQ(decodeWords(encoded, &valid), longSubject);
    EXPECT_TRUE(valid) << encoded.constData();

    // Text of plain ASCII is left as it is, without encoding.
    EXPECT_EQ(mime::EncodeHeaderText(QStringLiteral("Plain subject")), "Plain subject");
    // A line break cannot start a header of its own.
    EXPECT_EQ(mime::EncodeHeaderText(QStringLiteral("a\r\nBcc: x@y")), "a  Bcc: x@y");
}

TEST(SmtpHeaders, MessageCarriesEncodedSubjectAndTitleDefault)
{
    TSmtpEx smtp;
    TSmtpParams p;
    p.Username = QStringLiteral("a@example.com&张三");
    smtp.SetSmtpSrvParams(p);
    const QString subject = QStringLiteral("文档管理系统邮件测试消息");
    // Recipients separated by ';' come out in To separated by commas, one per folded line, with
    // the quoted display name kept.
    const QByteArray m = smtp.BuildMessage(QStringLiteral("b@example.com; \"Dr. C\" <c@example.com>"), {}, subject,
                                           QStringLiteral("<p>正文</p>"), {});
    bool valid = false;
    EXPECT_EQ(decodeWords(headerOf(m, "Subject"), &valid), subject);
    EXPECT_EQ(headerOf(m, "From"), "=?UTF-8?B?" + QStringLiteral("张三").toUtf8().toBase64() + "?= <a@example.com>");
    EXPECT_EQ(headerOf(m, "To"), "b@example.com,\n\"Dr. C\" <c@example.com>");
    EXPECT_EQ(headerOf(m, "Content-Type"), "text/html; charset=utf-8");
    // Everything after the blank line is the body as base64 of its UTF-8 HTML.
    EXPECT_EQ(QByteArray::fromBase64(m.mid(m.indexOf("\r\n\r\n") + 4)), QStringLiteral("<p>正文</p>").toUtf8());

    // A subject of only blanks is replaced by "Title".
    EXPECT_EQ(headerOf(smtp.BuildMessage(QStringLiteral("b@example.com"), {}, QStringLiteral("  "), {}, {}), "Subject"),
              "Title");
    // An empty body: the message is the text type with nothing in it.
    const QByteArray empty = smtp.BuildMessage(QStringLiteral("b@example.com"), {}, QStringLiteral("s"), {}, {});
    EXPECT_TRUE(empty.endsWith("Content-Type: text/html; charset=utf-8\r\n\r\n"));
}

TEST(SmtpSend, WrongSettingsAreRefusedBeforeConnecting)
{
    struct Case {
        const char *name;
        QString host;
        int port;
        QString user;
        QString recipients;
        const char *error;
    };
    // Each setting is checked on its own, with the other fields valid, so the expected text names
    // exactly that check.
    const Case cases[] = {
        {"no host", QStringLiteral("  "), 25, QStringLiteral("a@b.c"), QStringLiteral("x@y.z"), "Incorrect SMPT host"},
        {"port 0", QStringLiteral("h"), 0, QStringLiteral("a@b.c"), QStringLiteral("x@y.z"), "Incorrect SMPT port"},
        {"no user", QStringLiteral("h"), 25, QStringLiteral(" "), QStringLiteral("x@y.z"), "SMPT Email is Error"},
        {"no recipient", QStringLiteral("h"), 25, QStringLiteral("a@b.c"), QStringLiteral("  "),
         "Recipient can not be empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TSmtpEx smtp;
        QStringList log;
        smtp.FOnSmtpLog = [&log](TSmtpEx *, const QString &m) { log << m; };
        // The expected errors are the English texts, so the language is set before sending.
        smtp.SetLanguage(HSL_ENG);
        TSmtpParams p;
        p.Host = c.host;
        p.Port = c.port;
        p.Username = c.user;
        smtp.SetSmtpSrvParams(p);
        try {
            smtp.SendEx(c.recipients, {}, {}, QStringLiteral("t"), QStringLiteral("b"));
            ADD_FAILURE() << "no error";
        } catch (const OvError &e) {
            EXPECT_EQ(e.text(), QString::fromUtf8(c.error));
        }
        // The connect step never reaches the log, showing the check ran before any connection was
        // tried.
        EXPECT_FALSE(log.contains(smtp.WLS_Connect));
    }
    // A recipient that could end the command line or a header is no address.
    TSmtpEx smtp;
    TSmtpParams p;
    p.Host = QStringLiteral("h");
    p.Username = QStringLiteral("a@b.c");
    smtp.SetSmtpSrvParams(p);
    // CR LF in a recipient would start a new SMTP command; it must raise ConversionError instead.
    EXPECT_THROW(smtp.SendEx(QStringLiteral("x@y.z\r\nRCPT TO:evil@z"), {}, {}, {}, {}), ConversionError);
}

TEST(SmtpSend, LogTextsInBothLanguages)
{
    TSmtpEx smtp;
    // A new TSmtpEx uses the Chinese texts until SetLanguage is called.
    EXPECT_EQ(smtp.WLS_Connect, QStringLiteral("开始连接SMTP服务器, 请等候...")); // Chinese until set
    smtp.SetLanguage(HSL_ENG);
    EXPECT_EQ(smtp.WLS_Init, QStringLiteral("Parameter initialization"));
    EXPECT_EQ(smtp.WLS_SendOver, QStringLiteral("Sent successfully"));
    // Switching back restores the Chinese texts, so the language can change in both directions.
    smtp.SetLanguage(HSL_CN);
    EXPECT_EQ(smtp.WLS_StartSendMail, QStringLiteral("开始发送邮件"));
}
