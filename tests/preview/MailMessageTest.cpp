// The mail reader on small hand-made messages: header words, bodies and attachments, charsets,
// and messages made to exhaust it.
#include "preview/MailMessage.h"

#include <gtest/gtest.h>

using namespace ov;

namespace {

// Messages are written with LF here; crlf() gives the CR LF form mail programs save.
QByteArray crlf(QByteArray text)
{
    // replace() changes the by-value copy in place and returns it. Text that already held CR LF
    // would come out with CR CR LF, so callers pass LF-only text.
    return text.replace("\n", "\r\n");
}

// Expected strings are written as UTF-8 in the source and decoded explicitly, so they do not
// depend on how a plain char literal would be converted.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

TEST(MailHeader, EncodedWordsAndRawBytes)
{
    // fallback is the charset used for raw, unencoded bytes; an empty fallback leaves the decoder
    // to its default.
    struct Case {
        const char *name;
        QByteArray value;
        QByteArray fallback;
        QString expected;
    };
    // The split-character case only decodes if the bytes of adjacent words in one charset are
    // joined before decoding. Blanks between two encoded words vanish, but blanks next to plain
    // text stay. Malformed or unknown-encoding words stay literal, and an unknown charset label is
    // still read as UTF-8.
    const Case cases[] = {
        {"base64 UTF-8", "=?UTF-8?B?5L2g5aW9?=", {}, u("你好")},
        {"base64 GBK", "=?GBK?B?xOO6ww==?=", {}, u("你好")},
        {"gb2312 label holding a GBK-only character", "=?gb2312?B?6UY=?=", {}, u("镕")},
        {"GB18030 four-byte character", "=?GB18030?B?gTCBMA==?=", {}, QString(QChar(0x80))},
        {"Q with underscores and escapes", "=?utf-8?q?caf=C3=A9_au_lait?=", {}, u("café au lait")},
        {"a character split between two words", "=?UTF-8?B?5L2g5Q==?=\r\n =?utf-8?B?pb0=?=", {}, u("你好")},
        {"words in two charsets", "=?GBK?B?xOO6ww==?= =?utf-8?B?5L2g?=", {}, u("你好你")},
        {"blanks between encoded words go", "=?utf-8?B?5L2g?= \t =?utf-8?B?5aW9?=", {}, u("你好")},
        {"blanks next to text stay", "Re: =?utf-8?Q?caf=C3=A9?= now", {}, u("Re: café now")},
        {"name and address", "=?utf-8?B?5byg5LiJ?= <zhang@example.com>", {}, u("张三 <zhang@example.com>")},
        {"unfinished word stays as it is", "=?utf-8?B?5L2g", {}, u("=?utf-8?B?5L2g")},
        {"unknown encoding stays as it is", "=?utf-8?X?abc?= x", {}, u("=?utf-8?X?abc?= x")},
        {"raw UTF-8", "\xE4\xBD\xA0\xE5\xA5\xBD", {}, u("你好")},
        {"raw bytes in the system code page by default", "\xC4\xE3\xBA\xC3", {}, u("你好")},
        {"raw bytes in the message's charset", "caf\xE9", "iso-8859-1", u("café")},
        {"unknown charset, UTF-8 bytes", "=?x-unknown?B?5L2g?=", {}, u("你")},
    };
    // Each case's name is streamed into the failure message, so a failing row can be told from its
    // neighbours.
    for (const Case &c : cases)
        EXPECT_EQ(DecodeMailHeader(c.value, c.fallback), c.expected) << c.name;
}

TEST(MailMessage, HeadersAndAlternativeBodies)
{
    // The folded To line must rejoin into one comma-separated list. In the text part, a trailing
    // "=" is a soft line break that joins two lines, "=3D" becomes "=", and the invalid "=ZZ" is
    // kept as written. The preamble and epilogue lie outside the boundaries and reach neither
    // body.
    const QByteArray raw = crlf("From: =?utf-8?B?5byg5LiJ?= <zhang@example.com>\n"
                                "To: bob@example.com,\n"
                                " =?GBK?B?wO7LxA==?= <li@example.com>\n"
                                "Cc: carol@example.com\n"
                                "Subject: =?gb2312?B?xOO6ww==?= report\n"
                                "Date: Tue, 1 Jul 2025 09:30:00 +0800 (CST)\n"
                                "MIME-Version: 1.0\n"
                                "Content-Type: multipart/alternative; boundary=\"b1\"\n"
                                "\n"
                                "preamble\n"
                                "--b1\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: quoted-printable\n"
                                "\n"
                                "=E4=BD=A0=E5=A5=BD, a long line that was =\n"
                                "folded; 1+1=3D2; =ZZ stays\n"
                                "--b1\n"
                                "Content-Type: text/html; charset=\"GB2312\"\n"
                                "Content-Transfer-Encoding: base64\n"
                                "\n"
                                "PHA+xOO6wzwvcD4=\n"
                                "--b1--\n"
                                "epilogue\n");
    const TMailMessage m = ParseMailMessage(raw);
    EXPECT_EQ(m.From, u("张三 <zhang@example.com>"));
    EXPECT_EQ(m.To, u("bob@example.com, 李四 <li@example.com>"));
    EXPECT_EQ(m.Cc, u("carol@example.com"));
    EXPECT_EQ(m.Subject, u("你好 report"));
    EXPECT_EQ(m.Date, u("Tue, 1 Jul 2025 09:30:00 +0800 (CST)"));
    // The +0800 offset is applied: 09:30 local time is 01:30 UTC.
    EXPECT_EQ(m.DateTime.toUTC(), QDateTime(QDate(2025, 7, 1), QTime(1, 30), Qt::UTC));
    // The line end before the next boundary belongs to the boundary, so the text ends at "stays"
    // with no trailing newline.
    EXPECT_EQ(m.TextBody, u("你好, a long line that was folded; 1+1=2; =ZZ stays"));
    EXPECT_EQ(m.HtmlBody, u("<p>你好</p>"));
    // Both alternative parts become bodies, not attachments.
    EXPECT_TRUE(m.Attachments.isEmpty());
    EXPECT_FALSE(m.Truncated);
}

TEST(MailMessage, MixedWithAttachments)
{
    // LF line ends, as some programs save them.
    const QByteArray raw = "Subject: files\n"
                           "Content-Type: multipart/mixed; boundary=outer\n"
                           "\n"
                           "--outer\n"
                           "Content-Type: multipart/related; boundary=\"rel\"\n"
                           "\n"
                           "--rel\n"
                           "Content-Type: text/html; charset=utf-8\n"
                           "\n"
                           "<img src=\"cid:logo@x\">\n"
                           "--rel\n"
                           "Content-Type: image/png\n"
                           "Content-ID: <logo@x>\n"
                           "Content-Transfer-Encoding: base64\n"
                           "\n"
                           "iVBORw0K\n"
                           "--rel--\n"
                           "--outer\n"
                           "Content-Type: application/pdf\n"
                           "Content-Disposition: attachment;\n"
                           " filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf\n"
                           "Content-Transfer-Encoding: base64\n"
                           "\n"
                           "JVBERi0xLjQK\n"
                           "--outer\n"
                           "Content-Type: application/octet-stream; name=\"=?GBK?B?zsS8/i5kb2N4?=\"\n"
                           "Content-Disposition: attachment\n"
                           "\n"
                           "0123456789\n"
                           "--outer\n"
                           "Content-Type: text/plain; name=\"../../etc/passwd\"\n"
                           "Content-Disposition: attachment;\n"
                           " filename*0*=utf-8''%E8%AE%A1; filename*1=\"ja.txt\"\n"
                           "\n"
                           "plan\n"
                           "--outer\n"
                           "Content-Type: application/zip; name=\"../../../evil\"\n"
                           "\n"
                           "PK\n"
                           "--outer\n"
                           "Content-Type: message/rfc822\n"
                           "\n"
                           "Subject: =?utf-8?B?5L2g5aW9?=\n"
                           "\n"
                           "inner\n"
                           "--outer\n"
                           "Content-Type: image/gif\n"
                           "\n"
                           "GIF8\n"
                           "--outer--\n";
    const TMailMessage m = ParseMailMessage(raw);
    EXPECT_EQ(m.Subject, u("files"));
    EXPECT_EQ(m.HtmlBody, u("<img src=\"cid:logo@x\">"));
    // The text/plain part carries an attachment disposition, so it goes to the attachments rather
    // than to TextBody.
    EXPECT_TRUE(m.TextBody.isEmpty());
    struct Expected {
        QString name;
        qint64 size;
        bool inlined;
    };
    // Unnamed parts are named "attachment" plus their 1-based place in the list plus an extension
    // from their type (1 and 7). filename* is percent-decoded, an encoded word inside name= is
    // decoded, and filename*0* and filename*1 are joined. The disposition's filename wins over
    // name=, and path parts are stripped ("../../../evil" becomes "evil"). The rfc822 part is
    // named from its decoded Subject plus ".eml", and its 36 bytes are the inner message without
    // the final line end: 29 + 2 + 5. Eight base64 characters give 6 bytes and twelve give 9.
    const QList<Expected> expected{
        {u("attachment1.png"), 6, true},  {u("报告.pdf"), 9, false}, {u("文件.docx"), 10, false},
        {u("计ja.txt"), 4, false},        {u("evil"), 2, false},     {u("你好.eml"), 36, false},
        {u("attachment7.gif"), 4, false},
    };
    // ASSERT rather than EXPECT, because the loop below indexes both lists by the same position.
    ASSERT_EQ(m.Attachments.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.Attachments[i].Name, expected[i].name);
        EXPECT_EQ(m.Attachments[i].Size, expected[i].size);
        EXPECT_EQ(m.Attachments[i].Data.size(), expected[i].size);
        EXPECT_EQ(m.Attachments[i].Inline, expected[i].inlined);
    }
    EXPECT_EQ(m.Attachments[0].ContentId, u("logo@x"));
    EXPECT_EQ(m.Attachments[1].Data, QByteArray("%PDF-1.4\n"));
}

