// Every file the app keeps, met damaged at start: its real reader starts on its defaults, the
// original is still on disk whole under the kept name, one line says so, and nothing is
// written over it before it was moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "display/settings/DisplayQuality.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Notifications.h"
#include "platform/RandomSource.h"
#include "platform/Settings.h"
#include "platform/linux/FileSecretStore.h"
#include "platform/sim/VirtualExecutor.h"
#include "shortcuts/ShortcutsCenterController.h"
#include "support/DamagedFiles.h"
#include "support/LogCapture.h"
#include "trust/DeviceIdentity.h"
#include "trust/TrustStore.h"

namespace {

using damaged_files::Kind;

constexpr const char* kTablet = "TABLET-1";
constexpr const char* kTabletFingerprint = "AAAA-BBBB-CCCC-DDDD";

// One store of the defaults file, read through its public API as the app reads it at start.
struct DefaultsReader {
    const char* name;
    // Whether the store shows what the good file held.
    std::function<bool(platform::Settings&)> showsStoredValue;
    // A change the app makes once it runs, which writes the file.
    std::function<void(platform::Settings&)> change;
};

struct Stores {
    platform::TestClock clock;
    platform::VirtualExecutor executor{clock};
    platform::NotificationCenter notifications{executor.mainQueue()};
};

std::vector<DefaultsReader> defaultsReaders(Stores& s) {
    return {
        {"the paired tablets",
         [&](platform::Settings& settings) {
             return TrustStore(settings, s.notifications, s.clock).isTrusted(kTablet, kTabletFingerprint);
         },
         [&](platform::Settings& settings) {
             TrustStore(settings, s.notifications, s.clock)
                 .trust("OTHER", "其他", "1111-2222-3333-4444", PeerRole::ipad);
         }},
        {"the shortcuts centre's items",
         [&](platform::Settings& settings) {
             ShortcutsCenterController centre({s.clock, settings, nullptr, nullptr, nullptr, nullptr});
             centre.start();
             const auto items = centre.allItems();
             return std::any_of(items.begin(), items.end(), [](const auto& item) { return item.id == "mine"; });
         },
         [&](platform::Settings& settings) {
             ShortcutsCenterController centre({s.clock, settings, nullptr, nullptr, nullptr, nullptr});
             centre.start();
             centre.upsert({"new", "新的", "", "shell", "star", std::nullopt, std::nullopt, std::string("true")});
         }},
        {"the display choices",
         [](platform::Settings& settings) {
             return DisplayQuality::current(settings).value() == DisplayQuality::extreme;
         },
         [](platform::Settings& settings) { DisplayQuality::set(settings, DisplayQuality::balanced); }},
    };
}

// The defaults file as the app writes it: a paired tablet, an item of the user's own and a
// display choice.
std::string goodDefaults(const std::string& path, Stores& s) {
    {
        platform::FileSettings settings(path);
        TrustStore(settings, s.notifications, s.clock)
            .trust(kTablet, "书房的 iPad", kTabletFingerprint, PeerRole::ipad);
        ShortcutsCenterController centre({s.clock, settings, nullptr, nullptr, nullptr, nullptr});
        centre.start();
        centre.upsert({"mine", "我的", "", "shell", "star", std::nullopt, std::nullopt, std::string("echo hi")});
        DisplayQuality::set(settings, DisplayQuality::extreme);
    }
    return platform::files::readFile(path).value_or("");
}

TEST(KeptFilesTest, EveryDamagedDefaultsStoreStartsOnItsDefaultsAndTheFileIsKeptWhole) {
    for (const auto& damage : damaged_files::all()) {
        if (damage.kind == Kind::newerVersion) continue;  // the defaults carry no version
        Stores stores;
        for (const auto& reader : defaultsReaders(stores)) {
            SCOPED_TRACE(std::string(reader.name) + ", " + damage.name);
            TempHome home;
            const std::string path = home / "Library/Preferences/com.lumaro.mac.json";
            const std::string good = goodDefaults(path, stores);
            ASSERT_FALSE(good.empty());
            {
                platform::FileSettings check(path);
                ASSERT_TRUE(reader.showsStoredValue(check)) << "the good file reads back";
            }
            platform::files::removeFile(path);
            damaged_files::make(damage.kind, path, good, {}, 64u << 20);
            const std::string original = damaged_files::fingerprint(path);

            // The app's start: the store's reader, then its first change. The answer: whether
            // it showed the stored value, whether it saves, and the reported lines.
            const auto start = [&] {
                platform::FileSettings settings(path);
                std::vector<std::string> lines;
                settings.reportTo([&](const std::string& line) { lines.push_back(line); });
                const bool shown = reader.showsStoredValue(settings);
                reader.change(settings);
                return std::string(shown ? "1" : "0") + (settings.saves() ? "1" : "0") + damaged_files::joined(lines);
            };
            const auto answer = damaged_files::needsAnotherUser(damage.kind)
                                    ? damaged_files::asAnotherUser(home.path(), start)
                                    : std::optional<std::string>(start());
            ASSERT_TRUE(answer) << "the reader could not run as another user";
            EXPECT_EQ(answer->substr(0, 2), "01") << "it showed the damaged file's value, or does not save";
            const auto lines = damaged_files::split(answer->substr(2));

            const auto kept = damaged_files::keptCopies(path);
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(damaged_files::fingerprint(kept[0]), original);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind("⚠️ 读不了 " + path + "（", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("原文件整份留在 " + kept[0] + "，改用默认值"), std::string::npos) << lines[0];
            // The change went to a new file of its own, which reads back.
            platform::FileSettings again(path);
            std::vector<std::string> none;
            again.reportTo([&](const std::string& line) { none.push_back(line); });
            EXPECT_TRUE(none.empty()) << none.front();
        }
    }
}

// Where the damaged file cannot be moved aside (its folder is not writable), nothing is
// written over it, and one line says the choices are not saved.
TEST(KeptFilesTest, ADamagedDefaultsFileThatCannotBeMovedIsNeverWrittenOver) {
    Stores stores;
    TempHome home;
    const std::string folder = home / "Library/Preferences";
    const std::string path = folder + "/com.lumaro.mac.json";
    const std::string good = goodDefaults(path, stores);
    damaged_files::make(Kind::cutShort, path, good, {}, 0);
    const auto start = [&] {
        platform::FileSettings settings(path);
        std::vector<std::string> lines;
        settings.reportTo([&](const std::string& line) { lines.push_back(line); });
        DisplayQuality::set(settings, DisplayQuality::balanced);
        return std::string(settings.saves() ? "1" : "0") + damaged_files::joined(lines);
    };
    // As root a read-only folder does not stop a rename: the app runs as another user then.
    std::optional<std::string> answer;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        const auto readOnly = [&] {
            ::chmod(folder.c_str(), 0500);
            return start();
        };
        answer = damaged_files::asAnotherUser(home.path(), readOnly);
    } else {
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
        answer = start();
    }
    ::chmod(folder.c_str(), 0700);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->front(), '0') << "it says it saves";
    EXPECT_EQ(platform::files::readFile(path), good.substr(0, good.size() - 3));
    EXPECT_TRUE(damaged_files::keptCopies(path).empty());
    const auto lines = damaged_files::split(answer->substr(1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("也挪不开它：原文件留在原处不动，这次的改动不写回"), std::string::npos) << lines[0];
}

