/*
 * Decodes the program's first argument into the configuration settings and the web command it
 * carries, and builds the texts the user sees about it. ParseEntryArgument splits the argument
 * into options, reading "-s" values with parseServer, "-u" values with parseIdentity and "-p"
 * values with ParseWebCommandOption; a "-p" command may be percent-decoded by UrlDecodeCommand.
 * ServerChangeToConfirm is asked before ApplyEntrySettings, so that a start which would move a
 * configured client to another server can be held back. The remaining functions turn problems,
 * servers and scheme registrations into messages in Chinese or English.
 */
#include "shell/ProgramEntry.h"

#include "foundation/Aes.h"
#include "foundation/ClientConfig.h"
#include "foundation/Helper.h"
#include "foundation/Texts.h"
#include "platform/UrlSchemeRegistry.h"

#include <QByteArray>

namespace ov {

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Reads count hexadecimal digits starting at from into *value, e.g. "D83D" gives 0xD83D. It
// returns false when the run passes the end of text or meets a non-hex character, and *value is
// then left untouched.
bool hexRun(const QString &text, qsizetype from, int count, int *value)
{
    if (from + count > text.size())
        return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const int h = hexValue(text[from + i]);
        if (h < 0)
            return false;
        v = v * 16 + h;
    }
    *value = v;
    return true;
}

// Decimal only, after trimming; an empty or non-numeric text gives fallback, e.g. toIntOr(" 8080
// ", 80) is 8080 and toIntOr("", 80) is 80.
int toIntOr(const QString &text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : fallback;
}

// Every "/" is dropped, then fields are split on "#": "h#8443#1" gives host h, port 8443 and TLS
// on. A missing or unreadable port gives 80, and only an exact "1" turns TLS on.
EntryServer parseServer(const QString &value)
{
    QString v = value;
    v.remove(QLatin1Char('/'));
    const QStringList parts = v.split(QLatin1Char('#'));
    EntryServer s;
    s.host = parts.value(0);
    s.port = toIntOr(parts.value(1), 80);
    s.ssl = parts.value(2) == QLatin1String("1");
    return s;
}

// The value is decrypted first; its tags then give the numeric user id (0 when unreadable), the
// encrypted user id and the user name.
EntryIdentity parseIdentity(const QString &value)
{
    const QString plain = DecryptText(value, 1);
    EntryIdentity id;
    id.userId = toIntOr(GetTagValue(plain, QStringLiteral("UserId2")), 0);
    id.encryptUserId = GetTagValue(plain, QStringLiteral("UserId"));
    id.userName = GetTagValue(plain, QStringLiteral("UserName"));
    return id;
}

} // namespace

// A "%" with fewer than two characters after it passes unchecked.
bool IsWellFormedPercentEncoding(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() > 128)
            return false;
        int v = 0;
        if (text[i] == QLatin1Char('%') && i + 2 < text.size() && !hexRun(text, i + 1, 2, &v))
            return false;
    }
    return true;
}

// Each matched escape advances i to its last character, and the loop's ++i then steps past it.
// Example: "%u00e9" adds i += 5 and appends the UTF-8 bytes of U+00E9. "%41" appends the byte
// 0x41. A "%" that starts no valid escape is kept as a literal "%".
QString UrlDecodeCommand(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        int v = 0;
        if (c == QLatin1Char('%')) {
            if (i + 1 < text.size() && (text[i + 1] == QLatin1Char('u') || text[i + 1] == QLatin1Char('U')) &&
                hexRun(text, i + 2, 4, &v)) {
                i += 5;
                char16_t units[2] = {char16_t(v), 0};
                int n = 1;
                // A surrogate pair written as two escapes is one character.
                int low = 0;
                // The low escape must follow directly: "%uD83D%uDE00" becomes one character, with
                // i moved 6 further onto the last digit of the second escape.
                if (QChar::isHighSurrogate(char16_t(v)) &&
                    text.mid(i + 1, 2).compare(QLatin1String("%u"), Qt::CaseInsensitive) == 0 &&
                    hexRun(text, i + 3, 4, &low) && QChar::isLowSurrogate(char16_t(low))) {
                    units[1] = char16_t(low);
                    n = 2;
                    i += 6;
                }
                bytes += QString(reinterpret_cast<const QChar *>(units), n).toUtf8();
                continue;
            }
            if (hexRun(text, i + 1, 2, &v)) {
                bytes += char(v);
                i += 2;
                continue;
            }
        }
        if (c.unicode() < 0x80)
            bytes += char(c.unicode());
        else
            bytes += QString(c).toUtf8(); // raw characters keep their meaning
    }
    return QString::fromUtf8(bytes);
}

