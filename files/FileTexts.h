#pragma once
// The texts of the file management window and of its transfer and delete dialogs. Each window
// has its own set: some names repeat with other wording.
#include "foundation/Texts.h"

namespace ov {

namespace filemagtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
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
constexpr BiText WLS_ErrSize{"上传失败，文件大小超出服务器设置的允许上传文件的大小",
                             "Upload failed, because the file size exceeds the upload file size limit"};
constexpr BiText WLS_ErrKind{"上传失败，文件类型不在服务器端允许范围内！",
                             "Upload failed because the file type is not allowed to upload to the server!"};
constexpr BiText WLS_UploadOK{"上传成功！", "Upload successful!"};
constexpr BiText WLS_SameFile{"存在相同文件！", "There is the same file!"};
constexpr BiText WLS_ChkPath{"请检查文件路径", "Please check the file path"};
constexpr BiText WLS_IsContinue{"是否继续？", "Continue or not?"};
} // namespace fileuploadtext

namespace filedownloadtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
constexpr BiText WLS_DownloadOK{"下载成功！", "Download success!"};
constexpr BiText WLS_SelPath{"请选择下载路径！", "Please select a download path!"};
constexpr BiText WLS_IsNewPath{"不存在的本地保存路径，是否新建路径？",
                               "The path does not exist, whether the new path?"};
constexpr BiText WLS_NewPathErr{"新建本地保存路径失败！", "Failed to create save path!"};
constexpr BiText WLS_AllOK{"全部任务完成！", "All tasks are completed!"};
} // namespace filedownloadtext

namespace filedeltext {
constexpr BiText WLS_DelOK{"删除成功", "Deleted successfully"};
} // namespace filedeltext

namespace batchdownloadtext {
constexpr BiText WLS_Hint{"提示", "Hint"};
constexpr BiText WLS_SelPath2{"选择下载路径", "Select directory"};
constexpr BiText WLS_OpenPath{"打开所在路径", "Open the path"};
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
