// Edits: each one is a set of splices over the text, computed from the index;
// the new text is parsed again and replaces the document only when it parses.
#include <algorithm>

#include "toml/internal.h"

namespace vantrel::toml {

using detail::Impl;
using detail::KeyVal;
using detail::kNone;
using detail::NodeData;
using detail::Section;

namespace {

struct Splice {
    size_t begin, end;
    std::string text;
};

bool ends_with_newline(std::string_view s) { return !s.empty() && s.back() == '\n'; }

class Editor {
public:
    explicit Editor(const Impl& d) : d_(d), s_(d.source) {
        const size_t lf = s_.find('\n');
        nl_ = lf != std::string_view::npos && lf > 0 && s_[lf - 1] == '\r' ? "\r\n" : "\n";
    }

    std::vector<Splice>& splices() { return splices_; }

    // The table at `path` (tables of any form), or an error.
    Result<uint32_t> table_at(const Path& path) const {
        uint32_t t = 0;
        for (const std::string& k : path) {
            t = d_.find(t, k);
            if (t == kNone || d_.nodes[t].type != Type::Table)
                return Error("no table " + path_text(path) + " in the document");
        }
        return t;
    }

    static bool is_value(const NodeData& n) {
        return n.form == Form::Value || n.form == Form::Array || n.form == Form::Inline;
    }

    // The inline table whose braces hold the members of `t`, or kNone.
    uint32_t inline_home(uint32_t t) const {
        const NodeData& n = d_.nodes[t];
        if (n.form == Form::Inline) return t;
        if (n.form == Form::Dotted && d_.keyvals[n.keyval].section == kNone) return d_.keyvals[n.keyval].inline_table;
        return kNone;
    }

    bool under(uint32_t node, uint32_t ancestor) const {
        for (uint32_t n = node; n != kNone; n = d_.nodes[n].parent)
            if (n == ancestor) return true;
        return false;
    }

    // Keys from `from` (exclusive) down to `to` (inclusive).
    Path relative_path(uint32_t from, uint32_t to) const {
        Path p;
        for (uint32_t n = to; n != from && n != kNone; n = d_.nodes[n].parent) p.emplace_back(d_.nodes[n].key);
        std::reverse(p.begin(), p.end());
        return p;
    }

    std::vector<uint32_t> sections_under(uint32_t e) const {
        std::vector<uint32_t> out;
        for (uint32_t i = 1; i < d_.sections.size(); ++i)
            if (under(d_.sections[i].table, e)) out.push_back(i);
        return out;
    }

    // Whether sections (in file order) follow one another with no other
    // section between them.
    static bool adjoining(const std::vector<uint32_t>& sections) {
        return !sections.empty() && sections.back() - sections.front() + 1 == sections.size();
    }

    std::vector<uint32_t> keyvals_under(uint32_t e) const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < d_.keyvals.size(); ++i)
            if (under(d_.keyvals[i].node, e)) out.push_back(i);
        return out;
    }

    // ---- lines ----

    bool blank_line_at(size_t pos) const {
        while (pos < s_.size() && (s_[pos] == ' ' || s_[pos] == '\t')) ++pos;
        return pos < s_.size() && (s_[pos] == '\n' || (s_[pos] == '\r' && pos + 1 < s_.size() && s_[pos + 1] == '\n'));
    }
    size_t after_line(size_t pos) const {
        const size_t lf = s_.find('\n', pos);
        return lf == std::string_view::npos ? s_.size() : lf + 1;
    }
    // The start of the line before the one that starts at `pos`, or npos.
    size_t previous_line(size_t pos) const {
        const size_t base = d_.sections[0].begin;
        if (pos <= base) return std::string_view::npos;
        size_t p = pos - 1;  // the line ending of the previous line
        while (p > base && s_[p - 1] != '\n') --p;
        return p;
    }
    bool comment_line_at(size_t pos) const {
        while (pos < s_.size() && (s_[pos] == ' ' || s_[pos] == '\t')) ++pos;
        return pos < s_.size() && s_[pos] == '#';
    }
    // Moves back over the comment lines right above section `i`'s header
    // (never into the lines of the section before it, where a multi-line
    // string may hold what looks like a comment).
    size_t before_comments(uint32_t i) const {
        size_t pos = d_.sections[i].begin;
        const size_t floor = d_.sections[i - 1].own_end;
        for (size_t p = previous_line(pos); p != std::string_view::npos && p >= floor && comment_line_at(p);
             p = previous_line(p))
            pos = p;
        return pos;
    }

