/*
 * Builds the task editor's small dialogs. One is a checkable list of file types whose "all" row
 * excludes the others. One is a tree of an owner's server folders that loads each level on demand.
 * The last is a sortable, searchable file list with two subclasses: one unchecks files to leave
 * them out, the other picks one server file. Type icons are drawn on first use and cached per
 * picture suffix. Server data is fetched in the first function given to RunWaiting and applied to
 * the widgets in the second, which then emits loaded().
 */
#include "batch/BatchDialogs.h"

#include "foundation/Codes.h"
#include "foundation/Texts.h"
#include "protocol/ProtocolCodes.h"
#include "protocol/RobotTcpClient.h"
#include "protocol/ShowFiles.h"
#include "protocol/ShowFolder.h"

#include <QCheckBox>
#include <QCollator>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

namespace ov {

namespace {

// One offered type. Its place in kTypes fixes both its list row (row i + 1, after "all") and its
// place in Extensions().
struct TypeRow {
    const char *ext;
    const char *label;
};

// The file types offered after "all files".
constexpr TypeRow kTypes[] = {
    {"txt", "Txt File"},
    {"doc", "Word File"},
    {"xls", "Excel File"},
    {"ppt", "PowerPoint File"},
    {"vsd", "Visio File"},
    {"pdf", "PDF file"},
    {"docx", "Word(office2007) File"},
    {"xlsx", "Excel(office2007) File"},
    {"pptx", "PowerPoint(office2007) File"},
    {"htm", "Htm File"},
    {"xml", "XML File"},
    {"shtm", "Shtml File"},
    {"html", "Html File"},
    {"dwg", "DWG File"},
    {"zip", "ZIP File"},
    {"rar", "RAR File"},
    {"h", "C/C++ Header"},
    {"c", "C Source"},
    {"cpp", "C Source File"},
    {"java", "Java Source File"},
    {"pas", "Pascal Source File"},
    {"cs", "C# Source File"},
    {"bas", "Basic Source"},
    {"vb", "Basic Source File"},
    {"php", "PHP Source File"},
    {"asp", "ASP Source File"},
    {"aspx", "ASP.NET Server Page"},
    {"js", "JavaScript Source"},
    {"bmp", "BMP File"},
    {"gif", "GIF File"},
    {"jpg", "JPG File"},
};

// Maps an extension, in any letter case, to the suffix of its picture. Several extensions share
// one picture, and anything unlisted (including an empty extension) gives "NONE". Example: "DOCX"
// is lowercased to "docx" and gives "DOC".
QString iconSuffix(const QString &extension)
{
    // The table is built once, on the first call, as a function-local static.
    static const QHash<QString, QString> suffix = [] {
        QHash<QString, QString> h;
        const auto add = [&h](const char *s, std::initializer_list<const char *> exts) {
            for (const char *e : exts)
                h.insert(QLatin1String(e), QLatin1String(s));
        };
        add("C", {"c"});
        add("H", {"h"});
        add("CS", {"cs"});
        add("JS", {"js"});
        add("BAS", {"bas", "vb"});
        add("ASP", {"asp"});
        add("TXT", {"txt", "bak"});
        add("BMP", {"bmp"});
        add("CPP", {"cpp"});
        add("CSS", {"css"});
        add("DOC", {"doc", "docx"});
        add("DWG", {"dwg"});
        add("GIF", {"gif"});
        add("HTM", {"htm", "xml", "html", "shtm"});
        add("JPG", {"jpg"});
        add("PAS", {"pas"});
        add("PDF", {"pdf"});
        add("PHP", {"php"});
        add("PPT", {"ppt", "pptx"});
        add("RAR", {"rar"});
        add("VSD", {"vsd", "vsdx"});
        add("XLS", {"xls", "xlsx"});
        add("ZIP", {"zip"});
        add("ASPX", {"aspx"});
        add("JAVA", {"java"});
        return h;
    }();
    return suffix.value(extension.toLower(), QStringLiteral("NONE"));
}

// A page with the type's name on a colour of its own.
QPixmap drawTypeIcon(const QString &suffix)
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // "NONE" gets a fixed grey. Any other suffix takes its hue from its hash folded into 0..359,
    // so one suffix always gets the same colour here.
    const QColor colour = suffix == QLatin1String("NONE") ? QColor(0x90, 0x90, 0x90)
                                                          : QColor::fromHsv(int(qHash(suffix) % 360), 150, 190);
    p.setPen(colour.darker(140));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.5, 1.5, 21, 29));
    p.fillRect(QRectF(2, 15, 28, 12), colour);
    QFont f = p.font();
    // Four-letter suffixes such as "ASPX" and "JAVA" get the smaller font so they fit the 28-pixel
    // band.
    f.setPixelSize(suffix.size() > 3 ? 7 : 9);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(2, 15, 28, 12), Qt::AlignCenter, suffix == QLatin1String("NONE") ? QStringLiteral("?") : suffix);
    return pm;
}

