// The task record's text form and the task store "btr.sys".
#include "batch/BatchTranConfig.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/Helper.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// A minimal upload task built on the new-task defaults. The server folder name ends in a backslash
// and the local one in a slash, the same forms that reading a task text produces.
TBatchTransport uploadTask(std::int32_t id)
{
    TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    t.Id = id;
    t.TranStyle = TS_Upload;
    t.DestOwnerId = 7;
    t.DestFolderId = 70;
    t.DestFolderName = QStringLiteral("Docs\\");
    t.SourceFolderName = QStringLiteral("/data/src/");
    return t;
}

// Each test has its own temporary folder, so "btr.sys" starts out absent.
class Store : public ::testing::Test {
protected:
    QString file() const { return m_dir.filePath(QStringLiteral("btr.sys")); }
    QTemporaryDir m_dir;
};

} // namespace

TEST(TaskText, RoundTripOfEveryField)
{
    TBatchTransport t;
    t.Id = 123456;
    t.TranStyle = TS_Download;
    t.FF = 2;
    t.DestOwnerId = 3;
    t.DestFolderId = 9000000000LL;
    t.DestFolderName = QStringLiteral("/home/u/dl/");
    t.SourceOwnerId = 12;
    t.SourceFolderId = 8000000000LL;
    t.SourceFolderName = QStringLiteral("Projects\\");
    t.IsIncludeSubFolder = false;
    t.KeepClientNewFile = false;
    t.FilePrtParams = QStringLiteral("[a]1[/a]");
    t.FileStartDate = StrToDateTimeStrict(QStringLiteral("2024-01-02 03:04:05"));
    t.FileEndDate = StrToDateTimeStrict(QStringLiteral("2024-02-03 04:05:06"));
    t.MinSize = 1024;
    t.MaxSize = 4096;
    t.Types = {FileTypeCode(QStringLiteral("doc")), FileTypeCode(QStringLiteral("pdf"))};
    t.St = 5;
    t.TaskStartTime = StrToDateTimeStrict(QStringLiteral("08:30:15"));
    t.TaskCyc = 0.5;
    t.RunStartTime = StrToDateTimeStrict(QStringLiteral("2024-03-01 10:00:00"));
    t.RunEndTime = StrToDateTimeStrict(QStringLiteral("2024-03-01 11:00:00"));
    t.IncludeRootPath = true;
    t.SC = 4;
    t.ExtInfo = QStringLiteral("[Opr]Remark[/Opr][Remark]v2[/Remark]");

    const QString text = TBatchTranConfig::TaskToText(t);
    // The fixed forms of the store, item by item.
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Id]123456[/Id]\r\n[St]5[/St]\r\n[TranStyle]2[/TranStyle]\r\n")));
    // The start time keeps only the time of day, the cycle gets two decimals (0.5 becomes 0.50),
    // and a false flag is written as 0.
    EXPECT_TRUE(text.contains(QStringLiteral("[TaskStartTime]08:30:15[/TaskStartTime]\r\n[TaskCyc]0.50[/TaskCyc]\r\n"
                                             "[MaxSize]4096[/MaxSize]\r\n[SubFolder]0[/SubFolder]\r\n")));
    // The type list starts with its count and puts the first item right after it; line breaks come
    // only after each item.
    EXPECT_TRUE(
        text.contains(QStringLiteral("[Dc_Types][Count]2[/Count][Ty0]%1[/Ty0]\r\n[Ty1]%2[/Ty1]\r\n[/Dc_Types]\r\n")
                          .arg(t.Types[0])
                          .arg(t.Types[1])));
    // A true flag is written as -1.
    EXPECT_TRUE(text.contains(QStringLiteral("[IncludeRootPath]-1[/IncludeRootPath]\r\n"
                                             "[KeepNewFileOfDownload]0[/KeepNewFileOfDownload]\r\n")));
    // The text holds the MaxSize tag twice.
    EXPECT_EQ(text.count(QStringLiteral("[MaxSize]")), 2);

    const TBatchTransport r = TBatchTranConfig::TextToTask(text);
    // Reading the text and writing it again gives the same text, so every field survives,
    // including a folder id above 32 bits.
    EXPECT_EQ(TBatchTranConfig::TaskToText(r), text);
    EXPECT_EQ(r.DestFolderId, 9000000000LL);
    EXPECT_EQ(r.Types, t.Types);
    EXPECT_DOUBLE_EQ(r.TaskCyc, 0.5);
    // The characters from position 11 on are the time part of the date-time text.
    EXPECT_EQ(DateTimeToText(r.TaskStartTime).mid(11), QStringLiteral("08:30:15"));
}

