#pragma once
// A mail message (a MIME message as mail programs save it, or a web page saved as one) read for
// display: the header texts, the text and HTML bodies and the attachments. Messages come from outside, so everything is
// bounded: the nesting of parts, their number and the sizes read.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace ov {

struct TMailAttachment {
    QString Name; // the file name the message gives, or one made from the type
    QString ContentType;
    QString ContentId;       // without the angle brackets; empty when none
    QString ContentLocation; // the address a saved web page knows the part by; empty when none
    bool Inline = false;     // shown inside the HTML body rather than attached
    qint64 Size = 0;         // of the decoded data
    QByteArray Data;
};

struct TMailMessage {
    QString Subject;
    QString From;
    QString To;
    QString Cc;
    QString Date;       // the header as it stands
    QDateTime DateTime; // the date read from it; invalid when it cannot be read
    QString TextBody;
    QString HtmlBody;
    QString HtmlLocation; // the HTML body's own address, which its relative references start from
    QList<TMailAttachment> Attachments;
    // Something was left out because a limit was reached.
    bool Truncated = false;
};

struct TMailLimits {
    qint64 MaxMessageBytes = 64 * 1024 * 1024; // bytes read of the message
    qint64 MaxHeaderBytes = 256 * 1024;        // of one part's header
    int MaxDepth = 16;                         // nested multiparts
    int MaxParts = 1000;                       // parts in all
};

TMailMessage ParseMailMessage(const QByteArray &raw, const TMailLimits &limits = {});

// A header value with its encoded words ("=?charset?B|Q?...?=") decoded; bytes outside them are
// UTF-8 when they form it, else in fallbackCharset (see DecodeMailText for an empty one).
QString DecodeMailHeader(const QByteArray &value, const QByteArray &fallbackCharset = {});

// Bytes in a charset the message names; GB2312 and GBK are read as GB18030, which holds both.
// Bytes that form UTF-8 read as UTF-8 when the charset is unknown or not named; otherwise an
// unnamed charset is the system code page (see CodePage.h) and an unknown one Latin-1.
QString DecodeMailText(const QByteArray &bytes, const QByteArray &charset);

} // namespace ov
