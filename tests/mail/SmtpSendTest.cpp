// Sending through a real SMTP server on a loopback port: plain, STARTTLS with a test CA, AUTH,
// and the failures a user meets (refused password, refused certificate, server down), through
// the core and through "ovc mailtest".
#include "foundation/Errors.h"
#include "mail/Smtp.h"
#include "tests/mail/MailServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

using namespace ov;
using namespace ov::test;

namespace {

// The password holds non-ASCII characters and is searched for in every log and error to show it
// never appears there.
const QString kPassword = QStringLiteral("Pa55-秘密-word");
const QString kSubject = QStringLiteral("文档管理系统邮件测试消息");

// One send's result: ok as SSLSend returned it, the text of an OvError, and all log lines each
// ending in '\n'.
struct Sent {
    bool ok = false;
    QString error;
    QString log;
};

Sent send(const TSmtpParams &p, const TlsOptions &tls = {}, const QStringList &attachments = {},
          const QString &to = QStringLiteral("rcpt@example.com"), bool implicitTls = false,
          THS_Language language = HSL_ENG)
{
    // A fresh TSmtpEx per send, so state from an earlier case cannot leak into the next.
    TSmtpEx smtp;
    smtp.SetLanguage(language);
    smtp.FTls = tls;
    Sent r;
    smtp.FOnSmtpLog = [&r](TSmtpEx *, const QString &m) { r.log += m + QLatin1Char('\n'); };
    smtp.SetSmtpSrvParams(p);
    // Set after SetSmtpSrvParams, which sets ImplicitTls from the port; the test server's port is
    // not 465, so implicit TLS has to be forced here.
    if (implicitTls)
        smtp.ImplicitTls = true;
    // An OvError leaves ok false and keeps its text; any other exception goes up to gtest and
    // fails the test.
    try {
        r.ok = smtp.SSLSend(to, {}, {}, kSubject, QStringLiteral("<p>测试正文</p>"), attachments);
    } catch (const OvError &e) {
        r.error = e.text();
    }
    return r;
}

TSmtpParams params(quint16 port, int auth, const QString &user, const QString &password = kPassword)
{
    TSmtpParams p;
    // The test server listens on the loopback address only, so the host is always 127.0.0.1.
    p.Host = QStringLiteral("127.0.0.1");
    p.Port = port;
    p.AuthType = auth;
    p.Username = user;
    p.PassWord = password;
    return p;
}

TlsOptions caFile(const MailServer &server)
{
    TlsOptions o;
    // Trusts exactly the server's self-signed certificate; everything else in TlsOptions keeps its
    // default.
    o.caFile = server.tls().certFile;
    return o;
}

} // namespace

