#pragma once
// Tagged text records, text files, the client's folders, splitting and file-name helpers.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace ov {

enum THS_Language : std::uint8_t { HSL_NONE = 0, HSL_ENG = 1, HSL_CN = 2 };

// Tagged text: "[" + name + "]" value "[/" + name + "]"; names without regard to ASCII case,
// the first item wins, no escaping.
QString GetTagValue(const QString &text, const QString &tag, bool trim = true);
void SetTagValue(QString &text, const QString &tag, const QString &value);

// "%_" + uppercase hex of the UTF-8 bytes + "_%".
QString EncodeHexText(const QString &text);
// Raises ConversionError on a pair that is not hexadecimal; other texts come back unchanged.
QString DecodeHexText(const QString &text);

// Values the client stores in its own tagged-text files ("ovc.sys", "btr.sys", ...). A stored
// value must read back as itself (trimmed, as items are read) and never as an item: one holding
// "[" or "]", and one that looks hex-wrapped itself, is stored hex-wrapped; every other value,
// and so every existing file, as it is.
constexpr qsizetype kMaxStoredValue = 64 * 1024;
// False when the value is longer than kMaxStoredValue characters: such a value is refused.
bool IsStorableValue(const QString &value);
// The text of a value inside its item (does not check the length).
QString StoredValueText(const QString &value);
// The value of an item's text; a malformed hex-wrapped text comes back as it is stored.
QString ReadStoredValue(const QString &stored);
// SetTagValue with the stored form; false (and the text unchanged) when the value is refused.
bool StoreTagValue(QString &text, const QString &tag, const QString &value);
QString ReadStoredTagValue(const QString &text, const QString &tag);
// "The value of X is longer than N characters", in the language given (HSL_CN or English).
QString StoredValueTooLongText(const QString &tag, THS_Language language);

// Text files: byte-order-mark detection on reading, UTF-16LE with a mark on writing.
// Reading raises FileError when an existing file cannot be read.
QString LoadTextFile(const QString &fileName);
// Writes atomically; an empty text leaves the file as it is. Returns false on a write error.
// These are the client's own records: the file is readable by the user only (0600).
bool SaveTextFile(const QString &fileName, const QString &text);
bool SaveAnsiTextFile(const QString &fileName, const QByteArray &bytes);
// Opens a file of the client's own (an index or log file) readable by the user only: created
// 0600, an existing file tightened to 0600.
bool OpenPrivateFile(QFile &file, QIODevice::OpenMode mode);
bool IsUtf8(const QByteArray &bytes);

// Creates the folder of a path (a last component with a dot counts as a file name).
bool ForceFileFolder(const QString &path);

QString GetShellFolder(int index);
QString GetExeFolder();
QString GetDocumentsFolder();
// Created 0700; an existing folder opened looser is tightened to 0700 and the files in it to
// 0600 (once per process).
QString GetConfigFolder();
QString GetTempFolder();
QString GetParentFolder(const QString &path);
QString GetServerInstallFolder();
QString GetServerRootFolder();

QString ExtractFileExtNoDot(const QString &name);
QString ExtractFileNameNoExt(const QString &name);

// A local folder text with the native separator at its end (unless empty).
QString IncludeTrailingSeparator(const QString &folder);

// Replace every occurrence, ignoring letter case.
QString ReplaceTextAll(const QString &text, const QString &oldText, const QString &newText);
// 1-based position of needle in text at or after start; 0 when absent or either is empty.
int PosFrom(const QString &needle, const QString &text, int start);

QStringList SplitToStringArray(const QString &text, QChar separator);
QList<int> SplitToIntArray(const QString &text, QChar separator);
QList<std::int64_t> SplitToInt64Array(const QString &text, QChar separator);
QStringList SplitByText(const QString &text, const QString &separator);

// Trim as the tagged-text and configuration readers do: blanks and control characters.
QString TrimText(const QString &text);

} // namespace ov
