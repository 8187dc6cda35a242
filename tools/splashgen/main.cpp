// Draws the splash picture: 800 x 641 pixels, the product title over a gradient with a few
// simple shapes, saved as JPEG to the path given on the command line.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Paints the picture in layers onto one in-memory image, background first, then the thermometer,
// then the title, and writes it out as JPEG. The order matters because each layer covers or blends
// with what lies beneath. All coordinates are fixed pixels for this size, so changing the size
// means moving the shapes and text as well.
constexpr int kWidth = 800;
constexpr int kHeight = 641;

// Converts points to pixels at 96 dpi, so the text size does not depend on the screen: 30 pt gives
// 40 pixels, and 14 pt gives 18 after the fraction is cut.
QFont titleFont(double pointSize, bool bold) {
    QFont f;
    f.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")});
    f.setPixelSize(static_cast<int>(pointSize * 96.0 / 72.0));
    f.setBold(bold);
    return f;
}

void drawBackground(QPainter& p) {
    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(12, 38, 92));
    sky.setColorAt(0.55, QColor(28, 96, 168));
    sky.setColorAt(1.0, QColor(214, 232, 248));
    p.fillRect(0, 0, kWidth, kHeight, sky);

    // Two soft discs for depth.
    struct Disc {
        int cx, cy, r, alpha;
    };
    for (const Disc& d : {Disc{640, 120, 220, 70}, Disc{120, 520, 260, 50}}) {
        const auto [cx, cy, r, alpha] = d;
        QRadialGradient glow(cx, cy, r);
        glow.setColorAt(0.0, QColor(255, 255, 255, alpha));
        glow.setColorAt(1.0, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(cx, cy), r, r);
    }

    // A band of thin waves, like a temperature trace.
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 6; ++i) {
        QPainterPath wave;
        const double base = 430 + i * 14;
        wave.moveTo(0, base);
        // Each step adds a 40-pixel arc, bending up and down in turn. The control point lies 18
        // pixels off the base line, so the curve itself swings 9. The last arc starts at 800 and
        // runs past the edge, where it is clipped.
        for (int x = 0; x <= kWidth; x += 40)
            wave.quadTo(x + 20, base + ((x / 40) % 2 ? 18 : -18), x + 40, base);
        // Lower waves are fainter: alpha falls from 60 to 20 over the six.
        p.setPen(QPen(QColor(255, 255, 255, 60 - i * 8), 2));
        p.drawPath(wave);
    }
}

// A stylised two-channel thermometer on the left of the title.
void drawThermometer(QPainter& p, QPointF bulb) {
    p.setPen(QPen(QColor(240, 244, 250), 4));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(QRectF(bulb.x() - 14, bulb.y() - 170, 28, 170), 14, 14);
    p.setBrush(QColor(220, 52, 44));
    // Drawn after the tube so that the bulb covers its lower end.
    p.drawEllipse(bulb, 28, 28);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(bulb.x() - 6, bulb.y() - 120, 12, 120), 6, 6);
    p.setPen(QPen(QColor(240, 244, 250), 2));
    for (int i = 0; i < 7; ++i) {
        // The scale rises from the bulb in steps of 18: with the bulb at y 300 the marks run from
        // 260 to 152, 16 and 10 pixels long in turn.
        const double y = bulb.y() - 40 - i * 18;
        p.drawLine(QPointF(bulb.x() + 18, y), QPointF(bulb.x() + (i % 2 ? 28 : 34), y));
    }
}

void drawTitle(QPainter& p) {
    const QString title = QStringLiteral("QX71 温度变送模块调试软件");
    const QRect titleBox(150, 150, 620, 90);
    p.setFont(titleFont(30, true));
    // The shadow goes first, shifted by 3 pixels, so the white title lies on top of it.
    p.setPen(QColor(0, 0, 0, 90));
    p.drawText(titleBox.translated(3, 3), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(QColor(255, 255, 255));
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, title);

    p.setPen(QPen(QColor(255, 200, 64), 3));
    p.drawLine(152, 248, 700, 248);

    p.setFont(titleFont(14, false));
    p.setPen(QColor(226, 236, 250));
    p.drawText(QRect(152, 258, 600, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Modbus RTU · 双通道 · 模拟量输出"));
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes its own options from argc.
    if (argc != 2) {
        std::fprintf(stderr, "usage: splashgen <output.jpg>\n");
        return 2;
    }
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // A new QImage holds undefined pixels; the gradient fills all of them, so it must come
        // first.
        drawBackground(p);
        drawThermometer(p, QPointF(90, 300));
        drawTitle(p);
    }
    // The format is given explicitly, so the output is JPEG whatever the file's extension.
    if (!image.save(QString::fromLocal8Bit(argv[1]), "JPG", 90)) {
        std::fprintf(stderr, "splashgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
