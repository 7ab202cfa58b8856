/*
 * Shows the check-out dialog and runs check-out, undo of check-outs and bulk check-in on a worker
 * thread. Init stores the file list and starts a background lookup of the default folder; its
 * answer fills the path box unless a folder has been chosen in the meantime. Each run gets its own
 * TVersionControl on the worker, built from a fresh copy of the records, the shared cancel token
 * and questions put through this window. Progress lines and the final runOver come back through
 * one HandOffTarget, so they arrive in order on the window's thread. runOver refreshes, drops the
 * receivers, emits runFinished and closes.
 */
#include "editing/VersionControlFrm.h"

#include "editing/EditTexts.h"
#include "editing/EditUiTexts.h"
#include "editing/HintFrmXe.h"
#include "foundation/ClientConfig.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"
#include "uikit/WindowQuestions.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace ov {

TVersionControlFrm::TVersionControlFrm(THS_Language language, ShellPrompts &prompts, QWidget *parent)
    : QDialog(parent), FHS_Language(language), FPrompts(prompts)
{
    setObjectName(QStringLiteral("VersionControlFrm"));
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Arial"), 9));
    setWindowTitle(Tr(edituitext::CheckOutTitle, language));
    resize(455, 246);

    auto *group = new QGroupBox(Tr(edituitext::CheckOutStyle, language), this);
    RadioButton1 = new QRadioButton(Tr(edituitext::Overwrite, language), group);
    RadioButton2 = new QRadioButton(Tr(edituitext::KeepLocal, language), group);
    RadioButton1->setChecked(true);
    auto *groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(RadioButton1);
    groupLayout->addWidget(RadioButton2);
    auto *label = new QLabel(Tr(edituitext::CheckOutTo, language), this);
    Edit1 = new QLineEdit(this);
    // A long folder shows its end in the box; the tip holds all of it.
    connect(Edit1, &QLineEdit::textChanged, Edit1, &QWidget::setToolTip);
    Edit1->setReadOnly(true);
    btSelect = new QPushButton(Tr(edituitext::Select, language), this);
    CheckBox1 = new QCheckBox(Tr(edituitext::OpenTheFile, language), this);
    CheckBox1->setChecked(true);
    chbSaveAsDefault = new QCheckBox(Tr(edituitext::SaveAsDefault, language), this);
    btOk = new QPushButton(Tr(edituitext::Confirm, language), this);
    btCancel = new QPushButton(Tr(edituitext::Cancel, language), this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(group, 0, 0, 1, 3);
    grid->addWidget(label, 1, 0);
    grid->addWidget(Edit1, 1, 1);
    grid->addWidget(btSelect, 1, 2);
    grid->addWidget(CheckBox1, 2, 0, 1, 2);
    grid->addWidget(chbSaveAsDefault, 3, 0, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);
    grid->addLayout(buttons, 4, 0, 1, 3);

    connect(btOk, &QPushButton::clicked, this, &TVersionControlFrm::btOkClick);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btSelect, &QPushButton::clicked, this, &TVersionControlFrm::btSelectClick);
    // A late lookup answer never replaces a folder set by SetCheckoutPath or the Select dialog,
    // and an empty answer leaves the text Init showed.
    connect(&FPathWatcher, &QFutureWatcher<QString>::finished, this, [this] {
        const QString path = FPathWatcher.result();
        if (!FPathChosen && !path.isEmpty())
            Edit1->setText(path);
    });
}

TVersionControlFrm::~TVersionControlFrm()
{
    // A run stops after its current file and the folder's lookup at once, on their own; what
    // they report after this goes nowhere.
    FCancel->cancel();
}

// A new record set is built from FIniFilePath on each call; each run and the folder lookup capture
// their own by value.
TCheckoutRecords TVersionControlFrm::records() const
{
    return TCheckoutRecords(FIniFilePath);
}

QList<VersionFile> TVersionControlFrm::files() const
{
    QList<VersionFile> out;
    // Keys and names pair by index: keys {"12", " 7 "} with names {"a.prt"} give {12, "a.prt"} and
    // {7, ""}, because value() gives an empty name past the end; a key that is not a number gives
    // 0 from toLongLong.
    for (qsizetype i = 0; i < FKeysStr.size(); ++i)
        out.append({FKeysStr[i].trimmed().toLongLong(), FNamesStr.value(i).trimmed()});
    return out;
}

void TVersionControlFrm::Init(const QStringList &KeysStr, const QStringList &NamesStr)
{
    TClientConfigX &config = ClientConfig();
    FLastCheckoutPath = config.LastCheckoutPath();
    FFileRoot = config.WorkRoot();
    FKeysStr = KeysStr;
    FNamesStr = NamesStr;
    FOtherForm = nullptr;
    FRefresh = nullptr;
    // Shown at once while the server lookup runs; the lookup's answer may replace it.
    Edit1->setText(FLastCheckoutPath.isEmpty() ? FFileRoot : FLastCheckoutPath);
    const std::int64_t first = files().isEmpty() ? 0 : files().first().key;
    // Plain copies are captured so the worker reads no member of the window.
    const QString last = FLastCheckoutPath, root = FFileRoot;
    const TCheckoutRecords recs = records();
    const THS_Language language = FHS_Language;
    // The lookup's clients carry the window's cancel token, so the destructor's cancel reaches
    // them too.
    FPathWatcher.setFuture(QtConcurrent::run([first, last, root, recs, language, cancel = FCancel] {
        TVersionControl vc(language, recs);
        vc.MakeClient = [cancel](int readTimeoutMs) {
            auto client = ConfigClientFactory()(readTimeoutMs);
            client->Cancel = cancel;
            return client;
        };
        return vc.DefaultCheckoutFolder(first, last, root);
    }));
    raise();
    activateWindow();
}

