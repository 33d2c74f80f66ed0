// vh_engine_options.cpp - data set options: the option parser of vector 212
// entry 82 and the release of what it attaches to an open request (vector
// 46 entry 44, vector 212 entry 85).
//
// The parser reads the tokens after the option name with peeks and leaves
// the scanner where it is: the module moves it by the count it gets back.
#include <cstring>
#include <limits>

#include "host/dataset/vh_engine_internal.h"

namespace vh::engine {
namespace {

constexpr size_t kMaxName = 32;

bool IsSymbol(const ScannerToken& t, std::string_view text) {
    return t.kind == kScanSymbol && Scanner::TextOf(t) == text;
}

bool IsName(const ScannerToken& t) { return t.kind == kScanName && t.length <= kMaxName; }

// A count of observations: digits only, at most 2^62.
bool Count(const ScannerToken& t, int64_t* out) {
    if (t.kind != kScanNumber || t.length == 0 || t.length > 19) return false;
    uint64_t v = 0;  // 19 digits fit in 64 bits unsigned
    for (char c : Scanner::TextOf(t)) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > (uint64_t{1} << 62)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// KEEP= and DROP=: a parenthesised list, or names up to the next option
// (a name followed by '='), the end or the closing parenthesis.
int32_t NameList(Scanner& s, std::vector<std::string>* names, int32_t* last) {
    names->clear();
    size_t k = 2;
    if (IsSymbol(s.Peek(k), "(")) {
        for (++k; IsName(s.Peek(k)); ++k) names->push_back(Scanner::Upper(s.Peek(k)));
        if (names->empty() || !IsSymbol(s.Peek(k), ")")) return kStatusOptionValue;
        *last = static_cast<int32_t>(k);
        return 0;
    }
    for (; IsName(s.Peek(k)) && !IsSymbol(s.Peek(k + 1), "="); ++k) names->push_back(Scanner::Upper(s.Peek(k)));
    if (names->empty()) return kStatusOptionValue;
    *last = static_cast<int32_t>(k - 1);
    return 0;
}

// A quoted string token that ends with its closing quote (a doubled quote
// inside stands for one).
bool Closed(const ScannerToken& t) {
    const std::string_view text = Scanner::TextOf(t);
    const char quote = text[0];
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] != quote) continue;
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1 == text.size();
    }
    return false;
}

// The option list from the current token on: every quoted string closed and
// the parentheses balanced up to the ')' that ends the list, with nothing
// after it.  Empty, or what is wrong.  Columns count from the option's
// value (a WHERE= clause: from its first token, as its compile errors do).
std::string ListProblem(const Scanner& s) {
    std::string name = std::string(Scanner::TextOf(s.Peek(0)));
    const char* from = s.Peek(0).text;
    int32_t depth = 0;
    for (size_t k = 0;; ++k) {
        const ScannerToken& t = s.Peek(k);
        if (t.kind == kScanEnd) return "The data set option list is not closed: a ')' is missing at its end.";
        if (depth == 0 && t.kind == kScanName && IsSymbol(s.Peek(k + 1), "=")) {  // the next option
            name = Scanner::Upper(t);
            const bool where = name == "WHERE" && IsSymbol(s.Peek(k + 2), "(");
            from = s.Peek(k + (where ? 3 : 2)).text;
        }
        if (t.kind == kScanString && !Closed(t)) {
            const auto at = t.text >= from ? t.text - from + 1 : 1;
            return "The " + name + "= option is not valid: unterminated character literal at column " +
                   std::to_string(at) + ".";
        }
        if (IsSymbol(t, "(")) ++depth;
        if (IsSymbol(t, ")") && depth-- == 0) {
            const ScannerToken& after = s.Peek(k + 1);
            if (after.kind == kScanEnd) return {};
            return "The data set option list ends at its ')', but " + std::string(Scanner::TextOf(after)) +
                   " follows it.";
        }
    }
}

}  // namespace

