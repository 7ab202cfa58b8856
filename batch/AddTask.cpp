/*
 * The task editor for one batch upload or download. SetTaskInfo fills the widgets from a task,
 * Validate reads them back into a copy of that task and checks it with BatchTasks::CheckTask, save
 * keeps the result in FNewTaskInfo and accepts, and cancel or reject clear it. Server folders and
 * files are chosen through a chain of dialogs: the owner window answers with a UM_OwnerChosen
 * message, then folder and file views follow, each writing into FOldTaskInfo. selectFiles builds a
 * file index with a worker that is never started, and FIndexBuilt tells cancel to delete that
 * index again. The property editor is one callback shared by every editor; while it is empty the
 * file properties option is hidden.
 */
#include "batch/AddTask.h"

#include "batch/BatchDialogs.h"
#include "batch/BatchFileDeal.h"
#include "foundation/ClientConfig.h"
#include "foundation/ClientMessage.h"
#include "foundation/Codes.h"
#include "foundation/Texts.h"
#include "uikit/SelectOwnerFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ov {

namespace {

// A function-local static, so every TTaskAddFrm shares one editor. It stays empty until
// SetPropertyEditor is called, and an empty editor hides the file properties option.
TTaskAddFrm::PropertyEditor &propertyEditor()
{
    static TTaskAddFrm::PropertyEditor editor;
    return editor;
}

// Picks the Chinese or English text of a pair through Tr for the language l.
QString bt(THS_Language l, const char *cn, const char *en)
{
    return Tr({cn, en}, l);
}

// The editor's question, put while the task is checked: answered "no" and remembered, so that the
// window can ask without waiting and check the task again once the folder is made.
class RememberedFolderQuestion : public UserQuestions {
public:
    // Records the subject only for a missing-folder question and always answers no at once.
    // CheckTask therefore ends with LocalFolderRefused, and Validate asks the user for real
    // afterwards, without blocking.
    void Ask(const UserQuestion &question, std::function<void(UserAnswer)> answered) override
    {
        if (question.kind == UserQuestion::Kind::CreateMissingFolder)
            asked = question.subject;
        answered(UserAnswer::no());
    }
    // Empty unless a missing-folder question came; if several came, the last one is kept.
    QString asked;
};

// A local path as the user sees it, with the native separator.
QString shownPath(const QString &path)
{
    // Backslashes are first turned into "/", so toNativeSeparators converts both kinds: "C:/a\b"
    // becomes "C:\a\b" on Windows and "C:/a/b" elsewhere.
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::toNativeSeparators(p);
}

// A server path as shown: "/" turned into "\".
QString serverPath(const QString &path)
{
    // Independent of the platform: "/docs/a" is always shown as "\docs\a".
    QString p = path;
    return p.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString typesText(const TFileTypeArray &types)
{
    // An empty list means all files. Otherwise each code becomes "*." plus its extension and the
    // parts are joined by commas without spaces, as "*.doc,*.pdf".
    if (types.isEmpty())
        return QStringLiteral("*.*");
    QStringList parts;
    for (std::uint32_t code : types)
        parts << QStringLiteral("*.") + FileTypeExt(code);
    return parts.join(QLatin1Char(','));
}

// Double-clicking the source edit puts the last upload path into it.
class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QObject *parent, std::function<void()> fn) : QObject(parent), m_fn(std::move(fn)) {}
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MouseButtonDblClick)
            m_fn();
        // Returns false so the double-click still reaches the line edit itself.
        return false;
    }

private:
    std::function<void()> m_fn;
};

} // namespace

// buildWindow reads the editor only once, so it must be set before an editor is built for the
// properties checkbox to appear.
void TTaskAddFrm::SetPropertyEditor(PropertyEditor editor)
{
    propertyEditor() = std::move(editor);
}

// The configuration values are copied once here, so changes made later are not seen by this
// editor. An Id of -1 in FNewTaskInfo means there is no result. loadTexts runs before buildWindow
// because buildWindow uses WLS_ModifyPrt and WLS_SC_NO.
TTaskAddFrm::TTaskAddFrm(ShellServices &services, QWidget *parent) : QDialog(parent), FServices(services)
{
    const TClientConfigX &config = ClientConfig();
    FHS_Language = config.SysLanguage();
    FWorkRoot = config.WorkRoot();
    FUserIdStr = config.EncryptUserID();
    FUserName = config.UserName();
    FServerIp = config.ServerHost();
    FServerPort = config.ServerPort();
    FUserId = config.UserId();
    FVersionRemark = GetTagValue(config.FileExtInfo(), QStringLiteral("VersionRemark"));
    FNewTaskInfo.Id = -1;
    loadTexts();
    buildWindow();
    if (FUserIdStr.isEmpty()) {
        // Nobody to act for: said once, and the editor closes as soon as it is shown.
        FLoginOk = false;
        // The queued call runs from the event loop after the constructor has returned, so the
        // error and the reject follow the dialog being opened.
        QMetaObject::invokeMethod(
            this,
            [this] {
                showError(WLS_LoginFirst);
                cancel();
            },
            Qt::QueuedConnection);
    }
}

