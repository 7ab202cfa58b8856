// The preview core without a window or a server: preview parameters, file types, the stored
// viewer choices, download names and parameters, the virtual-printer rule and the input filters.
#include "foundation/Codes.h"
#include "preview/FileTypeRelation.h"
#include "preview/InputFilter.h"
#include "preview/PreviewDownload.h"
#include "preview/PreviewParams.h"
#include "preview/PreviewTypes.h"
#include "preview/PrintGuard.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;

TEST(PreviewParams, Table)
{
    struct Case {
        const char *text;
        const char *hash;
        bool readonly, canPrint, checkVirtual, selectPrinter, ctrlC;
    };
    const Case cases[] = {
        {"", "", true, false, true, false, false},
        {"HashPs=abc,CanPrint=True,CtrlC=True", "abc", true, true, true, false, true},
        // Not read-only: the print dialog is allowed as well.
        {"Readonly=False,HashPs=t1,", "t1", false, false, true, true, false},
        {"SelectPrinter=True,CheckVirtualPrint=False", "", true, false, false, true, false},
        // A token at the very end, without a comma after it, is empty.
        {"CanPrint=True,HashPs=tail", "", true, true, true, false, false},
        {"HashPs=,CanPrint=False", "", true, false, true, false, false},
        // Plain substrings, letter case as written.
        {"canprint=true,ctrlc=true,readonly=false", "", true, false, true, false, false},
    };
    for (const Case &c : cases) {
        const TPreviewParams p = ParsePreviewParams(QString::fromUtf8(c.text));
        EXPECT_EQ(p.HashPs, QLatin1String(c.hash)) << c.text;
        EXPECT_EQ(p.DocReadonly, c.readonly) << c.text;
        EXPECT_EQ(p.CanPrint, c.canPrint) << c.text;
        EXPECT_EQ(p.IsCheckVirtualPrint, c.checkVirtual) << c.text;
        EXPECT_EQ(p.SelectPrinter, c.selectPrinter) << c.text;
        EXPECT_EQ(p.CtrlC, c.ctrlC) << c.text;
    }
}

TEST(PreviewParams, CommandItems)
{
    TPreviewCommand c = ParsePreviewCommand(QStringLiteral(
        "[filekey]9007199254740993[/filekey][filename]a.docx[/filename][ctparams]CanPrint=True[/ctparams]"));
    EXPECT_EQ(c.FileKey, 9007199254740993LL);
    EXPECT_EQ(c.FileVer, -1);
    EXPECT_EQ(c.FileName, QStringLiteral("a.docx"));
    EXPECT_EQ(c.CtParams, QStringLiteral("CanPrint=True"));
    c = ParsePreviewCommand(QStringLiteral("[FileKey]x[/FileKey][filever]0[/filever]"));
    EXPECT_EQ(c.FileKey, 0);
    EXPECT_EQ(c.FileVer, 0);
    EXPECT_EQ(ParsePreviewCommand(QStringLiteral("[filever]v2[/filever]")).FileVer, -1);
}

TEST(PreviewTypes, ExtensionsAndCodes)
{
    struct Case {
        const char *name;
        const char *ext;
        const char *codeOf;
        const char *restored;
    };
    const Case cases[] = {
        {"part.prt.12", "12", "prt", "prt"},
        {"part.asm.3", "3", "asm", "asm"},
        {"PART.PRT.3", "3", "prt", "prt"},
        {"both.prt.asm.7", "7", "asm", "asm"},
        {"notes.2024", "2024", "2024", "2024"},
        {"gear.SLDPRT", "sldprt", "sldp", "sldprt"},
        {"a.sldasm", "sldasm", "slda", "sldasm"},
        {"a.slddrw", "slddrw", "sldd", "slddrw"},
        {"page.shtml", "shtml", "shtm", "shtml"},
        {"Report.DOCX", "docx", "docx", "docx"},
        {"archive.tar.gz", "gz", "gz", "gz"},
        {"model.stepx", "stepx", "step", "step"},
        {"noext", "", "", ""},
    };
    for (const Case &c : cases) {
        const TPreviewFileType t = PreviewFileType(QString::fromUtf8(c.name));
        EXPECT_EQ(t.Ext, QLatin1String(c.ext)) << c.name;
        EXPECT_EQ(t.Code, FileTypeCode(QLatin1String(c.codeOf))) << c.name;
        EXPECT_EQ(FileTypeExt(t.Code), QLatin1String(c.restored)) << c.name;
    }
}

