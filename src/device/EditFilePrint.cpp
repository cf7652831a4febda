// Printing the viewer and editor window's text: the name on top of each page, "Page :" at its foot.
#include "device/EditFile.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextDocument>
#include <QTextOption>
#include <memory>

namespace {

// Top and bottom margins of a printed page, in points.
constexpr qreal PrintMarginPoints = 50;
// The editor's font is sized in screen pixels; on paper it is set in points.
constexpr qreal PrintFontPoints = 10;

} // namespace

void TEditFileF::printTo(QPrinter& printer) const
{
    printer.setDocName(m_printTitle);
    QMarginsF margins = printer.pageLayout().margins(QPageLayout::Point);
    margins.setTop(PrintMarginPoints);
    margins.setBottom(PrintMarginPoints);
    printer.setPageMargins(margins, QPageLayout::Point);

    QFont font = TextEditor->font();
    font.setPointSizeF(PrintFontPoints);
    const std::unique_ptr<QTextDocument> document(TextEditor->document()->clone());
    document->setDefaultFont(font);
    document->documentLayout()->setPaintDevice(&printer);
    // Long lines continue on the next printed line rather than being cut at the page's edge.
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);

    QPainter painter;
    if (!painter.begin(&printer))
        return;
    const QSizeF area = printer.pageLayout().paintRectPixels(printer.resolution()).size();
    const QFontMetricsF metrics(font, &printer);
    const qreal band = 2 * metrics.lineSpacing();
    const QRectF body(0, band, area.width(), area.height() - 2 * band);
    document->setPageSize(body.size());
    painter.setFont(font);

    const int pages = document->pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            printer.newPage();
        painter.drawText(QRectF(0, 0, area.width(), metrics.lineSpacing()), Qt::AlignLeft, m_printTitle);
        painter.save();
        painter.setClipRect(body);
        painter.translate(body.left(), body.top() - page * body.height());
        document->drawContents(&painter, QRectF(0, page * body.height(), body.width(), body.height()));
        painter.restore();
        painter.drawText(
            QRectF(0, area.height() - metrics.lineSpacing(), area.width(), metrics.lineSpacing()),
            Qt::AlignHCenter, QStringLiteral("Page : %1").arg(page + 1));
    }
    painter.end();
}
