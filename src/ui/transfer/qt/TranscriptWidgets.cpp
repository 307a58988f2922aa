/*
 * Draws the rows of the transcript list and works out how high they are, plus a menu that shows
 * marked actions in red. The view asks for a row's height; a message row goes through layoutFor,
 * which returns a cached set of rectangles or has compute build one. Painting reads the same
 * rectangles, so paddings, gaps and fonts in the measuring code and in the painting code must stay
 * in step, or text is cut and rows overlap. Fonts, their metrics and the character widths are
 * built once on first use and shared by both sides.
 */
#include "ui/transfer/qt/TranscriptWidgets.h"

#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionMenuItem>
#include <QTextLayout>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "l10n/LMText.h"
#include "transfer/TransferPresentation.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/qt/UiSize.h"
#include "ui/transfer/qt/DocumentSymbol.h"
#include "ui/transfer/qt/QtText.h"
#include "ui/transfer/qt/ReadableColours.h"
#include "ui/transfer/qt/TranscriptView.h"

namespace lumaro::qt {

namespace {

using Row = TransferTranscript::Row;
using transcript::kAvatar;
using transcript::kCardGap;
using transcript::kGroupGap;
using transcript::kLinkGap;
using transcript::kMark;
using transcript::kRowGap;
using transcript::kSide;
using transcript::kSpacing;
using transcript::kTop;

// Channels and alpha are fractions from 0 to 1, not 0 to 255.
QColor rgb(double r, double g, double b, double a = 1) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

// The palette's green, darkened for its white text.
QColor bubbleGreen() { return sentGreen(); }

// Line feeds become the layout's own line breaks.
QString shownText(const std::string& text) {
    // The text goes through LMText before the replacement, so line feeds it returns are converted
    // too. compute looks for the separator to tell a broken text, and paintTwoLines strips it
    // again before drawing.
    QString s = q(LMText(text));
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

// Kind symbols of the platform's symbol set, drawn with plain glyphs.
QString glyphFor(const std::string& symbol) {
    // An empty result is a signal, not an error: callers then reserve room for the drawn page and
    // paint that. Any symbol not named here ends up as a page too.
    if (symbol == "photo") return QStringLiteral("▨");
    if (symbol == "music.note") return QStringLiteral("♪");
    if (symbol == "play.rectangle") return QStringLiteral("▶");
    if (symbol == "doc.richtext") return QStringLiteral("▤");
    return {};  // "doc": drawn, see paintDocumentSymbol
}

// The width a kind's symbol takes: its glyph's, or the drawn page's.
int symbolWidth(const std::string& symbol, const QFontMetrics& metrics) {
    // Measuring and painting both take the width from here, so the text beside the symbol starts
    // where compute expected it. A metrics height of 20 gives a drawn page 15 wide.
    const QString glyph = glyphFor(symbol);
    return glyph.isEmpty() ? metrics.height() * 3 / 4 : metrics.horizontalAdvance(glyph);
}

// fillPath draws no outline and leaves the painter's pen and brush as they were, so callers may
// set the pen before or after.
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
    // The translate below would shift everything drawn after the avatar, so it is undone by the
    // restore at the end. The shapes are placed from the square's centre c, back to front.
    p.save();
    p.translate(origin);
    const QColor container = rgb(containerRed, containerGreen, containerBlue);
    fillRounded(p, {0, 0, kAvatar, kAvatar}, 8, container);
    const double c = kAvatar / 2.0;
    switch (device) {
        case TransferSourceDevice::mac: {
            // Centres the screen, gap and base as one stack of 13 + 1 + 2.6 = 16.6. In the
            // 32-pixel square c is 16, so the screen runs from 7.7 to 20.7 and the base from 21.7
            // to 24.3.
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
            // Painted in the container's colour, so it looks like a slot cut through the base; it
            // has to come after the base.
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
            // Takes the body's colour and lies over the glass, so it must be painted after it.
            fillRounded(p, QRectF(c - 2.3, c - 8 - 0.75, 4.6, 1.5), 0.75, bodyColour);
            break;
        }
    }
    p.restore();
}

}  // namespace

namespace transcript {

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }

QColor bubbleText(double alpha) {
    return rgb(TransferBubblePalette::outgoingTextRed, TransferBubblePalette::outgoingTextGreen,
               TransferBubblePalette::outgoingTextBlue, alpha);
}

QFont sized(const QFont& base, double points, QFont::Weight weight) { return pixelFont(base, points, weight); }

}  // namespace transcript

namespace {

using transcript::bubbleText;
using transcript::sized;
using transcript::white;

}  // namespace