TEST(TaskText, ReadDefaultsAndSeparators)
{
    const DateTime now = DateTime::now();
    // Empty text gives the defaults: state 4 (finished), both flags true except IncludeRootPath, a
    // cycle of -1, a run end 36500 days before now and a file start date of now.
    const TBatchTransport d = TBatchTranConfig::TextToTask(QString());
    EXPECT_EQ(d.Id, 0);
    EXPECT_EQ(d.St, 4); // a task without a state reads as finished
    EXPECT_TRUE(d.IsIncludeSubFolder);
    EXPECT_TRUE(d.KeepClientNewFile);
    EXPECT_FALSE(d.IncludeRootPath);
    EXPECT_EQ(d.TaskCyc, -1);
    EXPECT_NEAR(d.RunEndTime.days, now.days - 36500, 0.01);
    EXPECT_NEAR(d.FileStartDate.days, now.days, 0.01);

    // Unconvertible values take the defaults.
    const TBatchTransport bad = TBatchTranConfig::TextToTask(QStringLiteral(
        "[St]x[/St][TaskCyc]soon[/TaskCyc][SubFolder]maybe[/SubFolder][TaskStartTime]noon[/TaskStartTime]"));
    // Each value that cannot be converted falls back to its own default, as if the item were
    // missing.
    EXPECT_EQ(bad.St, 4);
    EXPECT_EQ(bad.TaskCyc, -1);
    EXPECT_TRUE(bad.IsIncludeSubFolder);
    EXPECT_NEAR(bad.TaskStartTime.days, now.days, 0.01);

    // Folder names get a trailing separator unless they have one: the server's for server
    // folders, the local one for local folders.
    struct Case {
        int style;
        const char *dfn, *sfn, *dfnRead, *sfnRead;
    };
    // Style 1 is an upload: the destination is a server folder and gets a backslash, and the
    // source gets a slash. Style 2 swaps them. A name that already ends in either separator is
    // kept as it is.
    const Case cases[] = {
        {1, "Docs", "/data/src", "Docs\\", "/data/src/"},
        {1, "Docs/", "/data/src/", "Docs/", "/data/src/"},
        {2, "/home/u/dl", "Projects", "/home/u/dl/", "Projects\\"},
        {2, "/home/u/dl\\", "Projects/", "/home/u/dl\\", "Projects/"},
    };
    for (const Case &c : cases) {
        const TBatchTransport t =
            TBatchTranConfig::TextToTask(QStringLiteral("[TranStyle]%1[/TranStyle][DFN]%2[/DFN][SFN]%3[/SFN]")
                                             .arg(c.style)
                                             .arg(QLatin1String(c.dfn), QLatin1String(c.sfn)));
        EXPECT_EQ(t.DestFolderName, QLatin1String(c.dfnRead)) << c.dfn;
        EXPECT_EQ(t.SourceFolderName, QLatin1String(c.sfnRead)) << c.sfn;
    }
}

