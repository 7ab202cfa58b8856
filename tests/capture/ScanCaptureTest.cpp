// The rules of scanned pages: the watermark blend, turning, JPEG files, file names and the page
// folder.
#include "capture/ScanCapture.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>

using namespace ov;

namespace {

QImage filled(int w, int h, QColor c)
{
    QImage i(w, h, QImage::Format_RGB888);
    i.fill(c);
    return i;
}

QColor at(const QImage &i, int x, int y)
{
    return i.pixelColor(x, y);
}

// A 20 x 10 mark on a background of `key`, with a black bar in its middle rows and one red pixel.
QImage mark(QColor key = Qt::white)
{
    QImage m = filled(20, 10, key);
    for (int x = 2; x < 18; ++x)
        for (int y = 3; y < 7; ++y)
            m.setPixelColor(x, y, Qt::black);
    m.setPixelColor(19, 9, Qt::red);
    return m;
}

int mode(const QString &path)
{
    return int(std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all);
}

// The blend of one pixel: 90 percent page, 10 percent mark, integer division.
int blend(int p, int m)
{
    return (90 * p + 10 * m) / 100;
}

// Every place of the mark, pixel by pixel, with no clipping arithmetic of its own.
QImage reference(const QImage &page, const QImage &m)
{
    QImage out = page.convertToFormat(QImage::Format_RGB888);
    const QColor key = at(m, 0, 0);
    for (const QPoint &p : WatermarkPlaces(page.size(), m.size()))
        for (int j = 0; j < m.height(); ++j)
            for (int i = 0; i < m.width(); ++i) {
                const QColor mc = at(m, i, j);
                const int x = p.x() + i, y = p.y() + j;
                if (mc == key || x < 0 || y < 0 || x >= out.width() || y >= out.height())
                    continue;
                const QColor pc = at(out, x, y);
                out.setPixelColor(
                    x, y,
                    QColor(blend(pc.red(), mc.red()), blend(pc.green(), mc.green()), blend(pc.blue(), mc.blue())));
            }
    return out;
}

} // namespace

TEST(ScanWatermark, PlacesCutTowardZero)
{
    EXPECT_EQ(WatermarkPlaces(QSize(400, 300), QSize(20, 10)), (QList<QPoint>{{50, 50}, {190, 145}, {330, 240}}));
    // (30 - 201) / 2 = -85.5 is cut to -85, not floored to -86.
    EXPECT_EQ(WatermarkPlaces(QSize(30, 21), QSize(201, 60)), (QList<QPoint>{{50, 50}, {-85, -19}, {-221, -89}}));
}

