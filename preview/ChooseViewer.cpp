/*
 * Decides how a file is previewed: by its own program (VS_BYTYPE), by one of the engineering
 * viewers AutoVue, eDrawings or CAXA, or not at all (VS_NONE). ChooseViewer first checks office
 * formats, PDF and a fixed list of extensions that go by type. It then collects the installed
 * engineering viewers. With two or more, it takes a choice stored in TFileTypeRelation or asks a
 * TViewerQuestion, appending the answer when the user asks to keep it. The office helpers all read
 * the AppRegistry's installation record for one program.
 */
#include "preview/ChooseViewer.h"

#include "foundation/Codes.h"

namespace ov {

namespace {

// Matches by type code, computing each listed extension's code with FileTypeCode.
bool codeIn(std::uint32_t code, std::initializer_list<const char *> exts)
{
    for (const char *e : exts)
        if (FileTypeCode(QLatin1String(e)) == code)
            return true;
    return false;
}

// Exact, case-sensitive comparison with each name.
bool oneOf(const QString &ext, std::initializer_list<const char *> names)
{
    for (const char *n : names)
        if (ext == QLatin1String(n))
            return true;
    return false;
}

// The version text without a packaging epoch ("1:11.1.0" -> "11.1.0").
QString plainVersion(const QString &version)
{
    const qsizetype colon = version.indexOf(QLatin1Char(':'));
    return colon >= 0 ? version.mid(colon + 1) : version;
}

} // namespace

QString GetOfficeVer2(const AppRegistry &registry, OfficeProgram program, bool *officeKey)
{
    const OfficeInstall install = registry.office(program);
    if (officeKey)
        *officeKey = install.state == OfficeInstall::Found && install.keyExists;
    switch (install.state) {
    case OfficeInstall::NotExists:
        return QStringLiteral("VNotExists");
    case OfficeInstall::NotOpen:
        return QStringLiteral("VNotOpen");
    case OfficeInstall::Found:
        break;
    }
    if (install.level <= 0)
        return {};
    // Padded to two digits: level 9 gives "V09", level 16 gives "V16".
    return QStringLiteral("V%1").arg(install.level, 2, 10, QLatin1Char('0'));
}

TOfficePlatformType GetOfficePlatform(const AppRegistry &registry, OfficeProgram program)
{
    const OfficeInstall install = registry.office(program);
    if (install.state != OfficeInstall::Found)
        return OFT_NONE;
    if (!install.isWps)
        return OFT_MS;
    // The number up to one character after the first dot: "11.1.0.11720" -> 11.1.
    const QString version = plainVersion(install.version);
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    bool ok = false;
    const double number = dot > 0 ? version.left(dot + 2).toDouble(&ok) : 0.0;
    // A version that does not read as a number still counts as WPS.
    if (!ok || number >= 9.09)
        return OFT_WPS;
    return OFT_NONE;
}

QString WpsVer(const AppRegistry &registry, OfficeProgram program)
{
    const OfficeInstall install = registry.office(program);
    if (install.state != OfficeInstall::Found || !install.isWps)
        return {};
    const QString version = plainVersion(install.version);
    const qsizetype first = version.indexOf(QLatin1Char('.'));
    if (first < 0)
        return version;
    const qsizetype second = version.indexOf(QLatin1Char('.'), first + 1);
    // "1:11.1.0.11720" first loses its epoch, then becomes "11.1"; "11" with no dot is returned
    // whole.
    return second < 0 ? version : version.left(second);
}

bool InCodeListA(std::uint32_t code)
{
    return codeIn(code, {"docx", "dotx", "xlsx", "xlsm", "pptx", "vsdx", "mppx"});
}

bool InCodeListB(std::uint32_t code)
{
    return codeIn(code, {"doc", "xls", "ppt", "rtf", "docx", "dotx", "xlsx", "xlsm", "pptx", "pdf", "ai", "vsd", "pps",
                         "mpp", "mppx"});
}

bool InEDrawingsSet(std::uint32_t code)
{
    return codeIn(code,
                  {"asm", "dwg", "dxf", "pcl", "plt", "prn", "prt", "easm", "sldasm", "slddrw", "sldprt", "step"});
}

int ChooseViewer(const QString &ext, std::uint32_t code, const AppRegistry &registry, TFileTypeRelation &relations,
                 TViewerQuestion *question)
{
    // Office documents the installed office program opens.
    if (oneOf(ext, {"doc", "xls", "ppt", "docx", "dotx", "xlsx", "xlsm", "pptx"})) {
        const OfficeProgram program = oneOf(ext, {"doc", "docx", "dotx"})   ? OfficeProgram::Word
                                      : oneOf(ext, {"xls", "xlsx", "xlsm"}) ? OfficeProgram::Excel
                                                                            : OfficeProgram::PowerPoint;
        const QString version = GetOfficeVer2(registry, program);
        // Text comparison of the padded forms: "V16" passes for every listed extension, while
        // "V11" passes only for doc, xls and ppt.
        if (version >= QLatin1String("V12") || (!version.isEmpty() && oneOf(ext, {"doc", "xls", "ppt"})))
            return VS_BYTYPE;
    }
    if (oneOf(ext, {"pdf", "ai"}) && registry.pdfReader() > 0)
        return VS_BYTYPE;
    if (oneOf(ext, {"wps", "et", "dps", "mht", "eml", "rtf", "ecb", "exb", "sep", "gd", "gw", "ifr", "chm", "kdh",
                    "caj", "gwd"}))
        return VS_BYTYPE;

    TEngineeringViewers found;
    const ViewerInstall autoVue = registry.autoVue();
    if (autoVue.installed) {
        // An AutoVue whose version cannot be read leaves list-B types to their own programs.
        if (!autoVue.versionReadable && InCodeListB(code))
            return VS_BYTYPE;
        // The versions are compared as text, so "19.1.0.0000" sorts before "20.0.0.0000" and
        // list-A types go by type.
        if (autoVue.versionReadable && autoVue.version.compare(QLatin1String("20.0.0.0000"), Qt::CaseInsensitive) < 0 &&
            InCodeListA(code))
            return VS_BYTYPE;
        found.AutoVue = true;
    }
    found.EDrawings = InEDrawingsSet(code) && registry.eDrawingsInstalled();
    found.Caxa = ext == QLatin1String("dwg") && registry.caxaInstalled();

    if (found.Count() >= 2) {
        const int stored = relations.Lookup(ext);
        // A stored choice is used without asking; Lookup returns 0 when there is none.
        if (stored >= 1 && stored <= 4)
            return stored;
        int style = found.Preselected();
        bool alwaysUse = false;
        // With no question, or one that gives no answer (the deferred question, or the dialog
        // before Next), the preselected viewer is used and nothing is stored.
        if (!question || !question->AskViewerStyle(ext, found, style, alwaysUse)) {
            // No choice made: the viewer the dialog offers first, and nothing remembered.
            return found.Preselected();
        }
        // Any style other than eDrawings or CAXA is taken as AutoVue.
        const int result = style == VS_EDRAWINGS || style == VS_CAXA ? style : VS_AUTOVUE;
        if (alwaysUse)
            relations.Append(ext, result);
        return result;
    }
    if (found.AutoVue)
        return VS_AUTOVUE;
    if (found.EDrawings)
        return VS_EDRAWINGS;
    if (found.Caxa)
        return VS_CAXA;
    // No engineering viewer applies: list-B types still open by type.
    return InCodeListB(code) ? VS_BYTYPE : VS_NONE;
}

} // namespace ov
