#include "ui/transfer/qt/TranscriptView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyleOptionMenuItem>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "l10n/LMText.h"
#include "transfer/TransferPresentation.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/qt/UiSize.h"
#include "ui/transfer/qt/DocumentSymbol.h"
#include "ui/transfer/qt/QtText.h"

namespace lumaro::qt {

namespace {

using Row = TransferTranscript::Row;

constexpr int kSide = 12;      // the list's left and right inset
constexpr int kTop = 10;       // above the first row
constexpr int kBottom = 10;    // below the last row
constexpr int kGroupGap = 12;  // between groups
constexpr int kRowGap = 3;     // between a group's label and rows
constexpr int kAvatar = 32;
constexpr int kSpacing = 8;  // between a row's mark, avatar and content
constexpr int kMark = 18;
constexpr int kCardGap = 5;
constexpr int kLinkGap = 4;  // 1 point more than the content stack's 3

QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }

QColor bubbleGreen() {
    return rgb(TransferBubblePalette::outgoingRed, TransferBubblePalette::outgoingGreen,
               TransferBubblePalette::outgoingBlue);
}

QColor bubbleText(double alpha = 1) {
    return rgb(TransferBubblePalette::outgoingTextRed, TransferBubblePalette::outgoingTextGreen,
               TransferBubblePalette::outgoingTextBlue, alpha);
}

QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal) {
    return pixelFont(base, points, weight);
}

// Line feeds become the layout's own line breaks.
QString shownText(const std::string& text) {
    QString s = q(LMText(text));
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

// Kind symbols of the platform's symbol set, drawn with plain glyphs.
QString glyphFor(const std::string& symbol) {
    if (symbol == "photo") return QStringLiteral("▨");
    if (symbol == "music.note") return QStringLiteral("♪");
    if (symbol == "play.rectangle") return QStringLiteral("▶");
    if (symbol == "doc.richtext") return QStringLiteral("▤");
    return {};  // "doc": drawn, see paintDocumentSymbol
}

// The width a kind's symbol takes: its glyph's, or the drawn page's.
int symbolWidth(const std::string& symbol, const QFontMetrics& metrics) {
    const QString glyph = glyphFor(symbol);
    return glyph.isEmpty() ? metrics.height() * 3 / 4 : metrics.horizontalAdvance(glyph);
}

void fillRounded(QPainter& p, const QRectF& r, double radius, const QBrush& brush) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, brush);
}

