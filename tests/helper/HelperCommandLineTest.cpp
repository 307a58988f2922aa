/*
 * Pins down how the helper reads its command line and how it words its answers. parse() turns an
 * argv into an action plus, for a refusal, the argument to blame; the text functions are checked
 * on their own, in English and in Chinese.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/HelperCommandLine.h"

namespace corvix {
namespace {

// The helper takes no option of its own besides the usage and the version; anything else is
// refused before it opens its log or a port.
TEST(HelperCommandLineTest, HelpAndVersionAnswerAndAnythingElseIsRefused) {
    using Action = HelperCommandLine::Action;
    // Help wins even after an unknown argument. Otherwise the first argument is the one refused,
    // and a plain word such as "serve" is no command either.
    const struct {
        std::vector<const char*> arguments;
        Action action;
        std::string refused;
    } rows[] = {
        {{}, Action::serve, ""},
        {{"--help"}, Action::help, ""},
        {{"-h"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"-v"}, Action::version, ""},
        {{"--bogus"}, Action::refuse, "--bogus"},
        {{"--bogus", "-h"}, Action::help, ""},
        {{"serve", "now"}, Action::refuse, "serve"},
    };
    for (const auto& row : rows) {
        // The program name takes argv[0], as in main(). No null pointer closes the array, so
        // parse() has to stay within the count.
        std::vector<const char*> argv{"CorvixHelper"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        const auto parsed = HelperCommandLine::parse(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(parsed.action, row.action) << (row.arguments.empty() ? "" : row.arguments[0]);
        EXPECT_EQ(parsed.argument, row.refused);
    }
    EXPECT_EQ(HelperCommandLine::versionLine("0.1.0+git20261219.153012.7bee399"),
              "CorvixHelper 0.1.0+git20261219.153012.7bee399");
    EXPECT_EQ(HelperCommandLine::refusalLine("-x", true),
              "CorvixHelper: unknown argument \"-x\" (CorvixHelper --help lists the options)");
    EXPECT_EQ(HelperCommandLine::refusalLine("-x", false),
              "CorvixHelper：不认识的参数「-x」（CorvixHelper --help 列出可用的选项）");
    // rfind with position 0 tests the beginning only, leaving the list of options free to change.
    EXPECT_EQ(HelperCommandLine::usage(true).rfind("Usage: CorvixHelper [option]\n", 0), 0u);
    EXPECT_EQ(HelperCommandLine::usage(false).rfind("用法：CorvixHelper [选项]\n", 0), 0u);
}

}  // namespace
}  // namespace corvix
