/*
 * Turns a symbol name and a tint into an icon for the panel, taken from the desktop's icon theme
 * or painted here. Both public lookups search one constant table by name, and a name it lacks
 * yields an empty icon or string. A primary tint tries the theme first; other tints, and primary
 * ones the theme cannot serve, go to the painter. The shape is painted first and its mark last,
 * inside an area the shape has chosen. Finished drawings stay in an unlocked map keyed by table
 * row, tint and size, so calls belong on the GUI thread, as QPixmap does too.
 */
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>

#include "ui/panel/qt/PanelWidgets.h"
#include "ui/panel/qt/QtPanelView.h"

namespace lumaro::panel_qt {

namespace {

// How a symbol is drawn where the theme has no icon for it.
enum class Shape {
    computer,
    tablet,
    phone,
    shield,
    triangle,
    cycle,
    box,
    checkedBox,
    hourglass,
    hand,
    person,
    speaker,
    screens,
    circle,
    chevron,
    power,
    lock
};

struct Symbol {
    // The name is more than a key: for shields and circles, "fill" anywhere in it selects the
    // solid drawing, so renaming an entry can change how it looks.
    std::string_view name;
    const char* theme;
    // Also used when the theme does have the icon, for every tint other than primary.
    Shape shape;
    // A mark inside the shape: '!' '?' 'x' 'v' (check) '/' (struck through) or none.
    char mark;
};

// Every symbol the panel shows.
constexpr std::array<Symbol, 27> kSymbols{{
    {"desktopcomputer", "computer", Shape::computer, 0},
    {"arrow.3.trianglepath", "view-refresh", Shape::cycle, 0},
    {"rectangle.connected.to.line.below", "video-display", Shape::screens, 0},
    {"airplayaudio", "audio-speakers", Shape::speaker, 0},
    {"checkmark.shield.fill", "security-high", Shape::shield, 'v'},
    {"lock.shield.fill", "system-lock-screen", Shape::shield, 0},
    {"arrow.triangle.2.circlepath", "system-software-update", Shape::cycle, 0},
    {"iphone", "phone", Shape::phone, 0},
    {"iphone.slash", "phone", Shape::phone, '/'},
    {"ipad", "input-tablet", Shape::tablet, 0},
    {"ipad.badge.exclamationmark", "input-tablet", Shape::tablet, '!'},
    {"checkmark.square.fill", "checkbox-checked", Shape::checkedBox, 'v'},
    {"square", "checkbox", Shape::box, 0},
    {"checkmark.shield", "security-medium", Shape::shield, 'v'},
    {"hourglass", "appointment-soon", Shape::hourglass, 0},
    {"exclamationmark.shield.fill", "security-low", Shape::shield, '!'},
    {"xmark.shield", "security-low", Shape::shield, 'x'},
    {"exclamationmark.triangle.fill", "dialog-warning", Shape::triangle, '!'},
    {"person.crop.circle.badge.questionmark", "dialog-question", Shape::person, '?'},
    {"hand.raised", "input-touchpad", Shape::hand, 0},
    {"display", "video-display", Shape::computer, 0},
    {"checkmark.circle.fill", "emblem-ok", Shape::circle, 'v'},
    {"questionmark.circle.fill", "dialog-question", Shape::circle, '?'},
    {"questionmark.circle", "help-about", Shape::circle, '?'},
    {"chevron.right", "go-next", Shape::chevron, 0},
    {"power.circle", "system-shutdown", Shape::power, 0},
    {"lock.circle", "system-lock-screen", Shape::lock, 0},
}};

// The first match in table order wins. The result points into static storage, so it stays valid
// for the whole run and its address can serve as part of the cache key in symbolIcon.
const Symbol* find(const std::string& name) {
    for (const auto& s : kSymbols)
        if (s.name == name) return &s;
    return nullptr;
}

// Strokes the mark around the centre of r, scaled by its height: r 10 high gives h = 2.8. It sets
// its own pen, and nothing it draws is filled, so a brush left over from the shape has no effect.
void drawMark(QPainter& p, char mark, const QRectF& r, const QColor& color) {
    QPen pen(color, 1.6);
    // The round cap also turns drawPoint into a round dot, as wide as the pen, for '!' and '?'.
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QPointF c = r.center();
    const double h = r.height() * 0.28;
    switch (mark) {
        case '!':
            p.drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h * 0.35));
            p.drawPoint(QPointF(c.x(), c.y() + h));
            break;
        case '?':
            // Qt counts arc angles in sixteenths of a degree, from three o'clock,
            // counter-clockwise. This one starts at the left (180) and runs 270 clockwise over the
            // top to the bottom (-90), leaving the lower left open above the dot.
            p.drawArc(QRectF(c.x() - h * 0.7, c.y() - h, h * 1.4, h * 1.2), 180 * 16, -270 * 16);
            p.drawPoint(QPointF(c.x(), c.y() + h));
            break;
        case 'x':
            p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
            p.drawLine(QPointF(c.x() + h, c.y() - h), QPointF(c.x() - h, c.y() + h));
            break;
        case 'v':
            // The two strokes share the point (-0.2h, +0.8h), the low corner of the check.
            p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() - h * 0.2, c.y() + h * 0.8));
            p.drawLine(QPointF(c.x() - h * 0.2, c.y() + h * 0.8), QPointF(c.x() + h, c.y() - h * 0.8));
            break;
        case '/':
            // Unlike the other marks, this one ignores h and spans r from corner to corner, so it
            // strikes through the whole body of the shape.
            p.drawLine(r.topLeft(), r.bottomRight());
            break;
        default:
            break;
    }
}

