// Certificates as PDF through Qt Gui's own PDF writer, drawn without a display. Loaded only when
// a report is asked for as .pdf, so that no other command loads Qt.
//
// Each certificate is laid out on its own and its pages drawn here, not by QTextDocument::print:
// every page then carries the head of its certificate (its number and unit) and "page x of y" of
// that certificate alone, and a heading never ends a page apart from what it heads.
#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "ctl/records/Certificate.h"
#include "ctl/records/Html.h"

namespace {

// One certificate: the head its pages carry (plain text, empty for none) and the whole HTML
// document it is laid out from.
struct Part {
    QString head;
    QString html;
};

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The head in the mark is escaped HTML; these are the entities the escaping (and the mark's own
// guard against "--") produce.
QString Unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
        {"&quot;", '"'}, {"&#39;", '\''}, {"&#45;", '-'}};
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto entity =
            std::find_if(std::begin(kEntities), std::end(kEntities),
                         [&](const auto& e) { return text.substr(at).starts_with(e.first); });
        if (entity != std::end(kEntities)) {
            out += entity->second;
            at += entity->first.size();
        } else {
            out += text[at++];
        }
    }
    return FromUtf8(out);
}

// The certificates of the HTML, each with the document's head and tail around it. HTML without a
// mark is one part without a head, as it was laid out before certificates were paged apart.
std::optional<std::vector<Part>> Split(std::string_view html, std::string& error) {
    const std::string_view mark = qx71::kPrintMark;
    std::size_t at = html.find(mark);
    if (at == std::string_view::npos)
        return std::vector<Part>{{QString(), FromUtf8(html)}};
    const std::string_view before = html.substr(0, at);
    std::size_t tail = html.rfind("</body>");
    if (tail == std::string_view::npos || tail < at)
        tail = html.size();
    const std::string_view after = html.substr(tail);
    std::vector<Part> parts;
    while (at != std::string_view::npos && at < tail) {
        const std::size_t headEnd = html.find("-->", at);
        if (headEnd == std::string_view::npos) {
            // Better no PDF than one that pages a certificate under a head it may not hold.
            error = "a certificate's mark in the HTML for the PDF has no end";
            return std::nullopt;
        }
        const std::string_view head = html.substr(at + mark.size(), headEnd - at - mark.size());
        const std::size_t start = headEnd + 3;
        const std::size_t next = html.find(mark, start);
        const std::size_t end = std::min(next, tail);
        parts.push_back(
            {Unescaped(head),
             FromUtf8(before) + FromUtf8(html.substr(start, end - start)) + FromUtf8(after)});
        at = next;
    }
    return parts;
}

// Where on the page, in the document's coordinates, a block's lines stand. A line moved past a
// page's end keeps its block where it was, so the lines are asked, not the block.
struct Lines {
    qreal top = 0, bottom = 0;
};

Lines LinesOf(const QTextDocument& document, const QTextBlock& block) {
    // blockBoundingRect puts its top at the block layout's origin, frames and cells included.
    const qreal origin = document.documentLayout()->blockBoundingRect(block).top();
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {origin, origin};
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return {origin + layout->lineAt(0).y(), origin + last.y() + last.height()};
}

int PageAt(const QTextDocument& document, qreal y) {
    return static_cast<int>(std::floor(y / document.pageSize().height()));
}

// The table whose first cell block opens; nullptr for any other block.
QTextTable* TableOpenedBy(const QTextBlock& block) {
    QTextTable* table = QTextCursor(block).currentTable();
    return table && table->cellAt(0, 0).firstCursorPosition().block() == block ? table : nullptr;
}

// A break before a table's first cell is the table's own: one inside the cell would move that
// cell's text alone and leave the rest of its row behind.
void SetBreakBefore(const QTextBlock& block, bool on) {
    const auto policy = on ? QTextFormat::PageBreak_AlwaysBefore : QTextFormat::PageBreak_Auto;
    if (QTextTable* table = TableOpenedBy(block)) {
        QTextTableFormat format = table->format();
        format.setPageBreakPolicy(policy);
        table->setFormat(format);
        return;
    }
    QTextBlockFormat format;
    format.setPageBreakPolicy(policy);
    QTextCursor(block).mergeBlockFormat(format);
}

bool BreaksBefore(const QTextBlock& block) {
    const QTextTable* table = TableOpenedBy(block);
    const auto policy =
        table ? table->format().pageBreakPolicy() : block.blockFormat().pageBreakPolicy();
    return policy & QTextFormat::PageBreak_AlwaysBefore;
}

// A list or a table this short is read as one thing and goes to the next page whole rather than
// be cut: the list of failures, the signatures (whose row, cut, would leave a page of empty cells).
constexpr int kShortList = 8;
constexpr int kShortTable = 4;

