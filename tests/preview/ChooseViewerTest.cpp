// The viewer choice over a desktop with chosen programs installed, and the office checks.
#include "preview/ChooseViewer.h"
#include "foundation/Aes.h"
#include "foundation/Codes.h"
#include "preview/PreviewCommand.h"
#include "tests/preview/FakeAppRegistry.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov;
using test::FakeAppRegistry;

namespace {

class ScriptedQuestion : public TViewerQuestion {
public:
    bool answer = true;
    int style = VS_EDRAWINGS;
    bool always = false;
    int asked = 0;
    TEngineeringViewers offered;

    bool AskViewerStyle(const QString &, const TEngineeringViewers &o, int &s, bool &a) override
    {
        ++asked;
        offered = o;
        if (!answer)
            return false;
        s = style;
        a = always;
        return true;
    }
};

ViewerInstall autoVue(const QString &version, bool readable = true)
{
    return ViewerInstall{true, readable, version};
}

class ChooseViewerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TFileTypeRelation relations{dir.filePath(QStringLiteral("FileTypeRelation.txt"))};
    FakeAppRegistry reg;
    ScriptedQuestion question;

    int choose(const QString &fileName)
    {
        const TPreviewFileType t = PreviewFileType(fileName);
        return ChooseViewer(t.Ext, t.Code, reg, relations, &question);
    }
};

} // namespace

TEST_F(ChooseViewerTest, OfficeVersionsAndListB)
{
    struct Case {
        const char *file;
        int wordLevel; // -1: no Word registered
        bool withAutoVue;
        int expected;
    };
    const Case cases[] = {
        // Word 2003: rule 1 does not decide for docx; list B still previews it by type...
        {"a.docx", 11, false, VS_BYTYPE},
        // ...unless an engineering viewer takes it.
        {"a.docx", 11, true, VS_AUTOVUE},
        {"a.doc", 11, true, VS_BYTYPE},
        {"a.docx", 12, true, VS_BYTYPE},
        {"a.docx", 16, true, VS_BYTYPE},
        // Not installed sorts above "V12".
        {"a.docx", -1, true, VS_BYTYPE},
        // An unknown version number gives an empty version: only list B or a viewer decide.
        {"a.doc", 0, true, VS_AUTOVUE},
        {"a.doc", 0, false, VS_BYTYPE},
    };
    for (const Case &c : cases) {
        reg.offices.clear();
        if (c.wordLevel >= 0)
            reg.offices[OfficeProgram::Word] = FakeAppRegistry::Office(c.wordLevel);
        reg.autoVueInstall = c.withAutoVue ? autoVue(QStringLiteral("21.0.0.0000")) : ViewerInstall{};
        EXPECT_EQ(choose(QLatin1String(c.file)), c.expected) << c.file << " level " << c.wordLevel;
    }
    EXPECT_EQ(question.asked, 0);
}