QLinearGradient gradient(QPointF from, QPointF to, QColor a, QColor b) {
    QLinearGradient g(from, to);
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// The 32 × 32 device avatar, at `origin`.
void paintAvatar(QPainter& p, QPointF origin, TransferSourceDevice device) {
    using namespace TransferDeviceAvatarPalette;
    p.save();
    p.translate(origin);
    const QColor container = rgb(containerRed, containerGreen, containerBlue);
    fillRounded(p, {0, 0, kAvatar, kAvatar}, 8, container);
    const double c = kAvatar / 2.0;
    switch (device) {
        case TransferSourceDevice::mac: {
            const double top = c - (13 + 1 + 2.6) / 2;
            const QRectF screen(c - 10.5, top, 21, 13);
            fillRounded(p, screen, 1.5, rgb(macBezelRed, macBezelGreen, macBezelBlue));
            const QRectF glass = screen.adjusted(1.2, 1.2, -1.2, -1.2);
            fillRounded(p, glass, 0.6,
                        gradient(glass.topRight(), glass.bottomLeft(),
                                 rgb(macScreenTopRed, macScreenTopGreen, macScreenTopBlue),
                                 rgb(macScreenBottomRed, macScreenBottomGreen, macScreenBottomBlue)));
            const QRectF base(c - 13, screen.bottom() + 1, 26, 2.6);
            fillRounded(p, base, 1.2,
                        gradient(base.topLeft(), base.bottomLeft(), rgb(macBaseRed, macBaseGreen, macBaseBlue),
                                 rgb(macBaseDarkRed, macBaseDarkGreen, macBaseDarkBlue)));
            fillRounded(p, QRectF(c - 2.5, base.center().y() - 0.45, 5, 0.9), 0.45, container);
            break;
        }
        case TransferSourceDevice::ipad: {
            const QRectF body(c - 8, c - 11.5, 16, 23);
            fillRounded(p, body, 2.6, rgb(ipadBodyRed, ipadBodyGreen, ipadBodyBlue));
            const QRectF glass = body.adjusted(1.2, 1.2, -1.2, -1.2);
            fillRounded(p, glass, 1.6,
                        gradient(glass.topLeft(), glass.bottomLeft(),
                                 rgb(ipadScreenTopRed, ipadScreenTopGreen, ipadScreenTopBlue),
                                 rgb(ipadScreenBottomRed, ipadScreenBottomGreen, ipadScreenBottomBlue)));
            break;
        }
        case TransferSourceDevice::phone: {
            const QColor bodyColour = rgb(phoneBodyRed, phoneBodyGreen, phoneBodyBlue);
            const QRectF body(c - 6, c - 11.5, 12, 23);
            fillRounded(p, body, 3, bodyColour);
            const QRectF glass = body.adjusted(1, 1, -1, -1);
            fillRounded(p, glass, 2.1,
                        gradient(glass.topLeft(), glass.bottomLeft(),
                                 rgb(phoneScreenTopRed, phoneScreenTopGreen, phoneScreenTopBlue),
                                 rgb(phoneScreenBottomRed, phoneScreenBottomGreen, phoneScreenBottomBlue)));
            fillRounded(p, QRectF(c - 2.3, c - 8 - 0.75, 4.6, 1.5), 0.75, bodyColour);
            break;
        }
    }
    p.restore();
}

// A menu whose destructive entries are red.
class MessageMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        if (action && action->property("destructive").toBool()) {
            const QColor red(255, 69, 58);
            option->palette.setColor(QPalette::Text, red);
            option->palette.setColor(QPalette::WindowText, red);
            option->palette.setColor(QPalette::ButtonText, red);
            option->palette.setColor(QPalette::HighlightedText, red);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The delegate: where each part of a row goes, cached by item id and width, and its painting.

class TranscriptDelegate final : public QStyledItemDelegate {
public:
    struct Layout {
        int width = 0;
        bool selecting = false;
        int height = 0;
        QRect mark, avatar, bubble, link, content;
        int lines = 1;
        QSize thumbnail;  // empty: the fallback text
    };

    TranscriptDelegate(TranscriptView& view, TransferTranscript& transcript)
        : QStyledItemDelegate(&view), view_(view), transcript_(transcript) {}

    int width() const { return std::max(120, view_.layoutWidth()); }

    void forget(const std::string& id) { layouts_.erase(id); }
    // A reset keeps what it can: an item's body never changes, so its layout at a width holds
    // for as long as the item is listed.
    void keepOnly(const std::vector<MacTransferItem>& items) {
        if (layouts_.empty()) return;
        std::unordered_set<std::string_view> listed;
        listed.reserve(items.size());
        for (const auto& item : items) listed.insert(item.id);
        std::erase_if(layouts_, [&](const auto& entry) { return !listed.contains(entry.first); });
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return {width(), rowHeight(index.row())};
    }

    int rowHeight(int listRow) const {
        auto& model = view_.listModel();
        const auto place = model.place(listRow);
        int h = 0;
        if (place.card) {
            h = kCardGap + (view_.audioCard() ? view_.audioCard()->sizeHint().height() : 0);
        } else if (place.row->kind == Row::Kind::label) {
            h = (listRow == 0 ? kTop : kGroupGap) + 2 + labelHeight() + 5;
        } else {
            h = kRowGap + layoutFor(transcript_.items()[place.row->item]).height;
        }
        return h;
    }

    const Layout& layoutFor(const MacTransferItem& item) const {
        const int w = width();
        const bool selecting = transcript_.selectionMode();
        auto it = layouts_.find(item.id);
        if (it != layouts_.end() && it->second.width == w && it->second.selecting == selecting) return it->second;
        auto& slot = layouts_[item.id];
        slot = compute(item, w, selecting);
        ++computed_;
        return slot;
    }

    // The row's rectangles in row coordinates (0 at the row's top, where its bubble's gap begins).
    Layout compute(const MacTransferItem& item, int w, bool selecting) const {
        Layout l;
        l.width = w;
        l.selecting = selecting;
        int x = kSide;
        int right = w - kSide;
        const int top = kRowGap;
        if (selecting) {
            l.mark = QRect(x, top + 7, kMark, kMark);
            x += kMark + kSpacing;
        }
        if (!item.fromMe) {
            l.avatar = QRect(x, top, kAvatar, kAvatar);
            x += kAvatar + kSpacing;
        } else {
            l.avatar = QRect(right - kAvatar, top, kAvatar, kAvatar);
            right -= kAvatar + kSpacing;
        }
        const int maxWidth = std::max(40, right - x);
        QSize bubble;
        if (const auto* text = std::get_if<MacTransferItem::Text>(&item.body)) {
            const QFontMetrics& fm = fonts().textMetrics;
            const QString shown = shownText(text->text);
            const int inner = maxWidth - 26;
            // A text of two lines or more takes the whole width; only a single line is measured.
            const bool broken = shown.contains(QChar::LineSeparator);
            const int advance = broken ? inner : fonts().textAdvance(shown);
            l.lines = (broken || advance > inner) ? 2 : 1;
            const int textWidth = l.lines == 2 ? inner : std::min(inner, std::max(1, advance) + 2);
            bubble = QSize(textWidth + 26, l.lines * fm.lineSpacing() + 18);
        } else if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
            std::optional<platform::PixelSize> size;
            if (auto* cache = transcript_.thumbnails()) size = cache->measure(item, image->preview.bytes().get());
            if (size) {
                l.thumbnail = QSize(std::min(size->width, 250), std::min(size->height, 180));
                bubble = l.thumbnail;
            } else {
                const QFontMetrics& fm = fonts().smallMetrics;
                bubble = QSize(std::min(maxWidth, fm.horizontalAdvance(q(LMText(TransferTranscript::noPreview))) + 20),
                               fm.height() + 20);
            }
        } else if (const auto* file = std::get_if<MacTransferItem::File>(&item.body)) {
            const auto face = TransferTranscript::fileFace(*file);
            const QFontMetrics& glyph = fonts().glyphMetrics;
            const QFontMetrics& name = fonts().nameMetrics;
            const QFontMetrics& detail = fonts().detailMetrics;
            const int glyphWidth = symbolWidth(face.symbol, glyph);
            const int textWidth =
                std::max(name.horizontalAdvance(q(face.name)), detail.horizontalAdvance(q(face.detail)));
            // Two points of slack: eliding measures a little wider than the advance.
            bubble = QSize(std::min(maxWidth, 11 + glyphWidth + 9 + textWidth + 2 + 11),
                           9 + std::max(glyph.height(), name.height() + 1 + detail.height()) + 9);
        }
        const int bx = item.fromMe ? right - bubble.width() : x;
        l.bubble = QRect(QPoint(bx, top), bubble);
        int bottom = l.bubble.bottom() + 1;
        if (TransferTranscript::hasFullTextLink(item)) {
            const QFontMetrics& fm = fonts().linkMetrics;
            const int linkWidth = fm.horizontalAdvance(q(LMText(TransferTranscript::fullTextLink))) + 3 + 6;
            const int lx = item.fromMe ? right - linkWidth : x;
            l.link = QRect(lx, bottom + kLinkGap, linkWidth, fm.height());
            bottom = l.link.bottom() + 1;
        }
        l.content = QRect(x, top, right - x, bottom - top);
        l.height = std::max(bottom, l.avatar.bottom() + 1) - kRowGap;
        return l;
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        auto& model = view_.listModel();
        const auto place = model.place(index.row());
        if (place.card) return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing, true);
        const QRect r = option.rect;
        if (place.row->kind == Row::Kind::label) {
            const int top = r.top() + (index.row() == 0 ? kTop : kGroupGap) + 2;
            p->setFont(fonts().label);
            p->setPen(white(0.3));
            // Made now, against today's date; shown as written.
            p->drawText(QRect(r.left(), top, r.width(), labelHeight()), Qt::AlignCenter,
                        q(transcript_.timeLabel(place.row->time)));
        } else {
            paintMessage(*p, r.topLeft(), r.width(), transcript_.items()[place.row->item]);
        }
        p->restore();
    }

    void paintMessage(QPainter& p, QPoint origin, int rowWidth, const MacTransferItem& item) const {
        const auto& l = layoutFor(item);
        p.translate(origin);
        const bool selecting = transcript_.selectionMode();
        const bool selected = selecting && transcript_.isSelected(item.id);
        if (selected) fillRounded(p, QRectF(0, kRowGap, rowWidth, l.height), 8, white(0.07));
        if (selecting) {
            const QRectF mark = QRectF(l.mark).adjusted(1.5, 1.5, -1.5, -1.5);
            if (selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(rgb(0.22, 0.78, 0.46));
                p.drawEllipse(mark);
                QPen tick(QColor(20, 20, 22), 1.8);
                tick.setCapStyle(Qt::RoundCap);
                p.setPen(tick);
                const QPointF c = mark.center();
                p.drawPolyline(QPolygonF({c + QPointF(-3.5, 0), c + QPointF(-1, 2.8), c + QPointF(3.8, -2.8)}));
            } else {
                p.setPen(QPen(white(0.28), 1.3));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(mark);
            }
        }
        paintAvatar(p, l.avatar.topLeft(), item.fromMe ? TransferSourceDevice::mac : item.source);
        const QColor fill = item.fromMe ? bubbleGreen() : white(0.12);
        const QColor ink = item.fromMe ? bubbleText() : white(1);
        if (const auto* text = std::get_if<MacTransferItem::Text>(&item.body)) {
            fillRounded(p, l.bubble, 2, fill);
            p.setPen(ink);
            // Under an open selection the editor shows the text.
            if (view_.textSelectionFor() != item.id)
                paintTwoLines(p, l.bubble.adjusted(13, 9, -13, -9), shownText(text->text));
        } else if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
            paintImage(p, l, item, *image);
        } else if (const auto* file = std::get_if<MacTransferItem::File>(&item.body)) {
            const auto face = TransferTranscript::fileFace(*file);
            fillRounded(p, l.bubble, 2, fill);
            const QRect inner = l.bubble.adjusted(11, 9, -11, -9);
            const QFont glyphFont = fonts().glyph;
            const QFontMetrics glyphMetrics(glyphFont);
            const int glyphWidth = symbolWidth(face.symbol, glyphMetrics);
            const QColor glyphInk = item.fromMe ? bubbleText(0.85) : white(0.85);
            const QRect glyphBox(inner.left(), inner.top(), glyphWidth, inner.height());
            if (glyphFor(face.symbol).isEmpty()) {
                paintDocumentSymbol(p, glyphBox, glyphMetrics.height() * 0.85, glyphInk);
            } else {
                p.setFont(glyphFont);
                p.setPen(glyphInk);
                p.drawText(glyphBox, Qt::AlignCenter, glyphFor(face.symbol));
            }
            const int tx = inner.left() + glyphWidth + 9;
            const int tw = std::max(1, inner.right() + 1 - tx);
            const QFont nameFont = fonts().name;
            const QFont detailFont = fonts().detail;
            const QFontMetrics nm(nameFont), dm(detailFont);
            const int block = nm.height() + 1 + dm.height();
            const int ty = inner.top() + (inner.height() - block) / 2;
            p.setFont(nameFont);
            p.setPen(ink);
            p.drawText(QRect(tx, ty, tw, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       nm.elidedText(q(face.name), Qt::ElideRight, tw));
            p.setFont(detailFont);
            p.setPen(item.fromMe ? bubbleText(TransferBubblePalette::outgoingSecondaryAlpha) : white(0.5));
            p.drawText(QRect(tx, ty + nm.height() + 1, tw, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       dm.elidedText(q(face.detail), Qt::ElideRight, tw));
        }
        if (!l.link.isNull()) {
            const QFont linkFont = fonts().link;
            p.setFont(linkFont);
            p.setPen(white(0.4));
            const QString label = q(LMText(TransferTranscript::fullTextLink));
            const int w = QFontMetrics(linkFont).horizontalAdvance(label);
            p.drawText(QRect(l.link.left(), l.link.top(), w, l.link.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
            QPen chevron(white(0.4), 1.3);
            p.setPen(chevron);
            const double cx = l.link.left() + w + 3 + 2;
            const double cy = l.link.center().y() + 0.5;
            p.drawPolyline(QPolygonF({QPointF(cx, cy - 3), QPointF(cx + 2.5, cy), QPointF(cx, cy + 3)}));
        }
    }

    void paintImage(QPainter& p, const Layout& l, const MacTransferItem& item,
                    const MacTransferItem::Image& image) const {
        TransferThumbnailCache::Lookup look;
        if (auto* cache = transcript_.thumbnails()) look = cache->thumbnail(item, image.preview.bytes());
        if (look.state == TransferThumbnailCache::State::ready && look.image && !l.thumbnail.isEmpty()) {
            const auto& pixels = *look.image;
            const QImage picture(pixels.rgba.data(), pixels.width, pixels.height, pixels.width * 4,
                                 QImage::Format_RGBA8888);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(l.bubble), 2, 2);
            p.setClipPath(clip);
            // Fill the frame, aspect kept, overflow clipped.
            const double scale = std::max(static_cast<double>(l.bubble.width()) / pixels.width,
                                          static_cast<double>(l.bubble.height()) / pixels.height);
            const QSizeF drawn(pixels.width * scale, pixels.height * scale);
            const QRectF target(QPointF(l.bubble.center()) - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(target, picture);
            p.setClipping(false);
            return;
        }
        if (look.state == TransferThumbnailCache::State::decoding && !l.thumbnail.isEmpty()) {
            fillRounded(p, l.bubble, 2, white(0.06));
            return;
        }
        fillRounded(p, l.bubble, 2, item.fromMe ? bubbleGreen() : white(0.12));
        p.setFont(fonts().small);
        p.setPen(item.fromMe ? bubbleText(0.6) : white(0.6));
        p.drawText(l.bubble, Qt::AlignCenter, q(LMText(TransferTranscript::noPreview)));
    }

    // At most two lines, the second cut with an ellipsis when more follows.
    void paintTwoLines(QPainter& p, const QRect& box, const QString& text) const {
        const QFont f = textFont();
        p.setFont(f);
        const QFontMetrics fm(f);
        QTextLayout layout(text, f);
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        layout.beginLayout();
        std::vector<std::pair<int, int>> lines;  // start and length of the first three lines
        for (int i = 0; i < 3; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(box.width());
            lines.emplace_back(line.textStart(), line.textLength());
        }
        layout.endLayout();
        for (size_t i = 0; i < lines.size() && i < 2; ++i) {
            QString shown = text.mid(lines[i].first, lines[i].second);
            shown.remove(QChar::LineSeparator);
            if (i == 1 && lines.size() > 2)
                shown = fm.elidedText(shown + QStringLiteral("…"), Qt::ElideRight, box.width());
            const QRect lineBox(box.left(), box.top() + static_cast<int>(i) * fm.lineSpacing(), box.width(),
                                fm.lineSpacing());
            p.drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
        }
    }

    QFont textFont() const { return fonts().text; }
    int labelHeight() const { return fonts().labelHeight; }

    // The row fonts, made once: making a font per row costs more than laying the row out.
    struct Fonts {
        explicit Fonts(const QFont& base)
            : text(sized(base, 13)),
              small(sized(base, 12)),
              glyph(sized(base, 15)),
              name(sized(base, 12, QFont::Medium)),
              detail(sized(base, 10)),
              link(sized(base, 10, QFont::Medium)),
              label(sized(base, 9)),
              textMetrics(text),
              smallMetrics(small),
              glyphMetrics(glyph),
              nameMetrics(name),
              detailMetrics(detail),
              linkMetrics(link),
              labelHeight(QFontMetrics(label).height()) {}
        QFont text, small, glyph, name, detail, link, label;
        QFontMetrics textMetrics, smallMetrics, glyphMetrics, nameMetrics, detailMetrics, linkMetrics;
        int labelHeight;

        // A message text's width: summed from each character's own width where the script
        // neither joins nor combines (shaping every text costs more than the rest of its row),
        // else shaped whole.
        int textAdvance(const QString& text) const {
            int sum = 0;
            for (const QChar c : text) {
                const char16_t u = c.unicode();
                if (c.isSurrogate() || (u >= 0x0590 && u < 0x1100) || (u >= 0x1700 && u < 0x1D00) ||
                    (u >= 0x200B && u < 0x2070) || c.isMark() || (u >= 0xFB1D && u < 0xFE10)) {
                    return textMetrics.horizontalAdvance(text);
                }
                auto it = advances.find(u);
                if (it == advances.end()) it = advances.emplace(u, textMetrics.horizontalAdvance(c)).first;
                sum += it->second;
            }
            return sum;
        }
        mutable std::unordered_map<char16_t, int> advances;
    };
    const Fonts& fonts() const {
        if (!fonts_) fonts_ = std::make_unique<Fonts>(view_.font());
        return *fonts_;
    }

private:
    TranscriptView& view_;
    TransferTranscript& transcript_;
    mutable std::unordered_map<std::string, Layout> layouts_;
    mutable std::unique_ptr<Fonts> fonts_;

public:
    mutable size_t computed_ = 0;  // layouts made, for tests
};

// ---------------------------------------------------------------------------------------------
// The list model.

TranscriptListModel::TranscriptListModel(TransferTranscript& transcript, QObject* parent)
    : QAbstractListModel(parent), transcript_(transcript), count_(transcriptRows()) {}

int TranscriptListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count_ + (cardAfter_ >= 0 ? 1 : 0);
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::AccessibleTextRole && role != Qt::DisplayRole) return {};
    const auto place = this->place(index.row());
    if (place.card || !place.row) return {};
    if (place.row->kind == Row::Kind::label) return q(transcript_.timeLabel(place.row->time));
    const auto& item = transcript_.items()[place.row->item];
    if (const auto text = item.text()) return q(LMText(*text));
    return {};
}

TranscriptListModel::Place TranscriptListModel::place(int row) const {
    if (cardAfter_ >= 0) {
        if (row == cardAfter_ + 1) return {true, nullptr};
        if (row > cardAfter_ + 1) --row;
    }
    if (row < 0 || row >= transcriptRows()) return {true, nullptr};
    return {false, &transcript_.rowList()[static_cast<size_t>(row)]};
}

std::optional<int> TranscriptListModel::cardRow() const {
    if (cardAfter_ < 0) return std::nullopt;
    return cardAfter_ + 1;
}

const MacTransferItem* TranscriptListModel::itemAt(int row) const {
    const auto p = place(row);
    if (p.card || !p.row || p.row->kind != Row::Kind::message) return nullptr;
    return &transcript_.items()[p.row->item];
}

std::optional<int> TranscriptListModel::rowOf(const std::string& id) const {
    const auto index = transcript_.indexOf(id);
    if (!index) return std::nullopt;
    const auto& rows = transcript_.rowList();
    // Rows hold the items in order with labels between: search near the item's own index.
    const auto it = std::lower_bound(rows.begin(), rows.end(), *index, [](const Row& r, size_t i) {
        return r.item < i || (r.item == i && r.kind == Row::Kind::label);
    });
    if (it == rows.end() || it->item != *index) return std::nullopt;
    int row = static_cast<int>(it - rows.begin());
    if (cardAfter_ >= 0 && row > cardAfter_) ++row;
    return row;
}

bool TranscriptListModel::sync(const TransferTranscript::Change& change) {
    const int now = transcriptRows();
    if (change.appendOnly && now >= count_) {
        if (now > count_) {
            const int first = rowCount();
            beginInsertRows({}, first, first + (now - count_) - 1);
            count_ = now;
            endInsertRows();
        }
        return true;
    }
    beginResetModel();
    count_ = now;
    cardAfter_ = -1;
    cardID_.reset();
    endResetModel();
    return false;
}

void TranscriptListModel::setCardAfter(std::optional<std::string> id) {
    if (cardAfter_ >= 0) {
        beginRemoveRows({}, cardAfter_ + 1, cardAfter_ + 1);
        cardAfter_ = -1;
        cardID_.reset();
        endRemoveRows();
    }
    if (!id) return;
    const auto row = rowOf(*id);
    if (!row) return;
    beginInsertRows({}, *row + 1, *row + 1);
    cardAfter_ = *row;
    cardID_ = id;
    endInsertRows();
}

// ---------------------------------------------------------------------------------------------
// The view.

TranscriptView::TranscriptView(MacTransferWindow& window, QWidget* parent)
    : QListView(parent), transcript_(std::make_shared<TransferTranscript>(window)) {
    setObjectName("transcriptArea");
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QListView { background: transparent; border: none; }");
    verticalScrollBar()->setSingleStep(20);

    model_ = new TranscriptListModel(*transcript_, this);
    delegate_ = new TranscriptDelegate(*this, *transcript_);
    setModel(model_);
    setItemDelegate(delegate_);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int) {
        layoutFrom(first);
        updateGeometries();
        viewport()->update();
    });
    layoutFrom(0);

    transcript_->scrollToLatest = [this](bool animated) { scrollToLatestNow(animated); };
    watches_.push_back(transcript_->rowsChanged().subscribe(
        [this](const TransferTranscript::Change& change) { rowsChanged(change); }));
    watches_.push_back(transcript_->viewChanged().subscribe([this](const uint64_t&) { viewChanged(); }));
    if (auto* cache = transcript_->thumbnails()) {
        watches_.push_back(cache->onFinished([this](const std::string& id) { thumbnailFinished(id); }));
    }
    selectionShown_ = transcript_->selectionMode();
}

