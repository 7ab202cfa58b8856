/*
 * Takes a file name, then uploads the pages given by the page provider on a worker thread, either
 * as JPEG files or as one searchable PDF. On a click, btnUploadClick collects the page paths on
 * the dialog's thread and copies every value the worker needs. The worker posts progress,
 * recognition and link failures back through a HandOffTarget. It always ends by posting RunOver,
 * which stores the result and keys and accepts the dialog. FUploaded is false only while a run is
 * going. Both btnUploadClick and reject read it, so a second run cannot start and closing turns
 * into cancelling.
 */
#include "capture/TwainUploadFrm.h"

#include "platform/HandOff.h"
#include "uikit/UiKit.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

namespace ov {

namespace {

// Each text is a Chinese/English pair, and Tr picks one of them by FHS_Language.
constexpr BiText kFileName{"文件名称： ", "File name: "};
constexpr BiText kFormat{"文件格式为JPG", "JPG file format"};
constexpr BiText kFormatPdf{"文件格式为PDF", "PDF file format"};
constexpr BiText kUpload{"上传", "Upload"};
constexpr BiText kHint{"提示", "Hint"};
constexpr BiText kStopping{"正在停止上传...", "Stopping the upload ..."};

} // namespace

// The dialog has no parent, so whoever creates it must delete it. Its language comes from the
// upload target.
TTwainUploadFrm::TTwainUploadFrm(ShellPrompts &prompts, const ScanUploadTarget &server)
    : QDialog(nullptr), FPrompts(prompts), FServer(server), FHS_Language(server.language)
{
    setObjectName(QStringLiteral("TwainUploadFrm"));
    setWindowTitle(Tr(WLS_UploadCaption, FHS_Language));
    QFont font(IsChinese(FHS_Language) ? QStringLiteral("宋体") : QStringLiteral("Arial"));
    font.setPointSize(9);
    setFont(font);
    // The size is fixed because every child below is placed at absolute coordinates that fit
    // 435x174.
    setFixedSize(435, 174);
    setModal(true);

    Label1 = new QLabel(Tr(kFileName, FHS_Language), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(24, 24, 90, 22);
    edtFileName = new QLineEdit(this);
    edtFileName->setObjectName(QStringLiteral("edtFileName"));
    edtFileName->setGeometry(116, 22, 200, 24);
    Label2 = new QLabel(Tr(kFormat, FHS_Language), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(324, 24, 105, 22);
    lblHint = new QLabel(this);
    lblHint->setObjectName(QStringLiteral("lblHint"));
    lblHint->setGeometry(24, 62, 390, 22);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(24, 90, 390, 18);
    // The bar shows a percentage both while uploading and while recognising.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    btnUpload = new QPushButton(Tr(kUpload, FHS_Language), this);
    btnUpload->setObjectName(QStringLiteral("btnUpload"));
    btnUpload->setGeometry(170, 126, 95, 28);
    // As the default button, Upload is triggered by Enter in the name field.
    btnUpload->setDefault(true);
    connect(btnUpload, &QPushButton::clicked, this, &TTwainUploadFrm::btnUploadClick);

    // Centres the dialog on the primary screen's available area. With no screen, it stays where Qt
    // puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Must be called before the click, because btnUploadClick copies FPdf and FPdfOptions when the run
// starts. The options' language is replaced by the dialog's own language.
void TTwainUploadFrm::SetSearchablePdf(const ScanPdfOptions &options)
{
    FPdf = true;
    FPdfOptions = options;
    FPdfOptions.language = FHS_Language;
    Label2->setText(Tr(kFormatPdf, FHS_Language));
}

TTwainUploadFrm::~TTwainUploadFrm()
{
    // The run ends on its own; what it reports after this goes nowhere.
    if (FStop)
        FStop->cancel();
}

void TTwainUploadFrm::btnUploadClick()
{
    // Ignored when there is no page provider, or while a run is going (FUploaded false). FUploaded
    // starts true, so the first click goes through.
    if (!FDoUpladTwainFile || !FUploaded)
        return;
    // Keys from an earlier run are cleared on every attempt, including one the name check rejects.
    FKeyList.clear();
    const QString name = edtFileName->text();
    // A non-empty return is the reason the typed name is refused. The run does not start, and the
    // focus goes back to the field.
    const QString bad = CheckTypedName(name, FHS_Language);
    if (!bad.isEmpty()) {
        FPrompts.show(this, ShellPrompts::Information, Tr(kHint, FHS_Language), bad);
        edtFileName->setFocus();
        return;
    }
    // The pages are asked for here, on the window's thread; the worker gets them as a list.
    QStringList files;
    int owner = 0, all = 0;
    std::int64_t folder = 0;
    // Asks for pages 0, 1, 2, … until the provider returns false. For example, three pages give
    // three paths and a false at k = 3. owner and folder keep whatever the provider last wrote. If
    // the provider returns false at once, the list is empty and the run still starts.
    for (int k = 0;; ++k) {
        QString file;
        if (!FDoUpladTwainFile(k, owner, folder, all, file))
            break;
        files << file;
    }
    // From here until RunOver, clicks are ignored and reject cancels instead of closing.
    FUploaded = false;
    btnUpload->setEnabled(false);
    lblHint->setText(Tr(WLS_Uploading, FHS_Language));
    ProgressBar1->setValue(0);
    ScanUploadTarget target = FServer;
    target.ownerId = owner;
    target.folderId = folder;
    target.arcId = FArcId2;
    FStop = CancelToken::Create();
    // The lambda runs on another thread, so it captures copies of the token, the flag and the
    // options and never reads the dialog's members.
    const std::shared_ptr<CancelToken> stop = FStop;
    // The worker has its own copies and reports only through the dialog's hand-over: it may
    // outlive the dialog.
    const HandOffTarget window(this);
    const bool pdf = FPdf;
    const ScanPdfOptions pdfOptions = FPdfOptions;
    (void)QtConcurrent::run([window, target, files, name, stop, pdf, pdfOptions] {
        ScanUploadEvents events;
        events.progress = [window, pdf](int position) {
            // In PDF mode, progress after recognition puts the uploading hint back in place of the
            // recognition text.
            window.post([position, pdf](TTwainUploadFrm &w) {
                // After the recognition the bar is the upload's again.
                if (pdf)
                    w.lblHint->setText(Tr(WLS_Uploading, w.FHS_Language));
                w.ProgressBar1->setValue(position);
            });
        };
        // The link failure's arguments are not used; the user sees one fixed message.
        events.linkFailed = [window](std::int64_t, const QString &) {
            window.post([](TTwainUploadFrm &w) {
                w.FPrompts.show(&w, ShellPrompts::Error, Tr(kHint, w.FHS_Language),
                                Tr(WLS_ArcLinkFailed, w.FHS_Language));
            });
        };
        // The page being recognised and how far, on the hint line and the bar.
        events.recognizing = [window](int k, int count, int percent) {
            window.post([k, count, percent](TTwainUploadFrm &w) {
                w.lblHint->setText(Tr(WLS_Recognizing, w.FHS_Language).arg(k + 1).arg(count));
                // Spreads the recognition over the whole bar. For page k = 1 of count = 4 at 50 %,
                // (100 + 50) / 4 = 37.
                w.ProgressBar1->setValue((k * 100 + percent) / count);
            });
        };
        const ScanUploadResult result = pdf ? RunScanPdfUpload(target, files, name, pdfOptions, events, stop)
                                            : RunScanUpload(target, files, name, events, stop);
        // The worker's last post. It carries the result whether the run finished, failed or was
        // cancelled.
        window.post([result](TTwainUploadFrm &w) { w.RunOver(result); });
    });
}

void TTwainUploadFrm::RunOver(const ScanUploadResult &result)
{
    FResult = result;
    for (std::int64_t key : result.keys)
        FKeyList << QString::number(key);
    lblHint->setText(result.hint);
    // Dropping the token means a later reject or destruction has nothing left to cancel.
    FStop.reset();
    FUploaded = true;
    FIsOver = true;
    btnUpload->setEnabled(true);
    // accept emits finished, which the capture window uses to take the keys and result.
    accept();
}

void TTwainUploadFrm::reject()
{
    // Closing during a run (Escape or the close button) only cancels. The dialog stays open until
    // RunOver accepts it.
    if (!FUploaded) {
        // The run stops at once; the dialog goes when it has.
        if (FStop)
            FStop->cancel();
        lblHint->setText(Tr(kStopping, FHS_Language));
        return;
    }
    QDialog::reject();
}

} // namespace ov
