/*
 * Feeds request bytes to HelperRequest::parse and checks what command and commandText make of the
 * result, then checks the text encodeReply gives back. Parse answers every input here with a JSON
 * object, so the lookups need no error path of their own: unreadable bytes end as an empty request
 * and thus as the unknown command. The encoder has a fallback of the same kind, a pair of empty
 * braces.
 */
#include <gtest/gtest.h>

#include "helper/HelperRequest.h"

namespace corvix {
namespace {

using nlohmann::json;

TEST(HelperRequestTest, ReadsTheCommandOfAJsonObject) {
    const struct {
        std::string bytes;
        HelperCommand command;
        // Empty when cmd is missing or is not a string; an empty or misspelt string still comes
        // back as text, though its command is unknown.
        std::optional<std::string> text;
    } rows[] = {
        {R"({"cmd":"status"})", HelperCommand::status, "status"},
        {R"({"cmd":"resume"})", HelperCommand::resume, "resume"},
        {"{ \"cmd\" : \"restart\" }\n", HelperCommand::restart, "restart"},
        {R"({"cmd":"status","extra":[1,2,{"x":null}]})", HelperCommand::status, "status"},
        {R"({"cmd":"Status"})", HelperCommand::unknown, "Status"},
        {R"({"cmd":"status "})", HelperCommand::unknown, "status "},
        {R"({"cmd":""})", HelperCommand::unknown, ""},
        {R"({"cmd":5})", HelperCommand::unknown, std::nullopt},
        {R"({"cmd":["status"]})", HelperCommand::unknown, std::nullopt},
        {R"({"CMD":"status"})", HelperCommand::unknown, std::nullopt},
        {"{}", HelperCommand::unknown, std::nullopt},
        // Not JSON objects: all an empty request.
        {"", HelperCommand::unknown, std::nullopt},
        {"status", HelperCommand::unknown, std::nullopt},
        {R"("status")", HelperCommand::unknown, std::nullopt},
        {R"([{"cmd":"status"}])", HelperCommand::unknown, std::nullopt},
        {"42", HelperCommand::unknown, std::nullopt},
        {R"({"cmd":"status")", HelperCommand::unknown, std::nullopt},
        {R"({"cmd":"status"} {"cmd":"restart"})", HelperCommand::unknown, std::nullopt},
        {std::string("{\"cmd\":\"st\xFF\"}"), HelperCommand::unknown, std::nullopt},
        {std::string("{\"cmd\":\"status\"}\0", 17), HelperCommand::unknown, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        const json request = HelperRequest::parse(row.bytes);
        EXPECT_TRUE(request.is_object());
        EXPECT_EQ(HelperRequest::command(request), row.command);
        EXPECT_EQ(HelperRequest::commandText(request), row.text);
    }
}

TEST(HelperRequestTest, OnlyTheFirstReadOfFourKilobytesCounts) {
    // A request that fits exactly is read; one byte more and it is cut, so it does not parse.
    const std::string head = R"({"cmd":"status")";
    // The head is 15 bytes, so maxBytes - 16 spaces and the closing brace bring the total to
    // maxBytes.
    std::string fits = head + std::string(HelperRequest::maxBytes - head.size() - 1, ' ') + "}";
    ASSERT_EQ(fits.size(), HelperRequest::maxBytes);
    EXPECT_EQ(HelperRequest::command(HelperRequest::parse(fits)), HelperCommand::status);

    // One more space makes maxBytes + 1 bytes, and the byte beyond the limit is the closing brace;
    // read whole, this would be a valid status request.
    std::string oversize = head + std::string(HelperRequest::maxBytes - head.size(), ' ') + "}";
    EXPECT_EQ(HelperRequest::parse(oversize), json::object());
}

TEST(HelperRequestTest, DeepNestingIsJustNotACommand) {
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    EXPECT_EQ(HelperRequest::parse(deep), json::object());
}

TEST(HelperRequestTest, RepliesAreCompactJson) {
    const json reply = {{"ok", true}, {"app", "running"}, {"pid", 4242}, {"helper", "1.2"}, {"hung", false}};
    const std::string text = HelperRequest::encodeReply(reply);
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
    EXPECT_EQ(json::parse(text), reply);
    // nlohmann::json keeps object keys sorted, so error comes out before ok although ok is written
    // first.
    EXPECT_EQ(HelperRequest::encodeReply({{"ok", false}, {"error", "unknown cmd"}}),
              R"({"error":"unknown cmd","ok":false})");
}

TEST(HelperRequestTest, AReplyThatCannotBeWrittenBecomesEmptyBraces) {
    // 0xC3 opens a two-byte UTF-8 sequence that never ends, which the library's default dump
    // answers with an exception.
    EXPECT_EQ(HelperRequest::encodeReply({{"error", std::string("bad \xC3")}}), "{}");
    EXPECT_EQ(HelperRequest::encodeReply(json::array()), "{}");
}

}  // namespace
}  // namespace corvix
