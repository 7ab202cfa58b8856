/*
 * Holds the texts of the editing windows, each a BiText pair of Chinese and English, grouped by
 * window in namespace ov::edituitext. The groups cover the status monitor, the check-out, work
 * path and newer-versions dialogs, the editors, the comparison window, the local-application
 * monitor with its tips, and the office editor's control window.
 */
#pragma once
// The texts of the editing windows.
#include "foundation/Texts.h"

namespace ov::edituitext {

// The status monitor.
inline constexpr BiText MonitorTitle{"版本控制状态监控", "Version control status monitoring"};
// Heading above the monitor's table; the three column titles follow.
inline constexpr BiText MonitorHeading{"版本控制操作记录", "Operation records of version control"};
// The Chinese uses the full-width colon and the English the ASCII one, so the colon follows the
// chosen language.
inline constexpr BiText MonitorColon{"：", ":"};
inline constexpr BiText ColFile{"文件名", "Filename"};
inline constexpr BiText ColHint{"提示信息", "Hint"};
inline constexpr BiText ColTime{"时间", "Datetime"};
inline constexpr BiText Close{"关闭", "Close"};
inline constexpr BiText Minimize{"最小化", "Minimize"};

// The check-out dialog.
inline constexpr BiText CheckOutTitle{"签出", "Check out"};
inline constexpr BiText CheckOutStyle{"签出方式", "Check-out style"};
// The two check-out styles: overwrite the local file or keep its changes.
inline constexpr BiText Overwrite{"签出并覆盖本地文件", "Check out and overwrite the local file"};
inline constexpr BiText KeepLocal{"签出并保留本地更改", "Check out and keep local changes"};
inline constexpr BiText CheckOutTo{"签出到目录：", "Check out to:"};
inline constexpr BiText OpenTheFile{"是否打开文件", "open the file"};
// Choice to keep the chosen folder as the default check-out path.
inline constexpr BiText SaveAsDefault{"保存为默认签出路径", "Save as default checkout path"};
inline constexpr BiText SelFolder{"选择签出目录", "Select the checkout directory"};
inline constexpr BiText Select{"选择", "Select"};
inline constexpr BiText Confirm{"确定", "Confirm"};
inline constexpr BiText Cancel{"取消", "Cancel"};

// The work path dialog.
inline constexpr BiText WorkPath{"设置工作路径", "Set the working path"};
inline constexpr BiText SelectFolder{"选择文件夹：", "Select folder:"};
// Same Chinese as SelFolder, but a shorter English text.
inline constexpr BiText CheckPath{"选择签出目录", "Select the directory"};
// The English text breaks the line with "\r\n" after its first sentence.
inline constexpr BiText Restart{
    "成功保存，重启程序此设置才能生效！",
    "Successfully saved. \r\nThe system should be restarted so the changes can take effect!"};
// Asked when the chosen local save path does not exist; NewFolderFailed follows when creating it
// fails.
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
// Same English text as edittext::ReplaceLocal.
inline constexpr BiText AskReplace{"本地存在更新的版本，是否覆盖？",
                                   "A newer file exists locally. Will you replace it?"};
// Labels for the extra answers beside yes and no.
inline constexpr BiText All{"全部", "All"};
inline constexpr BiText KeepBoth{"保留两者", "Keep both"};
inline constexpr BiText HintCaption{"提示", "Hint"};

} // namespace ov::edituitext

