// JPEG files of scanned pages through libjpeg directly: the scanner's rows (or the page file's
// bottom-up rows) go to the encoder as they are, without a converted copy of the page. Page
// files are read here without Qt's picture classes, so that "ovc" uploads pages without them.
#include "capture/JpegRows.h"
#include "capture/ScanUpload.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <vector>

namespace ov {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr info)
{
    auto *e = reinterpret_cast<ErrorManager *>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

// The colours of a page file's palette: rows of 1, 4 or 8 bit indices become RGB rows.
struct Palette {
    int bits = 8;
    uchar rgb[256 * 3] = {};
};

void expandRow(const uchar *in, int width, const Palette &palette, uchar *out)
{
    for (int x = 0; x < width; ++x) {
        int index;
        if (palette.bits == 1)
            index = (in[x >> 3] >> (7 - (x & 7))) & 0x01;
        else if (palette.bits == 4)
            index = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0f;
        else
            index = in[x];
        std::memcpy(out + 3 * x, palette.rgb + 3 * index, 3);
    }
}

void describe(jpeg::Samples samples, jpeg_compress_struct &info)
{
    switch (samples) {
    case jpeg::Samples::Rgb:
        info.in_color_space = JCS_EXT_RGB;
        info.input_components = 3;
        break;
    case jpeg::Samples::Bgr:
        info.in_color_space = JCS_EXT_BGR;
        info.input_components = 3;
        break;
    case jpeg::Samples::Gray:
        info.in_color_space = JCS_GRAYSCALE;
        info.input_components = 1;
        break;
    case jpeg::Samples::Bgrx:
        info.in_color_space = JCS_EXT_BGRX;
        info.input_components = 4;
        break;
    case jpeg::Samples::Xrgb:
        info.in_color_space = JCS_EXT_XRGB;
        info.input_components = 4;
        break;
    }
}

// Encodes into a buffer of libjpeg's (freed by the caller with free()); false with message set.
// With a palette the rows hold indices, each row is expanded into scratch (3 bytes a pixel) first.
// Nothing here has a destructor: the error path leaves through longjmp.
bool encode(const jpeg::Rows &in, const Palette *palette, uchar *scratch, int quality, unsigned char **out,
            unsigned long *size, char *message)
{
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(in.width);
    info.image_height = JDIMENSION(in.height);
    describe(palette ? jpeg::Samples::Rgb : in.samples, info);
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (in.dotsPerInch > 0) {
        info.density_unit = 1;
        info.X_density = UINT16(in.dotsPerInch);
        info.Y_density = UINT16(in.dotsPerInch);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(in.rows[info.next_scanline]);
        if (palette) {
            expandRow(row, in.width, *palette, scratch);
            row = scratch;
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool writeRows(const jpeg::Rows &rows, const Palette *palette, const QString &path, QString *error, int quality)
{
    std::vector<uchar> scratch(palette ? size_t(rows.width) * 3 : 0);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX];
    if (!encode(rows, palette, scratch.data(), quality, &buffer, &size, message)) {
        std::free(buffer);
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(message));
        return false;
    }
    QFile file(path);
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path))
        QFile::remove(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (ok)
        ok = file.write(reinterpret_cast<const char *>(buffer), qint64(size)) == qint64(size) && file.flush();
    std::free(buffer);
    if (!ok) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        if (file.isOpen())
            file.remove();
    }
    return ok;
}

} // namespace

namespace jpeg {

bool WriteRows(const Rows &rows, const QString &path, QString *error, int quality)
{
    return writeRows(rows, nullptr, path, error, quality);
}

int DotsPerInch(int dotsPerMetre)
{
    return dotsPerMetre > 0 ? qBound(1, int(dotsPerMetre * 0.0254 + 0.5), 65535) : 0;
}

} // namespace jpeg

bool WritePageAsJpeg(const QString &pageFile, const QString &path, QString *error, int quality)
{
    // An uncompressed bitmap as WritePageFile writes them: 24 bits a pixel (blue, green, red), or
    // 1, 4 or 8 bits of an index into the palette that follows the header.
    QFile file(pageFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(pageFile, file.errorString());
        return false;
    }
    const qint64 fileSize = file.size();
    const uchar *data = fileSize > 54 ? file.map(0, fileSize) : nullptr;
    if (data && data[0] == 'B' && data[1] == 'M') {
        const quint32 offset = qFromLittleEndian<quint32>(data + 10);
        const quint32 header = qFromLittleEndian<quint32>(data + 14);
        const qint32 width = qFromLittleEndian<qint32>(data + 18);
        const qint32 height = qFromLittleEndian<qint32>(data + 22);
        const quint16 bits = qFromLittleEndian<quint16>(data + 28);
        const quint32 compression = qFromLittleEndian<quint32>(data + 30);
        const qint32 perMetre = qFromLittleEndian<qint32>(data + 38);
        const quint32 colours = qFromLittleEndian<quint32>(data + 46);
        const bool indexed = bits == 1 || bits == 4 || bits == 8;
        const qint64 rowBytes = ((qint64(width) * bits + 31) / 32) * 4;
        const qint64 rowCount = height < 0 ? -qint64(height) : qint64(height);
        if (header >= 40 && (bits == 24 || indexed) && compression == 0 && width > 0 && rowCount > 0 && width < 65536 &&
            rowCount < 65536 && qint64(offset) + rowBytes * rowCount <= fileSize) {
            std::vector<const uchar *> lines(static_cast<size_t>(rowCount));
            for (qint64 y = 0; y < rowCount; ++y)
                lines[size_t(y)] = data + offset + rowBytes * (height < 0 ? y : rowCount - 1 - y);
            jpeg::Rows rows;
            rows.rows = lines.data();
            rows.width = width;
            rows.height = int(rowCount);
            rows.samples = jpeg::Samples::Bgr;
            rows.dotsPerInch = jpeg::DotsPerInch(perMetre);
            if (!indexed)
                return writeRows(rows, nullptr, path, error, quality);
            // Entries of blue, green, red and a spare byte; indices past the listed ones are black.
            Palette palette;
            palette.bits = bits;
            const qint64 first = 14 + qint64(header);
            const qint64 listed = colours ? qint64(colours) : (qint64(1) << bits);
            const qint64 room = (qint64(offset) - first) / 4; // entries before the rows
            const int count = int(std::clamp<qint64>(std::min({listed, room, qint64(1) << bits}), 0, 256));
            for (int i = 0; i < count; ++i) {
                const uchar *entry = data + first + 4 * i;
                palette.rgb[3 * i] = entry[2];
                palette.rgb[3 * i + 1] = entry[1];
                palette.rgb[3 * i + 2] = entry[0];
            }
            return writeRows(rows, &palette, path, error, quality);
        }
    }
    if (error)
        *error = QStringLiteral("%1 is no page file (an uncompressed bitmap of 1, 4, 8 or 24 bits)").arg(pageFile);
    return false;
}

} // namespace ov
