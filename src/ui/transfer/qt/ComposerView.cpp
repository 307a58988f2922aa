/*
 * Builds the message input area of a transfer window from Qt widgets and ties it to a
 * TransferComposer, which holds the draft and acts on sends, pastes and dropped files. User input
 * goes from the widgets to the composer; changes in the store, the window and the draft come back
 * through subscriptions that queue ComposerView::refresh, which brings the field, send button,
 * tray and strip in line. Files arrive by a drop on the strip, by a drop elsewhere on the window
 * through an event filter, or as path lines put into the field. The strip and the field hold
 * references to the composer, so it is built before them.
 */
#include "ui/transfer/qt/ComposerView.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "l10n/LMText.h"
#include "platform/linux/x11/X11Pasteboard.h"
#include "transfer/TransferPresentation.h"
#include "transfer/store/MacTransferStore.h"
#include "ui/qt/Announce.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/UiSize.h"
#include "ui/transfer/MacTransferWindow.h"
#include "ui/transfer/TransferThumbnailCache.h"
#include "ui/transfer/qt/DocumentSymbol.h"
#include "ui/transfer/qt/QtText.h"
#include "ui/transfer/qt/ReadableColours.h"
#include "ui/transfer/qt/TransferDialogs.h"

namespace lumaro::qt {

namespace {

using Item = TransferComposer::DroppedItem;

const QColor kTeal = QColor::fromRgbF(0.36f, 0.92f, 0.84f);
// Side of a tile's square face. The tile widget around it is larger, 66 by 64, to leave room for
// the remove button.
constexpr int kTile = 58;
// Tiles are asked of the thumbnail cache in a box twice their size, so a picture fills the
// square once its short side is cut to it.
constexpr platform::Size kTileBox{kTile * 2.0, kTile * 2.0};

// The kind's glyph where the system has its symbol images.
QString kindGlyph(TransferKind kind) {
    // `other` gives an empty string, which TileFace::paintEvent never draws, since it tests for
    // that kind before asking for a glyph.
    switch (kind) {
        case TransferKind::image:
            return QStringLiteral("▣");
        case TransferKind::audio:
            return QStringLiteral("♪");
        case TransferKind::video:
            return QStringLiteral("▶");
        case TransferKind::pdf:
            return QStringLiteral("▤");
        case TransferKind::other:
            break;
    }
    return {};  // drawn: paintDocumentSymbol
}

// The paste and attach buttons draw their symbols, which no installed font carries.
class SymbolButton final : public QToolButton {
public:
    enum class Symbol { clipboard, paperclip };
    SymbolButton(Symbol symbol, QWidget* parent) : QToolButton(parent), symbol_(symbol) {}

protected:
    // The base class paints first, so the style sheet's hover ground lies under the symbol. The
    // shapes are placed from the button's centre and do not scale with its size.
    void paintEvent(QPaintEvent* event) override {
        QToolButton::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(QColor(255, 255, 255, 191), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF c = QRectF(rect()).center();
        if (symbol_ == Symbol::clipboard) {
            painter.drawRoundedRect(QRectF(c.x() - 5.5, c.y() - 6, 11, 13.5), 2, 2);
            // The brush is set after the board is drawn, so the board stays an outline and the
            // small clip on its top edge is filled.
            painter.setBrush(QColor(255, 255, 255, 191));
            painter.drawRoundedRect(QRectF(c.x() - 3, c.y() - 7.5, 6, 3), 1, 1);
            return;
        }
        // A paperclip leaning right: an outer loop and an inner one joined at the bottom.
        painter.translate(c);
        // The origin is now the button's centre, so the turn is about that point and the path's
        // coordinates are offsets from it.
        painter.rotate(35);
        QPainterPath clip;
        clip.moveTo(2.5, -2);
        clip.lineTo(2.5, 4);
        // Angle 0 is the right end of the arc's box, (2.5, 4), where the line stopped. A negative
        // sweep runs clockwise, here through the bottom to (-2.5, 4).
        clip.arcTo(QRectF(-2.5, 1.5, 5, 5), 0, -180);
        clip.lineTo(-2.5, -5);
        // This arc starts at (-3.5, -5), one unit left of the last point, so arcTo adds a short
        // joining line before it goes over the top to (3.5, -5).
        clip.arcTo(QRectF(-2.5 - 1, -8.5, 7, 7), 180, -180);
        clip.lineTo(4.5, 5);
        painter.drawPath(clip);
    }

private:
    Symbol symbol_;
};

// The parent owns the button. `help` is a text key looked up at this moment, so retranslate sets
// the tooltip again after a change of language. The 15 px radius is half the fixed size, which
// makes the hover ground a circle.
QToolButton* roundButton(QWidget* parent, const char* name, SymbolButton::Symbol symbol, const char* help) {
    auto* button = new SymbolButton(symbol, parent);
    button->setObjectName(name);
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    // Help texts are shown as written.
    button->setToolTip(q(LMText(help)));
    button->setStyleSheet(
        "QToolButton { color: rgba(255,255,255,191); font-size: 12px; font-weight: bold;"
        " border: none; border-radius: 15px; background: transparent; }"
        " QToolButton:hover { background: rgba(255,255,255,20); }");
    return button;
}

// Dresses a staged file as an image item so that the cache can be asked for its picture. The
// "staged:" prefix must stay the same here, in the onFinished handler and in rebuildTray's forget
// call, or finished pictures are missed and old ones kept.
MacTransferItem tileItem(const MacStagedAttachment& attachment) {
    // The cache keeps staged pictures under their staging id, apart from the transcript's ids.
    return {"staged:" + attachment.id, MacTransferItem::Image{{}, attachment.url}, true, 0, TransferSourceDevice::mac};
}

// One staged file's face: its picture when it is an image the decoder has made small, else the
// kind's glyph over the name.
class TileFace final : public QWidget {
public:
    // The face keeps its own copy of the attachment and a share in the cache, so it does not
    // depend on the staged list it was made from.
    TileFace(const MacStagedAttachment& attachment, std::shared_ptr<TransferThumbnailCache> cache, QWidget* parent)
        : QWidget(parent), attachment_(attachment), cache_(std::move(cache)) {
        setFixedSize(kTile, kTile);
        lookUp();
    }
    // Runs at construction and again when the cache reports a staged picture finished. The old
    // image is cleared first, so each early return leaves the face on its glyph and name.
    void lookUp() {
        image_ = QImage();
        if (attachment_.kind() != TransferKind::image) return;
        if (!cache_) return;
        const auto found = cache_->thumbnail(tileItem(attachment_), nullptr, kTileBox);
        if (found.state != TransferThumbnailCache::State::ready || !found.image) return;
        const auto& picture = *found.image;
        // This QImage constructor only points at the cache's pixels, so the deep copy is what lets
        // the face paint after `found` is gone. Rows are four bytes a pixel with no padding: a
        // width of 116 gives 464 bytes a row.
        image_ = QImage(picture.rgba.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888)
                     .copy();
    }
    bool showsPicture() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        // The clip rounds the corners in both cases and also cuts the part of a picture that runs
        // past the square.
        painter.setClipPath(shape);
        if (!image_.isNull()) {
            // Fill the square, the picture's aspect kept, the overflow cut.
            const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(size_()), Qt::KeepAspectRatioByExpanding);
            // Centres the scaled picture. One of 200 by 100 becomes 116 by 58, so its left edge is
            // at (58 - 116) / 2 = -29 and 29 px are cut from each side.
            const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                                size.height());
            painter.drawImage(target, image_);
            return;
        }
        painter.fillPath(shape, QColor(255, 255, 255, 26));
        painter.setPen(QColor(255, 255, 255, 179));
        const QFont glyph = pixelFont(font(), 16);
        painter.setFont(glyph);
        const QRect glyphRect(3, 8, width() - 6, 26);
        if (attachment_.kind() == TransferKind::other) {
            paintDocumentSymbol(painter, glyphRect, glyphRect.height() * 0.8, QColor(255, 255, 255, 179));
        } else {
            painter.drawText(glyphRect, Qt::AlignCenter, kindGlyph(attachment_.kind()));
        }
        const QFont small = pixelFont(font(), 7);
        painter.setFont(small);
        const QRect nameRect(3, 37, width() - 6, 14);
        // The 7 px font is already set on the painter, so the name is measured in the font it is
        // drawn in and cut to 58 - 6 = 52 px.
        const QString name =
            painter.fontMetrics().elidedText(q(LMText(attachment_.name)), Qt::ElideRight, nameRect.width());
        painter.drawText(nameRect, Qt::AlignCenter, name);
    }

private:
    // In paintEvent a local named `size` hides QWidget::size(), even within its own initialiser;
    // this gives the widget's size under another name.
    QSize size_() const { return size(); }
    MacStagedAttachment attachment_;
    std::shared_ptr<TransferThumbnailCache> cache_;
    QImage image_;
};

}  // namespace

