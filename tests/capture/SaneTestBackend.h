#pragma once
// SANE's own test backend, alone in a private configuration folder: one device "test:0" that
// draws a colour pattern, 80 x 100 mm, as many pages as asked (ten in its feeder).
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>
#include <dlfcn.h>

namespace ov::test {

class SaneTestBackend {
public:
    SaneTestBackend()
    {
        // SANE unloads its backends at sane_exit; held here, the backend stays mapped to the end, so
        // that a leak report of the sanitizer build can name it (the suppressions list it).
        static void *const held = dlopen(OV_SANE_TEST_BACKEND, RTLD_NOW | RTLD_NODELETE);
        (void)held;
        WriteFileBytes(m_dir.filePath(QStringLiteral("dll.conf")), "test\n");
        WriteFileBytes(m_dir.filePath(QStringLiteral("test.conf")),
                       "number_of_devices 1\nmode Color\ntest-picture \"Color pattern\"\nresolution 50\n");
    }
    QString configDir() const { return m_dir.path(); }

    // The same for a program the test starts (ovc): preloaded, the backend is never unloaded.
    // Only the sanitizer build needs it, and its link-order check must then let the preload be.
    static void holdLoadedIn(QProcessEnvironment &env)
    {
#ifdef OV_LSAN_SUPPRESSIONS
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(OV_SANE_TEST_BACKEND));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("halt_on_error=1:verify_asan_link_order=0"));
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" OV_LSAN_SUPPRESSIONS));
#else
        (void)env;
#endif
    }

    // Pixels of a page at dpi: the backend cuts 80 x 100 mm down to whole pixels.
    static QSize pageSize(int dpi)
    {
        return QSize(int(80.0 / 25.4 * dpi), int(100.0 / 25.4 * dpi));
    }

private:
    QTemporaryDir m_dir;
};

} // namespace ov::test