    std::string lines_text(const Path& prefix, const std::vector<Table::Line>& lines) const {
        std::string out;
        for (const Table::Line& l : lines) {
            Path key = prefix;
            key.insert(key.end(), l.key.begin(), l.key.end());
            out += path_text(key) + " = " + l.value + l.trail + nl_;
        }
        return out;
    }

    std::string section_text(const Path& path, const std::vector<Table::Line>& lines) const {
        return "[" + path_text(path) + "]" + nl_ + lines_text({}, lines);
    }

    // Inserts whole lines at a line start (or at the end of the text).
    void insert_lines(size_t pos, std::string text) {
        if (pos == s_.size() && !s_.empty() && !ends_with_newline(s_)) text = nl_ + text;
        splices_.push_back({pos, pos, std::move(text)});
    }

    // Whether `pos` lies in text this edit removes.
    bool removed(size_t pos) const {
        for (const auto& [b, e] : removals_)
            if (pos >= b && pos < e) return true;
        return false;
    }

    // Whether only white space or removed text comes before `pos`.
    bool nothing_before(size_t pos) const {
        for (size_t p = d_.sections[0].begin; p < pos; ++p)
            if (!removed(p) && s_[p] != ' ' && s_[p] != '\t' && s_[p] != '\r' && s_[p] != '\n') return false;
        return true;
    }

    // A new section at the end of the document: after its last line that is
    // not blank (a document of white space only: at its start).
    void append_section(std::string block) {
        if (nothing_before(s_.size())) return place_section(d_.sections[0].begin, std::move(block));
        size_t anchor = s_.size();
        for (size_t p = previous_line(anchor); p != std::string_view::npos && blank_line_at(p); p = previous_line(p))
            anchor = p;
        place_section(anchor, std::move(block));
    }

    // A new section right after the lines that end at `anchor`.  It brings
    // at most one blank line, where remove_section takes one away again, so
    // that adding a section and removing it gives the text back byte for
    // byte: after the blank line that follows the anchor, with a blank line
    // of its own after it; at the end of the text, one blank line before it;
    // where the next line follows without a gap, none.  With nothing before
    // it, it opens the document, with a blank line after it.
    void place_section(size_t anchor, std::string block) {
        if (nothing_before(anchor)) {
            if (anchor < s_.size()) block += nl_;
            splices_.push_back({anchor, anchor, std::move(block)});
        } else if (anchor < s_.size() && blank_line_at(anchor)) {
            const size_t pos = after_line(anchor);
            splices_.push_back({pos, pos, block + nl_});
        } else if (anchor >= s_.size()) {
            splices_.push_back({s_.size(), s_.size(), (ends_with_newline(s_) ? nl_ : nl_ + nl_) + block});
        } else {
            splices_.push_back({anchor, anchor, std::move(block)});
        }
    }

    // ---- removal ----

    void remove_range(size_t begin, size_t end) { removals_.emplace_back(begin, end); }

    // Removes a section with one blank line: the one after it, else (at the
    // end of the text) the one before it; a document left with nothing but
    // blank lines loses them all.
    void remove_section(uint32_t i) {
        const Section& sec = d_.sections[i];
        size_t begin = sec.begin, end = sec.own_end;
        if (end < s_.size() && blank_line_at(end)) {
            end = after_line(end);
        } else if (end >= s_.size()) {
            const size_t p = previous_line(begin);
            if (p != std::string_view::npos && blank_line_at(p)) begin = nothing_before(p) ? d_.sections[0].begin : p;
        }
        remove_range(begin, end);
    }