// --------------------------------------------------------------------------------------------
// Drops

std::vector<Item> droppedItems(const QMimeData& mime) {
    // Files win over a picture: a drag that offers both yields its files alone. A URI list without
    // a usable path does not end the search, and the PNG is tried next. The result may be empty.
    std::vector<Item> items;
    if (mime.hasFormat("text/uri-list")) {
        const QByteArray list = mime.data("text/uri-list");
        // The string_view does not own its bytes, so `list` has to be a named variable that lives
        // through the call.
        for (auto& path : platform::x11::filePathsFromURIList(
                 std::string_view(list.constData(), static_cast<size_t>(list.size())))) {
            items.push_back(Item::file(std::move(path)));
        }
        if (!items.empty()) return items;
    }
    if (mime.hasFormat("image/png")) {
        const QByteArray png = mime.data("image/png");
        if (!png.isEmpty()) items.push_back(Item::image(platform::Bytes(png.begin(), png.end())));
    }
    return items;
}

// Looks at the offered formats without reading the data, which suits a test made on each drag
// move. A drag can pass here and still give an empty list from droppedItems.
bool carriesDroppable(const QMimeData& mime) { return mime.hasFormat("text/uri-list") || mime.hasFormat("image/png"); }

ComposerDropZone::ComposerDropZone(TransferComposer& composer, QWidget* parent) : QWidget(parent), composer_(composer) {
    setObjectName("fileDropZone");
    setAcceptDrops(true);
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(7);
    icon_ = lumaro::qt::plainLabel(this);
    icon_->setObjectName("dropZoneIcon");
    // The title says what the arrow shows.
    lumaro::qt::hideFromReader(icon_);
    title_ = lumaro::qt::plainLabel(this);
    title_->setObjectName("dropZoneTitle");
    hint_ = lumaro::qt::plainLabel(this);
    hint_->setObjectName("dropZoneHint");
    // The hint takes what the title leaves, at the right, cut with "…" where that is too little
    // (the English one at the smallest width).
    hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(icon_);
    row->addWidget(title_);
    row->addWidget(hint_, 1);
    refresh();
}

