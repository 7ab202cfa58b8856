#pragma once
// File types of previews: the extension and type code of a server file name, and which preview
// window shows each type.
#include <QString>
#include <cstdint>

namespace ov {

struct TPreviewFileType {
    QString Ext;            // the text after the last ".", lower-cased ("12" for "part.prt.12")
    std::uint32_t Code = 0; // the type code the viewer is chosen and the copy named by
};

// "part.prt.12" has the code of "prt", "part.asm.3" that of "asm"; "sldprt", "sldasm", "slddrw"
// and "shtml" (and any longer extension) share the code of their first four letters.
TPreviewFileType PreviewFileType(const QString &fileName);

// The viewer chosen for a file (`ChooseViewer`).
enum TViewerStyle : int {
    VS_NONE = 0,      // nothing can show it
    VS_AUTOVUE = 1,   // the AutoVue window
    VS_BYTYPE = 2,    // the window of its type (PreviewWindowForType)
    VS_EDRAWINGS = 3, // the eDrawings windows or the external viewer
    VS_CAXA = 4,      // the CAXA window, by type
};

// The preview windows, one per viewer.
enum class TPreviewWindowKind {
    None, // no window and no message
    Office,
    Visio,
    Project,
    Acrobat,
    FoxitReader,
    SursenReader,
    ApabiReader,
    CorelDraw,
    GwdViewer,
    CaxaViewer,
    RichText,
    WebArchive,
    Mail,
    CajViewer,
    // no window: the file is downloaded and handed to the help viewer
    HelpFile,
};

// The window for an extension, with the PDF reader found (0 to 3) deciding for pdf.
TPreviewWindowKind PreviewWindowForType(const QString &ext, int pdfReader);

// What the client's own PDF viewer shows: PDF and AI files as they are, office, drawing and
// rich-text documents made into PDF by the office suite.
bool PdfViewerShowsDirectly(const QString &ext);
bool PdfViewerShows(const QString &ext);

// Where a file chosen for eDrawings goes, by the installed eDrawings version.
enum class TEDrawingsRoute {
    Window,         // the eDrawings windows (EDrawingsWindowYear picks one)
    ExternalViewer, // the external viewer program
    NeedVersion2020 // refused with the "install 2020" message
};
TEDrawingsRoute EDrawingsRouteFor(const QString &version);
// The eDrawings window for a version not above "14.0": 0 the oldest, else 2012, 2013 or 2014.
int EDrawingsWindowYear(const QString &version);

} // namespace ov
