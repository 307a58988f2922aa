#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace panel {

// What one pass over a slot's rows did.
template <typename Row>
struct RowPass {
    // The rows afterwards, in the wanted order; while held, rows that only changed places still
    // stand in the slot in their old order.
    std::vector<Row> rows;
    bool changed = false;  // a row came, went, was made anew or moved
    bool behind = false;   // a change waits for the held button's release
};

// Brings the rows a slot shows to the wanted ones, by key, without knowing what a row is.
//
// Every wanted row is made; the shown row of its key takes what the made one shows when `keep`
// says the two have the same shape, and the made one is dropped: a row keeps its widgets, and
// with them focus, hover and a press, for as long as its key stays. A row whose shape changed
// is made anew in its place. Shown rows are claimed in order, so a key that repeats pairs first
// with first. While `held` (a mouse button is down on the panel) nothing is added, removed or
// made anew, and the pass says it fell behind instead; rows that only changed places stay where
// they are until a later pass, which `behind` does not ask for. Rows of the same shape still take
// what they show.
//
// `ops` gives: key(row) for a shown row's key; make(wanted) for a new row, carrying its key;
// keep(shown, made) true when `shown` took what `made` shows; drop(made) for a made row that
// is not used; retire(shown) for a shown row that goes; order(rows) to show `rows` in order.
template <typename Row, typename Wanted, typename Ops>
RowPass<Row> reconcileRows(const std::vector<Row>& shown, const std::vector<Wanted>& wanted, bool held, Ops&& ops) {
    RowPass<Row> pass;
    std::vector<bool> claimed(shown.size(), false);
    std::vector<bool> retired(shown.size(), false);
    for (const auto& want : wanted) {
        std::optional<size_t> kept;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (!claimed[i] && ops.key(shown[i]) == want.key) {
                claimed[i] = true;
                kept = i;
                break;
            }
        }
        Row made = ops.make(want);
        if (kept && ops.keep(shown[*kept], made)) {
            ops.drop(made);
            pass.rows.push_back(shown[*kept]);
            continue;
        }
        if (held) {
            ops.drop(made);
            if (kept) pass.rows.push_back(shown[*kept]);
            pass.behind = true;
            continue;
        }
        if (kept) {
            ops.retire(shown[*kept]);
            retired[*kept] = true;
        }
        pass.rows.push_back(made);
        pass.changed = true;
    }
    for (size_t i = 0; i < shown.size(); ++i) {
        if (claimed[i]) continue;
        if (held) {
            pass.rows.push_back(shown[i]);
            pass.behind = true;
            continue;
        }
        ops.retire(shown[i]);
        retired[i] = true;
        pass.changed = true;
    }
    // The order changes only where a row came, went or moved.
    std::vector<Row> remaining;
    for (size_t i = 0; i < shown.size(); ++i)
        if (!retired[i]) remaining.push_back(shown[i]);
    if (pass.rows != remaining && !held) {
        ops.order(pass.rows);
        pass.changed = true;
    }
    return pass;
}

}  // namespace panel
