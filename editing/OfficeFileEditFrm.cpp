/*
 * Runs an office edit in a window by driving a TOfficeEdit built on the form's session. The copy
 * is fetched on a worker, then opened under the bridge on another worker; when that fails, the
 * desktop's program opens it instead. A 500 ms timer calls watch, which either polls the bridge
 * off the window's thread or looks at the lock file on it, and showState turns the result into the
 * label. Bridge calls go through RunOffice, which holds its own share of the session and hands the
 * answer back on the window's thread. FEditing, FClosed, FOpening and FEditOvered together decide
 * which buttons act and whether closing the window asks to cancel.
 */
#include "editing/OfficeFileEditFrm.h"

#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/OfficeEdit.h"
#include "foundation/Codes.h"
#include "platform/AppRegistry.h"
#include "platform/CancelToken.h"
#include "preview/PreviewDownload.h"
#include "protocol/RobotTcpClient.h"
#include "uikit/UiKit.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace ov {

namespace {

// The default level is warning, so the info messages below appear only when this category is
// enabled.
Q_LOGGING_CATEGORY(lcOfficeEdit, "ov.editing.office", QtWarningMsg)

using Failure = OfficeSuite::Failure;

std::unique_ptr<OfficeEditSession> newVisibleSession()
{
    return std::make_unique<OfficeEditSession>(OfficeEditSession::Options{});
}

} // namespace

// The three hooks belong to the window; Edit copies them into each TOfficeEdit, so replacing them
// before Edit changes how the document is opened.
TOfficeFileEditFrm::TOfficeFileEditFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : TFileEditBaseFrm(language, prompts, parent), NewOfficeSession(newVisibleSession),
      OpenInOffice(OpenInOfficeProgram),
      CanOpenInOffice([](const QString &fileName) { return !OfficeProgramFor(fileName).isEmpty(); })
{
    setObjectName(QStringLiteral("OfficeFileEditFrm"));
    LoadTexts();
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"), 9));
    plToolbar = new QWidget(this);
    plToolbar->setFixedHeight(32);
    plToolbar->setStyleSheet(
        QStringLiteral("QToolButton { color: #0076A3; } QToolButton:disabled { color: #A0A0A0; }"));
    // Each button takes its text in the window's language and stays flat until hovered.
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
    // Only with the bridge: otherwise these are the office program's own.
    for (QToolButton *b : {spbFind, spbPrint, spbPrintPreview})
        b->setEnabled(false);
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

    // The timer calls watch twice a second, but only opened and startFallback start it.
    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TOfficeFileEditFrm::watch);
    connect(spbSave, &QToolButton::clicked, this, &TOfficeFileEditFrm::SaveAndUpload);
    connect(spbCancel, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbCancelClick);
    connect(spbPrint, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbPrintClick);
    connect(spbPrintPreview, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbPrintPreviewClick);
    connect(spbFind, &QToolButton::clicked, this, &TOfficeFileEditFrm::spbFindClick);
}

// A call still running keeps its own share of the session; the last share ends the instance.
TOfficeFileEditFrm::~TOfficeFileEditFrm() = default;

void TOfficeFileEditFrm::LoadTexts()
{
    TFileEditBaseFrm::LoadTexts();
    WLS_UpladeOver = Tr(edituitext::UpladeOver, FLanguage);
    WLS_CancelEdit = Tr(edituitext::CancelEdit, FLanguage);
    WLS_PrintPreview = Tr(edituitext::PrintPreview, FLanguage);
    WLS_PrintPreviewCancel = Tr(edituitext::PrintPreviewCancel, FLanguage);
}

