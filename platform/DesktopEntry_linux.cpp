/*
 * Reads and writes freedesktop desktop-entry files and builds or takes apart the arguments of
 * their Exec lines. DesktopExecArgument applies two layers in turn: Exec quoting (double quotes,
 * backslashes and "%" doubled), then the value escapes of escapeValue. DesktopExecProgram undoes
 * the quoting of the first argument only. ReadDesktopEntryValue unescapes one key of the [Desktop
 * Entry] group, and WriteDesktopEntry replaces a whole file through QSaveFile.
 */
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace ov {

namespace {

// Escapes of the string type of the format, applied to the whole value.
QString escapeValue(const QString &value)
{
    QString out;
    for (QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// "\n" becomes a newline and "\s" a space; any other escaped character stands for itself, so "\\"
// gives one backslash, and a lone trailing backslash is kept.
QString unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value[++i];
            out += n == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                   : n == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                                           : n;
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

QString DesktopExecArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=%");
    // An empty argument is quoted so that it still appears on the line as "".
    bool quote = argument.isEmpty();
    for (QChar c : argument)
        if (reserved.contains(c))
            quote = true;
    QString arg = argument;
    // A literal "%" is doubled so it is not read as a field code; e.g. 50% becomes "50%%", quoted
    // because "%" is reserved.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!quote)
        return escapeValue(arg);
    QString inner;
    for (QChar c : arg) {
        // Inside double quotes only these four characters take a backslash; e.g. a\b becomes
        // "a\\b", and escapeValue then doubles each backslash again, so the file holds "a\\\\b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            inner += QLatin1Char('\\');
        inner += c;
    }
    return escapeValue(QLatin1Char('"') + inner + QLatin1Char('"'));
}

QString DesktopExecProgram(const QString &execLine)
{
    const QString line = execLine.trimmed();
    if (line.isEmpty())
        return {};
    // An unquoted program ends at the first space; only the "%%" doubling is undone.
    if (line[0] != QLatin1Char('"'))
        return line.section(QLatin1Char(' '), 0, 0).replace(QStringLiteral("%%"), QStringLiteral("%"));
    QString out;
    // A backslash takes the next character literally and the first unescaped quote ends the
    // program; an unclosed quote runs to the end of the line.
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            out += line[++i];
        } else if (c == QLatin1Char('"')) {
            break;
        } else {
            out += c;
        }
    }
    return out.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString ReadDesktopEntryValue(const QString &fileName, const QString &key)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&f);
    bool inGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Every group header switches matching on or off, so a key of the same name in another
        // group is not returned.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The first matching key in the group wins; a line starting with "=" or without one is
        // passed over.
        if (eq > 0 && line.left(eq).trimmed() == key)
            return unescapeValue(line.mid(eq + 1).trimmed());
    }
    return {};
}

bool WriteDesktopEntry(const QString &fileName, const QStringList &lines, bool executable)
{
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath()))
        return false;
    // QSaveFile writes a temporary file that commit() renames over the target, so a failed write
    // leaves any earlier file as it was.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    if (!f.commit())
        return false;
    // Set on the committed file: 0744 with executable, else 0644.
    QFileDevice::Permissions p =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        p |= QFileDevice::ExeOwner;
    return QFile::setPermissions(fileName, p);
}

} // namespace ov
