/*
 * Checks the record kept for a blocked peer: the banner text it shows, and the JSON form in which
 * it is stored. Banner texts are compared for six termination reasons, and one record is read,
 * compared and written again.
 */
#include <gtest/gtest.h>

#include "platform/JsonWriter.h"
#include "trust/BlockedPeer.h"

namespace {

using nlohmann::json;
using Reason = SessionTerminationReason;

TEST(BlockedPeer, BannerIsTheMessageElseTheReasonText) {
    const std::pair<Reason, const char*> rows[] = {
        {Reason::kickedByHost, "Mac 主动断开了这连接"},
        {Reason::trustRevoked, "Mac 撤销了对这台 iPad 的信任"},
        {Reason::unverifiedPeer, "Mac 拒绝了未通过验证的设备"},
        {Reason::replacedByOtherClient, "另一台设备接管了这台 Mac"},
        {Reason::hostQuitting, "Mac 端已退出"},
        {Reason::tooManyAttempts, "配对码试错次数用尽"},
    };
    for (const auto& [reason, text] : rows) {
        SCOPED_TRACE(text);
        // An empty message selects the text for the reason, and any other message replaces it. The
        // parentheses keep the macro from splitting the braces at their commas.
        EXPECT_EQ((BlockedPeer{"A", reason, "", 0}).bannerText(), text);
        EXPECT_EQ((BlockedPeer{"A", reason, "自定义", 0}).bannerText(), "自定义");
    }
}

TEST(BlockedPeer, ReadsAndWritesTheStoredForm) {
    // The keys are deliberately out of order in the input; writing the record again yields them
    // sorted.
    auto read = BlockedPeer::fromJSON(json::parse(R"({"at":821692800.5,"message":"","reason":5,"deviceID":"X"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (BlockedPeer{"X", Reason::tooManyAttempts, "", 821692800.5}));
    EXPECT_EQ(platform::json::encode(read->toJSON()), R"({"at":821692800.5,"deviceID":"X","message":"","reason":5})");

    // All four keys are required, and a null message is not the same as an empty one. Reason 5 is
    // tooManyAttempts, while 6 matches no reason and refuses the record.
    const char* bad[] = {
        R"({"message":"","reason":5,"deviceID":"X"})", R"({"at":1,"reason":5,"deviceID":"X"})",
        R"({"at":1,"message":"","deviceID":"X"})",     R"({"at":1,"message":"","reason":6,"deviceID":"X"})",
        R"({"at":1,"message":"","reason":5})",         R"({"at":1,"message":null,"reason":5,"deviceID":"X"})",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(BlockedPeer::fromJSON(json::parse(text)).has_value());
    }
}

}  // namespace
