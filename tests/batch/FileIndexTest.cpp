// The task index: what it admits, its files on disk, and what survives a restart or a crash.
#include "batch/FileIndex.h"
#include "batch/FileOperator.h"
#include "foundation/Codes.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using namespace ov::test;

namespace {

// Encodes a string as UTF-16 little-endian with no byte-order mark, low byte first for each code
// unit, so 'A' (0x0041) becomes the two bytes 0x41 0x00; the tests compare the index files byte
// for byte against this form.
QByteArray utf16(const QString &s)
{
    QByteArray b;
    for (QChar c : s)
        b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b;
}

// Formats a number as a fixed-width field: padded with spaces on the right to 22 characters, and
// cut to 22 if longer, so 5 becomes "5" followed by 21 spaces. A signed 64-bit value needs at most
// 20 characters, so a key is never cut.
QString field(std::int64_t v, int width = 22)
{
    return QString::number(v).leftJustified(width, QLatin1Char(' '), true);
}

class Index : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The index files are found by task id and are not kept in the temporary folder. Each test
        // therefore takes a fresh id from a counter shared by every test of the process (501, 502,
        // ...) and first deletes any files an earlier run left under that id.
        static std::int32_t next = 500;
        m_id = ++next;
        TBatchTranConfig::DeleteTaskFiles(m_id);
    }

    // Creates the file with its parent folders and stamps a fixed modification time with
    // milliseconds, unless one is given. Keys depend on size and time, so a stable stamp keeps
    // them reproducible and lets a rewrite change a key only through its size.
    QString make(const QString &name, const QByteArray &content, const QDateTime &modified = {})
    {
        const QString path = m_dir.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        WriteFileBytes(path, content);
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(modified.isValid()
                          ? modified
                          : QDateTime::fromString(QStringLiteral("2024-05-06T07:08:09.250"), Qt::ISODateWithMs),
                      QFileDevice::FileModificationTime);
        return path;
    }

    // The task id must be set before Init, and Load reads back whatever earlier opens of the same
    // id wrote.
    std::unique_ptr<TFileIndex> open()
    {
        auto index = std::make_unique<TFileIndex>();
        index->SetTaskId(m_id);
        index->Init();
        index->Load();
        return index;
    }

    // withInfos: as the worker's scan does, with sizes and times read while listing.
    QStringList scan(TFileIndex &index, bool withInfos = false)
    {
        if (withInfos) {
            QList<LocalFileInfo> infos;
            TFileOperator::GetAllFileInfos(m_dir.path(), true, infos);
            index.AppendFileInfo(infos);
        } else {
            QStringList files;
            TFileOperator::GetAllFiles(m_dir.path(), true, files);
            index.AppendFileInfo(files);
        }
        // Entries are reduced to base names and sorted so the result does not depend on listing
        // order; entries added by earlier scans are listed too.
        QStringList paths;
        index.ListFiles([&](const TTidyFile &t) { paths.append(QFileInfo(t.Path).fileName()); });
        paths.sort();
        return paths;
    }

    std::int64_t keyOf(TFileIndex &index, const QString &name)
    {
        // Stays 0 when no entry has that name; when several entries share the name, the last one
        // visited wins.
        std::int64_t key = 0;
        index.ListFiles([&](const TTidyFile &t) {
            if (QFileInfo(t.Path).fileName() == name)
                key = t.PathHash;
        });
        return key;
    }

    QMap<QString, int> states(TFileIndex &index)
    {
        QMap<QString, int> out;
        // Entries that share a base name collapse into one map item, and the last one visited
        // wins.
        index.ListFiles([&](const TTidyFile &t) { out.insert(QFileInfo(t.Path).fileName(), t.Dealed); });
        return out;
    }

    QTemporaryDir m_dir;
    std::int32_t m_id = 0;
};

} // namespace

