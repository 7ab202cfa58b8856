#include "platform/CodePage.h"

#include <cerrno>
#include <cstring>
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
    return !n.startsWith("UTF-16") && !n.startsWith("UTF16") && !n.startsWith("UTF-32") && !n.startsWith("UTF32") &&
           !n.startsWith("UCS") && !n.startsWith("UNICODE");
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
            iconv_t cd = m_toAnsi ? iconv_open(name.constData(), "UTF-16LE") : iconv_open("UTF-16LE", name.constData());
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

// Converts all of data with cd. At a sequence the target cannot hold (or the source cannot
// decode) it writes replacement and skips skip(inPtr, inLeft) input bytes.
template <typename Skip>
QByteArray convertAll(iconv_t cd, const char *data, size_t size, size_t outHint, const QByteArray &replacement,
                      Skip skip)
{
    QByteArray out;
    out.resize(qsizetype(outHint));
    char *inPtr = const_cast<char *>(data);
    size_t inLeft = size;
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    auto grow = [&] {
        const qsizetype used = outPtr - out.data();
        out.resize(out.size() * 2 + replacement.size());
        outPtr = out.data() + used;
        outLeft = size_t(out.size() - used);
    };
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        while (outLeft < size_t(replacement.size()))
            grow();
        memcpy(outPtr, replacement.constData(), size_t(replacement.size()));
        outPtr += replacement.size();
        outLeft -= size_t(replacement.size());
        const size_t n = std::min(skip(inPtr, inLeft), inLeft);
        inPtr += n;
        inLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(outPtr - out.data());
    return out;
}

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

    // A character the code page cannot hold becomes '?' (a whole surrogate pair when there is one).
    return convertAll(cd, reinterpret_cast<const char *>(text.utf16()), size_t(text.size()) * 2,
                      size_t(text.size()) * 4 + 16, QByteArrayLiteral("?"), [](const char *in, size_t left) -> size_t {
                          const char16_t unit =
                              char16_t(static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8));
                          return left >= 4 && QChar::isHighSurrogate(unit) ? 4 : 2;
                      });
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

    // An invalid or cut-off sequence: one replacement character per bad byte.
    const QByteArray out = convertAll(cd, bytes.constData(), size_t(bytes.size()), size_t(bytes.size()) * 4 + 16,
                                      QByteArray("\xFD\xFF", 2), [](const char *, size_t) -> size_t { return 1; });
    return QString(reinterpret_cast<const QChar *>(out.constData()), out.size() / 2);
}

} // namespace ov