TranscriptView::~TranscriptView() {
    watches_.clear();
    transcript_->scrollToLatest = nullptr;
    if (card_) delete card_.data();
}

void TranscriptView::setAudioCardFactory(AudioCardFactory make) {
    makeCard_ = std::move(make);
    cardFor_.reset();
    if (card_) delete card_.data();
    syncCard();
}

void TranscriptView::rowsChanged(const TransferTranscript::Change& change) {
    // The row under the selection may move or go.
    if (!change.appendOnly) closeTextSelection();
    const bool appended = model_->sync(change);
    if (!appended) {
        // A reset lost the card row; the card itself stays and goes back under its bubble. Rows
        // already laid out keep their heights: only new items are measured.
        delegate_->keepOnly(transcript_->items());
    }
    syncCard();
}

void TranscriptView::viewChanged() {
    const bool selecting = transcript_->selectionMode();
    if (selecting != selectionShown_) {
        selectionShown_ = selecting;
        closeTextSelection();
        // Marks take room: every row is laid out again.
        scheduleDelayedItemsLayout();
    }
    syncCard();
    viewport()->update();
}

void TranscriptView::thumbnailFinished(const std::string& id) {
    const auto row = model_->rowOf(id);
    if (!row) return;
    const auto before = delegate_->rowHeight(*row);
    delegate_->forget(id);
    const auto index = model_->index(*row);
    if (delegate_->rowHeight(*row) != before) {
        layoutFrom(*row);
        updateGeometries();
        viewport()->update();
    } else {
        viewport()->update(visualRect(index));
    }
}

