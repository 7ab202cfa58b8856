/*
 * Reads and changes private-profile files line by line. read() loads the whole file, detects its
 * encoding and line ending, and splits it into lines; the readers search those lines for a section
 * header and then for key lines up to the next header. Every change goes through modify(): it
 * takes a lock file beside the record, reads the file again, lets the change edit the lines, and
 * calls write() only when the change reports a difference. write() keeps the encoding and line
 * ending that read() found.
 */
#include "editing/ProfileFile.h"

#include "foundation/Helper.h"
#include "platform/CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace ov {

namespace {

// Record files are a few lines per file; anything far beyond that is not one of ours.
constexpr qint64 kMaxProfileBytes = 16 * 1024 * 1024;
// Writers of the same file (the client and ovc) wait for each other this long.
constexpr int kLockWaitMs = 10000;

// Blanks before the bracket are allowed, and a line counts as a header even without its closing
// bracket.
bool isSectionLine(const QString &line)
{
    return line.trimmed().startsWith(QLatin1Char('['));
}

// Gives the text between '[' and the first ']', trimmed; without a ']' it gives the rest of the
// line, so "[ Files " gives "Files".
QString sectionOf(const QString &line)
{
    const QString t = line.trimmed();
    const qsizetype close = t.indexOf(QLatin1Char(']'));
    return (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
}

// The key of a "key=value" line; empty for comments and other lines.
QString keyOf(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char(';')))
        return {};
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    // A line that starts with '=' has no key, so "=x" is never matched as a key line.
    return eq <= 0 ? QString() : t.left(eq).trimmed();
}

QString valueOf(const QString &line)
{
    // Takes everything after the first '=', so a value may itself hold '='. For example, path = "
    // a=b " gives " a=b ", because the blanks inside the quotes are kept.
    QString v = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
        v = v.mid(1, v.size() - 2);
    return v;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Index of the section's header line, or -1.
qsizetype findSection(const QStringList &lines, const QString &section)
{
    // Only the first header of that name is found, so reads never see keys in a later section with
    // the same name.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isSectionLine(lines[i]) && sameName(sectionOf(lines[i]), section))
            return i;
    }
    return -1;
}

// One past the section's last line.
qsizetype sectionEnd(const QStringList &lines, qsizetype header)
{
    // A section runs to the next header or to the end of the file; blank and comment lines in that
    // range belong to it.
    qsizetype i = header + 1;
    while (i < lines.size() && !isSectionLine(lines[i]))
        ++i;
    return i;
}

QString decode(const QByteArray &bytes, TProfileFile::Encoding encoding)
{
    switch (encoding) {
    case TProfileFile::Encoding::Utf16Le: {
        // Skips the two mark bytes and builds each character from a byte pair, low byte first.
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
        const qsizetype units = (bytes.size() - 2) / 2;
        QString s(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i)
            s[i] = QChar(char16_t(b[2 + i * 2] | (b[3 + i * 2] << 8)));
        return s;
    }
    case TProfileFile::Encoding::Utf8Bom:
        // Drops the three mark bytes before decoding.
        return QString::fromUtf8(bytes.mid(3));
    case TProfileFile::Encoding::Utf8:
        return QString::fromUtf8(bytes);
    case TProfileFile::Encoding::Ansi:
        break;
    }
    return FromAnsi(bytes);
}

QByteArray encode(const QString &text, TProfileFile::Encoding encoding)
{
    switch (encoding) {
    case TProfileFile::Encoding::Utf16Le: {
        QByteArray bytes;
        bytes.reserve(2 + text.size() * 2);
        // Writes the mark, then each unit low byte first, which is the order decode() reads.
        bytes.append(char(0xFF)).append(char(0xFE));
        for (QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return bytes;
    }
    case TProfileFile::Encoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    case TProfileFile::Encoding::Utf8:
        return text.toUtf8();
    case TProfileFile::Encoding::Ansi:
        break;
    }
    return ToAnsi(text);
}

} // namespace

TProfileFile::TProfileFile(QString fileName) : FFileName(std::move(fileName)) {}

TProfileFile::Encoding TProfileFile::DetectEncoding(const QByteArray &bytes)
{
    // An empty file has nothing to keep, so it is given the same encoding as a new file.
    if (bytes.isEmpty())
        return Encoding::Utf16Le;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return Encoding::Utf16Le;
    if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return Encoding::Utf8Bom;
    // Without a mark, only bytes of 0x80 and above can tell UTF-8 from the code page. A file that
    // is all ASCII reads the same either way and stays Ansi, so a later non-ASCII value goes
    // through write()'s code-page check.
    bool ascii = true;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    return !ascii && IsUtf8(bytes) ? Encoding::Utf8 : Encoding::Ansi;
}

TProfileFile::Content TProfileFile::read() const
{
    Content c;
    QFile f(FFileName);
    // A missing file gives empty content with exists false, which makes write() use UTF-16LE. An
    // oversized or unopenable file throws instead: readers treat that as empty, and modify()
    // refuses to write.
    if (!f.exists())
        return c;
    c.exists = true;
    if (f.size() > kMaxProfileBytes || !f.open(QIODevice::ReadOnly))
        throw std::runtime_error("unreadable");
    const QByteArray bytes = f.read(kMaxProfileBytes);
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error("unreadable");
    c.encoding = DetectEncoding(bytes);
    const QString text = decode(bytes, c.encoding);
    // The line end becomes "\n" only when the file has LF and no CRLF; CRLF files, bare-CR files
    // and single-line files keep the default CRLF.
    if (!text.contains(QLatin1String("\r\n")) && text.contains(QLatin1Char('\n')))
        c.lineEnd = QStringLiteral("\n");
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    c.lines = text.split(lineBreak);
    // The final line break leaves an empty last piece; dropping it stops every write from adding
    // one more blank line.
    if (!c.lines.isEmpty() && c.lines.last().isEmpty())
        c.lines.removeLast();
    return c;
}

