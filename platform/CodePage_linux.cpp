#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace ov {

namespace {

QByteArray codePageName()
{
    const QByteArray env = qgetenv("OVCLIENT_CODEPAGE").trimmed();
    return env.isEmpty() ? QByteArrayLiteral("GBK") : env;
}

// Code pages that keep ASCII as single bytes let pure-ASCII text skip iconv.
bool asciiCompatible(const QByteArray &name)
{
    const QByteArray n = name.toUpper();
    return !n.startsWith("UTF-16") && !n.startsWith("UTF16") && !n.startsWith("UTF-32")
        && !n.startsWith("UTF32") && !n.startsWith("UCS") && !n.startsWith("UNICODE");
}

bool isAscii(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

struct IconvCloser {
    void operator()(void *cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// One conversion descriptor per thread and direction, re-opened when the code page changes.
class Converter {
public:
    Converter(bool toAnsi) : m_toAnsi(toAnsi) {}

    iconv_t get(const QByteArray &name)
    {
        if (!m_cd || name != m_name) {
            m_cd.reset();
            m_name = name;
            iconv_t cd = m_toAnsi ? iconv_open(name.constData(), "UTF-16LE")
                                  : iconv_open("UTF-16LE", name.constData());
            if (cd == reinterpret_cast<iconv_t>(-1)) {
                // An unknown code page name falls back to GBK rather than losing every text.
                cd = m_toAnsi ? iconv_open("GBK", "UTF-16LE") : iconv_open("UTF-16LE", "GBK");
            }
            if (cd != reinterpret_cast<iconv_t>(-1))
                m_cd.reset(cd);
        } else {
            iconv(static_cast<iconv_t>(m_cd.get()), nullptr, nullptr, nullptr, nullptr);
        }
        return m_cd ? static_cast<iconv_t>(m_cd.get()) : reinterpret_cast<iconv_t>(-1);
    }

private:
    bool m_toAnsi;
    QByteArray m_name;
    std::unique_ptr<void, IconvCloser> m_cd;
};

thread_local Converter t_encoder(true);
thread_local Converter t_decoder(false);

} // namespace

QString AnsiCodePageName()
{
    return QString::fromLatin1(codePageName());
}

QByteArray ToAnsi(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QByteArray name = codePageName();
    if (asciiCompatible(name) && isAscii(text))
        return text.toLatin1();
    iconv_t cd = t_encoder.get(name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text.toLatin1();

    const QByteArray in(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QByteArray out;
    out.resize(text.size() * 4 + 16);
    char *inPtr = const_cast<char *>(in.constData());
    size_t inLeft = in.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // A character the code page cannot hold: write '?' and skip it (a whole surrogate pair
        // when there is one).
        if (outLeft == 0) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = '?';
        --outLeft;
        size_t skip = 2;
        if (inLeft >= 4) {
            const char16_t unit = static_cast<unsigned char>(inPtr[0]) | (static_cast<unsigned char>(inPtr[1]) << 8);
            if (QChar::isHighSurrogate(unit))
                skip = 4;
        }
        skip = std::min(skip, inLeft);
        inPtr += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(outPtr - out.data());
    return out;
}

QString FromAnsi(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const QByteArray name = codePageName();
    if (asciiCompatible(name) && isAscii(bytes))
        return QString::fromLatin1(bytes);
    iconv_t cd = t_decoder.get(name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return QString::fromLatin1(bytes);

    QByteArray out;
    out.resize(bytes.size() * 4 + 16);
    char *inPtr = const_cast<char *>(bytes.constData());
    size_t inLeft = bytes.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // An invalid or cut-off sequence: one replacement character per bad byte.
        if (outLeft < 2) {
            const qsizetype used = outPtr - out.data();
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
        }
        *outPtr++ = char(0xFD);
        *outPtr++ = char(0xFF);
        outLeft -= 2;
        ++inPtr;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    const qsizetype used = outPtr - out.data();
    return QString(reinterpret_cast<const QChar *>(out.constData()), used / 2);
}

} // namespace ov
