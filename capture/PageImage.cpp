// The pictures of scanned pages: page files, turning and the watermark. Kept apart from the rest
// of the capture code so that the scan module of "ovc" takes only these.
#include "capture/ScanCapture.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <cstring>

namespace ov {

namespace {

constexpr int kOpacity = 10; // percent of the watermark in a blended pixel

// Creates path for writing, readable by the user alone; whatever had that name goes first, and
// nothing already there (a link included) is written through.
bool openPrivate(QFile &file, QString *error)
{
    if (QFileInfo(file.fileName()).isSymLink() || QFileInfo::exists(file.fileName()))
        QFile::remove(file.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

QImage rgb888(const QImage &image)
{
    return image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888);
}

} // namespace

bool WritePageFile(const QImage &page, const QString &path, QString *error)
{
    QFile file(path);
    if (!openPrivate(file, error))
        return false;
    QImageWriter writer(&file, "bmp");
    if (!writer.write(page)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, writer.errorString());
        file.remove();
        return false;
    }
    return true;
}

// ---- turning and the watermark ----

QImage TurnLeft(const QImage &page)
{
    const QImage p = rgb888(page);
    const int w = p.width(), h = p.height();
    QImage out(h, w, QImage::Format_RGB888);
    out.setDotsPerMeterX(p.dotsPerMeterY());
    out.setDotsPerMeterY(p.dotsPerMeterX());
    for (int y = 0; y < h; ++y) {
        const uchar *in = p.constScanLine(y);
        for (int x = 0; x < w; ++x)
            std::memcpy(out.scanLine(w - 1 - x) + 3 * y, in + 3 * x, 3);
    }
    return out;
}

QImage TurnRight(const QImage &page)
{
    const QImage p = rgb888(page);
    const int w = p.width(), h = p.height();
    QImage out(h, w, QImage::Format_RGB888);
    out.setDotsPerMeterX(p.dotsPerMeterY());
    out.setDotsPerMeterY(p.dotsPerMeterX());
    for (int y = 0; y < h; ++y) {
        const uchar *in = p.constScanLine(y);
        for (int x = 0; x < w; ++x)
            std::memcpy(out.scanLine(x) + 3 * (h - 1 - y), in + 3 * x, 3);
    }
    return out;
}

QList<QPoint> WatermarkPlaces(const QSize &page, const QSize &mark)
{
    const int W = page.width(), H = page.height(), w = mark.width(), h = mark.height();
    // Integer division cuts toward zero, as the placement wants for a mark larger than the page.
    return {QPoint(50, 50), QPoint((W - w) / 2, (H - h) / 2), QPoint(W - w - 50, H - h - 50)};
}

void BlendWatermark(QImage &page, const QImage &mark, const QPoint &at)
{
    if (mark.isNull() || page.isNull())
        return;
    Q_ASSERT(page.format() == QImage::Format_RGB888 && mark.format() == QImage::Format_RGB888);
    const uchar *key = mark.constScanLine(0);
    const int x0 = at.x(), y0 = at.y();
    // Only the rows and columns of the mark that land on the page.
    const int iFrom = qMax(0, -x0), iTo = qMin(mark.width(), page.width() - x0);
    const int jFrom = qMax(0, -y0), jTo = qMin(mark.height(), page.height() - y0);
    for (int j = jFrom; j < jTo; ++j) {
        const uchar *m = mark.constScanLine(j);
        uchar *p = page.scanLine(y0 + j);
        for (int i = iFrom; i < iTo; ++i) {
            const uchar *mc = m + 3 * i;
            if (mc[0] == key[0] && mc[1] == key[1] && mc[2] == key[2])
                continue;
            uchar *pc = p + 3 * (x0 + i);
            for (int c = 0; c < 3; ++c)
                pc[c] = uchar(qBound(0, ((100 - kOpacity) * pc[c] + kOpacity * mc[c]) / 100, 255));
        }
    }
}

QImage AddWatermark(const QImage &page, const QImage &mark)
{
    QImage p = rgb888(page);
    if (mark.isNull())
        return p;
    p.detach();
    const QImage m = rgb888(mark);
    for (const QPoint &at : WatermarkPlaces(p.size(), m.size()))
        BlendWatermark(p, m, at);
    return p;
}

QImage WatermarkFromFile(const QByteArray &file, QString *error)
{
    QImage mark;
    mark.loadFromData(file);
    if (mark.isNull() && error)
        *error = QStringLiteral("the server's watermark is no picture");
    return mark;
}

} // namespace ov
