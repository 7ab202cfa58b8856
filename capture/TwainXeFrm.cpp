/*
 * Capture window that gets pages from scanners or a camera, shows and edits them, and uploads
 * them. Scanners are listed on a worker, cameras by VideoInit, and FillSources puts both in one
 * source combo, scanners first, each tagged by kind. A scan runs on a worker through StartScan:
 * each page file is written there, then posted to PageArrived, and ScanOver is posted at the end.
 * Camera pages come from the live frame through PageHandler. The picture tools act on FCurrentBmp
 * and write changes back into FPages. Upload opens a TTwainUploadFrm, and UploadOver drops the
 * pages the server stored and keeps the rest for another try.
 */
#include "capture/TwainXeFrm.h"

#include "capture/TwainUploadFrm.h"
#include "foundation/ClientConfig.h"
#include "platform/Camera.h"
#include "platform/HandOff.h"
#include "uikit/UiKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

namespace ov {

namespace {

// With QtWarningMsg as the default level, the qCInfo lines below print only when logging rules
// enable info for this category.
Q_LOGGING_CATEGORY(lcCaptureWindow, "ov.capture.window", QtWarningMsg)

constexpr BiText kAcquire{"  开始扫描  ", "Acquire"};
constexpr BiText kSaveUpload{"保存并上传文件    ", "Save and upload"};
constexpr BiText kCancel{"取消  ", "Cancel"};
constexpr BiText kSelectSource{"选择扫描仪...", "Select scanner..."};
constexpr BiText kSelectSize{"选择尺寸...", "Select size..."};
constexpr BiText kHint{"提示", "Hint"};
constexpr BiText kSearchablePdfTip{"所有页面上传为一个 PDF 文件，并识别其中的文字（中文和英文），以便搜索",
                                   "Upload all pages as one PDF file with their text recognised (Chinese and "
                                   "English), so that it can be searched"};
// The configuration's items of the choice and of the recognition's languages (Tesseract's names).
constexpr char kSearchablePdfKey[] = "ScanSearchablePdf";
// Read in UploadPages. When it is empty, ScanPdfOptions keeps its own default languages.
constexpr char kOcrLanguagesKey[] = "ScanOcrLanguages";
constexpr BiText kTake{"拍照", "Take"};
constexpr BiText kLive{"实时", "Live"};
constexpr BiText kTurnLeft{"向左旋转", "Turn left"};
constexpr BiText kTurnRight{"向右旋转", "Turn right"};
constexpr BiText kActualSize{"实际大小", "Actual size"};
constexpr BiText kFitWidth{"适合宽度", "Fit to width"};
constexpr BiText kFitHeight{"适合高度", "Fit to height"};
constexpr BiText kPrevious{"上一页", "Previous page"};
constexpr BiText kNext{"下一页", "Next page"};
constexpr BiText kFlatbed{"平板", "Flatbed"};
constexpr BiText kFeeder{"进纸器", "Feeder"};
constexpr BiText kColor{"彩色", "Color"};
constexpr BiText kGray{"灰度", "Gray"};
// The first entry of each setting: the scanner's own value.
constexpr BiText kSourceDefault{"默认来源", "Any source"};
constexpr BiText kResolutionDefault{"默认分辨率", "Any dpi"};
constexpr BiText kModeDefault{"默认颜色", "Any colour"};
constexpr BiText kScanning{"正在扫描第%1页...", "Scanning page %1 ..."};
constexpr BiText kScanCancel{"停止扫描", "Stop scanning"};
constexpr BiText kScanFailed{"扫描失败：", "The scan failed: "};
constexpr BiText kNoDevice{"没有发现扫描仪或摄像头", "No scanner or camera found"};
constexpr BiText kListing{"正在查找扫描仪...", "Looking for scanners ..."};
constexpr BiText kCameraFailed{"摄像头无法打开：", "The camera cannot be opened: "};
constexpr BiText kPageFailed{"页面无法保存：", "The page cannot be kept: "};
constexpr BiText kPagesKept{"没有上传的页面留在窗口中，可以再次上传。",
                            "The pages not uploaded stay here to be uploaded again."};

// How long the watermark may take: it only decides whether its button shows.
constexpr int kWatermarkTimeoutMs = 600;

// The caller adds the button to a layout. Auto-raise gives the flat look of a toolbar button.
QToolButton *toolButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setAutoRaise(true);
    return b;
}

// The width of a size entry "width*height"; 0 when it is not a number.
int widthOf(const QString &entry)
{
    bool ok = false;
    // Takes the text before the first '*'. For example, "1280*720" gives 1280, and "abc*1" gives 0
    // because toInt fails.
    const int w = entry.section(QLatin1Char('*'), 0, 0).toInt(&ok);
    return ok ? w : 0;
}

} // namespace

// ---- the live picture ----

void TPaintFrm::SetFrame(const QImage &frame)
{
    // A null image is allowed: paintEvent then leaves the area plain white.
    FFrame = frame;
    update();
}

// Scales the frame down to fit the area while keeping its proportions. It never scales up. For
// example, a 640x480 frame in a 320x240 area gives rw = 641/321 ≈ 1.997 and rh = 481/241 ≈ 1.996.
// Since rh < rw, the result is 320 wide and 480/1.997 ≈ 240 high. The +1 terms keep the division
// finite when the area has zero size.
QRect TPaintFrm::FrameRect(const QSize &frame, const QSize &area)
{
    const int w = frame.width(), h = frame.height(), W = area.width(), H = area.height();
    const double rw = double(w + 1) / double(W + 1);
    const double rh = double(h + 1) / double(H + 1);
    // Both ratios at or below 1 mean the frame already fits, so it is drawn at its natural size at
    // the top left. For example, 100x50 in 200x200.
    if (rw <= 1 && rh <= 1)
        return QRect(0, 0, w, h);
    // Rounded half to even, the default floating-point rounding.
    if (rh >= rw)
        return QRect(0, 0, int(std::nearbyint(w / rh)), H);
    return QRect(0, 0, W, int(std::nearbyint(h / rw)));
}

