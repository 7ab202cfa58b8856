#pragma once
// The texts of the editing subsystem that its core hands out (result lines, messages).
#include "foundation/Texts.h"

namespace ov::edittext {

// Editing in a window and its upload.
inline constexpr BiText InWriteAudit{"文件正在进行修改审核，不能上传！",
                                     "The file is in the audit process now and can not be uploaded!"};
// Shown in Chinese in both languages.
inline constexpr BiText Audit{"成功修改文件， 但该文件需要审核才能生效。",
                              "The file was modified; the change takes effect once it is approved."};
inline constexpr BiText UplaodError2{"上传错误，文件另存到 -- ",
                                     "An error occurred while uploading, File saveas to -- "};
inline constexpr BiText DownloadOK{"下载成功!", " Download successfully!"};
inline constexpr BiText Edit{"修改", "Modify"};
inline constexpr BiText Hint{"提示", "Hint"};

// Check-out, undo and check-in.
inline constexpr BiText Replace{
    "本机的文件比服务器端文件新，是否用服务器端的文件覆盖本机文件？",
    "A newer file exists locally. Do you want to overwrite the local file with its older version on the server?"};
inline constexpr BiText ReplaceChanged{
    "本机的文件与服务器端文件不同（比服务器端文件旧，可能有本地更改），是否用服务器端的文件覆盖本机文件？",
    "The local file differs from the server's (it is older and may hold local changes). Do you want to overwrite "
    "it with the file on the server?"};
inline constexpr BiText OpenFailed{"文件打开失败", "Failed to open file"};
inline constexpr BiText CheckOut{"已成功签出", "Successfully checked out"};
inline constexpr BiText CancelCheckOut{"已成功取消签出", "Checkout cancelled"};
inline constexpr BiText Modify{"该文件正在进行修改审核", "The file is in the process of Edit audit."};
inline constexpr BiText Missing{"您没有签出该文件或者本地签出信息已丢失",
                                "Failed to check in due to a missing local file"};
inline constexpr BiText CheckIn{"已成功签入", "Successfully checked in"};
// A link (or a folder, a device) where a working copy would lie: nothing is read, changed or
// sent through it.
inline constexpr BiText NotAWorkingCopy{
    "%1 不是普通文件（可能是符号链接），不能作为工作副本",
    "%1 is not a plain file (it may be a symbolic link) and cannot be a working copy"};
// The check-out record could not be written: the check-out is given up, as a later check-in
// would not find the working copy.
inline constexpr BiText OfficeNotInstalled{"未安装LibreOffice。", "LibreOffice is not installed."};
inline constexpr BiText NotCheckedOut{"无法签出此文件", "The file could not be checked out"};
inline constexpr BiText LocalInTheWay{
    "本地文件“%1”与服务器上的文件不同（可能已在本地修改）。\n是否用服务器上的文件替换它？",
    "The local file \"%1\" differs from the server's file (it may have been changed here).\nReplace it with the "
    "server's file?"};
inline constexpr BiText LocalKeptNoEdit{"本地文件“%1”已保留，未开始编辑",
                                        "The local file \"%1\" was kept; the edit did not start"};
inline constexpr BiText RecordNotWritten{"无法写入签出记录 %1，已放弃签出",
                                         "The check-out record %1 could not be written; the check-out was given up"};
// A name from the server or the command that cannot be a local file name.
inline constexpr BiText BadLocalName{"文件名不能用作本地文件名：%1", "The name cannot be used for a local file: %1"};

// Comparison and newer versions.
inline constexpr BiText UploadOK{": 上传成功", ": Upload successful"};
inline constexpr BiText GetOK{": 获取成功", ": Get successful"};
inline constexpr BiText ReplaceLocal{"本地存在更新的文件，是否替换？",
                                     "A newer file exists locally. Will you replace it?"};
inline constexpr BiText ProcessOk{"处理完成", "Process completed"};
inline constexpr BiText GotOk{"获取成功", "Successfully obtained"};
inline constexpr BiText SelFolder2{"请选择正确的服务器目录！", "Please select the correct directory on the server!"};
inline constexpr BiText ReplaceService{
    "服务器存在更新的文件，是否用本地旧文件替换服务新文件？",
    "File server for updates, and whether to replace the old file with the local service of new documents?"};
inline constexpr BiText NoChecked{"服务器端没有签出此文件，是否继续上传文件？",
                                  "The server does not check out this document, whether to continue uploading files?"};
inline constexpr BiText UseCheckin{"请用使用签入操作签入此文件",
                                   "Please use the \"Check in\" operation to check in this file"};
inline constexpr BiText NotSel{"您未选中任何文件", "You did not select any file"};
inline constexpr BiText NewerKept{"本地文件较新，未覆盖", "The local file is newer and was kept"};

} // namespace ov::edittext

namespace ov::edittext {

// Editing in the local application.
inline constexpr BiText UpdateOk{"成功修改文件", " Successfully modified the file "};
inline constexpr BiText NoChange{"文件关闭，内容没有发生改变", " The file is closed and unchanged "};
inline constexpr BiText CurrentFile{"当前文件: ", "Current file : "};
inline constexpr BiText OpenOK{"成功打开", " Opened sccessfully "};
inline constexpr BiText OpenFailed2{"打开失败", " Open failed "};
inline constexpr BiText StaysCheckedOut{"文件仍为签出状态，副本在：%1", "The file stays checked out; its copy is %1"};
inline constexpr BiText FileTime{" 文件时间:", " File time:"};

} // namespace ov::edittext
