#pragma once
// The preview command (code 13) up to the window: what to open for a command, or the message
// to show instead. The window that carries it out is the caller's.
#include "foundation/Helper.h"
#include "platform/AppRegistry.h"
#include "preview/ChooseViewer.h"
#include "preview/PreviewParams.h"
#include "preview/PreviewTypes.h"

#include <QString>

namespace ov {

enum class TPreviewAction {
    ShowError,       // ErrorText in the shared hint window, with the error image
    ByType,          // the window of Window (None: no window and no message)
    AutoVue,         // the AutoVue window
    EDrawingsWindow, // the eDrawings window of EDrawingsYear
    ExternalViewer,  // the external viewer program
};

struct TPreviewPlan {
    TPreviewAction Action = TPreviewAction::ShowError;
    QString ErrorText;
    TPreviewFileType Type;
    TPreviewParams Params;
    int Style = VS_NONE; // what ChooseViewer gave
    TPreviewWindowKind Window = TPreviewWindowKind::None;
    int EDrawingsYear = 0; // 0 the oldest window, else 2012, 2013 or 2014
    // The client's own PDF viewer shows it (whatever Window the table gives): for ByType, and for
    // a file whose type no viewer of the desktop shows.
    bool OwnPdfViewer = false;
};

// Checks the file key, reads the type and the parameters, chooses the viewer and routes it.
TPreviewPlan PlanPreview(const TPreviewCommand &command, const AppRegistry &registry, TFileTypeRelation &relations,
                         TViewerQuestion *question, THS_Language language);

// The external viewer program's one argument: local path, file name and preview parameters
// joined by "|", encrypted with the text key (AES-256).
QString ExternalViewerArgument(const QString &localFile, const QString &fileName, const QString &ctparams);

} // namespace ov
