/*
 * Parses a raw MIME mail message into a TMailMessage with header fields, a plain and an HTML body,
 * and attachments. ParseMailMessage caps the input and hands it to Parser::part, which splits each
 * part into headers and body and recurses into multipart bodies within MaxDepth and MaxParts. Each
 * leaf part either becomes a body text or is stored, decoded, as an attachment with a plain file
 * name. Header words go through DecodeMailHeader and body bytes through DecodeMailText. Every
 * limit that cuts input sets the message's Truncated flag.
 */
#include "preview/MailMessage.h"

#include "platform/CodePage.h"

#include <QByteArrayView>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <cctype>
#include <utility>

namespace ov {

namespace {

// Names are stored lower-cased so that headerValue can compare them exactly.
struct Header {
    QByteArray name; // lower case
    QByteArray value;
};
using Headers = QList<Header>;

// The header and body of one part; a header without a blank line after it has no body.
void splitPart(QByteArrayView part, QByteArrayView &head, QByteArrayView &body)
{
    // A part that starts with a blank line has no headers; its body begins after that line break.
    if (part.startsWith("\r\n") || part.startsWith("\n")) {
        head = {};
        body = part.sliced(part.startsWith("\r\n") ? 2 : 1);
        return;
    }
    const qsizetype crlf = part.indexOf("\r\n\r\n");
    const qsizetype lf = part.indexOf("\n\n");
    // Whichever blank line comes first ends the head: in "A: 1\n\nB", lf is 4 and the body is "B".
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        head = part.first(crlf);
        body = part.sliced(crlf + 4);
    } else if (lf >= 0) {
        head = part.first(lf);
        body = part.sliced(lf + 2);
    } else {
        head = part;
        body = {};
    }
}

Headers parseHeaders(QByteArrayView head, qint64 maxBytes, bool &truncated)
{
    // The flag belongs to the caller (msg.Truncated for real parts), so a cut header marks the
    // whole message.
    if (head.size() > maxBytes) {
        head = head.first(maxBytes);
        truncated = true;
    }
    Headers out;
    for (QByteArrayView line : QByteArray::fromRawData(head.data(), head.size()).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A folded line continues the header before it.
        if ((line.front() == ' ' || line.front() == '\t')) {
            if (!out.isEmpty())
                out.back().value += ' ' + line.trimmed().toByteArray();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped.
        if (colon <= 0)
            continue;
        out.push_back(
            {line.first(colon).trimmed().toByteArray().toLower(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    return out;
}

QByteArray headerValue(const Headers &headers, const char *name)
{
    // The first header of a name wins; empty when it is absent.
    for (const Header &h : headers)
        if (h.name == name)
            return h.value;
    return {};
}

// "type/subtype; name=value; name="quoted value"" into the lower-cased value and the
// parameters (names lower-cased; RFC 2231 pieces joined and decoded).
struct FieldValue {
    QByteArray value;
    QList<std::pair<QByteArray, QByteArray>> params;
    QByteArray param(const char *name) const
    {
        for (const auto &[n, v] : params)
            if (n == name)
                return v;
        return {};
    }
};

// Caps both a piece's index and the number of pieces kept, across all extended parameters of one
// field.
constexpr int kMaxParamPieces = 64;

QByteArray percentDecoded(const QByteArray &text)
{
    return QByteArray::fromPercentEncoding(text);
}

// Example: "attachment; filename*0*=utf-8''a%20b; filename*1=.txt" gives the value "attachment".
// Piece 0 is encoded, names the charset utf-8 and decodes to "a b". Piece 1 is taken as written.
// Together they give filename "a b.txt".
FieldValue parseField(const QByteArray &text)
{
    FieldValue f;
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipBlanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    const qsizetype firstSemi = text.indexOf(';');
    // The value is lower-cased, but parameter values keep their case.
    f.value = (firstSemi < 0 ? text : text.left(firstSemi)).trimmed().toLower();
    if (firstSemi < 0)
        return f;
    i = firstSemi + 1;
    // Extended parameters: name*0*, name*1, ... and name*.
    struct Piece {
        QByteArray name;
        int index;
        bool encoded;
        QByteArray value;
    };
    QList<Piece> pieces;
    while (i < n) {
        skipBlanks();
        const qsizetype nameStart = i;
        while (i < n && text[i] != '=' && text[i] != ';')
            ++i;
        QByteArray name = text.mid(nameStart, i - nameStart).trimmed().toLower();
        QByteArray value;
        if (i < n && text[i] == '=') {
            ++i;
            skipBlanks();
            if (i < n && text[i] == '"') {
                ++i;
                while (i < n && text[i] != '"') {
                    // Inside quotes a backslash keeps the next character literally; text after the
                    // closing quote up to ';' is dropped.
                    if (text[i] == '\\' && i + 1 < n)
                        ++i;
                    value += text[i++];
                }
                if (i < n)
                    ++i;
                while (i < n && text[i] != ';')
                    ++i;
            } else {
                const qsizetype valueStart = i;
                while (i < n && text[i] != ';')
                    ++i;
                value = text.mid(valueStart, i - valueStart).trimmed();
            }
        }
        if (i < n && text[i] == ';')
            ++i;
        // Empty names, as from ";;" or "=x", are skipped.
        if (name.isEmpty())
            continue;
        const qsizetype star = name.indexOf('*');
        if (star < 0) {
            f.params.push_back({name, value});
            continue;
        }
        Piece p;
        p.name = name.left(star);
        QByteArray rest = name.mid(star + 1);
        // A bare "name*" is a single encoded piece with index 0.
        p.encoded = rest.endsWith('*') || rest.isEmpty();
        if (rest.endsWith('*'))
            rest.chop(1);
        bool ok = true;
        p.index = rest.isEmpty() ? 0 : rest.toInt(&ok);
        // Few pieces make a real name; more only cost time.
        if (!ok || p.index < 0 || p.index >= kMaxParamPieces || pieces.size() >= kMaxParamPieces)
            continue;
        p.value = value;
        pieces.push_back(std::move(p));
    }
    // Join the pieces of each extended parameter in order; the first names the charset.
    QList<QByteArray> joinedNames;
    for (const Piece &p : pieces)
        if (!joinedNames.contains(p.name))
            joinedNames.push_back(p.name);
    for (const QByteArray &name : joinedNames) {
        QByteArray charset;
        QByteArray bytes;
        // Joining stops at the first missing index: with pieces 0, 1 and 3, piece 3 is lost.
        for (int index = 0; index < kMaxParamPieces; ++index) {
            const Piece *found = nullptr;
            for (const Piece &p : pieces)
                if (p.name == name && p.index == index)
                    found = &p;
            if (!found)
                break;
            QByteArray v = found->value;
            // Only the first encoded piece carries "charset'language'"; the language is discarded.
            if (index == 0 && found->encoded) {
                const qsizetype q1 = v.indexOf('\'');
                const qsizetype q2 = q1 < 0 ? -1 : v.indexOf('\'', q1 + 1);
                if (q2 >= 0) {
                    charset = v.left(q1);
                    v = v.mid(q2 + 1);
                }
            }
            bytes += found->encoded ? percentDecoded(v) : v;
        }
        // As UTF-8 text, so that the name reads like any other parameter value.
        f.params.push_front({name, DecodeMailText(bytes, charset.isEmpty() ? QByteArray("utf-8") : charset).toUtf8()});
    }
    return f;
}

QByteArray decodeQuotedPrintable(QByteArrayView in, bool header)
{
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // In headers, '_' stands for a space and there are no soft line breaks.
        if (header && c == '_') {
            out += ' ';
        } else if (c == '=') {
            // A soft line break, with blanks before it tolerated.
            qsizetype j = i + 1;
            while (!header && j < in.size() && (in[j] == ' ' || in[j] == '\t'))
                ++j;
            // "=" followed by blanks and a line break joins the lines: the break is skipped
            // without any output.
            if (!header && j < in.size() &&
                (in[j] == '\n' || (in[j] == '\r' && j + 1 < in.size() && in[j + 1] == '\n'))) {
                i = in[j] == '\r' ? j + 1 : j;
                continue;
            }
            // A body that ends in "=" plus blanks stops there, and those characters are dropped.
            if (!header && j >= in.size())
                break;
            if (i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
                // Two hex digits make one byte: "=41" gives 0x41.
                out += char(hex(in[i + 1]) * 16 + hex(in[i + 2]));
                i += 2;
            } else {
                out += c; // not an escape: kept as it stands
            }
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray decodeTransfer(QByteArrayView body, const QByteArray &encoding)
{
    // The caller trims and lower-cases the encoding; 7bit, 8bit, binary and unknown names keep the
    // bytes unchanged.
    if (encoding == "base64")
        return QByteArray::fromBase64(body.toByteArray());
    if (encoding == "quoted-printable")
        return decodeQuotedPrintable(body, false);
    return body.toByteArray();
}

// The charset a page names for itself within its first 4096 bytes ("<meta charset=...>" or
// "content=\"text/html; charset=...\""); empty when none.
QByteArray htmlCharset(const QByteArray &page)
{
    // Searched in a lower-cased copy, so the charset comes back lower-cased.
    const QByteArray head = page.left(4096).toLower();
    for (qsizetype at = head.indexOf("charset"); at >= 0; at = head.indexOf("charset", at + 7)) {
        qsizetype i = at + 7;
        while (i < head.size() && (head[i] == ' ' || head[i] == '\t'))
            ++i;
        // Matches such as "charsets" or "charset-x", where no '=' follows, are passed over.
        if (i >= head.size() || head[i] != '=')
            continue;
        ++i;
        while (i < head.size() && (head[i] == ' ' || head[i] == '"' || head[i] == '\''))
            ++i;
        const qsizetype start = i;
        // Example: "<meta charset="utf-8">" skips '=' and the quote and yields "utf-8".
        while (i < head.size() && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' ||
                                   head[i] == '_' || head[i] == ':' || head[i] == '.'))
            ++i;
        if (i > start)
            return head.mid(start, i - start);
    }
    return {};
}

bool isUtf8(QByteArrayView bytes)
{
    // Stateless decoding reports any invalid sequence through hasError; empty input counts as
    // UTF-8.
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = d.decode(bytes);
    Q_UNUSED(decoded);
    return !d.hasError();
}

QString extensionFor(const QByteArray &type)
{
    // The type database's preferred suffix; empty for a type it does not know.
    const QMimeType t = QMimeDatabase().mimeTypeForName(QString::fromLatin1(type));
    return t.isValid() ? t.preferredSuffix() : QString();
}

// One per message. parts counts every part across the whole recursion, and defaultCharset is set
// by topHeaders before any later part reads it.
struct Parser {
    const TMailLimits &limits;
    TMailMessage &msg;
    QByteArray defaultCharset; // the top part's, for raw bytes in headers
    int parts = 0;

    // parentType: the type of the multipart the part is in; empty for the message itself.
    void part(QByteArrayView bytes, int depth, const QByteArray &parentType, const QByteArray &defaultType)
    {
        // Multipart containers count too; past the limit the part is dropped and the message
        // marked truncated.
        if (++parts > limits.MaxParts) {
            msg.Truncated = true;
            return;
        }
        QByteArrayView head, body;
        splitPart(bytes, head, body);
        const Headers headers = parseHeaders(head, limits.MaxHeaderBytes, msg.Truncated);
        if (depth == 0)
            topHeaders(headers);
        const QByteArray typeText = headerValue(headers, "content-type");
        FieldValue type = parseField(typeText.isEmpty() ? defaultType : typeText);
        // A missing or slash-less type falls back to the parent's default: text/plain, or
        // message/rfc822 inside multipart/digest.
        if (!type.value.contains('/'))
            type = parseField(defaultType);
        const FieldValue disposition = parseField(headerValue(headers, "content-disposition"));
        const QByteArray encoding = headerValue(headers, "content-transfer-encoding").trimmed().toLower();

        if (type.value.startsWith("multipart/")) {
            const QByteArray boundary = type.param("boundary");
            // Without a usable boundary the whole multipart is dropped, without marking
            // truncation.
            if (boundary.isEmpty() || boundary.size() > 200)
                return; // nothing to split at: no part can be told apart
            if (depth + 1 > limits.MaxDepth) {
                msg.Truncated = true;
                return;
            }
            const QByteArray childType = type.value == "multipart/digest" ? "message/rfc822" : "text/plain";
            for (QByteArrayView child : splitMultipart(body, boundary)) {
                part(child, depth + 1, type.value, childType);
                // Once the part limit is passed, the remaining siblings are skipped as well.
                if (parts > limits.MaxParts)
                    return;
            }
            return;
        }

        // The disposition's filename is preferred over the type's name; joined extended parameters
        // already hold UTF-8.
        QString name = QString::fromUtf8(disposition.param("filename"));
        if (name.isEmpty())
            name = QString::fromUtf8(type.param("name"));
        // Encoded words in names are common, though not what the standard asks for.
        if (name.contains(QLatin1String("=?")))
            name = DecodeMailHeader(name.toUtf8(), defaultCharset);
        const bool attached = disposition.value == "attachment";
        const bool text = type.value == "text/plain" || type.value == "text/html";
        // Only unnamed, inline plain or HTML text becomes a body; named or attached text is kept
        // as an attachment.
        if (text && !attached && name.isEmpty()) {
            const QByteArray bytes = decodeTransfer(body, encoding);
            const bool html = type.value == "text/html";
            QByteArray charset = type.param("charset");
            // HTML with no charset parameter is sniffed for a meta charset.
            if (charset.isEmpty() && html)
                charset = htmlCharset(bytes);
            const QString decoded = DecodeMailText(bytes, charset);
            QString &target = html ? msg.HtmlBody : msg.TextBody;
            // The first of each kind is the body; further text parts outside an alternative
            // follow it.
            if (target.isEmpty()) {
                target = decoded;
                if (html)
                    msg.HtmlLocation = QString::fromUtf8(headerValue(headers, "content-location").trimmed());
            } else if (parentType != "multipart/alternative" && !html) {
                target += QLatin1Char('\n') + decoded;
            }
            return;
        }
        TMailAttachment a;
        a.ContentType = QString::fromLatin1(type.value);
        a.Data = decodeTransfer(body, encoding);
        a.Size = a.Data.size();
        a.ContentId = QString::fromUtf8(headerValue(headers, "content-id").trimmed());
        if (a.ContentId.startsWith(QLatin1Char('<')) && a.ContentId.endsWith(QLatin1Char('>')))
            a.ContentId = a.ContentId.mid(1, a.ContentId.size() - 2);
        a.ContentLocation = QString::fromUtf8(headerValue(headers, "content-location").trimmed());
        // Parts a page refers to: by their id, or by their address in a related set (a saved
        // web page).
        a.Inline = !attached &&
                   (!a.ContentId.isEmpty() || (parentType == "multipart/related" && !a.ContentLocation.isEmpty()));
        if (name.isEmpty() && type.value == "message/rfc822") {
            QByteArrayView innerHead, innerBody;
            splitPart(a.Data, innerHead, innerBody);
            bool ignored = false;
            // A nested message without a name is named after its own subject; its headers use a
            // separate flag, so cutting them does not mark the message.
            name = DecodeMailHeader(headerValue(parseHeaders(innerHead, limits.MaxHeaderBytes, ignored), "subject"),
                                    defaultCharset)
                       .trimmed();
            if (!name.isEmpty())
                name += QStringLiteral(".eml");
        }
        // The number is the attachment's position counting from 1, used only when no name is left.
        a.Name = safeName(name, type.value, msg.Attachments.size() + 1);
        msg.Attachments.push_back(std::move(a));
    }

    // A name shown and saved as it stands must be a plain file name.
    static QString safeName(const QString &given, const QByteArray &type, qsizetype number)
    {
        // "dir/..\x.txt" keeps only "x.txt"; control characters are dropped; "." or ".." become
        // empty and take the generated name, such as "attachment3.png".
        QString name;
        for (QChar c : given) {
            if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
                name.clear(); // only the last path piece
            else if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
                name += c;
        }
        name = name.trimmed();
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            name.clear();
        if (name.isEmpty()) {
            const QString ext = extensionFor(type);
            name = QStringLiteral("attachment%1").arg(number) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        }
        return name.left(255);
    }

    // The parts between the boundary lines; the preamble and the epilogue are dropped. A part
    // whose closing line is missing runs to the end.
    static QList<QByteArrayView> splitMultipart(QByteArrayView body, const QByteArray &boundary)
    {
        // Example with boundary "b": the line "--b" opens a part after its line break, and "--b--"
        // closes the last part. "--bx" is not a boundary line, because after "--b" only "--" or
        // blanks may follow.
        QList<QByteArrayView> parts;
        const QByteArray dash = "--" + boundary;
        qsizetype start = -1;
        qsizetype lineStart = 0;
        while (lineStart <= body.size()) {
            qsizetype lineEnd = body.indexOf('\n', lineStart);
            if (lineEnd < 0)
                lineEnd = body.size();
            QByteArrayView line = body.sliced(lineStart, lineEnd - lineStart);
            if (line.endsWith('\r'))
                line.chop(1);
            if (line.startsWith(dash)) {
                const QByteArrayView rest = line.sliced(dash.size());
                const bool closing = rest.startsWith("--");
                if (closing || rest.trimmed().isEmpty()) {
                    if (start >= 0) {
                        // The line break before the boundary line belongs to it.
                        qsizetype end = lineStart;
                        if (end > start && body[end - 1] == '\n')
                            --end;
                        if (end > start && body[end - 1] == '\r')
                            --end;
                        parts.push_back(body.sliced(start, end - start));
                    }
                    if (closing)
                        return parts;
                    // The next part starts after the boundary line, or at the end when that line
                    // ends the body.
                    start = lineEnd + 1 > body.size() ? body.size() : lineEnd + 1;
                }
            }
            if (lineEnd >= body.size())
                break;
            lineStart = lineEnd + 1;
        }
        // An unclosed last part is kept only when it is not empty.
        if (start >= 0 && start < body.size())
            parts.push_back(body.sliced(start));
        return parts;
    }

    void topHeaders(const Headers &headers)
    {
        // The top-level charset also decodes raw 8-bit bytes in headers and encoded names deeper
        // in the message.
        defaultCharset = parseField(headerValue(headers, "content-type")).param("charset");
        auto decoded = [&](const char *name) { return DecodeMailHeader(headerValue(headers, name), defaultCharset); };
        msg.Subject = decoded("subject");
        msg.From = decoded("from");
        msg.To = decoded("to");
        msg.Cc = decoded("cc");
        msg.Date = decoded("date");
        // Day names and comments are optional; the form without them reads the same.
        QString date = msg.Date;
        // A comment in parentheses after the zone is cut, since the RFC 2822 reading would not
        // accept it; a string starting with '(' is left whole. DateTime stays invalid when the
        // text does not parse.
        if (const qsizetype paren = date.indexOf(QLatin1Char('(')); paren > 0)
            date = date.left(paren).trimmed();
        msg.DateTime = QDateTime::fromString(date, Qt::RFC2822Date);
    }
};

} // namespace

QString DecodeMailText(const QByteArray &bytes, const QByteArray &charset)
{
    QByteArray name = charset.trimmed().toLower();
    // A quoted charset such as "\"utf-8\"" is unquoted first.
    if (name.startsWith('"') && name.endsWith('"') && name.size() >= 2)
        name = name.mid(1, name.size() - 2);
    // The simplified Chinese labels are read as gb18030, which covers all of them.
    if (name == "gb2312" || name == "gbk" || name == "x-gbk" || name == "cp936" || name == "euc-cn" ||
        name == "x-euc-cn" || name == "gb_2312-80" || name == "chinese")
        name = "gb18030";
    // Mail programs write Latin-1 where they mean the Windows code page.
    if (name == "iso-8859-1" || name == "us-ascii" || name == "ascii")
        name = "windows-1252";
    if (!name.isEmpty() && name != "utf-8" && name != "utf8") {
        // A charset name the decoder does not know falls through to the UTF-8 check below.
        QStringDecoder decoder(name.constData());
        if (decoder.isValid())
            return decoder.decode(bytes);
    }
    // A declared UTF-8 is always read as UTF-8. Bytes with an unknown charset label that are not
    // valid UTF-8 are read as Latin-1.
    if (name == "utf-8" || name == "utf8" || isUtf8(bytes))
        return QString::fromUtf8(bytes);
    // Unlabelled bytes are what the sender's system wrote: read them as this system's.
    return name.isEmpty() ? FromAnsi(bytes) : QString::fromLatin1(bytes);
}

// Example: "=?utf-8?Q?a_b?= =?utf-8?Q?c?=" decodes the first word to "a b". The blank before the
// second word is dropped because only whitespace lies between the two words. The second word, of
// the same charset, adds "c", giving "a bc".
QString DecodeMailHeader(const QByteArray &value, const QByteArray &fallbackCharset)
{
    auto plain = [&](QByteArrayView bytes) {
        // Unencoded text is read as UTF-8 when valid, else in the message's charset.
        if (isUtf8(bytes))
            return QString::fromUtf8(bytes);
        return DecodeMailText(bytes.toByteArray(), fallbackCharset);
    };
    QString out;
    // Adjacent encoded words of one charset are decoded together: senders split a character's
    // bytes between them.
    QByteArray pendingBytes, pendingCharset;
    bool pending = false;
    auto flush = [&] {
        if (pending)
            out += DecodeMailText(pendingBytes, pendingCharset);
        pendingBytes.clear();
        pending = false;
    };
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype start = value.indexOf("=?", i);
        if (start < 0)
            break;
        // =?charset?E?text?=
        const qsizetype q1 = value.indexOf('?', start + 2);
        const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('?', q1 + 1);
        const qsizetype end = q2 < 0 ? -1 : value.indexOf("?=", q2 + 1);
        // "| 0x20" lower-cases the letter, so "B" and "b" both select base64.
        const char kind = q1 < 0 || q1 + 1 >= value.size() ? '\0' : char(value[q1 + 1] | 0x20);
        const QByteArrayView text = end < 0 ? QByteArrayView() : QByteArrayView(value).sliced(q2 + 1, end - q2 - 1);
        // A well-formed word has a one-letter kind right after the charset, a closing "?=" and no
        // space inside. Otherwise the text up to and including "=?" is copied as it stands and the
        // scan goes on after it.
        if (q1 < 0 || q2 != q1 + 2 || end < 0 || (kind != 'b' && kind != 'q') || text.contains(' ')) {
            flush();
            out += plain(QByteArrayView(value).sliced(i, start + 2 - i));
            i = start + 2;
            continue;
        }
        QByteArray charset = value.mid(start + 2, q1 - start - 2).toLower();
        // "utf-8*en" becomes "utf-8".
        if (const qsizetype star = charset.indexOf('*'); star >= 0)
            charset.truncate(star); // a language after the charset
        const QByteArray bytes =
            kind == 'b' ? QByteArray::fromBase64(text.toByteArray()) : decodeQuotedPrintable(text, true);
        const QByteArrayView between = QByteArrayView(value).sliced(i, start - i);
        // Blanks between two encoded words are not part of the text.
        const bool joined = pending && between.trimmed().isEmpty();
        if (joined && charset == pendingCharset) {
            pendingBytes += bytes;
        } else {
            flush();
            // Text between words is kept unless it is only blanks between two words, even when
            // their charsets differ.
            if (!joined)
                out += plain(between);
            pendingCharset = charset;
            pendingBytes = bytes;
            pending = true;
        }
        i = end + 2;
    }
    flush();
    // Whatever follows the last encoded word is added as plain text.
    if (i < value.size())
        out += plain(QByteArrayView(value).sliced(i));
    return out;
}

TMailMessage ParseMailMessage(const QByteArray &raw, const TMailLimits &limits)
{
    TMailMessage msg;
    QByteArrayView bytes(raw);
    // The cut can split the last part; what remains is still parsed.
    if (bytes.size() > limits.MaxMessageBytes) {
        bytes = bytes.first(limits.MaxMessageBytes);
        msg.Truncated = true;
    }
    Parser parser{limits, msg, {}, 0};
    // The message itself is depth 0, so its headers fill the subject, addresses and date; with no
    // Content-Type it is read as plain text.
    parser.part(bytes, 0, {}, "text/plain");
    return msg;
}

} // namespace ov
