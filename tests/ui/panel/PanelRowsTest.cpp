#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/panel/PanelRows.h"

namespace {

using panel::reconcileRows;

// A row as cheap as a number: what it shows lives in the world's table, and every call the
// reconciler makes is written down.
struct World {
    struct Row {
        std::string key, shape, text;
        bool alive = true;
    };
    struct Wanted {
        std::string key, shape, text;
    };
    std::vector<Row> rows;
    std::vector<std::string> calls;

    int add(std::string key, std::string shape, std::string text) {
        rows.push_back({std::move(key), std::move(shape), std::move(text)});
        return int(rows.size()) - 1;
    }
    std::string key(int row) const { return rows[size_t(row)].key; }
    int make(const Wanted& want) { return add(want.key, want.shape, want.text); }
    bool keep(int shown, int made) {
        if (rows[size_t(shown)].shape != rows[size_t(made)].shape) return false;
        rows[size_t(shown)].text = rows[size_t(made)].text;
        calls.push_back("keep " + std::to_string(shown));
        return true;
    }
    void drop(int made) { rows[size_t(made)].alive = false; }
    void retire(int shown) {
        rows[size_t(shown)].alive = false;
        calls.push_back("retire " + std::to_string(shown));
    }
    void order(const std::vector<int>& now) {
        std::string s = "order";
        for (int r : now) s += " " + std::to_string(r);
        calls.push_back(s);
    }
};

class PanelRowsTest : public ::testing::Test {
protected:
    // Shows `wanted` on an empty slot, as the first redraw does.
    std::vector<int> showFirst(const std::vector<World::Wanted>& wanted) {
        shown_ = reconcileRows(std::vector<int>{}, wanted, false, world_).rows;
        world_.calls.clear();
        return shown_;
    }
    panel::RowPass<int> redraw(const std::vector<World::Wanted>& wanted, bool held = false) {
        auto pass = reconcileRows(shown_, wanted, held, world_);
        shown_ = pass.rows;
        return pass;
    }
    std::vector<std::string> keys(const std::vector<int>& rows) const {
        std::vector<std::string> k;
        for (int r : rows) k.push_back(world_.key(r));
        return k;
    }
    std::string text(int row) const { return world_.rows[size_t(row)].text; }
    bool alive(int row) const { return world_.rows[size_t(row)].alive; }