void TVersionControlFrm::SetHandle(std::function<void(const QString &, const QString &)> receiver,
                                   std::function<void()> refresh)
{
    // Init resets both to null, so this must be called after Init to take effect.
    FOtherForm = std::move(receiver);
    FRefresh = std::move(refresh);
}

void TVersionControlFrm::SetCheckoutPath(const QString &Path)
{
    // Marks the folder as chosen so the lookup's later answer does not overwrite it.
    FPathChosen = true;
    Edit1->setText(Path);
}

void TVersionControlFrm::SaveAsDefault(const QString &Path)
{
    TClientConfigX &config = ClientConfig();
    config.SetLastCheckoutPath(Path);
    config.Save();
}

// A receiver set by SetHandle wins over the monitor; with neither, the line is dropped.
void TVersionControlFrm::line(const QString &name, const QString &text)
{
    if (FOtherForm)
        FOtherForm(name, text);
    else if (PHintFrm)
        PHintFrm->AddLog(name, text);
}

void TVersionControlFrm::startRun(std::function<QList<VersionResult>(TVersionControl &)> run)
{
    const TCheckoutRecords recs = records();
    const THS_Language language = FHS_Language;
    auto cancel = FCancel;
    // The worker holds questions by capture, so the object vc.Questions points at lives as long as
    // the run.
    auto questions = TWindowQuestions::Create(this, FPrompts, Tr(edittext::Hint, language), language);
    // Copies are taken now, so changing OpenFile or OpenFolder later does not reach a run already
    // started.
    auto openFile = OpenFile, openFolder = OpenFolder;
    // The worker reports and asks only through the window's hand-over: it may outlive the window.
    const HandOffTarget window(this);
    FWatcher.setFuture(QtConcurrent::run([window, questions, recs, language, cancel, openFile, openFolder, run] {
        TVersionControl vc(language, recs);
        vc.Cancel = cancel;
        vc.Questions = questions.get();
        vc.OpenFile = openFile;
        vc.OpenFolder = openFolder;
        vc.OnProgress = [window](const QString &name, const QString &text) {
            window.post([name, text](TVersionControlFrm &w) { w.line(name, text); });
        };
        QList<VersionResult> results = run(vc);
        // After the lines, through the same hand-over: the end never overtakes a line.
        window.post([results](TVersionControlFrm &w) { w.runOver(results); });
        return results;
    }));
}

void TVersionControlFrm::runOver(const QList<VersionResult> &results)
{
    // Set first, so Running() is false from here on.
    FOver = true;
    // True when any file's result is ok; an empty result list gives false.
    bool succeeded = false;
    for (const VersionResult &r : results)
        succeeded = succeeded || r.ok;
    // The refresh runs before the receivers are dropped; once they are cleared, a later run's
    // lines go to the monitor unless SetHandle is called again.
    if (FRefresh)
        FRefresh();
    FOtherForm = nullptr;
    FRefresh = nullptr;
    Q_EMIT runFinished(succeeded);
    close();
}

void TVersionControlFrm::btOkClick()
{
    if (Running())
        return;
    FStarted = true;
    // The monitor is brought up only when it is where the lines will go.
    if (!FOtherForm && PHintFrm)
        PHintFrm->ShowAtEnd();
    const QString folder = Edit1->text().trimmed();
    // The folder becomes the default before the run, whether or not the check-out then succeeds.
    if (chbSaveAsDefault->isChecked())
        SaveAsDefault(folder);
    const TVersionControl::CheckoutOptions options{folder, RadioButton2->isChecked(), CheckBox1->isChecked()};
    const QList<VersionFile> list = files();
    // The dialog hides during the run; runOver closes it at the end.
    hide();
    startRun([list, options](TVersionControl &vc) { return vc.CheckOut(list, options); });
}

void TVersionControlFrm::btSelectClick()
{
    // The dialog opens non-modal and deletes itself when closed; the chosen folder gets a trailing
    // separator and counts as chosen, as with SetCheckoutPath.
    auto *dialog = new QFileDialog(this, Tr(edituitext::SelFolder, FHS_Language), Edit1->text());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        FPathChosen = true;
        Edit1->setText(IncludeTrailingSeparator(folder));
        raise();
        activateWindow();
    });
    dialog->open();
}

void TVersionControlFrm::CancelCheckout()
{
    // A call while a run is on is ignored; the run starts at once, without showing the dialog.
    if (Running())
        return;
    FStarted = true;
    const QList<VersionFile> list = files();
    startRun([list](TVersionControl &vc) { return vc.CancelCheckout(list); });
}

void TVersionControlFrm::BathCheckin()
{
    if (Running())
        return;
    FStarted = true;
    const QList<VersionFile> list = files();
    startRun([list](TVersionControl &vc) { return vc.BathCheckin(list); });
}

} // namespace ov