TEST_F(Index, LinesOnDiskHaveFixedFields)
{
    const QString path = make(QStringLiteral("a.txt"), "hello");
    auto index = open();
    index->AppendFileInfoEx(path);

    std::int64_t size = 0;
    DateTime modified, last;
    TFileOperator::GetFileSizeAndLastTime(path, size, modified, last);
    EXPECT_EQ(modified.toQDateTime(),
              QDateTime::fromString(QStringLiteral("2024-05-06T07:08:09.250"), Qt::ISODateWithMs));
    // The key adds the 64-bit path hash, the size and the tick count divided by 10 in unsigned
    // arithmetic, so any overflow wraps before the sum is read back as signed.
    const std::int64_t key = TFileIndex::LocalFileKey(path, 5, modified);
    EXPECT_EQ(key, std::int64_t(TextHash64(path) + 5 + std::uint64_t(DateTimeToTicks(modified) / 10)));

    // An entry line holds four 22-character fields (key, a zero, size, tick count), then the path
    // and CR LF, all in UTF-16.
    const QByteArray fln = ReadFileBytes(index->PathFileName());
    EXPECT_EQ(fln, utf16(field(key) + field(0) + field(5) + field(DateTimeToTicks(modified)) + path +
                         QStringLiteral("\r\n")));

    index->UpdateState(filestate::Done, key);
    index->UpdateState(filestate::Done, 12345); // unknown keys leave no line
    // A status line is the key field, a zero field, then the state as text followed by a space;
    // 100 marks a done entry, and only the known key produced a line.
    EXPECT_EQ(ReadFileBytes(index->StatusFileName()), utf16(field(key) + field(0) + QStringLiteral("100 \r\n")));

    TTidyFile t;
    index->ListFiles([&](const TTidyFile &e) { t = e; });
    EXPECT_EQ(t.NameHash, std::int32_t(TextHash32(path)));
    EXPECT_EQ(t.Kind, FileTypeCode(QStringLiteral("txt")));

    // Index files live in the configuration folder: for the user only, also when found looser.
    index->RemoveFiles({key});
    // RemoveFiles just above creates the exclusion file, so all three index files exist when these
    // group and other bits are checked.
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    for (const QString &f : {index->PathFileName(), index->StatusFileName(), index->InvalidFileName()}) {
        EXPECT_EQ(QFile::permissions(f) & others, 0) << f.toStdString();
        // Adding read-for-others makes each file looser than allowed; the Load that follows must
        // tighten the entry and status files again.
        QFile::setPermissions(f, QFile::permissions(f) | QFileDevice::ReadOther);
    }
    index->Load();
    for (const QString &f : {index->PathFileName(), index->StatusFileName()})
        EXPECT_EQ(QFile::permissions(f) & others, 0) << f.toStdString();
}

