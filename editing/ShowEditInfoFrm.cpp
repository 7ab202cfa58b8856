#include "editing/ShowEditInfoFrm.h"

#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "foundation/ClientConfig.h"
#include "platform/AppRegistry.h"
#include "platform/FileInUse.h"
#include "platform/HandOff.h"
#include "platform/WindowList.h"
#include "preview/OpenLocal.h"
#include "uikit/UiKit.h"
#include "uikit/WindowQuestions.h"

#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace ov {

namespace {

bool openInDesktopApplication(const QString &path)
{
    const DesktopApp app = DefaultDesktopApp(QMimeDatabase().mimeTypeForFile(path).name());
    return !app.program.isEmpty() && QProcess::startDetached(app.program, {path});
}

} // namespace

TShowEditInfoFrm::TShowEditInfoFrm(THS_Language language, QWidget *parent)
    : QWidget(parent, Qt::Window), Windows(CreateSystemWindowList()), InUse(CreateSystemFileInUse()),
      OpenWithApplication(openInDesktopApplication), FLanguage(language)
{
    using namespace edituitext;
    setObjectName(QStringLiteral("ShowEditInfoFrm"));
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"), 9));
    setWindowTitle(Tr(EditMonitor, language));
    lbFileName = new QLabel(Tr(edittext::CurrentFile, language), this);
    lbH0 = new QLabel(Tr(TipHeading, language), this);
    lbH1 = new QLabel(Tr(Tip1, language), this);
    lbH2 = new QLabel(Tr(Tip2, language), this);
    // The tips are long in English: they wrap rather than run past the window's edge.
    for (QLabel *l : {lbFileName, lbH1, lbH2})
        l->setWordWrap(true);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lbFileName);
    layout->addWidget(lbH0);
    layout->addWidget(lbH1);
    layout->addWidget(lbH2);
    layout->addWidget(Memo1, 1);
    resize(520, 300);
    Timer1 = new QTimer(this);
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &TShowEditInfoFrm::tick);
    connect(&FFetch, &QFutureWatcher<void>::finished, this, [this] {
        auto done = std::move(FFetchDone);
        FFetchDone = nullptr;
        if (done)
            done();
    });
    connect(&FFinish, &QFutureWatcher<void>::finished, Timer1, qOverload<>(&QTimer::start));
}

// A download or an upload that runs is let finish on its own: it is the user's document. Its
// result goes nowhere.
TShowEditInfoFrm::~TShowEditInfoFrm() = default;

TLocalEdit TShowEditInfoFrm::edit() const
{
    TLocalEdit e(FLanguage, TCheckoutRecords(FIniFilePath));
    e.WorkRoot = ClientConfig().WorkRoot();
    return e;
}

void TShowEditInfoFrm::log(const QString &line)
{
    Memo1->appendPlainText(line);
}

void TShowEditInfoFrm::EditFile(const QString &handover)
{
    bool ok = false;
    const std::int64_t key = GetTagValue(handover, QStringLiteral("Key")).toLongLong(&ok, 10);
    if (!ok || key == 0)
        return;
    // One download at a time; a hand-over that comes meanwhile follows it.
    if (FFetch.isRunning() || FFetchDone) {
        FPending.append(handover);
        return;
    }
    bool versionOk = false;
    int version = GetTagValue(handover, QStringLiteral("VersionId")).toInt(&versionOk, 10);
    if (!versionOk)
        version = -1;
    Timer1->stop();
    auto info = std::make_shared<TEditedFileInfo>();
    auto error = std::make_shared<QString>();
    auto fetched = std::make_shared<bool>(false);
    FFetchDone = [this, info, error, fetched] {
        lbFileName->setText(Tr(edittext::CurrentFile, FLanguage) + info->FileName);
        if (!*fetched) {
            log(info->FileName + QLatin1Char(',') + *error);
        } else {
            log(info->FileName + QLatin1Char(',') + Tr(edittext::DownloadOK, FLanguage));
            // Programs, scripts and launchers would run instead of opening.
            const bool opened = OpenRefusalForFile(info->PathAndFile) == TOpenRefusal::None && OpenWithApplication &&
                                OpenWithApplication(info->PathAndFile);
            log(info->FileName + QLatin1Char(',') + Tr(opened ? edittext::OpenOK : edittext::OpenFailed2, FLanguage));
            if (opened)
                FileList.append(*info);
            else // the copy and its check-out stay: the user may open it another way and check it in
                log(info->FileName + QLatin1Char(',') +
                    Tr(edittext::StaysCheckedOut, FLanguage).arg(QDir::toNativeSeparators(info->PathAndFile)));
        }
        FLastTm = QDateTime::currentDateTime();
        Timer1->start();
        if (!FPending.isEmpty())
            EditFile(FPending.takeFirst());
    };
    // A different local file in the way is the user's to give up: asked here, the worker waits.
    auto questions = TWindowQuestions::Create(this, StandardPrompts(), Tr(edittext::Hint, FLanguage), FLanguage);
    FFetch.setFuture(QtConcurrent::run([e = edit(), questions, key, version, info, error, fetched]() mutable {
        e.Questions = questions.get();
        *fetched = e.Fetch(key, version, *info, *error);
    }));
}

void TShowEditInfoFrm::tick()
{
    if (FFinish.isRunning() || FFetch.isRunning() || FFetchDone ||
        FLastTm.msecsTo(QDateTime::currentDateTime()) < QuietMs)
        return;
    Timer1->stop();
    TLocalEdit e = edit();
    QList<TEditedFileInfo> done;
    for (qsizetype i = FileList.size() - 1; i >= 0; --i) {
        if (e.State(FileList[i], Windows.get(), *InUse) != LocalEditState::Editing)
            done.append(FileList.takeAt(i));
    }
    if (done.isEmpty()) {
        Timer1->start();
        return;
    }
    // The uploads run on a worker; each result comes back here while the monitor is there.
    const HandOffTarget window(this);
    FFinish.setFuture(QtConcurrent::run([window, e, done]() mutable {
        for (const TEditedFileInfo &info : done) {
            const TLocalEdit::Outcome out = e.Finish(info);
            window.post([info, out](TShowEditInfoFrm &w) {
                const bool success =
                    out.kind == TLocalEdit::Outcome::Uploaded || out.kind == TLocalEdit::Outcome::Pending;
                if (out.kind == TLocalEdit::Outcome::Unchanged)
                    w.log(out.text + Tr(edittext::FileTime, w.FLanguage) +
                          QLocale().toString(info.LastModifyTime.toQDateTime(), QLocale::ShortFormat));
                else
                    w.log(info.PathAndFile + QLatin1Char(',') + out.text);
                Q_EMIT w.Notice(
                    out.kind == TLocalEdit::Outcome::Pending ? Tr(edittext::UpdateOk, w.FLanguage) : out.text, success);
                if (success) {
                    // The notice stays a moment; then the monitor goes, and with it the program
                    // when it only ran for this edit.
                    QTimer::singleShot(2100, &w, [self = &w] {
                        self->hide();
                        if (!self->FMainfrmVisible)
                            Q_EMIT self->QuitRequested();
                    });
                } else {
                    w.show();
                    w.raise();
                    w.activateWindow();
                }
            });
        }
    }));
}

} // namespace ov
