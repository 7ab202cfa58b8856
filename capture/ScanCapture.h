#pragma once
// Scanned and photographed pages as pictures: the page files, turning and the watermark, JPEG
// files of pictures. Shared by the capture window and the scan module of "ovc"; the rest of a
// page's way to the server folder is in capture/ScanUpload.h.
#include "capture/ScanUpload.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>

namespace ov {

// Texts of the capture window.
constexpr BiText WLS_Caption{"上传", "Upload"};
constexpr BiText WLS_ShowUI{"扫描对话框", "With Dialog"};
constexpr BiText WLS_SaveAs{"另存为", "Save as"};
constexpr BiText WLS_AddWatermark{"添加水印", "Watermark"};
constexpr BiText WLS_OrigPic{"原始图像", "Original"};
constexpr BiText WLS_NoFindTwain{"没有发现扫描仪", "No scanner found"};
constexpr BiText WLS_SelectedTwain{"选择一个扫描仪", "Select a scanner"};
constexpr BiText WLS_TwainInit{"正在识别设备，请稍等...", "Opening the camera, please wait ..."};
constexpr BiText WLS_NoImageFile{"没有扫描文件，请先扫描文件", "There is no scanned file: scan first"};
constexpr BiText WLS_Over{"完成上传！", "Uploaded!"};

// Writes a page file (a bitmap) readable by the user alone; false with error set.
bool WritePageFile(const QImage &page, const QString &path, QString *error);
// Writes image as a JPEG file readable by the user alone; false with error set.
bool WriteJpegFile(const QImage &image, const QString &path, QString *error, int quality = kJpegQuality);

// A quarter turn counter-clockwise (left) or clockwise (right), as a 24-bit picture.
QImage TurnLeft(const QImage &page);
QImage TurnRight(const QImage &page);

// Where the watermark goes on a page: (50, 50), the centre and 50 from the bottom right.
QList<QPoint> WatermarkPlaces(const QSize &page, const QSize &mark);
// Blends mark into page (both 24-bit) at one place, at 10 percent; pixels of the mark's top-left
// colour and those that fall outside the page leave the page as it is.
void BlendWatermark(QImage &page, const QImage &mark, const QPoint &at);
// The page with the watermark at its three places, as a 24-bit picture.
QImage AddWatermark(const QImage &page, const QImage &mark);

// The watermark picture of the server's watermark file; null when it is none (error says so).
QImage WatermarkFromFile(const QByteArray &file, QString *error = nullptr);
// The server's watermark picture; null when it cannot be had (error says why).
QImage FetchWatermark(const ScanUploadTarget &target, int timeoutMs, QString *error = nullptr);

} // namespace ov