void TPaintFrm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Filling first makes the part not covered by the frame, or the whole area when there is no
    // frame yet, white.
    p.fillRect(rect(), Qt::white);
    if (!FFrame.isNull())
        p.drawImage(FrameRect(FFrame.size(), size()), FFrame);
}

// ---- the window ----

TTwainXeFrm::TTwainXeFrm(QWidget *owner, Scanner &scanner, Camera &camera, ShellPrompts &prompts)
    : QWidget(owner, Qt::Window), FScanner(scanner), FVideoX(camera), FPrompts(prompts),
      FHS_Language(ClientConfig().SysLanguage() == HSL_CN ? HSL_CN : HSL_ENG)
{
    setObjectName(QStringLiteral("TwainXeFrm"));
    // Closing only hides the window; the object and its pages survive until the owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(858, 693);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);

    plUpload = new QWidget(this);
    plUpload->setObjectName(QStringLiteral("plUpload"));
    auto *top = new QHBoxLayout(plUpload);
    top->setContentsMargins(8, 6, 8, 6);
    auto bigButton = [this](const char *name) {
        QToolButton *b = toolButton(plUpload, name, QString());
        QFont f = b->font();
        f.setPointSize(12);
        b->setFont(f);
        b->setMinimumHeight(40);
        return b;
    };
    sptAcquire = bigButton("sptAcquire");
    spbSaveUpload = bigButton("spbSaveUpload");
    spbCancel = bigButton("spbCancel");
    top->addWidget(sptAcquire);
    top->addWidget(spbSaveUpload);
    top->addWidget(spbCancel);
    top->addSpacing(12);
    chbSearchablePdf = new QCheckBox(plUpload);
    chbSearchablePdf->setObjectName(QStringLiteral("chbSearchablePdf"));
    // The check box starts from the saved choice; only the value "1" counts as checked.
    chbSearchablePdf->setChecked(ClientConfig().GetValueEx(QLatin1String(kSearchablePdfKey)) == QLatin1String("1"));
    top->addWidget(chbSearchablePdf);
    top->addStretch();
    plUpload->hide();
    outer->addWidget(plUpload);

    auto *tools = new QWidget(this);
    auto *row = new QHBoxLayout(tools);
    // The second row holds the picture tools, so that both rows fit the window's width.
    auto *tools2 = new QWidget(this);
    auto *row2 = new QHBoxLayout(tools2);
    row2->setContentsMargins(8, 0, 8, 0);
    row2->setSpacing(4);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    cbTwainSource = new QComboBox(tools);
    cbTwainSource->setObjectName(QStringLiteral("cbTwainSource"));
    cbTwainSource->setMinimumWidth(150);
    cbTwainSource->setMaximumWidth(200);
    cbTwainSource->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbTwainSource->setMinimumContentsLength(14);
    cbTwainSource->setPlaceholderText(Tr(kSelectSource, FHS_Language));
    row->addWidget(cbTwainSource);
    chbShowUI = new QCheckBox(tools);
    chbShowUI->setObjectName(QStringLiteral("chbShowUI"));
    chbShowUI->setChecked(true);
    // Hidden until a scanner is chosen in cbTwainSourceChange. It starts checked, so the three
    // scan setting combos show with it.
    chbShowUI->hide();
    row->addWidget(chbShowUI);
    cbScanSource = new QComboBox(tools);
    cbScanSource->setObjectName(QStringLiteral("cbScanSource"));
    cbScanResolution = new QComboBox(tools);
    cbScanResolution->setObjectName(QStringLiteral("cbScanResolution"));
    cbScanMode = new QComboBox(tools);
    cbScanMode->setObjectName(QStringLiteral("cbScanMode"));
    // These stay hidden until a scanner source is chosen and chbShowUI is checked.
    for (QComboBox *c : {cbScanSource, cbScanResolution, cbScanMode}) {
        c->hide();
        row->addWidget(c);
    }
    tbVideoPause = toolButton(tools, "tbVideoPause", QString());
    tbVideoPause->hide();
    row->addWidget(tbVideoPause);
    tbLeft = toolButton(tools, "tbLeft", QStringLiteral("↺"));
    tbRight = toolButton(tools, "tbRight", QStringLiteral("↻"));
    ToolButton2 = toolButton(tools, "ToolButton2", QStringLiteral("1:1"));
    tbWi = toolButton(tools, "tbWi", QStringLiteral("↔"));
    tbHi = toolButton(tools, "tbHi", QStringLiteral("↕"));
    for (QToolButton *b : {tbLeft, tbRight, ToolButton2, tbWi, tbHi})
        row2->addWidget(b);
    tbSeparator5 = new QFrame(tools);
    tbSeparator5->setObjectName(QStringLiteral("tbSeparator5"));
    tbSeparator5->setFrameShape(QFrame::VLine);
    tbSeparator5->hide();
    row2->addWidget(tbSeparator5);
    tbUp = toolButton(tools, "tbUp", QStringLiteral("▲"));
    tbDown = toolButton(tools, "tbDown", QStringLiteral("▼"));
    tbAddWatemark = toolButton(tools, "tbAddWatemark", QString());
    tbSaveAs = toolButton(tools, "tbSaveAs", QString());
    for (QToolButton *b : {tbUp, tbDown, tbAddWatemark, tbSaveAs}) {
        b->hide();
        row2->addWidget(b);
    }
    // Enabled once the first page arrives in PageArrived. It becomes visible only when a watermark
    // image was fetched.
    tbAddWatemark->setEnabled(false);
    cbVideoSize = new QComboBox(tools);
    cbVideoSize->setObjectName(QStringLiteral("cbVideoSize"));
    cbVideoSize->setPlaceholderText(Tr(kSelectSize, FHS_Language));
    cbVideoSize->hide();
    row->addWidget(cbVideoSize);
    lblScan = new QLabel(tools);
    lblScan->setObjectName(QStringLiteral("lblScan"));
    pbScan = new QProgressBar(tools);
    pbScan->setObjectName(QStringLiteral("pbScan"));
    pbScan->setRange(0, 100);
    pbScan->setMaximumWidth(120);
    tbScanCancel = toolButton(tools, "tbScanCancel", QString());
    for (QWidget *w :
         {static_cast<QWidget *>(lblScan), static_cast<QWidget *>(pbScan), static_cast<QWidget *>(tbScanCancel)}) {
        w->hide();
        row->addWidget(w);
    }
    row->addStretch();
    row2->addStretch();
    outer->addWidget(tools);
    outer->addWidget(tools2);

    // The page and the live picture share the picture area; one of them shows at a time.
    auto *area = new QWidget(this);
    // The scroll box, the live picture and the message label all sit in cell (0,0) and overlap.
    // Which one is visible decides what the user sees.
    auto *grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    ScrollBox1 = new QScrollArea(area);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setBackgroundRole(QPalette::Base);
    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ScrollBox1->setWidget(Image1);
    // Not resizable, so Image1 keeps the size that ShowPage or the fit tools give it. The scroll
    // bars appear when that size is larger than the box.
    ScrollBox1->setWidgetResizable(false);
    // The filter lets eventFilter drag the page with the mouse.
    Image1->installEventFilter(this);
    PPaintFrm = new TPaintFrm(area);
    PPaintFrm->setObjectName(QStringLiteral("PPaintFrm"));
    PPaintFrm->hide();
    LabelVideo = new QLabel(area);
    LabelVideo->setObjectName(QStringLiteral("LabelVideo"));
    LabelVideo->setAlignment(Qt::AlignCenter);
    LabelVideo->hide();
    grid->addWidget(ScrollBox1, 0, 0);
    grid->addWidget(PPaintFrm, 0, 0);
    grid->addWidget(LabelVideo, 0, 0);
    outer->addWidget(area, 1);

    // Must run before the key loop below. The loop appends the key to each tooltip set here, and a
    // later ApplyTexts would overwrite it. It also fills the setting combos, so calling it again
    // would add duplicate entries.
    ApplyTexts();
    // Keys for the tools, named in their hints.
    const std::pair<QToolButton *, QKeySequence> keys[] = {
        {tbLeft, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {tbRight, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {tbUp, QKeySequence(Qt::Key_PageUp)},
        {tbDown, QKeySequence(Qt::Key_PageDown)},
        {tbAddWatemark, QKeySequence(Qt::CTRL | Qt::Key_M)},
        {ToolButton2, QKeySequence(Qt::CTRL | Qt::Key_0)},
    };
    for (const auto &[button, key] : keys) {
        button->setShortcut(key);
        // For example, the turn-left tooltip ends with " (Ctrl+L)" in the platform's own notation.
        button->setToolTip(button->toolTip() + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) +
                           QLatin1Char(')'));
    }

    connect(sptAcquire, &QToolButton::clicked, this, &TTwainXeFrm::Acquire);
    connect(spbSaveUpload, &QToolButton::clicked, this, &TTwainXeFrm::Upload);
    connect(spbCancel, &QToolButton::clicked, this, &QWidget::close);
    connect(cbTwainSource, &QComboBox::activated, this, &TTwainXeFrm::cbTwainSourceChange);
    // The choice is saved at once on every toggle. A failed save is only logged.
    connect(chbSearchablePdf, &QCheckBox::toggled, this, [](bool on) {
        TClientConfigX &config = ClientConfig();
        config.SetValueEx(QLatin1String(kSearchablePdfKey), on ? QStringLiteral("1") : QStringLiteral("0"));
        if (!config.Save())
            qCWarning(lcCaptureWindow) << "the choice of one PDF file is not saved:" << config.SaveError();
    });
    connect(chbShowUI, &QCheckBox::toggled, this, [this](bool on) {
        // chbShowUI is visible only for a scanner source, so toggling it never shows the scan
        // settings while a camera is chosen.
        for (QComboBox *c : {cbScanSource, cbScanResolution, cbScanMode})
            c->setVisible(on && !FIsVideo && chbShowUI->isVisible());
    });
    connect(cbVideoSize, &QComboBox::activated, this, &TTwainXeFrm::cbVideoSizeChange);
    connect(tbVideoPause, &QToolButton::clicked, this, &TTwainXeFrm::tbVideoPauseClick);
    connect(tbLeft, &QToolButton::clicked, this, [this] { Turn(true); });
    connect(tbRight, &QToolButton::clicked, this, [this] { Turn(false); });
    connect(ToolButton2, &QToolButton::clicked, this, &TTwainXeFrm::ToolButton2Click);
    connect(tbWi, &QToolButton::clicked, this, &TTwainXeFrm::tbWiClick);
    connect(tbHi, &QToolButton::clicked, this, &TTwainXeFrm::tbHiClick);
    connect(tbUp, &QToolButton::clicked, this, &TTwainXeFrm::tbUpClick);
    connect(tbDown, &QToolButton::clicked, this, &TTwainXeFrm::tbDownClick);
    connect(tbAddWatemark, &QToolButton::clicked, this, &TTwainXeFrm::tbAddWatemarkClick);
    connect(tbSaveAs, &QToolButton::clicked, this, &TTwainXeFrm::tbSaveAsClick);
    // This only signals the running scan. All cleanup waits for ScanOver, which the worker posts
    // when the scanner returns.
    connect(tbScanCancel, &QToolButton::clicked, this, [this] {
        if (FScanStop)
            FScanStop->cancel();
    });

    // The scanners may take seconds to answer: they are listed on a worker.
    Scanner *s = &FScanner;
    // The worker captures the Scanner and not the window, so it touches no widget. The second
    // callable takes the finished list.
    RunInBackground(
        this, [s] { return s->devices(); },
        [this](const QList<ScannerDevice> &list) {
            FTwainList = list;
            FDevicesListed = true;
            qCInfo(lcCaptureWindow) << "scanners listed:" << list.size();
            FillSources();
            Q_EMIT devicesListed();
            // An Acquire pressed before the list was here is carried out now.
            if (FAcquireWhenListed) {
                FAcquireWhenListed = false;
                Acquire();
            }
        });
    const ScanUploadTarget server = ScanUploadTargetFromConfig(ClientConfig(), 0, 0, 0);
    // The watermark is looked up with a short timeout, and its button becomes visible only if an
    // image came back.
    RunInBackground(
        this, [server] { return FetchWatermark(server, kWatermarkTimeoutMs); },
        [this](const QImage &mark) {
            FWatermark = mark;
            FWatermarkFetched = true;
            tbAddWatemark->setVisible(!mark.isNull());
        });

    // The window is centred on its owner's top-level window.
    if (owner) {
        const QRect r = owner->window()->frameGeometry();
        move(r.center() - rect().center());
    }
}

TTwainXeFrm::~TTwainXeFrm()
{
    // A scan still running ends on its own and keeps the pages' folder until then; what it
    // reports after this goes nowhere.
    if (FScanStop)
        FScanStop->cancel();
    // Disconnecting before stopping keeps late frames from reaching a window that is being
    // destroyed.
    FVideoX.disconnect(this);
    FVideoX.stop();
    // An upload dialog still open has no parent, so the window deletes it here.
    delete FUploadFrm;
}

void TTwainXeFrm::ApplyTexts()
{
    setWindowTitle(Tr(WLS_Caption, FHS_Language));
    setFont(WindowFont(FHS_Language));
    sptAcquire->setText(Tr(kAcquire, FHS_Language));
    spbSaveUpload->setText(Tr(kSaveUpload, FHS_Language));
    spbCancel->setText(Tr(kCancel, FHS_Language));
    chbShowUI->setText(Tr(WLS_ShowUI, FHS_Language));
    chbSearchablePdf->setText(Tr(WLS_SearchablePdf, FHS_Language));
    chbSearchablePdf->setToolTip(Tr(kSearchablePdfTip, FHS_Language));
    chbShowUI->setToolTip(Tr(WLS_ShowUI, FHS_Language));
    tbSaveAs->setText(Tr(WLS_SaveAs, FHS_Language));
    tbSaveAs->setToolTip(Tr(WLS_SaveAs, FHS_Language));
    tbAddWatemark->setText(Tr(WLS_AddWatermark, FHS_Language));
    tbAddWatemark->setToolTip(Tr(WLS_AddWatermark, FHS_Language));
    tbVideoPause->setText(Tr(kTake, FHS_Language));
    tbLeft->setToolTip(Tr(kTurnLeft, FHS_Language));
    tbRight->setToolTip(Tr(kTurnRight, FHS_Language));
    ToolButton2->setToolTip(Tr(kActualSize, FHS_Language));
    tbWi->setToolTip(Tr(kFitWidth, FHS_Language));
    tbHi->setToolTip(Tr(kFitHeight, FHS_Language));
    tbUp->setToolTip(Tr(kPrevious, FHS_Language));
    tbDown->setToolTip(Tr(kNext, FHS_Language));
    tbScanCancel->setText(Tr(kScanCancel, FHS_Language));
    // Each entry's data is the enum value that CurrentScanSettings casts back.
    cbScanSource->addItem(Tr(kSourceDefault, FHS_Language), int(ScanSettings::Source::Default));
    cbScanSource->addItem(Tr(kFlatbed, FHS_Language), int(ScanSettings::Source::Flatbed));
    cbScanSource->addItem(Tr(kFeeder, FHS_Language), int(ScanSettings::Source::Feeder));
    // 0 dpi stands for the scanner's own resolution, as the first entry of each setting does.
    cbScanResolution->addItem(Tr(kResolutionDefault, FHS_Language), 0);
    for (int dpi : {75, 100, 150, 200, 300, 600})
        cbScanResolution->addItem(QStringLiteral("%1 dpi").arg(dpi), dpi);
    cbScanMode->addItem(Tr(kModeDefault, FHS_Language), int(ScanSettings::Mode::Default));
    cbScanMode->addItem(Tr(kColor, FHS_Language), int(ScanSettings::Mode::Color));
    cbScanMode->addItem(Tr(kGray, FHS_Language), int(ScanSettings::Mode::Gray));
    LabelVideo->setText(Tr(kListing, FHS_Language));
}

void TTwainXeFrm::ShowMessage(const BiText &text)
{
    FPrompts.show(this, ShellPrompts::Information, Tr(kHint, FHS_Language), Tr(text, FHS_Language));
}

void TTwainXeFrm::VideoInit()
{
    // Refilling clears the source combo, so any choice made before is lost.
    FVideoDeviceList = FVideoX.devices();
    FillSources();
}

void TTwainXeFrm::FillSources()
{
    cbTwainSource->clear();
    for (const ScannerDevice &d : std::as_const(FTwainList))
        cbTwainSource->addItem(d.label == d.name ? d.name : d.label + QStringLiteral(" (") + d.name + QLatin1Char(')'),
                               int(TagScanner));
    for (const QString &name : std::as_const(FVideoDeviceList))
        cbTwainSource->addItem(name, int(TagCamera));
    // No source is selected, so the user must pick one. Acquire picks it automatically when there
    // is only one.
    cbTwainSource->setCurrentIndex(-1);
    ShowNoDevice();
}

void TTwainXeFrm::ShowNoDevice()
{
    // Said in the picture area, so that an empty window is not a riddle.
    const bool none = FDevicesListed && cbTwainSource->count() == 0;
    if (none) {
        LabelVideo->setText(Tr(kNoDevice, FHS_Language));
        LabelVideo->show();
    } else if (LabelVideo->text() == Tr(kNoDevice, FHS_Language) || LabelVideo->text() == Tr(kListing, FHS_Language)) {
        LabelVideo->hide();
    }
}

void TTwainXeFrm::cbTwainSourceChange()
{
    // Called when the user picks a source, and by Acquire when it selects the only source.
    const int i = cbTwainSource->currentIndex();
    if (i < 0)
        return;
    if (cbTwainSource->itemData(i).toInt() == TagCamera) {
        FIsVideo = true;
        chbShowUI->hide();
        for (QComboBox *c : {cbScanSource, cbScanResolution, cbScanMode})
            c->hide();
        tbVideoPause->show();
        FVideoActivated = false;
        StartCamera();
        // True only if the camera really started. Acquire uses this to decide whether to try
        // starting it again.
        FVideoActivated = FVideoX.isRunning();
    } else {
        FIsVideo = false;
        tbVideoPause->hide();
        cbVideoSize->hide();
        chbShowUI->show();
        for (QComboBox *c : {cbScanSource, cbScanResolution, cbScanMode})
            c->setVisible(chbShowUI->isChecked());
        PPaintFrm->hide();
        PPaintFrm->SetFrame(QImage());
        ScrollBox1->show();
        // Disconnecting first keeps frames from arriving after the camera is stopped and the live
        // picture is cleared.
        FVideoX.disconnect(this);
        FVideoX.stop();
    }
}

void TTwainXeFrm::StartCamera()
{
    const int i = cbTwainSource->currentIndex();
    if (i < 0)
        return;
    ScrollBox1->hide();
    LabelVideo->setText(Tr(WLS_TwainInit, FHS_Language));
    LabelVideo->show();
    PPaintFrm->show();
    // The camera is opened and its sizes are listed only when it is not running yet. If it is
    // already running, it is only resumed below.
    if (!FVideoX.isRunning()) {
        PPaintFrm->SetFrame(QImage());
        if (!FVideoX.start(cbTwainSource->itemText(i))) {
            LabelVideo->hide();
            FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language),
                          Tr(kCameraFailed, FHS_Language) + FVideoX.error());
            return;
        }
        cbVideoSize->clear();
        int preferred = -1;
        const QList<QSize> sizes = FVideoX.sizes();
        for (const QSize &s : sizes) {
            const QString entry = QStringLiteral("%1*%2").arg(s.width()).arg(s.height());
            // Picks the first size wider than 900. For example, from 640*480, 1280*720 and
            // 1920*1080 it picks index 1. With no such size, it stays at -1: the combo shows its
            // placeholder and the camera keeps its own size.
            if (preferred < 0 && widthOf(entry) > 900)
                preferred = int(cbVideoSize->count());
            cbVideoSize->addItem(entry);
        }
        cbVideoSize->show();
        cbVideoSize->setCurrentIndex(preferred);
        if (preferred >= 0)
            FVideoX.setSizeIndex(preferred);
        // UniqueConnection keeps repeated starts, and the reconnect in UploadOver, from delivering
        // each frame twice.
        connect(&FVideoX, &Camera::newFrame, this, &TTwainXeFrm::LivePicture, Qt::UniqueConnection);
    }
    if (FVideoX.isPaused())
        FVideoX.resume();
    LabelVideo->hide();
}

