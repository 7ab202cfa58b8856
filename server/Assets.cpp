/*
 * Builds two small images in memory byte by byte. The PNG logo is made of raw RGB rows, compressed
 * with qCompress and wrapped in chunks, each with a length, a type and a CRC. The BMP watermark is
 * uncompressed 24-bit, with its file and info headers written field by field. Small helpers write
 * big- and little-endian integers into byte arrays, and crc32 supplies each chunk's checksum.
 */
#include "server/Assets.h"

#include <QtEndian>
#include <cmath>

namespace ov::assets {

namespace {

quint32 crc32(const QByteArray &data)
{
    // The lookup table is filled once, by the initialiser of the static flag on the first call;
    // C++ runs that initialiser only once, even across threads.
    static quint32 table[256] = {};
    static const bool ready = [] {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return true;
    }();
    Q_UNUSED(ready);
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data)
        c = table[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putBE32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian<quint32>(v, b);
    out.append(b, 4);
}

void putLE32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

void putLE16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}

// A PNG chunk has a big-endian data length, then the type and data, then the CRC. The CRC covers
// type and data but not the length, which is why body is built separately.
void chunk(QByteArray &png, const char *type, const QByteArray &data)
{
    putBE32(png, quint32(data.size()));
    QByteArray body(type, 4);
    body.append(data);
    png.append(body);
    putBE32(png, crc32(body));
}

struct Rgb {
    quint8 r, g, b;
};

} // namespace

QByteArray LogoPng(bool english)
{
    constexpr int w = 160, h = 48;
    const Rgb background = english ? Rgb{0x1F, 0x4E, 0x79} : Rgb{0x8B, 0x1A, 0x1A};
    const Rgb white{0xFF, 0xFF, 0xFF};
    QByteArray raw;
    // Each row is one filter byte plus three bytes per pixel: (160 × 3 + 1) × 48 = 23088 bytes.
    raw.reserve((w * 3 + 1) * h);
    for (int y = 0; y < h; ++y) {
        raw.append('\0'); // filter type "none"
        for (int x = 0; x < w; ++x) {
            Rgb c = background;
            // A ring on the left and three bars of "lettering" to its right.
            const double d = std::hypot(x - 24.0, y - 24.0);
            // White where the distance from (24, 24) lies between 12 and 18, which draws a ring 6
            // pixels wide.
            if (d > 12.0 && d < 18.0)
                c = white;
            if (x >= 52 && x < 150 &&
                ((y >= 12 && y < 18) || (y >= 22 && y < 27 && x < 130) || (y >= 31 && y < 36 && x < 110)))
                c = white;
            raw.append(char(c.r)).append(char(c.g)).append(char(c.b));
        }
    }
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    // The bytes after width and height are bit depth 8 and colour type 2 (truecolour, three bytes
    // per pixel, as in raw), then zero compression, filter and interlace methods.
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    chunk(png, "IHDR", ihdr);
    // qCompress writes a zlib stream after a 4-byte length of its own.
    chunk(png, "IDAT", qCompress(raw, 9).mid(4));
    chunk(png, "IEND", QByteArray());
    return png;
}

QByteArray WatermarkBmp()
{
    constexpr int w = 200, h = 60;
    // Rows are padded to a multiple of 4 bytes. Here 200 × 3 = 600 already is one, so there is no
    // padding and pixels holds 600 × 60 = 36000 bytes.
    constexpr int rowBytes = (w * 3 + 3) & ~3;
    QByteArray pixels(rowBytes * h, '\0');
    for (int y = 0; y < h; ++y) {
        // BMP rows run bottom-up; y counts from the top here.
        char *row = pixels.data() + (h - 1 - y) * rowBytes;
        for (int x = 0; x < w; ++x) {
            quint8 v = 0xFF;
            const bool frame = x < 3 || x >= w - 3 || y < 3 || y >= h - 3;
            // Diagonal stripes two pixels wide every 16 pixels, kept 8 pixels inside the edges.
            const bool hatch = ((x + y) % 16) < 2 && x > 8 && x < w - 8 && y > 8 && y < h - 8;
            if (frame)
                v = 0x80;
            else if (hatch)
                v = 0xB0;
            // All three channels get the same value, so the blue-green-red order of BMP pixels
            // makes no difference.
            row[x * 3] = char(v);
            row[x * 3 + 1] = char(v);
            row[x * 3 + 2] = char(v);
        }
    }
    QByteArray bmp("BM", 2);
    // The file size is the 14-byte file header plus the 40-byte info header plus the pixels: 54 +
    // 36000 = 36054.
    putLE32(bmp, quint32(14 + 40 + pixels.size()));
    putLE32(bmp, 0);
    putLE32(bmp, 14 + 40);
    putLE32(bmp, 40);
    putLE32(bmp, w);
    // A positive height marks bottom-up rows, which matches the row order written above.
    putLE32(bmp, h);
    putLE16(bmp, 1);
    putLE16(bmp, 24);
    putLE32(bmp, 0);
    putLE32(bmp, quint32(pixels.size()));
    putLE32(bmp, 2835);
    putLE32(bmp, 2835);
    putLE32(bmp, 0);
    putLE32(bmp, 0);
    bmp.append(pixels);
    return bmp;
}

} // namespace ov::assets
