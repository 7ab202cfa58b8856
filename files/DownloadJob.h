#pragma once
// One download of one server file into a local folder, the same for the file window, the batch
// download window and ovc. The data goes to a partial name with a record of its source beside
// it; only the data of the very same version is continued; nothing is written through a link;
// and a different local file is never replaced without the user's yes.
#include "foundation/Helper.h"
#include "foundation/Questions.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace ov {

class TRobotTcpClient;

struct DownloadRequest {
    std::int64_t key = 0;
    QString folder; // the local folder
    QString name;   // the local file name; empty: the server's name of the file
    bool createFolder = false;
    // An existing file newer than the server's is skipped; an older one is replaced without asking.
    bool onlyIfNotOlder = false;
};

struct DownloadResult {
    enum class Outcome {
        Downloaded,
        KeptBoth,   // a different local file had the name: it stays, the download went beside it (path)
        Same,       // the local file has the server's size and time: left as it is
        LocalNewer, // onlyIfNotOlder, and the local file is newer: left as it is
        Kept,       // the user said no: the local file (or partial data) left as it is
        Stopped,    // the break flag; partial data stays for the next run
        Failed,
    };
    // Why nothing was downloaded, for front ends that word it their own way.
    enum class Problem {
        None,
        Server,        // the server refused or could not be reached
        BadName,       // the name cannot be a file in the folder
        NotAFolder,    // subject is on the way to the folder and no folder
        FolderMissing, // subject does not exist and was not to be made
        IsFolder,      // a folder has the file's name
        Link,          // a link (or anything but a file) has subject's name
        FileInTheWay,  // Kept: a different file has the name
        OtherPartial,  // Kept: subject holds data of another download or version
        Local,         // the local system refused (reason: its text)
        CannotWrite,   // subject could not be written
        CannotRemove,  // subject could not be removed
        Transfer,      // the transfer failed
    };
    Outcome outcome = Outcome::Failed;
    Problem problem = Problem::None;
    QString path;       // the local file
    QString subject;    // what the problem names
    QString serverName; // the server's name of the file, once known
    QString reason;     // in the user's language, also for a success
    bool ok() const { return outcome == Outcome::Downloaded || outcome == Outcome::KeptBoth; }
};

class TDownloadJob {
public:
    // The client's break flag stops a download (and a question waiting for its answer). A local
    // file in the way is asked about as UserQuestion::ReplaceLocalFile (keep both offered), data
    // of another download as DiscardPartial; the answer may come later and from any thread.
    TDownloadJob(TRobotTcpClient &client, UserQuestions &questions, THS_Language language);

    DownloadResult Run(const DownloadRequest &request);

    // Called on the run's thread when the data is about to come, with the local file.
    std::function<void(const QString &localPath)> OnTransferStart;

    // Beside the partial data: which server, file and version it belongs to.
    static constexpr char kSourceSuffix[] = ".src";

private:
    bool stopped() const;
    // The user's answer; "no" also when the run is stopped first (then stopped() is true).
    UserAnswer ask(UserQuestion::Kind kind, const QString &localPath);

    TRobotTcpClient &m_client;
    UserQuestions &m_questions;
    THS_Language m_language;
};

} // namespace ov