std::optional<EntryServer> ParsedEntry::server() const
{
    // ParseEntryArgument keeps at most one Server setting, so the first found is the last "-s"
    // given.
    for (const EntrySetting &s : settings)
        if (s.kind == EntrySetting::Server)
            return s.server;
    return std::nullopt;
}

std::optional<TWebCmd> ParseWebCommandOption(const QString &value)
{
    // Blanks separate options in the argument, so a command writes its blanks as "##", and they
    // are turned back here.
    const QString codeText = GetTagValue(value, QStringLiteral("code"));
    const QString cmd =
        ReplaceTextAll(GetTagValue(value, QStringLiteral("cmd")), QStringLiteral("##"), QStringLiteral(" "));
    const int c = toIntOr(codeText, 0);
    if (c <= 0 || c >= webcmd::LinkLimit)
        return std::nullopt;
    TWebCmd out;
    out.Code = c;
    const QString browser = GetTagValue(value, QStringLiteral("bs"));
    // The command is decoded when the sending browser is "chrome" or when the text is already
    // well-formed percent-encoding; otherwise it is kept as given.
    out.Cmd = (browser == QLatin1String("chrome") || IsWellFormedPercentEncoding(cmd)) ? UrlDecodeCommand(cmd) : cmd;
    return out;
}

ParsedEntry ParseEntryArgument(const QString &argument)
{
    ParsedEntry entry;
    const bool isLink = argument.trimmed().startsWith(QLatin1String("OvClient://"), Qt::CaseInsensitive);
    bool sawOption = false;
    QString arg = argument;
    // A trailing "/" becomes a blank, so it does not stick to the last value.
    if (arg.endsWith(QLatin1Char('/')))
        arg[arg.size() - 1] = QLatin1Char(' ');
    arg = ReplaceTextAll(arg, QStringLiteral("OvClient://"), QString());
    arg.replace(QStringLiteral("%20"), QStringLiteral(" "));
    const QStringList items = SplitByText(arg, QStringLiteral(" "));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString &item = items[i];
        // Returns at once: settings met before "-r" stay in entry, and later options are never
        // read.
        if (item == QLatin1String("-r")) {
            entry.registerScheme = true;
            return entry;
        }
        const bool takesValue = item == QLatin1String("-l") || item == QLatin1String("-s") ||
                                item == QLatin1String("-u") || item == QLatin1String("-p");
        // Unknown items, including the values that follow options, are skipped without a problem.
        if (!takesValue)
            continue;
        sawOption = true;
        if (i + 1 >= items.size()) {
            if (isLink)
                entry.problems << EntryProblem{EntryProblem::MissingValue, item, QString()};
            continue;
        }
        const QString &value = items[i + 1];
        EntrySetting s;
        if (item == QLatin1String("-l")) {
            s.kind = EntrySetting::Language;
            // An unreadable language value becomes 2.
            s.language = toIntOr(value, 2);
            entry.settings << s;
        } else if (item == QLatin1String("-s")) {
            // As with every repeated option the last one wins; only it stays, so that the
            // question about a server change and the store see the same address.
            entry.settings.removeIf([](const EntrySetting &e) { return e.kind == EntrySetting::Server; });
            s.kind = EntrySetting::Server;
            s.server = parseServer(value);
            entry.settings << s;
        } else if (item == QLatin1String("-u")) {
            s.kind = EntrySetting::Identity;
            s.identity = parseIdentity(value);
            entry.settings << s;
        } else if (const auto cmd = ParseWebCommandOption(value)) {
            entry.command = *cmd;
        } else if (isLink) {
            entry.problems << EntryProblem{EntryProblem::BadCommand, item, value};
        }
    }
    if (isLink && !sawOption)
        entry.problems << EntryProblem{EntryProblem::NothingFound, QString(), argument.trimmed()};
    return entry;
}

QString EntryProblemText(const ParsedEntry &entry, THS_Language language)
{
    if (entry.problems.isEmpty())
        return {};
    const bool chinese = IsChinese(language);
    QStringList lines;
    lines << (chinese ? QStringLiteral("此 OvClient:// 链接有误，以下部分未被执行：")
                      : QStringLiteral("This OvClient:// link is malformed; these parts were not carried out:"));
    for (const EntryProblem &p : entry.problems) {
        // Values come from outside: shown shortened, never as a wall of text.
        const QString value = p.value.size() > 120 ? p.value.left(120) + QStringLiteral("...") : p.value;
        switch (p.kind) {
        case EntryProblem::MissingValue:
            lines << (chinese ? QStringLiteral("选项 %1 缺少值").arg(p.option)
                              : QStringLiteral("the option %1 has no value").arg(p.option));
            break;
        case EntryProblem::BadCommand:
            lines << (chinese ? QStringLiteral("命令 \"%1\" 没有 1 到 511 之间的命令号").arg(value)
                              : QStringLiteral("the command \"%1\" has no command number from 1 to 511").arg(value));
            break;
        case EntryProblem::NothingFound:
            lines << (chinese ? QStringLiteral("链接 \"%1\" 中没有任何选项").arg(value)
                              : QStringLiteral("the link \"%1\" holds no option").arg(value));
            break;
        }
    }
    return lines.join(QStringLiteral("\n"));
}