TEST_F(ChooseViewerTest, ReadersTypesAndEngineeringViewers)
{
    // Excel and PowerPoint are asked for their own files.
    reg.offices[OfficeProgram::Excel] = FakeAppRegistry::Office(14);
    EXPECT_EQ(choose(QStringLiteral("s.xlsx")), VS_BYTYPE);
    reg.offices[OfficeProgram::PowerPoint] = FakeAppRegistry::Office(11);
    reg.autoVueInstall = autoVue(QStringLiteral("21.0.0.0000"));
    EXPECT_EQ(choose(QStringLiteral("s.pptx")), VS_AUTOVUE);
    reg.autoVueInstall = {};

    EXPECT_EQ(choose(QStringLiteral("m.pdf")), VS_BYTYPE); // list B without a reader
    EXPECT_EQ(choose(QStringLiteral("m.mht")), VS_BYTYPE);
    EXPECT_EQ(choose(QStringLiteral("m.dwg")), VS_NONE);
    EXPECT_EQ(choose(QStringLiteral("m.xyz")), VS_NONE);
    // Not among the types that always go by type, and not in list B: without an engineering
    // viewer nothing shows them (the plan still lets the office suite draw cdr and vsdx).
    EXPECT_EQ(choose(QStringLiteral("book.ceb")), VS_NONE);
    EXPECT_EQ(choose(QStringLiteral("logo.cdr")), VS_NONE);
    EXPECT_EQ(choose(QStringLiteral("flow.vsdx")), VS_NONE);

    reg.eDrawings = true;
    EXPECT_EQ(choose(QStringLiteral("part.prt.12")), VS_EDRAWINGS);
    EXPECT_EQ(choose(QStringLiteral("part.asm.3")), VS_EDRAWINGS);
    EXPECT_EQ(choose(QStringLiteral("gear.SLDPRT")), VS_EDRAWINGS);
    EXPECT_EQ(choose(QStringLiteral("notes.txt")), VS_NONE); // not in the eDrawings set
    reg.eDrawings = false;
    reg.caxa = true;
    EXPECT_EQ(choose(QStringLiteral("plan.dwg")), VS_CAXA);
    EXPECT_EQ(choose(QStringLiteral("plan.dxf")), VS_NONE); // CAXA takes dwg only
    reg.caxa = false;

    // An AutoVue whose version cannot be read leaves list B to the type windows; an old one
    // leaves list A to them.
    reg.autoVueInstall = autoVue({}, false);
    EXPECT_EQ(choose(QStringLiteral("m.pdf")), VS_BYTYPE);
    EXPECT_EQ(choose(QStringLiteral("m.dwg")), VS_AUTOVUE);
    reg.autoVueInstall = autoVue(QStringLiteral("19.3.0.1000"));
    EXPECT_EQ(choose(QStringLiteral("v.vsdx")), VS_BYTYPE);
    EXPECT_EQ(choose(QStringLiteral("v.vsd")), VS_AUTOVUE);
    reg.pdf = 2;
    EXPECT_EQ(choose(QStringLiteral("m.pdf")), VS_BYTYPE);
    EXPECT_EQ(question.asked, 0);
}

TEST_F(ChooseViewerTest, TwoViewersAskOnceWhenTheChoiceIsKept)
{
    reg.autoVueInstall = autoVue(QStringLiteral("21.0.0.0000"));
    reg.eDrawings = true;
    question.style = VS_EDRAWINGS;
    question.always = true;
    EXPECT_EQ(choose(QStringLiteral("plan.dwg")), VS_EDRAWINGS);
    EXPECT_EQ(question.asked, 1);
    EXPECT_TRUE(question.offered.AutoVue && question.offered.EDrawings && !question.offered.Caxa);
    EXPECT_EQ(question.offered.Preselected(), VS_AUTOVUE);
    EXPECT_EQ(choose(QStringLiteral("other.dwg")), VS_EDRAWINGS);
    EXPECT_EQ(question.asked, 1);
    EXPECT_EQ(relations.Lookup(QStringLiteral("dwg")), VS_EDRAWINGS);

    // Not kept: asked every time; the dialog's other answers mean AutoVue.
    question.always = false;
    question.style = 0;
    EXPECT_EQ(choose(QStringLiteral("a.prt")), VS_AUTOVUE);
    EXPECT_EQ(choose(QStringLiteral("b.prt")), VS_AUTOVUE);
    EXPECT_EQ(question.asked, 3);
    EXPECT_EQ(relations.Lookup(QStringLiteral("prt")), 0);
}

