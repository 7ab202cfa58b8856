#pragma once
// The preview of a saved mail message (eml) or a web page saved as one (mht): the message's
// header panel and body, or the page alone. Nothing is loaded from outside the file and no
// attachment is opened from here.
#include "preview/PreviewBaseFrm.h"

namespace ov {

class TMailBodyBrowser;
class TMailView;

class TMailPreviewFrm : public TPreviewBaseFrm {
    Q_OBJECT
public:
    // webArchive: a saved web page, shown without the mail header panel.
    explicit TMailPreviewFrm(bool webArchive, QWidget *parent = nullptr);

    bool CheckViewer() override { return true; }
    void LoadFile(std::uint32_t typeCode, const QString &localFile) override;

    // The message view (mail) or nullptr; the body either shows.
    TMailView *MailView() const { return FView; }
    TMailBodyBrowser *Body() const;

private:
    bool FWebArchive;
    TMailView *FView = nullptr;
    TMailBodyBrowser *FArchive = nullptr;
};

} // namespace ov