    World world_;
    std::vector<int> shown_;
};

// A redraw that only changes what rows show keeps every row (and so its focus, hover and a
// press in progress), in place, with the new text.
TEST_F(PanelRowsTest, AnUpdateKeepsTheSameRowsAndOnlyChangesWhatTheyShow) {
    const auto before = showFirst({{"a", "label", "one"}, {"b", "button", "two"}});
    const auto pass = redraw({{"a", "label", "uno"}, {"b", "button", "dos"}});
    EXPECT_EQ(pass.rows, before);
    EXPECT_FALSE(pass.changed);
    EXPECT_FALSE(pass.behind);
    EXPECT_EQ(text(before[0]), "uno");
    EXPECT_EQ(text(before[1]), "dos");
    EXPECT_EQ(world_.calls, (std::vector<std::string>{"keep 0", "keep 1"}));
    // The rows made only to compare with are dropped, never shown.
    for (size_t r = 2; r < world_.rows.size(); ++r) EXPECT_FALSE(alive(int(r))) << r;
}

// Rows that come, go or move: the rows that stay are the same rows, and the slot is put in
// order only where the order changed.
TEST_F(PanelRowsTest, InsertRemoveAndMoveKeepTheRowsThatStay) {
    struct Case {
        const char* name;
        std::vector<std::string> before, after;
        bool orders;  // the slot's order is set again
    };
    const Case cases[] = {
        {"insert in the middle", {"a", "c"}, {"a", "b", "c"}, true},
        {"insert at the end", {"a", "b"}, {"a", "b", "c"}, true},
        {"remove from the middle", {"a", "b", "c"}, {"a", "c"}, false},
        {"move the last to the front", {"a", "b", "c"}, {"c", "a", "b"}, true},
        {"swap two", {"a", "b"}, {"b", "a"}, true},
        {"all go", {"a", "b"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world_ = {};
        std::vector<World::Wanted> before, after;
        for (const auto& k : c.before) before.push_back({k, "row", k});
        for (const auto& k : c.after) after.push_back({k, "row", k + "'"});
        const auto first = showFirst(before);
        const auto pass = redraw(after);
        EXPECT_EQ(keys(pass.rows), c.after);
        EXPECT_TRUE(pass.changed);
        for (size_t i = 0; i < c.before.size(); ++i) {
            const auto it = std::find(c.after.begin(), c.after.end(), c.before[i]);
            const bool stays = it != c.after.end();
            EXPECT_EQ(alive(first[i]), stays) << c.before[i];
            if (stays) EXPECT_EQ(pass.rows[size_t(it - c.after.begin())], first[i]) << c.before[i];
        }
        for (int r : pass.rows) {
            EXPECT_TRUE(alive(r));
            EXPECT_EQ(text(r), world_.key(r) + "'");
        }
        const bool ordered = !world_.calls.empty() && world_.calls.back().rfind("order", 0) == 0;
        EXPECT_EQ(ordered, c.orders);
    }
}

// A row whose key changes (a phase of another kind) or whose shape changes under the same key
// (a button that came) is made anew in its place; its neighbours stay.
TEST_F(PanelRowsTest, AChangedKindOrShapeMakesTheRowAnewInItsPlace) {
    const auto first = showFirst({{"head", "label", "h"}, {"phase:1", "waiting", "w"}, {"tail", "label", "t"}});
    auto pass = redraw({{"head", "label", "h"}, {"phase:2", "waiting", "w"}, {"tail", "label", "t"}});
    EXPECT_EQ(keys(pass.rows), (std::vector<std::string>{"head", "phase:2", "tail"}));
    EXPECT_FALSE(alive(first[1]));
    EXPECT_NE(pass.rows[1], first[1]);
    EXPECT_EQ(pass.rows[0], first[0]);
    EXPECT_EQ(pass.rows[2], first[2]);

    const int phase = pass.rows[1];
    pass = redraw({{"head", "label", "h"}, {"phase:2", "waiting+button", "w"}, {"tail", "label", "t"}});
    EXPECT_TRUE(pass.changed);
    EXPECT_FALSE(alive(phase));
    EXPECT_NE(pass.rows[1], phase);
    EXPECT_EQ(world_.rows[size_t(pass.rows[1])].shape, "waiting+button");
    EXPECT_EQ(pass.rows[0], first[0]);
    EXPECT_EQ(pass.rows[2], first[2]);
}

// Keys that repeat pair up in order: the first shown with the first wanted.
TEST_F(PanelRowsTest, RepeatedKeysPairUpInOrder) {
    const auto first = showFirst({{"x", "row", "1"}, {"x", "row", "2"}});
    auto pass = redraw({{"x", "row", "1'"}, {"x", "row", "2'"}});
    EXPECT_EQ(pass.rows, first);
    EXPECT_FALSE(pass.changed);
    EXPECT_EQ(text(first[0]), "1'");
    EXPECT_EQ(text(first[1]), "2'");

    pass = redraw({{"x", "row", "only"}});
    EXPECT_EQ(pass.rows, std::vector<int>{first[0]});
    EXPECT_FALSE(alive(first[1]));
    EXPECT_EQ(text(first[0]), "only");
}

// Under a held mouse button nothing comes, goes, moves or is made anew, so the release lands
// on the row the press began on; rows of the same shape still show what is new, and the pass
// says it fell behind so the release redraws.
TEST_F(PanelRowsTest, UnderAHeldButtonOnlyUpdatesInPlaceHappen) {
    const auto first = showFirst({{"a", "row", "a"}, {"b", "row", "b"}, {"c", "row", "c"}});
    const auto pass =
        redraw({{"c", "row", "c'"}, {"a", "row+button", "a'"}, {"new", "row", "n"}, {"b", "row", "b'"}}, true);
    EXPECT_TRUE(pass.behind);
    EXPECT_FALSE(pass.changed);
    EXPECT_TRUE(alive(first[0]));
    EXPECT_TRUE(alive(first[1]));
    EXPECT_TRUE(alive(first[2]));
    EXPECT_EQ(text(first[2]), "c'");
    EXPECT_EQ(text(first[1]), "b'");
    EXPECT_EQ(text(first[0]), "a");  // its new shape waits
    for (const auto& call : world_.calls) EXPECT_EQ(call.rfind("keep", 0), 0u) << call;
    std::vector<int> sorted = pass.rows;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, first);

    // After the release the same wanted rows come in.
    shown_ = first;
    const auto after = redraw({{"c", "row", "c'"}, {"a", "row+button", "a'"}, {"new", "row", "n"}, {"b", "row", "b'"}});
    EXPECT_FALSE(after.behind);
    EXPECT_TRUE(after.changed);
    EXPECT_EQ(keys(after.rows), (std::vector<std::string>{"c", "a", "new", "b"}));
    EXPECT_FALSE(alive(first[0]));
    EXPECT_EQ(after.rows[0], first[2]);
    EXPECT_EQ(after.rows[3], first[1]);
}

// A row whose key went stays under a held button (the press may be on it), and goes at the
// release.
TEST_F(PanelRowsTest, UnderAHeldButtonARowWhoseKeyWentStays) {
    const auto first = showFirst({{"a", "row", "a"}, {"b", "row", "b"}});
    auto pass = redraw({{"a", "row", "a"}}, true);
    EXPECT_TRUE(pass.behind);
    EXPECT_TRUE(alive(first[1]));
    EXPECT_EQ(pass.rows, first);
    pass = redraw({{"a", "row", "a"}});
    EXPECT_FALSE(alive(first[1]));
    EXPECT_EQ(pass.rows, std::vector<int>{first[0]});
}

// A held button with nothing to defer is not behind.
TEST_F(PanelRowsTest, AHeldButtonOverUpdatesOnlyIsNotBehind) {
    const auto first = showFirst({{"a", "row", "a"}});
    const auto pass = redraw({{"a", "row", "a'"}}, true);
    EXPECT_FALSE(pass.behind);
    EXPECT_EQ(pass.rows, first);
    EXPECT_EQ(text(first[0]), "a'");
}

}  // namespace