    // Removes the members of an inline table that `drop` selects.
    template <class Pred>
    void remove_inline_members(uint32_t table, Pred drop) {
        std::vector<uint32_t> direct;
        for (uint32_t i = 0; i < d_.keyvals.size(); ++i)
            if (d_.keyvals[i].inline_table == table) direct.push_back(i);
        std::vector<bool> gone(direct.size());
        bool all = true;
        for (size_t i = 0; i < direct.size(); ++i) {
            gone[i] = drop(direct[i]);
            all = all && gone[i];
        }
        const NodeData& t = d_.nodes[table];
        if (all) {
            remove_range(t.begin + 1, t.end - 1);
            return;
        }
        for (size_t i = 0; i < direct.size();) {
            if (!gone[i]) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j + 1 < direct.size() && gone[j + 1]) ++j;
            // With the separator before the members, as a new member is
            // added; the first ones go with the separator after them.
            if (i > 0)
                remove_range(d_.keyvals[direct[i - 1]].value_end, d_.keyvals[direct[j]].value_end);
            else
                remove_range(d_.keyvals[direct[i]].key_begin, d_.keyvals[direct[j + 1]].key_begin);
            i = j + 1;
        }
    }

    // Removes member `e` with all that belongs to it; the sections from
    // `keep_first` to `keep_last`, when given, are left for the caller to
    // replace.
    void remove_member(uint32_t e, uint32_t keep_first = kNone, uint32_t keep_last = kNone) {
        const NodeData& n = d_.nodes[e];
        if (n.keyval != kNone && d_.keyvals[n.keyval].section == kNone) {
            const uint32_t home = d_.keyvals[n.keyval].inline_table;
            remove_inline_members(home, [&](uint32_t kv) { return under(d_.keyvals[kv].node, e); });
            return;
        }
        const std::vector<uint32_t> sections = sections_under(e);
        for (uint32_t i : sections)
            if (keep_first == kNone || i < keep_first || i > keep_last) remove_section(i);
        const std::vector<uint32_t> lines = keyvals_under(e);
        size_t top_end = 0;
        for (uint32_t kv : lines) {
            const KeyVal& r = d_.keyvals[kv];
            if (r.section == kNone) continue;  // inside an inline value that goes as a whole
            if (std::find(sections.begin(), sections.end(), r.section) != sections.end()) continue;
            remove_range(r.line_begin, r.line_end);
            if (r.section == 0) top_end = std::max<size_t>(top_end, r.line_end);
        }
        if (top_end != 0) remove_blank_after_last_top_level_key(lines, top_end);
    }

    // A key added to a file without top-level keys comes with one blank line
    // between it and the first section.  When the last top-level key goes,
    // one blank line right after it goes too, so that adding a key and
    // removing it again gives the file back byte for byte.
    void remove_blank_after_last_top_level_key(const std::vector<uint32_t>& removed, size_t end) {
        for (uint32_t i = 0; i < d_.keyvals.size(); ++i) {
            if (d_.keyvals[i].section == 0 && std::find(removed.begin(), removed.end(), i) == removed.end()) return;
        }
        if (d_.sections.size() < 2 || end >= s_.size() || !blank_line_at(end)) return;
        const size_t next = after_line(end);
        if (next < s_.size() && !blank_line_at(next)) remove_range(end, next);
    }

    // ---- insertion of keys ----

    void insert_members(uint32_t t, const std::vector<Table::Line>& lines) {
        const uint32_t home = inline_home(t);
        const NodeData& n = d_.nodes[t];
        if (home != kNone) {
            const Path prefix = relative_path(home, t);
            std::string text;
            for (const Table::Line& l : lines) {
                Path key = prefix;
                key.insert(key.end(), l.key.begin(), l.key.end());
                if (!text.empty()) text += ", ";
                text += path_text(key) + " = " + l.value;
            }
            uint32_t anchor = kNone;
            for (uint32_t i = 0; i < d_.keyvals.size(); ++i) {
                const KeyVal& r = d_.keyvals[i];
                if (r.inline_table == home && under(r.node, t)) anchor = i;
            }
            const NodeData& h = d_.nodes[home];
            if (anchor == kNone && h.first == kNone) {
                splices_.push_back({h.begin + 1, h.end - 1, " " + text + " "});
            } else {
                if (anchor == kNone) {  // no member of `t` yet: after the last member of the inline table
                    for (uint32_t i = 0; i < d_.keyvals.size(); ++i)
                        if (d_.keyvals[i].inline_table == home) anchor = i;
                }
                splices_.push_back({d_.keyvals[anchor].value_end, d_.keyvals[anchor].value_end, ", " + text});
            }
            return;
        }
        switch (n.form) {
            case Form::Root: {
                const Section& root = d_.sections[0];
                bool has_keys = false;
                for (const KeyVal& r : d_.keyvals) has_keys = has_keys || r.section == 0;
                if (has_keys) return insert_lines(root.own_end, lines_text({}, lines));
                if (d_.sections.size() == 1) return insert_lines(s_.size(), lines_text({}, lines));
                const size_t pos = before_comments(1);
                return insert_lines(pos, lines_text({}, lines) + nl_);
            }
            case Form::Section:
            case Form::Element: return insert_lines(d_.sections[n.section].own_end, lines_text({}, lines));
            case Form::Dotted: {
                const uint32_t section = d_.keyvals[n.keyval].section;
                size_t pos = 0;
                for (const KeyVal& r : d_.keyvals)
                    if (r.section == section && under(r.node, t)) pos = std::max<size_t>(pos, r.line_end);
                return insert_lines(pos, lines_text(relative_path(d_.sections[section].table, t), lines));
            }
            default: {  // an implicit table: give it a section of its own
                const std::string block = section_text(relative_path(0, t), lines);
                for (uint32_t i : sections_under(t)) {
                    if (removed(d_.sections[i].begin)) continue;  // goes in this very edit
                    return insert_lines(before_comments(i), block + nl_);
                }
                return append_section(block);
            }
        }
    }

    // ---- operations ----

    Result<void> set_value(const Path& path, const std::string& text, std::string_view trail = {}) {
        VT_TRY_ASSIGN(const uint32_t parent, table_at(Path(path.begin(), path.end() - 1)));
        const uint32_t e = d_.find(parent, path.back());
        if (e != kNone && is_value(d_.nodes[e])) {
            splices_.push_back({d_.nodes[e].begin, d_.nodes[e].end, text});
            return {};
        }
        if (e != kNone) remove_member(e);
        insert_members(parent, {Table::Line{{path.back()}, text, std::string(trail)}});
        return {};
    }

    Result<void> set_table(const Path& path, const Table& table) {
        VT_TRY_ASSIGN(const uint32_t parent, table_at(Path(path.begin(), path.end() - 1)));
        if (inline_home(parent) != kNone) return set_value(path, table.inline_text());
        return put_sections(path, parent, section_text(path, table.lines()));
    }

    Result<void> set_sections(const Path& path, std::string block) {
        VT_TRY_ASSIGN(const uint32_t parent, table_at(Path(path.begin(), path.end() - 1)));
        if (inline_home(parent) != kNone) return Error(path_text(path) + " lies inside an inline table");
        if (!ends_with_newline(block)) block += nl_;
        return put_sections(path, parent, block);
    }

    // The sections that write the member at `path`, as written.
    std::string sections_text(const Path& path) const {
        uint32_t e = 0;
        for (const std::string& k : path)
            if (e == kNone || (e = d_.find(e, k)) == kNone) return {};
        const std::vector<uint32_t> sections = sections_under(e);
        std::string out;
        auto add = [&](uint32_t first, uint32_t last) {
            out.append(s_.substr(d_.sections[first].begin, d_.sections[last].own_end - d_.sections[first].begin));
            if (!ends_with_newline(out)) out += nl_;
        };
        if (adjoining(sections)) add(sections.front(), sections.back());
        else for (uint32_t i : sections) add(i, i);
        return out;
    }

    // Puts `block` (sections) where the member `path` of `parent` is, or
    // after the parent's last section when there is none.
    Result<void> put_sections(const Path& path, uint32_t parent, const std::string& block) {
        const uint32_t e = d_.find(parent, path.back());
        if (e == kNone) {
            if (parent == 0) {
                append_section(block);
            } else {
                // After the last section that holds anything of the parent.
                uint32_t last = kNone;
                for (uint32_t i = 1; i < d_.sections.size(); ++i)
                    if (under(d_.sections[i].table, parent)) last = i;
                for (const KeyVal& r : d_.keyvals)
                    if (r.section != kNone && under(r.node, parent) && (last == kNone || r.section > last))
                        last = r.section;
                if (last == kNone) append_section(block);
                else place_section(d_.sections[last].own_end, block);
            }
            return {};
        }
        const NodeData& n = d_.nodes[e];
        const std::vector<uint32_t> sections = sections_under(e);
        const bool in_place = !sections.empty() &&
                              (n.form == Form::Section || n.form == Form::Implicit || n.form == Form::ArrayOfTables);
        if (in_place) {
            // Sections that follow one another go with what lies between
            // them (comments, blank lines) as one stretch.
            uint32_t first = n.form == Form::Section ? n.section : sections.front(), last = first;
            if (adjoining(sections)) first = sections.front(), last = sections.back();
            remove_member(e, first, last);
            splices_.push_back({d_.sections[first].begin, d_.sections[last].own_end, block});
            return {};
        }
        if (n.keyval == kNone) {  // an implicit table that nothing shows yet
            append_section(block);
            return {};
        }
        const uint32_t section = d_.keyvals[n.keyval].section;
        remove_member(e);
        place_section(d_.sections[section].own_end, block);
        return {};
    }

    Result<void> remove(const Path& path) {
        if (path.empty()) return Error("cannot remove the top level");
        uint32_t parent = 0;
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            parent = d_.find(parent, path[i]);
            if (parent == kNone || d_.nodes[parent].type != Type::Table) return {};
        }
        const uint32_t e = d_.find(parent, path.back());
        if (e != kNone) remove_member(e);
        return {};
    }

    // The new text, or nothing to do.
    std::optional<std::string> apply() {
        if (splices_.empty() && removals_.empty()) return std::nullopt;
        std::sort(removals_.begin(), removals_.end());
        std::vector<Splice> all = std::move(splices_);
        const size_t inserts = all.size();
        for (size_t i = 0; i < removals_.size();) {
            auto [b, e] = removals_[i];
            size_t j = i + 1;
            while (j < removals_.size() && removals_[j].first <= e) e = std::max(e, removals_[j++].second);
            // Text inserted inside a removed stretch goes where the stretch was.
            for (size_t k = 0; k < inserts; ++k)
                if (all[k].begin == all[k].end && all[k].begin > b && all[k].begin < e) all[k].begin = all[k].end = b;
            all.push_back({b, e, {}});
            i = j;
        }
        std::stable_sort(all.begin(), all.end(), [](const Splice& a, const Splice& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
        });
        std::string out;
        out.reserve(s_.size() + 256);
        size_t at = 0;
        for (const Splice& sp : all) {
            if (sp.begin < at) {  // splices that overlap: refused by the caller
                overlapped_ = true;
                return std::nullopt;
            }
            out.append(s_.substr(at, sp.begin - at));
            out += sp.text;
            at = sp.end;
        }
        out.append(s_.substr(at));
        // A text without a final line ending keeps having none.
        if (!s_.empty() && !ends_with_newline(s_) && ends_with_newline(out)) {
            out.pop_back();
            if (!out.empty() && out.back() == '\r') out.pop_back();
        }
        return out;
    }
    bool overlapped() const { return overlapped_; }