void TTwainXeFrm::cbVideoSizeChange()
{
    const int i = cbVideoSize->currentIndex();
    if (i < 0)
        return;
    // Old pictures are cleared so that no frame of the previous size stays on screen.
    PPaintFrm->SetFrame(QImage());
    Image1->clear();
    FVideoX.setSizeIndex(i);
}

void TTwainXeFrm::LivePicture()
{
    FVideoBitmap = FVideoX.frame();
    PPaintFrm->SetFrame(FVideoBitmap);
}

void TTwainXeFrm::tbVideoPauseClick()
{
    // If the camera is paused, a click goes back to the live picture. Otherwise it takes the
    // current frame as the only page.
    if (FVideoX.isPaused()) {
        ScrollBox1->hide();
        PPaintFrm->show();
        tbVideoPause->setText(Tr(kTake, FHS_Language));
        FVideoX.resume();
        return;
    }
    FVideoBitmap = FVideoX.frame();
    // No frame has arrived yet, so the click does nothing.
    if (FVideoBitmap.isNull())
        return;
    // A picture replaces whatever pages there were.
    FPages.clear(true);
    FShowNextPage = true;
    PageHandler(FVideoBitmap);
    FVideoX.pause();
    PPaintFrm->hide();
    ScrollBox1->show();
    tbVideoPause->setText(Tr(kLive, FHS_Language));
}

