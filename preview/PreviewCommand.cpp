/*
 * Turns a parsed preview command into a plan for the window thread. It rejects a zero file key,
 * reads the file type and the rights parameters, lets ChooseViewer pick a viewer style, and maps
 * that style to an action or to an error text. Finally it decides whether the client's own PDF
 * viewer overrides the action. ExternalViewerArgument builds the single encrypted argument handed
 * to the external viewer program.
 */
#include "preview/PreviewCommand.h"

#include "foundation/Aes.h"
#include "preview/PreviewTexts.h"

namespace ov {

TPreviewPlan PlanPreview(const TPreviewCommand &command, const AppRegistry &registry, TFileTypeRelation &relations,
                         TViewerQuestion *question, THS_Language language)
{
    TPreviewPlan plan;
    // A zero key returns before the type is read, so Type and Params stay default and OwnPdfViewer
    // stays false; Action stays ShowError.
    if (command.FileKey == 0) {
        plan.ErrorText = Tr(previewtext::FileParameterError, language);
        return plan;
    }
    plan.Type = PreviewFileType(command.FileName);
    plan.Params = ParsePreviewParams(command.CtParams);
    plan.Style = ChooseViewer(plan.Type.Ext, plan.Type.Code, registry, relations, question);
    // VS_BYTYPE and VS_CAXA share the ByType route. Every other style, VS_NONE included, leaves
    // Action at ShowError with the engineering-viewer text.
    switch (plan.Style) {
    case VS_BYTYPE:
    case VS_CAXA:
        plan.Action = TPreviewAction::ByType;
        plan.Window = PreviewWindowForType(plan.Type.Ext, registry.pdfReader());
        break;
    case VS_AUTOVUE:
        plan.Action = TPreviewAction::AutoVue;
        break;
    case VS_EDRAWINGS: {
        const QString version = registry.eDrawingsVersion();
        // NeedVersion2020 sets only the text, so Action stays ShowError while Style stays
        // VS_EDRAWINGS.
        switch (EDrawingsRouteFor(version)) {
        case TEDrawingsRoute::NeedVersion2020:
            plan.ErrorText = Tr(previewtext::NeedEDrawings2020, language);
            break;
        case TEDrawingsRoute::ExternalViewer:
            plan.Action = TPreviewAction::ExternalViewer;
            break;
        case TEDrawingsRoute::Window:
            plan.Action = TPreviewAction::EDrawingsWindow;
            plan.EDrawingsYear = EDrawingsWindowYear(version);
            break;
        }
        break;
    }
    default:
        plan.ErrorText = Tr(previewtext::NeedEngineeringViewer, language);
        break;
    }
    // What the office suite can draw is shown by the client's viewer, also where no viewer of the
    // desktop was chosen.
    plan.OwnPdfViewer =
        PdfViewerShows(plan.Type.Ext) &&
        (plan.Action == TPreviewAction::ByType || (plan.Action == TPreviewAction::ShowError && plan.Style == VS_NONE));
    return plan;
}

QString ExternalViewerArgument(const QString &localFile, const QString &fileName, const QString &ctparams)
{
    return EncryptText(localFile + QLatin1Char('|') + fileName + QLatin1Char('|') + ctparams, 3);
}

} // namespace ov
