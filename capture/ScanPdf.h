#pragma once
// Scanned pages as one PDF file: the pages as JPEG pictures, and with recognition an invisible
// text layer over them (Tesseract, page by page), so that the server's full-text search and PDF
// viewers find and select the words. Needs no GUI library; the capture window and the scan module
// of "ovc" use it. When the text cannot be had (language data missing, recognition failing) the
// PDF is made without it and the run says why.
#include "capture/ScanUpload.h"

namespace ov {

constexpr BiText WLS_SearchablePdf{"合并为可搜索的 PDF", "One searchable PDF"};
constexpr BiText WLS_Recognizing{"正在识别文字：第 %1 页，共 %2 页", "Recognising the text: page %1 of %2"};
constexpr BiText WLS_OcrNoLanguage{"缺少文字识别的语言数据（%1），PDF 文件不含可搜索的文字。",
                                   "The language data for the text recognition (%1) is missing: the PDF file "
                                   "has no searchable text."};
constexpr BiText WLS_OcrFailed{"文字识别失败（%1），PDF 文件不含可搜索的文字。",
                               "The text recognition failed (%1): the PDF file has no searchable text."};

// Simplified Chinese and English, in Tesseract's names.
inline constexpr char kDefaultOcrLanguages[] = "chi_sim+eng";
// The resolution of pages that do not say theirs.
constexpr int kDefaultPageDpi = 300;

struct ScanPdfOptions {
    bool recognize = true;                                   // with the text layer
    QString languages = QLatin1String(kDefaultOcrLanguages); // Tesseract's names joined by "+"
    QString dataPath;                                        // the language data; empty: Tesseract's own
    int quality = kJpegQuality;                              // of the page pictures
    THS_Language language = HSL_ENG;                         // of the notice
};

struct ScanPdfOutcome {
    bool written = false;   // the PDF file is there
    bool textLayer = false; // with the recognised text
    bool stopped = false;   // the stop token ended it; no file is left
    QString notice;         // why a PDF asked with text has none (the user's language)
    QString error;          // why no file was written
};

// Writes the page files as the pages of one PDF file, in their order: each page's picture as a
// JPEG image at the page's resolution (kDefaultPageDpi when it has none), with recognition the text
// beneath it. recognizing tells the page being recognised and how far it is; stop ends the work
// between and inside pages. The JPEG copies of the pages go again.
ScanPdfOutcome WriteScanPdf(const QStringList &pageFiles, const QString &pdfPath, const ScanPdfOptions &options,
                            const std::function<void(int k, int count, int percent)> &recognizing,
                            const std::shared_ptr<CancelToken> &stop);

// Uploads the page files as one PDF file named after name, as RunScanUpload does with pages.
ScanUploadResult RunScanPdfUpload(const ScanUploadTarget &target, const QStringList &pageFiles, const QString &name,
                                  const ScanPdfOptions &options, const ScanUploadEvents &events,
                                  const std::shared_ptr<CancelToken> &stop);

} // namespace ov
