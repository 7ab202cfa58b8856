// The desktop's registrations as the office checks read them: default applications from
// xdg-mime, their desktop entries and programs, in a home of the test's own.
#include "platform/AppRegistry.h"
#include "foundation/Codes.h"
#include "preview/ChooseViewer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;

namespace {

// Parent folders are made first so nested paths such as bin/writer and data/applications/ can be
// written; the stub scripts get owner read, write and execute bits when they must pass as runnable
// programs.
void writeText(const QString &path, const QString &text, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    test::WriteFileBytes(path, text.toUtf8());
    if (executable)
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(AppRegistry, OfficeProgramsFromDefaultApplications)
{
    // Default applications are read through xdg-mime, so without it the test is skipped rather
    // than failed.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed";
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString empty = dir.filePath(QStringLiteral("none"));
    QDir().mkpath(empty);
    // Each variable points XDG lookups only at the temporary home, and the system directories at
    // an empty folder, so no installed mimeapps.list or desktop entries can change the results;
    // the made-up desktop name keeps any desktop-specific defaults list from applying.
    test::ScopedEnv e1("XDG_CONFIG_HOME", config.toUtf8());
    test::ScopedEnv e2("XDG_DATA_HOME", data.toUtf8());
    test::ScopedEnv e3("XDG_CONFIG_DIRS", empty.toUtf8());
    test::ScopedEnv e4("XDG_DATA_DIRS", empty.toUtf8());
    test::ScopedEnv e5("XDG_CURRENT_DESKTOP", "X-Test");

    const QString writer = dir.filePath(QStringLiteral("bin/writer"));
    const QString et = dir.filePath(QStringLiteral("bin/et"));
    writeText(writer, QStringLiteral("#!/bin/sh\n"), true);
    writeText(et, QStringLiteral("#!/bin/sh\n"), true);
    // The three defaults: Word maps to an entry whose program exists, Excel to an entry named like
    // WPS's spreadsheet, and PowerPoint to an entry whose program does not exist.
    writeText(config + QStringLiteral("/mimeapps.list"),
              QStringLiteral("[Default Applications]\napplication/msword=ovtest-writer.desktop\n"
                             "application/vnd.ms-excel=wps-office-et.desktop\n"
                             "application/vnd.ms-powerpoint=ovtest-gone.desktop\n"));
    const QString apps = data + QStringLiteral("/applications/");
    // Exec quotes the path and ends in %U; the check on program below expects both to be stripped,
    // leaving just the script path.
    writeText(apps + QStringLiteral("ovtest-writer.desktop"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Writer\nExec=\"") + writer +
                  QStringLiteral("\" %U\nMimeType=application/msword;application/"
                                 "vnd.openxmlformats-officedocument.wordprocessingml.document;\n"));
    writeText(apps + QStringLiteral("wps-office-et.desktop"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=ET\nExec=") + et +
                  QStringLiteral(" %f\nMimeType=application/vnd.ms-excel;\n"));
    writeText(apps + QStringLiteral("ovtest-gone.desktop"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Gone\nExec=/nonexistent/ovtest-impress %f\n"
                             "MimeType=application/vnd.ms-powerpoint;\n"));

    // The entry file is expected under XDG_DATA_HOME/applications, which shows the lookup used the
    // temporary home.
    const DesktopApp app = DefaultDesktopApp(QStringLiteral("application/msword"));
    EXPECT_EQ(app.desktopId, QStringLiteral("ovtest-writer.desktop"));
    EXPECT_EQ(app.entryFile, apps + QStringLiteral("ovtest-writer.desktop"));
    EXPECT_EQ(app.program, writer);

    auto reg = CreateSystemAppRegistry();
    bool key = false;
    EXPECT_EQ(GetOfficeVer2(*reg, OfficeProgram::Word, &key), QStringLiteral("V12"));
    EXPECT_TRUE(key);
    EXPECT_EQ(GetOfficePlatform(*reg, OfficeProgram::Word), OFT_MS);
    // WPS for the spreadsheets, reading only the old format; its version cannot be read here.
    EXPECT_EQ(GetOfficeVer2(*reg, OfficeProgram::Excel), QStringLiteral("V11"));
    EXPECT_EQ(GetOfficePlatform(*reg, OfficeProgram::Excel), OFT_WPS);
    EXPECT_EQ(reg->office(OfficeProgram::Excel).program, et);
    // The PowerPoint entry is found but its Exec program is missing, so the answer is VNotOpen
    // rather than VNotExists.
    EXPECT_EQ(GetOfficeVer2(*reg, OfficeProgram::PowerPoint), QStringLiteral("VNotOpen"));
    // Once the entry file is deleted, the same registry object reports VNotExists, so office state
    // is read again on each call and not only when the registry is created.
    QFile::remove(apps + QStringLiteral("ovtest-gone.desktop"));
    EXPECT_EQ(GetOfficeVer2(*reg, OfficeProgram::PowerPoint), QStringLiteral("VNotExists"));

    // No engineering viewer exists for this desktop; the client's own reader shows PDF files.
    EXPECT_EQ(reg->pdfReader(), 1);
    EXPECT_FALSE(reg->autoVue().installed);
    EXPECT_FALSE(reg->eDrawingsInstalled());
    EXPECT_FALSE(reg->caxaInstalled());
    // The relations file is never written here, so no stored choice exists: xlsx goes by type and
    // dwg finds no viewer.
    TFileTypeRelation relations(dir.filePath(QStringLiteral("FileTypeRelation.txt")));
    EXPECT_EQ(ChooseViewer(QStringLiteral("xlsx"), FileTypeCode(QStringLiteral("xlsx")), *reg, relations, nullptr),
              VS_BYTYPE);
    EXPECT_EQ(ChooseViewer(QStringLiteral("dwg"), FileTypeCode(QStringLiteral("dwg")), *reg, relations, nullptr),
              VS_NONE);
}
