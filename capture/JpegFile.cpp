// JPEG files of scanned pages through libjpeg directly: the scanner's rows (or the page file's
// bottom-up BGR rows) go to the encoder as they are, without a converted copy of the page.
#include "capture/ScanCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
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

struct Rows {
    const uchar *const *rows = nullptr;
    int width = 0;
    int height = 0;
    int components = 3;
    J_COLOR_SPACE space = JCS_EXT_RGB;
    int dotsPerInch = 0;
};

// Encodes into a buffer of libjpeg's (freed by the caller with free()); false with message set.
// Nothing here has a destructor: the error path leaves through longjmp.
bool encode(const Rows &in, int quality, unsigned char **out, unsigned long *size, char *message)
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
    info.input_components = in.components;
    info.in_color_space = in.space;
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
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

int dpiOf(int dotsPerMetre)
{
    return dotsPerMetre > 0 ? qBound(1, int(dotsPerMetre * 0.0254 + 0.5), 65535) : 0;
}

bool writeRows(const Rows &rows, const QString &path, QString *error, int quality)
{
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX];
    if (!encode(rows, quality, &buffer, &size, message)) {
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

bool WriteJpegFile(const QImage &image, const QString &path, QString *error, int quality)
{
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("%1: the page is empty").arg(path);
        return false;
    }
    QImage source = image;
    Rows rows;
    switch (image.format()) {
    case QImage::Format_RGB888:
        rows.space = JCS_EXT_RGB;
        break;
    case QImage::Format_Grayscale8:
        rows.space = JCS_GRAYSCALE;
        rows.components = 1;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        // 0xAARRGGBB in memory order on a little-endian machine.
        rows.space = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        rows.components = 4;
        if (image.format() == QImage::Format_ARGB32)
            source = image.convertToFormat(QImage::Format_RGB32);
        break;
    default:
        source = image.convertToFormat(QImage::Format_RGB888);
        break;
    }
    std::vector<const uchar *> lines(static_cast<size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y)
        lines[size_t(y)] = source.constScanLine(y);
    rows.rows = lines.data();
    rows.width = source.width();
    rows.height = source.height();
    rows.dotsPerInch = dpiOf(source.dotsPerMeterX());
    return writeRows(rows, path, error, quality);
}

bool WritePageAsJpeg(const QString &pageFile, const QString &path, QString *error, int quality)
{
    // A 24-bit uncompressed bitmap, as the page files are written, is encoded from the file's
    // own rows; anything else goes through QImage.
    QFile file(pageFile);
    if (file.open(QIODevice::ReadOnly) && file.size() > 54) {
        const uchar *data = file.map(0, file.size());
        if (data && data[0] == 'B' && data[1] == 'M') {
            const quint32 offset = qFromLittleEndian<quint32>(data + 10);
            const quint32 header = qFromLittleEndian<quint32>(data + 14);
            const qint32 width = qFromLittleEndian<qint32>(data + 18);
            const qint32 height = qFromLittleEndian<qint32>(data + 22);
            const quint16 bits = qFromLittleEndian<quint16>(data + 28);
            const quint32 compression = qFromLittleEndian<quint32>(data + 30);
            const qint32 perMetre = qFromLittleEndian<qint32>(data + 38);
            const qint64 rowBytes = ((qint64(width) * 3 + 3) / 4) * 4;
            const qint64 rowCount = height < 0 ? -qint64(height) : qint64(height);
            if (header >= 40 && bits == 24 && compression == 0 && width > 0 && rowCount > 0 && width < 65536 &&
                rowCount < 65536 && qint64(offset) + rowBytes * rowCount <= file.size()) {
                std::vector<const uchar *> lines(static_cast<size_t>(rowCount));
                for (qint64 y = 0; y < rowCount; ++y)
                    lines[size_t(y)] = data + offset + rowBytes * (height < 0 ? y : rowCount - 1 - y);
                Rows rows;
                rows.rows = lines.data();
                rows.width = width;
                rows.height = int(rowCount);
                rows.space = JCS_EXT_BGR;
                rows.dotsPerInch = dpiOf(perMetre);
                return writeRows(rows, path, error, quality);
            }
        }
    }
    const QImage page(pageFile);
    if (page.isNull()) {
        if (error)
            *error = QStringLiteral("%1 cannot be read").arg(pageFile);
        return false;
    }
    return WriteJpegFile(page, path, error, quality);
}

} // namespace ov