bool IsHeading(const QTextBlock& block) {
    return block.blockFormat().headingLevel() > 0;
}

// Moves headings, short lists and short tables to the next page when a page's end would part
// them from what follows or cut them, by page breaks of its own (those the HTML asked for are
// never taken away).
class Keeper {
  public:
    explicit Keeper(QTextDocument& document) : document_(document) {}

    // Each move can push what follows onto a later page and leave another heading last, so again
    // until nothing moves. A move only ever goes up to a block that did not start its page; the
    // bound guards against a layout that would still go back and forth.
    void keep() {
        constexpr int kPasses = 32;
        for (int pass = 0; pass < kPasses && movedOnePass(); ++pass)
            relayOut();
    }

  private:
    // Qt lays out again only what a changed format touches: a table's new format leaves the
    // blocks after it without lines (headings that are never drawn). Everything, then.
    void relayOut() {
        document_.markContentsDirty(0, document_.characterCount());
        document_.documentLayout()->documentSize();
    }

    // One pass over the laid-out document: a break before each heading that ends its page (what
    // it heads starts on the next) and before each short list or table cut by a page's end, each
    // with the headings directly above it. True when it moved any.
    bool movedOnePass() {
        bool moved = false;
        for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
            const int page = PageAt(document_, LinesOf(document_, block).top);
            bool move = false;
            if (IsHeading(block) && block.next().isValid())
                move = PageAt(document_, LinesOf(document_, block.next()).top) > page;
            if (const QTextList* list = block.textList();
                list && list->item(0) == block && list->count() <= kShortList) {
                const QTextBlock last = list->item(list->count() - 1);
                move = move || PageAt(document_, LinesOf(document_, last).bottom - 1) > page;
            }
            if (const QTextTable* table = TableOpenedBy(block);
                table && table->rows() <= kShortTable) {
                // Its cells' lines, to the lowest: any cell may be the tallest of its row.
                qreal bottom = 0;
                for (QTextBlock cell = block;
                     cell.isValid() && cell.position() < table->lastPosition(); cell = cell.next())
                    bottom = std::max(bottom, LinesOf(document_, cell).bottom);
                move = move || PageAt(document_, bottom - 1) > page;
            }
            if (move && breakBefore(block))
                moved = true;
        }
        return moved;
    }

    // Puts the break before the first of the headings directly above block (or block itself), and
    // takes away the breaks of ours below it there, which would part them again. False when that
    // block starts its page already: a break there would only leave an empty page.
    bool breakBefore(const QTextBlock& block) {
        QTextBlock first = block;
        while (first.previous().isValid() && IsHeading(first.previous()))
            first = first.previous();
        if (BreaksBefore(first) || !first.previous().isValid())
            return false;
        const int page = PageAt(document_, LinesOf(document_, first).top);
        if (PageAt(document_, LinesOf(document_, first.previous()).bottom - 1) < page)
            return false;
        for (QTextBlock below = first.next();
             below.isValid() && below.position() <= block.position(); below = below.next()) {
            if (ours_.erase(below.blockNumber()) > 0)
                SetBreakBefore(below, false);
        }
        SetBreakBefore(first, true);
        ours_.insert(first.blockNumber());
        return true;
    }

    QTextDocument& document_;
    std::set<int> ours_;  // block numbers: the text is never changed, so they stay
};

// The pages the certificate fills: up to the last one holding a line of text or a table's cell.
// An empty paragraph after the last table gives no page of its own.
int PagesOf(const QTextDocument& document) {
    int last = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.length() > 1 || QTextCursor(block).currentTable())
            last = std::max(last, PageAt(document, LinesOf(document, block).bottom - 1));
    }
    return last + 1;
}

// The writer's page inside its margins, the head above the body on each page.
struct Sheet {
    QSizeF page;  // device units
    qreal perMm;  // device units per millimetre
    QFont headFont;
};

// The head's height on a page: the head may wrap, the page number stays on its first line.
qreal HeadHeight(const Sheet& sheet, QPaintDevice& device, const QString& head,
                 const QString& widestNumber) {
    const QFontMetricsF metrics(sheet.headFont, &device);
    const qreal numberWidth = metrics.horizontalAdvance(widestNumber);
    const qreal headWidth = sheet.page.width() - numberWidth - 4 * sheet.perMm;
    const QRectF text = metrics.boundingRect(QRectF(0, 0, headWidth, sheet.page.height()),
                                             Qt::TextWordWrap, head.isEmpty() ? " " : head);
    return std::max(text.height(), metrics.height());
}

