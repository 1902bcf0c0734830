#include "edit/journal.h"

#include <algorithm>
#include <iterator>

namespace vantrel {

namespace {

// A path's components: the root, then "." (only where a relative path starts
// with it), ".." and names; empty components and other "." are dropped.
std::vector<std::string_view> path_components(std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p[0] == '/') out.push_back("/");
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = std::min(p.find('/', start), p.size());
        std::string_view part = p.substr(start, end - start);
        if (!part.empty() && (part != "." || start == 0)) out.push_back(part);
        start = end + 1;
    }
    return out;
}

}  // namespace

const char* target_kind(const Target& t) { return kTargetKinds[t.index()].data(); }

bool path_equal(std::string_view a, std::string_view b) {
    return a == b || path_components(a) == path_components(b);
}

bool targets_equal(const Target& a, const Target& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, target::Registry>) {
                return x.key == y.key && x.name == y.name;
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                return x.note == y.note;
            } else if constexpr (std::is_same_v<T, target::File>) {
                return path_equal(x.file, y.file);
            } else {
                return path_equal(x.file, y.file) && x.path == y.path;
            }
        },
        a);
}

void record_change(Log& log, std::string_view client, Target target, std::optional<json::Value> previous,
                   std::optional<json::Value> applied) {
    for (Change& c : log.changes) {
        if (c.client == client && targets_equal(c.target, target)) {
            c.applied = std::move(applied);
            return;
        }
    }
    log.changes.push_back(Change{std::string(client), std::move(target), std::move(previous), std::move(applied)});
}

std::vector<Change> changes_of(const Log& log, std::string_view client) {
    std::vector<Change> out;
    for (const Change& c : log.changes)
        if (c.client == client) out.push_back(c);
    return out;
}

Change* find_change(Log& log, std::string_view client, const Target& target) {
    for (Change& c : log.changes)
        if (c.client == client && targets_equal(c.target, target)) return &c;
    return nullptr;
}

void record_ahead(Log& log, std::string_view client, Target target, std::optional<json::Value> current,
                  std::optional<json::Value> applied) {
    auto same = [&](const Change& c) { return c.client == client && targets_equal(c.target, target); };
    auto first = std::find_if(log.changes.begin(), log.changes.end(), same);
    if (first == log.changes.end()) {
        log.changes.push_back(Change{std::string(client), std::move(target), std::move(current), std::move(applied)});
        return;
    }
    log.changes.erase(std::remove_if(std::next(first), log.changes.end(), same), log.changes.end());
    if (current != first->previous && current != applied) {
        auto step = std::find_if(log.in_flight.begin(), log.in_flight.end(), same);
        if (step != log.in_flight.end()) step->applied = applied;  // the file still holds the step's former value
        else log.in_flight.push_back(Change{std::string(client), target, std::move(current), applied});
    }
    first->applied = std::move(applied);
}

std::string record_key(const Change& c) {
    std::string key = c.client;
    key += '\x1f';
    key += target_kind(c.target);
    auto add = [&key](std::string_view part) {
        key += '\x1f';
        key += part;
    };
    auto add_path = [&](std::string_view file) {
        key += '\x1f';
        for (std::string_view part : path_components(file)) {
            key += part;
            key += '\0';
        }
    };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, target::Registry>) {
                add(t.key);
                add(t.name);
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                add(t.note);
            } else if constexpr (std::is_same_v<T, target::File>) {
                add_path(t.file);
            } else {
                add_path(t.file);
                for (const std::string& p : t.path) add(p);
            }
        },
        c.target);
    return key;
}

}  // namespace vantrel