void TOfficeFileEditFrm::RunOffice(std::function<Failure(OfficeEditSession &)> call,
                                   std::function<void(const Failure &)> done, bool counted)
{
    if (!FOffice)
        return;
    // When counted is true, FOfficeCalls goes up by one while the call runs. The poll passes
    // false, so its own FPolling guard, not this count, keeps polls from overlapping.
    FOfficeCalls += counted;
    auto *watcher = new QFutureWatcher<Failure>(this);
    // The watcher belongs to the window, so done runs on the window's thread; the watcher is
    // deleted later, once its result has been read.
    connect(watcher, &QFutureWatcher<Failure>::finished, this, [this, watcher, counted, done = std::move(done)] {
        watcher->deleteLater();
        FOfficeCalls -= counted;
        if (done)
            done(watcher->result());
    });
    // The lambda holds its own copy of FOffice, so resetting FOffice meanwhile does not end the
    // session under the running call.
    watcher->setFuture(QtConcurrent::run([office = FOffice, call = std::move(call)] { return call(*office); }));
}

int TOfficeFileEditFrm::Edit(const QString &FileName, const QString &FileExt, std::int64_t FileKey)
{
    TFileEditBaseFrm::Edit(FileName, FileExt, FileKey);
    FFileId = FileKey; // prints are recorded for this file
    FEdit = std::make_shared<TOfficeEdit>(FSession);
    FEdit->NewOfficeSession = NewOfficeSession;
    FEdit->OpenInOffice = OpenInOffice;
    FEdit->CanOpenInOffice = CanOpenInOffice;
    // The working copy is named in the temporary folder; FEditFileName keeps that path for the
    // window.
    FEdit->Name(FileName, FileExt);
    FEditFileName = FEdit->WorkingCopy();
    setWindowTitle(FileName);
    if (!FEdit->CanEdit()) {
        // Nothing here could open it: nothing is fetched, and the check-out is given up.
        const QString text = Tr(edituitext::NoOffice, FLanguage) + QLatin1Char('\n') +
                             Tr(edituitext::NoControlReason, FLanguage) + Tr(edittext::OfficeNotInstalled, FLanguage);
        lbState->setText(text);
        FPrompts.show(this, ShellPrompts::Error, WLS_Hint, text);
        // CancelEdit runs TOfficeEdit::Cancel on a worker and closes the window when it returns.
        // Edit returns 1 here as on the started path; success is reported only through
        // EditStarted.
        CancelEdit();
        Q_EMIT EditStarted(false);
        return 1;
    }
    // The fetch runs on a worker and its callback runs on the window's thread; a failure shows the
    // session's messages and ends there.
    RunWork([edit = FEdit](TEditSession &) { return edit->Fetch(); },
            [this](bool ok) {
                if (!ok) {
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, FSession->MessageText());
                    Q_EMIT EditStarted(false);
                    return;
                }
                setWindowTitle(FSourceFileName + QStringLiteral("---edit"));
                // The window's ways to the office program as they are now (no worker uses the edit).
                FEdit->NewOfficeSession = NewOfficeSession;
                FEdit->OpenInOffice = OpenInOffice;
                lbState->setText(Tr(edituitext::OpeningInOffice, FLanguage));
                // A fresh token lets CancelEdit stop this opening. The manual increment counts the
                // opening as a running office call until its callback below.
                FOpening = CancelToken::Create();
                ++FOfficeCalls;
                // reason is shared because the worker writes it and the callback reads it after
                // the worker has finished.
                auto reason = std::make_shared<QString>();
                RunInBackground(
                    this,
                    [edit = FEdit, title = QFileInfo(FSourceFileName).fileName(), stop = FOpening, reason] {
                        return edit->OpenControlled(title, stop.get(), *reason);
                    },
                    [this, reason](bool controlled) {
                        --FOfficeCalls;
                        FOpening.reset();
                        if (FEditOvered)
                            return; // cancelled while it opened
                        if (!controlled) {
                            startFallback(*reason);
                            return;
                        }
                        // The edit's bridge becomes the window's only after a successful opening;
                        // startFallback leaves FOffice empty, so watch uses the lock file.
                        FOffice = FEdit->Office();
                        opened();
                    });
            });
    return 1;
}

