#include "editing/FileEditBaseFrm.h"

#include "editing/EditTexts.h"
#include "foundation/Codes.h"

#include <QtConcurrent>

namespace ov {

TFileEditBaseFrm::TFileEditBaseFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : TPreviewBaseFrm(parent), FLanguage(language), FPrompts(prompts)
{
    setWindowFlag(Qt::Window);
    resize(800, 600);
    LoadTexts();
    connect(&FWork, &QFutureWatcher<bool>::finished, this, [this] {
        auto done = std::move(FDone);
        FDone = nullptr;
        if (done)
            done(FWork.result());
    });
}

// An upload or release that runs is let finish on its own: it is the user's work. It holds the
// session, so a failed upload still leaves its rescue copy; it reports nowhere.
TFileEditBaseFrm::~TFileEditBaseFrm() = default;

void TFileEditBaseFrm::LoadTexts()
{
    WLS_Hint = Tr(edittext::Hint, FLanguage);
    WLS_Edit = Tr(edittext::Edit, FLanguage);
    WLS_InWriteAudit = Tr(edittext::InWriteAudit, FLanguage);
    WLS_Audit = Tr(edittext::Audit, FLanguage);
    WLS_UplaodError2 = Tr(edittext::UplaodError2, FLanguage);
    WLS_DownloadOK = Tr(edittext::DownloadOK, FLanguage);
}

int TFileEditBaseFrm::Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey)
{
    FSourceFileName = FileName;
    FFileType = FileTypeCode(FileExt.trimmed().toLower());
    FFileKey = FileKey;
    FSession = std::make_shared<TEditSession>(FileKey, FLanguage);
    return 0;
}

void TFileEditBaseFrm::RunWork(std::function<bool(TEditSession &)> work, std::function<void(bool)> done)
{
    if (!FSession || FWork.isRunning())
        return;
    FDone = std::move(done);
    FWork.setFuture(QtConcurrent::run([session = FSession, work = std::move(work)] { return work(*session); }));
}

} // namespace ov