void TTwainXeFrm::LeaveLivePicture()
{
    // Every picture tool calls this first, so it acts on the page in the scroll box and not on the
    // live picture. The camera is paused, not stopped.
    if (FIsVideo && FVideoX.isRunning() && !FVideoX.isPaused()) {
        FVideoX.pause();
        tbVideoPause->setText(Tr(kLive, FHS_Language));
    }
    PPaintFrm->hide();
    ScrollBox1->show();
    if (LabelVideo->text() == Tr(WLS_TwainInit, FHS_Language))
        LabelVideo->hide();
}

// ---- scanning ----

void TTwainXeFrm::Acquire()
{
    // Only one scan at a time; the button stays disabled until ScanOver.
    if (FScanning)
        return;
    if (!FDevicesListed) {
        // The list is on its way; the scan starts when it is here.
        FAcquireWhenListed = true;
        LabelVideo->setText(Tr(kListing, FHS_Language));
        LabelVideo->show();
        return;
    }
    int i = cbTwainSource->currentIndex();
    if (cbTwainSource->count() == 0) {
        ShowMessage(WLS_NoFindTwain);
        return;
    }
    // A single source is selected automatically. cbTwainSourceChange is called only if it was not
    // already selected, so the camera or scanner controls still get switched. For example, with
    // index -1 and one entry, it selects 0, switches the controls, and then uses 0.
    if (cbTwainSource->count() == 1) {
        cbTwainSource->setCurrentIndex(0);
        if (i != 0)
            cbTwainSourceChange();
        i = 0;
    }
    if (i == -1) {
        ShowMessage(WLS_SelectedTwain);
        return;
    }
    // Recomputed from the entry's tag, since the source may have just been selected above.
    FIsVideo = cbTwainSource->itemData(i).toInt() == TagCamera;
    if (FIsVideo) {
        // For a camera, Acquire only starts the live picture. Pages are taken with tbVideoPause or
        // Upload.
        if (!FVideoActivated) {
            StartCamera();
            FVideoActivated = FVideoX.isRunning();
        }
        return;
    }
    PPaintFrm->hide();
    ScrollBox1->show();
    StartScan(i);
}

