#pragma once
// The numbers the client and the server exchange, named once for both sides: request types,
// answer types, result codes, the file channel's kinds and statuses, and the states of batch
// tasks and of the files in a task's index (stored in the task store and the index files).
// Values never change: they are on the wire and on disk.
#include <cstdint>

namespace ov {

// Request types: the TranType byte of a request frame.
namespace req {
enum Type : std::uint8_t {
    None = 0, // a fresh client's connection test
    ServerStatus = 22,
    GetUserGroup = 33,
    GetFileList = 35,
    GetLogs = 36,
    GetResourceInfo = 37,
    GetServerFileNum = 38,
    GetUploadLimit = 39,
    FolderFileList = 40,   // the file list of a folder, one line per entry
    ReportFolderTree = 41, // the folder tree of an upload task
    GetFoldersDesc = 42,
    RefreshFolder = 44,
    GetFilePrtList = 45,
    IsInWriteAudit = 46,
    GetFolderList = 47,
    GetAllUsersList = 48,
    RetrieveFileDesc = 49,
    UpdateFileDesc = 50,
    CanDownloadFile = 51,
    FileFreshness = 52,   // server time and size of a file, before a download
    RecordOperation = 53, // a file was opened or previewed
    UpdateFileExtInfo = 54,
    GetNewVer = 63,
    GetOwnerFolders = 64,
    LoadFolderFiles = 65,
    GetDownloadFiles = 66,
    GetMaxFileSize = 68, // the answer's FreeInt; GetFileType repeats this type
    GetSubFolders = 69,
    GetFileName = 72,
    GetUserSpecificFolderID = 73,
    SendFileMsg = 74,
    UnLockFile = 75,
    LockFile = 76,
    GetLastModifyTime = 77,
    GetServerPath = 78,
    CreateFolder = 79,
    Login = 84,
    GetOrgStructure = 90,
    GetMyGroups = 92,
    GetUserMsg = 108,
    MessageInterval = 109, // the item "Space": how often to ask for messages
    DeleteFolder = 142,
    DeleteFile = 144,
};
} // namespace req

// Answer types: the TranType byte of an answer frame, where it is not a result code.
namespace answer {
enum Type : std::uint8_t {
    Failed = 0,     // no answer arrived (left by a failed exchange)
    Found = 60,     // "<": a file name or description was found
    NoMessage = 78, // "N": no message for the user
    Success = 80,   // "P"
    Refused = 82,   // "R": login refused, the text says why
    LoggedIn = 86,  // "V"
    Disabled = 88,  // "X": login refused, the account is disabled
};
} // namespace answer

// Result codes: the server's verdicts (the low seven bits carry the code; the client's result
// table gives each its text), and the few codes the client gives itself.
namespace rc {
enum Code : int {
    Unknown = 0,
    Done = 1,          // a text answer "1": lock granted, lock released, deleted
    TimedOut = 2,      // also: the connection failed during a transfer
    UploadEnabled = 3, // the file channel accepts an upload
    Duplicate = 4,
    UserDisabled = 5,
    OutOfSpace = 6,
    NotLegalUser = 7,
    FileMissing = 8,
    MayDownload = 10, // the file channel accepts a download
    CreateError = 11,
    OpenError = 12,
    NoPrivilege = 13,
    Locked = 14,
    OldVersion = 15,
    Unchanged = 16,
    NotCheckedOut = 17,
    FolderMissing = 18,
    HasLockedFile = 19,
    DuplicateFolder = 20,
    ConnectionFailed = 20, // client side: the server status or login could not be asked
    InvalidData = 21,
    SelfGrant = 22,
    WrongCriteria = 23,
    NotAudited = 24,
    Deleted = 25,
    DownloadAuditStarted = 27,
    PreviewAuditStarted = 28,
    AuditStarted = 29, // stored, but the change waits for its audit
    InAudit = 30,
    ArchivedSameName = 31,
    HasArchivedFile = 32,
    Archived = 33,
    TooLarge = 34,
    CheckOutFirst = 35,
    NoCreateFolderPrivilege = 37,
    NoClassification = 38,
    NoParentFolder = 39,
    ServerOlder = 52,
    SaveError = 53,
    RecoveredFromRecycle = 55,
    ForcedAudit = 60,
    DownloadLimit = 61,
    ServerError = 101, // also: the connection failed at once (client side)
    OtherError = 127,  // client side: a transfer failed for a reason of its own
};
} // namespace rc

// The file channel: the kind of transfer after the banner, and the status the server answers
// with where it is not a result code.
namespace filechannel {
enum Kind : std::int32_t {
    KindUpload = 1,
    KindDownload = 2,
    KindNewVersion = 3,
    KindItemData = 5,
    KindApiDownload = 8,
};
enum Status : std::int32_t {
    UploadAccepted = rc::UploadEnabled,
    DownloadAccepted = rc::MayDownload,
    AuditPending = rc::AuditStarted, // a new version accepted, its change goes through audit
    RefusedWithText = 100,           // a new file refused; a text line follows
};
} // namespace filechannel

// The direction of a batch task (its "TranStyle"); the task record travels in requests too.
enum TTranStyle : std::uint8_t { TS_Default = 0, TS_Upload = 1, TS_Download = 2, TS_DataImport = 3 };

// What a batch task's source is (its "FF").
namespace taskform {
enum Form : std::uint8_t {
    File = 1,   // a single file
    Folder = 2, // a folder and, as set, its sub-folders
};
} // namespace taskform

// A file type's code stands for its extension; the code of "*" stands for every type.
namespace filetype {
constexpr std::uint32_t AllTypes = 42;
} // namespace filetype

// What was done with a file, as reported by a record-operation request (its "Opr").
namespace recordop {
constexpr int Print = 62;
constexpr int PrintPreview = 63;
} // namespace recordop

// The state of a batch task (its "St").
namespace taskstate {
enum State : std::uint8_t {
    Removed = 0, // taken off a list, waiting to be purged
    New = 1,     // new or restarted, not run yet
    Running = 2, // running or due to run
    Paused = 3,
    Finished = 4, // a run-once task that is done
    Waiting = 5,  // a periodic task waiting for its next run
    Failed = 6,   // stopped after errors
    Deleted = 9,
};
} // namespace taskstate

// The state of one file in a task's index (its "Dealed").
namespace filestate {
enum State : std::uint8_t {
    Untried = 0,
    MaxTries = 5,  // 1..MaxTries: handed out that often without a recorded success
    Excluded = 99, // deselected by the user, or listed in the task's exclusions
    Done = 100,    // transferred
};
} // namespace filestate

} // namespace ov
