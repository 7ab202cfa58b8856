// Server paths as typed: the names they hold, and the escapes that keep a '/' inside a name.
#include "cli/ServerPaths.h"

#include <gtest/gtest.h>

using ov::cli::QuotePathName;
using ov::cli::SplitServerPath;

TEST(ServerPaths, NamesAndEscapes)
{
    // Each path is paired with the names it must split into, and an empty list means
    // SplitServerPath must refuse it. Leading, trailing and doubled slashes are dropped. A
    // backslash escapes only '/' and '\', so "a\b" and a lone trailing backslash are refused.
    const struct {
        const char *path;
        QStringList names; // empty: refused
    } cases[] = {
        {"Demo User/Documents/a.txt", {"Demo User", "Documents", "a.txt"}},
        {"/Demo User//Documents/", {"Demo User", "Documents"}},
        {"Team/a\\/b/c", {"Team", "a/b", "c"}},
        {"Team/back\\\\/c", {"Team", "back\\", "c"}},
        {"Team/a\\b", {}},
        {"Team/a\\", {}},
        {"", {}},
        {"//", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        QStringList names;
        QString error;
        const bool ok = SplitServerPath(QString::fromUtf8(c.path), names, error);
        EXPECT_EQ(ok, !c.names.isEmpty());
        // A refusal must come with an error text, and a success with none.
        EXPECT_EQ(ok, error.isEmpty());
        if (ok) {
            EXPECT_EQ(names, c.names);
        }
    }
    // A quoted name comes back whole.
    for (const QString &name : {QStringLiteral("a/b"), QStringLiteral("x\\/y\\"), QStringLiteral("plain")}) {
        QStringList names;
        QString error;
        // After quoting, a name must split back as one whole name even when it holds slashes and
        // backslashes, as "x\/y\" does.
        ASSERT_TRUE(SplitServerPath(QStringLiteral("Owner/") + QuotePathName(name), names, error));
        EXPECT_EQ(names, (QStringList{QStringLiteral("Owner"), name}));
    }
}
