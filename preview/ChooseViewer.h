#pragma once
// The choice of viewer for a preview, from the file's type and the installed programs, and the
// office version and platform checks it and the office previews use.
#include "platform/AppRegistry.h"
#include "preview/FileTypeRelation.h"
#include "preview/PreviewTypes.h"

#include <QString>
#include <cstdint>

namespace ov {

enum TOfficeViewerType { OVIEWER_NONE, OVIEWER_OLE, OVIEWER_ED, OVIEWER_NTKO };
enum TOfficePlatformType { OFT_NONE, OFT_MS, OFT_WPS, OFT_WPS_6 };

// "VNotExists" when nothing is registered, "VNotOpen" when the registration cannot be read,
// "V" + the version number with at least two digits, or empty when the number is unknown.
// officeKey (optional): whether the program's own installation is present.
QString GetOfficeVer2(const AppRegistry &registry, OfficeProgram program, bool *officeKey = nullptr);
// Which office suite serves the program's documents; WPS counts from version 9.09 on (or when
// its version cannot be read).
TOfficePlatformType GetOfficePlatform(const AppRegistry &registry, OfficeProgram program);
// WPS's "major.minor" when WPS serves the program's documents; empty otherwise.
QString WpsVer(const AppRegistry &registry, OfficeProgram program);

// Type-code lists of the viewer choice.
bool InCodeListA(std::uint32_t code);
bool InCodeListB(std::uint32_t code);
bool InEDrawingsSet(std::uint32_t code);

// The engineering viewers that can show a file, as the selection offers them.
struct TEngineeringViewers {
    bool AutoVue = false;
    bool EDrawings = false;
    bool Caxa = false;
    int Count() const { return int(AutoVue) + int(EDrawings) + int(Caxa); }
    // The style preselected among two or more: AutoVue, else eDrawings.
    TViewerStyle Preselected() const { return AutoVue ? VS_AUTOVUE : EDrawings ? VS_EDRAWINGS : VS_CAXA; }
};

// Asks the user which engineering viewer to use (the selection dialog).
class TViewerQuestion {
public:
    virtual ~TViewerQuestion() = default;
    // False when the user made no choice. style: VS_AUTOVUE, VS_EDRAWINGS or VS_CAXA;
    // alwaysUse: remember the choice for the extension.
    virtual bool AskViewerStyle(const QString &ext, const TEngineeringViewers &offered, int &style,
                                bool &alwaysUse) = 0;
};

// The viewer for a file: VS_NONE .. VS_CAXA. With two or more engineering viewers, a choice
// stored for the extension decides; otherwise question asks (without one, or when the user
// makes no choice, the preselected viewer is used) and a choice to keep is appended to
// relations.
int ChooseViewer(const QString &ext, std::uint32_t code, const AppRegistry &registry, TFileTypeRelation &relations,
                 TViewerQuestion *question);

} // namespace ov