QPixmap draw(const Symbol& symbol, const QColor& color, int size) {
    // Twice the pixels at ratio 2: size 12 gives 24 by 24 device pixels, while the painter still
    // works in coordinates 0 to 12. The ratio has to be set before the painter opens, as it reads
    // the ratio then.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap's contents are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPen pen(color, 1.4);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Where the mark goes; a shape whose body is smaller narrows it. The 1.5 inset keeps the 1.4
    // wide outline, which reaches 0.7 past its path, from being cut at the edge.
    QRectF inner(1.5, 1.5, s - 3, s - 3);
    // Shapes filled with the tint switch this to white, or the mark would vanish into the fill.
    QColor markColor = color;
    switch (symbol.shape) {
        case Shape::computer: {
            // A screen, lit a little so it never reads as an empty box, on its stand.
            const QRectF screen(1.5, 1.5, s - 3, s * 0.6);
            p.setBrush(withAlpha(color, 0.25));
            p.drawRoundedRect(screen, 1.5, 1.5);
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(s / 2, screen.bottom()), QPointF(s / 2, s - 2));
            p.drawLine(QPointF(s * 0.28, s - 1.5), QPointF(s * 0.72, s - 1.5));
            // Centres a mark on the screen rather than on screen and stand together.
            inner = screen;
            break;
        }
        case Shape::tablet:
            inner = QRectF(s * 0.16, 1.5, s * 0.68, s - 3);
            p.drawRoundedRect(inner, 2, 2);
            break;
        case Shape::phone:
            inner = QRectF(s * 0.28, 1.5, s * 0.44, s - 3);
            p.drawRoundedRect(inner, 2, 2);
            break;
        case Shape::shield: {
            QPainterPath path;
            // From the top centre to the right shoulder, down a curve to the bottom point, then
            // the mirrored curve up the left side.
            path.moveTo(s / 2, 1.5);
            path.lineTo(s - 2, s * 0.22);
            path.cubicTo(s - 2, s * 0.62, s * 0.75, s * 0.85, s / 2, s - 1.5);
            path.cubicTo(s * 0.25, s * 0.85, 2, s * 0.62, 2, s * 0.22);
            path.closeSubpath();
            if (symbol.name.find("fill") != std::string_view::npos) {
                p.setBrush(color);
                markColor = Qt::white;
            }
            p.drawPath(path);
            break;
        }
        case Shape::triangle: {
            QPainterPath path;
            path.moveTo(s / 2, 1.5);
            path.lineTo(s - 1.5, s - 2);
            path.lineTo(1.5, s - 2);
            path.closeSubpath();
            p.setBrush(color);
            markColor = Qt::white;
            p.drawPath(path);
            // A triangle is wider lower down, so the mark moves below the centre of the box, by
            // 0.96 at size 12.
            inner.translate(0, s * 0.08);
            break;
        }
        case Shape::cycle: {
            // Two arcs, each ending in an arrowhead: a turning cycle, not a circle.
            const QRectF ring = inner.adjusted(1, 1, -1, -1);
            // The arcs cover 40 to 170 and 220 to 350 degrees. The two gaps of 50 degrees leave
            // room for the arrowheads.
            p.drawArc(ring, 40 * 16, 130 * 16);
            p.drawArc(ring, 220 * 16, 130 * 16);
            const double r = ring.width() / 2;
            const QPointF c = ring.center();
            // These must equal the end angles of the two arcs above: 40 + 130 and 220 + 130.
            for (double end : {170.0, 350.0}) {
                const double a = end * M_PI / 180;
                // Screen y grows downwards, hence the negated sine.
                const QPointF radial(std::cos(a), -std::sin(a));
                const QPointF along(-std::sin(a), -std::cos(a));  // counter-clockwise, as drawn
                const QPointF tip = c + radial * r;
                const double head = s * 0.2;
                QPainterPath arrow;
                // Despite its name, tip is the end of the arc and the middle of the arrowhead's
                // base; the point lies one head length further on, 2.4 at size 12.
                arrow.moveTo(tip + along * head);
                arrow.lineTo(tip + radial * head * 0.7);
                arrow.lineTo(tip - radial * head * 0.7);
                arrow.closeSubpath();
                p.setBrush(color);
                p.drawPath(arrow);
                p.setBrush(Qt::NoBrush);
            }
            break;
        }
        case Shape::checkedBox:
            p.setBrush(color);
            markColor = Qt::white;
            p.drawRoundedRect(inner, 2.5, 2.5);
            break;
        case Shape::box:
            p.drawRoundedRect(inner, 2.5, 2.5);
            break;
        case Shape::hourglass:
            p.drawLine(QPointF(3, 2), QPointF(s - 3, 2));
            p.drawLine(QPointF(3, s - 2), QPointF(s - 3, s - 2));
            p.drawLine(QPointF(4, 2), QPointF(s - 4, s - 2));
            p.drawLine(QPointF(s - 4, 2), QPointF(4, s - 2));
            break;
        case Shape::hand:
            p.drawRoundedRect(QRectF(s * 0.25, s * 0.3, s * 0.5, s * 0.62), 3, 3);
            for (int i = 0; i < 4; ++i) {
                // The fingers stand at 0.30, 0.43, 0.56 and 0.69 of the width, within the palm's
                // 0.25 to 0.75, and start just below its top edge so that they join it.
                const double x = s * (0.3 + 0.13 * i);
                p.drawLine(QPointF(x, s * 0.32), QPointF(x, s * 0.08));
            }
            break;
        case Shape::person:
            p.drawEllipse(inner);
            break;
        case Shape::speaker:
            p.drawRect(QRectF(2, s * 0.35, s * 0.25, s * 0.3));
            p.drawLine(QPointF(s * 0.27, s * 0.35), QPointF(s * 0.55, s * 0.12));
            p.drawLine(QPointF(s * 0.27, s * 0.65), QPointF(s * 0.55, s * 0.88));
            p.drawLine(QPointF(s * 0.55, s * 0.12), QPointF(s * 0.55, s * 0.88));
            // From -60 to 60 degrees: only the right side of the ellipse, a sound wave clear of
            // the horn.
            p.drawArc(QRectF(s * 0.45, s * 0.25, s * 0.4, s * 0.5), -60 * 16, 120 * 16);
            break;
        case Shape::screens:
            // A display joined by a line to the one below it.
            p.setBrush(withAlpha(color, 0.25));
            p.drawRoundedRect(QRectF(1.5, 1.5, s - 3, s * 0.45), 1.2, 1.2);
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(s / 2, 1.5 + s * 0.45), QPointF(s / 2, s * 0.72));
            p.drawLine(QPointF(2, s * 0.72), QPointF(s - 2, s * 0.72));
            p.drawRoundedRect(QRectF(s * 0.3, s * 0.8, s * 0.4, s * 0.15), 1, 1);
            break;
        case Shape::circle:
            // The same rule as for shields: "questionmark.circle.fill" is solid with a white mark,
            // "questionmark.circle" an outline with a tinted one.
            if (symbol.name.find("fill") != std::string_view::npos) {
                p.setBrush(color);
                markColor = Qt::white;
            }
            p.drawEllipse(inner);
            break;
        case Shape::chevron:
            p.drawLine(QPointF(s * 0.38, s * 0.22), QPointF(s * 0.64, s * 0.5));
            p.drawLine(QPointF(s * 0.64, s * 0.5), QPointF(s * 0.38, s * 0.78));
            break;
        case Shape::power:
            p.drawEllipse(inner);
            // Starts at 120 degrees and ends at 420, which is 60, so the gap of 60 degrees lies at
            // the top, where the upright line passes through.
            p.drawArc(inner.adjusted(s * 0.22, s * 0.22, -s * 0.22, -s * 0.22), 120 * 16, 300 * 16);
            p.drawLine(QPointF(s / 2, s * 0.24), QPointF(s / 2, s * 0.5));
            break;
        case Shape::lock:
            p.drawEllipse(inner);
            p.drawRect(QRectF(s * 0.33, s * 0.47, s * 0.34, s * 0.25));
            p.drawArc(QRectF(s * 0.38, s * 0.27, s * 0.24, s * 0.3), 0, 180 * 16);
            break;
    }
    // Must follow the switch: the mark lies on top of the fill, and the cases settle its area and
    // colour.
    drawMark(p, symbol.mark, inner, markColor);
    return pixmap;
}

}  // namespace