namespace ov::edituitext {

// The editors.
inline constexpr BiText CancelEdit{"确认取消编辑？", "Confirm cancel editing?"};
inline constexpr BiText UpladeOver{"修改成功！", "Modified successfully!"};
// Button label that OpenedInOffice and ControlledInOffice quote by its text.
inline constexpr BiText SaveUpload{"保存并上传文件", "Save and upload"};
inline constexpr BiText CancelModify{"取消修改", "Cancel"};
// Closing the window while typed text has not gone to the server.
inline constexpr BiText NotUploaded{"修改的内容尚未上传，确定关闭窗口？",
                                    "The changes have not been uploaded. Close the window anyway?"};
// Editing commands; Bold to Bullets are formatting commands.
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

namespace ov::edituitext {

// The comparison window.
inline constexpr BiText DiffTitle{"显示差异", "Differences display"};
// Padded with spaces in both languages.
inline constexpr BiText SelectPath{" 选择路径 ", " Select path "};
// Its Chinese text equals SelectPath's without the padding, while the English names the server
// path.
inline constexpr BiText ServerPathLabel{"选择路径: ", "Server path: "};
inline constexpr BiText LocalPathLabel{"本地路径: ", "Local path: "};
inline constexpr BiText SelPath{"选择本地路径", "Select local path"};
inline constexpr BiText DiffSelectButton{"选择", "Select"};
inline constexpr BiText ColName{"文件名", "File name"};
inline constexpr BiText ColUser{"签出用户", "check out user"};
inline constexpr BiText ColModified{"修改时间", "Modify time"};
// Identical in both languages, as is ColDrawType.
inline constexpr BiText ColId{"Id", "Id"};
inline constexpr BiText ColDrawType{"DrawType", "DrawType"};
// Entries acting on the comparison's files, then the two view filters.
inline constexpr BiText MenuUpload{"上传", "Upload"};
inline constexpr BiText MenuGetNewest{"获取最新版本", "Get the latest version"};
inline constexpr BiText MenuCheckOut{"签出", "Check out"};
inline constexpr BiText MenuCheckIn{"签入", "Check in"};
inline constexpr BiText MenuUndo{"取消签出", "Cancel check out"};
inline constexpr BiText MenuDiffOnly{"只显示不同文件", "Show difference"};
inline constexpr BiText MenuShowAll{"显示全部文件", "Show all"};
// Legend of the comparison colours: black same, red only on the server, orange newer locally,
// green only locally, blue newer on the server.
inline constexpr BiText LegendSame{"黑色表示服务器与本地文件一样", "Black: server file exists same as local."};
inline constexpr BiText LegendServerOnly{"红色表示服务器有而本地没有的文件", "Red: local not exist this file."};
inline constexpr BiText LegendLocalNewer{"橘黄色表示本地的文件比服务器新", "Orange: local is newer than server."};
inline constexpr BiText LegendLocalOnly{"绿色表示本地有而服务器没有的文件", "Green: not exist on the server."};
inline constexpr BiText LegendServerNewer{"蓝色表示服务器的文件比本地的新", "Blue: server is newer than local."};

} // namespace ov::edituitext

namespace ov::edituitext {

// The monitor of documents edited in their local application, and its tip window.
inline constexpr BiText EditMonitor{"文件在线编辑状态监控", " Status monitor for file editing "};
inline constexpr BiText TipHeading{"编辑提示：", "Tips:"};
// The numbered tips of the tip window; GuideNoMore labels the choice to stop showing it.
inline constexpr BiText Tip1{"1：编辑当前打开的文档，完成编辑后保存文档。",
                             "1: You need save the currentlly open file after you finish editing."};
inline constexpr BiText Tip2{"2：关闭编辑文档，系统会把当前编辑的文档保存到服务器。",
                             "2: The currentlly open file will be automatically saved on server when you close it."};
inline constexpr BiText GuideNoMore{"知道了，不再显示此提示窗口", "To show this guide no more"};

} // namespace ov::edituitext

namespace ov::edituitext {

// The office editor's control window.
inline constexpr BiText Find{"查找", "Find"};
inline constexpr BiText Print{"打印", "Print"};
inline constexpr BiText PrintPreview{"打印预览", "Print preview"};
inline constexpr BiText PrintPreviewCancel{"取消打印预览", "Cancel preview"};
// Shown when no office program that can edit the document is installed.
inline constexpr BiText NoOffice{"本机没有可以编辑此文档的办公软件。",
                                 "No office program that can edit this document is installed."};
// Used when the document is open in the office program without a control connection: the user
// saves there and then presses the button labelled SaveUpload.
inline constexpr BiText OpenedInOffice{
    "文档已在办公软件中打开（未能与它建立控制连接）：请在办公软件中保存文档，再按“保存并上传文件”。打印请在办公软件中进"
    "行。",
    "The document is open in the office program (no control connection could be made to it): save it there, then "
    "press \"Save and upload\". Print from the office program."};
// The document's state as reported in the control window: saved, not saved since opening, closed.
inline constexpr BiText StateSaved{"文档已在办公软件中保存。", "The document was saved in the office program."};
inline constexpr BiText StateNotSaved{"文档打开后尚未保存。", "The document has not been saved since it was opened."};
inline constexpr BiText StateClosed{"办公软件已关闭此文档。", "The office program has closed the document."};
inline constexpr BiText OpeningInOffice{"正在LibreOffice中打开文档……", "Opening the document in LibreOffice..."};
// Used when the document is under control in LibreOffice; printing and preview run there.
inline constexpr BiText ControlledInOffice{
    "文档已在LibreOffice中打开：请在那里编辑，然后按“保存并上传文件”。打印和打印预览由LibreOffice进行。",
    "The document is open in LibreOffice: edit it there, then press \"Save and upload\". Print and print preview "
    "run in LibreOffice."};
// The unsaved-changes state, shown as modified or unmodified.
inline constexpr BiText StateModified{"文档有尚未保存的修改。", "The document has changes that are not saved yet."};
inline constexpr BiText StateUnmodified{"文档没有未保存的修改。", "The document has no unsaved changes."};
// Prefix placed before the reason no control connection could be made.
inline constexpr BiText NoControlReason{"原因：", "Reason: "};
// Asked before uploading a document not yet saved in the office program since it was opened.
inline constexpr BiText UploadUnsaved{"文档打开后尚未在办公软件中保存，仍要上传吗？",
                                      "The document has not been saved in the office program since it was opened. "
                                      "Upload it anyway?"};

} // namespace ov::edituitext