std::optional<EntryServer> ServerChangeToConfirm(TClientConfigX &config, const ParsedEntry &entry)
{
    // A client without a configured host takes the new server without a question.
    const QString host = config.ServerHost();
    if (host.isEmpty())
        return std::nullopt;
    const std::optional<EntryServer> server = entry.server();
    // The host is compared ignoring case; a differing port or TLS flag alone also asks for
    // confirmation.
    if (server && (server->host.compare(host, Qt::CaseInsensitive) != 0 || server->port != config.ServerPort() ||
                   server->ssl != config.IsSSL()))
        return server;
    return std::nullopt;
}

bool ApplyEntrySettings(TClientConfigX &config, const ParsedEntry &entry)
{
    for (const EntrySetting &s : entry.settings) {
        switch (s.kind) {
        case EntrySetting::Language:
            // Kept as given: the reader maps above 2 to Chinese and 0 or less to the system's.
            config.SetValueEx(QStringLiteral("Language"), QString::number(s.language));
            break;
        case EntrySetting::Server:
            config.SetServerHost(s.server.host);
            config.SetServerPort(s.server.port);
            config.SetIsSSL(s.server.ssl);
            break;
        case EntrySetting::Identity:
            config.SetUserId(s.identity.userId);
            config.SetEncryptUserID(s.identity.encryptUserId);
            config.SetUserName(s.identity.userName);
            // An identity from the argument also sets the start style to SS_ACTIVTX.
            config.SetStartStyle(SS_ACTIVTX);
            break;
        }
        // Saving after each setting means that a failed save stops the loop, while the settings
        // before it remain stored.
        if (!config.Save())
            return false;
    }
    return true;
}

QString EntryServerText(const EntryServer &server)
{
    // Example: host h, port 8443 with TLS gives "h:8443 (TLS)".
    return QStringLiteral("%1:%2%3")
        .arg(server.host)
        .arg(server.port)
        .arg(server.ssl ? QStringLiteral(" (TLS)") : QString());
}

QString RegistrationReport(const SchemeRegistration &registration, THS_Language language)
{
    const SchemeRegistration &r = registration;
    switch (r.step) {
    case SchemeRegistration::Registered:
        return Tr({"已为当前用户注册 OvClient:// 链接：\n"
                   "  链接启动的程序：%1\n"
                   "  桌面项：%2\n"
                   "  默认处理的类型：%3",
                   "OvClient:// links are registered for this user:\n"
                   "  program the links start: %1\n"
                   "  desktop entry: %2\n"
                   "  default handler of: %3"},
                  language)
            .arg(r.program, r.entryFile, r.mimeTypes.join(QStringLiteral(", ")));
    case SchemeRegistration::NotDefault: {
        // Says why the default could not be set: either the tool is not installed, or it ran and
        // failed, in which case its output is quoted.
        const QString why = r.toolMissing
                                ? Tr({"未安装 %1", "%1 is not installed"}, language).arg(r.tool)
                                : Tr({"%1 执行失败：%2", "%1 failed: %2"}, language).arg(r.tool, r.toolOutput);
        return Tr({"已写入桌面项 %1，但未能把它设为 %2 的默认处理程序（%3）。\n"
                   "请安装 xdg-utils 后再运行 ovclient -r。",
                   "The desktop entry %1 was written, but it could not be made the default handler of %2 (%3).\n"
                   "Install xdg-utils and run ovclient -r again."},
                  language)
            .arg(r.entryFile, r.mimeTypes.join(QStringLiteral(", ")), why);
    }
    // EntryNotWritten leaves the switch and gets the final "not registered" text below, as any
    // other step would.
    case SchemeRegistration::EntryNotWritten:
        break;
    }
    return Tr({"OvClient:// 链接未注册：无法写入桌面项 %1。",
               "OvClient:// links are not registered: the desktop entry %1 could not be written."},
              language)
        .arg(r.entryFile);
}

QString ServerChangeNotStoredText(const EntryServer &server, THS_Language language)
{
    return Tr({"未保存：把服务器改为 %1 需要在正常启动时确认。",
               "Not stored: the server change to %1 must be confirmed in a normal start."},
              language)
        .arg(EntryServerText(server));
}

} // namespace ov