// Whether a drag hovers is kept in the window, not in this widget, so the texts here and the
// outline in paintEvent follow the same flag.
void ComposerDropZone::refresh() {
    const bool targeted = composer_.window().fileDropTargeted;
    const QString colour = targeted ? QStringLiteral("rgb(92,235,214)") : QStringLiteral("rgba(255,255,255,128)");
    icon_->setText(targeted ? QStringLiteral("⬇") : QStringLiteral("⤓"));
    icon_->setStyleSheet(QString("color: %1; font-size: 12px; font-weight: 600;").arg(colour));
    title_->setText(q(composer_.zoneTitle()));
    title_->setStyleSheet(
        QString("color: %1; font-size: 11px; font-weight: %2;").arg(colour, targeted ? "600" : "400"));
    ElidedText::set(hint_, q(composer_.zoneHint()));
    // Small texts at 4.5:1 on the strip.
    hint_->setStyleSheet("color: rgba(255,255,255,133); font-size: 10px;");
    // The ground and the outline come from paintEvent, not from a style sheet, so a change of
    // state needs a repaint asked for here.
    update();
}

void ComposerDropZone::paintEvent(QPaintEvent*) {
    const bool targeted = composer_.window().fileDropTargeted;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Stroked inside its border.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 9, 9);
    painter.fillPath(shape, QColor(255, 255, 255, targeted ? 36 : 8));
    QPen pen;
    pen.setWidthF(1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (targeted) {
        QColor teal = kTeal;
        teal.setAlphaF(0.85f);
        pen.setColor(teal);
        pen.setStyle(Qt::SolidLine);
    } else {
        pen.setColor(QColor(255, 255, 255, 41));
        // 4 on, 3 off, in units of the pen's width.
        pen.setDashPattern({4, 3});
        pen.setDashOffset(0);
    }
    painter.setPen(pen);
    painter.drawPath(shape);
}

// Returns early when nothing changes, so repeated calls neither notify the composer nor set the
// styles again. The refresh must follow setDropTargeted, as it reads the state back from the
// window.
void ComposerDropZone::setTargeted(bool targeted) {
    if (composer_.window().fileDropTargeted == targeted) return;
    composer_.setDropTargeted(targeted);
    refresh();
}

void ComposerDropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesDroppable(*event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    setTargeted(true);
}

// Qt sends moves to a widget that accepted the enter event, so the formats were already checked in
// dragEnterEvent.
void ComposerDropZone::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void ComposerDropZone::dragLeaveEvent(QDragLeaveEvent*) { setTargeted(false); }

void ComposerDropZone::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here as well as in
    // dragLeaveEvent.
    setTargeted(false);
    composer_.handleDrop(droppedItems(*event->mimeData()));
    event->acceptProposedAction();
}

// --------------------------------------------------------------------------------------------
// The field

ComposerField::ComposerField(TransferComposer& composer, QWidget* parent)
    : QPlainTextEdit(parent), composer_(composer) {
    setObjectName("composerField");
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control instead of typing a tab character.
    setTabChangesFocus(true);
    setPlaceholderText(q(LMText(TransferComposer::placeholder)));
    QPalette colours = palette();
    colours.setColor(QPalette::Text, Qt::white);
    colours.setColor(QPalette::PlaceholderText, placeholderInk());
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    setFont(pixelFont(font(), 13));
    // Without the document's own margin, the height of the text is just its lines, which is what
    // fitHeight counts.
    document()->setDocumentMargin(0);
    setStyleSheet("QPlainTextEdit, QPlainTextEdit > QWidget { background: transparent; border: none; color: white; }");
    viewport()->setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
    // An empty new document sends no textChanged, so the first height is set by hand.
    fitHeight();
}

QColor ComposerField::placeholderInk() { return QColor(255, 255, 255, 140); }

// setPalette sends another PaletteChange to this method. The comparison with placeholderInk() ends
// that recursion once the ink is in place; without it the calls would not stop.
void ComposerField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::StyleChange) return;
    // The style sheet gives the placeholder its text colour at half strength, under 4.5:1 on
    // the field's box; its own ink comes back after each such change.
    if (palette().color(QPalette::PlaceholderText) == placeholderInk()) return;
    QPalette colours = palette();
    colours.setColor(QPalette::PlaceholderText, placeholderInk());
    setPalette(colours);
}

void ComposerField::fitHeight() {
    // Visual lines, wrapped ones counted, between one and four.
    int lines = 0;
    // A block is one paragraph and may wrap to several lines. One that has not been laid out yet
    // reports no lines and is counted as one.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    // With a line spacing of 16 px, an empty field is 1 * 16 + 2 = 18 px high and six lines at a
    // limit of four give 4 * 16 + 2 = 66. Longer text scrolls inside the field without a bar.
    lines = std::clamp(lines, 1, TransferComposer::maxFieldLines);
    const int height = lines * fontMetrics().lineSpacing() + 2;
    if (this->height() != height) setFixedHeight(height);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Both the main Return key and the keypad's Enter count. A plain Return is not passed to the base
// class, so it leaves no line break in the text.
void ComposerField::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && !(event->modifiers() & Qt::ShiftModifier)) {
        composer_.send();
        return;
    }
    if (isReturn) {
        // For Shift+Return the base class would insert a Unicode line separator within the same
        // block; a newline starts a new block instead.
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Qt asks this both for a drag over the field and for a paste. The base class goes by text, so
// file lists have to be let in explicitly.
bool ComposerField::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat("text/uri-list") || QPlainTextEdit::canInsertFromMimeData(source);
}

void ComposerField::insertFromMimeData(const QMimeData* source) {
    if (!source->hasFormat("text/uri-list")) return QPlainTextEdit::insertFromMimeData(source);
    // Dropped files land as their paths, one a line, and leave the text for the tray at once.
    const QByteArray list = source->data("text/uri-list");
    QString lines;
    for (const auto& path :
         platform::x11::filePathsFromURIList(std::string_view(list.constData(), static_cast<size_t>(list.size())))) {
        if (!lines.isEmpty()) lines += '\n';
        lines += q(path);
    }
    // A list that gives no paths is handled by the base class like ordinary content.
    if (lines.isEmpty()) return QPlainTextEdit::insertFromMimeData(source);
    // Keeps the first path off the end of existing text: with "hi" in the field and the cursor
    // after it, /tmp/a.txt lands as a second line and not as "hi/tmp/a.txt".
    if (!toPlainText().isEmpty() && !toPlainText().endsWith('\n')) lines.prepend('\n');
    // The insertion fires textChanged, and through it the paths reach the composer as part of the
    // draft.
    insertPlainText(lines);
}