// Fixed RGB values, not palette roles, so they do not follow the desktop's colour scheme.
QColor tintColor(panel::Tint tint) {
    switch (tint) {
        case panel::Tint::primary:
            return QColor(30, 30, 32);
        case panel::Tint::secondary:
            // Darker than the system's secondary grey (128, 128, 133): the captions meet 4.5:1 on
            // the panel's tinted rows too.
            return QColor(96, 96, 101);
        case panel::Tint::accent:
            return QColor(10, 132, 255);
        case panel::Tint::green:
            return QColor(52, 199, 89);
        case panel::Tint::orange:
            return QColor(255, 149, 0);
        case panel::Tint::red:
            return QColor(255, 59, 48);
        case panel::Tint::white:
            return QColor(255, 255, 255);
    }
    // Reached only by a value outside the enumerators, which is then treated as primary.
    return QColor(30, 30, 32);
}

// Gives the name from the table without checking that the current theme has such an icon.
QString themeIconName(const std::string& symbol) {
    const auto* s = find(symbol);
    return s ? QString::fromLatin1(s->theme) : QString();
}

// The size is in logical pixels, and each size asked for gets a drawing of its own.
QIcon symbolIcon(const std::string& symbol, panel::Tint tint, int size) {
    const auto* s = find(symbol);
    if (!s) return QIcon();
    // The drawing keeps the row's colour, which a theme icon would not carry; the theme's icon
    // is taken only for the symbols whose colour says nothing.
    if (tint == panel::Tint::primary) {
        // Looked up on each call and not kept in the map below. A null result falls through to the
        // drawing.
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(s->theme));
        if (!themed.isNull()) return themed;
    }
    // Each drawing is made once and handed out again: Qt files every scaled copy of an icon's
    // pixmap in the application's pixmap cache under that pixmap's own key, so an icon drawn
    // afresh for each redraw adds copies that no later lookup finds until the cache is full.
    // Never destroyed: its pixmaps would outlive the application object at exit.
    static auto* drawn = new std::map<std::tuple<const Symbol*, panel::Tint, int>, QIcon>();
    // Inserts an empty icon if the key is new, and made tells whether it did, so one lookup serves
    // both cases. The key holds the row's address, so two names that share a shape, such as
    // "checkmark.shield" and "xmark.shield", stay apart.
    auto [kept, made] = drawn->try_emplace({s, tint, size});
    if (made) kept->second = QIcon(draw(*s, tintColor(tint), size));
    // The copy shares its data with the kept icon, so it is cheap and its pixmap keeps the same
    // cache key.
    return kept->second;
}

}  // namespace lumaro::panel_qt
