// JPEG files of page files, read without Qt's picture classes: every kind of bitmap that
// WritePageFile writes gives the same file as the picture read back through Qt would.
#include "capture/ScanCapture.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;

namespace {

// Odd sizes, so that rows end inside a byte and carry padding; every pixel differs from its
// neighbours.
QImage pattern(QImage::Format format, int colours)
{
    QImage image(13, 7, format);
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono) {
        for (int i = 0; i < colours; ++i)
            image.setColor(i, qRgb(17 * i % 256, 255 - 9 * i, 40 + 5 * i));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, uint((3 * x + 5 * y) % colours));
    } else {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor(19 * x % 256, 37 * y % 256, (x * y * 11) % 256));
    }
    image.setDotsPerMeterX(11811); // 300 dpi
    image.setDotsPerMeterY(11811);
    return image;
}

} // namespace

TEST(PageJpeg, EveryPageFileKindAsTheDecodedPicture)
{
    const struct {
        const char *what;
        QImage::Format format;
        int colours;
    } cases[] = {
        {"24 bits", QImage::Format_RGB888, 0},         {"gray, 8 bits", QImage::Format_Grayscale8, 0},
        {"256 colours", QImage::Format_Indexed8, 200}, {"16 colours, 4 bits", QImage::Format_Indexed8, 16},
        {"2 colours, 1 bit", QImage::Format_Mono, 2},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString page = dir.filePath(QStringLiteral("page.bmp"));
        const QString fromFile = dir.filePath(QStringLiteral("file.jpg"));
        const QString fromPicture = dir.filePath(QStringLiteral("picture.jpg"));
        QString error;
        ASSERT_TRUE(WritePageFile(pattern(c.format, c.colours), page, &error)) << error.toStdString();
        ASSERT_TRUE(WritePageAsJpeg(page, fromFile, &error)) << error.toStdString();
        ASSERT_TRUE(WriteJpegFile(QImage(page, "bmp"), fromPicture, &error)) << error.toStdString();
        EXPECT_EQ(ov::test::ReadFileBytes(fromFile), ov::test::ReadFileBytes(fromPicture));
    }

    // Anything else is named, not guessed at.
    const QString png = dir.filePath(QStringLiteral("page.png"));
    ASSERT_TRUE(pattern(QImage::Format_RGB888, 0).save(png, "png"));
    QString error;
    EXPECT_FALSE(WritePageAsJpeg(png, dir.filePath(QStringLiteral("x.jpg")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("page.png is no page file"))) << error.toStdString();
}