// --------------------------------------------------------------------------------------------
// The composer

ComposerView::ComposerView(MacTransferWindow& window, QWidget* parent) : QWidget(parent) {
    setObjectName("composer");
    composer_ = std::make_unique<TransferComposer>(window, [this](const std::string& prompt, const std::string& message,
                                                                  std::function<void(std::vector<std::string>)> done) {
        // `this->window()` is the top-level widget, used as the dialog's parent; a bare `window`
        // in the constructor is the MacTransferWindow parameter.
        TransferDialogs::chooseFiles(this->window(), QDir::homePath().toStdString(), prompt, message, std::move(done));
    });

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 8, 12, 12);
    stack->setSpacing(6);

    tray_ = new QScrollArea(this);
    tray_->setObjectName("stagedTray");
    // Holds a tile's 64 px and the 4 px margin below it, with 6 px to spare.
    tray_->setFixedHeight(74);
    tray_->setFrameShape(QFrame::NoFrame);
    tray_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tray_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tray_->setWidgetResizable(true);
    tray_->setStyleSheet(
        "QScrollArea#stagedTray { background: rgba(255,255,255,10); border-radius: 12px; }"
        " QScrollArea#stagedTray > QWidget > QWidget { background: transparent; }");
    trayContent_ = new QWidget(tray_);
    tiles_ = new QHBoxLayout(trayContent_);
    // Each tile carries the remove button's overhang: 6 above and 6 + 2 to its right, so the
    // faces stand 6 from the top and 8 apart.
    tiles_->setContentsMargins(4, 0, 4, 4);
    tiles_->setSpacing(2);
    // The stretch stays the last entry of the layout and pushes the tiles to the left. rebuildTray
    // relies on it being there and never removes it.
    tiles_->addStretch(1);
    tray_->setWidget(trayContent_);
    stack->addWidget(tray_);

    zone_ = new ComposerDropZone(*composer_, this);
    stack->addWidget(zone_);

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    paste_ = roundButton(this, "pasteButton", SymbolButton::Symbol::clipboard, TransferComposer::pasteHelp);
    attach_ = roundButton(this, "attachButton", SymbolButton::Symbol::paperclip, TransferComposer::attachHelp);
    // The field sits on its rounded box, padded 11 by 8.
    auto* fieldBox = new QFrame(this);
    fieldBox->setObjectName("composerFieldBox");
    fieldBox->setProperty("focusRingAround", true);
    fieldBox->setStyleSheet("QFrame#composerFieldBox { background: rgba(255,255,255,26); border-radius: 16px; }");
    auto* boxLayout = new QHBoxLayout(fieldBox);
    boxLayout->setContentsMargins(11, 8, 11, 8);
    field_ = new ComposerField(*composer_, fieldBox);
    boxLayout->addWidget(field_);
    send_ = new QPushButton(q(LMText(TransferComposer::sendLabel)), this);
    send_->setObjectName("sendButton");
    send_->setFixedSize(46, 32);
    send_->setCursor(Qt::PointingHandCursor);
    row->addWidget(paste_, 0, Qt::AlignVCenter);
    row->addWidget(attach_, 0, Qt::AlignVCenter);
    row->addWidget(fieldBox, 1, Qt::AlignVCenter);
    row->addWidget(send_, 0, Qt::AlignVCenter);
    stack->addLayout(row);

    // Needs the tray, the field and both symbol buttons, so it comes after all of them are made.
    nameControls();
    connect(paste_, &QToolButton::clicked, this, [this] { composer_->paste(); });
    connect(attach_, &QToolButton::clicked, this, [this] { composer_->pickFiles(); });
    connect(send_, &QPushButton::clicked, this, [this] { composer_->send(); });
    // Carries typing to the draft. The comparison stops an echo when refresh itself has filled the
    // field. If the composer keeps a different draft from the one it was given, for example with
    // path lines taken out, the refresh at the end writes that draft back into the field.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = field_->toPlainText().toStdString();
        if (text != composer_->draft().get()) composer_->setDraft(text);
        refresh();
    });

    // The refresh is queued, so it runs from the event loop after the notifying code has finished,
    // not in the middle of its change. With `this` as the context object, Qt drops the queued call
    // if the view is destroyed first.
    const auto later = [this] {
        QMetaObject::invokeMethod(
            this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    auto& store = window.store();
    watches_.push_back(store.staged().subscribe([later](const std::vector<MacStagedAttachment>&) { later(); }));
    watches_.push_back(window.onlineText().subscribe([later](const std::string&) { later(); }));
    watches_.push_back(window.onlineGreen().subscribe([later](const bool&) { later(); }));
    watches_.push_back(composer_->draft().subscribe([later](const std::string&) { later(); }));
    // Acts when the window asks for focus and ignores the change back to false. It is queued for
    // the same reason as the refreshes.
    watches_.push_back(window.inputFocused().subscribe([this](const bool& focused) {
        if (focused)
            QMetaObject::invokeMethod(
                this, [this] { focusField(); }, Qt::QueuedConnection);
    }));
    if (auto cache = thumbnails()) {
        watches_.push_back(cache->onFinished([this](const std::string& id) {
            // A starts-with test: "staged:a" finds the prefix at 0 and goes on, while a transcript
            // id is left alone.
            if (id.rfind("staged:", 0) != 0) return;
            // The finished id is not matched to one face; all of them ask the cache again. The
            // search is by QWidget and object name because TileFace has no meta-object of its own,
            // and the cast holds as long as "tileFace" is given to TileFace widgets alone.
            for (auto* face : trayContent_->findChildren<QWidget*>("tileFace")) {
                static_cast<TileFace*>(face)->lookUp();
                face->update();
            }
        }));
    }
    refresh();
}

// Event filter and subscriptions end here, before the members that their handlers use are
// destroyed.
ComposerView::~ComposerView() {
    if (windowFiltered_) windowFiltered_->removeEventFilter(this);
    watches_.clear();
}

void ComposerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Drops anywhere on the window count, the header's too.
    QWidget* top = window();
    // The window is looked up on showing because the view may have had a different top-level
    // widget while it was being built. A view that is its own window gets no filter, and showing
    // it again in the same window does not install a second time.
    if (top && top != this && windowFiltered_ != top) {
        top->setAcceptDrops(true);
        top->installEventFilter(this);
        windowFiltered_ = top;
    }
}

