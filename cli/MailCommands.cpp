/*
 * Runs "ovc mailtest": it checks and parses the options, fills a TSmtpParams block and asks for a
 * password when a login is wanted. It then sets up a TSmtpEx with the chosen language, TLS option
 * and a log callback that prints each step, and sends one message. Repeatable "--attach" arguments
 * are taken out before the shared Args parser sees the rest. While the message is sent, an
 * interrupt handler aborts the SMTP session and turns the result into 130. An OvError thrown by
 * the send stops the interrupt watch and ends in Fail.
 */
#include "cli/MailCommands.h"

#include "cli/Args.h"
#include "cli/CliCommon.h"
#include "cli/Terminal.h"
#include "foundation/ClientConfig.h"
#include "foundation/Errors.h"
#include "foundation/Texts.h"
#include "mail/Smtp.h"
#include "platform/Terminal.h"

#include <atomic>

namespace ov::cli {

namespace {

// Printed unchanged for "--help"; "ovc help mailtest" also lands here because commandHelp passes
// "--help" to RunMailTest.
const char kHelp[] = R"(usage: ovc mailtest --host HOST [--port PORT] [--auth 0|1|2] --from ADDRESS
                    [--user ACCOUNT --password-stdin] --to ADDRESS[,ADDRESS...]
                    [--subject TEXT] [--body TEXT] [--attach FILE]...
                    [--tls-ca FILE | --tls-pin SHA256 | --tls-no-verify] [--implicit-tls]

Sends a test message through the mail server, as the mail test window does, and prints every
step. --auth: 0 no login (a server that asks for none), 1 login (default), 2 a secure connection (STARTTLS; TLS from the start
on port 465) with login. --port defaults to 25. --from may carry a display name after "&"
("sender@example.com&Name"); with --user the login uses ACCOUNT and the message comes from
ADDRESS. The password is read from the first line of standard input (--password-stdin) or asked
on the terminal. The server's certificate is checked against the system store, or the CA file,
or the pinned SHA-256 fingerprint of the configuration (MailTlsCaFile, MailTlsPin) unless an
option names them; --tls-no-verify turns the check off for a test server. --implicit-tls speaks
TLS from the first byte on a port other than 465.
)";

// Used only when --subject or --body is absent; Tr picks the text for the language chosen further
// down, which is only ever HSL_CN or HSL_ENG.
constexpr BiText kTestSubject{"文档管理系统邮件测试消息", "E-mail test message from Document Management System"};
constexpr BiText kTestBody{
    "在测试您的SMTP设置时, 文档管理系统会自动发送该电子邮件。",
    "The document management system will automatically send an e-mail message while testing your SMTP settings."};

} // namespace

