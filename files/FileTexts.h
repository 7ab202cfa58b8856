/*
 * Holds the two-language texts of the file windows, grouped by namespace: the management window,
 * single upload, single download, a download job's outcomes and questions, delete, and batch
 * download. Each BiText holds the Chinese text first and the English one second, and Tr picks one
 * by language. Several names, such as WLS_Hint, exist in more than one namespace. Each namespace
 * has to be reached on its own, because a using directive for two of them would make those names
 * ambiguous. Some texts carry placeholders that the caller fills in.
 */
#pragma once
// The texts of the file management window and of its transfer and delete dialogs. Each window
// has its own set: some names repeat with other wording.
#include "foundation/Texts.h"

namespace ov {

namespace filemagtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
// Differs from WLS_SelOne2: this one refuses a selection of several files, while WLS_SelOne2
// refuses a selection of none.
constexpr BiText WLS_SelOne{"一次只能选择一个文件", "You can only select a file!"};
constexpr BiText WLS_SelOne2{"请至少选择一个文件", "Please select at least one file!"};
constexpr BiText WLS_SelGroup{"选择工作组", "Select the working group!"};
constexpr BiText WLS_SelFolder{"请选择工作目录", "Please select the working directory!"};
constexpr BiText WLS_UploadFF{"是否上传以下文件或文件夹:", "Upload the following files or folders: "};
constexpr BiText WLS_DEL{"确认删除选择文件？", "Confirm deleting the selected files?"};
constexpr BiText WLS_NewFolder{"成功创建文件夹", "Creating folder is succeeded."};
constexpr BiText WLS_RenameFolder{"成功重命名文件夹", "Renaming folder is succeeded."};
// The folder name dialog's caption, also its answer to an empty name.
constexpr BiText WLS_FolderNameCaption{"请输入文件夹名称", "Input Folder Name"};
} // namespace filemagtext

namespace fileuploadtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
// SizeErrorText appends the limit to this text, as "(20 M)!" when the limit is 20 MB.
constexpr BiText WLS_ErrSize{"上传失败，文件大小超出服务器设置的允许上传文件的大小",
                             "Upload failed, because the file size exceeds the upload file size limit"};
constexpr BiText WLS_ErrKind{"上传失败，文件类型不在服务器端允许范围内！",
                             "Upload failed because the file type is not allowed to upload to the server!"};
constexpr BiText WLS_UploadOK{"上传成功！", "Upload successful!"};
// Answers an upload that the server reports as unchanged.
constexpr BiText WLS_SameFile{"存在相同文件！", "There is the same file!"};
constexpr BiText WLS_ChkPath{"请检查文件路径", "Please check the file path"};
// Appended after a refusal's reason to turn it into the question that decides whether a list
// upload goes on.
constexpr BiText WLS_IsContinue{"是否继续？", "Continue or not?"};
// A list upload that sent nothing.
constexpr BiText kNothingToUpload{"没有可上传的文件：拖放的文件夹中没有文件（指向文件夹的链接不会展开）。",
                                  "There was nothing to upload: the dropped folders hold no files (links to "
                                  "folders are not followed)."};
// Shown when files were listed but every one of them was refused.
constexpr BiText kNoneUploaded{"没有上传任何文件。", "No file was uploaded."};
} // namespace fileuploadtext

namespace filedownloadtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
// Same wording as downloadjobtext::kDownloaded, kept separately for the single download window.
constexpr BiText WLS_DownloadOK{"下载成功！", "Download success!"};
constexpr BiText WLS_SelPath{"请选择下载路径！", "Please select a download path!"};
constexpr BiText WLS_IsNewPath{"不存在的本地保存路径，是否新建路径？", "The path does not exist. Create it?"};
constexpr BiText WLS_NewPathErr{"新建本地保存路径失败！", "Failed to create save path!"};
constexpr BiText WLS_AllOK{"全部任务完成！", "All tasks are completed!"};
} // namespace filedownloadtext