ScanSettings TTwainXeFrm::CurrentScanSettings(int index) const
{
    ScanSettings s;
    // FillSources adds scanners before cameras, so a scanner's combo index is also its index in
    // FTwainList. value() gives an empty device when the index is out of range.
    s.device = FTwainList.value(index).name;
    // With chbShowUI unchecked, every setting stays at the scanner's own default.
    if (chbShowUI->isChecked()) {
        s.source = ScanSettings::Source(cbScanSource->currentData().toInt());
        s.resolution = cbScanResolution->currentData().toInt();
        s.mode = ScanSettings::Mode(cbScanMode->currentData().toInt());
    }
    return s;
}

void TTwainXeFrm::StartScan(int index)
{
    FScanning = true;
    FShowNextPage = true;
    // The focus is recorded now because disabling the button below takes the focus away from it.
    FAcquireHadFocus = sptAcquire->hasFocus();
    FScanStop = CancelToken::Create();
    // Page numbers continue after the pages already held. For example, with 3 pages the first one
    // scanned is shown as page 4.
    lblScan->setText(Tr(kScanning, FHS_Language).arg(FPages.count() + 1));
    pbScan->setValue(0);
    for (QWidget *w :
         {static_cast<QWidget *>(lblScan), static_cast<QWidget *>(pbScan), static_cast<QWidget *>(tbScanCancel)})
        w->show();
    sptAcquire->setEnabled(false);
    spbSaveUpload->setEnabled(false);
    const ScanSettings settings = CurrentScanSettings(index);
    const std::shared_ptr<CancelToken> stop = FScanStop;
    Scanner *scanner = &FScanner;
    const int before = FPages.count();
    // The worker holds the pages' folder and reports only through the window's hand-over: it may
    // outlive the window (a device that is slow to see the stop), and the folder goes after it.
    const HandOffTarget window(this);
    // The worker's copy of FPagesHeld keeps the pages' folder alive for as long as it runs.
    const std::shared_ptr<const ScanPages> pages = FPagesHeld;
    (void)QtConcurrent::run([window, pages, scanner, settings, stop, before] {
        // The callbacks run on the worker. Each one reports to the window only through
        // window.post.
        const ScanResult r = scanner->scan(
            settings,
            [window, before](int page, int percent) {
                window.post([page, percent, before](TTwainXeFrm &w) {
                    // For example, with before = 3, page 0 of this scan is shown as page 4.
                    w.lblScan->setText(Tr(kScanning, w.FHS_Language).arg(before + page + 1));
                    w.pbScan->setValue(percent);
                });
            },
            [window, pages, serial = 0](const QImage &page) mutable {
                // The page file is written here, off the window's thread; the window lists it.
                const QString file = pages->incomingPath(serial++);
                QString error;
                // On a failed write the error is posted to the user and false is returned to the
                // scanner.
                if (!WritePageFile(page, file, &error)) {
                    window.post([error](TTwainXeFrm &w) {
                        w.FPrompts.show(&w, ShellPrompts::Error, Tr(kHint, w.FHS_Language),
                                        Tr(kPageFailed, w.FHS_Language) + error);
                    });
                    return false;
                }
                // adopt returns the page's index, or a negative index, which PageArrived reports
                // as an error.
                window.post([file, page](TTwainXeFrm &w) { w.PageArrived(w.FPages.adopt(file), page); });
                return true;
            },
            stop);
        // Posted once the scanner returns, whether it finished, was cancelled or failed.
        window.post([r](TTwainXeFrm &w) { w.ScanOver(r); });
    });
}