int32_t ParseOption(Scanner& s, int32_t* count, OptionSet* set) {
    const ScannerToken& head = s.Peek(0);
    if (head.kind != kScanName) return kStatusOptionUnknown;
    const std::string name = Scanner::Upper(head);
    enum { kWhere, kKeep, kDrop, kRename, kFirstobs, kObs } which;
    if (name == "WHERE") {
        which = kWhere;
    } else if (name == "KEEP") {
        which = kKeep;
    } else if (name == "DROP") {
        which = kDrop;
    } else if (name == "RENAME") {
        which = kRename;
    } else if (name == "FIRSTOBS") {
        which = kFirstobs;
    } else if (name == "OBS") {
        which = kObs;
    } else {
        return kStatusOptionUnknown;
    }
    if (!IsSymbol(s.Peek(1), "=")) return kStatusOptionValue;

    int32_t last = 2;
    switch (which) {
    case kFirstobs: {
        int64_t v = 0;
        if (!Count(s.Peek(2), &v) || v < 1) return kStatusOptionValue;
        set->firstobs = v;
        break;
    }
    case kObs: {
        int64_t v = 0;
        if (s.Peek(2).kind == kScanName && Scanner::Upper(s.Peek(2)) == "MAX") {
            v = -1;
        } else if (!Count(s.Peek(2), &v)) {
            return kStatusOptionValue;
        }
        set->obs = v;
        break;
    }
    case kKeep:
    case kDrop: {
        std::vector<std::string> names;
        if (int32_t st = NameList(s, &names, &last); st != 0) return st;
        if (which == kKeep) {
            set->layer.keep = std::move(names);
            set->layer.hasKeep = true;
        } else {
            set->layer.drop = std::move(names);
            set->layer.hasDrop = true;
        }
        break;
    }
    case kRename: {
        if (!IsSymbol(s.Peek(2), "(")) return kStatusOptionValue;
        std::vector<std::pair<std::string, std::string>> pairs;
        size_t k = 3;
        while (IsName(s.Peek(k)) && IsSymbol(s.Peek(k + 1), "=") && IsName(s.Peek(k + 2))) {
            pairs.emplace_back(Scanner::Upper(s.Peek(k)), Scanner::Upper(s.Peek(k + 2)));
            k += 3;
        }
        if (pairs.empty() || !IsSymbol(s.Peek(k), ")")) return kStatusOptionValue;
        set->layer.rename = std::move(pairs);
        last = static_cast<int32_t>(k);
        break;
    }
    case kWhere: {
        if (!IsSymbol(s.Peek(2), "(")) return kStatusOptionValue;
        // The raw text up to the matching parenthesis; quoted strings are
        // single tokens, so parentheses inside them do not count.
        int32_t depth = 1;
        size_t k = 3;
        for (;; ++k) {
            const ScannerToken& t = s.Peek(k);
            if (t.kind == kScanEnd) return kStatusOptionValue;
            if (IsSymbol(t, "(")) ++depth;
            if (IsSymbol(t, ")") && --depth == 0) break;
        }
        if (k == 3) return kStatusOptionValue;
        const char* from = s.Peek(3).text;
        const char* to = s.Peek(k).text;
        if (from == nullptr || to == nullptr || to < from) return kStatusOptionValue;
        set->layer.where.assign(from, static_cast<size_t>(to - from));
        while (!set->layer.where.empty() && set->layer.where.back() == ' ') set->layer.where.pop_back();
        last = static_cast<int32_t>(k);
        break;
    }
    }
    *count = last;
    return 0;
}

bool ParseNameList(std::string_view text, std::vector<std::string>* names) {
    names->clear();
    Scanner s;
    s.SetText(text);
    for (const ScannerToken* t = s.Advance(); t->kind != kScanEnd; t = s.Advance()) {
        if (IsSymbol(*t, "(") || IsSymbol(*t, ")") || IsSymbol(*t, ",")) continue;
        if (!IsName(*t)) return false;
        names->push_back(Scanner::Upper(*t));
    }
    return true;
}

bool ParseRenameList(std::string_view text, std::vector<std::pair<std::string, std::string>>* pairs) {
    pairs->clear();
    Scanner s;
    s.SetText(text);
    for (const ScannerToken* t = s.Advance(); t->kind != kScanEnd; t = s.Advance()) {
        if (IsSymbol(*t, "(") || IsSymbol(*t, ")") || IsSymbol(*t, ",")) continue;
        if (!IsName(*t) || !IsSymbol(s.Peek(1), "=") || !IsName(s.Peek(2))) return false;
        pairs->emplace_back(Scanner::Upper(*t), Scanner::Upper(s.Peek(2)));
        s.Advance();
        s.Advance();
    }
    return true;
}

