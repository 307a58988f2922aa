// Outside the root (src/app/) and the platform layer no code takes a process-wide instance
// through a `shared()` but where the allow-list next to this test says so: a service is made
// by the root and handed to its neighbours. A file that gains a take fails here, and so does
// one that lost a take its row still counts, so the list stays as short as the code.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace shared_accessors {

const std::filesystem::path kSource = LUMARO_SOURCE_DIR;

bool outsideTheRoot(const std::string& relative) {
    return relative.rfind("src/app/", 0) != 0 && relative.rfind("src/platform/", 0) != 0;
}

// Lines that name `shared()` as a word, comments left out.
int sharedLines(const std::filesystem::path& file) {
    const auto isWordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::ifstream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (const auto comment = line.find("//"); comment != std::string::npos) line.erase(comment);
        for (auto at = line.find("shared()"); at != std::string::npos; at = line.find("shared()", at + 1)) {
            if (at == 0 || !isWordCharacter(line[at - 1])) {
                ++count;
                break;
            }
        }
    }
    return count;
}

std::map<std::string, int> countedInTheTree() {
    std::map<std::string, int> counts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource / "src")) {
        if (!entry.is_regular_file()) continue;
        const auto extension = entry.path().extension();
        if (extension != ".cpp" && extension != ".h") continue;
        const std::string relative = entry.path().lexically_relative(kSource).generic_string();
        if (!outsideTheRoot(relative)) continue;
        if (const int count = sharedLines(entry.path())) counts[relative] = count;
    }
    return counts;
}

// "<count> <file>" a row; "#" begins a comment.
std::map<std::string, int> allowed() {
    std::ifstream in(kSource / "tests/app/shared-accessors.txt");
    EXPECT_TRUE(in) << "the allow-list is missing";
    std::map<std::string, int> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto comment = line.find('#'); comment != std::string::npos) line.erase(comment);
        std::istringstream fields(line);
        int count = 0;
        std::string file;
        if (!(fields >> count >> file)) continue;
        EXPECT_TRUE(rows.emplace(file, count).second) << file << " has two rows";
    }
    return rows;
}

TEST(SharedAccessorsTest, EveryTakeOutsideTheRootIsOnTheAllowList) {
    const auto tree = countedInTheTree();
    const auto rows = allowed();
    ASSERT_FALSE(tree.empty()) << "no source under " << kSource;
    for (const auto& [file, count] : tree) {
        const auto row = rows.find(file);
        const int allowedCount = row == rows.end() ? 0 : row->second;
        EXPECT_LE(count, allowedCount) << file << " takes a shared() instance on " << count
                                       << " lines where the allow-list lets it have " << allowedCount
                                       << ": hand the instance in from the root instead";
    }
}

TEST(SharedAccessorsTest, TheAllowListCountsNoTakeThatWent) {
    const auto tree = countedInTheTree();
    for (const auto& [file, count] : allowed()) {
        EXPECT_TRUE(outsideTheRoot(file)) << file << " is under the root and needs no row";
        const auto found = tree.find(file);
        const int inTree = found == tree.end() ? 0 : found->second;
        EXPECT_EQ(inTree, count) << file << ": the allow-list says " << count << ", the tree has " << inTree
                                 << ": trim its row";
    }
}

}  // namespace shared_accessors