private:
    const Impl& d_;
    std::string_view s_;
    std::string nl_;
    std::vector<Splice> splices_;
    std::vector<std::pair<size_t, size_t>> removals_;
    bool overlapped_ = false;
};

// Gives the implicit tables that nothing shows yet their nodes again.
void restore_pending(Impl& d) {
    std::vector<Path> keep;
    for (Path& path : d.pending) {
        uint32_t parent = 0;
        bool ok = true;
        for (size_t i = 0; ok && i + 1 < path.size(); ++i) {
            parent = d.find(parent, path[i]);
            ok = parent != kNone && d.nodes[parent].type == Type::Table && d.nodes[parent].form != Form::Inline;
        }
        if (!ok || d.find(parent, path.back()) != kNone) continue;
        const std::string_view key = d.key_store.emplace_back(path.back());
        d.add_node(parent, key, Type::Table, Form::Implicit);
        keep.push_back(std::move(path));
    }
    d.pending = std::move(keep);
}

}  // namespace

namespace detail {

// Runs one edit: computes its splices, parses the result and swaps it in.
template <class Op>
Result<void> edit(std::unique_ptr<Impl>& impl, Op op) {
    Editor ed(*impl);
    VT_TRY(op(ed));
    std::optional<std::string> text = ed.apply();
    if (ed.overlapped()) return Error("the edit could not be laid out in the document");
    if (!text) return {};
    auto fresh = std::make_unique<Impl>();
    fresh->source = std::move(*text);
    auto parsed = parse_source(*fresh);
    if (!parsed.ok()) return std::move(parsed).error().context("the edit would leave the document invalid");
    fresh->pending = std::move(impl->pending);
    restore_pending(*fresh);
    impl = std::move(fresh);
    return {};
}

}  // namespace detail

