/*
 * Merges this session's journal records with the file's current ones, record key by record key.
 * index_by_key groups each list's positions per key, and touched marks a key whose records in mine
 * differ from base. merge_changes walks mine in order, then appends the untaken records of theirs,
 * then the records new to this session.
 */
#include "edit/journal_merge.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>

namespace vantrel {

namespace {

bool same_values(const Change& a, const Change& b) {
    // Records count as the same only when these three fields match; a difference in any of them
    // makes the key touched.
    return a.previous == b.previous && a.applied == b.applied && a.mode == b.mode;
}

using KeyIndex = std::unordered_map<std::string, std::vector<size_t>>;

// Fills keys in step with changes, so keys[i] is the key of changes[i]; positions per key stay in
// list order, so the nth record of a key in one list pairs with the nth in another.
KeyIndex index_by_key(const std::vector<Change>& changes, std::vector<std::string>& keys) {
    KeyIndex index;
    keys.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        keys.push_back(record_key(changes[i]));
        index[keys.back()].push_back(i);
    }
    return index;
}

}  // namespace

std::vector<Change> merge_changes(const std::vector<Change>& base, std::vector<Change>&& mine,
                                  std::vector<Change>&& theirs) {
    std::vector<std::string> base_keys, mine_keys, their_keys;
    const KeyIndex in_base = index_by_key(base, base_keys);
    const KeyIndex in_mine = index_by_key(mine, mine_keys);
    const KeyIndex in_theirs = index_by_key(theirs, their_keys);
    static const std::vector<size_t> kNone;
    auto of = [](const KeyIndex& index, const std::string& key) -> const std::vector<size_t>& {
        auto it = index.find(key);
        return it == index.end() ? kNone : it->second;
    };
    std::unordered_map<std::string, bool> touched_cache;
    auto touched = [&](const std::string& key) {
        // Compares base and mine pairwise in order; a different count, as for a key new to mine,
        // also marks it touched.
        auto [it, fresh] = touched_cache.try_emplace(key, false);
        if (fresh) {
            const auto& b = of(in_base, key);
            const auto& m = of(in_mine, key);
            bool same = b.size() == m.size();
            for (size_t i = 0; same && i < b.size(); ++i) same = same_values(base[b[i]], mine[m[i]]);
            it->second = !same;
        }
        return it->second;
    };

    // Records new to this session come after those another writer saved
    // meanwhile: the order in which they reached the file.
    std::vector<Change> out, added;
    out.reserve(std::max(mine.size(), theirs.size()));
    std::vector<bool> taken(theirs.size(), false);
    std::unordered_map<std::string, size_t> seen;
    for (size_t i = 0; i < mine.size(); ++i) {
        const std::string& key = mine_keys[i];
        if (touched(key)) {
            (in_base.count(key) ? out : added).push_back(std::move(mine[i]));
            continue;
        }
        // Untouched: mine's nth record of this key stands in for theirs' nth, keeping mine's
        // order; one that theirs removed is dropped.
        const size_t nth = seen[key]++;
        const auto& t = of(in_theirs, key);
        if (nth < t.size()) {
            out.push_back(std::move(theirs[t[nth]]));
            taken[t[nth]] = true;
        }
    }
    // Example: base [A], mine [A,B], theirs [A,C]; A comes from theirs, C is appended here, B
    // comes last from added, giving [A,C,B].
    for (size_t j = 0; j < theirs.size(); ++j)
        if (!taken[j] && !touched(their_keys[j])) out.push_back(std::move(theirs[j]));
    out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return out;
}

}  // namespace vantrel
