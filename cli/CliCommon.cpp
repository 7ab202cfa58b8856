/*
 * Implements what every ovc command shares: two streams on standard output and error built on
 * first use, the escaping that makes outside text safe to print, and the failure exits. Fail,
 * FailFor and ItemsExit all consult UnreachableText, so a connect failure recorded by
 * LastConnectFailure decides both the message and the exit code. Report writes the item lines as
 * tab-separated text or JSON, chosen by one file-wide flag that SetJsonOutput must set before the
 * first Report. Folder and file arguments given as numbers are taken as they are, and paths go to
 * a PathResolver.
 */
#include "cli/CliCommon.h"

#include "foundation/ClientConfig.h"
#include "foundation/Texts.h"
#include "protocol/NetStream.h"

#include <QJsonDocument>

namespace ov::cli {

QTextStream &Out()
{
    // A function-local static, so the stream is built on first use and every caller shares one
    // buffer; callers end their lines with Qt::endl, which flushes it.
    static QTextStream s(stdout);
    return s;
}

QTextStream &Err()
{
    static QTextStream s(stderr);
    return s;
}

namespace {

bool needsEscape(char16_t u)
{
    // Tests single UTF-16 code units only; surrogates are judged in appendEscaped, which sees the
    // neighbouring unit.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F)                            // C0, DEL, C1
           || u == 0x061C || u == 0x200E || u == 0x200F                    // bidirectional marks
           || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) // embeddings, overrides, isolates
           || u == 0x2028 || u == 0x2029;                                  // line and paragraph separators
}

void appendEscaped(QString &out, const QString &text, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        const char16_t u = text[i].unicode();
        // A valid high-low pair is one character outside the BMP and is copied whole. The i + 1 <
        // to check keeps a pair split by the range end from being joined with text past it, so a
        // high surrogate at to - 1 is escaped as lone.
        if (QChar::isHighSurrogate(u) && i + 1 < to && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
        // Lone surrogates are not covered by needsEscape and are sent to the escapes here.
        if (!needsEscape(u) && !QChar::isSurrogate(u)) {
            out += text[i];
            continue;
        }
        switch (u) {
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (u < 0x100)
                out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
            else
                out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        }
    }
}

} // namespace

QString TerminalText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    appendEscaped(out, text, 0, text.size());
    return out;
}

QString TerminalLines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    // Each run between breaks is escaped on its own and the break is written as one real LF. A CR
    // directly followed by LF is one break, so "a\r\nb" gives "a\nb", while "a\r\rb" gives two
    // line ends.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        appendEscaped(out, text, start, i);
        out += QLatin1Char('\n');
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // The tail after the last break gets no line end of its own, so a text ending in a break ends
    // in exactly one LF.
    appendEscaped(out, text, start, text.size());
    return out;
}

QString UnreachableText()
{
    // Empty when no connect failure is recorded; callers treat the empty result as "the server was
    // reached".
    const std::optional<ConnectFailure> failure = LastConnectFailure();
    if (!failure)
        return {};
    static const BiText kCannotConnect{"无法连接 %1：%2", "cannot connect to %1: %2"};
    static const struct {
        const char *reason;
        BiText text;
    } kReasons[] = {{"refused", {"连接被拒绝", "refused"}},
                    {"timed out", {"连接超时", "timed out"}},
                    {"unknown host", {"未知的主机", "unknown host"}}};
    const THS_Language language = ClientConfig().SysLanguage();
    QString reason = failure->reason;
    // Only the three known reasons are translated into the configured language; any other reason
    // is shown as it came.
    for (const auto &r : kReasons) {
        if (reason == QLatin1String(r.reason))
            reason = Tr(r.text, language);
    }
    return Tr(kCannotConnect, language).arg(failure->server, reason);
}

int Fail(const QString &text)
{
    const QString unreachable = UnreachableText();
    // The connection message replaces the caller's text, so every command reports an unreachable
    // server in one form.
    Err() << "ovc: " << TerminalLines(unreachable.isEmpty() ? text : unreachable) << Qt::endl;
    return unreachable.isEmpty() ? exitcode::Failed : exitcode::Connection;
}

int FailFor(const QString &subject, const QString &text)
{
    const QString unreachable = UnreachableText();
    Err() << "ovc: " << TerminalText(subject) << ": " << TerminalLines(unreachable.isEmpty() ? text : unreachable)
          << Qt::endl;
    return unreachable.isEmpty() ? exitcode::Failed : exitcode::Connection;
}

int FailNetwork(const QString &text)
{
    // A server that answers with a broken or slow answer was reached: that is a plain failure.
    if (!text.contains(QLatin1String("TLS connection to ")))
        return Fail(text);
    Fail(text);
    return exitcode::Connection;
}