OptionSet* AttachedOptions(Host* h, const void* optionArea, bool* bad) {
    *bad = false;
    OptionArea area;
    std::memcpy(&area, optionArea, sizeof area);
    if (area.tag != kOptionTag) return nullptr;
    auto& impl = *h->engineState().impl;
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (!impl.options.count(area.set)) {
        *bad = true;
        return nullptr;
    }
    return area.set;
}

namespace {

// Frees the option set of an area and clears the area; nothing when there
// is none.  False when the area carries the tag of a set that is not live.
bool Release(Host* h, void* optionArea) {
    OptionArea area;
    std::memcpy(&area, optionArea, sizeof area);
    if (area.tag != kOptionTag) return true;
    std::unique_ptr<OptionSet> doomed;
    {
        auto& impl = *h->engineState().impl;
        std::lock_guard<std::mutex> lock(impl.mutex);
        auto it = impl.options.find(area.set);
        if (it == impl.options.end()) return false;
        doomed = std::move(it->second);
        impl.options.erase(it);
        h->UntrackHandle(area.set);
    }
    std::memset(optionArea, 0, sizeof area);
    return true;
}

}  // namespace

int32_t OptionParseEntry(int32_t kind, void* scanner, int32_t* count, vak::OpenRequest* request, int32_t one) {
    constexpr EntryAt at = vak::kEntryDsOptionParse;
    return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
        TraceCall(h, at, {kind, I(scanner), I(count), I(request)}, std::to_string(one));
        if (count == nullptr || request == nullptr) {
            h->Error(EntryName(at) + ": null count or request");
            return kStatusBadArgument;
        }
        Scanner* s = Scanner::From(h, scanner);
        if (s == nullptr) return kStatusBadArgument;
        bool bad = false;
        OptionSet* set = AttachedOptions(h, request->optionArea, &bad);
        if (bad) {
            h->Error(EntryName(at) + ": the request's option area holds a released option set");
            return kStatusBadArgument;
        }
        // The whole rest of the list first: an option that parses alone may
        // still sit in a list that is never closed.
        if (std::string why = ListProblem(*s); !why.empty()) {
            h->SetStatusInserts({std::move(why)});
            return kStatusDsExplained;
        }
        // Parse into a copy: a rejected option leaves what was parsed before.
        OptionSet parsed = set ? *set : OptionSet{};
        int32_t used = 0;
        if (int32_t status = ParseOption(*s, &used, &parsed); status != 0) return status;
        if (set == nullptr) {
            parsed.task = request->task;
            auto owned = std::make_unique<OptionSet>(std::move(parsed));
            set = owned.get();
            auto& impl = *h->engineState().impl;
            std::lock_guard<std::mutex> lock(impl.mutex);
            impl.options[set] = std::move(owned);
            h->TrackHandle(set, "data set options");
            OptionArea area{kOptionTag, set};
            std::memcpy(request->optionArea, &area, sizeof area);
        } else {
            *set = std::move(parsed);
        }
        *count = used;
        return 0;
    });
}

void ReleaseOptionAreaEntry(void* optionArea) {
    constexpr EntryAt at = vak::kEntryReleaseOptionArea;
    RunEntry(at, [&](Host* h) {
        TraceCall(h, at, {I(optionArea), 0, 0, 0});
        if (optionArea == nullptr) {
            h->Error(EntryName(at) + ": null option area");
            return;
        }
        if (!Release(h, optionArea)) h->Error(EntryName(at) + ": the option area holds no live option set");
    });
}

void ReleaseRequestEntry(vak::OpenRequest* request, int32_t one, int32_t zero) {
    constexpr EntryAt at = vak::kEntryDsReleaseRequest;
    RunEntry(at, [&](Host* h) {
        TraceCall(h, at, {I(request), one, zero, 0});
        if (request == nullptr) {
            h->Error(EntryName(at) + ": null request");
            return;
        }
        // The option set is all the engine attaches; releasing it here too
        // keeps a request whose area release was skipped from leaking.
        if (!Release(h, request->optionArea))
            h->Error(EntryName(at) + ": the option area holds no live option set");
    });
}

}  // namespace vh::engine