TEST_F(ChooseViewerTest, StoredChoiceAndNoChoice)
{
    reg.eDrawings = true;
    reg.caxa = true;
    test::WriteFileBytes(relations.FileName(), "[DWG]4[/DWG]\r\n[dxf]9[/dxf]\r\n");
    const QByteArray before = test::ReadFileBytes(relations.FileName());
    EXPECT_EQ(choose(QStringLiteral("plan.dwg")), VS_CAXA);
    EXPECT_EQ(question.asked, 0);

    // A closed dialog shows the preselected viewer (eDrawings: AutoVue is missing) and keeps
    // nothing; so does a run without anyone to ask.
    reg.autoVueInstall = autoVue(QStringLiteral("21.0.0.0000"));
    question.answer = false;
    EXPECT_EQ(choose(QStringLiteral("plan.dxf")), VS_AUTOVUE);
    reg.autoVueInstall = {};
    reg.caxa = false;
    EXPECT_EQ(choose(QStringLiteral("plan.dxf")), VS_EDRAWINGS); // one viewer: no question
    reg.caxa = true;
    EXPECT_EQ(choose(QStringLiteral("x.dwg")), VS_CAXA); // stored
    const TPreviewFileType t = PreviewFileType(QStringLiteral("x.dwg"));
    TFileTypeRelation none(dir.filePath(QStringLiteral("none.txt")));
    EXPECT_EQ(ChooseViewer(t.Ext, t.Code, reg, none, nullptr), VS_EDRAWINGS);
    EXPECT_EQ(test::ReadFileBytes(relations.FileName()), before);
    EXPECT_FALSE(QFile::exists(none.FileName()));
}

TEST(OfficeChecks, VersionTextsAndPlatform)
{
    FakeAppRegistry reg;
    bool key = true;
    EXPECT_EQ(GetOfficeVer2(reg, OfficeProgram::Word, &key), QStringLiteral("VNotExists"));
    EXPECT_FALSE(key);
    OfficeInstall broken;
    broken.state = OfficeInstall::NotOpen;
    reg.offices[OfficeProgram::Word] = broken;
    EXPECT_EQ(GetOfficeVer2(reg, OfficeProgram::Word), QStringLiteral("VNotOpen"));
    EXPECT_EQ(GetOfficePlatform(reg, OfficeProgram::Word), OFT_NONE);
    reg.offices[OfficeProgram::Word] = FakeAppRegistry::Office(9);
    EXPECT_EQ(GetOfficeVer2(reg, OfficeProgram::Word, &key), QStringLiteral("V09"));
    EXPECT_TRUE(key);
    EXPECT_EQ(GetOfficePlatform(reg, OfficeProgram::Word), OFT_MS);
    EXPECT_EQ(WpsVer(reg, OfficeProgram::Word), QString());

    struct Case {
        const char *version;
        TOfficePlatformType platform;
        const char *wpsVer;
    };
    for (const Case &c :
         {Case{"11.1.0.11720", OFT_WPS, "11.1"}, Case{"9.1.0.4961", OFT_WPS, "9.1"}, Case{"9.0.0.1", OFT_NONE, "9.0"},
          Case{"1:10.1.0.5672", OFT_WPS, "10.1"}, Case{"", OFT_WPS, ""}}) {
        OfficeInstall wps = FakeAppRegistry::Office(12);
        wps.isWps = true;
        wps.version = QLatin1String(c.version);
        reg.offices[OfficeProgram::Excel] = wps;
        EXPECT_EQ(GetOfficePlatform(reg, OfficeProgram::Excel), c.platform) << c.version;
        EXPECT_EQ(WpsVer(reg, OfficeProgram::Excel), QLatin1String(c.wpsVer)) << c.version;
    }
}

