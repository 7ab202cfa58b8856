#pragma once
// A plain-text file as the text editor reads and saves it: the encoding is found when it is
// read and kept when it is saved.
#include <QByteArray>
#include <QString>

namespace ov {

enum class TextFileEncoding {
    Ansi,    // the system code page
    Utf8,    // UTF-8 without a mark
    Utf8Bom, // UTF-8 with its mark
    Utf16Le, // UTF-16LE with its mark
};

struct EditText {
    QString text;
    TextFileEncoding encoding = TextFileEncoding::Ansi;
};

// Files shorter than 5 bytes are code-page text; otherwise a mark decides, then whether the
// bytes are valid UTF-8, else the code page.
EditText DecodeEditText(const QByteArray &bytes);

// The text in the encoding it was read in, with the mark it had. A text the code page cannot
// hold (a character typed that it lacks) is written as UTF-8 with its mark instead, so that
// nothing typed is lost; encoding then says so.
QByteArray EncodeEditText(const QString &text, TextFileEncoding &encoding);

} // namespace ov