// The base call comes first because it fills in the option, palette included, and would overwrite
// the red. An action without the "destructive" property reads as false and keeps its colours.
// HighlightedText is set as well so that the entry stays red while it is highlighted. The change
// is made to this one item's option, not to the menu's palette.
void MessageMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    if (action && action->property("destructive").toBool()) {
        const QColor red(255, 69, 58);
        option->palette.setColor(QPalette::Text, red);
        option->palette.setColor(QPalette::WindowText, red);
        option->palette.setColor(QPalette::ButtonText, red);
        option->palette.setColor(QPalette::HighlightedText, red);
    }
}

// The fonts of a row with their metrics, made together because building them for each row would be
// repeated work. A size changed here changes both measuring and painting, but layouts already
// cached keep the old measures.
struct TranscriptDelegate::Fonts {
    explicit Fonts(const QFont& base)
        : text(sized(base, 13)),
          small(sized(base, 12)),
          glyph(sized(base, 15)),
          name(sized(base, 12, QFont::Medium)),
          detail(sized(base, 10)),
          link(sized(base, 10, QFont::Medium)),
          label(sized(base, 9, QFont::DemiBold)),
          textMetrics(text),
          smallMetrics(small),
          glyphMetrics(glyph),
          nameMetrics(name),
          detailMetrics(detail),
          linkMetrics(link),
          labelHeight(QFontMetrics(label).height()) {}
    // Members are initialised in the order declared here, not in that of the initialiser list. The
    // metrics are built from the fonts, so the fonts have to stay declared first.
    QFont text, small, glyph, name, detail, link, label;
    QFontMetrics textMetrics, smallMetrics, glyphMetrics, nameMetrics, detailMetrics, linkMetrics;
    int labelHeight;

    // A message text's width: summed from each character's own width where the script
    // neither joins nor combines (shaping every text costs more than the rest of its row),
    // else shaped whole.
    int textAdvance(const QString& text) const {
        // The ranges tested below cover scripts such as Hebrew, Arabic and the Indic ones, where a
        // letter's width depends on its neighbours, and the zero-width and direction characters.
        // The upper bounds are exclusive.
        int sum = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (c.isSurrogate() || (u >= 0x0590 && u < 0x1100) || (u >= 0x1700 && u < 0x1D00) ||
                (u >= 0x200B && u < 0x2070) || c.isMark() || (u >= 0xFB1D && u < 0xFE10)) {
                // One such character is enough to drop the partial sum and shape the whole text,
                // since widths cannot be added across a join.
                return textMetrics.horizontalAdvance(text);
            }
            // Each distinct character is measured once and then looked up. For "noon" with n 8
            // wide and o 7 wide, two measurements give 8 + 7 + 7 + 8 = 30.
            auto it = advances.find(u);
            if (it == advances.end()) it = advances.emplace(u, textMetrics.horizontalAdvance(c)).first;
            sum += it->second;
        }
        // Kerning between characters is not in the sum, so it can differ a little from the shaped
        // width; compute adds slack for that. An empty text gives 0.
        return sum;
    }
    // Belongs to this set of fonts, as the widths hold for the text font alone. It is filled from
    // a const method without a lock, which relies on the view's GUI-thread rule.
    mutable std::unordered_map<char16_t, int> advances;
};

TranscriptDelegate::TranscriptDelegate(TranscriptView& view, TransferTranscript& transcript)
    : QStyledItemDelegate(&view), view_(view), transcript_(transcript) {}

// Defined here because Fonts is complete at this point; the header only knows its name, and
// deleting the object behind fonts_ needs the full type.
TranscriptDelegate::~TranscriptDelegate() = default;

// A view narrower than 120 pixels, or one without a width yet, still gets rows laid out for 120,
// which keeps the sums in compute positive.
int TranscriptDelegate::width() const { return std::max(120, view_.layoutWidth()); }

