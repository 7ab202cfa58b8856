#pragma once
// A server folder beside its local folder, row against row: the two lists, each sorted
// (folders first, names without regard to case), are paired by name, and every row gets the
// class that says how the sides differ. The window colours the rows by it; ovc prints it.
#include "editing/CheckoutRecords.h"
#include "editing/EditQuestions.h"
#include "editing/ServerAccess.h"
#include "foundation/DateTime.h"
#include "foundation/Helper.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace ov {

// One side of a row.
struct TFileItem {
    std::int64_t Id = 0; // the server's id of the file or folder; 0 on the local side
    QString Name;
    QString CheckOutUser; // who has the file checked out; empty when nobody
    DateTime ModifyTime;
    bool IsFolder = false;
};
using TFileItemArray = QList<TFileItem>;

// The row classes ("DrawType").
enum TDrawType : int {
    DT_Same = 0,
    DT_ServerOnly = 1,
    DT_LocalOnly = 2,
    DT_ServerNewer = 3,
    DT_LocalNewer = 4,
};

struct CompareRow {
    std::optional<TFileItem> server;
    std::optional<TFileItem> local;
    int kind = DT_Same;
    bool isFolder() const { return (server && server->IsFolder) || (local && local->IsFolder); }
    QString name() const { return server ? server->Name : local ? local->Name : QString(); }
};

// The class of a pair: server newer or older by more than 2 seconds, else the same.
int CompareKind(DateTime serverTime, DateTime localTime);

// The lines of the folder list request (id*ticks*name*check-out user*folder flag[*size]); "no
// power" and other answers without such lines give an empty list.
TFileItemArray ParseServerFileList(const QString &answer);
// Every entry of a local folder (not "." and ".."); empty when it cannot be read.
TFileItemArray ListLocalFolder(const QString &folder);
// Folders before files, names ascending without regard to case.
void SortFileItems(TFileItemArray &items);
// Pairs two sorted lists. lastFolderIndex: the last row that shows a folder on either side, -1
// when none.
QList<CompareRow> MergeFileLists(const TFileItemArray &server, const TFileItemArray &local,
                                 int *lastFolderIndex = nullptr);
// "Show differences only": rows of class 0 with a name go; rows that have no name on either
// side stay, so that both lists keep their alignment.
QList<CompareRow> DifferencesOnly(const QList<CompareRow> &rows);

// The comparison of one server folder with its local folder, and the walk through sub-folders.
class TFolderCompare {
public:
    explicit TFolderCompare(THS_Language language = HSL_ENG, TCheckoutRecords records = TCheckoutRecords());

    EditClientFactory MakeClient = ConfigClientFactory();
    // The work root (configuration WorkRoot) the local folder falls back to.
    QString FileRoot;

    // Goes to a server folder: it becomes the current one (on top of the folder stack), its
    // server path is asked, and the local folder is LocalFolderOf that path, else the work root.
    void Init(int ownerId, std::int64_t folderId);
    // The local folder chosen by the user instead.
    void SetLocalPath(const QString &path) { FLocalPath = path; }

    int OwnerId() const { return FOwnerId; }
    std::int64_t FolderId() const { return FFolderId; }
    QString ServerPath() const { return FServerPath; } // "\"-separated
    QString LocalPath() const { return FLocalPath; }
    // Folder ids from the current one (0) back through those walked from.
    const QList<std::int64_t> &FolderStack() const { return FFolderStack; }

    // Reloads both sides and pairs them. False (with ErrorText) when the server list could not
    // be fetched; a refusal ("no power") is no error: the server side stays empty.
    bool Refresh();
    QString ErrorText() const { return FErrorText; }
    const TFileItemArray &ServerList() const { return FServerList; }
    const TFileItemArray &LocalList() const { return FLocalList; }
    const QList<CompareRow> &Rows() const { return FRows; }
    int LastFolderIndex() const { return FLastFolderIndex; }

    // Walks into the folder a row shows (".." goes back). False when the row shows no server
    // folder.
    bool Enter(const CompareRow &row);

    // The actions on selected rows. Folders (which sort first) are never acted on: of the
    // selected row indexes only those after LastFolderIndex() count; empty: nothing selected.
    QList<int> ActionRows(const QList<int> &selected) const;
    // Asked before an upload replaces what the server holds, and before a newer local file is
    // replaced; without one, nothing is replaced that would need asking.
    UserQuestions *Questions = nullptr;
    // One result line per row ("PATH: text").
    std::function<void(const QString &line)> OnHint;
    // Uploads the local files of the rows into the server folder. A file someone has checked out
    // is not sent (its line says to check it in); one nobody has checked out is sent only when
    // the user agrees. Rows that went up become "same". True when the lists should be fetched
    // again (a file nobody had checked out was replaced).
    bool Upload(const QList<int> &rows);
    // Downloads the server's files of the rows into the local folder. A local file more than 2
    // seconds newer is replaced only when the user agrees; a "no" ends the whole action.
    void GetNewest(const QList<int> &rows);

private:
    QString localFile(const QString &name) const;
    void hint(const QString &line) const
    {
        if (OnHint)
            OnHint(line);
    }

    THS_Language FLanguage = HSL_ENG;
    TCheckoutRecords FRecords;
    int FOwnerId = 0;
    std::int64_t FFolderId = 0;
    QList<std::int64_t> FFolderStack;
    QString FServerPath;
    QString FLocalPath;
    TFileItemArray FServerList;
    TFileItemArray FLocalList;
    QList<CompareRow> FRows;
    int FLastFolderIndex = -1;
    QString FErrorText;
};

} // namespace ov
