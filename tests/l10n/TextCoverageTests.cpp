#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "TextCoverage.h"

namespace {

using Shown = TextCoverage::ShownText;
using Row = LMEnglishTable::Row;

const std::vector<Shown> kFixtureTexts = {
    {"蓝牙", "net/Hub.h", 3},
    {"设备", "panel/Panel.cpp", 11},
    {"已配对 %@ 台设备", "panel/Panel.cpp", 12},
    {"前后有空格", "panel/Panel.cpp", 13},
    {"相邻片段", "panel/Panel.cpp", 14},
    {"注释之间", "panel/Panel.cpp", 16},
    {"引号\"反斜杠\\换行\n制表\t", "panel/Panel.cpp", 18},
    {"中文AA", "panel/Panel.cpp", 19},
    {"原样\\n\"不转义\"", "panel/Panel.cpp", 20},
    {"带前缀", "panel/Panel.cpp", 21},
    {"在字符与数字之后", "panel/Panel.cpp", 24},
    {"正在传输 %@%", "panel/Panel.cpp", 30},
    {"表里的", "panel/Panel.cpp", 34},
    {"表里相邻", "panel/Panel.cpp", 34},
};

const std::vector<Row> kFixtureRows = {
    {"蓝牙", "Bluetooth"},
    {"设备", "Device"},
    {"已配对 %@ 台设备", "%@ devices paired"},
    {"前后有空格", "Spaces around"},
    {"相邻片段", "Adjacent pieces"},
    {"注释之间", "Between comments"},
    {"引号\"反斜杠\\换行\n制表\t", "Quote\"backslash\\line\ntab\t"},
    {"中文AA", "ChineseAA"},
    {"原样\\n\"不转义\"", "As is\\n\"unescaped\""},
    {"带前缀", "With prefix"},
    {"在字符与数字之后", "After a character and a number"},
    {"正在传输 %@%", "Transmitting %@%"},
    {"表里的", "From a table"},
    {"表里相邻", "Adjacent in a table"},
};

TEST(TextCoverage, FindsEveryLiteralTextInTheTree) {
    const auto found = TextCoverage::findInTree(LUMARO_COVERAGE_FIXTURE_DIR);
    EXPECT_EQ(found, kFixtureTexts);
}

TEST(TextCoverage, FindsEveryLookupThroughAnExpression) {
    const std::vector<Shown> expected = {
        {"std::string_view text", "panel/Panel.cpp", 5},
        {"name", "panel/Panel.cpp", 25},
        {"std::string(\"拼接\") + name", "panel/Panel.cpp", 26},
        {"\"拼接的开头\" + name", "panel/Panel.cpp", 27},
        {"kNames[i]", "panel/Panel.cpp", 37},
        {"choose(flag, \"甲\", \"乙\")", "panel/Panel.cpp", 37},
    };
    EXPECT_EQ(TextCoverage::findIndirectInTree(LUMARO_COVERAGE_FIXTURE_DIR), expected);
}

TEST(TextCoverage, PassesWhenEveryTextHasARow) {
    const auto report = TextCoverage::check(kFixtureTexts, kFixtureRows);
    EXPECT_TRUE(report.ok()) << report.describe();
}

TEST(TextCoverage, ListsEachTextWhoseRowWasRemoved) {
    for (size_t removed = 0; removed < kFixtureRows.size(); ++removed) {
        std::vector<Row> rows = kFixtureRows;
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(removed));
        const auto report = TextCoverage::check(kFixtureTexts, rows);
        ASSERT_EQ(report.missing.size(), 1u);
        EXPECT_EQ(report.missing[0].first, kFixtureRows[removed].key);
        EXPECT_TRUE(report.badRows.empty());
    }
}

