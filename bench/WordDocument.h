#pragma once
// The office benchmarks' Word document: pages of a heading, paragraphs and a table, made by the
// office suite from HTML.
#include "platform/OfficeSuite.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ov::bench {

inline QByteArray PagedHtml(int pages)
{
    QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body>";
    const QByteArray paragraph = "<p>Quarterly figures of the regional offices, with the notes of the board and the "
                                 "comments of the auditors on each item of the accounts. 各地区办事处的季度数据。</p>";
    for (int page = 1; page <= pages; ++page) {
        html += page > 1 ? "<h1 style=\"page-break-before: always\">" : "<h1>";
        html += "Section " + QByteArray::number(page) + "</h1>";
        for (int i = 0; i < 6; ++i)
            html += paragraph;
        html += "<table border=\"1\"><tr><th>Item</th><th>Amount</th></tr>";
        for (int row = 0; row < 8; ++row)
            html +=
                "<tr><td>Item " + QByteArray::number(row) + "</td><td>" + QByteArray::number(row * 1234) + "</td></tr>";
        html += "</table>";
    }
    return html + "</body></html>";
}

// Makes folder/report.docx of that many pages; the office suite's failure, if any.
inline OfficeSuite::Failure MakeWordDocument(OfficeSuite &office, const QString &folder, int pages, QString &docx)
{
    const QString html = folder + QStringLiteral("/report.html");
    docx = folder + QStringLiteral("/report.docx");
    QFile f(html);
    if (!f.open(QIODevice::WriteOnly) || f.write(PagedHtml(pages)) < 0) {
        OfficeSuite::Failure failure;
        failure.kind = OfficeSuite::Failure::Kind::SourceMissing;
        failure.detail = html;
        return failure;
    }
    f.close();
    return office.convert(html, docx, QStringLiteral("MS Word 2007 XML"));
}

} // namespace ov::bench
