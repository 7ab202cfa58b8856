#include "editing/OfficeFileEditFrm.h"

#include "editing/EditUiTexts.h"
#include "platform/AppRegistry.h"
#include "shell/ShellUi.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ov {

namespace {

bool openInOfficeProgram(const QString &path)
{
    QString program = DefaultDesktopApp(QMimeDatabase().mimeTypeForFile(path).name()).program;
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (program.isEmpty() && QFileInfo(QStringLiteral("/usr/lib/libreoffice/program/soffice")).isExecutable())
        program = QStringLiteral("/usr/lib/libreoffice/program/soffice");
    return !program.isEmpty() && QProcess::startDetached(program, {path});
}

QString lockFileOf(const QString &path)
{
    const QFileInfo info(path);
    return info.absoluteDir().filePath(QStringLiteral(".~lock.") + info.fileName() + QLatin1Char('#'));
}

} // namespace

TOfficeFileEditFrm::TOfficeFileEditFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : TFileEditBaseFrm(language, prompts, parent), OpenInOffice(openInOfficeProgram)
{
    setObjectName(QStringLiteral("OfficeFileEditFrm"));
    LoadTexts();
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"), 9));
    plToolbar = new QWidget(this);
    plToolbar->setFixedHeight(32);
    plToolbar->setStyleSheet(QStringLiteral("QToolButton { color: #0076A3; }"));
    auto button = [this](const BiText &text) {
        auto *b = new QToolButton(plToolbar);
        b->setText(Tr(text, FLanguage));
        b->setAutoRaise(true);
        return b;
    };
    spbCancel = button(edituitext::CancelModify);
    spbSave = button(edituitext::SaveUpload);
    spbFind = button(edituitext::Find);
    spbPrint = button(edituitext::Print);
    spbPrintPreview = button(edituitext::PrintPreview);
    // Without a control connection these are the office program's own.
    for (QToolButton *b : {spbFind, spbPrint, spbPrintPreview}) {
        b->setEnabled(false);
        b->setToolTip(Tr(edituitext::OpenedInOffice, language));
    }
    auto *bar = new QHBoxLayout(plToolbar);
    bar->setContentsMargins(4, 0, 4, 0);
    for (QToolButton *b : {spbCancel, spbSave, spbFind, spbPrint, spbPrintPreview})
        bar->addWidget(b);
    bar->addStretch(1);
    plToolbar->hide();
    lbState = new QLabel(this);
    lbState->setWordWrap(true);
    lbState->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(plToolbar);
    layout->addWidget(lbState, 1);
    resize(640, 200);

    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TOfficeFileEditFrm::watch);
    connect(spbSave, &QToolButton::clicked, this, &TOfficeFileEditFrm::SaveAndUpload);
    connect(spbCancel, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbCancelClick);
}

TOfficeFileEditFrm::~TOfficeFileEditFrm() = default;

void TOfficeFileEditFrm::LoadTexts()
{
    TFileEditBaseFrm::LoadTexts();
    WLS_UpladeOver = Tr(edituitext::UpladeOver, FLanguage);
    WLS_CancelEdit = Tr(edituitext::CancelEdit, FLanguage);
    WLS_PrintPreview = Tr(edituitext::PrintPreview, FLanguage);
    WLS_PrintPreviewCancel = Tr(edituitext::Cancel, FLanguage);
}

int TOfficeFileEditFrm::Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey)
{
    TFileEditBaseFrm::Edit(FileName, FileExt, FileKey);
    // NAME.EXT_MMDDHHMMSSZ.EXT in the temporary folder.
    const QDateTime now = QDateTime::currentDateTime();
    FEditFileName = GetTempFolder() + QFileInfo(FileName).fileName() + QLatin1Char('_') +
                    now.toString(QStringLiteral("MMddHHmmss")) + QString::number(now.time().msec()) + QLatin1Char('.') +
                    FileExt.trimmed();
    FSession->EditFileName = FEditFileName;
    setWindowTitle(FileName);
    RunWork([](TEditSession &s) { return s.DownloadForEdit(); },
            [this](bool ok) {
                if (!ok) {
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, FSession->MessageText());
                    Q_EMIT EditStarted(false);
                    return;
                }
                // The copy is dated now: a save in the office program is told from it.
                QFile copy(FEditFileName);
                if (copy.open(QIODevice::ReadWrite))
                    copy.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
                copy.close();
                FOpenedTime = QFileInfo(FEditFileName).lastModified();
                setWindowTitle(FSourceFileName + QStringLiteral("---edit"));
                if (!OpenInOffice || !OpenInOffice(FEditFileName)) {
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, Tr(edituitext::NoOffice, FLanguage));
                    CancelEdit();
                    Q_EMIT EditStarted(false);
                    return;
                }
                FEditing = true;
                lbState->setText(Tr(edituitext::OpenedInOffice, FLanguage));
                Timer1->start();
                Q_EMIT EditStarted(true);
            });
    return 1;
}

bool TOfficeFileEditFrm::SavedInOffice() const
{
    return QFileInfo(FEditFileName).lastModified() != FOpenedTime;
}

void TOfficeFileEditFrm::watch()
{
    if (!FEditing)
        return;
    const bool locked = QFileInfo::exists(lockFileOf(FEditFileName));
    FSawLock = FSawLock || locked;
    FClosed = FSawLock && !locked;
    QString state = Tr(edituitext::OpenedInOffice, FLanguage) + QLatin1Char('\n') +
                    Tr(SavedInOffice() ? edituitext::StateSaved : edituitext::StateNotSaved, FLanguage);
    if (FClosed)
        state += QLatin1Char('\n') + Tr(edituitext::StateClosed, FLanguage);
    lbState->setText(state);
}

void TOfficeFileEditFrm::SaveAndUpload()
{
    if (!FEditing || Working())
        return;
    if (!SavedInOffice() && !FPrompts.ask(this, WLS_Hint, Tr(edituitext::UploadUnsaved, FLanguage)))
        return;
    const QString path = FEditFileName;
    RunWork([path](TEditSession &s) { return s.UploadEdited(path); },
            [this](bool ok) {
                Q_EMIT Uploaded(ok);
                if (!ok) {
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, FSession->MessageText());
                    return;
                }
                FEditing = false;
                FEditOvered = true;
                Timer1->stop();
                QFile::remove(FEditFileName);
                FPrompts.show(this, ShellPrompts::Plain, WLS_Hint, WLS_UpladeOver);
                close();
            });
}

void TOfficeFileEditFrm::CancelEdit()
{
    FEditing = false;
    FEditOvered = true;
    Timer1->stop();
    RunWork(
        [](TEditSession &s) {
            s.ReleaseLock();
            return true;
        },
        [this](bool) {
            QFile::remove(FEditFileName);
            close();
        });
}

void TOfficeFileEditFrm::spbCancelClick()
{
    if (Working() || !FPrompts.ask(this, WLS_Hint, WLS_CancelEdit))
        return;
    CancelEdit();
}

void TOfficeFileEditFrm::closeEvent(QCloseEvent *e)
{
    if (Working()) {
        e->ignore();
        return;
    }
    // Closing while the edit runs is a cancel, and asks first.
    if (!FEditOvered && FEditing) {
        e->ignore();
        if (FPrompts.ask(this, WLS_Hint, WLS_CancelEdit))
            CancelEdit();
        return;
    }
    TPreviewBaseFrm::closeEvent(e);
}

} // namespace ov