// Handles drags that reach the top-level window; the strip, with drops of its own, gets its events
// itself. This path does not set the strip's highlight.
bool ComposerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != windowFiltered_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (carriesDroppable(*drag->mimeData())) drag->acceptProposedAction();
            // True ends the event here, also for a drag with nothing usable, which is then left
            // unaccepted.
            return true;
        }
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (carriesDroppable(*drag->mimeData())) drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            composer_->handleDrop(droppedItems(*drop->mimeData()));
            drop->acceptProposedAction();
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

// The symbol buttons have no text that a screen reader could use. Called at construction and again
// by retranslate, since the names are looked up in the current language.
void ComposerView::nameControls() {
    field_->setAccessibleName(q(LMText(TransferComposer::fieldName)));
    paste_->setAccessibleName(q(LMText(TransferComposer::pasteName)));
    attach_->setAccessibleName(q(LMText(TransferComposer::attachName)));
    tray_->setAccessibleName(q(LMText(TransferComposer::trayName)));
}

void ComposerView::retranslate() {
    field_->setPlaceholderText(q(LMText(TransferComposer::placeholder)));
    send_->setText(q(LMText(TransferComposer::sendLabel)));
    paste_->setToolTip(q(LMText(TransferComposer::pasteHelp)));
    attach_->setToolTip(q(LMText(TransferComposer::attachHelp)));
    nameControls();
    // The tiles draw their names when painted; the drop zone's texts are read again.
    for (auto* face : trayContent_->findChildren<QWidget*>("tileFace")) face->update();
    // The refresh below keeps the tiles when the staged ids are unchanged, so their remove buttons
    // are renamed here. The file name is read back from the tile, where makeTile stored it as the
    // accessible name.
    for (auto* remove : trayContent_->findChildren<QWidget*>("tileRemove")) {
        const QString name = remove->parentWidget()->accessibleName();
        remove->setAccessibleName(q(LMFormat(TransferComposer::removeName, {name.toStdString()})));
    }
    refresh();
}

void ComposerView::focusField() {
    // The callback is asked first because it may move the focus itself. With no callback set, the
    // field is free to take it.
    if (focusTaken && focusTaken()) return;
    if (field_->isVisible()) field_->setFocus(Qt::OtherFocusReason);
}