void TTwainXeFrm::ScanOver(const ScanResult &result)
{
    FScanning = false;
    // Dropping the token means a later cancel click or destructor has nothing to signal.
    FScanStop.reset();
    for (QWidget *w :
         {static_cast<QWidget *>(lblScan), static_cast<QWidget *>(pbScan), static_cast<QWidget *>(tbScanCancel)})
        w->hide();
    sptAcquire->setEnabled(true);
    spbSaveUpload->setEnabled(true);
    // Acquire lost the focus while it was disabled: it gets it back for the next page.
    if (FAcquireHadFocus)
        sptAcquire->setFocus();
    qCInfo(lcCaptureWindow).noquote() << QStringLiteral("scan finished, %1 pages").arg(FPages.count());
    Q_EMIT scanFinished();
    // The scanner's error is shown only after the controls are enabled again.
    if (!result.error.isEmpty())
        FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language), Tr(kScanFailed, FHS_Language) + result.error);
}

void TTwainXeFrm::PageHandler(const QImage &image)
{
    // Used for camera frames. FPages.add stores the image and returns its index, or a negative one
    // on failure.
    PageArrived(FPages.add(image), image);
}

void TTwainXeFrm::PageArrived(int index, const QImage &image)
{
    // A negative index means FPages could not keep the page. Its error is shown and the page is
    // skipped.
    if (index < 0) {
        FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language),
                      Tr(kPageFailed, FHS_Language) + FPages.error());
        return;
    }
    // The first page of a scan is shown; the others wait behind it.
    if (FShowNextPage) {
        FShowNextPage = false;
        FImgIndex = index;
        ShowPage(image);
    }
    tbSaveAs->show();
    tbAddWatemark->setEnabled(true);
    // Navigation appears at two pages and stays visible here. ShowKeptPages hides it again.
    if (FPages.count() > 1) {
        tbUp->show();
        tbDown->show();
        tbSeparator5->show();
    }
    // For example, at index 0 of 3 pages, Up is disabled and Down is enabled.
    tbUp->setEnabled(FImgIndex > 0);
    tbDown->setEnabled(FImgIndex < FPages.count() - 1);
}

void TTwainXeFrm::ShowPage(const QImage &page)
{
    // Every shown page counts as not stamped. Its unstamped copy is dropped and the watermark
    // button offers stamping again.
    FCurrentBmp = page;
    FUnstamped = QImage();
    tbAddWatemark->setText(Tr(WLS_AddWatermark, FHS_Language));
    Image1->setScaledContents(false);
    Image1->setPixmap(QPixmap::fromImage(page));
    // The label is sized to the page's natural size, and the scroll box scrolls it.
    Image1->resize(page.size());
    Image1->move(0, 0);
}