TEST(TextCoverage, ReportsEveryPlaceOfAMissingTextReadyToPaste) {
    const std::vector<Shown> texts = {{"第一", "a.cpp", 1}, {"说\"好\"\n", "a.cpp", 2}, {"第一", "b.cpp", 7}};
    const auto report = TextCoverage::check(texts, std::vector<Row>{});
    ASSERT_EQ(report.missing.size(), 2u);
    EXPECT_EQ(report.missing[0].second, (std::vector<std::string>{"a.cpp:1", "b.cpp:7"}));
    EXPECT_EQ(report.describe(),
              "2 shown text(s) without an English row:\n"
              "    {\"第一\", \"\"},  // a.cpp:1 b.cpp:7\n"
              "    {\"说\\\"好\\\"\\n\", \"\"},  // a.cpp:2\n");
}

TEST(TextCoverage, RowsMustKeepTheirKeysPlaceholdersAndLineBreaks) {
    struct Case {
        Row row;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{"正在下载 v%@ · %d%%", "Downloading v%@ · %d%%"}, true},
        {{"正在下载 v%@ · %d%%", "Downloading v%@ · %d%"}, false},
        {{"正在下载 v%@ · %d%%", "%d%% of v%@"}, false},
        {{"%@ 和 %d", "%@ and %@"}, false},
        {{"%@ 字", "Characters"}, false},
        {{"字", "%@ characters"}, false},
        {{"耗时 %.1f 秒，共 %lld 次", "took %.1f s, %lld times"}, true},
        {{"耗时 %.1f 秒，共 %lld 次", "%lld times in %.1f s"}, false},
        {{"第一行\n第二行", "First line\nsecond line"}, true},
        {{"第一行\n第二行", "First line, second line"}, false},
        {{"\\n 两个字符", "\\n two characters"}, true},
        {{"取消", ""}, false},
        // The one log line whose English reorders its placeholders; dropping one still fails.
        {{"快捷指令中心：test 跑完「%@」（kind=%@）耗时 %.2fs",
          "Quick Command Center: It took %.2fs to complete test \"%@\" (kind=%@)"},
         true},
        {{"快捷指令中心：test 跑完「%@」（kind=%@）耗时 %.2fs",
          "Quick Command Center: It took %.2fs to complete test \"%@\""},
         false},
    };
    for (const auto& c : cases) {
        const auto report = TextCoverage::check({}, std::vector<Row>{c.row});
        EXPECT_EQ(report.ok(), c.ok) << c.row.key << " → " << c.row.english << "\n" << report.describe();
    }
}

TEST(TextCoverage, PlaceholdersAreReadLeftToRight) {
    EXPECT_EQ(TextCoverage::placeholders("v%@ · %d%%"), (std::vector<std::string>{"%@", "%d", "%%"}));
    EXPECT_EQ(TextCoverage::placeholders("%%d %@% %lld %.2f %.3f %s"),
              (std::vector<std::string>{"%%", "%@", "%lld", "%.2f"}));
}

// Every fixed text in the program's own sources has its English row, and every row keeps its
// key's placeholders. On failure the report lists the rows to add.
TEST(TextCoverage, ProgramSourcesAreCovered) {
    const auto found = TextCoverage::findInTree(LUMARO_SOURCE_DIR);
    // Guards against scanning the wrong folder and passing on nothing.
    const auto has = [&found](std::string_view text) {
        return std::any_of(found.begin(), found.end(), [text](const Shown& shown) { return shown.text == text; });
    };
    EXPECT_TRUE(has("跟随系统"));
    EXPECT_TRUE(has("简体中文"));
    const auto report = TextCoverage::check(found, LMEnglishTable::rows());
    EXPECT_TRUE(report.ok()) << report.describe();
}