void TOfficeFileEditFrm::opened()
{
    qCInfo(lcOfficeEdit) << "document open under control";
    FEditing = true;
    spbPrint->setEnabled(true);
    spbPrintPreview->setEnabled(true);
    // Find is offered for word-processing documents and spreadsheets.
    static const QStringList findable{QStringLiteral("doc"),  QStringLiteral("wps"), QStringLiteral("docx"),
                                      QStringLiteral("dotx"), QStringLiteral("et"),  QStringLiteral("xls"),
                                      QStringLiteral("xlsm"), QStringLiteral("xlsx")};
    // FFileType is compared with the type code of each listed extension, so Find is enabled only
    // when the document's type matches one of them.
    spbFind->setEnabled(std::any_of(findable.begin(), findable.end(),
                                    [this](const QString &ext) { return FileTypeCode(ext) == FFileType; }));
    showState();
    Timer1->start();
    Q_EMIT EditStarted(true);
}

void TOfficeFileEditFrm::startFallback(const QString &reason)
{
    FFallbackReason = reason;
    qCInfo(lcOfficeEdit) << "no control connection:" << reason;
    // OpenUncontrolled drops the edit's bridge. If no program starts, the edit ends as a cancel,
    // and the bridge's reason is appended when there is one.
    if (!FEdit->OpenUncontrolled()) {
        QString text = Tr(edituitext::NoOffice, FLanguage);
        if (!reason.isEmpty())
            text += QLatin1Char('\n') + Tr(edituitext::NoControlReason, FLanguage) + reason;
        lbState->setText(text);
        FPrompts.show(this, ShellPrompts::Error, WLS_Hint, text);
        CancelEdit();
        Q_EMIT EditStarted(false);
        return;
    }
    FEditing = true;
    // Without the bridge these buttons stay disabled, and their tooltip says the document is open
    // in the office program.
    for (QToolButton *b : {spbFind, spbPrint, spbPrintPreview})
        b->setToolTip(Tr(edituitext::OpenedInOffice, FLanguage));
    showState();
    Timer1->start();
    Q_EMIT EditStarted(true);
}

bool TOfficeFileEditFrm::SavedInOffice() const
{
    return FEdit && FEdit->SavedInOffice();
}

void TOfficeFileEditFrm::watch()
{
    if (!FEditing)
        return;
    // While under the bridge and still open, the answer comes later through poll, which calls
    // showState itself.
    if (FOffice && !FClosed) {
        poll();
        return;
    }
    if (!FOffice) {
        // A look at the lock file: quick enough for the window's thread.
        TOfficeEdit::State state;
        if (FEdit->Poll(state))
            FClosed = state.closed;
    }
    // Reached either without a bridge, after the lock-file look, or with a bridge whose document
    // is closed, in which case nothing is asked any more.
    showState();
}

// One question to the office program at a time; the answer comes back as a queued call.
void TOfficeFileEditFrm::poll()
{
    // FPolling stays set until the answer arrives, so a timer tick during a slow answer is
    // skipped.
    if (FPolling || !FOffice)
        return;
    FPolling = true;
    auto state = std::make_shared<TOfficeEdit::State>();
    RunOffice(
        [edit = FEdit, state](OfficeEditSession &) {
            Failure f;
            // A Poll that could not ask the bridge is marked as a failure so the callback below
            // skips it.
            if (!edit->Poll(*state))
                f.kind = Failure::Kind::StartFailed;
            return f;
        },
        [this, state](const Failure &f) {
            FPolling = false;
            // A failed poll is dropped without a message, and the next tick asks again.
            if (!FEditing || f.failed())
                return;
            FModified = state->modified;
            if (state->closed && !FClosed) {
                // Closed in the office window: what it saved is in the copy, and that is
                // what an upload sends from now on.
                FClosed = true;
                // The preview state and the bridge buttons are reset, since commands can no longer
                // reach a closed document.
                FInPrintPreview = false;
                spbPrintPreview->setText(WLS_PrintPreview);
                for (QToolButton *b : {spbFind, spbPrint, spbPrintPreview})
                    b->setEnabled(false);
            }
            showState();
        },
        false);
}

