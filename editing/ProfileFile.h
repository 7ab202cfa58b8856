#pragma once
// A private-profile file ("[section]" lines and "key=value" lines below them), as the check-out
// and work-path records are kept. Nothing is cached: every call reads the whole file, and every
// change writes it whole again under a new name that then replaces the old one, so a reader
// never sees half a file. Section and key names are matched without regard to letter case;
// lines the reader does not understand (comments, blank lines) are kept as they are.
#include <QString>
#include <QStringList>

namespace ov {

class TProfileFile {
public:
    enum class Encoding {
        Ansi,    // the system code page, no mark
        Utf8,    // UTF-8 without a mark (a file that is valid UTF-8 and not plain ASCII)
        Utf8Bom, // UTF-8 with its mark
        Utf16Le, // UTF-16LE with its mark
    };

    explicit TProfileFile(QString fileName);

    const QString &FileName() const { return FFileName; }

    // The value of key in section; def when either is missing. Surrounding blanks are dropped,
    // and one pair of quotes around the whole value.
    QString ReadString(const QString &section, const QString &key, const QString &def = {}) const;
    // The section names in file order (the first of names that differ only in case).
    QStringList ReadSections() const;

    // False when the file could not be written, or the value cannot be held on one line (a line
    // break in it) or the names are not usable. A value that would not read back as itself
    // (blanks at its ends, quotes around it) is written inside quotes.
    bool WriteString(const QString &section, const QString &key, const QString &value);
    // Removes the section with all its keys; true also when there was none.
    bool EraseSection(const QString &section);

    // The encoding an existing file is kept in; a new file is written as UTF-16LE with its mark,
    // which holds every character of a path. An existing file in the code page is kept so
    // unless a value cannot be written in it: then it moves to UTF-16LE too.
    static Encoding DetectEncoding(const QByteArray &bytes);

private:
    struct Content {
        QStringList lines;
        Encoding encoding = Encoding::Utf16Le;
        QString lineEnd = QStringLiteral("\r\n");
        bool exists = false;
    };
    Content read() const;
    bool write(const Content &content) const;
    template <typename Change> bool modify(Change change);

    QString FFileName;
};

} // namespace ov