// One card at a time, for the audio file `playingAudioID` names while it has a local copy.
void TranscriptView::syncCard() {
    std::optional<std::string> want;
    const auto& playing = transcript_->window().playingAudioID;
    if (playing && makeCard_) {
        if (const auto* item = transcript_->item(*playing)) {
            const auto* file = std::get_if<MacTransferItem::File>(&item->body);
            if (file && file->url && TransferKinds::of("", file->name) == TransferKind::audio) want = *playing;
        }
    }
    if (want != cardFor_) {
        if (card_) delete card_.data();
        cardFor_ = want;
        if (want) {
            card_ = makeCard_(*transcript_->item(*want), viewport());
            if (card_) card_->show();
        }
    }
    const std::optional<std::string> row = card_ ? cardFor_ : std::nullopt;
    if (model_->cardID() != row || (row && !model_->cardRow())) model_->setCardAfter(row);
    placeCard();
}

void TranscriptView::placeCard() {
    if (!card_) return;
    const auto row = model_->cardRow();
    if (!row || !cardFor_) {
        card_->hide();
        return;
    }
    executeDelayedItemsLayout();
    const QRect slot = visualRect(model_->index(*row));
    const auto* item = transcript_->item(*cardFor_);
    if (!item) return card_->hide();
    const auto& layout = delegate_->layoutFor(*item);
    const int width = std::min(layout.content.width(), std::max(card_->sizeHint().width(), 220));
    const int x = item->fromMe ? layout.content.right() + 1 - width : layout.content.left();
    card_->setGeometry(x, slot.top() + kCardGap, width, card_->sizeHint().height());
    card_->show();
}

