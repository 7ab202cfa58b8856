#pragma once
// The file list of the file management window: one row per folder or file of the chosen folder,
// a check box in the name column, the check-out user in red, sorting by any column.
#include "protocol/ShowFiles.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

namespace ov {

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, CheckOutColumn, SizeColumn, ModifiedColumn, ColumnCount };

    explicit FileListModel(QObject *parent = nullptr);

    void setHeaders(const QStringList &headers);
    void setIcons(const QIcon &folder, const QIcon &file);
    // New rows, all unchecked, in the order given.
    void setItems(const QList<FileListItem> &items);
    void clear() { setItems({}); }
    const QList<FileListItem> &items() const { return m_items; }
    const QList<bool> &checkedFlags() const { return m_checked; }
    bool isChecked(int row) const { return m_checked.value(row); }
    void setChecked(int row, bool checked);
    void setAllChecked(bool checked);
    void removeItemAt(int row);
    void appendItem(const FileListItem &item);

    // Text columns by ordinal comparison, the size by number; checks go with their rows.
    void sortBy(int column, Qt::SortOrder order);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QString text(const FileListItem &item, int column) const;

    QList<FileListItem> m_items;
    QList<bool> m_checked;
    QStringList m_headers;
    QIcon m_folderIcon;
    QIcon m_fileIcon;
};

} // namespace ov