TEST(TaskText, NewTaskAndStateTexts)
{
    const DateTime now = DateTime::now();
    const TBatchTransport t = TBatchTranConfig::NewTaskRecord();
    EXPECT_GT(t.Id, 0);
    EXPECT_EQ(t.TranStyle, TS_Upload);
    EXPECT_EQ(t.FF, 2);
    EXPECT_EQ(t.St, 1);
    EXPECT_EQ(t.TaskCyc, -1);
    EXPECT_TRUE(t.IncludeRootPath);
    EXPECT_FALSE(t.HasDateRange());
    EXPECT_FALSE(t.HasSizeRange());
    // A new task is scheduled about an hour and ten seconds from now, checked to within two
    // seconds.
    EXPECT_NEAR(t.RunStartTime.days, now.days + 1.0 / 24 + 10.0 / 86400, 2.0 / 86400);

    EXPECT_EQ(TBatchTranConfig::TaskStateText(6, HSL_CN), QStringLiteral("任务错误,无法继续"));
    EXPECT_EQ(TBatchTranConfig::TaskStateText(6, HSL_ENG), QStringLiteral("Task error,unable to continue"));
    // State 132 is 128 plus 4 and reads as state 4; state 7 has no text.
    EXPECT_EQ(TBatchTranConfig::TaskStateText(128 + 4, HSL_ENG), QStringLiteral("Task completed"));
    EXPECT_EQ(TBatchTranConfig::TaskStateText(7, HSL_ENG), QString());
}

TEST_F(Store, SectionsAreFoundByTheirWholeTag)
{
    TBatchTranConfig store(file());
    // Ids 55 and 15 both end in 5, so matching the whole tag matters: GetTask(5) finds neither and
    // returns an empty record with id 0.
    store.SetTask(uploadTask(55));
    store.SetTask(uploadTask(15));
    EXPECT_EQ(store.GetTask(5).Id, 0);
    EXPECT_EQ(store.GetTask(55).Id, 55);

    // Two writes of one task leave one section with the second.
    TBatchTransport again = uploadTask(55);
    again.DestOwnerId = 99;
    // A second SetTask for id 55 replaces its section instead of adding another one.
    store.SetTask(again);
    EXPECT_EQ(store.AllInfo().count(QStringLiteral("[Cond_55]")), 1);
    EXPECT_EQ(store.GetTask(55).DestOwnerId, 99);
    // An appended section has no line break after its opening tag.
    EXPECT_TRUE(store.AllInfo().contains(QStringLiteral("[Cond_15][Id]15[/Id]")));

    // Lower-case tags: found by id, not listed.
    const QString text =
        QStringLiteral("[cond_8]") + TBatchTranConfig::TaskToText(uploadTask(8)) + QStringLiteral("[/cond_8]\r\n");
    // The file is written with a UTF-16 little-endian byte-order mark and a lower-case section
    // tag. GetTask still finds the task by id, while GetAllTask lists nothing.
    WriteFileBytes(file(),
                   QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2));
    TBatchTranConfig fromFile(file());
    EXPECT_EQ(fromFile.GetTask(8).Id, 8);
    EXPECT_TRUE(fromFile.GetAllTask().isEmpty());
}

TEST_F(Store, CounterAndDeletion)
{
    TBatchTranConfig store(file());
    store.SetTask(uploadTask(21));
    // SetTask leaves the counter at 0. DelTask lowers it to -1 and deletes the four index files of
    // the task.
    EXPECT_EQ(store.TaskCount(), 0);
    // The index files of the task go with it.
    ForceFileFolder(TBatchTranConfig::IndexFolder());
    for (const char *ext : {".fln", ".std", ".ivd", ".log"})
        WriteFileBytes(TBatchTranConfig::IndexFileName(21, ext), "x");
    store.DelTask(21);
    EXPECT_EQ(store.TaskCount(), -1);
    EXPECT_EQ(store.GetTask(21).Id, 0);
    for (const char *ext : {".fln", ".std", ".ivd", ".log"})
        EXPECT_FALSE(QFile::exists(TBatchTranConfig::IndexFileName(21, ext))) << ext;

    // Each AddTask raises the counter, here from -1 to 1, and Save writes the counter along with
    // both tasks.
    store.AddTask(uploadTask(22));
    store.AddTask(uploadTask(23));
    EXPECT_EQ(store.TaskCount(), 1);
    store.Save();
    EXPECT_EQ(TBatchTranConfig(file()).TaskCount(), 1);
    EXPECT_EQ(TBatchTranConfig(file()).GetAllTask().size(), 2);
}