TEST(MailSend, PlainMessageArrivesWithItsHeadersAndSteps)
{
    MailServer server({});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    QTemporaryDir dir;
    const QString attachment = dir.filePath(QStringLiteral("报告.txt"));
    WriteFileBytes(attachment, "attached data");
    // This file is never created, so it tests an attachment that is missing.
    const QString missing = dir.filePath(QStringLiteral("gone.txt"));

    // The missing file comes first, so skipping it must not keep the real attachment from being
    // sent.
    const Sent r = send(params(server.port(), SAT_NONE, QStringLiteral("a@example.com&张三")), {},
                        {missing, attachment}, QStringLiteral("rcpt@example.com, Other <other@example.com>"));
    ASSERT_TRUE(r.ok) << r.error.toStdString() << r.log.toStdString();
    const QJsonObject m = server.waitForMessage(1);
    ASSERT_FALSE(m.isEmpty());
    EXPECT_EQ(m[QStringLiteral("mail_from")].toString(), QStringLiteral("a@example.com"));
    // Two addresses in one comma-separated string become two envelope recipients.
    EXPECT_EQ(m[QStringLiteral("rcpt_tos")].toArray().size(), 2);
    EXPECT_EQ(m[QStringLiteral("subject")].toString(), kSubject);
    EXPECT_EQ(m[QStringLiteral("from")].toString(), QStringLiteral("张三 <a@example.com>"));
    EXPECT_FALSE(m[QStringLiteral("tls")].toBool());
    const QJsonArray parts = m[QStringLiteral("parts")].toArray();
    ASSERT_EQ(parts.size(), 2); // the missing file is left out
    EXPECT_EQ(parts[0].toObject()[QStringLiteral("text")].toString(), QStringLiteral("<p>测试正文</p>"));
    EXPECT_EQ(parts[1].toObject()[QStringLiteral("filename")].toString(), QStringLiteral("报告.txt"));
    EXPECT_EQ(parts[1].toObject()[QStringLiteral("text")].toString(), QStringLiteral("attached data"));

    // The steps in their order, the missing attachment named.
    const QStringList steps{QStringLiteral("Parameter initialization"),
                            QStringLiteral("Host=127.0.0.1 Port=%1 Account=a@example.com").arg(server.port()),
                            QStringLiteral("\"%1\" not exists").arg(missing),
                            QStringLiteral("Connecting SMTP server..."),
                            QStringLiteral("Start sending"),
                            QStringLiteral("Sent successfully")};
    // Each step is searched from where the previous one was found, which checks their order; max
    // keeps "at" from going back to -1 after a missing step, so later steps are still checked.
    qsizetype at = 0;
    for (const QString &step : steps) {
        const qsizetype found = r.log.indexOf(step, at);
        EXPECT_GE(found, 0) << step.toStdString() << " in\n" << r.log.toStdString();
        at = std::max(at, found);
    }
}