// For example, done 3 and failed 0 gives 0, done 0 and failed 2 gives failedCode, and done 1 and
// failed 1 gives 4. A recorded connect failure gives 5 whenever anything failed.
int ItemsExit(int done, int failed, int failedCode)
{
    if (failed == 0)
        return exitcode::Success;
    if (!UnreachableText().isEmpty())
        return exitcode::Connection;
    return done > 0 ? exitcode::Partial : failedCode;
}

void PrintJson(const QJsonObject &object)
{
    Out() << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << Qt::endl;
}

void PrintJson(const QJsonArray &array)
{
    Out() << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) << Qt::endl;
}

namespace {
// Starts false, so output is text until SetJsonOutput(true).
bool jsonOutput = false;
}

void SetJsonOutput(bool on)
{
    jsonOutput = on;
}

bool JsonOutput()
{
    return jsonOutput;
}

void Report(const char *action, std::int64_t key, const QString &path)
{
    if (jsonOutput) {
        QJsonObject line{{QStringLiteral("action"), QLatin1String(action)}, {QStringLiteral("path"), path}};
        // A key of 0 means none: it is left out of the JSON object, and the text line then has
        // only two fields.
        if (key != 0)
            line.insert(QStringLiteral("key"), qint64(key));
        PrintJson(line);
        return;
    }
    Out() << action << '\t';
    if (key != 0)
        Out() << key << '\t';
    // Only the path is escaped; the action is written as the caller's C string.
    Out() << TerminalText(path) << Qt::endl;
}

QJsonValue JsonTime(const DateTime &time)
{
    // A DateTime whose days is 0 counts as unset and is not converted; a conversion giving an
    // invalid QDateTime is null too.
    const QDateTime t = time.days != 0 ? time.toQDateTime() : QDateTime();
    if (!t.isValid())
        return QJsonValue::Null;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

qsizetype FolderArgCount(const QStringList &args, bool ownerAlone)
{
    // An empty first argument fits nothing. A first argument IsId rejects is one path. Two in a
    // row that it accepts are OWNER FOLDER, and one alone counts only with ownerAlone.
    if (args.isEmpty() || args[0].isEmpty())
        return 0;
    if (!IsId(args[0]))
        return 1;
    if (args.size() >= 2 && IsId(args[1]))
        return 2;
    return ownerAlone ? 1 : 0;
}

int ResolveFolder(const QStringList &args, qsizetype count, ServerFolder &out)
{
    // Numbers are used without asking the server: the printed path is built from the arguments,
    // and a lone owner gets folder 0.
    if (count == 2 || (count == 1 && IsId(args[0]))) {
        out.owner = args[0].toInt();
        out.folder = count == 2 ? args[1].toLongLong() : 0;
        out.path = count == 2 ? args[0] + QLatin1Char('/') + args[1] : args[0];
        return 0;
    }
    PathResolver resolver;
    // Any other argument is a path for the PathResolver; its error is reported against the
    // argument as typed.
    if (!resolver.folder(args[0], out))
        return FailFor(args[0], resolver.error());
    return 0;
}

int ResolveKey(const QString &arg, std::int64_t &key, int *owner)
{
    // A numeric key is taken as is, and owner is left untouched.
    if (IsId(arg)) {
        key = arg.toLongLong();
        return 0;
    }
    PathResolver resolver;
    ServerFile file;
    if (!resolver.file(arg, file))
        return FailFor(arg, resolver.error());
    key = file.key;
    if (owner)
        *owner = file.owner;
    return 0;
}

int Usage(const QString &text, const QString &help)
{
    Err() << "ovc: " << text << Qt::endl << "Try '" << help << "'." << Qt::endl;
    return exitcode::Usage;
}

QString PrintedPath(const QString &serverPath)
{
    QString path = serverPath;
    // Backslashes become slashes before trimming, so "\\Docs\\" and "/Docs/" both give "Docs", and
    // a path of only slashes gives an empty text.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    qsizetype from = 0, to = path.size();
    while (from < to && path[from] == QLatin1Char('/'))
        ++from;
    while (to > from && path[to - 1] == QLatin1Char('/'))
        --to;
    return path.mid(from, to - from);
}

bool LoggedIn()
{
    TClientConfigX &c = ClientConfig();
    // All three must be set: a positive user id, the encrypted id and a server host.
    return c.UserId() > 0 && !c.EncryptUserID().isEmpty() && !c.ServerHost().isEmpty();
}

int NeedLogin()
{
    return Fail(QStringLiteral("not logged in: run 'ovc login' first"));
}

} // namespace ov::cli