TEST(PreviewTypes, WindowsAndEDrawingsRoutes)
{
    using K = TPreviewWindowKind;
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("et"), 0), K::Office);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("pps"), 0), K::Office);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("vsdx"), 0), K::Visio);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("mpp"), 0), K::Project);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("pdf"), 0), K::Acrobat);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("pdf"), 1), K::Acrobat);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("pdf"), 2), K::FoxitReader);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("pdf"), 3), K::SursenReader);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("ai"), 3), K::Acrobat);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("dwg"), 0), K::CaxaViewer);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("kdh"), 0), K::CajViewer);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("ifr"), 0), K::SursenReader);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("chm"), 0), K::HelpFile);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("eml"), 0), K::Mail);
    // Chosen by type but without a window of their own.
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("ecb"), 0), K::None);
    EXPECT_EQ(PreviewWindowForType(QStringLiteral("txt"), 0), K::None);

    EXPECT_EQ(EDrawingsRouteFor({}), TEDrawingsRoute::Window);
    EXPECT_EQ(EDrawingsRouteFor(QStringLiteral("14.0")), TEDrawingsRoute::Window);
    EXPECT_EQ(EDrawingsRouteFor(QStringLiteral("14.1")), TEDrawingsRoute::ExternalViewer);
    EXPECT_EQ(EDrawingsRouteFor(QStringLiteral("22.0")), TEDrawingsRoute::ExternalViewer);
    EXPECT_EQ(EDrawingsRouteFor(QStringLiteral("22.1")), TEDrawingsRoute::NeedVersion2020);
    EXPECT_EQ(EDrawingsWindowYear({}), 0);
    EXPECT_EQ(EDrawingsWindowYear(QStringLiteral("12.5")), 2012);
    EXPECT_EQ(EDrawingsWindowYear(QStringLiteral("13.0")), 2013);
    EXPECT_EQ(EDrawingsWindowYear(QStringLiteral("14.0")), 2014);
}

namespace {

QByteArray utf16File(const char16_t *text)
{
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char *>(text), qsizetype(std::char_traits<char16_t>::length(text) * 2));
    return out;
}

} // namespace

TEST(FileTypeRelation, BytesReadAndWritten)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("sub/FileTypeRelation.txt"));
    TFileTypeRelation r(file);
    EXPECT_EQ(r.Lookup(QStringLiteral("dwg")), 0);
    ASSERT_TRUE(r.Append(QStringLiteral("dwg"), 3));
    EXPECT_EQ(test::ReadFileBytes(file), utf16File(u"[dwg]3[/dwg]\r\n"));
    ASSERT_TRUE(r.Append(QStringLiteral("sldprt"), 1));
    EXPECT_EQ(test::ReadFileBytes(file), utf16File(u"[dwg]3[/dwg]\r\n[sldprt]1[/sldprt]\r\n"));
    EXPECT_EQ(r.Lookup(QStringLiteral("DWG")), 3);
    EXPECT_EQ(r.Lookup(QStringLiteral("sldprt")), 1);

    // Files written elsewhere: UTF-8 without a mark, and the first item of an extension wins.
    test::WriteFileBytes(file, "[prt]4[/prt]\n[PRT]3[/PRT]\n[asm] 1 [/asm]\n[dxf]0[/dxf]\n[x]abc[/x]");
    EXPECT_EQ(r.Lookup(QStringLiteral("prt")), 4);
    EXPECT_EQ(r.Lookup(QStringLiteral("asm")), 1);
    EXPECT_EQ(r.Lookup(QStringLiteral("dxf")), 0);
    EXPECT_EQ(r.Lookup(QStringLiteral("x")), 0);
    ASSERT_TRUE(r.Append(QStringLiteral("easm"), 4));
    EXPECT_EQ(test::ReadFileBytes(file),
              utf16File(u"[prt]4[/prt]\n[PRT]3[/PRT]\n[asm] 1 [/asm]\n[dxf]0[/dxf]\n[x]abc[/x][easm]4[/easm]\r\n"));

    // An extension that could plant an item of its own is neither stored nor looked up.
    const QByteArray before = test::ReadFileBytes(file);
    EXPECT_FALSE(r.Append(QStringLiteral("x]1[/x][dwg"), 4));
    EXPECT_FALSE(r.Append(QStringLiteral("a/b"), 4));
    EXPECT_FALSE(r.Append(QString(), 4));
    EXPECT_EQ(test::ReadFileBytes(file), before);
    EXPECT_EQ(r.Lookup(QStringLiteral("x]abc[/x")), 0);
}