TEST_F(Index, ScanLeavesOutThumbnailsAndKeptCopies)
{
    for (const char *name : {"a.txt", "Thumbs.DB", "sub/THUMBS.db", "report.doc_kx0.doc", "report_kx12.doc",
                             "report_kx.doc", "report_kxA.doc", "sub/deep/b.pdf"})
        make(QLatin1String(name), "x");
    // Both ways of scanning must leave out the same names; deleting the task files first makes
    // each round start from an empty index.
    for (bool withInfos : {false, true}) {
        TBatchTranConfig::DeleteTaskFiles(m_id);
        auto index = open();
        EXPECT_EQ(scan(*index, withInfos),
                  (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.pdf"), QStringLiteral("report_kx.doc")}));
    }

    struct Case {
        const char *path;
        bool kept;
    };
    // By this table, a kept copy has "_kx" with at least one character after it, an extension
    // after that, and a name in front; a bare "_kx0.doc" and names without an extension are not
    // kept copies.
    for (const Case &c :
         {Case{"/d/report.doc_kx0.doc", true}, Case{"/d/report_kx12.doc", true}, Case{"/d/report_kx.doc", false},
          Case{"/d/report_kxA.doc", true}, Case{"_kx0.doc", false}, Case{"/d/a_kx", false}, Case{"/d/a_kx1", false}})
        EXPECT_EQ(TFileIndex::IsKeptCopyName(QLatin1String(c.path)), c.kept) << c.path;
}

TEST_F(Index, SizeAndTypeFilters)
{
    make(QStringLiteral("s99.txt"), QByteArray(99, 'x'));
    make(QStringLiteral("s100.txt"), QByteArray(100, 'x'));
    make(QStringLiteral("s200.doc"), QByteArray(200, 'x'));
    make(QStringLiteral("s201.txt"), QByteArray(201, 'x'));
    struct Case {
        std::int64_t min, max;
        TFileTypeArray types;
        QStringList expected;
    };
    const std::uint32_t txt = FileTypeCode(QStringLiteral("txt"));
    // Sizes are inclusive at both ends: with 100 to 200, the 100- and 200-byte files pass while 99
    // and 201 do not. A type list that holds kAllTypesCode admits every type.
    const QList<Case> cases = {
        {0, 0, {}, {"s100.txt", "s200.doc", "s201.txt", "s99.txt"}},
        {100, 200, {}, {"s100.txt", "s200.doc"}},
        {300, 200, {}, {"s100.txt", "s200.doc", "s201.txt", "s99.txt"}}, // max <= min: no range
        {0, 0, {txt}, {"s100.txt", "s201.txt", "s99.txt"}},
        {0, 0, {txt, kAllTypesCode}, {"s100.txt", "s200.doc", "s201.txt", "s99.txt"}},
    };
    for (const Case &c : cases) {
        TBatchTranConfig::DeleteTaskFiles(m_id);
        auto index = std::make_unique<TFileIndex>();
        index->SetTaskId(m_id);
        // The filters are set before Init and Load, the same order open() uses for the task id.
        index->SetMinFileSize(c.min);
        index->SetMaxFileSize(c.max);
        index->SetFileTypes(c.types);
        index->Init();
        index->Load();
        EXPECT_EQ(scan(*index), c.expected) << c.min << "-" << c.max;
    }
}

TEST_F(Index, RescanAddsOnlyChangedFiles)
{
    const QString a = make(QStringLiteral("a.txt"), "one");
    make(QStringLiteral("b.txt"), "two");
    auto index = open();
    scan(*index);
    const std::int64_t oldKey = keyOf(*index, QStringLiteral("a.txt"));
    index->UpdateState(filestate::Done, oldKey);
    // Unchanged files keep their key, so the second scan must not grow the entry file.
    const qint64 lines = QFileInfo(index->PathFileName()).size();
    scan(*index);
    EXPECT_EQ(QFileInfo(index->PathFileName()).size(), lines);
    EXPECT_EQ(index->Count(), 2);

    // A changed file is a new entry to transfer; what was done stays done.
    make(QStringLiteral("a.txt"), "one more");
    // make stamps the same time again, so only the size changes, from 3 to 8 bytes; that moves the
    // key by 5 and adds a new entry beside the old one.
    scan(*index);
    EXPECT_EQ(index->Count(), 3);
    EXPECT_GT(QFileInfo(index->PathFileName()).size(), lines);
    // The undone entries are b.txt and the new a.txt; the old a.txt stays done.
    EXPECT_EQ(index->GetUndealFileCount(0), 2);
    EXPECT_NE(keyOf(*index, QStringLiteral("a.txt")), 0);
    (void)a;
}

TEST_F(Index, FilesWhoseKeysCollideAreBothIndexed)
{
    // Two names of one folder with the same path hash: with equal size and time their keys
    // collide.
    const QString folder = m_dir.path() + QStringLiteral("/c/");
    QHash<std::uint64_t, QString> seen;
    QString first, second;
    // Names are tried until two full paths give the same 64-bit hash. With equal content and equal
    // stamped time, the two files then get equal keys.
    for (int i = 0; i < 200000 && second.isEmpty(); ++i) {
        const QString name = QStringLiteral("d%1/file%2.txt").arg(i / 100).arg(i % 100, 3, 10, QLatin1Char('0'));
        const std::uint64_t h = TextHash64(folder + name);
        if (seen.contains(h)) {
            first = seen.value(h);
            second = name;
        }
        seen.insert(h, name);
    }
    ASSERT_FALSE(second.isEmpty());
    const QString a = make(QStringLiteral("c/") + first, "same");
    const QString b = make(QStringLiteral("c/") + second, "same");
    auto index = open();
    scan(*index, true);
    // Equal keys must not merge the two entries, and a rescan by the plain listing must not append
    // either one again.
    EXPECT_EQ(index->Count(), 2);
    const qint64 lines = QFileInfo(index->PathFileName()).size();
    scan(*index);
    EXPECT_EQ(QFileInfo(index->PathFileName()).size(), lines);
    // After a reopen, a scan with sizes and times must still recognize both entries without
    // writing new lines.
    index.reset();
    index = open();
    scan(*index, true);
    EXPECT_EQ(index->Count(), 2);
    EXPECT_EQ(QFileInfo(index->PathFileName()).size(), lines);
    QStringList paths;
    index->ListFiles([&](const TTidyFile &t) { paths.append(t.Path); });
    paths.sort();
    QStringList expected{a, b};
    expected.sort();
    EXPECT_EQ(paths, expected);
}

TEST_F(Index, ReloadRestoresDoneAndExcludedAndResetsTheRest)
{
    for (const char *name : {"done.txt", "excluded.txt", "tried.txt", "new.txt"})
        make(QLatin1String(name), QByteArray(10, 'x'));
    {
        auto index = open();
        scan(*index);
        index->UpdateState(filestate::Done, keyOf(*index, QStringLiteral("done.txt")));
        index->RemoveFiles({keyOf(*index, QStringLiteral("excluded.txt"))});
        // Hand-outs are not written: they restart after a crash.
        TTidyFile t;
        // Takes entries until tried.txt has been handed out; the condition does all the work.
        while (index->GetTidyFile(0, t) && QFileInfo(t.Path).fileName() != QLatin1String("tried.txt")) {
        }
    }
    auto index = open();
    // 99 marks an excluded entry, and the entry that was handed out but not finished reads back as
    // new.
    const QMap<QString, int> expected{{"done.txt", 100}, {"excluded.txt", 99}, {"tried.txt", 0}, {"new.txt", 0}};
    EXPECT_EQ(states(*index), expected);
    // The count leaves out the excluded entry, while the total size counts all four 10-byte files:
    // 40.
    EXPECT_EQ(index->GetAllCount(0), 3);
    EXPECT_EQ(index->GetUndealFileCount(0), 2);
    EXPECT_EQ(index->TotalFileSize(), 40);
    EXPECT_EQ(index->FinishedSize(), 10); // the files done, not those left out
}

TEST_F(Index, TornLastLinesAreDroppedAndRepaired)
{
    make(QStringLiteral("a.txt"), "a");
    make(QStringLiteral("b.txt"), "b");
    QString flnName, stdName;
    std::int64_t keyA = 0;
    {
        auto index = open();
        scan(*index);
        keyA = keyOf(*index, QStringLiteral("a.txt"));
        index->UpdateState(filestate::Done, keyA);
        flnName = index->PathFileName();
        stdName = index->StatusFileName();
    }
    const QByteArray fln = ReadFileBytes(flnName), std = ReadFileBytes(stdName);
    // A crash in the middle of appending: half an entry line with a cut path, and a state line
    // cut after "10" (which must not read as state 10).
    QFile f(flnName);
    f.open(QIODevice::Append);
    // Written without a line end, this stays the last line of the file, where opening must treat
    // it as torn.
    f.write(utf16(field(777) + field(0) + field(1) + field(2) + QStringLiteral("/cut/pa")));
    f.close();
    QFile s(stdName);
    s.open(QIODevice::Append);
    // Only the first 3 bytes of the UTF-16 "10" are written: the "1" whole, and the "0" without
    // its high byte.
    s.write(utf16(field(TFileIndex::LocalFileKey(QString(), 0, {})) + field(0)) + utf16(QStringLiteral("10")).left(3));
    s.close();

    auto index = open();
    // Opening drops both torn tails, keeps the two whole entries and the done state, and cuts both
    // files back to their bytes from before the crash.
    EXPECT_EQ(index->Count(), 2);
    EXPECT_EQ(states(*index).value(QStringLiteral("a.txt")), 100);
    EXPECT_EQ(ReadFileBytes(flnName), fln);
    EXPECT_EQ(ReadFileBytes(stdName), std);
    // Appends after the repair start on a line of their own.
    make(QStringLiteral("c.txt"), "c");
    scan(*index);
    index->UpdateState(filestate::Done, keyOf(*index, QStringLiteral("c.txt")));
    index.reset();
    EXPECT_EQ(states(*open()), (QMap<QString, int>{{"a.txt", 100}, {"b.txt", 0}, {"c.txt", 100}}));
}

TEST_F(Index, HandsOutInKeyOrderThenRetriesUpToFiveTimes)
{
    auto index = open();
    QList<TTidyFile> entries;
    // Key 3 is given twice, and the second copy is not added, which leaves 3 entries.
    for (std::int64_t key : {10LL, -5LL, 3LL, 3LL}) {
        TTidyFile t;
        t.PathHash = key;
        t.Path = QStringLiteral("F\\%1.doc").arg(key);
        t.Size = 1;
        entries.append(t);
    }
    index->AppendFileInfoEx(entries);
    EXPECT_EQ(index->Count(), 3);

    QList<std::int64_t> order;
    TTidyFile t;
    // Each hand-out counts as a try. Only key 3 is marked done, so -5 and 10 fail and come back.
    while (index->GetTidyFile(0, t)) {
        order.append(t.PathHash);
        if (t.PathHash == 3)
            index->UpdateState(filestate::Done, 3);
    }
    // First every new entry in signed key order, then the failed ones until each was taken 5 times.
    EXPECT_EQ(order, (QList<std::int64_t>{-5, 3, 10, -5, -5, -5, -5, 10, 10, 10, 10}));
    // When nothing is left to hand out, the entry carries the key -1.
    EXPECT_EQ(t.PathHash, -1);
    QStringList undone;
    index->GetUndealFileInfo(undone);
    EXPECT_EQ(undone, (QStringList{QStringLiteral("F\\-5.doc"), QStringLiteral("F\\10.doc")}));

    // The upload reset makes failed entries available again. The download reset makes every entry
    // undone again, the done one included, so the count is 3.
    index->StateResetOfUpload();
    EXPECT_TRUE(index->GetTidyFile(0, t));
    EXPECT_EQ(t.PathHash, -5);
    index->StateResetOfDownload();
    EXPECT_EQ(index->GetUndealFileCount(0), 3);
}

TEST_F(Index, EntriesInFlightArePassedOverAndRetriedOnceFree)
{
    auto index = open();
    QList<TTidyFile> entries;
    for (std::int64_t key : {1LL, 2LL, 3LL}) {
        TTidyFile t;
        t.PathHash = key;
        t.Path = QStringLiteral("F\\%1.doc").arg(key);
        t.Size = 1;
        entries.append(t);
    }
    index->AppendFileInfoEx(entries);
    TTidyFile t;
    QSet<std::int64_t> busy;
    // The predicate tells which keys are in flight; such entries are skipped, and skipping them
    // does not use up a try.
    const auto isBusy = [&](std::int64_t key) { return busy.contains(key); };
    // All three taken once (in flight); none is handed out again while it is.
    for (std::int64_t key : {1LL, 2LL, 3LL}) {
        ASSERT_TRUE(index->GetTidyFile(0, t, isBusy));
        EXPECT_EQ(t.PathHash, key);
        busy.insert(key);
    }
    // With all three busy, there is nothing to hand out.
    EXPECT_FALSE(index->GetTidyFile(0, t, isBusy));
    // 2 and 3 come back to be tried again, 1 is still in flight: passing over it must not make
    // the index forget it.
    busy = {1};
    ASSERT_TRUE(index->GetTidyFile(0, t, isBusy));
    EXPECT_EQ(t.PathHash, 2);
    index->UpdateState(filestate::Done, 2);
    ASSERT_TRUE(index->GetTidyFile(0, t, isBusy));
    EXPECT_EQ(t.PathHash, 3);
    index->UpdateState(filestate::Done, 3);
    // With 2 and 3 done and 1 still busy, nothing is left.
    EXPECT_FALSE(index->GetTidyFile(0, t, isBusy));
    busy.clear();
    ASSERT_TRUE(index->GetTidyFile(0, t, isBusy));
    EXPECT_EQ(t.PathHash, 1);
}

TEST_F(Index, ExclusionFile)
{
    auto index = open();
    QList<TTidyFile> entries;
    for (std::int64_t key : {1LL, 2LL, 3LL}) {
        TTidyFile t;
        t.PathHash = key;
        t.Path = QStringLiteral("f%1").arg(key);
        entries.append(t);
    }
    index->AppendFileInfoEx(entries);
    // Unknown keys such as 404 are still written to the exclusion file, one per line with CR LF,
    // but only the known key is taken out of the count.
    index->RemoveFiles({2, 404});
    EXPECT_EQ(ReadFileBytes(index->InvalidFileName()), QByteArray("2\r\n404\r\n"));
    EXPECT_EQ(index->GetAllCount(0), 2);

    // Applied again after a restart of the run; unknown keys and junk lines change nothing.
    WriteFileBytes(index->InvalidFileName(), "3\r\nabc\r\n999\r\n");
    // The download reset returns f2 to state 0. RemoveInvalidKey then applies the rewritten file:
    // f3 becomes 99, while "abc" and 999 change nothing.
    index->StateResetOfDownload();
    index->RemoveInvalidKey();
    QMap<QString, int> expected{{"f1", 0}, {"f2", 0}, {"f3", 99}};
    EXPECT_EQ(states(*index), expected);

    // Clear deletes the exclusion and entry files and empties the index.
    index->Clear();
    EXPECT_FALSE(QFile::exists(index->InvalidFileName()));
    EXPECT_FALSE(QFile::exists(index->PathFileName()));
    EXPECT_EQ(index->Count(), 0);
}