QString PageNumber(int page, int pages) {
    return QStringLiteral("page %1 of %2").arg(page).arg(pages);
}

void LayOut(QTextDocument& document, const QString& html, QPaintDevice& device, QSizeF body) {
    // Without ligatures, so that the text taken from the PDF (a search, a copy) reads
    // "offset1" as written.
    QFont font = document.defaultFont();
    font.setStyleStrategy(QFont::PreferNoShaping);
    document.setDefaultFont(font);
    document.setHtml(html);
    // Laid out on the writer's own metrics, so that the text drawn fits where it was measured.
    document.documentLayout()->setPaintDevice(&device);
    document.setPageSize(body);
    // A certificate starts on its own page already: a break before its first line would leave
    // that page empty.
    if (BreaksBefore(document.begin()))
        SetBreakBefore(document.begin(), false);
    Keeper(document).keep();
}

void DrawHead(QPainter& painter, const Sheet& sheet, qreal headHeight, const QString& head,
              int page, int pages) {
    painter.setFont(sheet.headFont);
    painter.setPen(Qt::black);
    const QString number = PageNumber(page, pages);
    const QRectF line(0, 0, sheet.page.width(), headHeight);
    painter.drawText(line, Qt::AlignRight | Qt::AlignTop, number);
    const qreal numberWidth =
        QFontMetricsF(sheet.headFont, painter.device()).horizontalAdvance(PageNumber(pages, pages));
    painter.drawText(QRectF(0, 0, sheet.page.width() - numberWidth - 4 * sheet.perMm, headHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, head);
    const qreal rule = headHeight + sheet.perMm;
    painter.setPen(QPen(QColor(0x88, 0x88, 0x88), 0.2 * sheet.perMm));
    painter.drawLine(QPointF(0, rule), QPointF(sheet.page.width(), rule));
}

// The certificate's pages, from a new page unless it is the first thing in the PDF.
void DrawCertificate(QPainter& painter, QPdfWriter& writer, const Sheet& sheet, const Part& part,
                     bool first) {
    // The head's room is sized for the widest page number this certificate can have; its
    // pages are not known before the body is laid out in what is left, and 999 pages are more
    // than any certificate fills.
    const qreal headHeight = HeadHeight(sheet, writer, part.head, PageNumber(999, 999));
    const qreal bodyTop = headHeight + 3 * sheet.perMm;
    const QSizeF body(sheet.page.width(), sheet.page.height() - bodyTop);
    QTextDocument document;
    LayOut(document, part.html, writer, body);
    const int pages = PagesOf(document);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, Qt::black);
    for (int page = 0; page < pages; ++page) {
        if (!first || page > 0)
            writer.newPage();
        DrawHead(painter, sheet, headHeight, part.head, page + 1, pages);
        painter.save();
        // The document's page `page` is the band [page * height, (page + 1) * height) of its
        // one long layout, moved under the head.
        const qreal top = page * body.height();
        painter.translate(0, bodyTop - top);
        context.clip = QRectF(0, top, body.width(), body.height());
        painter.setClipRect(context.clip);
        document.documentLayout()->draw(&painter, context);
        painter.restore();
    }
}

bool RenderPdf(const std::string& html, std::string& pdf, std::string& error) {
    // No display is needed, nor used if there is one; Qt's notes about the session stay quiet.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "qx71ctl: %s\n", qPrintable(text));
    });
    std::unique_ptr<QGuiApplication> app;
    if (!QGuiApplication::instance()) {
        static int argc = 1;
        static char name[] = "qx71ctl";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    const auto parts = Split(html, error);
    if (!parts)
        return false;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly)) {
            error = "no memory for the PDF";
            return false;
        }
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("QX71 certificates"));
        writer.setCreator(QStringLiteral("qx71ctl"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        QFont headFont(QStringLiteral("sans-serif"));
        headFont.setStyleHint(QFont::SansSerif);
        headFont.setPointSizeF(7.5);
        headFont.setStyleStrategy(QFont::PreferNoShaping);
        const Sheet sheet{QSizeF(writer.width(), writer.height()), writer.resolution() / 25.4,
                          headFont};
        QPainter painter;
        if (!painter.begin(&writer)) {
            error = "Qt could not start the PDF";
            return false;
        }
        for (std::size_t i = 0; i < parts->size(); ++i)
            DrawCertificate(painter, writer, sheet, (*parts)[i], i == 0);
        painter.end();
    }
    if (!bytes.startsWith("%PDF")) {
        error = "Qt wrote no PDF";
        return false;
    }
    pdf.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool qx71_render_pdf(const std::string& html,
                                                                       std::string& pdf,
                                                                       std::string& error) {
    return RenderPdf(html, pdf, error);
}