void ComposerView::refresh() {
    const std::string draft = composer_->draft().get();
    // Writes to the field only when the texts differ: setPlainText resets the cursor and the undo
    // history, which would disturb typing. It also fires textChanged, which enters refresh once
    // more and finds the texts equal.
    if (field_->toPlainText().toStdString() != draft) {
        field_->setPlainText(q(draft));
        field_->moveCursor(QTextCursor::End);
    }
    const bool canSend = composer_->canSend();
    send_->setEnabled(canSend);
    send_->setStyleSheet(
        QString("QPushButton { border: none; border-radius: 16px; font-size: 11px; font-weight: 600; color: %1;"
                " background: %2; }")
            .arg(canSend ? "white" : "rgba(255,255,255,102)",
                 canSend ? sentGreen().name(QColor::HexRgb) : QStringLiteral("rgba(255,255,255,31)")));
    rebuildTray();
    zone_->refresh();
}

// Compares the staged ids with those on show, order included, and rebuilds all tiles on a
// difference. Refresh runs on each edit of the text, so unchanged tiles are left standing.
void ComposerView::rebuildTray() {
    const auto staged = composer_->window().store().staged().get();
    std::vector<std::string> ids;
    for (const auto& s : staged) ids.push_back(s.id);
    // Set before the early return: on the first refresh with nothing staged both id lists are
    // empty, and the tray must still be hidden.
    tray_->setVisible(!staged.empty());
    if (ids == shownIDs_) return;
    if (auto cache = thumbnails()) {
        // Pictures of files that left the tray are not kept.
        for (const auto& id : shownIDs_) {
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) cache->forget("staged:" + id);
        }
    }
    shownIDs_ = ids;
    // Stops at one entry, the stretch. takeAt hands the layout item to the caller, hence the
    // delete, while the widget is separate and is left to the event loop to destroy.
    while (tiles_->count() > 1) {
        auto* item = tiles_->takeAt(0);
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    int at = 0;
    // Inserts from index 0 up, so the tiles keep the staged order and the stretch moves along
    // behind them.
    for (const auto& attachment : staged) tiles_->insertWidget(at++, makeTile(attachment));
}

// Null when the environment has no function for the cache or when that function returns none;
// callers check for it and then go without pictures.
std::shared_ptr<TransferThumbnailCache> ComposerView::thumbnails() {
    const auto& cache = composer_->window().environment().thumbnails;
    return cache ? cache() : nullptr;
}

QWidget* ComposerView::makeTile(const MacStagedAttachment& attachment) {
    // The face with 6 points above it for the remove button's overhang, 2 right of the button.
    auto* tile = new QWidget(trayContent_);
    tile->setObjectName("stagedTile");
    // 58 + 6 + 2 = 66 wide and 58 + 6 = 64 high.
    tile->setFixedSize(kTile + 6 + 2, kTile + 6);
    // File names are shown as written.
    lumaro::qt::setPlainToolTip(tile, q(attachment.name));
    tile->setAccessibleName(q(attachment.name));
    auto* face = new TileFace(attachment, thumbnails(), tile);
    face->setObjectName("tileFace");
    face->move(0, 6);
    auto* remove = new QToolButton(tile);
    remove->setObjectName("tileRemove");
    remove->setText(QStringLiteral("✕"));
    remove->setAccessibleName(q(LMFormat(TransferComposer::removeName, {attachment.name})));
    remove->setCursor(Qt::PointingHandCursor);
    // The button runs from x = 58 - 17 + 6 = 47 to 64: 6 px past the face and 2 short of the
    // tile's edge. Its top is at 0, 6 px above the face.
    remove->setGeometry(kTile - 17 + 6, 0, 17, 17);
    remove->setStyleSheet(
        "QToolButton { color: white; font-size: 6px; font-weight: bold; border-radius: 8px;"
        " background: rgba(0,0,0,199); border: 0.5px solid rgba(255,255,255,102); }");
    // The id is copied because `attachment` belongs to a list that is gone by the time of a click.
    // The store is captured by reference and has to outlive the view.
    const std::string id = attachment.id;
    auto& store = composer_->window().store();
    // A click changes the store alone. The tile disappears later, when the staged list's
    // notification leads to a queued refresh, so the button is not destroyed during its own
    // signal.
    connect(remove, &QToolButton::clicked, this, [&store, id] { store.unstage(id); });
    return tile;
}

}  // namespace lumaro::qt