TEST_F(Store, ListingKeepsValidTasksAndOptimizeRewrites)
{
    TBatchTranConfig store(file());
    TBatchTransport noOwner = uploadTask(31);
    noOwner.DestOwnerId = 0;
    TBatchTransport download = uploadTask(32);
    download.TranStyle = TS_Download;
    download.SourceOwnerId = 4;
    download.DestFolderName = QStringLiteral("/dl/");
    TBatchTransport downloadNoDest = download;
    downloadNoDest.Id = 33;
    downloadNoDest.DestFolderName.clear();
    TBatchTransport other = uploadTask(34);
    other.TranStyle = TS_DataImport;
    other.DestOwnerId = 0;
    for (const TBatchTransport &t : {uploadTask(30), noOwner, download, downloadNoDest, other})
        store.AddTask(t);

    // The listing leaves out the upload without a destination owner and the download without a
    // destination folder. It keeps the import task even though its owner is 0.
    const QList<TBatchTransport> tasks = store.GetAllTask();
    QList<std::int32_t> ids;
    for (const TBatchTransport &t : tasks)
        ids.append(t.Id);
    EXPECT_EQ(ids, (QList<std::int32_t>{30, 32, 34}));

    // Optimize rewrites the file with only the listed tasks: a line break after each opening tag,
    // a blank line between sections, and no TaskCount item.
    store.Optimize(tasks);
    const QString saved = LoadTextFile(file());
    EXPECT_TRUE(saved.startsWith(QStringLiteral("[Cond_30]\r\n[Id]30[/Id]")));
    EXPECT_TRUE(saved.contains(QStringLiteral("[/Cond_30]\r\n\r\n[Cond_32]\r\n")));
    EXPECT_FALSE(saved.contains(QStringLiteral("TaskCount")));
    EXPECT_FALSE(saved.contains(QStringLiteral("[Cond_31]")));

    // Nothing valid: the empty store is not written and the file stays.
    store.Optimize({});
    // An empty list empties the store in memory but does not touch the file.
    EXPECT_TRUE(store.AllInfo().isEmpty());
    EXPECT_EQ(LoadTextFile(file()), saved);
}

// Another process rewrites the file too: a save keeps its changes to other tasks, and a reload
// shows them without losing what is not yet saved.
TEST_F(Store, SavesKeepWhatAnotherWriterChanged)
{
    {
        TBatchTranConfig seed(file());
        seed.AddTask(uploadTask(51));
        seed.AddTask(uploadTask(52));
        seed.Save();
    }
    // Two stores opened on one file act as two separate writers.
    TBatchTranConfig a(file()), b(file());
    TBatchTransport t51 = a.GetTask(51);
    t51.St = 3;
    a.SetTask(t51);
    a.Save();
    b.AddTask(uploadTask(53));
    b.DelTask(52);
    // b saves after a, yet a's change to task 51 survives, because a save keeps what another
    // writer changed in other tasks; afterwards b holds the same text as the file.
    b.Save();
    const TBatchTranConfig after(file());
    EXPECT_EQ(after.GetTask(51).St, 3);
    EXPECT_FALSE(after.HasTask(52));
    EXPECT_TRUE(after.HasTask(53));
    EXPECT_EQ(after.TaskCount(), 2);
    EXPECT_EQ(b.AllInfo(), after.AllInfo());

    t51.St = 6;
    a.SetTask(t51);
    TBatchTransport t53 = b.GetTask(53);
    t53.St = 5;
    b.SetTask(t53);
    b.Save();
    // a's change to 51 is not saved yet. Reload brings in b's state for 53 and keeps a's 6, and
    // Tidy then writes that 6 to the file.
    a.Reload();
    EXPECT_EQ(a.GetTask(53).St, 5);
    EXPECT_EQ(a.GetTask(51).St, 6);
    a.Tidy();
    EXPECT_EQ(TBatchTranConfig(file()).GetTask(51).St, 6);
    EXPECT_EQ(TBatchTranConfig(file()).GetTask(53).St, 5);
}

