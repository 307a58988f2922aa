/*
 * Drives a ShortcutsCenterController with JSON requests and checks the envelopes it sends, the
 * calls it makes on a fake runner and the items it keeps. The fixture's make() builds a started
 * controller over in-memory settings, a clock moved by hand and a recording sender; request()
 * turns JSON into the envelope for handle(), and the reply is read from sent straight afterwards.
 * The settings belong to the fixture and not to the controller, so a test can seed them before
 * make() or call make() twice to play a restart. The last test does without the fixture and uses a
 * second thread to check that a blocked test run does not hold up other requests.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ShortcutsFakes.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/ShortcutsCenterController.h"
#include "support/LogCapture.h"
#include "support/ScopedLocalization.h"

namespace {

// Six objects joined by commas but without the enclosing brackets, so that a test can splice them
// into an "items" array. Whole strings are compared, so the keys stand in alphabetical order with
// no blanks between them, and a preset that is added, moved or reworded in the controller has to
// change here as well.
const char* const kPresetsJSON =
    R"({"apps":["Xcode","Safari","Finder","Terminal"],"binding":"⌥1","builtin":"work","desc":"打开工作要用的几个 App，并智能铺满屏幕","id":"builtin.work","kind":"builtin","name":"工作模式","symbol":"laptopcomputer"},)"
    R"({"apps":["Safari","预览","备忘录","终端"],"binding":"⌥2","builtin":"study","desc":"打开学习要用的几个 App，并智能铺满屏幕","id":"builtin.study","kind":"builtin","name":"学习模式","symbol":"book.fill"},)"
    R"({"apps":["Safari","音乐","视频"],"binding":"⌥3","builtin":"entertain","desc":"打开娱乐要用的几个 App，并智能铺满屏幕","id":"builtin.entertain","kind":"builtin","name":"娱乐模式","symbol":"gamecontroller.fill"},)"
    R"({"apps":["Xcode","Safari","音乐","视频","预览","备忘录"],"binding":"⌥4","builtin":"closeEnv","desc":"关掉当前桌面上铺开的窗口（App 不退出）","id":"builtin.closeEnv","kind":"builtin","name":"关闭环境","symbol":"xmark"},)"
    R"({"apps":[],"binding":"⌥5","builtin":"saveClose","desc":"先保存（⌘S）再关窗（⌘W）","id":"builtin.saveClose","kind":"builtin","name":"保存并关闭","symbol":"square.and.arrow.down.fill"},)"
    R"({"apps":[],"binding":"⌥6","builtin":"shareSelected","desc":"把访达里选中的文件调出系统分享面板","id":"builtin.shareSelected","kind":"builtin","name":"选中文件分享","symbol":"square.and.arrow.up"})";

// JSON that does not parse records a failure, yet the test goes on with a default envelope, so
// look at the first failure of a test before the ones after it.
ShortcutsCenterEnvelope request(const std::string& json) {
    auto envelope = ShortcutsCenterEnvelope::fromJSONText(json);
    EXPECT_TRUE(envelope) << json;
    return envelope.value_or(ShortcutsCenterEnvelope{});
}

class ShortcutsCenterTest : public ::testing::Test {
protected:
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    // Must stay below executor, whose main queue its initializer uses. The messages expected by
    // the tests are the Chinese texts.
    ScopedLocalization chinese{executor.mainQueue()};

    // start() has already run when the controller is returned, so tests see the presets filled in.
    // The sender keeps a pointer to the fixture's sent, so the controller must not send once the
    // fixture is gone.
    std::shared_ptr<ShortcutsCenterController> make() {
        auto center = std::make_shared<ShortcutsCenterController>(
            ShortcutsCenterController::Environment{clock, settings, sent.sender(), runner, nullptr, nullptr});
        center->start();
        return center;
    }

    platform::MemorySettings settings;
    SentEnvelopes sent;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
};

// Comparing text and not parsed values also checks the order of keys and the empty message. The
// count of one shows that start() sends nothing by itself and that a list gets a single answer.
TEST_F(ShortcutsCenterTest, ListAnswersThePresetsInOrderByteForByte) {
    auto center = make();
    center->handle(request(R"({"op":"list"})"));
    ASSERT_EQ(sent.count(), 1u);
    EXPECT_EQ(sent.last().jsonText().value_or(""),
              std::string(R"({"items":[)") + kPresetsJSON + R"(],"message":"","ok":true,"op":"list"})");
}

// Requests refused for their content answer with op "ack" and an empty items array. Operation
// names are case-sensitive: "List" is unknown and comes back in the message as it was sent.
TEST_F(ShortcutsCenterTest, AnswersOfTheSimpleRequestsByteForByte) {
    auto center = make();
    struct Case {
        const char* request;
        const char* answer;
    } cases[] = {
        {R"({"op":"List"})", R"({"items":[],"message":"未知操作：List","ok":false,"op":"ack"})"},
        {R"({"op":"create"})", R"({"items":[],"message":"缺少指令内容","ok":false,"op":"ack"})"},
        {R"({"op":"update"})", R"({"items":[],"message":"缺少指令内容","ok":false,"op":"ack"})"},
        {R"({"op":"delete"})", R"({"items":[],"message":"缺少 id","ok":false,"op":"ack"})"},
        {R"({"op":"test"})", R"({"items":[],"message":"缺少脚本内容","ok":false,"op":"ack"})"},
        {R"({"op":"create","item":{"id":"builtin.x","name":"X","kind":"shell","script":"echo"}})",
         R"({"items":[],"message":"这个 id 留给内置指令，没有保存","ok":false,"op":"ack"})"},
    };
    // One controller takes the cases in turn. A request that sent nothing would leave the previous
    // answer in last(), which shows up here because neighbouring cases with equal answers are only
    // "create" and "update".
    for (const auto& c : cases) {
        center->handle(request(c.request));
        EXPECT_EQ(sent.last().jsonText().value_or(""), c.answer) << c.request;
    }
    // The refused "builtin.x" left nothing behind.
    EXPECT_EQ(center->allItems().size(), 6u);
}

// Unlike the refusals above, a run that finds no item still carries the whole list in its answer.
// A missing id is treated like an unknown one, and neither reaches the runner.
TEST_F(ShortcutsCenterTest, UnknownRunAnswersNotFoundWithAllItems) {
    auto center = make();
    center->handle(request(R"({"op":"run","id":"nope"})"));
    EXPECT_EQ(sent.last().jsonText().value_or(""),
              std::string(R"({"items":[)") + kPresetsJSON + R"(],"message":"找不到这条指令","ok":false,"op":"ack"})");
    center->handle(request(R"({"op":"run"})"));
    EXPECT_EQ(sent.last().message, "找不到这条指令");
    EXPECT_TRUE(runner->calls.empty());
}

// The runs come at 0 s, 1.2 s and 1.6 s. The second is answered with ok and a success text
// although the runner is not called; the third is past the window and runs again, which makes two
// recorded calls for three requests.
TEST_F(ShortcutsCenterTest, RepeatedRunsWithinOneAndAHalfSecondsAreSuppressed) {
    auto center = make();
    center->handle(request(R"({"op":"create","item":{"id":"u1","name":"Hi","kind":"shell","script":"echo hi"}})"));
    // With an empty text from the runner the controller answers with its own text built from the
    // item's name; a non-empty text, as set further down, is passed on unchanged.
    runner->runText = "";
    center->handle(request(R"({"op":"run","id":"u1"})"));
    EXPECT_EQ(sent.last().message, "已执行「Hi」");
    clock.advance(1.2);
    center->handle(request(R"({"op":"run","id":"u1"})"));
    EXPECT_EQ(sent.last().message, "已执行「Hi」");
    EXPECT_TRUE(sent.last().ok);
    clock.advance(0.4);  // 1.6 s after the first; the suppressed one did not renew the time
    runner->runText = "已启动";
    center->handle(request(R"({"op":"run","id":"u1"})"));
    EXPECT_EQ(sent.last().message, "已启动");
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"run u1", "run u1"}));
}

// Keys do not affect each other: 64 different ones are accepted at the same clock reading. After
// 31 s "k0" is accepted anew, while "fresh" is refused the second time because the clock has not
// moved since. The clean-up must therefore keep the entry whose arrival set it off.
TEST_F(ShortcutsCenterTest, RepeatSuppressionPrunesOldKeysPastSixtyFour) {
    auto center = make();
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(center->acceptOnce("k" + std::to_string(i)));
    clock.advance(31);
    EXPECT_TRUE(center->acceptOnce("fresh"));  // 65 entries: the old ones go
    EXPECT_TRUE(center->acceptOnce("k0"));
    EXPECT_FALSE(center->acceptOnce("fresh"));
}

// The three requests share one id and one clock reading, so the script has to be part of what
// marks a repeat: "echo 1" and the first "echo 2" run, the second "echo 2" does not. A held test
// gets a text asking to wait, whereas a held run gets a success text.
TEST_F(ShortcutsCenterTest, TestsOfDifferentScriptsBothRunAndARepeatIsHeld) {
    auto center = make();
    center->handle(request(R"({"op":"test","item":{"id":"t","name":"T","kind":"shell","script":"echo 1"}})"));
    center->handle(request(R"({"op":"test","item":{"id":"t","name":"T","kind":"shell","script":"echo 2"}})"));
    center->handle(request(R"({"op":"test","item":{"id":"t","name":"T","kind":"shell","script":"echo 2"}})"));
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"test t echo 1", "test t echo 2"}));
    EXPECT_EQ(sent.last().message, "⏳ 上一次试跑还在进行，结果马上到");
    EXPECT_EQ(sent.all()[0].message, "tested");
}

// A create of kind "builtin" is answered as saved although nothing is kept, which the run that
// follows shows by finding no such item.
TEST_F(ShortcutsCenterTest, BuiltinCreateStoresNothingAndPresetUpdateChangesHotkeyAndList) {
    auto center = make();
    center->handle(request(R"({"op":"create","item":{"id":"mine","name":"M","kind":"builtin","builtin":"work"}})"));
    EXPECT_EQ(sent.last().message, "已保存「M」");
    center->handle(request(R"({"op":"run","id":"mine"})"));
    EXPECT_EQ(sent.last().message, "找不到这条指令");

    // An update of a preset takes over only the hotkey and the app list. Name, desc and symbol
    // keep the preset's own values whatever the request says, and the blanks around "⌥9" are
    // trimmed. The item stays first and the list stays at six.
    center->handle(request(
        R"({"op":"update","item":{"id":"builtin.work","name":"改名","desc":"d","symbol":"s","kind":"builtin","builtin":"work","apps":["Kate"],"binding":" ⌥9 "}})"));
    auto work = center->allItems().front();
    EXPECT_EQ(work.name, "工作模式");
    EXPECT_EQ(work.desc, "打开工作要用的几个 App，并智能铺满屏幕");
    EXPECT_EQ(work.symbol, "laptopcomputer");
    EXPECT_EQ(work.binding, "⌥9");
    EXPECT_EQ(work.apps, (std::vector<std::string>{"Kate"}));
    EXPECT_EQ(center->allItems().size(), 6u);
}

// Deleting a preset reports success but takes away only its hotkey; the item keeps its place in
// the list. A missing hotkey is an empty optional, and its JSON leaves the key out instead of
// writing an empty text.
TEST_F(ShortcutsCenterTest, DeletedPresetStaysWithoutItsHotkey) {
    auto center = make();
    center->handle(request(R"({"op":"delete","id":"builtin.study"})"));
    EXPECT_EQ(sent.last().message, "已删除");
    EXPECT_TRUE(sent.last().ok);
    auto items = center->allItems();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].id, "builtin.study");
    EXPECT_FALSE(items[1].binding);
    EXPECT_FALSE(items[1].toJSON().contains("binding"));
}

// A hotkey already in use does not stop the save: ok stays true and the warning takes the place of
// the usual text. The new item lies at index 6, behind the six presets. A binding made only of
// blanks counts as none, so the update removes the clash and the normal message returns.
TEST_F(ShortcutsCenterTest, SharedBindingWarnsAndBothKeepIt) {
    auto center = make();
    center->handle(request(R"({"op":"create","item":{"id":"a","name":"A","kind":"shell","binding":"⌥1"}})"));
    EXPECT_EQ(sent.last().message,
              "⚠️ ⌥1 已经是「工作模式」的快捷键了 —— 下按时只会跑靠前的那条。");
    EXPECT_TRUE(sent.last().ok);
    center->handle(request(R"({"op":"update","item":{"id":"a","name":"A","kind":"shell","binding":"  "}})"));
    EXPECT_EQ(sent.last().message, "已保存「A」");
    auto items = center->allItems();
    EXPECT_EQ(items[0].binding, "⌥1");
    EXPECT_FALSE(items[6].binding);
}

// Parsing turns the JSON escape into a real line break, and the log must show it as a backslash
// and an n, so that one message from the tablet stays on one log line.
TEST_F(ShortcutsCenterTest, PadProbeIsLoggedEscapedAndNotAnswered) {
    LogCapture log;
    auto center = make();
    center->handle(request(R"({"op":"padProbe","message":"probe\nline"})"));
    EXPECT_EQ(sent.count(), 0u);
    EXPECT_EQ(log.count("probe\\nline"), 1u);
}

// The target is trimmed before the lookup, so the text with a blank and a line break around it
// still matches the preset's id. What matches no item goes to runSystem() as a name, and a blank
// target is turned down before the runner is asked.
TEST_F(ShortcutsCenterTest, GestureRunsAnItemByIdElseASystemShortcut) {
    auto center = make();
    EXPECT_EQ(center->runGestureShortcut("  "), "通道没填目标");
    center->runGestureShortcut(" builtin.work\n");
    center->runGestureShortcut("Morning");
    EXPECT_EQ(runner->calls, (std::vector<std::string>{"run builtin.work", "system Morning"}));
}

// The settings are seeded before make() because start() reads them. Hotkeys are stored under the
// item's id ("builtin.work"), app lists under the builtin's name ("work"). The 3 spoils the whole
// hotkey map, so the valid "⌥8" beside it is dropped too, while in the app lists a key that is
// absent, such as "study", gets its default.
TEST_F(ShortcutsCenterTest, StartCompletesWhatWasStored) {
    settings.set(ShortcutsCenterController::kBindingsKey, {{"builtin.work", "⌥8"}, {"x", 3}});
    settings.set(ShortcutsCenterController::kAppListsKey, {{"work", nlohmann::json::array()}});
    auto center = make();
    auto items = center->allItems();
    EXPECT_EQ(items[0].binding, "⌥1");                     // one non-text value: the defaults
    EXPECT_EQ(items[0].apps, std::vector<std::string>{});  // an empty list stays
    EXPECT_EQ(items[1].apps, (std::vector<std::string>{"Safari", "预览", "备忘录", "终端"}));  // refilled
    center->start();  // a second start does nothing
}

// The inner block gives up the first controller before the second is made, so the item can come
// back only through settings. It returns behind the presets with its script and hotkey.
TEST_F(ShortcutsCenterTest, StoredItemsSurviveARestart) {
    {
        auto center = make();
        center->handle(request(
            R"({"op":"create","item":{"id":"u","name":"U","kind":"shell","script":"echo hi","binding":"⌥7"}})"));
    }
    auto again = make();
    auto items = again->allItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[6].script, "echo hi");
    EXPECT_EQ(items[6].binding, "⌥7");
    EXPECT_EQ(items[0].binding, "⌥1");
}

}  // namespace

namespace {

// A test run that holds until the test lets it go.
class HeldRunner final : public ItemRunner {
public:
    std::string runItem(const ShortcutsCenterItem&) override { return {}; }
    // Signals entered before it waits, so the test knows that the request has reached the runner
    // and needs no sleep. A promise can be set and its future fetched only once, so one HeldRunner
    // serves a single test run.
    std::string testRun(const ShortcutsCenterItem&) override {
        entered.set_value();
        released.get_future().wait();
        return "done";
    }
    std::string runSystem(const std::string&) override { return {}; }
    std::promise<void> entered;
    std::promise<void> released;
};

// The steps follow signals and not timing: wait until the test run is inside the runner, send two
// more requests, then release it. If handle() held the store's lock while the runner works, the
// create would block and this test would hang instead of failing.
TEST(ShortcutsCenterConcurrency, AStuckRequestLeavesTheStoreServingOthers) {
    platform::TestClock clock;
    platform::MemorySettings settings;
    SentEnvelopes sent;
    auto runner = std::make_shared<HeldRunner>();
    ShortcutsCenterController center({clock, settings, sent.sender(), runner, nullptr, nullptr});
    center.start();
    std::thread stuck([&] {
        center.handle(*ShortcutsCenterEnvelope::fromJSONText(R"({"op":"test","item":{"id":"t","kind":"shell"}})"));
    });
    runner->entered.get_future().wait();
    center.handle(
        *ShortcutsCenterEnvelope::fromJSONText(R"({"op":"create","item":{"id":"n","name":"N","kind":"shell"}})"));
    center.handle(*ShortcutsCenterEnvelope::fromJSONText(R"({"op":"list"})"));
    // Two answers so far, for the create and the list, since the stuck request has not replied
    // yet. Keep to EXPECT until join(): an ASSERT that returned early would destroy a joinable
    // std::thread, which ends the program.
    EXPECT_EQ(sent.count(), 2u);
    // Six presets and "n"; the item "t" that is being tested is not stored.
    EXPECT_EQ(sent.last().items.size(), 7u);
    runner->released.set_value();
    stuck.join();
    EXPECT_EQ(sent.last().message, "done");
}

}  // namespace
