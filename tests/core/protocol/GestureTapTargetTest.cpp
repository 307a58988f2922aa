#include <gtest/gtest.h>

#include "core/protocol/GestureTapTarget.h"

namespace {

using T = GestureTapTarget;

TEST(GestureTapTargetTest, Parse) {
    struct Row {
        std::string text;
        GestureTapTarget expected;
    };
    // A row a line: the formatter would set apart the halves of a literal split to end an escape.
    // clang-format off
    const std::vector<Row> rows = {
        {"  key:36:1049088\n", {T::Key{36, 1048576}}},  // trimmed, globe bit cleared
        {"key:36", {}},
        {"key:36:0:1", {}},
        {"key::0", {}},
        {"key:36:", {}},
        {"key:70000:0", {}},
        {"Key:36:0", {}},
        {"key:+36:0", {T::Key{36, 0}}},
        {"key:-0:0", {T::Key{0, 0}}},
        {"key:-1:0", {}},
        {"key:65535:4294967295", {T::Key{65535, 0xFFFFFDFF}}},
        {"key:1:4294967296", {}},
        {"key: 1:0", {}},
        {"key:1:0x10", {}},
        {"key:+:0", {}},
        {"key:٣:0", {}},  // only ASCII digits
        {"shortcut:", {}},
        {"shortcut: 截图", {T::Shortcut{" 截图"}}},
        {"\u3000shortcut:Run\u00A0", {T::Shortcut{"Run"}}},  // Unicode white space
        {"shortcut:a:b", {T::Shortcut{"a:b"}}},
        {"", {}},
        {" \t\r\n", {}},
        {"default", {}},
        {"\xFF" "key:1:0", {}},
    };
    // clang-format on
    for (const Row& r : rows) {
        EXPECT_EQ(T::parse(r.text), r.expected) << r.text;
    }
    EXPECT_TRUE(T::parse("").isDefault());
    ASSERT_NE(T::parse("key:4:512").key(), nullptr);
    EXPECT_EQ(T::parse("key:4:512").key()->flags, 0u);
}

TEST(GestureTapTargetTest, Encode) {
    EXPECT_EQ(T::encodeKey(36, 1049088), "key:36:1049088");
    EXPECT_EQ(T::encodeShortcut("截图"), "shortcut:截图");
    EXPECT_EQ(T::parse(T::encodeShortcut("x")), (T{T::Shortcut{"x"}}));
}

}  // namespace