bool TProfileFile::write(const Content &content) const
{
    QString text;
    for (const QString &line : content.lines)
        text += line + content.lineEnd;
    Encoding encoding = content.exists ? content.encoding : Encoding::Utf16Le;
    // A value the code page cannot hold would come back as something else.
    if (encoding == Encoding::Ansi && FromAnsi(ToAnsi(text)) != text)
        encoding = Encoding::Utf16Le;
    const QByteArray bytes = encode(text, encoding);
    ForceFileFolder(FFileName);
    // QSaveFile writes to a separate file and commit() puts it in place, so a reader sees either
    // the old file or the new one.
    QSaveFile f(FFileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The records name the user's files: only the user reads them.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(bytes) != bytes.size()) {
        // Cancelling discards the partial output and leaves the existing file as it was.
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

template <typename Change> bool TProfileFile::modify(Change change)
{
    // The client and ovc may change the same record at once: one waits for the other, so
    // neither change is lost.
    ForceFileFolder(FFileName);
    QLockFile lock(FFileName + QStringLiteral(".lock"));
    // Gives up with false if the other writer still holds the lock after kLockWaitMs.
    if (!lock.tryLock(kLockWaitMs))
        return false;
    Content c;
    try {
        c = read();
    } catch (const std::exception &) {
        return false; // never overwrite a file that could not be read
    }
    // A change that alters nothing returns false; nothing is written and the call still succeeds.
    if (!change(c.lines))
        return true;
    return write(c);
}

QString TProfileFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    QStringList lines;
    try {
        lines = read().lines;
    } catch (const std::exception &) {
        return def; // an unreadable file reads as empty
    }
    // Section and key are both trimmed before matching, just as WriteString trims them.
    const qsizetype header = findSection(lines, section.trimmed());
    if (header < 0)
        return def;
    const qsizetype end = sectionEnd(lines, header);
    for (qsizetype i = header + 1; i < end; ++i) {
        if (sameName(keyOf(lines[i]), key.trimmed()))
            return valueOf(lines[i]);
    }
    return def;
}

QStringList TProfileFile::ReadSections() const
{
    QStringList lines;
    try {
        lines = read().lines;
    } catch (const std::exception &) {
        return {};
    }
    QStringList out;
    for (const QString &line : lines) {
        if (!isSectionLine(line))
            continue;
        const QString name = sectionOf(line);
        // Names are compared without case, so "[Files]" followed by "[files]" lists only "Files".
        if (!name.isEmpty() && !out.contains(name, Qt::CaseInsensitive))
            out.append(name);
    }
    return out;
}

bool TProfileFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const QString s = section.trimmed(), k = key.trimmed();
    // Each rejected name would be read back differently: a ']' in the section would end the header
    // early, an '=' in the key would split the line elsewhere, and a key starting with ';' or '['
    // would read as a comment or a header.
    if (s.isEmpty() || k.isEmpty() || hasLineBreak(s) || hasLineBreak(k) || hasLineBreak(value) ||
        s.contains(QLatin1Char(']')) || k.contains(QLatin1Char('=')) || k.startsWith(QLatin1Char(';')) ||
        k.startsWith(QLatin1Char('[')))
        return false;
    // The reader drops blanks and one pair of quotes around a value: such a value goes in quotes.
    const bool quote = value != value.trimmed() ||
                       (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')));
    // For example, key k with value " x" becomes k=" x", which valueOf() reads back as " x".
    const QString line = k + QLatin1Char('=') + (quote ? QLatin1Char('"') + value + QLatin1Char('"') : value);
    return modify([&](QStringList &lines) {
        const qsizetype header = findSection(lines, s);
        if (header < 0) {
            // A missing section is appended at the end of the file together with its first key.
            lines.append(QLatin1Char('[') + s + QLatin1Char(']'));
            lines.append(line);
            return true;
        }
        const qsizetype end = sectionEnd(lines, header);
        qsizetype lastUsed = header;
        for (qsizetype i = header + 1; i < end; ++i) {
            if (sameName(keyOf(lines[i]), k)) {
                // When the identical line is already there, the result is false and modify() skips
                // the write.
                if (lines[i] == line)
                    return false;
                lines[i] = line;
                return true;
            }
            if (!lines[i].trimmed().isEmpty())
                lastUsed = i;
        }
        // A new key goes after the last non-blank line of the section, so a blank line that
        // separates it from the next header stays below it. In "[A]", "x=1", "", "[B]", adding y
        // gives "[A]", "x=1", "y=…", "", "[B]".
        lines.insert(lastUsed + 1, line);
        return true;
    });
}

bool TProfileFile::EraseSection(const QString &section)
{
    const QString s = section.trimmed();
    return modify([&](QStringList &lines) {
        bool changed = false;
        // Every section of that name goes: none of them may bring the record back.
        for (qsizetype header = findSection(lines, s); header >= 0; header = findSection(lines, s)) {
            // Removes the header and every line up to the next header, including blank and comment
            // lines.
            lines.erase(lines.begin() + header, lines.begin() + sectionEnd(lines, header));
            changed = true;
        }
        return changed;
    });
}

} // namespace ov