void TranscriptView::layoutFrom(int first) {
    // Styling and the base constructor lay out before the model is set.
    if (!model_ || !delegate_) return;
    const int rows = model_->rowCount();
    first = std::clamp(first, 0, rows);
    tops_.resize(static_cast<size_t>(rows) + 1);
    if (first == 0) tops_[0] = 0;
    for (int r = first; r < rows; ++r)
        tops_[static_cast<size_t>(r) + 1] = tops_[static_cast<size_t>(r)] + delegate_->rowHeight(r);
    laidOutWidth_ = layoutWidth();
}

size_t TranscriptView::layoutsMade() const { return delegate_ ? delegate_->computed_ : 0; }

int TranscriptView::layoutWidth() const {
    // The scroll bar's room is always kept: its coming and going never lays every row out again.
    // Measured from the view's own box, not the viewport's, which follows the bar a moment late
    // (a reset hides and shows it).
    return contentsRect().width() - verticalScrollBar()->sizeHint().width();
}

void TranscriptView::doItemsLayout() {
    layoutFrom(0);
    QAbstractItemView::doItemsLayout();
}

void TranscriptView::reset() {
    QAbstractItemView::reset();
    layoutFrom(0);
    updateGeometries();
}

void TranscriptView::rowsInserted(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsInserted(parent, first, last);
    // Rows added at the end keep every earlier top; anywhere else the rows after them move.
    layoutFrom(first);
    updateGeometries();
    viewport()->update();
}

