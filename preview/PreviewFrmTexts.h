/*
 * Holds the bilingual texts of the preview windows. In each BiText the Chinese text comes first
 * and the English second, and %1 marks where a single value goes.
 */
#pragma once
// The texts of the preview windows and of the preview command's window routing.
#include "foundation/Texts.h"

namespace ov::previewfrmtext {

inline constexpr BiText Converting{"正在转换文档，请稍候...", "Converting the document, please wait..."};
inline constexpr BiText Loading{"加载预览对象，请稍等...", "Downloading object, please wait ..."};
// Each text in this file has at most one placeholder, %1.
inline constexpr BiText OpenFailed{"无法显示预览文件（%1）。", "The preview cannot be shown (%1)."};
inline constexpr BiText NoFolder{"无法创建预览文件夹：%1", "The preview folder cannot be made: %1"};
// The text supplies the dot, so %1 takes the bare extension: "docx" reads as ".docx".
inline constexpr BiText NoViewer{"这台计算机上没有可以预览“.%1”文件的程序。",
                                 "There is no viewer for \".%1\" files on this computer."};
// The variant for a file with no extension, which leaves nothing to put in %1.
inline constexpr BiText NoViewerNoExt{"这台计算机上没有可以预览此文件的程序。",
                                      "There is no viewer for this file on this computer."};
inline constexpr BiText NoApplication{"没有可以打开“%1”的程序。", "No application could open \"%1\"."};
// The saved web page's viewer cannot start in this process, and why.
inline constexpr BiText WebViewerCannotStart{"网页预览窗口无法启动：%1", "The web page viewer cannot start: %1"};
// This text and the next two fill WebViewerCannotStart's %1, hence the lower-case start: "The web
// page viewer cannot start: the program runs without its windows."
inline constexpr BiText WebViewerNoWindows{"程序没有以窗口方式运行。", "the program runs without its windows."};
inline constexpr BiText WebViewerNotInstalled{"浏览器组件（Qt WebEngine）未完整安装。",
                                              "the browser component (Qt WebEngine) is not fully installed."};
inline constexpr BiText WebViewerAsRoot{"浏览器组件不能以管理员（root）身份运行。请以普通用户身份运行客户端。",
                                        "the browser component does not run for the administrator (root). Run "
                                        "the client as an ordinary user."};
// A full sentence, with the shorter label of the action it offers on the next line.
inline constexpr BiText WebPreviewOffer{"可以在网页中预览它。", "The web application can preview it."};
inline constexpr BiText WebPreview{"在网页中预览", "Preview in the web application"};

// The PDF window's tool bar.
inline constexpr BiText Print{"打印", "Print"};
inline constexpr BiText ZoomOut{"缩小", "Zoom out"};
inline constexpr BiText ZoomIn{"放大", "Zoom in"};
inline constexpr BiText FitWidth{"适合宽度", "Fit width"};
inline constexpr BiText FitHeight{"适合高度", "Fit height"};
inline constexpr BiText FirstPage{"第一页", "First page"};
inline constexpr BiText NextPage{"下一页", "Next page"};
// PageAfter is empty in English because English needs nothing after the page number, while the
// Chinese puts the number between 第 and 页.
inline constexpr BiText PageBefore{"第", "Page"};
inline constexpr BiText PageAfter{"页", ""};
// Continues the page line: in English "of 12" follows the page number, and in Chinese "共 12 页"
// does.
inline constexpr BiText PageCount{"共 %1 页", "of %1"};
// Page 1 is shown while the rest of the document is still made.
inline constexpr BiText MorePages{"其余页面正在生成...", "more pages on the way..."};
inline constexpr BiText SaveAs{"另存为...", "Save as..."};
inline constexpr BiText CopyText{"复制本页文字", "Copy the page's text"};
// %1 takes the reason the document could not be made.
inline constexpr BiText PrintNotMade{"打印失败：无法生成要打印的文档（%1）。",
                                     "Printing failed: the document to print could not be made (%1)."};
// %1 takes the reason the save failed.
inline constexpr BiText SaveFailed{"文件没有保存：%1", "The file was not saved: %1"};

} // namespace ov::previewfrmtext
