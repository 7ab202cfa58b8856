/*
 * Stores scanned pages as numbered bitmap files in a folder, writes pictures as JPEG files through
 * the row encoder, and fetches the server's watermark. ScanPages names each page after a counter
 * that only grows, so a name is not reused even after a failed write. replace and load go through
 * path and do nothing when it is empty.
 */
#include "capture/ScanCapture.h"

#include "capture/JpegRows.h"

#include <vector>

namespace ov {

// ---- the pictures of the page files ----

int ScanPages::add(const QImage &page)
{
    // Gives -1 both when the pages are already not ok and when the write fails; m_next and m_names
    // change only after a good write.
    if (!ok())
        return -1;
    const QString name = QStringLiteral("ovscan_%1.bmp").arg(m_next);
    if (!WritePageFile(page, m_folder + name, &m_error))
        return -1;
    ++m_next;
    m_names << name;
    // The index is the page's position in m_names, the one that path, replace and load take.
    return int(m_names.size()) - 1;
}

bool ScanPages::replace(int index, const QImage &page)
{
    const QString p = path(index);
    return !p.isEmpty() && WritePageFile(page, p, &m_error);
}

QImage ScanPages::load(int index) const
{
    const QString p = path(index);
    return p.isEmpty() ? QImage() : QImage(p, "bmp");
}

// ---- JPEG files of pictures ----

bool WriteJpegFile(const QImage &image, const QString &path, QString *error, int quality)
{
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("%1: the page is empty").arg(path);
        return false;
    }
    QImage source = image;
    jpeg::Rows rows;
    // Formats whose bytes libjpeg reads as they lie go without a copy; any other format is
    // converted to RGB888 first.
    switch (image.format()) {
    case QImage::Format_RGB888:
        rows.samples = jpeg::Samples::Rgb;
        break;
    case QImage::Format_Grayscale8:
        rows.samples = jpeg::Samples::Gray;
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        // 0xAARRGGBB in memory order on a little-endian machine.
        rows.samples = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? jpeg::Samples::Bgrx : jpeg::Samples::Xrgb;
        if (image.format() == QImage::Format_ARGB32)
            source = image.convertToFormat(QImage::Format_RGB32);
        break;
    default:
        source = image.convertToFormat(QImage::Format_RGB888);
        break;
    }
    // lines points into source, so source must stay alive until WriteRows returns.
    std::vector<const uchar *> lines(static_cast<size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y)
        lines[size_t(y)] = source.constScanLine(y);
    rows.rows = lines.data();
    rows.width = source.width();
    rows.height = source.height();
    // Only the horizontal density is used, for both directions.
    rows.dotsPerInch = jpeg::DotsPerInch(source.dotsPerMeterX());
    return jpeg::WriteRows(rows, path, error, quality);
}

// ---- the server's watermark ----

QImage FetchWatermark(const ScanUploadTarget &target, int timeoutMs, QString *error)
{
    QString why;
    const QByteArray file = FetchWatermarkFile(target, timeoutMs, &why);
    // Only a non-empty reason means failure. An empty file with no reason goes on to
    // WatermarkFromFile, which reports that it is no picture.
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return {};
    }
    return WatermarkFromFile(file, error);
}

} // namespace ov
