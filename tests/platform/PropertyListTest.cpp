#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/PropertyList.h"

namespace {

using nlohmann::json;
namespace plist = platform::plist;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

const std::string kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

TEST(PropertyListWrite, DictionaryAsXmlWithSortedKeysAndEscapedText) {
    const json value = {{"Name", "a<b&c>"}, {"Count", 59871}, {"On", true}, {"List", json::array({1, "x"})}};
    const std::string expected = kXmlHead +
                                 "<dict>\n"
                                 "\t<key>Count</key>\n"
                                 "\t<integer>59871</integer>\n"
                                 "\t<key>List</key>\n"
                                 "\t<array>\n"
                                 "\t\t<integer>1</integer>\n"
                                 "\t\t<string>x</string>\n"
                                 "\t</array>\n"
                                 "\t<key>Name</key>\n"
                                 "\t<string>a&lt;b&amp;c&gt;</string>\n"
                                 "\t<key>On</key>\n"
                                 "\t<true/>\n"
                                 "</dict>\n"
                                 "</plist>\n";
    EXPECT_EQ(plist::writeXml(value), expected);
}

TEST(PropertyListWrite, RefusesWhatAPropertyListCannotHold) {
    EXPECT_FALSE(plist::writeXml(json{{"a", nullptr}}));
    EXPECT_FALSE(plist::writeXml(json{{"a", -1}}));
    EXPECT_FALSE(plist::writeXml(json{{"a", std::string("x\0y", 3)}}));
    json deep = 1;
    for (int i = 0; i <= plist::kMaxDepth + 1; ++i) deep = json::array({deep});
    EXPECT_FALSE(plist::writeXml(deep));
}

TEST(PropertyListRead, XmlOfEveryKind) {
    const std::string text = kXmlHead +
                             "<dict><key>s</key><string>USB</string>"
                             "<key>i</key><integer>42</integer>"
                             "<key>n</key><integer>-1</integer>"
                             "<key>r</key><real>1.5</real>"
                             "<key>t</key><true/><key>f</key><false/>"
                             "<key>d</key><data>AAEC</data>"
                             "<key>a</key><array><dict/></array></dict></plist>";
    const auto value = plist::read(bytesOf(text));
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["s"], "USB");
    EXPECT_EQ((*value)["i"], 42);
    EXPECT_EQ((*value)["n"], -1);
    EXPECT_EQ((*value)["r"], 1.5);
    EXPECT_EQ((*value)["t"], true);
    EXPECT_EQ((*value)["f"], false);
    EXPECT_EQ((*value)["d"], json::binary({0, 1, 2}));
    EXPECT_EQ((*value)["a"], json::array({json::object()}));
}

// {"a": 1} in the binary form, laid out by hand: three objects, one-byte offsets and refs.
const std::vector<uint8_t> kBinaryDict = {
    'b',  'p',  'l',  'i', 's', 't', '0', '0',  //
    0xD1, 0x01, 0x02,                           // 8: dict of one entry, key ref 1, value ref 2
    0x51, 'a',                                  // 11: ascii "a"
    0x10, 0x01,                                 // 13: int 1
    0x08, 0x0B, 0x0D,                           // 15: offset table
    0,    0,    0,    0,   0,   0,   1,   1,    // trailer: offset size 1, ref size 1
    0,    0,    0,    0,   0,   0,   0,   3,    // 3 objects
    0,    0,    0,    0,   0,   0,   0,   0,    // root 0
    0,    0,    0,    0,   0,   0,   0,   15,   // offset table at 15
};

TEST(PropertyListRead, BinaryForm) { EXPECT_EQ(plist::read(kBinaryDict), (json{{"a", 1}})); }

// A binary list of `count` objects where object i is an array of the objects that `refs(i)`
// names and the last is an empty array; four-byte offsets and refs.
std::vector<uint8_t> binaryArrays(uint32_t count, const std::function<std::vector<uint32_t>(uint32_t)>& refs) {
    std::vector<uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    const auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    };
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        const auto children = refs(i);
        out.push_back(static_cast<uint8_t>(0xA0 | children.size()));
        for (uint32_t child : children) put32(child);
    }
    const auto table = static_cast<uint32_t>(out.size());
    for (uint32_t offset : offsets) put32(offset);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 4, 4});
    for (uint64_t v : {uint64_t{count}, uint64_t{0}, uint64_t{table}}) {
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    }
    return out;
}

TEST(PropertyListRead, RefusesHostileBinaryShapes) {
    const auto chain = [](uint32_t count) {
        return [count](uint32_t i) { return i + 1 < count ? std::vector<uint32_t>{i + 1} : std::vector<uint32_t>{}; };
    };
    EXPECT_TRUE(plist::read(binaryArrays(plist::kMaxDepth, chain(plist::kMaxDepth))));
    // Deep enough to overflow the stack of a recursive parser, yet well under the size cap.
    EXPECT_FALSE(plist::read(binaryArrays(100'000, chain(100'000))));
    EXPECT_FALSE(plist::read(binaryArrays(plist::kMaxDepth + 1, chain(plist::kMaxDepth + 1))));
    // Each level references the next twice: 2^24 nodes once expanded, from a few hundred bytes.
    EXPECT_FALSE(plist::read(binaryArrays(24, [](uint32_t i) {
        return i + 1 < 24 ? std::vector<uint32_t>{i + 1, i + 1} : std::vector<uint32_t>{};
    })));
    EXPECT_FALSE(plist::read(binaryArrays(2, [](uint32_t i) {
        return std::vector<uint32_t>{1 - i};  // a cycle
    })));
    EXPECT_FALSE(plist::read(binaryArrays(2, [](uint32_t) {
        return std::vector<uint32_t>{7};  // a reference past the last object
    })));
    auto badTable = kBinaryDict;
    badTable[badTable.size() - 1] = 200;
    EXPECT_FALSE(plist::read(badTable));
}

