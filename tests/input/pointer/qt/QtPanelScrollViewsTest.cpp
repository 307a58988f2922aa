/*
 * Runs the panel's scroll edge against real Qt widgets: the widget tree is searched for its
 * largest scroll view, and finger movement fed to the edge is read back from that view's scroll
 * bar. Feeds take effect when the virtual executor runs, so each check follows a run or an
 * advance.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdlib>

#include "input/pointer/MacPanelScrollEdge.h"
#include "input/pointer/qt/QtPanelScrollViews.h"
#include "platform/sim/VirtualExecutor.h"

namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, so both are globals and
// not temporaries.
int gArgc = 1;
char gArg0[] = "input_pointer_qt_tests";
char* gArgv[] = {gArg0, nullptr};

// The panel's own kind of tree, offscreen: a short list beside a long scrolled column. The
// column is found and moved through its scroll bar; a finger that lifts fast coasts it.
TEST(QtPanelScrollViewsTest, ThePanelsScrollAreaIsFoundAndScrolled) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform plugin is chosen in this constructor, so the variable must be set before it.
    // The application also has to exist before the first widget and outlive the panel, which the
    // order of the locals ensures.
    QApplication app(gArgc, gArgv);

    QWidget panel;
    panel.resize(360, 500);
    auto* layout = new QVBoxLayout(&panel);
    auto* shortList = new QListWidget;
    shortList->addItem("one");
    shortList->setFixedHeight(120);
    layout->addWidget(shortList);
    auto* area = new QScrollArea;
    auto* column = new QLabel("column");
    column->setFixedSize(300, 3000);
    area->setWidget(column);
    layout->addWidget(area);
    panel.show();
    // Lets the layout and show events run, so that the scroll areas have their sizes and ranges
    // before they are measured.
    QApplication::processEvents();

    auto root = std::make_shared<panel_scroll::QtView>(&panel);
    // The list widget is a scroll area too, so the search has a real choice; the document size of
    // 300 × 3000 shows that the column won.
    auto found = panel_scroll::largestScrollView(*root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->documentBounds(), (platform::Rect{0, 0, 300, 3000}));
    EXPECT_TRUE(found->isDocumentFlipped());
    EXPECT_TRUE(found->isInWindow());
    EXPECT_FALSE(found->isHidden());

    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    auto edge = MacPanelScrollEdge::make({&clock, &executor, nullptr, nullptr});
    auto window = std::make_shared<panel_scroll::QtWindow>(&panel);
    edge->attachPanel(window, root);
    executor.runUntilIdle();

    area->verticalScrollBar()->setValue(1000);
    edge->begin();
    executor.runUntilIdle();
    edge->feed(0, 40);
    executor.runUntilIdle();
    EXPECT_EQ(area->verticalScrollBar()->value(), 960) << "the finger moves down, the content with it";
    // A single 0.4 is less than a pixel. Two make 0.8, which moves the bar by one, from 960 to
    // 959.
    edge->feed(0, 0.4);
    edge->feed(0, 0.4);
    executor.runUntilIdle();
    EXPECT_EQ(area->verticalScrollBar()->value(), 959) << "fractions add up";
    // Four feeds of 20 account for 80, from 959 to 879. A value below that after end() can come
    // only from coasting.
    for (int i = 0; i < 4; ++i) {
        edge->feed(0, 20);
        executor.advance(0.016);
    }
    edge->end();
    executor.advance(0.5);
    EXPECT_LT(area->verticalScrollBar()->value(), 879) << "momentum coasted on";

    // Hidden, the panel does not move.
    panel.hide();
    const int at = area->verticalScrollBar()->value();
    edge->feed(0, 30);
    executor.runUntilIdle();
    EXPECT_EQ(area->verticalScrollBar()->value(), at);
}

}  // namespace