// A change that cannot be written says so once, never a silent "saved".
TEST(KeptFilesTest, AFailedWriteOfTheDefaultsIsOneLine) {
    TempHome home;
    const std::string path = home / "Library/Preferences/com.lumaro.mac.json";
    platform::FileSettings settings(path);
    std::vector<std::string> lines;
    settings.reportTo([&](const std::string& line) { lines.push_back(line); });
    settings.setBool("a", true);
    // The file's folder becomes a file under the running app: every write fails from now on.
    std::filesystem::remove_all(home / "Library");
    ASSERT_TRUE(platform::files::atomicWrite(home / "Library", "taken"));
    settings.setBool("b", true);
    settings.setBool("c", true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "⚠️ 设置没能写入 " + path + "（Not a directory）⇒ 这次的改动只在内存里，退出后不会保留");
    // Once it can write again, it says so, and the next failure is told again.
    std::filesystem::remove(home / "Library");
    settings.setBool("d", true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "设置又能写入 " + path + " 了");
    EXPECT_TRUE(platform::FileSettings(path).boolValue("d"));
}

// A readable defaults file with one value its store cannot use: before anything could write
// over it, the whole file is kept in a copy beside it with one line naming the key, and the
// store starts on what it could read.
TEST(KeptFilesTest, AnUnusableValueInTheDefaultsIsKeptInACopyOfTheWholeFile) {
    using Json = nlohmann::json;
    const auto withElement = [](const platform::Settings& settings, const char* key, Json extra) {
        const auto data = settings.data(key).value_or(platform::Bytes{});
        Json array = Json::parse(data.begin(), data.end());
        array.push_back(std::move(extra));
        const std::string text = array.dump();
        return Json::binary(platform::Bytes(text.begin(), text.end()));
    };
    const auto bytes = [](const std::string& text) { return Json::binary(platform::Bytes(text.begin(), text.end())); };
    struct Case {
        const char* name;
        const char* key;
        std::function<Json(const platform::Settings&)> bad;
        const char* reason;
        // Whether the paired tablet and the user's own item are still there.
        bool trusted, mine;
    };
    const std::vector<Case> cases{
        {"peers not data", "lm.trust.peers", [](const auto&) { return Json("peers"); }, "不是数据值", false, true},
        {"peers not an array", "lm.trust.peers", [&](const auto&) { return bytes("{\"a\":1}"); }, "不是 JSON 数组",
         false, true},
        {"one bad peer", "lm.trust.peers",
         [&](const auto& settings) {
             return withElement(settings, "lm.trust.peers", Json{{"deviceID", 5}});
         },
         "有 1 条记录读不懂", true, true},
        {"blocks not an array", "lm.trust.blocks", [&](const auto&) { return bytes("not json"); }, "不是 JSON 数组",
         true, true},
        {"items not JSON", "lm.shortcuts.customItems", [&](const auto&) { return bytes("not json"); }, "不是 JSON 数组",
         true, false},
        {"items not data", "lm.shortcuts.customItems", [](const auto&) { return Json(7); }, "不是数据值", true, false},
        {"one bad item", "lm.shortcuts.customItems",
         [&](const auto& settings) { return withElement(settings, "lm.shortcuts.customItems", Json("not an item")); },
         "有 1 项读不懂", true, true},
        {"bindings not a dictionary", "lm.shortcuts.bindings", [](const auto&) { return Json::array({1}); }, "不是字典",
         true, true},
        {"a binding not text", "lm.shortcuts.bindings",
         [](const auto&) {
             return Json{{"mine", 1}};
         },
         "有一项不是文本", true, true},
        {"an app list not a list", "lm.shortcuts.appLists",
         [](const auto&) {
             return Json{{"tag", "x"}};
         },
         "有一项不是文本列表", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stores s;
        TempHome home;
        const std::string path = home / "Library/Preferences/com.lumaro.mac.json";
        ASSERT_FALSE(goodDefaults(path, s).empty());
        {
            platform::FileSettings settings(path);
            settings.set(c.key, c.bad(settings));
        }
        const std::string original = platform::files::readFile(path).value_or("");

        platform::FileSettings settings(path);
        std::vector<std::string> lines;
        settings.reportTo([&](const std::string& line) { lines.push_back(line); });
        TrustStore trust(settings, s.notifications, s.clock);
        ShortcutsCenterController centre({s.clock, settings, nullptr, nullptr, nullptr, nullptr});
        centre.start();
        trust.trust("OTHER", "其他", "1111-2222-3333-4444", PeerRole::ipad);

        EXPECT_EQ(trust.isTrusted(kTablet, kTabletFingerprint), c.trusted);
        const auto items = centre.allItems();
        EXPECT_EQ(std::any_of(items.begin(), items.end(), [](const auto& item) { return item.id == "mine"; }), c.mine);
        const auto kept = damaged_files::keptCopies(path);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(platform::files::readFile(kept[0]), original);
        EXPECT_NE(platform::files::readFile(path), original) << "the change was not written";
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "⚠️ 读不了 " + path + "（" + c.key + " " + c.reason + "），原文件整份留在 " +
                                kept[0] + "，改用默认值");
    }
}