// This libplist keeps a NUL inside a text and then asserts when the text is read back.
TEST(PropertyListRead, RefusesTextsWithANulCharacter) {
    const std::string inString =
        kXmlHead + "<dict><key>k</key><string>a" + std::string(1, '\0') + "b</string></dict></plist>";
    const std::string inKey =
        kXmlHead + "<dict><key>k" + std::string(1, '\0') + "</key><string>v</string></dict></plist>";
    EXPECT_FALSE(plist::read(bytesOf(inString)));
    EXPECT_FALSE(plist::read(bytesOf(inKey)));

    auto binaryKey = kBinaryDict;
    binaryKey[12] = 0;  // the key "a" becomes a NUL
    EXPECT_FALSE(plist::read(binaryKey));
    auto wide = kBinaryDict;  // the key as one UTF-16 unit 0x0000, at the cost of the int
    wide[11] = 0x61;
    wide[12] = 0;
    wide[13] = 0;
    EXPECT_FALSE(plist::read(wide));
}

TEST(PropertyListRead, RefusesDeepXmlOversizeAndNoise) {
    std::string deep = kXmlHead;
    for (int i = 0; i <= plist::kMaxDepth; ++i) deep += "<array>";
    for (int i = 0; i <= plist::kMaxDepth; ++i) deep += "</array>";
    deep += "</plist>";
    EXPECT_FALSE(plist::read(bytesOf(deep)));

    const std::string small = kXmlHead + "<dict/></plist>";
    EXPECT_TRUE(plist::read(bytesOf(small)));
    EXPECT_FALSE(plist::read(bytesOf(small), small.size() - 1));
    EXPECT_FALSE(plist::read({}));
    EXPECT_FALSE(plist::read(bytesOf("not a property list")));
}

// Each row opens an array and hides a closing tag in markup that the parser skips; a count
// that does not skip it as the parser does sees no nesting at all.
TEST(PropertyListRead, NestingHiddenFromANaiveCountIsStillCounted) {
    struct Row {
        const char* name;
        std::string level;
    };
    const std::vector<Row> rows = {
        {"comment", "<array><!--</array>-->"},
        {"processing instruction with a quoted end", "<array><?x \"?></array>\"?>"},
        {"quoted attribute", "<array a=\"</array>\">"},
        {"attribute that looks like an empty tag", "<array a=\"/>\">"},
        {"CDATA section", "<array><string><![CDATA[</array>]]></string>"},
        {"DOCTYPE with a quoted id", "<array><!DOCTYPE x \"</array>\">"},
        {"DOCTYPE with an internal subset", "<array><!DOCTYPE x [</array>]>"},
    };
    // `levels` hiding levels and a plain innermost array, all closed.
    const auto nested = [](const std::string& level, int levels) {
        std::string text = kXmlHead;
        for (int i = 0; i < levels; ++i) text += level;
        text += "<array>";
        for (int i = 0; i <= levels; ++i) text += "</array>";
        return text + "</plist>";
    };
    for (const Row& row : rows) {
        EXPECT_TRUE(plist::read(bytesOf(nested(row.level, plist::kMaxDepth - 1)))) << row.name;
        EXPECT_FALSE(plist::read(bytesOf(nested(row.level, plist::kMaxDepth)))) << row.name;
    }
    std::string many = kXmlHead;
    for (int i = 0; i < 30'000; ++i) many += "<array><!--</array>-->";
    EXPECT_FALSE(plist::read(bytesOf(many + "</plist>")));
}

TEST(PropertyListRead, CommentsCdataAndDeclarationsInAnEverydayReply) {
    const std::string reply = kXmlHead +
                              "<!-- listing -->"
                              "<dict><?note a?><key>s</key><string>a<![CDATA[<b>]]>c</string>"
                              "<!--x--><key>a</key><array a=\"1\"><integer>1</integer></array>"
                              "</dict></plist>";
    EXPECT_EQ(plist::read(bytesOf(reply)), (json{{"s", "a<b>c"}, {"a", json::array({1})}}));

    // Markup that never ends, and declarations that the parser refuses as well.
    for (const std::string tail :
         {"<!-- open", "<?x open", "<![CDATA[ open", "<!DOCTYPE x [ ", "<!ENTITY x \"y\">", "<array a=\"open>"}) {
        EXPECT_FALSE(plist::read(bytesOf(kXmlHead + "<dict/>" + tail + "</plist>"))) << tail;
    }
}

}  // namespace
