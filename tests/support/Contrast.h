#pragma once

// The contrast of two colours as the accessibility guidelines measure it: (L1 + 0.05) / (L2 + 0.05)
// of their relative luminances, lighter over darker; 4.5:1 for small text, 3:1 for marks.

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace lumaro::test {

inline double relativeLuminance(const QColor& c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `area` (logical pixels) in the picture's own pixels, inside it.
inline QRect deviceBox(const QImage& picture, const QRect& area) {
    const double scale = picture.devicePixelRatio();
    return QRect(int(area.x() * scale), int(area.y() * scale), int(area.width() * scale), int(area.height() * scale)) &
           picture.rect();
}

// How often each colour comes in `box` (device pixels), and the commonest of them: a text's ground.
inline std::map<QRgb, int> colourCounts(const QImage& image, const QRect& box) {
    std::map<QRgb, int> counts;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y)];
    return counts;
}
inline QRgb commonest(const std::map<QRgb, int>& counts) {
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second) best = it;
    return best->first;
}

// A text as drawn in `area` of a picture (logical pixels): its ground is the commonest colour
// there, its ink the pixel that stands out most from it; the ratio of the two.
inline double drawnTextContrast(const QImage& picture, const QRect& area) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRect box = deviceBox(picture, area);
    const auto counts = colourCounts(image, box);
    if (counts.empty()) return 0;
    const QRgb ground = commonest(counts);
    double best = 1;
    for (const auto& [colour, n] : counts) best = std::max(best, contrastRatio(QColor(colour), QColor(ground)));
    return best;
}

// A line of text as drawn in `area`, glyph by glyph: the ground is the commonest colour there,
// a glyph a run of columns holding ink (a pixel 1.5:1 or more from the ground), and each glyph's
// ink the pixel of it that stands out most. The least of the glyphs' ratios: a thin digit whose
// strokes never cover a whole pixel counts on its own, not lifted by a bolder neighbour.
struct GlyphContrast {
    double least = 0;
    QColor ground, faintestInk;
    std::vector<double> each;  // every glyph's, left to right
    int glyphs() const { return int(each.size()); }
};
inline GlyphContrast leastGlyphContrast(const QImage& picture, const QRect& area) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRect box = deviceBox(picture, area);
    const auto counts = colourCounts(image, box);
    GlyphContrast out;
    if (counts.empty()) return out;
    out.ground = QColor(commonest(counts));
    out.least = 100;
    double glyphBest = 0;
    QColor glyphInk;
    bool inGlyph = false;
    const auto close = [&] {
        if (!inGlyph) return;
        out.each.push_back(glyphBest);
        if (glyphBest < out.least) {
            out.least = glyphBest;
            out.faintestInk = glyphInk;
        }
        inGlyph = false;
        glyphBest = 0;
    };
    for (int x = box.left(); x <= box.right(); ++x) {
        double column = 1;
        QColor columnInk;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const QColor c(image.pixel(x, y));
            const double r = contrastRatio(c, out.ground);
            if (r > column) column = r, columnInk = c;
        }
        if (column < 1.5) {
            close();
            continue;
        }
        inGlyph = true;
        if (column > glyphBest) glyphBest = column, glyphInk = columnInk;
    }
    close();
    if (out.each.empty()) out.least = 0;
    return out;
}

}  // namespace lumaro::test
