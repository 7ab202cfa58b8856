#pragma once
// The texts of the editing windows.
#include "foundation/Texts.h"

namespace ov::edituitext {

// The status monitor.
inline constexpr BiText MonitorTitle{"版本控制状态监控", "Version control status monitoring"};
inline constexpr BiText MonitorHeading{"版本控制操作记录", "Operation records of version control"};
inline constexpr BiText MonitorColon{"：", ":"};
inline constexpr BiText ColFile{"文件名", "Filename"};
inline constexpr BiText ColHint{"提示信息", "Hint"};
inline constexpr BiText ColTime{"时间", "Datetime"};
inline constexpr BiText Close{"关闭", "Close"};
inline constexpr BiText Minimize{"最小化", "Minimize"};

// The check-out dialog.
inline constexpr BiText CheckOutTitle{"签出", "Check out"};
inline constexpr BiText CheckOutStyle{"签出方式", "Check-out style"};
inline constexpr BiText Overwrite{"签出并覆盖本地文件", "Check out and overwrite the local file"};
inline constexpr BiText KeepLocal{"签出并保留本地更改", "Check out and keep local changes"};
inline constexpr BiText CheckOutTo{"签出到目录：", "Check out to:"};
inline constexpr BiText OpenTheFile{"是否打开文件", "open the file"};
inline constexpr BiText SaveAsDefault{"保存为默认签出路径", "Save as default checkout path"};
inline constexpr BiText SelFolder{"选择签出目录", "Select the checkout directory"};
inline constexpr BiText Select{"选择", "Select"};
inline constexpr BiText Confirm{"确定", "Confirm"};
inline constexpr BiText Cancel{"取消", "Cancel"};

// The work path dialog.
inline constexpr BiText WorkPath{"设置工作路径", "Set the working path"};
inline constexpr BiText SelectFolder{"选择文件夹：", "Select folder:"};
inline constexpr BiText CheckPath{"选择签出目录", "Select the directory"};
inline constexpr BiText Restart{
    "成功保存，重启程序此设置才能生效！",
    "Successfully saved. \r\nThe system should be restarted so the changes can take effct!"};
inline constexpr BiText NewFolder{"不存在的本地保存路径，是否新建路径？",
                                  "The local save path doesn't exist. Will you create a new one?"};
inline constexpr BiText NewFolderFailed{"新建本地保存路径失败！", "Failed to create a new local save path!"};

} // namespace ov::edituitext

namespace ov::edituitext {

// The newer-versions window and its question.
inline constexpr BiText GetNewTitle{"获取最新版本", "Get the latest version"};
inline constexpr BiText GetTo{"获取到：", "Get to:"};
inline constexpr BiText IncludeSub{"包含子目录", "Include subdirectories"};
inline constexpr BiText SelGetFolder{"选择获取目录", "Select a directory"};
inline constexpr BiText AskTitle{"获取最新版本提示", "Get the latest version"};
inline constexpr BiText AskFileName{"文件名：", "File name:"};
inline constexpr BiText AskReplace{"本地存在更新的版本，是否覆盖？",
                                   "An newer file exists locally. Will you replace it?"};
inline constexpr BiText All{"全部", "All"};
inline constexpr BiText HintCaption{"提示", "Hint"};

} // namespace ov::edituitext

namespace ov::edituitext {

// The editors.
inline constexpr BiText CancelEdit{"确认取消编辑？", "Confirm cancel editing?"};
inline constexpr BiText UpladeOver{"修改成功！", "Modified successfully!"};
inline constexpr BiText SaveUpload{"保存并上传文件", "Save and upload"};
inline constexpr BiText CancelModify{"取消修改", "Cancel"};
// Closing the window while typed text has not gone to the server.
inline constexpr BiText NotUploaded{"修改的内容尚未上传，确定关闭窗口？",
                                    "The changes have not been uploaded. Close the window anyway?"};
inline constexpr BiText Cut{"剪切", "Cut"};
inline constexpr BiText Copy{"复制", "Copy"};
inline constexpr BiText Paste{"粘贴", "Paste"};
inline constexpr BiText Undo{"撤销", "Undo"};
inline constexpr BiText Bold{"粗体", "Bold"};
inline constexpr BiText Italic{"斜体", "Italic"};
inline constexpr BiText Underline{"下划线", "Underline"};
inline constexpr BiText AlignLeft{"左对齐", "Left"};
inline constexpr BiText AlignCenter{"居中", "Center"};
inline constexpr BiText AlignRight{"右对齐", "Right"};
inline constexpr BiText Bullets{"项目符号", "Bullets"};
// What an edit window cuts short when the client quits.
inline constexpr BiText EditRunning{"正在编辑：%1", "Being edited: %1"};

} // namespace ov::edituitext
