#pragma once
// SANE's own test backend, alone in a private configuration folder: one device "test:0" that
// draws a colour pattern, 80 x 100 mm, as many pages as asked (ten in its feeder).
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QSize>
#include <QTemporaryDir>

namespace ov::test {

class SaneTestBackend {
public:
    SaneTestBackend()
    {
        WriteFileBytes(m_dir.filePath(QStringLiteral("dll.conf")), "test\n");
        WriteFileBytes(m_dir.filePath(QStringLiteral("test.conf")),
                       "number_of_devices 1\nmode Color\ntest-picture \"Color pattern\"\nresolution 50\n");
    }
    QString configDir() const { return m_dir.path(); }

    // Pixels of a page at dpi: the backend cuts 80 x 100 mm down to whole pixels.
    static QSize pageSize(int dpi) { return QSize(int(80.0 / 25.4 * dpi), int(100.0 / 25.4 * dpi)); }

private:
    QTemporaryDir m_dir;
};

} // namespace ov::test
