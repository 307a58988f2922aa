// What a tablet names itself is shown as the characters it sent, in every widget of the panel,
// the pairing prompt and the status window that shows it: never read as markup (an <img> would
// make Qt load the file it names), and never able to reorder the words after it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <functional>
#include <string>

#include "app/QtPanelFixture.h"
#include "app/qt/QtMenuBarHost.h"
#include "app/qt/QtPairingPromptWindow.h"
#include "platform/UnicodeText.h"
#include "trust/MacPairingPromptModel.h"

namespace {

using Phase = MacPairingCoordinator::Phase;

// The text as the reader sees it: the isolate that fences a name in is no character of its own.
// What a label shows of a name, without the marks that only shape it: the isolates around it,
// and the zero-width spaces that let a long word wrap.
QString withoutIsolates(QString text) {
    text.remove(QChar(0x2068));
    text.remove(QChar(0x2069));
    text.remove(QChar(0x200B));
    return text;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

const std::string kNames[] = {R"(<img src="&#47;dev&#47;zero">)", "<b>x</b>", "Lin\u200F 的 iPad"};

// Where a name shows: the window, how the name gets there, the widget and its whole text.
struct Place {
    enum class Window { panel, prompt, status };
    const char* widget;
    Window window;
    std::function<void(FakePanelServices&, const std::string&)> set;
    std::function<std::string(const std::string&)> expected;
};

const Place kPlaces[] = {
    {"deviceName", Place::Window::panel,
     [](FakePanelServices& s, const std::string& name) { s.peers = {trustedTablet("D9", name)}; },
     [](const std::string& name) { return name + "（未连接）"; }},
    {"actionLabel", Place::Window::panel,
     [](FakePanelServices& s, const std::string& name) { s.peers = {trustedTablet("D9", name)}; },
     [](const std::string& name) { return "对「" + name + "」"; }},
    {"requestTitle", Place::Window::panel,
     [](FakePanelServices& s, const std::string& name) { s.tickets = {tabletTicket("D2", name, s.now + 48, 1)}; },
     [](const std::string& name) { return name + "（请求匹配）"; }},
    {"phaseLine", Place::Window::panel,
     [](FakePanelServices& s, const std::string& name) {
         s.state = ConnectionState::connected();
         s.phase = Phase::untrusted(tabletCard("D2", name));
     },
     [](const std::string& name) { return name + "（请求匹配）"; }},
    {"phaseTitle", Place::Window::panel,
     [](FakePanelServices& s, const std::string& name) {
         s.state = ConnectionState::connected();
         s.phase = Phase::rejected(tabletCard("D2", name), "已拒绝");
     },
     [](const std::string& name) { return name; }},
    {"alertTitle", Place::Window::panel,
     [](FakePanelServices& s, const std::string& name) { s.peers = {trustedTablet("D9", name)}; },
     [](const std::string& name) { return "撤销对「" + name + "」的信任？"; }},
    {"deviceLine", Place::Window::prompt, {}, [](const std::string& name) { return "设备：" + name + "（请求匹配）"; }},
    {"statusLine", Place::Window::status, {}, [](const std::string& name) { return name; }},
};

class QtPeerTextTest : public panel_qt_test::QtPanelFixture<FakePanelServices, false>,
                       public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    std::unique_ptr<lumaro::qt::QtPairingPromptWindowFactory> prompts;
    std::unique_ptr<PairingPromptWindowSeam> prompt;
    std::unique_ptr<lumaro::qt::QtMenuBarHost> host;
    void TearDown() override {
        prompt.reset();
        prompts.reset();
        host.reset();
        QtPanelFixture::TearDown();
    }
};

// One table over every widget of the panel, the pairing prompt and the status window that shows
// a tablet's name: the shown text is the text sent (isolates aside), read as plain text, so no
// tag is obeyed and no file an <img> names is ever opened.
TEST_P(QtPeerTextTest, ATabletsNameShowsAsItsCharacters) {
    const Place& place = kPlaces[std::get<0>(GetParam())];
    const std::string& name = kNames[std::get<1>(GetParam())];
    QWidget* window = nullptr;
    switch (place.window) {
        case Place::Window::panel:
            place.set(services, name);
            open(560);
            if (std::string(place.widget) == "alertTitle") {
                view->model().stageRevoke("trust:D9");
                settle();
            }
            window = view.get();
            break;
        case Place::Window::prompt: {
            const std::vector<MacPairingCoordinator::PairingRequestTicket> pending = {
                tabletTicket("D2", name, services.now + 48, 1)};
            const double now = services.now;
            prompts = std::make_unique<lumaro::qt::QtPairingPromptWindowFactory>(
                lumaro::qt::QtPairingPromptWindowFactory::Actions{
                    [pending, now] { return MacPairingPromptModel::make(pending, now, false); }, {}, {}, {}});
            prompt = prompts->makeWindow(MacPairingPromptModel::windowTitle());
            prompt->present();
            window = prompts->lastWindow();
            break;
        }
        case Place::Window::status:
            host = std::make_unique<lumaro::qt::QtMenuBarHost>();
            host->installStatusItem(name, [](MenuBarHost::Click) {});
            host->setStatusLine(name);
            window = host->statusWindow();
            break;
    }
    ASSERT_TRUE(window);
    settle();
    auto* label = window->findChild<QLabel*>(place.widget);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The panel and the prompt show a name without the controls that would reorder it.
    const bool fromModel = place.window != Place::Window::status;
    const std::string expected = place.expected(fromModel ? platform::withoutBidiControls(name) : name);
    // A label that shortens what does not fit keeps the whole text beside what it shows.
    const QString whole =
        label->property("lmFullText").isValid() ? label->property("lmFullText").toString() : label->text();
    EXPECT_EQ(withoutIsolates(whole).toStdString(), expected);
    if (whole != label->text()) {
        EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    }
    // A right-to-left mark never reaches a model's widget; the status line, given the name as
    // it is, fences it in where the sentence goes on after it.
    if (fromModel) EXPECT_FALSE(label->text().contains(QChar(0x200F))) << label->text().toStdString();
    if (!fromModel && name.find("\u200F") != std::string::npos && expected.size() > name.size())
        EXPECT_TRUE(label->text().contains(QChar(0x2068))) << label->text().toStdString();
    // Tooltips hold the name escaped, never as markup.
    if (name.find('<') != std::string::npos) {
        EXPECT_FALSE(window->toolTip().contains(qs(name)));
        for (QWidget* w : window->findChildren<QWidget*>())
            EXPECT_FALSE(w->toolTip().contains(qs(name))) << "unescaped tooltip on " << w->objectName().toStdString();
    }
}

std::string placeAndName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    const char* names[] = {"Img", "Bold", "RightToLeftMark"};
    return std::string(kPlaces[std::get<0>(info.param)].widget) + names[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Widgets, QtPeerTextTest,
                         ::testing::Combine(::testing::Range(0, int(std::size(kPlaces))),
                                            ::testing::Range(0, int(std::size(kNames)))),
                         placeAndName);

}  // namespace
