#pragma once
// The preview of a saved mail message (eml): the message's header panel and body. Nothing is
// loaded from outside the file. An
// attachment the user clicks is opened by the desktop's application for it, once the server
// grants the download right of the message (asked once per window, off the window's thread).
#include "platform/ShellOpen.h"
#include "preview/MailMessage.h"
#include "preview/PreviewBaseFrm.h"

#include <QList>

namespace ov {

class ShellPrompts;
class TMailBodyBrowser;
class TMailView;

class TMailPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    explicit TMailPreviewFrm(QWidget *parent = nullptr);

    bool CheckViewer() override { return true; }
    void LoadFile(std::uint32_t typeCode, const QString &localFile) override;

    TMailView *MailView() const { return FView; }
    TMailBodyBrowser *Body() const;

    // Unset: the desktop's application and message boxes.
    ShellOpen *Shell = nullptr;
    ShellPrompts *Prompts = nullptr;
    // Attachment index of the message: saved into the temporary folder and opened, or the
    // reason not in a message box.
    void OpenAttachment(int index);

Q_SIGNALS:
    // One attachment click is settled: the file handed to the application, or the error told.
    void attachmentDone(const QString &localFile, const QString &error);

private:
    enum class Right { Unknown, Asking, Granted, Refused };
    void refuseDownload();
    void openGranted(int index);

    Right FRight = Right::Unknown;
    QList<int> FWaiting; // clicks while the right is asked
    QList<TMailAttachment> FAttachments;
    std::unique_ptr<ShellOpen> FOwnShell;
    TMailView *FView = nullptr;
};

} // namespace ov