// Removing a row lists its text at the place that shows it, whether the text is a literal
// argument of the lookup or a catalogue row marked with LMShown.
TEST(TextCoverage, ProgramSourcesFailWithoutARow) {
    struct Case {
        std::string_view key;
        std::string_view file;
    };
    const Case cases[] = {
        {"简体中文", "l10n/LMLanguage.cpp"},
        {"左上 1/4", "touchbar/wire/TouchBarCommand.cpp"},
        {"填充与排列", "touchbar/wire/TouchBarCommand.cpp"},
        {"QQ音乐", "touchbar/wire/TouchBarCommand.cpp"},
    };
    const auto found = TextCoverage::findInTree(LUMARO_SOURCE_DIR);
    for (const Case& c : cases) {
        std::vector<Row> rows;
        for (const auto& row : LMEnglishTable::rows()) {
            if (row.key != c.key) rows.push_back(row);
        }
        const auto report = TextCoverage::check(found, rows);
        ASSERT_EQ(report.missing.size(), 1u) << c.key << "\n" << report.describe();
        EXPECT_EQ(report.missing[0].first, c.key);
        ASSERT_EQ(report.missing[0].second.size(), 1u) << c.key;
        EXPECT_TRUE(report.missing[0].second[0].starts_with(std::string(c.file) + ":")) << report.missing[0].second[0];
    }
}

