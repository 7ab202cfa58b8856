/*
 * Shared text and file helpers. Tagged values are read and written as "[tag]value[/tag]" items,
 * with a hex wrapping that lets any value read back unchanged. Text files are loaded with their
 * encoding detected and saved atomically as private files, and the configuration folder is kept
 * readable by its owner only. Path, extension and split helpers round out the file.
 */
#include "foundation/Helper.h"

#include "foundation/Errors.h"
#include "platform/CodePage.h"
#include "platform/ShellFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QSet>

namespace ov {

namespace {

char16_t asciiUpper(char16_t c)
{
    // Only ASCII letters change; tag matching is therefore case-blind for ASCII only.
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

// The first "[tag]" (closing: "[/tag]") at or after from, letters compared without regard to
// their ASCII case; -1 when there is none. Searched in place: requests are read tag by tag.
qsizetype findTag(QStringView text, QStringView tag, bool closing, qsizetype from)
{
    // The shortest match: "[Ab]" is four characters, "[/Ab]" five. The loop's bound keeps every
    // index read below inside the text.
    const qsizetype len = tag.size() + (closing ? 3 : 2);
    for (qsizetype i = text.indexOf(u'[', from); i >= 0 && i + len <= text.size(); i = text.indexOf(u'[', i + 1)) {
        qsizetype j = i + 1;
        if (closing && text[j++] != u'/')
            continue;
        qsizetype k = 0;
        while (k < tag.size() && asciiUpper(text[j + k].unicode()) == asciiUpper(tag[k].unicode()))
            ++k;
        if (k == tag.size() && text[j + k] == u']')
            return i;
    }
    return -1;
}

// 0-based positions of the first opening tag and the first closing tag after it; -1 = absent.
void findItem(const QString &text, const QString &tag, qsizetype &p, qsizetype &q)
{
    p = findTag(text, tag, false, 0);
    // The closing tag is searched from the opening tag on, so one that appears before it is
    // ignored.
    q = p < 0 ? -1 : findTag(text, tag, true, p);
}

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// Text beyond this many bytes is not read.
constexpr qint64 kMaxTextFile = 64 * 1024 * 1024;

constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOthersBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;

bool writeAtomically(const QString &fileName, const QByteArray &bytes)
{
    // QSaveFile writes a temporary file and replaces the target only on commit, so a failure
    // leaves the old file as it was.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Narrowed on the open temporary file, before any byte is in it.
    if (!f.setPermissions(kPrivateFile) || f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// Drops the group and other bits of a folder and of everything below it (links below it are
// not followed).
void tightenTree(const QString &folder)
{
    const auto tighten = [](const QString &path) {
        const QFileDevice::Permissions p = QFile::permissions(path);
        // Only an entry with a group or other bit set is touched, and it keeps just its owner
        // bits.
        if (p & kOthersBits)
            QFile::setPermissions(path, p & kOwnerBits);
    };
    tighten(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        tighten(it.next());
}

QString makeFolder(const QString &folder, QFileDevice::Permissions perms = {})
{
    if (folder.isEmpty())
        return folder;
    // Permissions are set only on a folder created here; an existing one is left as it is. A
    // failed mkpath is not reported, and the name is returned anyway.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        if (perms)
            QFile::setPermissions(folder, perms);
    }
    return folder;
}

} // namespace

QString TrimText(const QString &text)
{
    qsizetype b = 0, e = text.size();
    // Spaces and every control character up to 0x20 are trimmed from both ends; a text needing no
    // trim is returned as is.
    while (b < e && text[b].unicode() <= 0x20)
        ++b;
    while (e > b && text[e - 1].unicode() <= 0x20)
        --e;
    return (b == 0 && e == text.size()) ? text : text.mid(b, e - b);
}

QString GetTagValue(const QString &text, const QString &tag, bool trim)
{
    qsizetype p, q;
    findItem(text, tag, p, q);
    if (p < 0 || q <= p)
        return {};
    // Skips past "[tag]": in "[a]x[/a]", p = 0, q = 4 and start = 3, giving "x". A missing item
    // and an empty one both read as empty.
    const qsizetype start = p + tag.size() + 2;
    const QString value = text.mid(start, q - start);
    return trim ? TrimText(value) : value;
}

void SetTagValue(QString &text, const QString &tag, const QString &value)
{
    qsizetype p, q;
    findItem(text, tag, p, q);
    const QString item =
        QLatin1Char('[') + tag + QLatin1Char(']') + value + QStringLiteral("[/") + tag + QLatin1Char(']');
    // Replaces the first item in place, with the tag written as passed; the end offset skips the
    // whole closing tag. The value goes in raw, so brackets in it could form tags, which
    // StoreTagValue avoids by wrapping.
    if (p >= 0 && q > p)
        text = text.left(p) + item + text.mid(q + tag.size() + 3);
    else
        text += item + QStringLiteral("\r\n");
}

bool IsStorableValue(const QString &value)
{
    return value.size() <= kMaxStoredValue;
}

QString StoredValueText(const QString &value)
{
    const bool looksWrapped = value.startsWith(QLatin1String("%_")) && value.endsWith(QLatin1String("_%"));
    // Values that hold a bracket, or that already look wrapped, are hex-wrapped: "[x]" becomes
    // "%_5B785D_%". The second case keeps ReadStoredValue from unwrapping a plain value that
    // merely looks wrapped.
    if (looksWrapped || value.contains(QLatin1Char('[')) || value.contains(QLatin1Char(']')))
        return EncodeHexText(value);
    return value;
}

QString ReadStoredValue(const QString &stored)
{
    // Only a strict wrapping is unwrapped: at least six characters, even length and hex digits
    // only inside, so "%_4142_%" reads as "AB". Anything else is taken as a plain value.
    if (stored.size() < 6 || !stored.startsWith(QLatin1String("%_")) || !stored.endsWith(QLatin1String("_%")) ||
        stored.size() % 2 != 0)
        return stored;
    for (qsizetype i = 2; i < stored.size() - 2; ++i) {
        const char16_t c = stored[i].unicode();
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return stored;
    }
    try {
        const QString value = DecodeHexText(stored);
        // Bytes that are not UTF-8 were never written by StoredValueText.
        if (QString::fromLatin1(value.toUtf8().toHex())
                .compare(stored.mid(2, stored.size() - 4), Qt::CaseInsensitive) != 0)
            return stored;
        return value;
    } catch (const ConversionError &) {
        return stored;
    }
}

bool StoreTagValue(QString &text, const QString &tag, const QString &value)
{
    if (!IsStorableValue(value))
        return false;
    SetTagValue(text, tag, StoredValueText(value));
    return true;
}

QString ReadStoredTagValue(const QString &text, const QString &tag)
{
    return ReadStoredValue(GetTagValue(text, tag, true));
}

QString StoredValueTooLongText(const QString &tag, THS_Language language)
{
    if (language == HSL_CN)
        return QStringLiteral("“%1”的值超过 %2 个字符，未保存").arg(tag).arg(kMaxStoredValue);
    return QStringLiteral("The value of \"%1\" is longer than %2 characters and was not stored")
        .arg(tag)
        .arg(kMaxStoredValue);
}

QString EncodeHexText(const QString &text)
{
    // Upper-case hex of the UTF-8 bytes between "%_" and "_%".
    return QStringLiteral("%_") + QString::fromLatin1(text.toUtf8().toHex().toUpper()) + QStringLiteral("_%");
}

QString DecodeHexText(const QString &text)
{
    // Anything not starting with "%_" and ending with '%', or four characters or fewer, is
    // returned unchanged.
    if (text.size() <= 4 || !text.startsWith(QStringLiteral("%_")) || !text.endsWith(QLatin1Char('%')))
        return text;
    // Four characters of wrapping are removed and pairs are counted down, so an odd character left
    // over is ignored.
    const qsizetype pairs = (text.size() - 4) / 2;
    QByteArray bytes;
    bytes.reserve(pairs);
    auto nibble = [](char16_t c) {
        return c >= u'0' && c <= u'9'   ? int(c - u'0')
               : c >= u'a' && c <= u'f' ? int(c - u'a' + 10)
               : c >= u'A' && c <= u'F' ? int(c - u'A' + 10)
                                        : -1;
    };
    for (qsizetype i = 0; i < pairs; ++i) {
        const int high = nibble(text[2 + i * 2].unicode());
        const int low = nibble(text[3 + i * 2].unicode());
        if (high >= 0 && low >= 0) {
            bytes.append(char(high * 16 + low));
            continue;
        }
        // Anything else is read as before (the number reading takes a space around a digit).
        bool ok = false;
        const QString pair = text.mid(2 + i * 2, 2);
        const uint v = pair.toUInt(&ok, 16);
        if (!ok || pair.size() != 2 || pair.startsWith(QLatin1Char('+')) || pair.startsWith(QLatin1Char('-')))
            throw ConversionError(QStringLiteral("'%1' is not a valid hexadecimal value").arg(pair));
        bytes.append(char(v));
    }
    // The decoded bytes are read as UTF-8.
    return QString::fromUtf8(bytes);
}

QString LoadTextFile(const QString &fileName)
{
    QFile f(fileName);
    // A missing file gives an empty text, not an error; a file that exists but cannot be opened
    // raises FileError.
    if (fileName.isEmpty() || !f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    // Read at the file's size rather than at the limit, so that a small file costs a small
    // buffer; a file that grew meanwhile or tells no size is read on in pieces, up to the limit.
    QByteArray bytes = f.read(qBound<qint64>(0, f.size(), kMaxTextFile));
    while (bytes.size() < kMaxTextFile && f.error() == QFileDevice::NoError) {
        const QByteArray more = f.read(qMin<qint64>(64 * 1024, kMaxTextFile - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (f.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, f.errorString()));
    // Under five bytes, the text is always read as ANSI, even when it starts with a byte-order
    // mark.
    if (bytes.size() < 5)
        return FromAnsi(bytes);
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QString::fromUtf8(bytes.mid(3));
    if (b[0] == 0xFF && b[1] == 0xFE) {
        // UTF-16 little-endian after its mark; an odd last byte is dropped.
        const qsizetype units = (bytes.size() - 2) / 2;
        QString s(units, Qt::Uninitialized);
        for (qsizetype i = 0; i < units; ++i)
            s[i] = QChar(char16_t(b[2 + i * 2] | (b[3 + i * 2] << 8)));
        return s;
    }
    return FromAnsi(bytes);
}

bool SaveTextFile(const QString &fileName, const QString &text)
{
    // Empty text writes nothing and reports success, so an existing file keeps its content.
    if (text.isEmpty())
        return true;
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    // UTF-16 little-endian with its mark, the form LoadTextFile reads back.
    bytes.append(char(0xFF)).append(char(0xFE));
    for (QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return writeAtomically(fileName, bytes);
}

bool SaveAnsiTextFile(const QString &fileName, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return true;
    return writeAtomically(fileName, bytes);
}

bool OpenPrivateFile(QFile &file, QIODevice::OpenMode mode)
{
    // The permissions passed to open apply only when it creates the file; an existing file with
    // group or other bits is narrowed afterwards.
    if (!file.open(mode, kPrivateFile))
        return false;
    if (file.permissions() & kOthersBits)
        file.setPermissions(kPrivateFile);
    return true;
}

bool IsUtf8(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        int follow;
        // Lead bytes up to 0xEF are accepted, and every following byte must lie in 0x80..0xBF; any
        // other lead byte gives false.
        if (c < 0x80)
            follow = 0;
        else if (c >= 0xC0 && c <= 0xDF)
            follow = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            follow = 2;
        else
            return false;
        ++i;
        // A sequence cut off by the end of the data is accepted.
        for (int k = 0; k < follow && i < n; ++k, ++i)
            if (b[i] < 0x80 || b[i] > 0xBF)
                return false;
    }
    return true;
}

bool ForceFileFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    QString folder = path;
    const qsizetype slash = folder.lastIndexOf(NativeSeparator);
    // A last component holding a dot is taken as a file name and cut off, so "C:\a\b.txt" makes
    // "C:\a\". Only the native separator is searched; a dotted name with no separator leaves
    // nothing and gives false.
    if (folder.mid(slash + 1).contains(QLatin1Char('.')))
        folder.truncate(slash + 1);
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    QDir().mkpath(folder);
    // Success is checked by looking again rather than by mkpath's result.
    return QFileInfo(folder).isDir();
}

QString GetShellFolder(int index)
{
    return ShellFolderPath(index);
}

QString GetExeFolder()
{
    return ExecutableFolder();
}

QString GetDocumentsFolder()
{
    const QString docs = GetShellFolder(4);
    return docs.isEmpty() ? GetExeFolder() : docs;
}

QString GetConfigFolder()
{
    const QString local = GetShellFolder(16);
    if (local.isEmpty())
        return GetExeFolder();
    // The configuration holds the user's identity: only the user may read it. A folder left
    // readable by an older version, and its files, are tightened the first time it is opened.
    const QString folder = makeFolder(local + QStringLiteral("Ov") + NativeSeparator, kOwnerBits);
    // Each folder is tightened at most once per process, under the lock, since callers may ask
    // from several threads.
    static QMutex mutex;
    static QSet<QString> checked;
    QMutexLocker lock(&mutex);
    if (!checked.contains(folder)) {
        checked.insert(folder);
        tightenTree(folder);
    }
    return folder;
}

QString GetTempFolder()
{
    const QString local = GetShellFolder(16);
    if (local.isEmpty())
        return GetExeFolder();
    // Unlike the configuration folder, this one is created without narrowed permissions.
    return makeFolder(local + QStringLiteral("Temp") + NativeSeparator);
}

QString GetParentFolder(const QString &path)
{
    // Starts one before the end so that a trailing separator is skipped: "C:\a\b\" gives "C:\a\"
    // and "C:\" gives "C:". A path with no separator gives empty.
    for (qsizetype i = path.size() - 2; i >= 0; --i) {
        const QChar c = path[i];
        // A colon counts only as a drive letter's ("C:"), never inside a local file name.
        if (isSeparator(c) || (c == QLatin1Char(':') && i == 1 && path[0].isLetter()))
            return path.left(i + 1);
    }
    return {};
}

QString GetServerInstallFolder()
{
    static QMutex mutex;
    static QString cached;
    QMutexLocker lock(&mutex);
    // Only a found folder is cached; a miss searches again on the next call.
    if (!cached.isEmpty())
        return cached;
    static const char *const programs[] = {"OrvaInetsrv", "Tolsan", "Pirbex"};
    QString folder = GetExeFolder();
    // Walks up from the program's folder, looking for any of the names with or without ".exe",
    // until GetParentFolder gives empty.
    while (!folder.isEmpty()) {
        for (const char *p : programs) {
            const QString base = folder + QLatin1String(p);
            if (QFileInfo(base + QStringLiteral(".exe")).isFile() || QFileInfo(base).isFile()) {
                cached = folder;
                return cached;
            }
        }
        folder = GetParentFolder(folder);
    }
    return {};
}

QString GetServerRootFolder()
{
    static QMutex mutex;
    static QString cached;
    QMutexLocker lock(&mutex);
    // Stays empty, and is recomputed each call, while no install folder is found.
    if (cached.isEmpty())
        cached = GetParentFolder(GetServerInstallFolder());
    return cached;
}

QString ExtractFileExtNoDot(const QString &name)
{
    // Stops at a separator, so a dot in a folder name is not an extension. "a.txt" gives "txt",
    // and a name ending in a bare dot gives ".".
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (isSeparator(name[i]))
            break;
        if (name[i] == QLatin1Char('.')) {
            const QString ext = name.mid(i);
            return ext.size() > 1 ? ext.mid(1) : ext;
        }
    }
    return {};
}

QString ExtractFileNameNoExt(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The separator search starts before the last dot in the whole path: "C:\x\file.txt" gives
    // "file".
    qsizetype sep = dot < 0 ? name.size() - 1 : dot - 1;
    while (sep >= 0 && !isSeparator(name[sep]))
        --sep;
    if (dot < 0)
        return name.mid(sep + 1);
    return name.mid(sep + 1, dot - sep - 1);
}

QString IncludeTrailingSeparator(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(NativeSeparator))
        return folder;
    return folder + NativeSeparator;
}

QString ReplaceTextAll(const QString &text, const QString &oldText, const QString &newText)
{
    if (oldText.isEmpty())
        return text;
    QString s = text;
    // The match ignores case.
    return s.replace(oldText, newText, Qt::CaseInsensitive);
}

int PosFrom(const QString &needle, const QString &text, int start)
{
    if (needle.isEmpty() || text.isEmpty())
        return 0;
    // 1-based like the position it returns: 0 means not found, a start below 1 counts as 1, and
    // PosFrom("b", "abc", 1) gives 2.
    return int(text.indexOf(needle, std::max(start, 1) - 1)) + 1;
}

namespace {

QStringList splitKeepEmpty(const QString &text, QChar separator)
{
    if (text.isEmpty())
        return {};
    QString t = text;
    // One trailing separator is dropped, so "1,2," gives two pieces while "1,,2" keeps its empty
    // middle piece.
    if (t.endsWith(separator))
        t.chop(1);
    return t.split(separator);
}

} // namespace

QStringList SplitToStringArray(const QString &text, QChar separator)
{
    QStringList out;
    for (const QString &piece : splitKeepEmpty(text, separator)) {
        const QString t = TrimText(piece);
        // Empty pieces are left out once trimmed.
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

QList<int> SplitToIntArray(const QString &text, QChar separator)
{
    QList<int> out;
    for (const QString &piece : splitKeepEmpty(text, separator)) {
        bool ok = false;
        const int v = TrimText(piece).toInt(&ok, 10);
        // A piece that is not a number keeps its place as 0: "1,x,3" gives 1, 0, 3.
        out.append(ok ? v : 0);
    }
    return out;
}

QList<std::int64_t> SplitToInt64Array(const QString &text, QChar separator)
{
    QList<std::int64_t> out;
    for (const QString &piece : splitKeepEmpty(text, separator)) {
        bool ok = false;
        const qlonglong v = TrimText(piece).toLongLong(&ok, 10);
        out.append(ok ? v : 0);
    }
    return out;
}

QStringList SplitByText(const QString &text, const QString &separator)
{
    // An empty separator gives the whole text as one piece.
    if (separator.isEmpty())
        return text.isEmpty() ? QStringList{} : QStringList{text};
    QStringList out = text.split(separator, Qt::KeepEmptyParts);
    // Only one trailing empty piece is removed: "a;;b;;" split on ";;" gives "a" and "b".
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace ov
