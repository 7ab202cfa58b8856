#pragma once
// The JPEG encoder (libjpeg) behind the JPEG files of page files and of pictures: the rows go to
// it as they are, without a converted copy of the page.
#include <QString>
#include <QtGlobal>

namespace ov::jpeg {

// The samples of one pixel, in the order the rows hold them.
enum class Samples { Rgb, Bgr, Gray, Bgrx, Xrgb };

struct Rows {
    const uchar *const *rows = nullptr; // top to bottom
    int width = 0;
    int height = 0;
    Samples samples = Samples::Rgb;
    int dotsPerInch = 0; // 0: none recorded
};

// Writes the rows as a JPEG file readable by the user alone; false with error set.
bool WriteRows(const Rows &rows, const QString &path, QString *error, int quality);
// A picture's dots per metre as the whole dots per inch a JPEG file records; 0 for none.
int DotsPerInch(int dotsPerMetre);

} // namespace ov::jpeg