void TranscriptView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
}

int TranscriptView::verticalOffset() const { return verticalScrollBar()->value(); }

QRect TranscriptView::visualRect(const QModelIndex& index) const {
    const int r = index.row();
    if (!index.isValid() || r < 0 || static_cast<size_t>(r) + 1 >= tops_.size()) return {};
    const int top = tops_[static_cast<size_t>(r)];
    return QRect(0, top - verticalOffset(), viewport()->width(), tops_[static_cast<size_t>(r) + 1] - top);
}

QModelIndex TranscriptView::indexAt(const QPoint& point) const {
    if (!model_) return {};
    const int y = point.y() + verticalOffset();
    if (tops_.size() < 2 || y < 0 || y >= tops_.back()) return {};
    const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
    const int row = static_cast<int>(it - tops_.begin()) - 1;
    return model_->index(std::clamp(row, 0, model_->rowCount() - 1));
}

void TranscriptView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (rect.isNull()) return;
    auto* bar = verticalScrollBar();
    const int top = rect.top() + verticalOffset();
    const int h = viewport()->height();
    if (hint == PositionAtTop || (hint == EnsureVisible && rect.top() < 0)) {
        bar->setValue(top);
    } else if (hint == PositionAtBottom || (hint == EnsureVisible && rect.bottom() >= h)) {
        bar->setValue(top + rect.height() - h);
    } else if (hint == PositionAtCenter) {
        bar->setValue(top + rect.height() / 2 - h / 2);
    }
}