int RunMailTest(const QStringList &args)
{
    // The check runs before any parsing and looks at every argument, so either word in any
    // position shows the help and sends nothing.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("help"))) {
        Out() << kHelp;
        Out().flush();
        return 0;
    }
    // "--attach" may come more than once: take those out before the parser sees them.
    QStringList rest;
    // Each "--attach" takes the next argument as a file, whatever it looks like. Example:
    // ["--attach", "a.pdf", "--host", "h"] gives attachments ["a.pdf"] and rest ["--host", "h"]. A
    // trailing "--attach" with nothing after it is a usage error.
    QStringList attachments;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--attach")) {
            if (i + 1 >= args.size())
                return Usage(QStringLiteral("--attach needs a file"), QStringLiteral("ovc mailtest --help"));
            attachments << args[++i];
        } else {
            rest << args[i];
        }
    }
    // The first list names the options that take a value and the second names the flags; "attach"
    // is absent because it was removed above.
    const Args a(rest,
                 {QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("auth"), QStringLiteral("from"),
                  QStringLiteral("user"), QStringLiteral("to"), QStringLiteral("subject"), QStringLiteral("body"),
                  QStringLiteral("tls-ca"), QStringLiteral("tls-pin")},
                 {QStringLiteral("password-stdin"), QStringLiteral("tls-no-verify"), QStringLiteral("implicit-tls")});
    const QString help = QStringLiteral("ovc mailtest --help");
    if (!a.ok())
        return Usage(a.error(), help);
    if (!a.positionals().isEmpty())
        return Usage(QStringLiteral("unexpected argument '%1'").arg(a.positionals().first()), help);
    // Trimmed, so an option given as blanks counts as missing.
    if (a.value(QStringLiteral("host")).trimmed().isEmpty() || a.value(QStringLiteral("from")).trimmed().isEmpty() ||
        a.value(QStringLiteral("to")).trimmed().isEmpty())
        return Usage(QStringLiteral("--host, --from and --to are needed"), help);

    TSmtpParams p;
    bool ok = true;
    p.Host = a.value(QStringLiteral("host"));
    // ok stays true when --port is absent, because the default 25 needs no conversion. "abc"
    // clears ok, and "0" or "70000" fail the range check.
    p.Port = a.has(QStringLiteral("port")) ? a.value(QStringLiteral("port")).toInt(&ok, 10) : 25;
    if (!ok || p.Port <= 0 || p.Port > 65535)
        return Usage(QStringLiteral("--port must be a number from 1 to 65535"), help);
    // ok is reused here. An absent --auth leaves it untouched and takes SAT_DEFAULT; any number
    // outside SAT_NONE..SAT_TLS is refused.
    p.AuthType = a.has(QStringLiteral("auth")) ? a.value(QStringLiteral("auth")).toInt(&ok, 10) : SAT_DEFAULT;
    if (!ok || p.AuthType < SAT_NONE || p.AuthType > SAT_TLS)
        return Usage(QStringLiteral("--auth must be 0, 1 or 2"), help);
    const QString from = a.value(QStringLiteral("from")).trimmed();
    const QString user = a.value(QStringLiteral("user")).trimmed();
    // With --user the login name is built as "ACCOUNT&ADDRESS", so a second '&' in either part
    // would make the split ambiguous. Example: --user acct --from a@b gives "acct&a@b". Without
    // --user, --from is passed through with its optional "&Name".
    if (!user.isEmpty() && (from.contains(QLatin1Char('&')) || user.contains(QLatin1Char('&'))))
        return Usage(QStringLiteral("with --user, --from is the address alone"), help);
    p.Username = user.isEmpty() ? from : user + QLatin1Char('&') + from;
    // Counts how many of the three TLS options were given; more than one is a usage error.
    const int tlsChoices = int(a.has(QStringLiteral("tls-ca"))) + int(a.has(QStringLiteral("tls-pin"))) +
                           int(a.has(QStringLiteral("tls-no-verify")));
    if (tlsChoices > 1)
        return Usage(QStringLiteral("--tls-ca, --tls-pin and --tls-no-verify exclude each other"), help);

    if (p.AuthType != SAT_NONE) {
        const QString account = user.isEmpty() ? from.section(QLatin1Char('&'), 0, 0) : user;
        if (a.has(QStringLiteral("password-stdin"))) {
            if (!ReadLineFromStdin(p.PassWord))
                return Fail(QStringLiteral("no password on standard input"));
        } else if (!ReadPasswordFromTerminal(QStringLiteral("Password for %1: ").arg(account), p.PassWord)) {
            return Fail(QStringLiteral("no terminal to ask for the password: use --password-stdin, or --auth 0 "
                                       "for a mail server without login"));
        }
    }

    // Any configured language other than HSL_CN falls back to English for both the SMTP texts and
    // the default subject and body.
    const THS_Language language = ClientConfig().SysLanguage() == HSL_CN ? HSL_CN : HSL_ENG;
    TSmtpEx smtp;
    smtp.SetLanguage(language);
    smtp.SetSmtpSrvParams(p);
    // Each branch starts from a default TlsOptions and changes one field, so only the chosen
    // option differs from the defaults. With none of the options given, FTls keeps whatever the
    // object holds after SetSmtpSrvParams.
    if (a.has(QStringLiteral("tls-ca"))) {
        smtp.FTls = TlsOptions{};
        smtp.FTls.caFile = a.value(QStringLiteral("tls-ca"));
    } else if (a.has(QStringLiteral("tls-pin"))) {
        smtp.FTls = TlsOptions{};
        smtp.FTls.pinnedSha256 = a.value(QStringLiteral("tls-pin"));
    } else if (a.has(QStringLiteral("tls-no-verify"))) {
        smtp.FTls = TlsOptions{};
        smtp.FTls.verify = false;
    }
    if (a.has(QStringLiteral("implicit-tls")))
        smtp.ImplicitTls = true;
    // Every log line of the SMTP session goes to standard output through TerminalText as it
    // happens.
    smtp.FOnSmtpLog = [](TSmtpEx *, const QString &msg) { Out() << TerminalText(msg) << Qt::endl; };
    const QString subject =
        a.has(QStringLiteral("subject")) ? a.value(QStringLiteral("subject")) : Tr(kTestSubject, language);
    const QString body = a.has(QStringLiteral("body")) ? a.value(QStringLiteral("body")) : Tr(kTestBody, language);

    // The flag is atomic because the interrupt handler sets it while SSLSend is still running.
    std::atomic<bool> interrupted{false};
    WatchInterrupts(
        [&smtp, &interrupted] {
            interrupted = true;
            smtp.Abort();
        },
        130);
    int code = 1;
    try {
        // The recipients go in as the raw --to text, and the two empty strings fill SSLSend's next
        // two parameters. A true result maps to 0 and false maps to 1.
        code = smtp.SSLSend(a.value(QStringLiteral("to")), QString(), QString(), subject, body, attachments) ? 0 : 1;
    } catch (const OvError &e) {
        // The watch stops before returning, because the handler captures smtp and interrupted by
        // reference and both die with this function.
        StopWatchingInterrupts();
        return Fail(e.text());
    }
    StopWatchingInterrupts();
    // Checked after the send returns, so a send broken by Smtp.Abort() reports 130 rather than the
    // failure code it produced.
    if (interrupted)
        return 130;
    return code;
}

} // namespace ov::cli