Result<void> Document::set(const Path& path, const Value& value, std::string_view trail) {
    if (path.empty()) return Error("cannot replace the top level");
    const Node e = find(path);
    const Node parent = find(Path(path.begin(), path.end() - 1));
    // A table inside an inline table goes first, then the value is added.
    if (e && parent && parent.form() != Form::Root && e.type() == Type::Table && e.form() == Form::Dotted &&
        impl_->keyvals[impl_->nodes[e.id_].keyval].section == kNone) {
        Document scratch;
        VT_TRY_ASSIGN(scratch, Document::parse(text()));
        scratch.impl_->pending = impl_->pending;
        restore_pending(*scratch.impl_);
        VT_TRY(scratch.remove(path));
        VT_TRY(scratch.set(path, value, trail));
        impl_ = std::move(scratch.impl_);
        return {};
    }
    return detail::edit(impl_, [&](Editor& ed) { return ed.set_value(path, value.text(), trail); });
}

Result<void> Document::set_table(const Path& path, const Table& table) {
    if (path.empty()) return Error("cannot replace the top level");
    return detail::edit(impl_, [&](Editor& ed) { return ed.set_table(path, table); });
}

Result<void> Document::set_sections(const Path& path, const std::string& text) {
    if (path.empty()) return Error("cannot replace the top level");
    return detail::edit(impl_, [&](Editor& ed) { return ed.set_sections(path, text); });
}

std::string Document::sections_text(const Path& path) const { return Editor(*impl_).sections_text(path); }

Result<void> Document::remove(const Path& path) {
    auto& pending = impl_->pending;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const Path& p) {
                                     return p.size() >= path.size() && std::equal(path.begin(), path.end(), p.begin());
                                 }),
                  pending.end());
    return detail::edit(impl_, [&](Editor& ed) { return ed.remove(path); });
}

Result<void> Document::add_implicit_table(const Path& path) {
    if (path.empty()) return Error("the top level is no implicit table");
    const Node e = find(path);
    if (e) {
        if (e.is_table() && !e.is_inline_table()) return {};
        return Error(path_text(path) + " is already defined as something else than a table");
    }
    const Node parent = find(Path(path.begin(), path.end() - 1));
    if (!parent.is_table() || parent.is_inline_table() ||
        (parent.form() == Form::Dotted && impl_->keyvals[impl_->nodes[parent.id_].keyval].section == kNone))
        return Error("no table to hold " + path_text(path));
    impl_->pending.push_back(path);
    restore_pending(*impl_);
    return {};
}

}  // namespace vantrel::toml