void TranscriptView::updateGeometries() {
    // The bottom inset below the last row.
    const int total = contentHeight() + (tops_.size() > 1 ? kBottom : 0);
    auto* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, total - viewport()->height()));
    QAbstractItemView::updateGeometries();
    placeCard();
}

void TranscriptView::scrollContentsBy(int dx, int dy) {
    // The card, a child of the viewport, moves with it.
    viewport()->scroll(dx, dy);
}

void TranscriptView::wheelEvent(QWheelEvent* event) { QAbstractItemView::wheelEvent(event); }

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    if (layoutWidth() != laidOutWidth_) closeTextSelection();
    // Heights depend on the width; only the height changing keeps every row.
    if (layoutWidth() != laidOutWidth_) layoutFrom(0);
    updateGeometries();
}

std::optional<TranscriptView::Hit> TranscriptView::hitFor(const std::string& id) {
    executeDelayedItemsLayout();
    const auto row = model_->rowOf(id);
    const auto* item = transcript_->item(id);
    if (!row || !item) return std::nullopt;
    const QRect rect = visualRect(model_->index(*row));
    const auto& layout = delegate_->layoutFor(*item);
    return Hit{layout.bubble.translated(rect.topLeft()),
               layout.link.isNull() ? QRect() : layout.link.translated(rect.topLeft()), rect};
}

void TranscriptView::scrollToLatestNow(bool animated) {
    executeDelayedItemsLayout();
    auto* bar = verticalScrollBar();
    if (animation_) animation_->stop();
    if (!animated) {
        bar->setValue(bar->maximum());
        return;
    }
    if (!animation_) {
        animation_ = new QPropertyAnimation(bar, "value", this);
        animation_->setEasingCurve(QEasingCurve::OutCubic);
    }
    animation_->setDuration(static_cast<int>(TransferTranscript::scrollAnimationSeconds * 1000));
    animation_->setStartValue(bar->value());
    animation_->setEndValue(bar->maximum());
    animation_->start();
}

bool TranscriptView::scrollAnimating() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void TranscriptView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // A press outside an open selection ends it (presses inside go to the editor itself).
    closeTextSelection();
    pressed_ = true;
    forwarding_ = false;
    pressAt_ = event->position().toPoint();
    pressedText_.reset();
    const QModelIndex index = indexAt(pressAt_);
    const auto* item = index.isValid() ? model_->itemAt(index.row()) : nullptr;
    if (item && !transcript_->selectionMode() && std::holds_alternative<MacTransferItem::Text>(item->body) &&
        delegate_->layoutFor(*item).bubble.contains(pressAt_ - visualRect(index).topLeft())) {
        pressedText_ = item->id;
    }
    event->accept();
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    if (!forwarding_) {
        if (!pressedText_ ||
            (event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        if (!openTextSelection(*pressedText_)) {
            pressedText_.reset();
            return;
        }
        forwarding_ = true;
        // The selection starts where the press was.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(pressAt_), mapToGlobal(QPointF(pressAt_)), Qt::LeftButton,
                          Qt::LeftButton, event->modifiers());
        forwardToSelection(&press, QEvent::MouseButtonPress);
    }
    forwardToSelection(event, QEvent::MouseMove);
}

QPlainTextEdit* TranscriptView::textSelection() const { return selector_.data(); }

void TranscriptView::forwardToSelection(QMouseEvent* event, QEvent::Type type) {
    if (!selector_) return;
    QWidget* target = selector_->viewport();
    const QPointF local = target->mapFrom(viewport(), event->position());
    QMouseEvent copy(type, local, event->globalPosition(), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                     type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                     event->modifiers());
    QCoreApplication::sendEvent(target, &copy);
}

