#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <algorithm>

namespace lumaro::qt {

// The generic file's symbol, drawn: a page with its top right corner folded and three lines of
// text, centred in `box` at `height` tall, in `colour`. No font has to carry it.
inline void paintDocumentSymbol(QPainter& p, const QRectF& box, double height, const QColor& colour) {
    const double h = std::min(height, box.height());
    const double w = h * 0.78;
    const QRectF page(box.center().x() - w / 2, box.center().y() - h / 2, w, h);
    const double fold = w * 0.36;
    const double stroke = std::max(1.0, h / 14);
    QPainterPath outline;
    outline.moveTo(page.left(), page.top());
    outline.lineTo(page.right() - fold, page.top());
    outline.lineTo(page.right(), page.top() + fold);
    outline.lineTo(page.right(), page.bottom());
    outline.lineTo(page.left(), page.bottom());
    outline.closeSubpath();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour, stroke);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    QPainterPath corner;
    corner.moveTo(page.right() - fold, page.top());
    corner.lineTo(page.right() - fold, page.top() + fold);
    corner.lineTo(page.right(), page.top() + fold);
    p.drawPath(corner);
    const double inset = w * 0.22;
    for (int i = 0; i < 3; ++i) {
        const double y = page.top() + h * (0.5 + 0.15 * i);
        const double right = i == 2 ? page.center().x() + w * 0.05 : page.right() - inset;
        p.drawLine(QPointF(page.left() + inset, y), QPointF(right, y));
    }
    p.restore();
}

}  // namespace lumaro::qt
