// The check-out records as the reader finds them on disk: any bytes as the record file and the
// work-path file, read by every reader; then one record written and erased again, which leaves
// every record that was read as it was. The length of the input picks the working copy's name.
#include "editing/CheckoutRecords.h"
#include "editing/ProfileFile.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

const QString kPathKey = QStringLiteral("CheckoutPath");

// Each section's check-out path, by the section's name as the reader gives it.
QMap<QString, QString> readAll(const ov::TProfileFile &file)
{
    QMap<QString, QString> out;
    for (const QString &section : file.ReadSections())
        out.insert(section, file.ReadString(section, kPathKey));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static QTemporaryDir folder;
    if (!folder.isValid())
        __builtin_trap();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    ov::TCheckoutRecords records(folder.path());
    for (const QString &name : {records.CheckoutFileName(), records.WorkPathFileName()}) {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            __builtin_trap();
    }
    (void)ov::TProfileFile::DetectEncoding(bytes);
    for (const ov::CheckoutEntry &e : records.AllCheckouts()) {
        (void)records.CheckoutPath(e.key);
        (void)records.WorkPath(e.key);
    }

    // Values that go in quotes, that the code page may not hold, and a plain one.
    static const QString paths[] = {QStringLiteral("/home/user/work/report.docx"),
                                    QStringLiteral("/home/user/年度 报告/\"草稿\".docx"),
                                    QStringLiteral("  /tmp/blanks around  "), QStringLiteral("C:\\work\\ü=x;[1].txt")};
    const QString path = paths[size % std::size(paths)];
    constexpr std::int64_t key = 987654321987;
    const QString section = QString::number(key);
    const ov::TProfileFile file(records.CheckoutFileName());
    const QMap<QString, QString> before = readAll(file);
    for (auto it = before.begin(); it != before.end(); ++it)
        if (it.key().compare(section, Qt::CaseInsensitive) == 0)
            return 0;
    if (!records.RecordCheckout(path, key))
        return 0;
    QMap<QString, QString> after = readAll(file);
    if (records.CheckoutPath(key) != path || after.take(section) != path || after != before)
        __builtin_trap();
    if (!records.EraseCheckoutRecord(key, path) || !records.CheckoutPath(key).isEmpty() || readAll(file) != before)
        __builtin_trap();
    return 0;
}