// Chooses the Chinese or the English text by l, through Tr.
QString bt(THS_Language l, const char *cn, const char *en)
{
    return Tr({cn, en}, l);
}

// The lowercased text after the last dot, or empty when there is none. Example: "Report.v2.PDF"
// gives "pdf", and "Makefile" gives "" (which then draws the "NONE" icon).
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1).toLower() : QString();
}

// Items that sort by locale, sizes by number.
class FileItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Sizes compare by the byte count kept in UserRole, not the KB text, so "10" sorts after "9".
    // Times compare by their day number. Other columns compare by the locale's collation. An item
    // outside a tree compares by column 0.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == TFileViewFrm::ColSize)
            return data(column, Qt::UserRole).toLongLong() < other.data(column, Qt::UserRole).toLongLong();
        if (column == TFileViewFrm::ColTime)
            return data(column, Qt::UserRole).toDouble() < other.data(column, Qt::UserRole).toDouble();
        // One collator per thread, made once and reused for every comparison.
        static thread_local QCollator collator;
        return collator.compare(text(column), other.text(column)) < 0;
    }
};

// On folder items, true means the children were loaded or are being loaded. On file items it holds
// the file's key in the name column.
constexpr int kKeyRole = Qt::UserRole + 1;

} // namespace

// Example: "xlsx" gives "IDR_IC_XLS".
QString FileTypeIconName(const QString &extension)
{
    return QStringLiteral("IDR_IC_") + iconSuffix(extension);
}

QIcon FileTypeIcon(const QString &extension)
{
    // Keyed by picture suffix, not extension, so "doc" and "docx" share one icon.
    static QHash<QString, QIcon> cache;
    const QString suffix = iconSuffix(extension);
    auto it = cache.find(suffix);
    if (it == cache.end())
        it = cache.insert(suffix, QIcon(drawTypeIcon(suffix)));
    return *it;
}

// ---- TSetFileTypeFrm

QStringList TSetFileTypeFrm::Extensions()
{
    QStringList out;
    for (const TypeRow &r : kTypes)
        out << QLatin1String(r.ext);
    return out;
}

