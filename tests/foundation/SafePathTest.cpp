/*
 * A single table-driven test of ServerFolderLocalPath, which joins a work root and a folder path
 * from the server into a local folder ending in the native separator. The expected result is empty
 * when the path or the root is missing, or when the path holds a parent reference, starts absolute
 * or with a drive, has an empty name between separators, or contains a control character. Blanks
 * around the whole path are dropped, while blanks inside a name are kept.
 */
#include "foundation/SafePath.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace ov;

// A server folder's local folder: the work root, the owner, the folder names; whatever could
// reach outside the work root gives no folder, and the caller keeps to its fallback.
TEST(ServerFolderLocalPath, OwnerAndFoldersBelowTheWorkRoot)
{
    // QDir::separator() is the native separator, so the expected paths follow the platform.
    const QString sep = QDir::separator();
    // The root part keeps "/" as written, and every folder name after it ends with the native
    // separator.
    const QString reports =
        QStringLiteral("/w/Ann") + sep + QStringLiteral("Docs") + sep + QStringLiteral("Reports") + sep;
    struct Case {
        const char *what;
        QString root;
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {"as the server's path answer gives it", QStringLiteral("/w/"), QStringLiteral("Ann/Docs/Reports/"), reports},
        {"backslashes, no separator at either end", QStringLiteral("/w"), QStringLiteral("Ann\\Docs\\Reports"),
         reports},
        {"blanks around the whole path", QStringLiteral("/w/"), QStringLiteral("  Ann/Docs/Reports/ \r\n"), reports},
        {"a name with blanks inside stays as it is", QStringLiteral("/w/"), QStringLiteral("Ann/Q1 2024/"),
         QStringLiteral("/w/Ann") + sep + QStringLiteral("Q1 2024") + sep},
        {"no name", QStringLiteral("/w/"), QString(), {}},
        {"no work root", QString(), QStringLiteral("Ann/Docs/"), {}},
        {"a parent folder", QStringLiteral("/w/"), QStringLiteral("Ann/../../etc/"), {}},
        {"an absolute path", QStringLiteral("/w/"), QStringLiteral("/etc/cron.d/"), {}},
        {"a drive", QStringLiteral("/w/"), QStringLiteral("C:\\Windows\\"), {}},
        {"an empty name inside", QStringLiteral("/w/"), QStringLiteral("Ann//Docs/"), {}},
        {"a control character", QStringLiteral("/w/"), QStringLiteral("Ann/Do\ncs/"), {}},
    };
    // SCOPED_TRACE labels any failure with the case's description.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ServerFolderLocalPath(c.root, c.path), c.expected);
    }
}
