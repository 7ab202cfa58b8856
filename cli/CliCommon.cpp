#include "cli/CliCommon.h"

#include "foundation/ClientConfig.h"
#include "foundation/Texts.h"
#include "protocol/NetStream.h"

namespace ov::cli {

QTextStream &Out()
{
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
    return u < 0x20 || (u >= 0x7F && u <= 0x9F)                            // C0, DEL, C1
           || u == 0x061C || u == 0x200E || u == 0x200F                    // bidirectional marks
           || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) // embeddings, overrides, isolates
           || u == 0x2028 || u == 0x2029;                                  // line and paragraph separators
}

void appendEscaped(QString &out, const QString &text, qsizetype from, qsizetype to)
{
    for (qsizetype i = from; i < to; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < to && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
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
    appendEscaped(out, text, start, text.size());
    return out;
}

QString UnreachableText()
{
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
    for (const auto &r : kReasons) {
        if (reason == QLatin1String(r.reason))
            reason = Tr(r.text, language);
    }
    return Tr(kCannotConnect, language).arg(failure->server, reason);
}

int Fail(const QString &text)
{
    const QString unreachable = UnreachableText();
    Err() << "ovc: " << TerminalLines(unreachable.isEmpty() ? text : unreachable) << Qt::endl;
    return 1;
}

int FailFor(const QString &subject, const QString &text)
{
    const QString unreachable = UnreachableText();
    Err() << "ovc: " << TerminalText(subject) << ": " << TerminalLines(unreachable.isEmpty() ? text : unreachable)
          << Qt::endl;
    return 1;
}

int Usage(const QString &text, const QString &help)
{
    Err() << "ovc: " << text << Qt::endl << "Try '" << help << "'." << Qt::endl;
    return 2;
}

QString PrintedPath(const QString &serverPath)
{
    QString path = serverPath;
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
    return c.UserId() > 0 && !c.EncryptUserID().isEmpty() && !c.ServerHost().isEmpty();
}

int NeedLogin()
{
    return Fail(QStringLiteral("not logged in: run 'ovc login' first"));
}

} // namespace ov::cli