TEST(MailMessage, PlainMessagesAndOddShapes)
{
    struct Case {
        const char *name;
        QByteArray raw;
        QString text;
        QString html;
        int attachments;
    };
    // With no multipart boundary to strip it, a plain body keeps its final CR LF. A header with no
    // blank line after it gives no body. Big5 and a charset named in a meta tag are honoured. An
    // unclosed multipart still yields its parts, and a multipart without a boundary parameter
    // yields nothing. Several text/plain parts join into one text body with "\n" and never count
    // as attachments.
    const Case cases[] = {
        {"no MIME headers", crlf("Subject: hi\n\nplain body\n"), u("plain body\r\n"), {}, 0},
        {"no body at all", "Subject: hi", {}, {}, 0},
        {"top part in a charset", crlf("Content-Type: text/plain; charset=big5\n\n\xA7\x41\xA6\x6E"), u("你好"), {}, 0},
        {"unlabelled bytes in the system code page", "Subject: x\n\n\xC4\xE3\xBA\xC3", u("你好"), {}, 0},
        {"page naming its charset",
         "Content-Type: text/html\n\n<meta charset=\"gbk\">\xC4\xE3",
         {},
         u("<meta charset=\"gbk\">你"),
         0},
        {"top HTML part", "Content-Type: text/html\n\n<b>x</b>", {}, u("<b>x</b>"), 0},
        {"closing boundary missing",
         "Content-Type: multipart/mixed; boundary=z\n\n--z\n\nfirst\n--z\n\nsecond",
         u("first\nsecond"),
         {},
         0},
        {"no boundary given", "Content-Type: multipart/mixed\n\n--z\n\nfirst\n", {}, {}, 0},
        {"text after the body is further text",
         "Content-Type: multipart/mixed; boundary=z\n\n--z\n\none\n--z\nContent-Type: text/plain\n\ntwo\n--z--",
         u("one\ntwo"),
         {},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TMailMessage m = ParseMailMessage(c.raw);
        EXPECT_EQ(m.TextBody, c.text);
        EXPECT_EQ(m.HtmlBody, c.html);
        EXPECT_EQ(m.Attachments.size(), c.attachments);
        EXPECT_FALSE(m.Truncated);
    }
}

TEST(MailMessage, HostileMessagesAreCutShort)
{
    // Multiparts nested far beyond the limit.
    QByteArray deep;
    // 5000 nested multiparts, each opening the next inside its first part; the innermost "bottom"
    // is never reached, so the text body stays empty.
    for (int i = 0; i < 5000; ++i)
        deep += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n--b" +
                QByteArray::number(i) + "\n";
    deep += "\nbottom\n";
    TMailMessage m = ParseMailMessage(deep);
    EXPECT_TRUE(m.Truncated);
    EXPECT_TRUE(m.TextBody.isEmpty());

    // Very many parts.
    QByteArray many = "Content-Type: multipart/mixed; boundary=p\n\n";
    for (int i = 0; i < 5000; ++i)
        many += "--p\nContent-Type: application/octet-stream\n\nx\n";
    m = ParseMailMessage(many);
    EXPECT_TRUE(m.Truncated);
    // The parser stops one short of the default MaxParts in attachments and marks the message
    // truncated.
    EXPECT_EQ(m.Attachments.size(), TMailLimits().MaxParts - 1);

    // A message beyond the size read, and a header beyond its own limit.
    TMailLimits small;
    small.MaxMessageBytes = 40;
    small.MaxHeaderBytes = 20;
    // The header limit keeps 20 bytes, "Subject: " (9) plus "a subject f" (11). The header line
    // alone is 48 bytes, beyond the 40-byte message limit, so the body is never reached.
    m = ParseMailMessage("Subject: a subject far longer than twenty bytes\n\nbody", small);
    EXPECT_TRUE(m.Truncated);
    EXPECT_EQ(m.Subject, u("a subject f"));
    EXPECT_TRUE(m.TextBody.isEmpty());

    // Parameters split into very many pieces.
    QByteArray pieces = "Content-Type: application/pdf\nContent-Disposition: attachment";
    for (int i = 0; i < 3000; ++i)
        pieces += "; filename*" + QByteArray::number(i) + "=a";
    m = ParseMailMessage(pieces + "\n\ndata");
    ASSERT_EQ(m.Attachments.size(), 1);
    // Each piece adds one "a", and the name stops at 64 characters, so at most 64 of the 3000
    // pieces are used.
    EXPECT_EQ(m.Attachments[0].Name, QString(64, QLatin1Char('a')));
}