TEST(ScanWatermark, BlendsAtThreePlacesInsideAndPartlyOutside)
{
    const QColor page(100, 150, 200);
    struct Case {
        const char *what;
        QSize size;
    } cases[] = {
        {"inside", {400, 300}}, {"partly outside", {60, 55}}, {"larger than the page", {15, 8}},
        {"one pixel", {1, 1}},  {"odd sizes", {141, 67}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QImage p = filled(c.size.width(), c.size.height(), page);
        const QImage out = AddWatermark(p, mark());
        EXPECT_EQ(out.format(), QImage::Format_RGB888);
        EXPECT_EQ(out, reference(p, mark()));
    }

    // The values themselves, inside the page: the bar at (50, 50) + (2, 3) is blended with black,
    // the red corner pixel with red, the white background leaves the page alone.
    const QImage out = AddWatermark(filled(400, 300, page), mark());
    EXPECT_EQ(at(out, 52, 53), QColor(90, 135, 180));
    EXPECT_EQ(at(out, 50 + 19, 50 + 9), QColor(blend(100, 255), 135, 180));
    EXPECT_EQ(at(out, 50, 50), page);
    EXPECT_EQ(at(out, 190 + 5, 145 + 4), QColor(90, 135, 180));
    EXPECT_EQ(at(out, 330 + 17, 240 + 6), QColor(90, 135, 180));

    // Partly outside, on a 60 x 55 page: the first place (50, 50) keeps the mark's columns 0..9
    // and rows 0..4, the third (-10, -5) its columns 10.. and rows 5..; the rest falls off.
    const QImage part = AddWatermark(filled(60, 55, page), mark());
    EXPECT_EQ(at(part, 59, 54), QColor(90, 135, 180)); // bar pixel (9, 4) of the first place
    EXPECT_EQ(at(part, 0, 0), QColor(90, 135, 180));   // bar pixel (10, 5) of the third place
    EXPECT_EQ(at(part, 8, 2), page);                   // (18, 7) of the third place is background
}

TEST(ScanWatermark, TopLeftColourIsTransparentWhateverItIs)
{
    // A mark whose background is dark blue: that colour never changes the page, white does.
    QImage m = filled(20, 10, QColor(10, 20, 30));
    m.setPixelColor(5, 5, Qt::white);
    const QImage p = filled(200, 100, QColor(40, 40, 40));
    const QImage out = AddWatermark(p, m);
    int changed = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (at(out, x, y) != at(p, x, y))
                ++changed;
    EXPECT_EQ(changed, 3); // one pixel at each place
    EXPECT_EQ(at(out, 55, 55), QColor(blend(40, 255), blend(40, 255), blend(40, 255)));
    // A mark of one colour changes nothing.
    EXPECT_EQ(AddWatermark(p, filled(20, 10, Qt::black)), p);
}

TEST(ScanTurning, QuarterTurnsMovePixelsAndSwapTheSize)
{
    // 3 x 2: every pixel its own colour.
    QImage p(3, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            p.setPixelColor(x, y, QColor(10 * x, 100 + 10 * y, 7));
    const QImage left = TurnLeft(p), right = TurnRight(p);
    ASSERT_EQ(left.size(), QSize(2, 3));
    ASSERT_EQ(right.size(), QSize(2, 3));
    EXPECT_EQ(left.format(), QImage::Format_RGB888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(at(left, y, 3 - 1 - x), at(p, x, y)) << x << "," << y;
            EXPECT_EQ(at(right, 2 - 1 - y, x), at(p, x, y)) << x << "," << y;
        }
    EXPECT_EQ(TurnRight(TurnLeft(p)), p.convertToFormat(QImage::Format_RGB888));
    EXPECT_EQ(TurnLeft(TurnLeft(TurnLeft(TurnLeft(p)))), p.convertToFormat(QImage::Format_RGB888));
}

TEST(ScanFiles, PageFileNames)
{
    struct Case {
        const char *name;
        int count;
        QStringList expected;
    } cases[] = {
        {"Scan", 1, {"Scan.jpg"}},
        {"Scan", 3, {"Scan_1.jpg", "Scan_2.jpg", "Scan_3.jpg"}},
        {"Scan", 4, {"Scan_01.jpg", "Scan_04.jpg"}},
        {"Scan", 12, {"Scan_01.jpg", "Scan_12.jpg"}},
        {"Scan", 40, {"Scan_001.jpg", "Scan_040.jpg"}},
        {"Report.JPG", 2, {"Report_1.jpg", "Report_2.jpg"}},
        {"a.jpg.b", 1, {"a.jpg"}},
        {" lead", 1, {" lead.jpg"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PageFileName(QString::fromUtf8(c.name), 0, c.count), c.expected.first());
        EXPECT_EQ(PageFileName(QString::fromUtf8(c.name), c.count - 1, c.count), c.expected.last());
    }
    const std::pair<int, int> digits[] = {{2, 1}, {3, 1}, {4, 2}, {31, 2}, {32, 3}, {316, 3}, {317, 4}};
    for (const auto &[count, d] : digits)
        EXPECT_EQ(PageNumberDigits(count), d) << count;

    EXPECT_EQ(CheckTypedName(QStringLiteral("   "), HSL_ENG), QStringLiteral("Please input file name!"));
    EXPECT_EQ(CheckTypedName(QStringLiteral(" x"), HSL_ENG), QString());
    for (const char *bad : {"../x", "a/b", "a\\b", "a\tb"})
        EXPECT_FALSE(CheckTypedName(QString::fromUtf8(bad), HSL_ENG).isEmpty()) << bad;
}

TEST(ScanFiles, UploadProgress)
{
    const std::tuple<std::int64_t, std::int64_t, int> cases[] = {
        {0, 0, 100}, {200, 0, 0}, {200, 1, 0}, {200, 3, 2}, {200, 5, 2}, {200, 199, 100}, {1000, 1000, 100}};
    for (const auto &[total, done, position] : cases)
        EXPECT_EQ(UploadProgress(total, done), position) << total << " " << done;
}

TEST(ScanFiles, PagesAndJpegFilesAreTheUsersAlone)
{
    QTemporaryDir root;
    QString folder;
    {
        ScanPages pages(root.path());
        ASSERT_TRUE(pages.ok()) << pages.error().toStdString();
        folder = pages.folder();
        EXPECT_EQ(mode(folder), 0700);
        EXPECT_EQ(pages.add(filled(30, 20, Qt::blue)), 0);
        EXPECT_EQ(pages.add(filled(31, 21, Qt::green)), 1);
        EXPECT_EQ(pages.names(), (QStringList{QStringLiteral("ovscan_0.bmp"), QStringLiteral("ovscan_1.bmp")}));
        EXPECT_EQ(mode(pages.path(1)), 0600);
        EXPECT_EQ(pages.load(1).size(), QSize(31, 21));
        ASSERT_TRUE(pages.replace(1, TurnLeft(pages.load(1))));
        EXPECT_EQ(pages.load(1).size(), QSize(21, 31));

        // Emptying the list without the files keeps the numbers going, so nothing is overwritten.
        const QString first = pages.path(0);
        pages.clear(false);
        EXPECT_EQ(pages.add(filled(5, 5, Qt::red)), 0);
        EXPECT_EQ(pages.names(), QStringList{QStringLiteral("ovscan_2.bmp")});
        EXPECT_TRUE(QFileInfo::exists(first));

        // A 300 dpi A4 page decodes to its own size.
        const QString jpeg = folder + QStringLiteral("page.jpg");
        QImage a4 = filled(2480, 3508, QColor(200, 180, 160));
        QString error;
        ASSERT_TRUE(WriteJpegFile(a4, jpeg, &error)) << error.toStdString();
        EXPECT_EQ(mode(jpeg), 0600);
        QImageReader reader(jpeg);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage back = reader.read();
        EXPECT_EQ(back.size(), QSize(2480, 3508));
        EXPECT_LE(std::abs(at(back, 1000, 1000).red() - 200), 3);
        // The page file's own rows (bottom-up, padded, blue-green-red) come out the right way up
        // and in their colours; so do the picture formats a scanner and a camera give.
        QImage halves = filled(31, 21, Qt::red);
        for (int y = 11; y < 21; ++y)
            for (int x = 0; x < 31; ++x)
                halves.setPixelColor(x, y, Qt::blue);
        const int index = pages.add(halves);
        ASSERT_GE(index, 0);
        auto close = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
                   std::abs(a.blue() - b.blue()) < 24;
        };
        for (const QImage &source : {QImage(), halves.convertToFormat(QImage::Format_RGB32),
                                     halves.convertToFormat(QImage::Format_ARGB32), halves}) {
            const bool fromFile = source.isNull();
            ASSERT_TRUE(fromFile ? WritePageAsJpeg(pages.path(index), jpeg, &error)
                                 : WriteJpegFile(source, jpeg, &error))
                << error.toStdString();
            const QImage decoded(jpeg, "jpeg");
            ASSERT_EQ(decoded.size(), QSize(31, 21));
            EXPECT_TRUE(close(at(decoded, 3, 2), Qt::red)) << fromFile << " " << source.format();
            EXPECT_TRUE(close(at(decoded, 27, 19), Qt::blue)) << fromFile << " " << source.format();
        }
        const QImage gray = filled(10, 10, QColor(90, 90, 90)).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_TRUE(WriteJpegFile(gray, jpeg, &error));
        EXPECT_TRUE(close(at(QImage(jpeg, "jpeg"), 5, 5), QColor(90, 90, 90)));
        EXPECT_FALSE(WritePageAsJpeg(root.filePath(QStringLiteral("missing.bmp")), jpeg, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("missing.bmp")));
        QFile::remove(pages.path(index));

        // A link planted at the name is replaced, not written through.
        const QString outside = root.filePath(QStringLiteral("outside"));
        ov::test::WriteFileBytes(outside, "keep");
        QFile::remove(jpeg);
        ASSERT_TRUE(QFile::link(outside, jpeg));
        ASSERT_TRUE(WriteJpegFile(filled(8, 8, Qt::red), jpeg, &error));
        EXPECT_EQ(ov::test::ReadFileBytes(outside), QByteArray("keep"));
        QFile::remove(jpeg);
        QFile::remove(first);
        QFile::remove(folder + QStringLiteral("ovscan_1.bmp"));
    }
    // Going away takes the pages and the folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}
