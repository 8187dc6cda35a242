// Certificates as PDF through Qt Gui's own PDF writer, drawn without a display. Loaded only when
// a report is asked for as .pdf, so that no other command loads Qt.
#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>
#include <memory>

#include "ctl/records/Certificate.h"

namespace {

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
        QTextDocument document;
        // Without ligatures, so that the text taken from the PDF (a search, a copy) reads
        // "offset1" as written.
        QFont font = document.defaultFont();
        font.setStyleStrategy(QFont::PreferNoShaping);
        document.setDefaultFont(font);
        document.setHtml(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
        document.print(&writer);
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