TEST(PreviewDownloadNames, ParametersAndLocalNames)
{
    const QString items = QStringLiteral("[IsPreView]True[/IsPreView][IsReplace]True[/IsReplace]");
    EXPECT_EQ(PreviewDownloadParams(QStringLiteral("tok"), -1), QStringLiteral("[HashPs]tok[/HashPs]") + items);
    EXPECT_EQ(PreviewDownloadParams(QString(), 0),
              QStringLiteral("[HashPs][/HashPs]") + items + QStringLiteral("[Versionid]0[/Versionid]"));
    EXPECT_EQ(OpenDownloadParams(-1), items);
    EXPECT_EQ(OpenDownloadParams(7), items + QStringLiteral("[Versionid]7[/Versionid]"));

    const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7, 8));
    EXPECT_EQ(PreviewTimeStamp(t), QStringLiteral("2603040506078"));
    EXPECT_EQ(PreviewTimeStamp(QDateTime(QDate(2031, 12, 31), QTime(23, 59, 58, 120))),
              QStringLiteral("311231235958120"));
    EXPECT_EQ(PreviewLocalFileName(QStringLiteral("/tmp/T/"), FileTypeCode(QStringLiteral("sldprt")), t),
              QStringLiteral("/tmp/T/2603040506078.sldprt"));
    EXPECT_EQ(PreviewLocalFileNameExt(QStringLiteral("/tmp/T/"), QStringLiteral(".prt"), t),
              QStringLiteral("/tmp/T/2603040506078.prt"));

    QString local, error;
    ASSERT_TRUE(OpenLocalFileName(QStringLiteral("/tmp/T"), QStringLiteral("plan.v2.docx"), local, error, HSL_ENG));
    EXPECT_EQ(local, QStringLiteral("/tmp/T/plan.v2_dx.docx"));
    ASSERT_TRUE(OpenLocalFileName(QStringLiteral("/tmp/T/"), QStringLiteral("README"), local, error, HSL_ENG));
    EXPECT_EQ(local, QStringLiteral("/tmp/T/README_dx"));
    for (const char *bad : {"../x.docx", "a/b.docx", "a\\b.docx", "..", "", "a\nb.txt"}) {
        error.clear();
        EXPECT_FALSE(OpenLocalFileName(QStringLiteral("/tmp/T"), QString::fromUtf8(bad), local, error, HSL_ENG)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

TEST(PreviewDownloadNames, DeleteOpenCopiesTouchesOnlyThoseFiles)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("kept_dx.txt"));
    test::WriteFileBytes(target, "x");
    for (const char *name : {"a_dx.docx", "b_dx.tar.gz", ".h_dx.txt", "c_dx", "d.docx", "e_dxf.dwg", "f_DX.txt"})
        test::WriteFileBytes(dir.filePath(QLatin1String(name)), "x");
    QDir(dir.path()).mkdir(QStringLiteral("g_dx.dir"));
    QFile::link(target, dir.filePath(QStringLiteral("link_dx.txt")));
    // Letter case does not matter, as on the file systems the names were first made for.
    EXPECT_EQ(DeleteOpenCopies(dir.path()), 5);
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("c_dx"), QStringLiteral("d.docx"), QStringLiteral("e_dxf.dwg"),
                                 QStringLiteral("g_dx.dir")}));
    EXPECT_TRUE(QFile::exists(target));
}

