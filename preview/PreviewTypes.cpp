/*
 * Maps server file names to an extension and a type code, then to viewers. PreviewFileType derives
 * the lower-cased extension and its code. PdfViewerShows and PreviewWindowForType decide what can
 * show an extension, and the eDrawings functions choose by the installed version text. Every
 * comparison here is an exact match on lower-case names, so callers pass the extension as
 * PreviewFileType makes it.
 */
#include "preview/PreviewTypes.h"

#include "foundation/Codes.h"

#include <QLocale>

namespace ov {

namespace {

// Only ASCII digits count, and empty text is not a number, so a name without an extension takes
// the ordinary branch.
bool isWholeNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// An exact, case-sensitive match against each name.
bool oneOf(const QString &ext, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (ext == QLatin1String(n))
            return true;
    return false;
}

} // namespace

TPreviewFileType PreviewFileType(const QString &fileName)
{
    TPreviewFileType t;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or one ending in a dot such as "archive.", leaves Ext empty.
    if (dot >= 0)
        t.Ext = QLocale().toLower(fileName.mid(dot + 1));
    // "Part.PRT.12" has an Ext of "12" and contains ".prt" in any letter case, so it gets the code
    // of "prt".
    if (isWholeNumber(t.Ext)) {
        // Numbered CAD files keep their versions as a last extension. The name is looked at in
        // any letter case, as the extension is.
        if (fileName.contains(QLatin1String(".asm"), Qt::CaseInsensitive))
            t.Code = FileTypeCode(QStringLiteral("asm"));
        else if (fileName.contains(QLatin1String(".prt"), Qt::CaseInsensitive))
            t.Code = FileTypeCode(QStringLiteral("prt"));
        else
            t.Code = FileTypeCode(t.Ext);
    } else {
        t.Code = FileTypeCode(t.Ext);
    }
    return t;
}

bool PdfViewerShowsDirectly(const QString &ext)
{
    // Only these two are shown without a conversion.
    return ext == QLatin1String("pdf") || ext == QLatin1String("ai");
}

bool PdfViewerShows(const QString &ext)
{
    static const QStringList converted = {QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("dotx"),
                                          QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("xlsm"),
                                          QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("pps"),
                                          QStringLiteral("wps"), QStringLiteral("et"),   QStringLiteral("dps"),
                                          QStringLiteral("rtf"), QStringLiteral("vsd"),  QStringLiteral("vsdx"),
                                          QStringLiteral("cdr"), QStringLiteral("dxf")};
    return PdfViewerShowsDirectly(ext) || converted.contains(ext);
}

TPreviewWindowKind PreviewWindowForType(const QString &ext, int pdfReader)
{
    using K = TPreviewWindowKind;
    // Each extension appears in only one test below, so the order of the tests decides nothing; an
    // unlisted extension gives None.
    if (oneOf(ext, {"et", "doc", "dps", "pps", "ppt", "wps", "xls", "docx", "dotx", "pptx", "xlsm", "xlsx"}))
        return K::Office;
    if (oneOf(ext, {"vsd", "vsdx"}))
        return K::Visio;
    if (oneOf(ext, {"mpp", "mppx"}))
        return K::Project;
    if (ext == QLatin1String("pdf"))
        return pdfReader == 3 ? K::SursenReader : pdfReader == 2 ? K::FoxitReader : K::Acrobat;
    if (ext == QLatin1String("ai"))
        return K::Acrobat;
    if (ext == QLatin1String("ceb"))
        return K::ApabiReader;
    if (ext == QLatin1String("cdr"))
        return K::CorelDraw;
    if (ext == QLatin1String("gwd"))
        return K::GwdViewer;
    if (oneOf(ext, {"exb", "dwg"}))
        return K::CaxaViewer;
    if (ext == QLatin1String("rtf"))
        return K::RichText;
    if (ext == QLatin1String("mht"))
        return K::WebArchive;
    if (ext == QLatin1String("eml"))
        return K::Mail;
    if (oneOf(ext, {"caj", "kdh"}))
        return K::CajViewer;
    if (oneOf(ext, {"gd", "gw", "ifr", "sep"}))
        return K::SursenReader;
    if (ext == QLatin1String("chm"))
        return K::HelpFile;
    return K::None;
}

TEDrawingsRoute EDrawingsRouteFor(const QString &version)
{
    // Versions compare as text and both tests are strict: "23.0" gives NeedVersion2020, "20.5"
    // gives ExternalViewer, and "14.0" itself gives Window.
    if (version > QLatin1String("22.0"))
        return TEDrawingsRoute::NeedVersion2020;
    if (version > QLatin1String("14.0"))
        return TEDrawingsRoute::ExternalViewer;
    return TEDrawingsRoute::Window;
}

int EDrawingsWindowYear(const QString &version)
{
    // "11.9" gives 0, "12.3" gives 2012, "13.0" gives 2013, and "14.0" gives 2014.
    if (version < QLatin1String("12.0"))
        return 0;
    if (version < QLatin1String("13.0"))
        return 2012;
    if (version < QLatin1String("14.0"))
        return 2013;
    return 2014;
}

} // namespace ov