void TTwainXeFrm::ShowPageAt(int index)
{
    FImgIndex = index;
    tbUp->setEnabled(FImgIndex > 0);
    tbDown->setEnabled(FImgIndex < FPages.count() - 1);
    // The page is loaded from FPages, so it reflects any turning or stamping written back there.
    ShowPage(FPages.load(index));
}

// ---- picture tools ----

void TTwainXeFrm::tbUpClick()
{
    LeaveLivePicture();
    if (FImgIndex > 0)
        ShowPageAt(FImgIndex - 1);
}

void TTwainXeFrm::tbDownClick()
{
    LeaveLivePicture();
    if (FImgIndex < FPages.count() - 1)
        ShowPageAt(FImgIndex + 1);
}

void TTwainXeFrm::tbWiClick()
{
    LeaveLivePicture();
    if (FCurrentBmp.isNull() || FCurrentBmp.width() == 0)
        return;
    // Fits the page to the window width minus 20, keeping its proportions. For example, a
    // 2480x3508 page in an 858-wide window gives v = 838 and a height of 3508·838/2480 ≈ 1185.
    const int v = width() - 20;
    Image1->setScaledContents(true);
    Image1->setGeometry(10, 10, v, int(std::lround(double(FCurrentBmp.height()) * v / FCurrentBmp.width())));
}

void TTwainXeFrm::tbHiClick()
{
    LeaveLivePicture();
    if (FCurrentBmp.isNull() || FCurrentBmp.height() == 0)
        return;
    // Fits the page to the window height minus 20. For example, a 2480x3508 page in a 693-high
    // window gives v = 673 and a width of 2480·673/3508 ≈ 476.
    const int v = height() - 20;
    Image1->setScaledContents(true);
    Image1->setGeometry(10, 10, int(std::lround(double(FCurrentBmp.width()) * v / FCurrentBmp.height())), v);
}

void TTwainXeFrm::ToolButton2Click()
{
    LeaveLivePicture();
    Image1->setScaledContents(false);
    // Back to natural size, with the same 10-pixel offset that the fit tools use.
    Image1->setGeometry(10, 10, FCurrentBmp.width(), FCurrentBmp.height());
}

void TTwainXeFrm::Turn(bool left)
{
    LeaveLivePicture();
    if (FCurrentBmp.isNull())
        return;
    const QImage turned = left ? TurnLeft(FCurrentBmp) : TurnRight(FCurrentBmp);
    ShowPage(turned);
    // The turned image is written back, so the upload sends the page as it is shown.
    if (!FPages.replace(FImgIndex, turned))
        FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language),
                      Tr(kPageFailed, FHS_Language) + FPages.error());
}

void TTwainXeFrm::tbAddWatemarkClick()
{
    LeaveLivePicture();
    if (FCurrentBmp.isNull())
        return;
    // The button's text holds the state: it shows the original-picture text only while the page on
    // screen is stamped.
    if (tbAddWatemark->text() == Tr(WLS_OrigPic, FHS_Language)) {
        // Taking the watermark off brings back the page as it was before.
        const QImage original = FUnstamped.isNull() ? FPages.load(FImgIndex) : FUnstamped;
        ShowPage(original);
        FPages.replace(FImgIndex, original);
        return;
    }
    const QImage original = FCurrentBmp;
    const QImage stamped = AddWatermark(FCurrentBmp, FWatermark);
    // FUnstamped is set after ShowPage because ShowPage clears it. The button text at the end
    // comes after ShowPage for the same reason.
    ShowPage(stamped);
    FUnstamped = original;
    if (!FPages.replace(FImgIndex, stamped))
        FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language),
                      Tr(kPageFailed, FHS_Language) + FPages.error());
    tbAddWatemark->setText(Tr(WLS_OrigPic, FHS_Language));
}

void TTwainXeFrm::tbSaveAsClick()
{
    LeaveLivePicture();
    if (FCurrentBmp.isNull())
        return;
    auto *dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("jpg"));
    dialog->setNameFilters({QStringLiteral("JPEG Image File (*.jpg)"), QStringLiteral("Bitmaps (*.bmp)")});
    // The image is copied when the dialog opens, so later turning or stamping does not change what
    // gets saved.
    const QImage page = FCurrentBmp;
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, page](const QString &file) {
        // The format follows the chosen filter, not the file name's suffix.
        const bool jpeg = dialog->selectedNameFilter().startsWith(QLatin1String("JPEG"));
        QImageWriter writer(file, jpeg ? "jpeg" : "bmp");
        if (jpeg)
            writer.setQuality(kJpegQuality);
        if (!writer.write(page))
            FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language),
                          file + QStringLiteral(": ") + writer.errorString());
    });
    connect(dialog, &QFileDialog::finished, this, [this] {
        // The window is brought back to the front after the file dialog closes, whether a file was
        // chosen or not.
        raise();
        activateWindow();
    });
    dialog->open();
}

bool TTwainXeFrm::eventFilter(QObject *watched, QEvent *event)
{
    // Dragging the page moves it inside the scroll box.
    if (watched == Image1) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *e = static_cast<QMouseEvent *>(event);
            if (e->button() == Qt::LeftButton)
                FClickPos = e->globalPosition().toPoint();
        } else if (event->type() == QEvent::MouseMove) {
            auto *e = static_cast<QMouseEvent *>(event);
            if (e->buttons() & Qt::LeftButton) {
                const QPoint now = e->globalPosition().toPoint();
                // Scrolls by the movement since the last event, in the opposite direction. For
                // example, dragging 15 pixels right lowers the horizontal value by 15, so the page
                // follows the cursor.
                const QPoint d = now - FClickPos;
                FClickPos = now;
                ScrollBox1->horizontalScrollBar()->setValue(ScrollBox1->horizontalScrollBar()->value() - d.x());
                ScrollBox1->verticalScrollBar()->setValue(ScrollBox1->verticalScrollBar()->value() - d.y());
            }
        }
    }
    // The events are passed on, so the label still gets its usual handling.
    return QWidget::eventFilter(watched, event);
}