bool TranscriptView::openTextSelection(const std::string& id) {
    closeTextSelection();
    executeDelayedItemsLayout();
    const auto row = model_->rowOf(id);
    const auto* item = transcript_->item(id);
    const auto* text = item ? std::get_if<MacTransferItem::Text>(&item->body) : nullptr;
    if (!row || !text) return false;
    const QRect rowRect = visualRect(model_->index(*row));
    const QRect box = delegate_->layoutFor(*item).bubble.adjusted(13, 9, -13, -9).translated(rowRect.topLeft());
    auto* editor = new QPlainTextEdit(viewport());
    editor->setObjectName("bubbleTextSelection");
    editor->setReadOnly(true);
    editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor->setContextMenuPolicy(Qt::DefaultContextMenu);
    editor->document()->setDocumentMargin(0);
    editor->setFont(delegate_->textFont());
    const QColor ink = item->fromMe ? bubbleText() : white(1);
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Text, ink);
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Highlight, item->fromMe ? QColor(0, 0, 0, 90) : QColor(10, 96, 204));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    editor->setPalette(colours);
    editor->setStyleSheet("QPlainTextEdit { background: transparent; border: none; }");
    editor->viewport()->setAutoFillBackground(false);
    // The message's own text, line breaks and all: what a copy puts on the clipboard.
    editor->setPlainText(q(LMText(text->text)));
    editor->setGeometry(box.adjusted(0, 0, 0, 1));
    selector_ = editor;
    selectingFor_ = id;
    editor->show();
    editor->setFocus(Qt::MouseFocusReason);
    viewport()->update(rowRect);
    return true;
}

void TranscriptView::closeTextSelection() {
    if (!selector_ && !selectingFor_) return;
    forwarding_ = false;
    if (selector_) selector_->deleteLater();
    selector_ = nullptr;
    selectingFor_.reset();
    viewport()->update();
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click is a click of its own.
    mousePressEvent(event);
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return QAbstractScrollArea::mouseReleaseEvent(event);
    pressed_ = false;
    event->accept();
    if (forwarding_) {
        // The drag selected text: no click.
        forwardToSelection(event, QEvent::MouseButtonRelease);
        forwarding_ = false;
        return;
    }
    const QPoint at = event->position().toPoint();
    if ((at - pressAt_).manhattanLength() > 6) return;
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return;
    const auto* item = model_->itemAt(index.row());
    if (!item) return;
    const std::string id = item->id;
    // While selecting, the whole row catches the click.
    if (transcript_->selectionMode()) return transcript_->tapRow(id);
    const QPoint local = at - visualRect(index).topLeft();
    const auto& layout = delegate_->layoutFor(*item);
    if (!layout.link.isNull() && layout.link.contains(local)) return transcript_->openFullText(id);
    if (layout.bubble.contains(local)) transcript_->tapBubble(id);
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
    const QPoint at = event->pos();
    const QModelIndex index = indexAt(at);
    const auto* item = index.isValid() ? model_->itemAt(index.row()) : nullptr;
    if (!item) return;
    const auto& layout = delegate_->layoutFor(*item);
    if (!layout.bubble.contains(at - visualRect(index).topLeft())) return;
    event->accept();
    showMenu(item->id, event->globalPos());
}

void TranscriptView::showMenu(const std::string& id, const QPoint& globalPos) {
    auto* menu = new MessageMenu(this);
    menu->setObjectName("messageMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    for (auto& entry : transcript_->menu(id)) {
        if (entry.role == TransferTranscript::MenuEntry::Role::divider) {
            menu->addSeparator();
            continue;
        }
        auto* action = menu->addAction(q(LMText(entry.title)));
        if (entry.role == TransferTranscript::MenuEntry::Role::destructive) action->setProperty("destructive", true);
        // The entry runs after the menu has closed: deleting may drop this very row.
        connect(action, &QAction::triggered, this, [this, run = std::move(entry.action)] {
            QMetaObject::invokeMethod(
                this, [run] { run(); }, Qt::QueuedConnection);
        });
    }
    menu->popup(globalPos);
}

void TranscriptView::paintEvent(QPaintEvent* event) {
    if (model_->rowCount() > 0) {
        QPainter painter(viewport());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QRect area = event->rect();
        for (QModelIndex index = indexAt(QPoint(0, area.top())); index.isValid();
             index = model_->index(index.row() + 1)) {
            option.rect = visualRect(index);
            if (option.rect.top() > area.bottom()) break;
            delegate_->paint(&painter, option, index);
        }
        return;
    }
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing, true);
    const int w = viewport()->width();
    int y = kTop + 70;
    const QFont glyph = sized(font(), 30, QFont::Light);
    const QFont hint = sized(font(), 12);
    const QFont folder = sized(font(), 11);
    const int gh = QFontMetrics(glyph).height();
    p.setFont(glyph);
    p.setPen(white(0.25));
    p.drawText(QRect(0, y, w, gh), Qt::AlignCenter, QStringLiteral("⇄"));
    y += gh + 8;
    p.setFont(hint);
    p.setPen(white(0.45));
    const QRect hintBox(kSide, y, w - 2 * kSide, 200);
    const QRect usedHint =
        p.boundingRect(hintBox, Qt::AlignHCenter | Qt::TextWordWrap, q(LMText(TransferTranscript::emptyHint)));
    p.drawText(hintBox, Qt::AlignHCenter | Qt::TextWordWrap, q(LMText(TransferTranscript::emptyHint)));
    y += usedHint.height() + 8;
    p.setFont(folder);
    p.setPen(white(0.3));
    p.drawText(QRect(kSide, y, w - 2 * kSide, 200), Qt::AlignHCenter | Qt::TextWordWrap,
               q(LMText(TransferTranscript::emptyFolderHint)));
}

}  // namespace lumaro::qt