// Lookups whose text comes through an expression, which the scan cannot read. Each is listed
// with where its texts get their rows; a new one fails below until its fixed texts are marked
// with LMShown, or it is found to carry only data, and it is added here.
const std::set<std::pair<std::string, std::string>> kKnownIndirectLookups = {
    // Catalogue rows, every text marked with LMShown.
    {"touchbar/wire/TouchBarCommand.cpp", "tileRow(action).name"},
    {"touchbar/wire/TouchBarCommand.cpp", "tileRow(action).group"},
    {"touchbar/wire/TouchBarCommand.cpp", "row.name"},
    {"core/smartpanel/SmartPanelProfile.cpp", "rowOf(*this).title"},
    {"core/smartpanel/SmartAppKey.cpp", "row.displayName"},

    // The audio forwarder's status line, every format marked with LMShown.
    {"audio/MacAudioForwarder.cpp", "statusFormat_"},
    // A tablet's model or role name and its app version: data, no row.
    {"trust/MacPairingPromptModel.cpp", "subtitle"},

    // The transfer window: its title, menu and consent card, every text marked with LMShown;
    // the store's note, whose fixed texts are marked where they are noted.
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::title"},
    {"ui/transfer/qt/TransferPanel.cpp", "card.heading"},
    {"ui/transfer/qt/TransferPanel.cpp", "*card.question"},
    {"ui/transfer/qt/TransferPanel.cpp", "card.declineLabel"},
    {"ui/transfer/qt/TransferPanel.cpp", "card.acceptLabel"},
    {"ui/transfer/qt/TransferPanel.cpp", "text"},
    {"ui/transfer/qt/TransferPanel.cpp", "entry.title"},
    {"ui/transfer/MacTransferWindow.cpp", "status"},
    // The online line when nobody is online, marked with LMShown.
    {"ui/transfer/MacTransferWindow.cpp", "nobodyOnline"},
    {"ui/transfer/MacTransferWindow.h", "nobodyOnline"},
    // The transcript and reader: message texts and file names (data; the history sync's
    // placeholders have rows), and labels marked with LMShown where they are made.
    {"ui/transfer/TransferReader.cpp", "reading->text().value_or(\"\")"},
    {"ui/transfer/TransferReader.cpp", "copyFeedback() ? copiedLabel : copyLabel"},
    {"ui/transfer/TransferTranscript.cpp", "file.name"},
    {"ui/transfer/qt/ReaderCard.cpp", "TransferReader::title"},
    {"ui/transfer/qt/SelectionBar.cpp", "chips[i].title"},
    {"ui/transfer/qt/TranscriptWidgets.cpp", "text"},
    {"ui/transfer/TransferTranscript.cpp", "*text"},
    // What a screen reader hears in the transfer window: names marked with LMShown where
    // they are declared.
    {"ui/transfer/TransferTranscript.cpp", "pictureName"},
    {"ui/transfer/qt/TranscriptView.cpp", "TransferTranscript::listName"},
    {"ui/transfer/TransferTranscript.cpp", "item.fromMe ? sentNoSize : receivedNoSize"},
    {"ui/transfer/TransferTranscript.cpp", "item.fromMe ? sentName : receivedName"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "kCardName"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "kCloseName"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "kBackName"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "kForwardName"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "player_.isPlaying().get() ? kPauseName : kPlayName"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "kSliderName"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::fieldName"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::pasteName"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::attachName"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::trayName"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::removeName"},
    {"ui/transfer/qt/ReaderCard.cpp", "TransferReader::closeName"},
    {"ui/transfer/qt/ReaderCard.cpp", "TransferReader::closeHelp"},
    {"ui/transfer/qt/ReaderCard.cpp", "TransferReader::bodyName"},
    {"ui/transfer/TransferTranscript.cpp", "kind"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::gripName"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::menuName"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::inboxName"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::closeName"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::progressName"},
    // The selection editor holds the bubble's own message text: data, no row.
    {"ui/transfer/qt/TranscriptView.cpp", "text->text"},
    {"ui/transfer/qt/TranscriptWidgets.cpp", "TransferTranscript::noPreview"},
    {"ui/transfer/qt/TranscriptWidgets.cpp", "TransferTranscript::fullTextLink"},
    {"ui/transfer/qt/TranscriptView.cpp", "entry.title"},
    {"ui/transfer/qt/TranscriptView.cpp", "TransferTranscript::emptyHint"},
    {"ui/transfer/qt/TranscriptView.cpp", "TransferTranscript::emptyFolderHint"},
    // The composer's field and button, marked with LMShown; a tile's file name and the audio
    // card's title and clock are data.
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::placeholder"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::sendLabel"},
    {"ui/transfer/qt/ComposerView.cpp", "attachment_.name"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "title_"},
    {"ui/transfer/qt/AudioPlayerCard.cpp", "player_.timeText()"},
    // The header's and the composer's tooltips and the file dialog's title and button, marked
    // with LMShown.
    {"ui/transfer/qt/TransferPanel.cpp", "help"},
    {"ui/transfer/qt/ComposerView.cpp", "help"},
    // The transfer window's help texts, looked up again when the language changes.
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::pasteHelp"},
    {"ui/transfer/qt/ComposerView.cpp", "TransferComposer::attachHelp"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::inboxHelp"},
    {"ui/transfer/qt/TransferPanel.cpp", "MacTransferWindow::closeHelp"},
    {"ui/transfer/TransferComposer.cpp", "pickerPrompt"},
    {"ui/transfer/TransferComposer.cpp", "pickerMessage"},
    // The transcript's weekday labels, every format marked with LMShown.
    {"transfer/TransferPresentation.cpp", "weekdays[index]"},
    // The panel's picker titles, every one marked with LMShown where the options are built.
    {"ui/panel/PanelSegments.h", "option.title"},
    // The link label the hub gives, already looked up there ("USB", "Wi-Fi", "蓝牙").
    {"ui/panel/PanelDevices.cpp", "state_.transportLabel"},
    // The display link's text, every fixed one marked with LMShown where it is made.
    {"ui/panel/PanelSettings.cpp", "state_.linkDetail"},
    // A rejected tablet's own name (data) and the reason the coordinator looked up.
    {"ui/panel/PanelPairing.cpp", "platform::shownName(name)"},
    {"ui/panel/PanelPairing.cpp", "reason"},
};

TEST(TextCoverage, ProgramLooksUpNoUnknownTextThroughAnExpression) {
    std::string unknown;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& call : TextCoverage::findIndirectInTree(LUMARO_SOURCE_DIR)) {
        // Where the lookup itself is declared and defined.
        if (call.file == "l10n/LMText.h" || call.file == "l10n/LMText.cpp") continue;
        seen.insert({call.file, call.text});
        if (!kKnownIndirectLookups.count({call.file, call.text})) {
            unknown += "    " + call.file + ":" + std::to_string(call.line) + " " + call.text + "\n";
        }
    }
    EXPECT_TRUE(unknown.empty())
        << "texts looked up through an expression: mark their fixed texts with LMShown (or make "
           "sure they carry only data), then add them to kKnownIndirectLookups\n"
        << unknown;
    for (const auto& known : kKnownIndirectLookups) {
        EXPECT_TRUE(seen.count(known)) << "no longer in the sources: " << known.first << " " << known.second;
    }
}

}  // namespace