void TOfficeFileEditFrm::showState()
{
    QString state;
    // With the bridge, the label shows either closed plus saved or not, or still open plus
    // modified or not. Without it, the label shows the fallback reason when known, saved or not,
    // and closed once the lock file is gone.
    if (FOffice) {
        state = Tr(edituitext::ControlledInOffice, FLanguage) + QLatin1Char('\n');
        if (FClosed)
            state += Tr(edituitext::StateClosed, FLanguage) + QLatin1Char('\n') +
                     Tr(SavedInOffice() ? edituitext::StateSaved : edituitext::StateNotSaved, FLanguage);
        else
            state += Tr(FModified ? edituitext::StateModified : edituitext::StateUnmodified, FLanguage);
    } else {
        state = Tr(edituitext::OpenedInOffice, FLanguage);
        if (!FFallbackReason.isEmpty())
            state += QLatin1Char('\n') + Tr(edituitext::NoControlReason, FLanguage) + FFallbackReason;
        state +=
            QLatin1Char('\n') + Tr(SavedInOffice() ? edituitext::StateSaved : edituitext::StateNotSaved, FLanguage);
        if (FClosed)
            state += QLatin1Char('\n') + Tr(edituitext::StateClosed, FLanguage);
    }
    // The label is set only when its text changes, but OfficeStateChanged is emitted on every
    // call.
    if (lbState->text() != state) {
        lbState->setText(state);
    }
    Q_EMIT OfficeStateChanged();
}

void TOfficeFileEditFrm::SaveAndUpload()
{
    if (!FEditing || Working() || OfficeWorking())
        return;
    // Under control the document is saved first; closed or without control, the copy goes as the
    // office program left it.
    const bool controlled = FOffice && !FClosed;
    // Without the bridge, an unsaved copy would go exactly as it was fetched, so the user is asked
    // first.
    if (!controlled && !SavedInOffice()) {
        FPrompts.ask(this, WLS_Hint, Tr(edituitext::UploadUnsaved, FLanguage), [this](bool yes) {
            if (yes)
                Upload(false);
        });
        return;
    }
    Upload(controlled);
}

void TOfficeFileEditFrm::Upload(bool)
{
    if (!FEditing || Working() || OfficeWorking())
        return;
    auto stored = std::make_shared<Failure>();
    // stored is shared so the worker's store result reaches the callback; it stays empty when no
    // store was made.
    RunWork([edit = FEdit, stored](TEditSession &) { return edit->Upload(*stored); },
            [this, stored](bool ok) {
                if (stored->failed()) {
                    // Nothing was sent; the document stays open in the office program.
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, stored->text(IsChinese(FLanguage)));
                    // A DocumentClosed failure triggers a poll, so the window learns of the close
                    // and stops offering the bridge buttons.
                    if (stored->kind == OfficeSuite::Failure::Kind::DocumentClosed)
                        poll();
                    return;
                }
                // Uploaded is emitted after both a successful and a failed upload, but not when
                // the store failed.
                Q_EMIT Uploaded(ok);
                if (!ok) {
                    // The document stays open: the user may try again, or cancel (the rescue copy is
                    // named in the message).
                    FPrompts.show(this, ShellPrompts::Error, WLS_Hint, FSession->MessageText());
                    return;
                }
                // Setting FEditOvered lets the close below pass closeEvent without asking to
                // cancel.
                FEditing = false;
                FEditOvered = true;
                Timer1->stop();
                FOffice.reset();
                // An upload that waits for approval says so instead of plain success.
                FPrompts.show(this, ShellPrompts::Plain, WLS_Hint,
                              FSession->AwaitsApproval() ? Tr(edittext::Audit, FLanguage) : WLS_UpladeOver);
                close();
            });
}

void TOfficeFileEditFrm::CancelEdit()
{
    // The flags are set first, so the close at the end passes closeEvent without asking again.
    FEditing = false;
    FEditOvered = true;
    Timer1->stop();
    // An opening under way stops at once; the close below then waits only for that.
    if (FOpening)
        FOpening->cancel();
    // The window's share of the bridge goes at once; the edit's own share is closed by Cancel on
    // the worker.
    FOffice.reset();
    // Without an edit there is nothing to release, so the window closes at once.
    if (!FEdit) {
        close();
        return;
    }
    // The document's window goes without saving, then the check-out is given up.
    RunWork(
        [edit = FEdit](TEditSession &) {
            edit->Cancel();
            return true;
        },
        [this](bool) { close(); });
}