TEST(MailSend, LoginPlainOrEncrypted)
{
    struct Case {
        const char *name;
        bool starttls;
        bool implicitTls;
        int auth;
        QString username;
        QString login;
        QString from;
    };
    // The second case needs the login "bob" taken from "account&address"; the server demands that
    // exact login, so a wrong split would be refused.
    const Case cases[] = {
        {"default login", false, false, SAT_DEFAULT, QStringLiteral("bob@example.com"),
         QStringLiteral("bob@example.com"), QStringLiteral("bob@example.com")},
        {"STARTTLS, account & address", true, false, SAT_TLS, QStringLiteral("bob&boss@example.com"),
         QStringLiteral("bob"), QStringLiteral("boss@example.com")},
        {"TLS from the first byte", false, true, SAT_TLS, QStringLiteral("bob@example.com&Bob"),
         QStringLiteral("bob@example.com"), QStringLiteral("Bob <bob@example.com>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case, each demanding c.login with kPassword, and TLS as the case asks.
        MailServer server({c.starttls, c.implicitTls, c.login, kPassword});
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        const bool tls = c.starttls || c.implicitTls;
        // Only TLS cases trust the test CA; implicit TLS is passed through because the port alone
        // would not turn it on.
        const Sent r = send(params(server.port(), c.auth, c.username), tls ? caFile(server) : TlsOptions{}, {},
                            QStringLiteral("rcpt@example.com"), c.implicitTls);
        ASSERT_TRUE(r.ok) << r.error.toStdString() << r.log.toStdString();
        const QJsonObject m = server.waitForMessage(1);
        ASSERT_FALSE(m.isEmpty());
        EXPECT_EQ(m[QStringLiteral("login")].toString(), c.login);
        EXPECT_EQ(m[QStringLiteral("tls")].toBool(), tls);
        EXPECT_EQ(m[QStringLiteral("from")].toString(), c.from);
        EXPECT_EQ(m[QStringLiteral("reply_to")].toString(), c.from);
        // The secure-connection step appears in the log only when TLS was used.
        EXPECT_EQ(r.log.contains(QStringLiteral("Secure connection established")), tls) << r.log.toStdString();
        EXPECT_FALSE(r.log.contains(kPassword));
    }
}

TEST(MailSend, FailuresGiveAClearReasonAndNoResult)
{
    // One server demands STARTTLS and a login, one speaks plain SMTP without STARTTLS, and one
    // port has nothing listening.
    MailServer tlsServer({true, false, QStringLiteral("bob"), kPassword});
    ASSERT_TRUE(tlsServer.start()) << tlsServer.error().toStdString();
    MailServer plainServer({});
    ASSERT_TRUE(plainServer.start()) << plainServer.error().toStdString();
    const quint16 down = UnusedPort();
    TlsOptions noVerify;
    noVerify.verify = false;

    struct Case {
        const char *name;
        TSmtpParams p;
        TlsOptions tls;
        QString error; // empty: sent
    };
    // Only the last case should send; every other case expects an error containing the given text.
    const Case cases[] = {
        {"refused password", params(tlsServer.port(), SAT_TLS, QStringLiteral("bob"), QStringLiteral("wrong")),
         caFile(tlsServer), QStringLiteral("refused the login of bob")},
        {"certificate not trusted", params(tlsServer.port(), SAT_TLS, QStringLiteral("bob")), TlsOptions{},
         QStringLiteral("the server's certificate was refused: self-signed certificate")},
        {"wrong pin", params(tlsServer.port(), SAT_TLS, QStringLiteral("bob")),
         TlsOptions{true, {}, QString(64, QLatin1Char('A'))}, QStringLiteral("does not match the pinned fingerprint")},
        {"server down", params(down, SAT_NONE, QStringLiteral("a@example.com")), TlsOptions{},
         QStringLiteral("Cannot connect to the mail server 127.0.0.1:%1").arg(down)},
        {"no STARTTLS offered", params(plainServer.port(), SAT_TLS, QStringLiteral("a@example.com")), TlsOptions{},
         QStringLiteral("does not offer a secure connection")},
        {"verification switched off", params(tlsServer.port(), SAT_TLS, QStringLiteral("bob")), noVerify, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case connects afresh with its own settings and TLS options.
        const Sent r = send(c.p, c.tls);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(r.ok) << r.error.toStdString();
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
            // A failed send must not log the success step.
            EXPECT_FALSE(r.log.contains(QStringLiteral("Sent successfully")));
        }
        EXPECT_FALSE(r.log.contains(kPassword));
        EXPECT_FALSE(r.error.contains(kPassword));
    }
    // Of the cases only "verification switched off" delivers to the TLS server, and the plain
    // server, which offers no STARTTLS, gets nothing.
    EXPECT_EQ(tlsServer.messageCount(), 1);
    EXPECT_EQ(plainServer.messageCount(), 0);
}

TEST(MailSend, ChineseWindowsGetTheRefusalInChinese)
{
    const quint16 down = UnusedPort();
    // HSL_CN makes the error text Chinese, including the reason for the refused connection.
    const Sent r = send(params(down, SAT_NONE, QStringLiteral("a@example.com")), {}, {},
                        QStringLiteral("rcpt@example.com"), false, HSL_CN);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("无法连接邮件服务器 127.0.0.1:%1：连接被拒绝").arg(down));
}

TEST(MailSend, SenderCannotSmuggleCommands)
{
    MailServer server({});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // One form adds CR LF after the address, the other closes the angle bracket early and then
    // adds CR LF; both must be refused as bad addresses.
    for (const QString &from : {QStringLiteral("a@example.com\r\nRCPT TO:<evil@example.com>"),
                                QStringLiteral("a@example.com>\r\nRCPT TO:<evil@example.com")}) {
        const Sent r = send(params(server.port(), SAT_NONE, from), {}, {}, QStringLiteral("rcpt@example.com"));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("Incorrect e-mail address"))) << r.error.toStdString();
    }
    // Neither attempt may reach the server with a message.
    EXPECT_EQ(server.messageCount(), 0);
}

