// The watch of a document open in its local application: the editor-window rule over faked
// window lists, the in-use rule over a faked process table, and when an edit counts as changed.
#include "editing/LocalEdit.h"
#include "platform/FileInUse.h"
#include "platform/WindowList.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace ov;
using namespace ov::test;

namespace {

// Titles come back empty whenever the list is marked unavailable, as in a session without a window
// list.
class FakeWindows : public WindowList {
public:
    bool isAvailable = true;
    QStringList list;
    bool available() const override { return isAvailable; }
    QStringList titles() const override { return isAvailable ? list : QStringList(); }
};

class FakeInUse : public FileInUse {
public:
    bool held = false;
    // Answers the same held value for every path.
    bool inUse(const QString &) const override { return held; }
};

} // namespace

TEST(LocalEdit, EditorWindowRule)
{
    struct Case {
        QStringList titles;
        QString name;
        bool open;
    };
    // Matching ignores case ("Report 2025.DOCX" against "report 2025.docx") and also accepts the
    // name without its extension; an unrelated title or an empty list gives false.
    const Case cases[] = {
        {{QStringLiteral("Report 2025.DOCX - Writer")}, QStringLiteral("report 2025.docx"), true},
        {{QStringLiteral("report 2025 - Writer")}, QStringLiteral("Report 2025.docx"), true}, // without extension
        {{QStringLiteral("Budget.xlsx - Calc")}, QStringLiteral("report.docx"), false},
        {{}, QStringLiteral("report.docx"), false},
    };
    for (const Case &c : cases) {
        // Tags a failing expectation with the case's document name.
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(EditorWindowOpen(c.titles, c.name), c.open);
    }
}

TEST(LocalEdit, StateOfAWatchedDocument)
{
    const DateTime t = DateTime::fromQDateTime(QDateTime(QDate(2025, 5, 6), QTime(8, 0)));
    // DateTime counts days, so one second is 1/86400 of a day.
    const double second = 1.0 / 86400.0;
    EXPECT_EQ(LocalEditStateOf(true, false, t, t), LocalEditState::Editing);
    EXPECT_EQ(LocalEditStateOf(false, true, DateTime{t.days + 60 * second}, t), LocalEditState::Editing);
    // A file time 0.1 s off the recorded one counts as unchanged while 0.3 s off in either
    // direction counts as changed; an open editor window or a file in use gives Editing regardless
    // of the time.
    EXPECT_EQ(LocalEditStateOf(false, false, DateTime{t.days + 0.1 * second}, t), LocalEditState::Unchanged);
    EXPECT_EQ(LocalEditStateOf(false, false, DateTime{t.days + 0.3 * second}, t), LocalEditState::Changed);
    EXPECT_EQ(LocalEditStateOf(false, false, DateTime{t.days - 0.3 * second}, t), LocalEditState::Changed);

    // Through the seams: the window list counts only where the session has one.
    QTemporaryDir dir;
    TEditedFileInfo info;
    info.FileName = QStringLiteral("notes.txt");
    info.PathAndFile = dir.filePath(QStringLiteral("notes.txt"));
    WriteFileBytes(info.PathAndFile, "x");
    // Taking the recorded time from the file itself keeps the time rule at Unchanged, so only the
    // window list and the in-use seam decide below.
    info.LastModifyTime = DateTime::fromQDateTime(QFileInfo(info.PathAndFile).lastModified());
    TLocalEdit edit(HSL_ENG, TCheckoutRecords(dir.path()));
    FakeWindows windows;
    FakeInUse inUse;
    windows.list = {QStringLiteral("notes.txt - Editor")};
    EXPECT_EQ(edit.State(info, &windows, inUse), LocalEditState::Editing);
    windows.isAvailable = false; // Wayland: the in-use rule alone decides
    EXPECT_EQ(edit.State(info, &windows, inUse), LocalEditState::Unchanged);
    inUse.held = true;
    EXPECT_EQ(edit.State(info, &windows, inUse), LocalEditState::Editing);
}

TEST(LocalEdit, InUseByAProcessOrAnOfficeLockFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plan.odt"));
    const QString other = dir.filePath(QStringLiteral("other.odt"));
    WriteFileBytes(file, "x");
    WriteFileBytes(other, "y");
    // A fake process table in the /proc layout: each proc/<pid>/fd/<n> is a symlink to a file that
    // process holds open.
    const QString proc = dir.filePath(QStringLiteral("proc"));
    auto fd = [&](const QString &pid, const QString &n, const QString &target) {
        QDir().mkpath(proc + QLatin1Char('/') + pid + QStringLiteral("/fd"));
        ASSERT_TRUE(QFile::link(target, proc + QLatin1Char('/') + pid + QStringLiteral("/fd/") + n));
    };
    fd(QStringLiteral("4242"), QStringLiteral("3"), other);
    fd(QString::number(::getpid()), QStringLiteral("9"), file); // this process itself does not count
    QDir().mkpath(proc + QStringLiteral("/self/fd"));
    const auto seam = CreateSystemFileInUse(proc);
    // The file is held only by this test's own pid, which is ignored, so it is not in use; the
    // other file held by pid 4242 is.
    EXPECT_FALSE(seam->inUse(file));
    EXPECT_TRUE(seam->inUse(other));
    fd(QStringLiteral("4343"), QStringLiteral("12"), file);
    EXPECT_TRUE(seam->inUse(file));

    const QString lonely = dir.filePath(QStringLiteral("lonely.docx"));
    WriteFileBytes(lonely, "z");
    EXPECT_FALSE(seam->inUse(lonely));
    // A lock file named ".~lock.<name>#" beside the document marks it in use even when no process
    // holds it.
    WriteFileBytes(dir.filePath(QStringLiteral(".~lock.lonely.docx#")), "lock");
    EXPECT_TRUE(seam->inUse(lonely));

    EXPECT_TRUE(ProcessRunning(::getpid()));
    // Pid 0 is reported as not running.
    EXPECT_FALSE(ProcessRunning(0));
}
