#pragma once

#include <QColor>
#include <QFont>
#include <QMenu>
#include <QRect>
#include <QSize>
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/transfer/TransferTranscript.h"

class QStyleOptionMenuItem;

namespace lumaro::qt {

class TranscriptView;

// The transcript's measures (in points) and colours, shared by the delegate and the view.
namespace transcript {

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

QColor white(double alpha);
QColor bubbleText(double alpha = 1);
QFont sized(const QFont& base, double points, QFont::Weight weight = QFont::Normal);

}  // namespace transcript

// A menu whose destructive entries are red.
class MessageMenu final : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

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

    TranscriptDelegate(TranscriptView& view, TransferTranscript& transcript);
    ~TranscriptDelegate() override;

    int width() const;

    void forget(const std::string& id) { layouts_.erase(id); }
    // Texts change with the language: every row is measured again.
    void forgetAll() { layouts_.clear(); }
    // A reset keeps what it can: an item's body never changes, so its layout at a width holds
    // for as long as the item is listed.
    void keepOnly(const std::vector<MacTransferItem>& items);

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override;
    int rowHeight(int listRow) const;
    const Layout& layoutFor(const MacTransferItem& item) const;
    // The row's rectangles in row coordinates (0 at the row's top, where its bubble's gap begins).
    Layout compute(const MacTransferItem& item, int w, bool selecting) const;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintMessage(QPainter& p, QPoint origin, int rowWidth, const MacTransferItem& item) const;
    void paintImage(QPainter& p, const Layout& l, const MacTransferItem& item,
                    const MacTransferItem::Image& image) const;
    // At most two lines, the second cut with an ellipsis when more follows.
    void paintTwoLines(QPainter& p, const QRect& box, const QString& text) const;

    QFont textFont() const;
    int labelHeight() const;

    // The row fonts, made once: making a font per row costs more than laying the row out.
    struct Fonts;
    const Fonts& fonts() const;

private:
    TranscriptView& view_;
    TransferTranscript& transcript_;
    mutable std::unordered_map<std::string, Layout> layouts_;
    mutable std::unique_ptr<Fonts> fonts_;

public:
    mutable size_t computed_ = 0;  // layouts made, for tests
};

}  // namespace lumaro::qt