// ---- upload ----

void TTwainXeFrm::Upload()
{
    // No second dialog while one is open, and no upload while a scan runs.
    if (FUploadFrm || FScanning)
        return;
    if (FIsVideo) {
        // A chosen camera that never started gives nothing to upload.
        if (!FVideoActivated)
            return;
        // While the camera is live, its current frame replaces all pages and is uploaded alone. A
        // paused camera uploads the pages already taken, as a scanner does.
        if (!FVideoX.isPaused()) {
            // The live frame is the page; the live picture comes back when the dialog has gone.
            FVideoBitmap = FVideoX.frame();
            if (FVideoBitmap.isNull())
                return;
            // The live picture stops updating during the upload. UploadOver connects it again.
            FVideoX.disconnect(this);
            ScrollBox1->show();
            FPages.clear(true);
            FShowNextPage = true;
            PageHandler(FVideoBitmap);
            PPaintFrm->hide();
            UploadPages(true);
            return;
        }
    }
    UploadPages(false);
}

void TTwainXeFrm::UploadPages(bool fromLiveFrame)
{
    // With no pages there is nothing to send. After a live frame, UploadOver still brings the live
    // picture back.
    if (FPages.count() == 0) {
        ShowMessage(WLS_NoImageFile);
        if (fromLiveFrame)
            UploadOver(nullptr, true);
        return;
    }
    // FUploadFrm marks an upload in progress until UploadOver clears it. The dialog is deleted
    // there.
    FUploadFrm = new TTwainUploadFrm(FPrompts, ScanUploadTargetFromConfig(ClientConfig(), 0, 0, 0));
    FUploadFrm->SetArcId2(ArcId);
    if (chbSearchablePdf->isChecked()) {
        ScanPdfOptions pdf;
        // A configured language list replaces the PDF options' default; blanks around it are
        // ignored.
        const QString languages = ClientConfig().GetValueEx(QLatin1String(kOcrLanguagesKey)).trimmed();
        if (!languages.isEmpty())
            pdf.languages = languages;
        FUploadFrm->SetSearchablePdf(pdf);
    }
    // Reports the page count on every call and returns false past the last page. For example, with
    // 3 pages, indexes 0–2 give paths and 3 ends the dialog's loop. Owner and folder are read when
    // the dialog asks for them.
    FUploadFrm->SetOnUpladTwainFile([this](int index, int &owner, std::int64_t &folder, int &all, QString &file) {
        all = FPages.count();
        if (index < 0 || index >= all)
            return false;
        owner = UploadOwnerId;
        folder = UploadFolderId;
        file = FPages.path(index);
        return true;
    });
    TTwainUploadFrm *frm = FUploadFrm;
    // frm is captured because FUploadFrm is reset before the dialog is gone. finished comes both
    // from RunOver's accept and from closing when no run is going.
    connect(frm, &QDialog::finished, this, [this, frm, fromLiveFrame] { UploadOver(frm, fromLiveFrame); });
    // open returns at once. Everything after the dialog happens in UploadOver.
    frm->open();
}

void TTwainXeFrm::UploadOver(TTwainUploadFrm *frm, bool fromLiveFrame)
{
    QString keys;
    bool ended = false;
    ScanUploadResult result;
    if (frm) {
        // IsOver stays false when the dialog was closed without any run having ended. Then no
        // pages are dropped and nothing is reported.
        if (frm->IsOver()) {
            ended = true;
            keys = frm->FileKeys();
            result = frm->Result();
        }
        FUploadFrm = nullptr;
        // deleteLater, because this runs inside the dialog's own finished signal.
        frm->deleteLater();
    }
    // The pages the server stored go, whatever else went wrong: sent again they would become new
    // versions. The others stay for the next try.
    if (ended) {
        for (const QString &page : result.storedPages())
            FPages.drop(page);
        // The remaining pages are shown again from the first one.
        ShowKeptPages();
    }
    if (fromLiveFrame) {
        PPaintFrm->show();
        ScrollBox1->hide();
        connect(&FVideoX, &Camera::newFrame, this, &TTwainXeFrm::LivePicture, Qt::UniqueConnection);
    }
    // Emitted on every close of the dialog. The keys are empty when no run ended.
    Q_EMIT uploadFinished(keys);
    if (!ended)
        return;
    if (result.complete()) {
        // A PDF without the text asked for is uploaded all the same; the user learns why.
        if (result.notice.isEmpty())
            ShowMessage(WLS_Over);
        else
            FPrompts.show(this, ShellPrompts::Information, Tr(kHint, FHS_Language),
                          Tr(WLS_Over, FHS_Language) + QLatin1Char('\n') + result.notice);
        // The window is hidden, not deleted, since WA_DeleteOnClose is off.
        close();
        return;
    }
    QString text = result.hint;
    // The note about kept pages is added only when some pages remain.
    if (FPages.count() > 0)
        text += QLatin1Char('\n') + Tr(kPagesKept, FHS_Language);
    FPrompts.show(this, ShellPrompts::Error, Tr(kHint, FHS_Language), text);
}

void TTwainXeFrm::ShowKeptPages()
{
    const int count = FPages.count();
    for (QWidget *w :
         {static_cast<QWidget *>(tbUp), static_cast<QWidget *>(tbDown), static_cast<QWidget *>(tbSeparator5)})
        w->setVisible(count > 1);
    tbSaveAs->setVisible(count > 0);
    tbAddWatemark->setEnabled(count > 0);
    if (count > 0) {
        ShowPageAt(0);
        return;
    }
    // With no pages left, the view and the watermark state are reset, and FImgIndex goes back to
    // 0.
    FCurrentBmp = QImage();
    FUnstamped = QImage();
    tbAddWatemark->setText(Tr(WLS_AddWatermark, FHS_Language));
    Image1->clear();
    FImgIndex = 0;
}

} // namespace ov