// One download's result and the questions on its way.
namespace downloadjobtext {
constexpr BiText kDownloaded{"下载成功！", "Download success!"};
// The %1 in the texts of this namespace is a QString::arg placeholder, usually a local path.
constexpr BiText kSame{"本地文件与服务器上的文件相同（大小和修改时间一致），未下载",
                       "The local file is the same as the server's (same size and time); not downloaded"};
constexpr BiText kLocalNewer{"本地文件比服务器上的新，未下载",
                             "The local file is newer than the server's; not downloaded"};
constexpr BiText kKept{"本地文件与服务器上的文件不同，已保留，未下载",
                       "The local file differs from the server's and was kept; not downloaded"};
// Unlike kAskDiscard, this outcome says the partial data was kept. kAskDiscard asks first whether
// to drop it.
constexpr BiText kOtherPartial{"%1 中是另一次下载（或旧版本）的未完成数据，已保留，未下载",
                               "%1 holds part of another download (or of an older version); it was kept and "
                               "nothing was downloaded"};
constexpr BiText kStopped{"下载已停止", "The download was stopped"};
constexpr BiText kBadName{"文件名不能用作本地文件名：%1", "The file name cannot be used as a local file name: %1"};
constexpr BiText kNotAFolder{"%1 不是文件夹", "%1 is not a folder"};
constexpr BiText kFolderMissing{"文件夹 %1 不存在", "The folder %1 does not exist"};
constexpr BiText kIsFolder{"%1 是文件夹", "%1 is a folder"};
// The refusal given when a write would go through a symbolic link or through something that is not
// a folder.
constexpr BiText kThroughLink{"拒绝经由符号链接或非文件夹写入：%1",
                              "Refused to write through a symbolic link or non-folder: %1"};
constexpr BiText kCannotRead{"无法读取 %1", "%1 could not be read"};
constexpr BiText kCannotWrite{"无法写入 %1", "%1 could not be written"};
constexpr BiText kCannotRemove{"无法删除 %1", "%1 could not be removed"};
// Put to the user by a window.
constexpr BiText kAskReplace{"本地文件“%1”与服务器上的文件不同（可能已在本地修改）。\n是否用服务器上的文件替换它？",
                             "The local file \"%1\" differs from the server's file (it may have been changed "
                             "here).\nReplace it with the server's file?"};
constexpr BiText kAskDiscard{"“%1”中是另一次下载（或旧版本）的未完成数据。\n是否丢弃它？",
                             "\"%1\" holds part of another download (or of an older version).\nDiscard it?"};
constexpr BiText kKeptBoth{"本地文件已保留，下载的文件另存为“%1”",
                           "The local file was kept; the download was saved as \"%1\""};
} // namespace downloadjobtext

namespace filedeltext {
constexpr BiText WLS_DelOK{"删除成功", "Deleted successfully"};
} // namespace filedeltext

namespace batchdownloadtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
constexpr BiText WLS_SelPath2{"选择下载路径", "Select directory"};
constexpr BiText WLS_OpenPath{"打开所在路径", "Open the path"};
// These use printf-style %s placeholders, two of them here (the total, then the number done), not
// the %1 form of downloadjobtext.
constexpr BiText WLS_DownloadNum{"共有下载文件%s个,已经完成%s个",
                                 "There are %s files needed to download. %s of them have been downloaded."};
constexpr BiText WLS_DownlandFile{"当前下载文件”%s”", "The currently downloading file is \"%s\""};
constexpr BiText WLS_SelPath{"请选择下载路径", "Please select the download path!"};
constexpr BiText WLS_Dowload{"已成功下载", "Successfully downloaded"};
constexpr BiText WLS_OpenFailed{"文件打开失败", "Failed to open file"};
// A name of the web application that cannot be a local file name.
constexpr BiText WLS_BadName{"文件名不能用作本地文件名", "The file name cannot be used as a local file name"};
} // namespace batchdownloadtext

} // namespace ov