void TOfficeFileEditFrm::spbCancelClick()
{
    // Cancel is refused while work runs, except during the opening, which CancelEdit can stop. The
    // same test is repeated when the answer comes, since work may have started in the meantime.
    if (Working() || (OfficeWorking() && !FOpening))
        return;
    FPrompts.ask(this, WLS_Hint, WLS_CancelEdit, [this](bool yes) {
        if (yes && !Working() && !(OfficeWorking() && !FOpening))
            CancelEdit();
    });
}

void TOfficeFileEditFrm::officeCommand(OfficeEditSession::Command command, std::function<void(bool)> done)
{
    // Commands need the bridge, an open document and a running edit; otherwise the click does
    // nothing.
    if (!FOffice || FClosed || !FEditing)
        return;
    RunOffice([command](OfficeEditSession &office) { return office.dispatch(command); },
              [this, done = std::move(done)](const Failure &f) {
                  // done runs only on success, so a failed print is not recorded and the preview
                  // state does not change. OfficeCommandDone reports either outcome.
                  if (f.failed()) {
                      FPrompts.show(this, ShellPrompts::Error, WLS_Hint, f.text(IsChinese(FLanguage)));
                      if (f.kind == OfficeSuite::Failure::Kind::DocumentClosed)
                          poll();
                  } else if (done) {
                      done(true);
                  }
                  Q_EMIT OfficeCommandDone(!f.failed());
              });
}

// The print dialog when the user may choose the printer, else straight to the default printer;
// either way the print is recorded on the server.
void TOfficeFileEditFrm::spbPrintClick()
{
    officeCommand(FSelectPrinter ? OfficeEditSession::Command::PrintDialog : OfficeEditSession::Command::Print,
                  [this](bool) { RecordOnServer(recordop::Print); });
}

// The record goes to the server off the window's thread; the client is made here, where the
// configuration is read.
void TOfficeFileEditFrm::RecordOnServer(int operation)
{
    // The client is made on the window's thread and shared into the worker; the record's result is
    // ignored.
    std::shared_ptr<TRobotTcpClient> client = ClientFactory();
    RunInBackground(
        this, [client, key = FFileId, operation] { return RecordOperation(*client, key, operation); }, [](bool) {});
}

void TOfficeFileEditFrm::spbPrintPreviewClick()
{
    // The button toggles between opening and closing the preview. FInPrintPreview and the button
    // text change only when the command succeeded, and only opening the preview is recorded.
    if (!FInPrintPreview) {
        officeCommand(OfficeEditSession::Command::PrintPreview, [this](bool) {
            FInPrintPreview = true;
            spbPrintPreview->setText(WLS_PrintPreviewCancel);
            RecordOnServer(recordop::PrintPreview);
        });
    } else {
        officeCommand(OfficeEditSession::Command::ClosePreview, [this](bool) {
            FInPrintPreview = false;
            spbPrintPreview->setText(WLS_PrintPreview);
        });
    }
}

void TOfficeFileEditFrm::spbFindClick()
{
    officeCommand(OfficeEditSession::Command::Find, {});
}

void TOfficeFileEditFrm::closeEvent(QCloseEvent *e)
{
    // While work runs, the window cannot close, except during an opening, which the cancel below
    // can stop.
    if (Working() || (OfficeWorking() && !FOpening)) {
        e->ignore();
        return;
    }
    // Closing while the edit runs (or the document opens) is a cancel, and asks first.
    if (!FEditOvered && (FEditing || FOpening)) {
        e->ignore();
        // A yes cancels, and CancelEdit closes the window itself once the cancel has run.
        FPrompts.ask(this, WLS_Hint, WLS_CancelEdit, [this](bool yes) {
            if (yes && !Working() && !(OfficeWorking() && !FOpening))
                CancelEdit();
        });
        return;
    }
    // After an upload or a cancel, or before any edit has started, the base close runs.
    TPreviewBaseFrm::closeEvent(e);
}

} // namespace ov