TEST_F(Store, MissingOrUnreadableFileGivesAnEmptyStore)
{
    // A missing file and a file without sections both give an empty list.
    EXPECT_TRUE(TBatchTranConfig(file()).GetAllTask().isEmpty());
    WriteFileBytes(file(), "no sections here");
    EXPECT_TRUE(TBatchTranConfig(file()).GetAllTask().isEmpty());
}

// Folder names and texts of a task are outside input: in "btr.sys" they come back as themselves
// and never as items; the download-list request carries them as they are.
TEST_F(Store, HostileTextsSurviveTheStoreAndTravelPlainInTheRequest)
{
    // Values that look like items, closing tags and section tags, lone and swapped brackets, a
    // percent-delimited text, and text beyond ASCII that includes a character outside the basic
    // plane.
    const QString values[] = {
        QStringLiteral("dl [SC]9[/SC]"),
        QStringLiteral("x[/DFN][SC]9[/SC][TranStyle]1[/TranStyle][Cond_77][/Cond_77]"),
        QStringLiteral("["),
        QStringLiteral("]"),
        QStringLiteral("%_41_%"),
        QStringLiteral("a]b[c"),
        QStringLiteral("文件夹[Id]5[/Id]😀"),
    };
    for (const QString &v : values) {
        TBatchTransport t = uploadTask(41);
        t.TranStyle = TS_Download;
        t.SourceOwnerId = 4;
        t.SC = 2;
        t.DestFolderName = QStringLiteral("/home/u/") + v + QLatin1Char('/');
        t.SourceFolderName = v + QLatin1Char('\\');
        t.FilePrtParams = v;
        t.ExtInfo = v;
        {
            TBatchTranConfig store(file());
            store.AddTask(t);
            store.Save();
        }
        const TBatchTranConfig store(file());
        const QList<TBatchTransport> all = store.GetAllTask();
        ASSERT_EQ(all.size(), 1) << v.toStdString();
        for (const TBatchTransport &r : {all.first(), store.GetTask(41)}) {
            EXPECT_EQ(r.Id, 41);
            EXPECT_EQ(r.TranStyle, TS_Download);
            EXPECT_EQ(r.SC, 2) << v.toStdString();
            EXPECT_EQ(r.DestFolderName, t.DestFolderName);
            EXPECT_EQ(r.SourceFolderName, t.SourceFolderName);
            EXPECT_EQ(r.FilePrtParams, v);
            EXPECT_EQ(r.ExtInfo, v);
        }
        // The raw "[SC]9" never appears in the stored text, so a value cannot pass for an item,
        // and the SC read back is still 2.
        EXPECT_FALSE(store.AllInfo().contains(QStringLiteral("[SC]9")));
        // The download-list request carries both folder names unchanged.
        const QString request = TBatchTranConfig::TaskToRequestText(t);
        EXPECT_TRUE(request.contains(QStringLiteral("[DFN]") + t.DestFolderName + QStringLiteral("[/DFN]")));
        EXPECT_TRUE(request.contains(QStringLiteral("[SFN]") + t.SourceFolderName + QStringLiteral("[/SFN]")));
        // Each value starts from a removed file, so only its own task is read back.
        QFile::remove(file());
    }
    // The store is for the user only.
    TBatchTranConfig store(file());
    store.AddTask(uploadTask(42));
    store.Save();
    // The saved store grants no read permission to group or others.
    EXPECT_EQ(QFile::permissions(file()) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST_F(Store, ATextTooLongToStoreIsRefused)
{
    TBatchTranConfig store(file());
    store.AddTask(uploadTask(43));
    const QString before = store.AllInfo();
    TBatchTransport t = uploadTask(44);
    // A folder name of 10 Mi characters is too long: AddTask and SetTask both throw FileError, and
    // the stored text stays as it was.
    t.SourceFolderName = QString(10 * 1024 * 1024, QLatin1Char('a'));
    EXPECT_THROW(store.AddTask(t), FileError);
    EXPECT_THROW(store.SetTask(t), FileError);
    EXPECT_EQ(store.AllInfo(), before);
}
