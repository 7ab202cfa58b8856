/*
 * Converts between a text file's bytes and a QString, recording the encoding found so that the
 * same encoding and mark are used on saving.
 */
#include "editing/EditText.h"

#include "foundation/Helper.h"
#include "platform/CodePage.h"

namespace ov {

EditText DecodeEditText(const QByteArray &bytes)
{
    EditText out;
    // Detection is skipped below 5 bytes, so a 3-byte file holding only a UTF-8 mark decodes as
    // code-page text.
    if (bytes.size() < 5) {
        out.text = FromAnsi(bytes);
        return out;
    }
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        out.encoding = TextFileEncoding::Utf8Bom;
        out.text = QString::fromUtf8(bytes.mid(3));
    } else if (b[0] == 0xFF && b[1] == 0xFE) {
        out.encoding = TextFileEncoding::Utf16Le;
        // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
        const qsizetype units = (bytes.size() - 2) / 2;
        out.text.resize(units);
        for (qsizetype i = 0; i < units; ++i)
            out.text[i] = QChar(char16_t(b[2 + i * 2] | (b[3 + i * 2] << 8)));
    } else if (IsUtf8(bytes)) {
        out.encoding = TextFileEncoding::Utf8;
        out.text = QString::fromUtf8(bytes);
    } else {
        out.text = FromAnsi(bytes);
    }
    return out;
}

QByteArray EncodeEditText(const QString &text, TextFileEncoding &encoding)
{
    if (encoding == TextFileEncoding::Ansi) {
        const QByteArray bytes = ToAnsi(text);
        // Round-trip check: if decoding the encoded bytes does not give the text back, the code
        // page lost a character.
        if (FromAnsi(bytes) == text)
            return bytes;
        // The switch to UTF-8 with a mark reaches the caller through the reference parameter.
        encoding = TextFileEncoding::Utf8Bom;
    }
    switch (encoding) {
    case TextFileEncoding::Utf8:
        return text.toUtf8();
    case TextFileEncoding::Utf8Bom:
        return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    case TextFileEncoding::Utf16Le: {
        QByteArray bytes("\xFF\xFE", 2);
        bytes.reserve(2 + text.size() * 2);
        for (QChar c : text)
            bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        return bytes;
    }
    case TextFileEncoding::Ansi:
        break;
    }
    return ToAnsi(text);
}

} // namespace ov