TEST(MailSend, OvcMailtestWithoutLoginNeedsNoPassword)
{
    MailServer server({});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto run = [&](const QStringList &extra) {
        QProcess ovc;
        // With stdin on the null device ovc has no terminal and no password to read.
        ovc.setStandardInputFile(QProcess::nullDevice());
        ovc.start(QStringLiteral(OVC_BINARY),
                  QStringList{QStringLiteral("mailtest"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--from"),
                              QStringLiteral("boss@example.com"), QStringLiteral("--to"),
                              QStringLiteral("rcpt@example.com")} +
                      extra);
        EXPECT_TRUE(ovc.waitForFinished(60000));
        return std::make_pair(ovc.exitCode(), QString::fromUtf8(ovc.readAllStandardError()));
    };
    // Without a terminal the default login cannot ask; the error names the way out.
    const auto [askCode, askErr] = run({});
    EXPECT_EQ(askCode, 1);
    EXPECT_TRUE(askErr.contains(QStringLiteral("--auth 0"))) << askErr.toStdString();
    EXPECT_EQ(server.messageCount(), 0);
    // "--auth 0" means no login, so the same command now sends with exit code 0.
    const auto [code, err] = run({QStringLiteral("--auth"), QStringLiteral("0")});
    EXPECT_EQ(code, 0) << err.toStdString();
    EXPECT_EQ(server.messageCount(), 1);
}

TEST(MailSend, OvcMailtestSendsWithPasswordFromStdin)
{
    MailServer server({true, false, QStringLiteral("bob"), kPassword});
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto run = [&](const QString &password, const QStringList &extra) {
        QProcess ovc;
        ovc.start(QStringLiteral(OVC_BINARY),
                  QStringList{QStringLiteral("mailtest"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--port"), QString::number(server.port()), QStringLiteral("--auth"),
                              QStringLiteral("2"), QStringLiteral("--from"), QStringLiteral("boss@example.com"),
                              QStringLiteral("--user"), QStringLiteral("bob"), QStringLiteral("--password-stdin"),
                              QStringLiteral("--to"), QStringLiteral("rcpt@example.com")} +
                      extra);
        // One line with the password and then end of input, as "--password-stdin" reads it.
        ovc.write((password + QLatin1Char('\n')).toUtf8());
        ovc.closeWriteChannel();
        EXPECT_TRUE(ovc.waitForFinished(60000));
        return std::make_tuple(ovc.exitCode(), QString::fromUtf8(ovc.readAllStandardOutput()),
                               QString::fromUtf8(ovc.readAllStandardError()));
    };
    // Trusts the server's certificate through "--tls-ca"; the message must arrive with login "bob"
    // and the given sender.
    const auto [code, out, err] = run(kPassword, {QStringLiteral("--tls-ca"), server.tls().certFile});
    EXPECT_EQ(code, 0) << out.toStdString() << err.toStdString();
    const QJsonObject m = server.waitForMessage(1);
    EXPECT_EQ(m[QStringLiteral("login")].toString(), QStringLiteral("bob"));
    EXPECT_EQ(m[QStringLiteral("from")].toString(), QStringLiteral("boss@example.com"));
    // The password must not be echoed to standard output.
    EXPECT_FALSE(out.contains(kPassword));

    // A wrong password fails with exit code 1 and an error that names the refused user.
    const auto [badCode, badOut, badErr] =
        run(QStringLiteral("wrong"), {QStringLiteral("--tls-ca"), server.tls().certFile});
    EXPECT_EQ(badCode, 1);
    EXPECT_TRUE(badErr.contains(QStringLiteral("bob"))) << badErr.toStdString();
    // Without "--tls-ca" the self-signed certificate is refused and the error says so.
    const auto [certCode, certOut, certErr] = run(kPassword, {});
    EXPECT_EQ(certCode, 1);
    EXPECT_TRUE(certErr.contains(QStringLiteral("self-signed"))) << certErr.toStdString();
    // Only the first of the three runs delivered a message.
    EXPECT_EQ(server.messageCount(), 1);
}