// The identity key: bytes of the wrong length, and an item that cannot be read at all (a FIFO,
// a folder, too large, no access), are moved aside whole and a new identity is made and kept,
// so tablets can pair again for good.
TEST(KeptFilesTest, ADamagedIdentityKeyIsKeptAndTheAppStillGreets) {
    auto good = platform::crypto::ed25519GeneratePrivateKey(platform::SystemRandom::shared());
    ASSERT_TRUE(good);
    const std::string goodBytes(good->begin(), good->end());
    for (const auto& damage : damaged_files::all()) {
        // An empty item is a missing one; a raw key has no version.
        if (damage.kind == Kind::empty || damage.kind == Kind::newerVersion) continue;
        SCOPED_TRACE(damage.name);
        LogCapture log;
        platform::FileSecretStore secrets(log.home() / "keychain");
        ASSERT_TRUE(secrets.store(DeviceIdentity::kKeychainService, DeviceIdentity::kSigningKeyAccount, *good));
        const std::string path = secrets.itemPath(DeviceIdentity::kKeychainService, DeviceIdentity::kSigningKeyAccount);
        platform::files::removeFile(path);
        damaged_files::make(damage.kind, path, goodBytes, {}, platform::FileSecretStore::kMaxItemBytes);
        const std::string original = damaged_files::fingerprint(path);

        // The app's start: the identity, then a greeting. The answer: whether the greeting
        // verifies, whether the key is kept, and the log.
        const auto start = [&] {
            platform::MemorySettings settings;
            DeviceIdentity identity(PeerRole::mac, "Mac", {settings, secrets, platform::SystemRandom::shared()});
            const auto hello = identity.makeHello();
            const bool verified = hello && DeviceIdentity::verifyHello(*hello);
            return std::string(verified ? "1" : "0") + (identity.isPersistent() ? "1" : "0") +
                   damaged_files::joined(log.lines());
        };
        const auto answer = damaged_files::needsAnotherUser(damage.kind)
                                ? damaged_files::asAnotherUser(log.home().path(), start)
                                : std::optional<std::string>(start());
        ASSERT_TRUE(answer) << "the identity could not be made as another user";
        const std::string said = answer->substr(2);
        const auto count = [&](const std::string& needle) {
            size_t n = 0;
            for (size_t at = said.find(needle); at != std::string::npos; at = said.find(needle, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(answer->at(0), '1') << "the greeting does not verify";

        const auto kept = damaged_files::keptCopies(path);
        ASSERT_EQ(kept.size(), 1u) << said;
        EXPECT_EQ(damaged_files::fingerprint(kept[0]), original);
        EXPECT_EQ(answer->at(1), '1') << "the new key was not stored";
        EXPECT_EQ(count("⇒ 原条目整份留在 " + kept[0] + "，换一把新签名密钥"), 1u) << said;
        EXPECT_EQ(count("原条目保持不动"), 0u) << said;
    }
}

}  // namespace
