/*
 * Holds the bilingual texts of the preview base window, the hint window, the preview and open
 * commands, and the viewer selection dialog. In each BiText the Chinese text comes first and the
 * English second.
 */
#pragma once
// The texts of the previews and of the preview and open commands, in both languages.
#include "foundation/Texts.h"

namespace ov::previewtext {

// The preview base window's texts.
inline constexpr BiText WLS_Hint{"提示", "hint"};
// The message for a print that is refused while a document preview window is open.
inline constexpr BiText WLS_CancelPrint{"文档预览状态锁定打印，关闭此预览窗口后再打印！", "forbid  print!"};
inline constexpr BiText WLS_NeedWPS{"需要本地安装WPS！", "Need to install the WPS!"};
inline constexpr BiText WLS_Need2007{"需要本地安装Office 2007以上版本！", "Need to install Office 2007 or later!"};
inline constexpr BiText WLS_Not_Complete{"office 安装不完整，不能预览和修改文件;",
                                         "office installation is incomplete, you can not preview the file!"};
// The Chinese text lists three ways out on lines split by \r\n: a full office installation, a
// compatible suite with its compatibility option set, or the server's HTML5 preview mode. The
// English text names only the first.
inline constexpr BiText WLS_NeedXP{
    "预览失败，选择以下解决方法的其中一个：\r\n1：本地已安装Office XP以上版本(注意：简版不可以)。\r\n2："
    "安装WPS2013及以上版本，同时打开“WPS Office工具”->“配置工具”->点击“高级”->选中“WPS Office "
    "兼容第三方系统和软件”，保存设置。\r\n3：服务器端启用HTML5预览模式。",
    "Need to install Office XP or later!"};
inline constexpr BiText WLS_RunAsAdmin{
    "文件预览控件注册失败，以管理员身份运行IE(只需要运行一次)或者到首页重新下载安装文档预览控件！",
    "No permission to access files, run Internet Explorer as administrator."};
// The text for the clipboard being shut while a preview window is open, which tells the user that
// closing the window gives it back.
inline constexpr BiText WLS_ClearClipboard{
    "当前文档预览窗口关闭了系统剪切板。 关闭文档预览窗口， 即可使用剪切板。",
    "Document preview window is closed the system clipboard.\r\nClose the document preview window, you can use the "
    "clipboard."};
// The Chinese text of WLS_FoxitErr2 begins with a comma because it continues this one.
inline constexpr BiText WLS_FoxitErr1{"Excel中的福昕PDF阅读器加载项发生错误导致加载文件失败",
                                      "Failed to load Excel files, uninstall the Foxit PDF reader in Excel Plugin"};
// Unlike the %1 texts in this file, the placeholder here is a printf-style %s; it takes the file
// named in the regsvr32 command, whose -u unregisters that control.
inline constexpr BiText WLS_FoxitErr2{
    "，在windows CMD命令（管理员身份）行状态运行以下命令卸载此加载项\r\nregsvr32 \"%s\" -u",
    "Run the following command to remove this ActiveX control in the windows command line (CMD).\r\nregsvr32 "
    "\"%s\" -u "};

// The hint window's caption and the download hint.
inline constexpr BiText HintCaption{"提示", "Hint"};
inline constexpr BiText Downloading{"正在获取数据，请稍候...", "Downloading Data, please wait..."};
// The message for a print refused because a virtual printer exists on this computer.
inline constexpr BiText VirtualPrinter{"本机存在虚拟打印机，系统禁止打印此文档！",
                                       "Print function is forbidden because there is virtual printer in the local "
                                       "computer."};

// The preview and open commands.
inline constexpr BiText FileParameterError{"文件参数错误！", "File parameter error!"};
inline constexpr BiText OpenFailed{"打开文件失败", "Failed to open the file"};
// %1 takes the file name; the text covers programs, scripts and desktop launchers.
inline constexpr BiText OpenRefused{"为安全起见，不用本地程序打开“%1”：它是程序、脚本或桌面启动项。",
                                    "For safety, \"%1\" is not opened with a local program: it is a program, a script "
                                    "or a desktop launcher."};
// %1 takes the file name that cannot be used locally.
inline constexpr BiText BadFileName{"文件名不能用作本地文件名：%1", "The file name cannot be used locally: %1"};
// Lines are split with \r\n, as in the other long texts here.
inline constexpr BiText NeedEngineeringViewer{
    "工程图预览请安装--\r\n\r\nSolidWorks eDrawings Viewer(免费软件)，支持AutoCAD, SolidWorks, Pro/ENGINEER "
    "等文件格式. \r\n\r\nAutoVue(付费软件)，支持超过 400 种以上的2D/3D文件格式.",
    "Please install to review engineering drawing. \r\nSolidWorks eDrawings Viewer, it is free software, Supported "
    "file formats: AutoCAD file, SolidWorks file, Pro/ENGINEER file.\r\nAutoVue -- it is paid software, Support more "
    "than 400 more than the 2D/3D file formats. "};
inline constexpr BiText NeedEDrawings2020{"安装SolidWorks eDrawings Viewer 2020版本，或者联系我们!",
                                          "Install SolidWorks eDrawings Viewer 2020"};

// The viewer selection dialog.
inline constexpr BiText SelectViewerCaption{"选择预览控件", "Select the Preview controls"};
// The viewer selection dialog offers one choice per engineering viewer, plus a checkbox text to
// keep the choice.
inline constexpr BiText UseAutoVue{"使用AutoVue预览", "Use AutoVue Preview"};
inline constexpr BiText UseEDrawings{"使用SolidWorks eDrawings Viewer预览", "Use SolidWorks eDrawings Viewer Preview"};
inline constexpr BiText UseCaxa{"使用Caxa预览", "Use CAXA Preview"};
inline constexpr BiText AlwaysUseViewer{"总是用此软件打开文件", "Always use this software to open the file"};
inline constexpr BiText NextButton{"下一步", "Next"};

} // namespace ov::previewtext
