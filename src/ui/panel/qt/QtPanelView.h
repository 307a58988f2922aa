#pragma once

#include <QIcon>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/panel/PanelModel.h"
#include "ui/panel/PanelSnapshot.h"
#include "ui/qt/FocusRing.h"

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace lumaro::panel_qt {

// The theme icon a symbol name stands for; where the desktop's theme has none, a small drawing
// of our own. One table for every symbol the panel shows.
QIcon symbolIcon(const std::string& symbol, panel::Tint tint, int size = 16);
QString themeIconName(const std::string& symbol);
QColor tintColor(panel::Tint tint);

// The panel's content: a scroll area named "lmHomeContent" of thin widgets over the model's
// snapshot, brought up to date whenever the model publishes. Every control has an object name.
//
// A row's widgets live as long as the row: each row has a key (its section, device ID or request
// ID), and a redraw updates the texts and states of the widgets it already has, adding or
// removing only rows whose key came or went. While a mouse button is held on the panel nothing
// is added, moved or removed, so the click that the press began lands where it began; the
// redraw catches up after the release. GUI thread.
class QtPanelView final : public QScrollArea {
public:
    explicit QtPanelView(std::shared_ptr<PanelModel> model, QWidget* parent = nullptr);
    ~QtPanelView() override;

    PanelModel& model() { return *model_; }
    // The host shows and hides the panel. Each showing starts at the top, with the focus on a
    // waiting request's "Allow" or, without one, before the first control; opened by a key, on
    // the first control, its ring showing.
    void panelDidAppear(bool byKey = false);
    void panelDidDisappear();
    // Escape: closes an open card first; false when there was none.
    bool handleEscape();
    // The column's height, at most the scroll area's 560.
    double fittingHeight();
    // Draws the current snapshot again (the model calls it through its change callback).
    void render();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A row wanted in a slot: its key, and how to make it.
    struct Wanted {
        QString key;
        std::function<QWidget*()> make;
    };
    // Brings `slot` to the wanted rows, keeping every row whose key stays and whose widgets
    // have the same shape. True when a row was added, removed or made anew.
    bool place(QBoxLayout* slot, std::vector<Wanted> wanted);
    QWidget* sectionHeader(const panel::SectionHeader& header, const QString& name);
    QWidget* deviceRow(const panel::DeviceRow& row);
    QWidget* actionRow(const panel::ActionRow& row);
    QWidget* requestRow(const panel::RequestRow& row, int index);
    QWidget* waitingBlock(const panel::WaitingBlock& block, const QString& name);
    QWidget* phaseBlock(const panel::PhaseBlock& block);
    QWidget* alertCard(const panel::AlertCard& card);
    QLabel* caption(const std::string& text, panel::Tint tint, bool bold, const QString& name);
    QWidget* segmentRow(const panel::SegmentRow& row);
    QWidget* switchRow(const panel::SwitchRow& row, const QString& name, void (PanelModel::*set)(bool));
    QWidget* directAddressRow(const panel::DirectAddressRow& row);
    QWidget* transferRow(const panel::TransferRow& row);
    QWidget* linkBlock(const panel::LinkBlock& block);
    QWidget* permissionRow(const panel::PermissionRow& row);
    QWidget* updateBlock(const panel::UpdateBlock& block);
    QWidget* footer(const panel::Footer& footer);
    // The rows of one section, rebuilt on every render.
    QVBoxLayout* rows(const QString& name);
    // The controls Tab reaches, in the order it reaches them: a pairing request's "Allow" then
    // "Deny", the new device's "Reject", then the rest from the top as they are laid out.
    std::vector<QWidget*> tabStops() const;
    void orderTabStops();
    // The column's width, the panel's less the vertical scroll bar's, whether the bar shows or
    // not; the space of a hidden bar is a margin.
    int columnWidth() const;
    void keepColumnWidth();
    void fitColumn();
    // A control by its row's key and its own name, which outlive the widgets.
    struct StopName {
        QString row;
        QString control;
    };
    StopName stopName(QWidget* w) const;
    QWidget* findStop(const StopName& name) const;
    void startAtTop(bool byKey);
    // Gives `target` the focus, as the program's, also once the window becomes active.
    void placeFocus(QWidget* target);
    // Brings the note under the footer wholly into sight and tells a screen reader of it once.
    void revealNote();

    std::shared_ptr<PanelModel> model_;
    // What the widgets show; the actions read their arguments here at the click.
    panel::Snapshot shown_;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QLabel* status_ = nullptr;
    QVBoxLayout* alertSlot_ = nullptr;
    QString alertShown_;
    // The footer note last brought into sight; while `noteToReveal_` it is kept in sight as
    // sizes change, until the user scrolls.
    std::optional<std::string> footerNoteShown_;
    bool noteToReveal_ = false;
    bool noteAnnounced_ = false;
    bool revealing_ = false;
    // The control the focus was on when a card opened; it goes back there when the card closes.
    StopName beforeCard_;
    lumaro::qt::FocusOnActivation focusOnActivation_;
    lumaro::qt::FocusRing* ring_ = nullptr;
    // An opening that placed no focus: until the user moves it, the window's own activation
    // gives none either.
    bool unplacedOpening_ = false;
    // The pairing requests' keys as last shown.
    QStringList requestsShown_;
    QVBoxLayout* deviceSlot_ = nullptr;
    QVBoxLayout* noticeSlot_ = nullptr;
    QWidget* requestBox_ = nullptr;
    QVBoxLayout* requestSlot_ = nullptr;
    QVBoxLayout* phaseSlot_ = nullptr;
    QVBoxLayout* displayTopSlot_ = nullptr;
    std::map<QString, QVBoxLayout*> rows_;
    // A mouse button is held on one of the panel's widgets; a redraw that would add or remove
    // rows waits for its release.
    bool pressed_ = false;
    bool behind_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaro::panel_qt