namespace {

class FakePrinters : public Printers {
public:
    QList<PrinterInfo> printers;
    QString defaultName;
    QList<PrinterInfo> list() const override { return printers; }
    QString defaultPrinter() const override { return defaultName; }
};

} // namespace

TEST(PrintGuard, VirtualPrinterRule)
{
    struct Case {
        const char *uri;
        const char *driver;
        bool isVirtual;
    };
    const Case cases[] = {
        // A network printer with a PDF driver prints on paper.
        {"socket://192.168.1.20:9100", "Generic PDF Printer", false},
        {"ipp://10.0.0.5/ipp/print", "Local Raw Printer", false},
        {"ipps://printer.local:631/ipp/print", "Microsoft XPS Document Writer", false},
        {"usb://HP/LaserJet%20P1102?serial=123", "HP LaserJet p1102, hpcups 3.22", false},
        {"beh:/1/0/5/usb://Brother/HL-2030", "Brother HL-2030 PDF", false},
        {"lpd://10.1.1.1/queue", "Generic PostScript Printer", false},
        {"dnssd://Office%20Printer._ipp._tcp.local/", "PDF", false},
        {"parallel:/dev/lp0", "Epson", false},
        // Printing to a file, to a PDF writer, to nothing.
        {"file:///tmp/out.prn", "Generic PostScript Printer", true},
        {"file:/dev/null", "Local Raw Printer", true},
        {"cups-pdf:/", "Generic CUPS-PDF Printer (w/ options)", true},
        {"pdf-writer:/", "Local Raw Printer", true},
        {"", "Generic PDF Printer", true},
        {"", "Generic XPS writer", true},
        {"", "Generic PostScript Printer", false},
        {"custom:/spool", "Generic PostScript Printer", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsVirtualPrinter({QStringLiteral("p"), QLatin1String(c.uri), QLatin1String(c.driver)}), c.isVirtual)
            << c.uri << " / " << c.driver;

    FakePrinters printers;
    printers.printers = {{QStringLiteral("paper"), QStringLiteral("usb://HP/X"), QStringLiteral("HP")},
                         {QStringLiteral("pdf"), QStringLiteral("cups-pdf:/"), QStringLiteral("CUPS-PDF")}};
    EXPECT_TRUE(IsExistVirtualPrinter(printers, true));
    EXPECT_FALSE(IsExistVirtualPrinter(printers, false));
    EXPECT_FALSE(DefaultPrinterIsVirtual(printers, true)); // no default printer
    printers.defaultName = QStringLiteral("paper");
    EXPECT_FALSE(DefaultPrinterIsVirtual(printers, true));
    printers.defaultName = QStringLiteral("pdf");
    EXPECT_TRUE(DefaultPrinterIsVirtual(printers, true));
    EXPECT_FALSE(DefaultPrinterIsVirtual(printers, false));
    // Read-only documents only; the print dialog could reach any printer.
    printers.defaultName = QStringLiteral("paper");
    EXPECT_TRUE(PrintBlockedByVirtualPrinter(printers, true, true, true));
    EXPECT_FALSE(PrintBlockedByVirtualPrinter(printers, true, false, true));
    EXPECT_FALSE(PrintBlockedByVirtualPrinter(printers, false, true, true));
    EXPECT_FALSE(PrintBlockedByVirtualPrinter(printers, true, true, false));
    printers.printers.removeLast();
    EXPECT_FALSE(IsExistVirtualPrinter(printers, true));
    EXPECT_FALSE(DefaultPrinterIsVirtual(printers, true)); // the default is gone
}

TEST(InputFilter, Keys)
{
    const auto none = Qt::NoModifier;
    const auto ctrl = Qt::ControlModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool down, ctrlC, swallowed;
    };
    const Case cases[] = {
        {Qt::Key_A, none, true, false, false},
        {Qt::Key_C, none, true, false, false},
        {Qt::Key_PageDown, none, true, false, false},
        {Qt::Key_F1, none, true, true, true},
        {Qt::Key_F24, none, true, true, true},
        {Qt::Key_F12, none, false, false, false}, // releases pass
        {Qt::Key_C, ctrl, true, false, true},
        {Qt::Key_C, ctrl, true, true, false},
        {Qt::Key_C, ctrl, false, false, false},
        {Qt::Key_V, ctrl, true, true, true},
        {Qt::Key_A, Qt::ShiftModifier, true, true, true},
        {Qt::Key_Insert, Qt::ShiftModifier, true, true, true},
        {Qt::Key_C, Qt::AltModifier, true, true, true},
        {Qt::Key_P, ctrl | Qt::ShiftModifier, true, true, true},
        // The keyboard's own Copy and Cut keys, and the older copy and cut chords.
        {Qt::Key_Copy, none, true, false, true},
        {Qt::Key_Copy, none, true, true, false},
        {Qt::Key_Copy, none, false, false, false},
        {Qt::Key_Cut, none, true, false, true},
        {Qt::Key_Cut, none, true, true, true},
        {Qt::Key_Insert, ctrl, true, false, true},
        {Qt::Key_Insert, ctrl, true, true, true},
        {Qt::Key_Delete, Qt::ShiftModifier, true, true, true},
        {Qt::Key_Delete, none, true, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KeyFilterSwallows(c.key, c.mods, c.down, c.ctrlC), c.swallowed)
            << std::hex << c.key << " mods " << int(c.mods) << " down " << c.down << " ctrlC " << c.ctrlC;
}

TEST(InputFilter, MouseAndSwitches)
{
    using E = TMouseEventKind;
    EXPECT_TRUE(MouseFilterSwallows(Qt::RightButton, E::Press, false, false));
    EXPECT_TRUE(MouseFilterSwallows(Qt::RightButton, E::Release, false, false));
    EXPECT_FALSE(MouseFilterSwallows(Qt::RightButton, E::Press, true, false));
    EXPECT_TRUE(MouseFilterSwallows(Qt::RightButton, E::Release, true, true));
    EXPECT_FALSE(MouseFilterSwallows(Qt::LeftButton, E::Press, false, true));
    EXPECT_FALSE(MouseFilterSwallows(Qt::RightButton, E::Other, false, true));

    EXPECT_FALSE(ReaderMouseFilterSwallows(Qt::LeftButton, E::Press, true));
    EXPECT_FALSE(ReaderMouseFilterSwallows(Qt::LeftButton, E::Release, true));
    EXPECT_TRUE(ReaderMouseFilterSwallows(Qt::LeftButton, E::Press, false));
    EXPECT_TRUE(ReaderMouseFilterSwallows(Qt::RightButton, E::Press, true));
    EXPECT_FALSE(ReaderMouseFilterSwallows(Qt::RightButton, E::Other, true));

    // The state at program start, then the latest preview decides.
    EXPECT_FALSE(CtrlCAllowed());
    EXPECT_TRUE(OwnWindowsOnly());
    SetCtrlCAllowed(true);
    SetOwnWindowsOnly(false);
    EXPECT_TRUE(CtrlCAllowed());
    EXPECT_FALSE(OwnWindowsOnly());
    SetCtrlCAllowed(false);
    SetOwnWindowsOnly(true);
}