TSetFileTypeFrm::TSetFileTypeFrm(THS_Language language, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(bt(language, "文件类型", "File type"));
    setFont(WindowFont(language));
    resize(360, 460);
    auto *layout = new QVBoxLayout(this);
    lvTypes = new QListWidget(this);
    lvTypes->setIconSize(QSize(20, 20));
    layout->addWidget(lvTypes);
    // Row 0 is "all" and starts checked. The rows after it follow kTypes, so row i holds kTypes[i
    // - 1].
    auto *all = new QListWidgetItem(bt(language, "全部文件 (*.*)", "All files (*.*)"), lvTypes);
    all->setFlags(all->flags() | Qt::ItemIsUserCheckable);
    all->setCheckState(Qt::Checked);
    all->setIcon(FileTypeIcon(QString()));
    for (const TypeRow &r : kTypes) {
        auto *item = new QListWidgetItem(
            QLatin1String(r.label) + QStringLiteral(" (*.") + QLatin1String(r.ext) + QLatin1Char(')'), lvTypes);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setIcon(FileTypeIcon(QLatin1String(r.ext)));
        // The type code kept here is what SetFileTypes checks against and what GetFileTypes
        // returns.
        item->setData(Qt::UserRole, QVariant::fromValue<quint32>(FileTypeCode(QLatin1String(r.ext))));
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnOk = new QPushButton(bt(language, "确定", "Confirm"), this);
    btnCancel = new QPushButton(bt(language, "取消", "Cancel"), this);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // itemChanged also fires for check states set in code, which is why FChanging exists.
    connect(lvTypes, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) { itemChanged(item); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Keeps "all" exclusive. Checking row 0 clears every type, and checking a type clears row 0.
// Unchecking does nothing, so every row can end up unchecked, which GetFileTypes reports as empty
// just like "all".
void TSetFileTypeFrm::itemChanged(QListWidgetItem *item)
{
    if (FChanging || item->checkState() != Qt::Checked)
        return;
    // Set so the itemChanged calls raised by the setCheckState calls below return at once instead
    // of recursing.
    FChanging = true;
    if (lvTypes->row(item) == 0) {
        for (int i = 1; i < lvTypes->count(); ++i)
            lvTypes->item(i)->setCheckState(Qt::Unchecked);
    } else {
        lvTypes->item(0)->setCheckState(Qt::Unchecked);
    }
    FChanging = false;
}

void TSetFileTypeFrm::SetFileTypes(const TFileTypeArray &types)
{
    FChanging = true;
    // An empty array, or one whose first code is kAllTypesCode, means all types. Codes that match
    // no row are ignored.
    const bool all = types.isEmpty() || types.first() == kAllTypesCode;
    lvTypes->item(0)->setCheckState(all ? Qt::Checked : Qt::Unchecked);
    for (int i = 1; i < lvTypes->count(); ++i) {
        QListWidgetItem *item = lvTypes->item(i);
        item->setCheckState(!all && types.contains(item->data(Qt::UserRole).value<quint32>()) ? Qt::Checked
                                                                                              : Qt::Unchecked);
    }
    FChanging = false;
}

TFileTypeArray TSetFileTypeFrm::GetFileTypes() const
{
    TFileTypeArray out;
    // Empty for "all". With nothing checked the loop also finds nothing, so the result is again
    // empty.
    if (lvTypes->item(0)->checkState() == Qt::Checked)
        return out;
    for (int i = 1; i < lvTypes->count(); ++i)
        if (lvTypes->item(i)->checkState() == Qt::Checked)
            out.append(lvTypes->item(i)->data(Qt::UserRole).value<quint32>());
    return out;
}

// ---- TSelectFolderFrm

TSelectFolderFrm::TSelectFolderFrm(THS_Language language, ShellServices &services, QWidget *parent)
    : QDialog(parent), FLanguage(language), FServices(services)
{
    setWindowTitle(bt(language, "选择组或者目录", "Select group or directory"));
    setFont(WindowFont(language));
    resize(440, 460);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(bt(language, "选择", "Select"), this));
    edtName = new QLineEdit(this);
    edtName->setReadOnly(true);
    top->addWidget(edtName, 1);
    layout->addLayout(top);
    tvFolder = new QTreeWidget(this);
    tvFolder->setHeaderHidden(true);
    layout->addWidget(tvFolder, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnNext = new QPushButton(bt(language, "下一步", "Next"), this);
    btnCancel = new QPushButton(bt(language, "取消", "Cancel"), this);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Selecting a node can load its children as well as expanding it; loadChildren's flag stops a
    // second request.
    connect(tvFolder, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { nodeSelected(item); });
    connect(tvFolder, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { loadChildren(item); });
    connect(btnNext, &QPushButton::clicked, this, [this] { next(); });
    // Goes to the override, which marks the folder id as cancelled.
    connect(btnCancel, &QPushButton::clicked, this, &TSelectFolderFrm::reject);
}

// Forgets the last choice and tree, then asks for the owner's top level. FFolderId stays 0 until a
// node is selected.
void TSelectFolderFrm::GetFrame(std::int32_t ownerId)
{
    FOwnerId = ownerId;
    FFolderId = 0;
    FFolderName.clear();
    tvFolder->clear();
    loadChildren(nullptr);
}

void TSelectFolderFrm::loadChildren(QTreeWidgetItem *item)
{
    // The flag is set before the request, so an expand and a select that come close together ask
    // only once.
    if (item && item->data(0, kKeyRole).toBool())
        return; // loaded before
    if (item)
        item->setData(0, kKeyRole, true);
    // Left empty for the top level, which has no node id.
    std::optional<std::int64_t> node;
    if (item)
        node = item->data(0, Qt::UserRole).toLongLong();
    const std::int32_t owner = FOwnerId;
    // Made here: it reads the language of this thread's configuration.
    auto folders = std::make_shared<TShowFolder>();
    // Items are not objects that can be watched: the node is found again by its id.
    const std::int64_t nodeId = node.value_or(-1);
    RunWaiting(
        this, bt(FLanguage, "正在读取文件夹...", "Loading folders..."),
        [folders, node, owner] { return folders->GetSubFolders(node, owner); },
        [this, nodeId](const SubFoldersResult &r) {
            QTreeWidgetItem *parent = nullptr;
            if (nodeId >= 0) {
                // The item is found again by id and loaded flag. If GetFrame cleared the tree in
                // the meantime, no match exists, and the result is dropped with loaded() still
                // emitted.
                for (QTreeWidgetItemIterator it(tvFolder); *it; ++it)
                    if ((*it)->data(0, Qt::UserRole).toLongLong() == nodeId && (*it)->data(0, kKeyRole).toBool()) {
                        parent = *it;
                        break;
                    }
                if (!parent) {
                    Q_EMIT loaded();
                    return;
                }
                // Whatever the parent held before is replaced by the fresh level.
                qDeleteAll(parent->takeChildren());
            }
            // After a failure the parent is unmarked, so the next expand or select asks again. Any
            // nodes that did come are still shown.
            if (r.failed()) {
                FServices.prompts->show(this, ShellPrompts::Error, r.errorTitle, r.errorText);
                if (parent)
                    parent->setData(0, kKeyRole, false);
            }
            // A recursive lambda that passes itself in. Nodes that arrive with children are marked
            // loaded and never requested. A parent-folder image shows the expand arrow even with
            // no children yet, so expanding it triggers a load.
            const auto add = [](auto &&self, QTreeWidgetItem *item, const FolderTreeNode &n) -> void {
                item->setText(0, n.text);
                item->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(n.data));
                item->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
                if (n.imageIndex == TShowFolder::kParentFolderImage)
                    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                if (!n.children.isEmpty())
                    item->setData(0, kKeyRole, true);
                for (const FolderTreeNode &c : n.children)
                    self(self, new QTreeWidgetItem(item), c);
            };
            for (const FolderTreeNode &n : r.nodes) {
                auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvFolder);
                add(add, item, n);
            }
            // Once loaded, the arrow disappears if no children came back.
            if (parent)
                parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
            Q_EMIT loaded();
        },
        {btnCancel});
}

// The name is built from the root down, each part followed by a backslash. Example: "Team" above
// "Docs" gives "Team\Docs\".
void TSelectFolderFrm::nodeSelected(QTreeWidgetItem *item)
{
    if (!item)
        return;
    FFolderId = item->data(0, Qt::UserRole).toLongLong();
    QStringList parts;
    for (QTreeWidgetItem *i = item; i; i = i->parent())
        parts.prepend(i->text(0) + QLatin1Char('\\'));
    FFolderName = parts.join(QString());
    edtName->setText(FFolderName);
    // Loads on selection only for a node not loaded yet that still shows an arrow.
    if (!item->data(0, kKeyRole).toBool() && item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator)
        loadChildren(item);
}

void TSelectFolderFrm::next()
{
    // With a folder required, only an id above zero passes. The "%s" in the hint is filled with
    // the path shown in the name box.
    if (FIsForceFolder && FFolderId <= 0) {
        FServices.prompts->show(this, ShellPrompts::Error, bt(FLanguage, "提示", "Hint"),
                                bt(FLanguage,
                                   "必须选择\"%s\"的一个文件夹，如果此组/个人没有文件夹，请到页面新建一个文件夹!",
                                   "You must choose a folder from \"%s\"!")
                                    .replace(QStringLiteral("%s"), FFolderName));
        return;
    }
    accept();
}

void TSelectFolderFrm::reject()
{
    // -1 tells the caller that the dialog was cancelled rather than confirmed.
    FFolderId = -1;
    QDialog::reject();
}

// ---- TFileViewFrm

TFileViewFrm::TFileViewFrm(THS_Language language, bool checkable, QWidget *parent)
    : QDialog(parent), FLanguage(language), FCheckable(checkable)
{
    setFont(WindowFont(language));
    resize(720, 480);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    cbAll = new QCheckBox(bt(language, "全部", "All"), this);
    cbAll->setChecked(true);
    // "All" exists in every list but is shown only in checkable ones.
    cbAll->setVisible(checkable);
    top->addWidget(cbAll);
    top->addStretch();
    edtSearch = new QLineEdit(this);
    edtSearch->setPlaceholderText(bt(language, "输入文件名称", "Input search name"));
    top->addWidget(edtSearch);
    btnSearch = new QPushButton(bt(language, "搜索", "Search"), this);
    top->addWidget(btnSearch);
    layout->addLayout(top);
    lvFiles = new QTreeWidget(this);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setUniformRowHeights(true);
    lvFiles->setHeaderLabels({bt(language, "名称", "Name"), bt(language, "源路径", "Source path"),
                              bt(language, "大小(KB)", "Size(KB)"), bt(language, "修改时间", "Modify time"),
                              bt(language, "状态", "Status")});
    lvFiles->setColumnWidth(ColName, 200);
    lvFiles->setColumnWidth(ColPath, 220);
    lvFiles->setSortingEnabled(true);
    // Column -1 keeps insertion order until a header is clicked.
    lvFiles->sortByColumn(-1, Qt::AscendingOrder);
    layout->addWidget(lvFiles, 1);
    auto *bottom = new QHBoxLayout;
    lbInfo = new QLabel(this);
    bottom->addWidget(lbInfo, 1);
    btnOk = new QPushButton(bt(language, "确定", "Confirm"), this);
    btnClose = new QPushButton(bt(language, "关闭", "Close"), this);
    bottom->addWidget(btnOk);
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);

    // Reacts to user clicks only, and sets every row to the box's new state.
    connect(cbAll, &QCheckBox::clicked, this, [this](bool on) {
        for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
            lvFiles->topLevelItem(i)->setCheckState(ColName, on ? Qt::Checked : Qt::Unchecked);
    });
    connect(btnSearch, &QPushButton::clicked, this, [this] { Search(); });
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] { Search(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { confirm(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Splits at the last backslash or slash. Example: "C:\a\b.txt" gives name "b.txt" and folder
// "C:\a\". A path with neither gives the whole path as the name and an empty folder.
QTreeWidgetItem *TFileViewFrm::AddItem(const QString &path, std::int64_t size, DateTime modified, std::int64_t key,
                                       const QString &status, bool checked)
{
    QString p = path;
    const qsizetype cut = std::max(p.lastIndexOf(QLatin1Char('\\')), p.lastIndexOf(QLatin1Char('/')));
    const QString name = cut >= 0 ? p.mid(cut + 1) : p;
    const QString folder = cut >= 0 ? p.left(cut + 1) : QString();
    auto *item = new FileItem;
    item->setText(ColName, name);
    item->setIcon(ColName, FileTypeIcon(extensionOf(name)));
    item->setText(ColPath, folder);
    // Shown as whole KB plus one. Example: 0 bytes shows "1" and 1024 bytes shows "2". The exact
    // count is stored beside it for sorting.
    item->setText(ColSize, QString::number(size / 1024 + 1));
    item->setData(ColSize, Qt::UserRole, QVariant::fromValue<qint64>(size));
    item->setTextAlignment(ColSize, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(ColTime, DateTimeToText(modified));
    // The day number as a double, so times sort by value rather than by their text.
    item->setData(ColTime, Qt::UserRole, modified.days);
    item->setText(ColStatus, status);
    item->setData(ColName, kKeyRole, QVariant::fromValue<qint64>(key));
    if (FCheckable)
        item->setCheckState(ColName, checked ? Qt::Checked : Qt::Unchecked);
    lvFiles->addTopLevelItem(item);
    return item;
}

// Matches names by lowercased substring. An empty search does nothing.
void TFileViewFrm::Search()
{
    const QString text = QLocale().toLower(edtSearch->text());
    if (text.isEmpty())
        return;
    // The first search in a checkable list clears every check and the "All" box once. From then on
    // checks mark the matches, and later searches only add to them.
    if (!FSearched && FCheckable) {
        FSearched = true;
        for (int i = 0; i < lvFiles->topLevelItemCount(); ++i)
            lvFiles->topLevelItem(i)->setCheckState(ColName, Qt::Unchecked);
        cbAll->setChecked(false);
    }
    QTreeWidgetItem *first = nullptr;
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = lvFiles->topLevelItem(i);
        if (!QLocale().toLower(item->text(ColName)).contains(text))
            continue;
        if (FCheckable)
            item->setCheckState(ColName, Qt::Checked);
        if (!first)
            first = item;
    }
    // The first match in the current order becomes current and is scrolled into view.
    if (first) {
        lvFiles->setCurrentItem(first);
        lvFiles->scrollToItem(first);
    }
}

// The subclass's Accept decides whether the dialog closes.
void TFileViewFrm::confirm()
{
    if (Accept())
        accept();
}

// ---- TSelectFileView

TSelectFileView::TSelectFileView(THS_Language language, QWidget *parent) : TFileViewFrm(language, true, parent)
{
    setWindowTitle(bt(language, "选择部分文件", "Select some files"));
}

void TSelectFileView::AddFiles(const TTidyFile &file)
{
    QString status;
    bool checked = true;
    // Excluded files start unchecked with "Deleted". Done files stay checked with "Completed". The
    // file's PathHash is its key.
    if (file.Dealed == filestate::Excluded) {
        status = bt(FLanguage, "已删除", "Deleted");
        checked = false;
    } else if (file.Dealed == filestate::Done) {
        status = bt(FLanguage, "已完成", "Completed ");
    }
    AddItem(file.Path, file.Size, file.ModifyDT, file.PathHash, status, checked);
}

// The keys of every row whose name box is not checked.
QList<std::int64_t> TSelectFileView::GetUnSelectedKeys() const
{
    QList<std::int64_t> keys;
    for (int i = 0; i < lvFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = lvFiles->topLevelItem(i);
        if (item->checkState(ColName) != Qt::Checked)
            keys.append(item->data(ColName, kKeyRole).toLongLong());
    }
    return keys;
}

bool TSelectFileView::Accept()
{
    // The current row's key, or 0 with no current row. This list always lets confirming close.
    const QTreeWidgetItem *item = lvFiles->currentItem();
    FSelectKey = item ? item->data(ColName, kKeyRole).toLongLong() : 0;
    return true;
}

// ---- TServerFolderFileView

TServerFolderFileView::TServerFolderFileView(THS_Language language, ShellServices &services, QWidget *parent)
    : TFileViewFrm(language, false, parent), FServices(services)
{
    setWindowTitle(bt(language, "选择文件", "Select file"));
    // Only one file can be picked.
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
}

void TServerFolderFileView::LoadFile(std::int32_t ownerId, std::int64_t folderId)
{
    // Earlier rows go before the new request, so a failed load leaves the list empty.
    lvFiles->clear();
    struct Answer {
        bool ok = false;
        QString text;
        QList<FolderFileInfo> files;
    };
    // The client is made here, from this thread's configuration; only the exchange runs aside.
    std::shared_ptr<TRobotTcpClient> client(TRobotTcpClient::FromConfig());
    RunWaiting(
        this, bt(FLanguage, "正在读取文件列表...", "Loading the files..."),
        [client, ownerId, folderId](const WaitCancelled &cancelled) {
            // Gives the client the wait's cancel state, so cancelling the wait can end the
            // exchange.
            client->Cancel = cancelled;
            Answer a;
            try {
                QString text;
                const int type = client->LoadFolderFiles(ownerId, text, folderId);
                if (type == answer::Success) {
                    a.files = ParseFolderFiles(text);
                    a.ok = true;
                } else {
                    // Prefers the server's own text and falls back to the client's last error.
                    a.text = !text.isEmpty() ? text : client->GetLastError();
                }
            } catch (const std::exception &e) {
                // A thrown error becomes the text shown to the user, not an escape from the worker
                // function.
                a.text = QString::fromUtf8(e.what());
            }
            return a;
        },
        [this](const Answer &a) {
            if (!a.ok) {
                lbInfo->setText(a.text);
                FServices.prompts->show(this, ShellPrompts::Error, bt(FLanguage, "提示", "Hint"), a.text);
            } else {
                // Repaints are paused while the rows are added in bulk.
                lvFiles->setUpdatesEnabled(false);
                for (const FolderFileInfo &f : a.files)
                    AddItem(f.path, f.size, f.modified, f.id, QString(), false);
                lvFiles->setUpdatesEnabled(true);
                lbInfo->setText(bt(FLanguage, "文件总数：", "Total files:") + QString::number(a.files.size()));
            }
            Q_EMIT loaded();
        },
        {btnClose});
}

bool TServerFolderFileView::Accept()
{
    const QTreeWidgetItem *item = lvFiles->currentItem();
    // A current row that is not selected does not count. The dialog stays open after the error
    // prompt.
    if (!item || !item->isSelected()) {
        FServices.prompts->show(this, ShellPrompts::Error, bt(FLanguage, "提示", "Hint"),
                                bt(FLanguage, "选择文件!", "Select file!"));
        return false;
    }
    // The file id comes from the row key, and the name from the visible name column.
    FFileId = item->data(ColName, kKeyRole).toLongLong();
    FFileName = item->text(ColName);
    return true;
}

} // namespace ov