TTaskAddFrm::~TTaskAddFrm() = default;

TSelectFileView *TTaskAddFrm::FileSelection() const
{
    // Null until selectFiles has made a view.
    return FSelectView.data();
}

void TTaskAddFrm::loadTexts()
{
    const THS_Language l = FHS_Language;
    WLS_Hint = bt(l, "提示", "Hint");
    WLS_LoginFirst = bt(l, "请先登录！", "Please log in first!");
    WLS_NewFolder = bt(l, "本地文件夹 %1 不存在，是否新建？", "The local folder %1 does not exist. Create it?");
    WLS_SelFolder = bt(l, "选择文件夹", "Select folder");
    WLS_ToFileManage = bt(l, "请到文件管理中选择！", "Choose it in the file management window!");
    WLS_VersionRemark = bt(l, "请输入版本说明", "Enter the version remark");
    WLS_SC_NO = bt(l, "无密级设置", "No security classes");
    WLS_ModifyPrt = bt(l, "修改属性", "Modify properties");
    // Holds "%s" rather than "%1"; selectFiles replaces it as plain text.
    WLS_Total = bt(l, "共有文件%s个", "Total files %s");
    WLS_Building = bt(l, "正在建立文件列表...", "Building the file list...");
}

void TTaskAddFrm::buildWindow()
{
    const THS_Language l = FHS_Language;
    setWindowTitle(bt(l, "任务设置", "Task settings"));
    setFont(WindowFont(l));
    auto *layout = new QVBoxLayout(this);

    lbKind = new QLabel(this);
    QFont bold = lbKind->font();
    bold.setBold(true);
    lbKind->setFont(bold);
    layout->addWidget(lbKind);

    auto *paths = new QGridLayout;
    lbSource = new QLabel(this);
    edtSource = new QLineEdit(this);
    btnSource = new QPushButton(QStringLiteral("..."), this);
    btnSource->setObjectName(QStringLiteral("btnSource"));
    lbDest = new QLabel(this);
    edtDest = new QLineEdit(this);
    btnDest = new QPushButton(QStringLiteral("..."), this);
    btnDest->setObjectName(QStringLiteral("btnDest"));
    paths->addWidget(lbSource, 0, 0);
    paths->addWidget(edtSource, 0, 1);
    paths->addWidget(btnSource, 0, 2);
    paths->addWidget(lbDest, 1, 0);
    paths->addWidget(edtDest, 1, 1);
    paths->addWidget(btnDest, 1, 2);
    paths->setColumnStretch(1, 1);
    layout->addLayout(paths);

    auto *filters = new QGroupBox(bt(l, "文件条件", "File conditions"), this);
    auto *fl = new QGridLayout(filters);
    btnSelectFiles = new QPushButton(bt(l, "选择部分文件", "Select some files "), filters);
    lbFileCount = new QLabel(filters);
    fl->addWidget(btnSelectFiles, 0, 0);
    fl->addWidget(lbFileCount, 0, 1, 1, 3);
    cbDate = new QCheckBox(bt(l, "文件时间", "File time"), filters);
    // The default range runs from seven days ago to now. It is used only while cbDate is checked.
    dtpStart = new QDateTimeEdit(QDateTime::currentDateTime().addDays(-7), filters);
    dtpEnd = new QDateTimeEdit(QDateTime::currentDateTime(), filters);
    for (QDateTimeEdit *e : {dtpStart, dtpEnd}) {
        e->setCalendarPopup(true);
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    fl->addWidget(cbDate, 1, 0);
    fl->addWidget(dtpStart, 1, 1);
    fl->addWidget(new QLabel(QStringLiteral("-"), filters), 1, 2);
    fl->addWidget(dtpEnd, 1, 3);
    cbSize = new QCheckBox(bt(l, "文件大小(KB)", "File size(KB)"), filters);
    // Sizes are entered in kilobytes; the defaults give the range 0 to 1024 KB.
    edtMinSize = new QLineEdit(QStringLiteral("0"), filters);
    edtMaxSize = new QLineEdit(QStringLiteral("1024"), filters);
    fl->addWidget(cbSize, 2, 0);
    fl->addWidget(edtMinSize, 2, 1);
    fl->addWidget(new QLabel(QStringLiteral("-"), filters), 2, 2);
    fl->addWidget(edtMaxSize, 2, 3);
    fl->addWidget(new QLabel(bt(l, "文件类型", "File type"), filters), 3, 0);
    edtTypes = new QLineEdit(QStringLiteral("*.*"), filters);
    btnTypes = new QPushButton(QStringLiteral("..."), filters);
    btnTypes->setObjectName(QStringLiteral("btnTypes"));
    fl->addWidget(edtTypes, 3, 1, 1, 2);
    fl->addWidget(btnTypes, 3, 3);
    cbSubFolder = new QCheckBox(bt(l, "包含子文件夹", "Include sub-folders"), filters);
    cbSubFolder->setChecked(true);
    cbKeepNew = new QCheckBox(bt(l, "保留本地新版本文件", "Keep newer local files"), filters);
    fl->addWidget(cbSubFolder, 4, 0, 1, 2);
    fl->addWidget(cbKeepNew, 4, 2, 1, 2);
    cbIncludeRoot = new QCheckBox(
        bt(l, "源文件夹作为目标文件夹的一个子文件夹", "The source folder as a sub-folder of the target folder"),
        filters);
    fl->addWidget(cbIncludeRoot, 5, 0, 1, 4);
    layout->addWidget(filters);

    auto *run = new QGroupBox(bt(l, "运行时间", "Run time"), this);
    auto *rl = new QHBoxLayout(run);
    rbOnce = new QRadioButton(bt(l, "只一次运行", "Run once"), run);
    rbCycle = new QRadioButton(bt(l, "周期运行，每(小时)", "Periodic, every (hours)"), run);
    rbOnce->setChecked(true);
    cbCycle = new QComboBox(run);
    cbCycle->setEditable(true);
    // Periods are in hours. The box is editable, so any text can be typed; Validate parses it and
    // falls back to 1.
    cbCycle->addItems(
        {QStringLiteral("0.5"), QStringLiteral("1"), QStringLiteral("6"), QStringLiteral("12"), QStringLiteral("48")});
    cbCycle->setCurrentText(QStringLiteral("1"));
    tpStart = new QTimeEdit(QTime::currentTime(), run);
    rl->addWidget(rbOnce);
    rl->addWidget(rbCycle);
    rl->addWidget(cbCycle);
    rl->addWidget(new QLabel(bt(l, "开始时间", "Start time"), run));
    rl->addWidget(tpStart);
    rl->addStretch();
    layout->addWidget(run);

    auto *more = new QGridLayout;
    lbSC = new QLabel(bt(l, "密级", "Security class"), this);
    cbSC = new QComboBox(this);
    more->addWidget(lbSC, 0, 0);
    more->addWidget(cbSC, 0, 1);
    cbPrt = new QCheckBox(bt(l, "文件属性", "File properties"), this);
    btnPrt = new QPushButton(WLS_ModifyPrt, this);
    btnPrt->setVisible(false);
    more->addWidget(cbPrt, 0, 2);
    more->addWidget(btnPrt, 0, 3);
    lbRemark = new QLabel(bt(l, "版本说明", "Version remark"), this);
    edtRemark = new QLineEdit(this);
    more->addWidget(lbRemark, 1, 0);
    more->addWidget(edtRemark, 1, 1, 1, 3);
    more->setColumnStretch(1, 1);
    layout->addLayout(more);
    // The remark row is shown only when the configuration's VersionRemark tag is exactly "1".
    const bool remark = FVersionRemark == QLatin1String("1");
    lbRemark->setVisible(remark);
    edtRemark->setVisible(remark);
    if (!propertyEditor()) {
        cbPrt->setVisible(false);
    }

    // Each item's data is the class number, which SetTaskInfo looks up and Validate reads back.
    // With no classes there is a single item whose data is 0.
    const QList<TScInfo> &classes = ClientConfig().ScInfos();
    if (classes.isEmpty()) {
        cbSC->addItem(WLS_SC_NO, 0);
    } else {
        for (const TScInfo &c : classes)
            cbSC->addItem(IsChinese(l) ? c.CnName : c.EngName, int(c.SC));
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnSave = new QPushButton(bt(l, "保存设置，开始任务", "Start the task"), this);
    btnCancel = new QPushButton(bt(l, "取消", "Cancel"), this);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    connect(btnSource, &QPushButton::clicked, this, [this] { chooseSource(); });
    connect(btnDest, &QPushButton::clicked, this, [this] { chooseDest(); });
    connect(btnTypes, &QPushButton::clicked, this, [this] { chooseTypes(); });
    connect(btnSelectFiles, &QPushButton::clicked, this, [this] { selectFiles(); });
    // Checking the box opens the editor, and a cancelled edit unchecks it again. Unchecking only
    // hides the button: FPrtParams is kept, and Validate ignores it while the box is unchecked.
    connect(cbPrt, &QCheckBox::clicked, this, [this](bool on) {
        if (on)
            editProperties(true);
        else
            btnPrt->setVisible(false);
    });
    connect(btnPrt, &QPushButton::clicked, this, [this] { editProperties(false); });
    // Written to the configuration at once and shared by every upload; SetTaskInfo reads it back
    // for each upload task.
    connect(cbIncludeRoot, &QCheckBox::clicked, this, [](bool on) {
        TClientConfigX &c = ClientConfig();
        c.SetIsIncludeRoot(on);
    });
    connect(btnSave, &QPushButton::clicked, this, [this] { save(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { cancel(); });
    // The filter is owned by the dialog. It acts only for uploads whose source can still be
    // edited.
    edtSource->installEventFilter(new DoubleClickFilter(this, [this] {
        if (FOldTaskInfo.TranStyle == TS_Upload && !edtSource->isReadOnly())
            edtSource->setText(shownPath(ClientConfig().LastUploadPath()));
    }));
}

void TTaskAddFrm::SetIndexInUse(bool inUse)
{
    // This only disables the button: passing false does not enable it again. SetTaskInfo applies
    // the flag once more.
    FIndexInUse = inUse;
    if (inUse)
        btnSelectFiles->setEnabled(false);
}

QString TTaskAddFrm::workRootOrDefault() const
{
    // The configuration gives its default work folder while none is set.
    if (!FWorkRoot.isEmpty())
        return IncludeTrailingSeparator(shownPath(FWorkRoot));
    // Without a work root set, the default is the "work" folder inside the configuration folder,
    // always with a trailing separator.
    return IncludeTrailingSeparator(GetConfigFolder() + QStringLiteral("work"));
}

// Must come before Validate or save, because FOldTaskInfo is the base that every later edit
// copies. For a single file the filters and the schedule do not apply, so their widgets are
// disabled.
void TTaskAddFrm::SetTaskInfo(const TBatchTransport &task)
{
    const THS_Language l = FHS_Language;
    FOldTaskInfo = task;
    const bool upload = task.TranStyle == TS_Upload;
    const bool single = task.FF == taskform::File;
    if (single) {
        lbSource->setText(bt(l, "源文件：", "Source file:"));
        lbDest->setText(bt(l, "目标文件夹：", "Target folder:"));
        lbKind->setText(upload ? bt(l, "文件上传", "Upload") : bt(l, "文件下载", "Download"));
        for (QWidget *w :
             std::initializer_list<QWidget *>{btnSelectFiles, btnTypes, edtTypes, cbDate, dtpStart, dtpEnd, cbSize,
                                              edtMinSize, edtMaxSize, rbOnce, rbCycle, cbCycle, tpStart, cbSubFolder})
            w->setEnabled(false);
    } else {
        lbSource->setText(bt(l, "源文件夹：", "Source folder:"));
        lbDest->setText(bt(l, "目标文件夹：", "Target folder:"));
        lbKind->setText(upload ? bt(l, "文件夹/文件批量上传", "Bulk upload")
                               : bt(l, "文件夹/文件批量下载", "Bulk download"));
    }
    if (FIndexInUse)
        btnSelectFiles->setEnabled(false);

    if (upload) {
        // For uploads the target is a server folder. It is read-only here and changes only through
        // chooseOwner; its tooltip shows the owner and folder ids.
        edtSource->setText(shownPath(task.SourceFolderName));
        edtDest->setText(serverPath(task.DestFolderName));
        edtDest->setReadOnly(true);
        edtDest->setToolTip(QString::number(task.DestOwnerId) + QLatin1Char('-') + QString::number(task.DestFolderId));
        FPrtParams = task.FilePrtParams;
        // Stored properties are shown only while a property editor exists.
        if (!FPrtParams.isEmpty() && propertyEditor()) {
            cbPrt->setChecked(true);
            btnPrt->setVisible(true);
        }
    } else {
        edtSource->setText(serverPath(task.SourceFolderName));
        edtSource->setPlaceholderText(BatchTasks::IsWholeOwner(task) ? BatchTasks::WholeOwnerText(l) : QString());
        edtSource->setReadOnly(false);
        edtDest->setReadOnly(false);
        QString dest = shownPath(task.DestFolderName);
        // An empty target falls back to the work folder, and a single file adds the source name:
        // "C:\work\" plus "a.doc" gives "C:\work\a.doc".
        if (dest.isEmpty()) {
            dest = workRootOrDefault();
            if (single)
                dest += task.SourceFolderName;
        }
        edtDest->setText(dest);
    }

    cbDate->setChecked(task.HasDateRange());
    if (task.HasDateRange()) {
        dtpStart->setDateTime(task.FileStartDate.toQDateTime());
        dtpEnd->setDateTime(task.FileEndDate.toQDateTime());
    }
    cbSize->setChecked(task.HasSizeRange());
    if (task.HasSizeRange()) {
        // Bytes are shown as whole kilobytes: 1048576 bytes appears as 1024.
        edtMinSize->setText(QString::number(task.MinSize / 1024));
        edtMaxSize->setText(QString::number(task.MaxSize / 1024));
    }
    if (task.TaskCyc > 0) {
        rbCycle->setChecked(true);
        // Two decimals are shown, so 0.5 appears as "0.50". The text is set even when it matches
        // no listed item.
        cbCycle->setCurrentText(QString::asprintf("%2.2f", task.TaskCyc));
        tpStart->setTime(task.TaskStartTime.toQDateTime().time());
    } else {
        rbOnce->setChecked(true);
    }
    edtTypes->setText(typesText(task.Types));
    const bool folderDownload = !upload && !single;
    cbKeepNew->setVisible(folderDownload);
    cbKeepNew->setChecked(task.KeepClientNewFile);
    // An upload takes the setting shared in the configuration, while a download keeps its own
    // task's value.
    cbIncludeRoot->setChecked(upload ? ClientConfig().IsIncludeRoot() : task.IncludeRootPath);
    // A security class is chosen only for uploads.
    cbSC->setEnabled(upload);
    if (upload) {
        const int at = cbSC->findData(int(task.SC));
        if (at >= 0)
            cbSC->setCurrentIndex(at);
    }
    if (upload && !single && FVersionRemark == QLatin1String("1")) {
        const QString remark = GetTagValue(task.ExtInfo, QStringLiteral("Remark"));
        // An empty remark shows the prompt text itself, and Validate treats that text as no
        // remark.
        edtRemark->setText(remark.isEmpty() ? WLS_VersionRemark : remark);
    } else {
        lbRemark->setVisible(false);
        edtRemark->setVisible(false);
    }
}

void TTaskAddFrm::showError(const QString &text)
{
    FServices.prompts->show(this, ShellPrompts::Error, WLS_Hint, text);
}

// Works on a copy of FOldTaskInfo, and out is written only on success. Fid ends as 1 on success
// and as -1 otherwise. The filters and the schedule are read only for folder tasks.
bool TTaskAddFrm::Validate(TBatchTransport &out, std::function<void()> retry)
{
    Fid = -1;
    TaskEdit edit;
    edit.task = FOldTaskInfo;
    TBatchTransport &t = edit.task;
    const bool upload = t.TranStyle == TS_Upload;
    const bool folder = t.FF == taskform::Folder;
    if (upload) {
        t.FilePrtParams = cbPrt->isChecked() ? FPrtParams : QString();
        t.SourceFolderName = edtSource->text().trimmed();
        t.SC = std::uint8_t(cbSC->currentData().toInt());
    } else {
        t.DestFolderName = edtDest->text().trimmed();
        t.SourceFolderName = edtSource->text().trimmed();
    }
    if (folder) {
        t.IsIncludeSubFolder = cbSubFolder->isChecked();
        edit.dateRange = cbDate->isChecked();
        if (edit.dateRange) {
            t.FileStartDate = DateTime::fromQDateTime(dtpStart->dateTime());
            t.FileEndDate = DateTime::fromQDateTime(dtpEnd->dateTime());
        }
        edit.sizeRange = cbSize->isChecked();
        if (edit.sizeRange) {
            bool ok1 = false, ok2 = false;
            const qint64 min = edtMinSize->text().trimmed().toLongLong(&ok1);
            const qint64 max = edtMaxSize->text().trimmed().toLongLong(&ok2);
            // Both numbers must be integers with 0 <= min < max. The cap on max keeps the
            // multiplication by 1024 from overflowing. For example, "5" and "5" is refused because
            // min is not below max.
            if (!ok1 || !ok2 || min < 0 || min >= max || max > (INT64_MAX >> 10)) {
                showError(BatchTasks::ErrorText(TaskEditError::BadSizeRange, FHS_Language));
                return false;
            }
            t.MinSize = min * 1024;
            t.MaxSize = max * 1024;
        }
        edit.types = edtTypes->text();
        if (!upload)
            t.KeepClientNewFile = cbKeepNew->isChecked();
        if (upload && FVersionRemark == QLatin1String("1")) {
            const QString remark = edtRemark->text().trimmed();
            edit.remark = remark == WLS_VersionRemark ? QString() : remark;
        } else if (upload) {
            edit.remark = QString();
        }
        edit.periodic = rbCycle->isChecked();
        if (edit.periodic) {
            bool ok = false;
            const double cyc = cbCycle->currentText().trimmed().toDouble(&ok);
            // A period that is not a number, zero or negative becomes 1 hour, so "abc" gives 1.
            t.TaskCyc = ok && cyc > 0 ? cyc : 1;
            // The start time falls on today's date.
            t.TaskStartTime = DateTime::fromQDateTime(QDateTime(QDate::currentDate(), tpStart->time()));
        }
    } else {
        edit.types = QStringLiteral("*.*");
    }
    t.IncludeRootPath = cbIncludeRoot->isChecked();
    RememberedFolderQuestion ask;
    const TaskEditResult r = BatchTasks::CheckTask(edit, ask, FHS_Language);
    // A missing local folder: the user is asked without blocking and false is returned at once.
    // Once the folder exists, retry is queued; for save that runs save again, and the check passes
    // this time.
    if (r.error == TaskEditError::LocalFolderRefused && !ask.asked.isEmpty()) {
        const QString folder = ask.asked;
        FServices.prompts->ask(this, WLS_Hint, WLS_NewFolder.arg(folder), [this, folder, retry](bool yes) {
            if (!yes) {
                showError(BatchTasks::ErrorText(TaskEditError::LocalFolderRefused, FHS_Language));
                return;
            }
            // mkpath also makes missing parent folders. The isDir check confirms the result really
            // is a folder.
            if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
                showError(BatchTasks::ErrorText(TaskEditError::LocalFolderNotCreated, FHS_Language));
                return;
            }
            // After this check has ended, whenever the answer came.
            if (retry)
                QMetaObject::invokeMethod(this, retry, Qt::QueuedConnection);
        });
        return false;
    }
    if (!r.ok()) {
        showError(r.text);
        return false;
    }
    out = t;
    Fid = 1;
    return true;
}

void TTaskAddFrm::save()
{
    TBatchTransport t;
    const bool ok = Validate(t, [this] { save(); });
    // Kept even when the task is refused: the user comes back to the same folder.
    if (FOldTaskInfo.TranStyle == TS_Upload)
        ClientConfig().SetLastUploadPath(edtSource->text().trimmed());
    if (!ok) {
        FNewTaskInfo.Id = -1;
        return;
    }
    FNewTaskInfo = t;
    // The first download target becomes the work folder when none was chosen.
    if (t.TranStyle == TS_Download && ClientConfig().GetValueEx(QStringLiteral("WorkRoot")).isEmpty()) {
        TClientConfigX &c = ClientConfig();
        const QString root = t.FF == taskform::File ? QFileInfo(t.DestFolderName).path() : t.DestFolderName;
        // The configuration is saved only when SetWorkRoot accepts the folder.
        if (c.SetWorkRoot(root))
            c.Save();
    }
    FIsCompleted = true;
    accept();
}

void TTaskAddFrm::cancel()
{
    // Only an index this editor built for a task not stored yet is thrown away: a stored task's
    // index holds what it transferred.
    if (FIndexBuilt && !TBatchTranConfig().HasTask(FOldTaskInfo.Id) &&
        QFile::exists(TBatchTranConfig::IndexFileName(FOldTaskInfo.Id, ".fln")))
        TBatchTranConfig::DeleteTaskFiles(FOldTaskInfo.Id);
    Fid = -1;
    FIsCompleted = false;
    FNewTaskInfo.Id = -1;
    // Calls the base class directly, since the overridden reject would call cancel again.
    QDialog::reject();
}

void TTaskAddFrm::reject()
{
    // The close box and Escape are a cancel.
    cancel();
}

void TTaskAddFrm::chooseSource()
{
    // A download's source is on the server, so the owner is chosen first. An upload's source is a
    // local file or folder, depending on the task form. Any other style is sent to the file
    // management window.
    if (FOldTaskInfo.TranStyle == TS_Download) {
        chooseOwner(true);
    } else if (FOldTaskInfo.TranStyle == TS_Upload) {
        // Opened without blocking and deleted when it closes.
        auto *dlg = new QFileDialog(this, WLS_SelFolder, edtSource->text());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(FOldTaskInfo.FF == taskform::File ? QFileDialog::ExistingFile : QFileDialog::Directory);
        connect(dlg, &QFileDialog::fileSelected, this,
                [this](const QString &path) { edtSource->setText(QDir::toNativeSeparators(path)); });
        dlg->open();
    } else {
        showError(WLS_ToFileManage);
    }
}

void TTaskAddFrm::chooseDest()
{
    if (FOldTaskInfo.TranStyle == TS_Upload) {
        chooseOwner(false);
    } else if (FOldTaskInfo.TranStyle == TS_Download) {
        auto *dlg = new QFileDialog(this, WLS_SelFolder, edtDest->text());
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->setFileMode(QFileDialog::Directory);
        connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &path) {
            // A single-file download appends the source's file name, so a chosen "/home/u/in" with
            // the source "docs/a.doc" gives "/home/u/in/a.doc".
            QString dest = IncludeTrailingSeparator(QDir::toNativeSeparators(path));
            if (FOldTaskInfo.FF == taskform::File)
                dest += QFileInfo(FOldTaskInfo.SourceFolderName).fileName();
            edtDest->setText(dest);
        });
        dlg->open();
    } else {
        showError(WLS_ToFileManage);
    }
}

void TTaskAddFrm::chooseOwner(bool forSource)
{
    // Kept because the choice comes back later, as a UM_OwnerChosen client message handled in
    // event.
    FOwnerForSource = forSource;
    auto *owners = new TSelectOwnerFrm(FHS_Language, FServices, this);
    owners->SetHandle(this);
    owners->setWindowModality(Qt::WindowModal);
    owners->show();
    owners->GetOrgStructure(FOldTaskInfo.TranStyle);
}

bool TTaskAddFrm::event(QEvent *e)
{
    // Every client message is consumed here, but only UM_OwnerChosen is acted on.
    if (e->type() == ClientMessageEvent::eventType()) {
        const auto *m = static_cast<ClientMessageEvent *>(e);
        if (m->message() == UM_OwnerChosen) {
            const auto owner = std::int32_t(m->wParam());
            // After the owner window has gone.
            QMetaObject::invokeMethod(
                this, [this, owner] { ownerChosen(owner); }, Qt::QueuedConnection);
        }
        return true;
    }
    return QDialog::event(e);
}

void TTaskAddFrm::ownerChosen(std::int32_t owner)
{
    // An owner of 0 or below means nothing was chosen. forSource is copied now, since
    // FOwnerForSource may change before the folder view is accepted.
    if (owner <= 0)
        return;
    const bool forSource = FOwnerForSource;
    auto *folders = new TSelectFolderFrm(FHS_Language, FServices, this);
    folders->setAttribute(Qt::WA_DeleteOnClose);
    connect(folders, &QDialog::accepted, this, [this, folders, owner, forSource] {
        const std::int64_t folderId = folders->FolderId();
        const QString folderName = folders->FolderName();
        // A negative folder id means no folder was chosen.
        if (folderId < 0)
            return;
        if (!forSource) {
            FOldTaskInfo.DestOwnerId = owner;
            FOldTaskInfo.DestFolderId = folderId;
            FOldTaskInfo.DestFolderName = folderName;
            edtDest->setText(serverPath(folderName));
            edtDest->setToolTip(QString::number(owner) + QLatin1Char('-') + QString::number(folderId));
            return;
        }
        // A folder source is taken as it is; a single-file source goes on to a view of that
        // folder's files.
        if (FOldTaskInfo.FF != taskform::File) {
            FOldTaskInfo.SourceOwnerId = owner;
            FOldTaskInfo.SourceFolderId = folderId;
            FOldTaskInfo.SourceFolderName = folderName;
            edtSource->setText(serverPath(folderName));
            return;
        }
        auto *files = new TServerFolderFileView(FHS_Language, FServices, this);
        files->setAttribute(Qt::WA_DeleteOnClose);
        connect(files, &QDialog::accepted, this, [this, files, owner] {
            FOldTaskInfo.SourceOwnerId = owner;
            FOldTaskInfo.SourceFolderId = files->FileId();
            FOldTaskInfo.SourceFolderName = files->FileName();
            edtSource->setText(serverPath(files->FileName()));
            const QString dest = edtDest->text();
            // The file keeps the folder of the current target: "/home/u/work/old.doc" turns into
            // "/home/u/work/" plus the new name. With no target yet, the work folder is used.
            const QString folder = dest.isEmpty() ? workRootOrDefault() : QFileInfo(dest).path() + QDir::separator();
            edtDest->setText(folder + files->FileName());
        });
        // Opened first, then filled with the files of the chosen folder.
        files->open();
        files->LoadFile(owner, folderId);
    });
    folders->open();
    folders->GetFrame(owner);
}

void TTaskAddFrm::chooseTypes()
{
    auto *dlg = new TSetFileTypeFrm(FHS_Language, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The current text is parsed into type codes, and an accepted choice is turned back into text
    // through typesText.
    dlg->SetFileTypes(BatchTasks::ParseTypes(edtTypes->text()));
    connect(dlg, &QDialog::accepted, this, [this, dlg] { edtTypes->setText(typesText(dlg->GetFileTypes())); });
    dlg->open();
}

void TTaskAddFrm::editProperties(bool fromCheck)
{
    if (!propertyEditor())
        return;
    const QString url = ClientConfig().ServerUrl() + QStringLiteral("/getPrtHtm?opr=page");
    // The answer may come after this dialog is gone, so the callback works through a guarded
    // pointer. No text means the edit was cancelled: a cancel from the checkbox unchecks it, while
    // a cancel from the button keeps the old properties.
    QPointer<TTaskAddFrm> self(this);
    propertyEditor()(this, url, FPrtParams, [self, fromCheck](std::optional<QString> text) {
        if (!self)
            return;
        if (text) {
            self->FPrtParams = *text;
            self->btnPrt->setVisible(true);
        } else if (fromCheck) {
            self->cbPrt->setChecked(false);
        }
    });
}

void TTaskAddFrm::selectFiles()
{
    TBatchTransport t;
    // The task must pass the checks first; a folder made on the way runs selectFiles again.
    if (!Validate(t, [this] { selectFiles(); }))
        return;
    // A worker that is never started builds the index; made here, where it reads the configuration.
    PBathCenter = std::make_shared<TCustomBathFileDeal>();
    PBathCenter->SetIsLog(false);
    t.St = taskstate::New;
    PBathCenter->SetTaskInfo(t);
    // Set before the index is built, so cancel deletes it even when the listing fails.
    FIndexBuilt = true;
    // The worker is captured by its shared pointer, so it lives on even if PBathCenter is replaced
    // while the index is built.
    std::shared_ptr<TCustomBathFileDeal> worker = PBathCenter;
    RunWaiting(
        this, WLS_Building, [worker] { return worker->InitEx() ? QString() : worker->ErrorLog(); },
        [this, worker](const QString &error) {
            // An empty string means InitEx succeeded. filesListed is emitted in both cases.
            if (!error.isEmpty()) {
                showError(error);
                Q_EMIT filesListed();
                return;
            }
            auto *view = new TSelectFileView(FHS_Language, this);
            view->setAttribute(Qt::WA_DeleteOnClose);
            FSelectView = view;
            TFileIndex *index = worker->FileIndex();
            int count = 0;
            if (index) {
                // Repaints stay off while the rows are added, then are turned back on.
                view->lvFiles->setUpdatesEnabled(false);
                index->ListFiles([view](const TTidyFile &f) { view->AddFiles(f); });
                view->lvFiles->setUpdatesEnabled(true);
                count = index->GetAllCount(0);
            }
            // Fills in the "%s" of WLS_Total with the count, as plain text.
            const QString total = QString(WLS_Total).replace(QStringLiteral("%s"), QString::number(count));
            view->lbInfo->setText(total);
            lbFileCount->setText(total);
            // Only an accepted view removes the unselected files from the worker's index; closing
            // it otherwise leaves the whole index in place.
            connect(view, &QDialog::accepted, this, [view, worker] { worker->RemoveFiles(view->GetUnSelectedKeys()); });
            view->open();
            Q_EMIT filesListed();
        },
        {btnCancel});
}

} // namespace ov