// Drops the cached layouts of messages no longer listed, so the cache does not grow with removed
// ones. The set holds views into the items' ids instead of copies; that works because the items
// outlive this call.
void TranscriptDelegate::keepOnly(const std::vector<MacTransferItem>& items) {
    if (layouts_.empty()) return;
    std::unordered_set<std::string_view> listed;
    listed.reserve(items.size());
    for (const auto& item : items) listed.insert(item.id);
    std::erase_if(layouts_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

QSize TranscriptDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {width(), rowHeight(index.row())};
}

// The height of a list row including the gap above its content. The view sums these into row
// positions, so a result that differs from what paint uses shifts or clips the rows below.
int TranscriptDelegate::rowHeight(int listRow) const {
    auto& model = view_.listModel();
    const auto place = model.place(listRow);
    int h = 0;
    if (place.card) {
        // With no card there is still a row of kCardGap, and nothing is added for the missing
        // widget.
        h = kCardGap + (view_.audioCard() ? view_.audioCard()->sizeHint().height() : 0);
    } else if (place.row->kind == Row::Kind::label) {
        // The first row has its own top margin. paint repeats this choice and the 2 pixels above
        // the text; change both together.
        h = (listRow == 0 ? kTop : kGroupGap) + 2 + labelHeight() + 5;
    } else {
        // The layout's height leaves the gap out, so it is added back here. A layout height of 40
        // gives a row of kRowGap + 40.
        h = kRowGap + layoutFor(transcript_.items()[place.row->item]).height;
    }
    return h;
}

// Returns the cached layout when it was made for the present width and selection mode, else
// computes it again in place. Stale entries are thus replaced as their rows are asked for, with no
// sweep on a resize. Changed text, font or language is not noticed here. The reference points into
// the cache and must not be kept past a recomputation of that entry or a keepOnly that drops it.
const TranscriptDelegate::Layout& TranscriptDelegate::layoutFor(const MacTransferItem& item) const {
    const int w = width();
    const bool selecting = transcript_.selectionMode();
    auto it = layouts_.find(item.id);
    if (it != layouts_.end() && it->second.width == w && it->second.selecting == selecting) return it->second;
    auto& slot = layouts_[item.id];
    slot = compute(item, w, selecting);
    ++computed_;
    return slot;
}

// Places the parts of a message in row coordinates, with the row's top left as origin. x and right
// close in from both sides as the selection mark and the avatar take their room; what is left
// between them belongs to the bubble and the link. Nothing is cached or painted here.
TranscriptDelegate::Layout TranscriptDelegate::compute(const MacTransferItem& item, int w, bool selecting) const {
    Layout l;
    l.width = w;
    l.selecting = selecting;
    int x = kSide;
    int right = w - kSide;
    const int top = kRowGap;
    if (selecting) {
        // The mark takes room from the left for sent messages as well, so turning selection mode
        // on narrows their bubbles' limit too.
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
    // The floor of 40 keeps the later subtractions positive when mark, avatar and margins use up
    // the row.
    const int maxWidth = std::max(40, right - x);
    QSize bubble;
    if (const auto* text = std::get_if<MacTransferItem::Text>(&item.body)) {
        const QFontMetrics& fm = fonts().textMetrics;
        const QString shown = shownText(text->text);
        // 26 is the 13 pixels of padding at either side, which paintMessage takes off again before
        // drawing.
        const int inner = maxWidth - 26;
        // A text of two lines or more takes the whole width; only a single line is measured.
        const bool broken = shown.contains(QChar::LineSeparator);
        const int advance = broken ? inner : fonts().textAdvance(shown);
        // Any line break gives the height of two lines, even one at the very end of the text.
        // Longer texts are also held to two lines, the rest being elided when painted.
        l.lines = (broken || advance > inner) ? 2 : 1;
        // The 2 extra pixels keep a single line from wrapping through rounding. With inner at 200,
        // an advance of 150 gives a text width of 152 and a bubble of 178; an advance of 201 gives
        // two lines and a bubble of 226. An empty text still gets 1 + 2 = 3.
        const int textWidth = l.lines == 2 ? inner : std::min(inner, std::max(1, advance) + 2);
        bubble = QSize(textWidth + 26, l.lines * fm.lineSpacing() + 18);
    } else if (const auto* image = std::get_if<MacTransferItem::Image>(&item.body)) {
        std::optional<platform::PixelSize> size;
        // Without a cache, or when the image cannot be measured, size stays empty and the bubble
        // is sized for the "no preview" text.
        if (auto* cache = transcript_.thumbnails()) size = cache->measure(item, image->preview.bytes().get());
        if (size) {
            // Width and height are capped separately, so the frame may have another shape than the
            // picture: 500 × 150 becomes 250 × 150. paintImage fills the frame and cuts off the
            // excess.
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
        const int textWidth = std::max(name.horizontalAdvance(q(face.name)), detail.horizontalAdvance(q(face.detail)));
        // Two points of slack: eliding measures a little wider than the advance.
        bubble = QSize(std::min(maxWidth, 11 + glyphWidth + 9 + textWidth + 2 + 11),
                       9 + std::max(glyph.height(), name.height() + 1 + detail.height()) + 9);
    }
    // Sent bubbles end at the right limit and received ones start at the left limit, next to their
    // avatar.
    const int bx = item.fromMe ? right - bubble.width() : x;
    l.bubble = QRect(QPoint(bx, top), bubble);
    // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added to get the
    // edge below it.
    int bottom = l.bubble.bottom() + 1;
    if (TransferTranscript::hasFullTextLink(item)) {
        const QFontMetrics& fm = fonts().linkMetrics;
        // The label is followed by a gap of 3 and 6 pixels for the chevron, which paintMessage
        // draws inside that room.
        const int linkWidth = fm.horizontalAdvance(q(LMText(TransferTranscript::fullTextLink))) + 3 + 6;
        const int lx = item.fromMe ? right - linkWidth : x;
        l.link = QRect(lx, bottom + kLinkGap, linkWidth, fm.height());
        bottom = l.link.bottom() + 1;
    }
    // Spans the whole width between the limits, not just the bubble, and reaches down to the link
    // when there is one.
    l.content = QRect(x, top, right - x, bottom - top);
    // A bubble lower than the avatar must not cut the avatar off: with a bubble of 30 and an
    // avatar of 32 the height is 32.
    l.height = std::max(bottom, l.avatar.bottom() + 1) - kRowGap;
    return l;
}

void TranscriptDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto& model = view_.listModel();
    const auto place = model.place(index.row());
    // The card is a real widget that paints itself; its row just keeps the space free. Returning
    // before save() keeps save and restore paired.
    if (place.card) return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    const QRect r = option.rect;
    if (place.row->kind == Row::Kind::label) {
        const int top = r.top() + (index.row() == 0 ? kTop : kGroupGap) + 2;
        p->setFont(fonts().label);
        // 4.5:1 on the window's ground glyph by glyph, as every small text: at 9 pixels a
        // regular digit's strokes never cover a whole pixel (its colon drew 2.3:1), so the label
        // is semibold, in white at 0.6.
        p->setPen(white(0.6));
        // Made now, against today's date; shown as written.
        p->drawText(QRect(r.left(), top, r.width(), labelHeight()), Qt::AlignCenter,
                    q(transcript_.timeLabel(place.row->time)));
    } else {
        paintMessage(*p, r.topLeft(), r.width(), transcript_.items()[place.row->item]);
    }
    p->restore();
}

// Draws one message from its cached layout, back to front: selection ground, mark, avatar, bubble
// and its content, then the link.
void TranscriptDelegate::paintMessage(QPainter& p, QPoint origin, int rowWidth, const MacTransferItem& item) const {
    const auto& l = layoutFor(item);
    // Moves the origin to the row, as the layout's rectangles are relative to it. It is not undone
    // here: the save and restore in paint do that.
    p.translate(origin);
    const bool selecting = transcript_.selectionMode();
    const bool selected = selecting && transcript_.isSelected(item.id);
    if (selected) fillRounded(p, QRectF(0, kRowGap, rowWidth, l.height), 8, white(0.07));
    if (selecting) {
        // Inset by 1.5 so that the outline's stroke stays inside the mark's rectangle.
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
    // Sent messages get the mac avatar whatever their source says.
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
        // Repeats the sums of compute. With a symbol 15 wide and text 100 wide the bubble is 148
        // and its inside 126; the text starts 24 in and has 102, which is the text plus the slack.
        // A bubble capped at the maximum width leaves less, and the text is elided.
        const int tx = inner.left() + glyphWidth + 9;
        const int tw = std::max(1, inner.right() + 1 - tx);
        const QFont nameFont = fonts().name;
        const QFont detailFont = fonts().detail;
        const QFontMetrics nm(nameFont), dm(detailFont);
        const int block = nm.height() + 1 + dm.height();
        // The inside is as high as the taller of symbol and text block, so the two lines are
        // centred for the case where the symbol is taller.
        const int ty = inner.top() + (inner.height() - block) / 2;
        p.setFont(nameFont);
        p.setPen(ink);
        p.drawText(QRect(tx, ty, tw, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   nm.elidedText(q(face.name), Qt::ElideRight, tw));
        p.setFont(detailFont);
        // 4.5:1 on the grey bubble and on the green one.
        p.setPen(item.fromMe ? bubbleText(TransferBubblePalette::outgoingSecondaryAlpha) : white(0.6));
        p.drawText(QRect(tx, ty + nm.height() + 1, tw, dm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   dm.elidedText(q(face.detail), Qt::ElideRight, tw));
    }
    if (!l.link.isNull()) {
        const QFont linkFont = fonts().link;
        p.setFont(linkFont);
        p.setPen(white(0.6));
        const QString label = q(LMText(TransferTranscript::fullTextLink));
        const int w = QFontMetrics(linkFont).horizontalAdvance(label);
        p.drawText(QRect(l.link.left(), l.link.top(), w, l.link.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        QPen chevron(white(0.6), 1.3);
        p.setPen(chevron);
        // The chevron starts 2 pixels into its 6-pixel room and is 2.5 wide, so its rounded-off
        // stroke does not reach past the link's rectangle.
        const double cx = l.link.left() + w + 3 + 2;
        const double cy = l.link.center().y() + 0.5;
        p.drawPolyline(QPolygonF({QPointF(cx, cy - 3), QPointF(cx + 2.5, cy), QPointF(cx, cy + 3)}));
    }
}

// Draws the picture if it is ready, an empty frame while it is being decoded, and otherwise the
// "no preview" text. Without a cache the lookup keeps its default values.
void TranscriptDelegate::paintImage(QPainter& p, const Layout& l, const MacTransferItem& item,
                                    const MacTransferItem::Image& image) const {
    TransferThumbnailCache::Lookup look;
    if (auto* cache = transcript_.thumbnails()) look = cache->thumbnail(item, image.preview.bytes());
    if (look.state == TransferThumbnailCache::State::ready && look.image && !l.thumbnail.isEmpty()) {
        const auto& pixels = *look.image;
        // QImage uses the pixel buffer without copying it, so look has to stay alive until
        // drawImage has run. The stride says that rows are packed at 4 bytes a pixel.
        const QImage picture(pixels.rgba.data(), pixels.width, pixels.height, pixels.width * 4,
                             QImage::Format_RGBA8888);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(l.bubble), 2, 2);
        p.setClipPath(clip);
        // Fill the frame, aspect kept, overflow clipped.
        const double scale = std::max(static_cast<double>(l.bubble.width()) / pixels.width,
                                      static_cast<double>(l.bubble.height()) / pixels.height);
        // For pixels of 500 × 200 in a frame of 250 × 180 the scale is the larger of 0.5 and 0.9,
        // so 450 × 180 is drawn and about 100 is clipped at each side.
        const QSizeF drawn(pixels.width * scale, pixels.height * scale);
        const QRectF target(QPointF(l.bubble.center()) - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(target, picture);
        // Ends the bubble's clip, so that anything drawn later for this row is not cut to it. The
        // painter's earlier clip comes back with the restore in paint.
        p.setClipping(false);
        return;
    }
    // The frame already has its measured size, so the row does not change height when the picture
    // arrives.
    if (look.state == TransferThumbnailCache::State::decoding && !l.thumbnail.isEmpty()) {
        fillRounded(p, l.bubble, 2, white(0.06));
        return;
    }
    // Also reached when the image was measured but gave no picture; the text is then centred in a
    // frame of the thumbnail's size.
    fillRounded(p, l.bubble, 2, item.fromMe ? bubbleGreen() : white(0.12));
    p.setFont(fonts().small);
    p.setPen(item.fromMe ? bubbleText(0.6) : white(0.6));
    p.drawText(l.bubble, Qt::AlignCenter, q(LMText(TransferTranscript::noPreview)));
}

// Wraps the text to the box and draws at most two lines. Breaking falls inside a word when no word
// boundary fits, so a long unbroken string stays within the bubble.
void TranscriptDelegate::paintTwoLines(QPainter& p, const QRect& box, const QString& text) const {
    const QFont f = textFont();
    p.setFont(f);
    const QFontMetrics fm(f);
    QTextLayout layout(text, f);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    std::vector<std::pair<int, int>> lines;  // start and length of the first three lines
    // The third line is laid out just to learn whether the text goes on after the second.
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
        // The ellipsis is added first because the second line may fit by itself, and elidedText
        // would then leave no sign of the rest. If line and ellipsis are too wide, elidedText cuts
        // them and puts its own at the end. Three short lines a, b and c are drawn as "a" and
        // "b…".
        if (i == 1 && lines.size() > 2) shown = fm.elidedText(shown + QStringLiteral("…"), Qt::ElideRight, box.width());
        const QRect lineBox(box.left(), box.top() + static_cast<int>(i) * fm.lineSpacing(), box.width(),
                            fm.lineSpacing());
        p.drawText(lineBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
}

QFont TranscriptDelegate::textFont() const { return fonts().text; }

int TranscriptDelegate::labelHeight() const { return fonts().labelHeight; }

const TranscriptDelegate::Fonts& TranscriptDelegate::fonts() const {
    // Built from the font the view has at the first call and then kept; later calls do not compare
    // it with the view's font.
    if (!fonts_) fonts_ = std::make_unique<Fonts>(view_.font());
    return *fonts_;
}

}  // namespace lumaro::qt