TEST_F(ChooseViewerTest, PreviewPlans)
{
    auto plan = [&](const char *cmd, THS_Language language = HSL_ENG) {
        return PlanPreview(ParsePreviewCommand(QString::fromUtf8(cmd)), reg, relations, &question, language);
    };
    TPreviewPlan p = plan("[filename]a.docx[/filename]");
    EXPECT_EQ(p.Action, TPreviewAction::ShowError);
    EXPECT_EQ(p.ErrorText, QStringLiteral("File parameter error!"));

    reg.offices[OfficeProgram::Word] = FakeAppRegistry::Office(16);
    p = plan("[filekey]5[/filekey][filename]a.docx[/filename][ctparams]HashPs=h,CanPrint=True[/ctparams]");
    EXPECT_EQ(p.Action, TPreviewAction::ByType);
    EXPECT_EQ(p.Window, TPreviewWindowKind::Office);
    // The office suite makes a PDF of it for the client's own viewer.
    EXPECT_TRUE(p.OwnPdfViewer);
    EXPECT_EQ(p.Params.HashPs, QStringLiteral("h"));
    EXPECT_TRUE(p.Params.CanPrint);
    EXPECT_EQ(p.Type.Code, FileTypeCode(QStringLiteral("docx")));

    reg.pdf = 3;
    EXPECT_EQ(plan("[filekey]5[/filekey][filename]m.pdf[/filename]").Window, TPreviewWindowKind::SursenReader);
    EXPECT_TRUE(plan("[filekey]5[/filekey][filename]m.pdf[/filename]").OwnPdfViewer);
    p = plan("[filekey]5[/filekey][filename]m.dwg[/filename]", HSL_CN);
    EXPECT_TRUE(p.ErrorText.startsWith(QStringLiteral("工程图预览请安装")));
    EXPECT_FALSE(p.OwnPdfViewer);
    // A drawing the office suite can draw is shown by the client although no drawing viewer is there.
    p = plan("[filekey]5[/filekey][filename]m.dxf[/filename]");
    EXPECT_EQ(p.OwnPdfViewer, p.Action == TPreviewAction::ByType || p.Style == VS_NONE);
    p = plan("[filekey]5[/filekey][filename]logo.cdr[/filename]");
    EXPECT_EQ(p.Style, VS_NONE);
    EXPECT_TRUE(p.OwnPdfViewer);
    // Chosen by type without a window of its own: nothing opens and nothing is said.
    p = plan("[filekey]5[/filekey][filename]x.ecb[/filename]");
    EXPECT_EQ(p.Action, TPreviewAction::ByType);
    EXPECT_EQ(p.Window, TPreviewWindowKind::None);
    EXPECT_TRUE(p.ErrorText.isEmpty());
    EXPECT_FALSE(p.OwnPdfViewer);

    reg.caxa = true;
    EXPECT_EQ(plan("[filekey]5[/filekey][filename]m.dwg[/filename]").Window, TPreviewWindowKind::CaxaViewer);
    reg.caxa = false;
    reg.eDrawings = true;
    struct Route {
        const char *version;
        TPreviewAction action;
        int year;
    };
    for (const Route &r :
         {Route{"", TPreviewAction::EDrawingsWindow, 0}, Route{"13.2", TPreviewAction::EDrawingsWindow, 2013},
          Route{"14.0", TPreviewAction::EDrawingsWindow, 2014}, Route{"20.0", TPreviewAction::ExternalViewer, 0},
          Route{"23.0", TPreviewAction::ShowError, 0}}) {
        reg.eDrawingsVer = QLatin1String(r.version);
        p = plan("[filekey]5[/filekey][filename]part.prt.12[/filename]");
        EXPECT_EQ(p.Action, r.action) << r.version;
        EXPECT_EQ(p.EDrawingsYear, r.year) << r.version;
    }
    EXPECT_EQ(p.ErrorText, QStringLiteral("Install SolidWorks eDrawings Viewer 2020"));
    reg.autoVueInstall = autoVue(QStringLiteral("21.0.0.0000"));
    reg.eDrawings = false;
    EXPECT_EQ(plan("[filekey]5[/filekey][filename]m.step[/filename]").Action, TPreviewAction::AutoVue);

    const QString arg =
        ExternalViewerArgument(QStringLiteral("/t/1.prt"), QStringLiteral("部件.prt"), QStringLiteral("CanPrint=True"));
    EXPECT_EQ(DecryptText(arg, 3), QStringLiteral("/t/1.prt|部件.prt|CanPrint=True"));
}
