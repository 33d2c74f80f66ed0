// vh_internal.h - helpers shared by the host's source files (not for tests).
#pragma once

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "contract/vc_dataset.h"
#include "contract/vc_entries.h"
#include "host/core/vh_host.h"

namespace vh {

// printf-style formatting.  In wide formats %s is wide text and %hs narrow;
// in narrow formats %s is narrow and %ls wide; %S is wide in both.  Narrow
// text widens byte by byte (Latin-1); wide text narrows to UTF-8.  In narrow
// formats "%*s" takes the text's length, not a field width: the module's
// names are blank-padded and not NUL-terminated.
std::u16string FormatWide(const char16_t* format, size_t len, std::va_list* args);
std::string FormatNarrow(const char* format, size_t len, std::va_list* args);

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// Paths to and from the program's UTF-8 text.  FsPath never throws: where
// the system takes wide names, text that is not UTF-8 becomes U+FFFD and so
// names no existing file.
std::filesystem::path FsPath(std::string_view utf8);
std::string Utf8(const std::filesystem::path& p);
std::u16string Widen(std::string_view latin1);
std::string Hex32(uint32_t value);
std::string Ptr(const void* p);
// Shortest text that reads back as the same double.
std::string RealText(double value);

// Bounded strlen for texts the module passes.
size_t BoundedLength(const char* text, size_t limit);
size_t BoundedLength(const char16_t* text, size_t limit);

// Replaces %1..%9 in a template with the inserts.
std::string FillTemplate(std::string_view tmpl, const std::vector<std::string>& inserts);

// One text of the host's message catalogue (vh_messages.cpp says what the
// insert kinds of each part mean).
struct MessageText {
    enum Of : uint8_t { kStatus, kIssue, kGroup } of;
    int32_t group;         // group messages; 0 otherwise
    uint32_t code;         // the status or issued code, or the group message's number
    const char* kinds;     // one letter per insert
    const char* text;      // %1.. are the inserts
    const char* severity;  // group messages; null otherwise
};
// Null when the catalogue has no such text.
const MessageText* FindMessage(MessageText::Of of, uint32_t code, int32_t group = 0);

inline int64_t I(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

// The host that entries without a host argument work for; null when none.
Host* ActiveHost();

// True when a test asked this call of the entry to fail (Host::FailEntryAt);
// `*answer` is then what the entry returns.
template <class R>
bool InjectedFailure(Host* h, int32_t vector, int32_t entry, R* answer) {
    int64_t value = 0;
    if (!h->TakeEntryFailure(vector, entry, &value)) return false;
    if constexpr (std::is_pointer_v<R>)
        *answer = nullptr;
    else
        *answer = static_cast<R>(value);
    return true;
}
// The same for entries without a result.
inline bool InjectedFailure(Host* h, int32_t vector, int32_t entry) {
    int64_t value = 0;
    return h->TakeEntryFailure(vector, entry, &value);
}

// ---- the guard of the host's entries ------------------------------------------
//
// Nothing may throw back into the module: every entry runs its body inside a
// guard that turns an exception into the host error "<name> failed inside
// the host" and a failure answer.  The guard does not trace: each body traces
// its own arguments where it has them.

enum class IfNoHost : uint8_t { kQuiet, kReport };  // kReport: a note on stderr
enum class Injected : uint8_t { kTaken, kNever };  // kNever: FailEntryAt does not reach it

struct EntryAt {
    int32_t vector;  // as Host::FailEntryAt names it (a kTrace* value off the vectors)
    int32_t entry;
    // How host errors name the entry: null for "vector V entry E"; a name
    // ending in a blank gets the entry's number after it ("platform entry ").
    const char* name = nullptr;
    IfNoHost noHost = IfNoHost::kQuiet;
    Injected injected = Injected::kTaken;

    constexpr EntryAt(int32_t v, int32_t e, const char* n = nullptr, IfNoHost quiet = IfNoHost::kQuiet,
                      Injected inj = Injected::kTaken)
        : vector(v), entry(e), name(n), noHost(quiet), injected(inj) {}
    // An entry of the vectors, as contract/vc_entries.h lists it.
    template <int32_t V, int32_t E, class Fn>
    constexpr EntryAt(vak::HostEntryId<V, E, Fn>, IfNoHost quiet = IfNoHost::kQuiet) : EntryAt(V, E, nullptr, quiet) {}
};

// Puts `fn` in the vectors as entry `Id` of contract/vc_entries.h; a function
// of another type than the listed one does not compile.
template <auto Id, class Fn>
void InstallEntry(Vectors& vectors, Fn* fn) {
    using Entry = decltype(Id);
    static_assert(std::is_same_v<Fn, typename Entry::Function>, "not the function type the entry list gives");
    vectors[static_cast<size_t>(Entry::vector)][Entry::entry] = reinterpret_cast<void*>(fn);
}

// A call of the entry in the trace.
inline void TraceCall(Host* h, const EntryAt& at, std::array<int64_t, 4> args, std::string text = {}) {
    h->trace().Add(at.vector, at.entry, args, std::move(text));
}

inline std::string EntryName(int32_t vector, int32_t entry) {
    return "vector " + std::to_string(vector) + " entry " + std::to_string(entry);
}
std::string EntryName(const EntryAt& at);
// A caller's error: the host error "vector V entry E: what", and the answer.
int32_t BadArgument(Host* h, int32_t vector, int32_t entry, const std::string& what);
inline int32_t BadArgument(Host* h, const EntryAt& at, const std::string& what) {
    return BadArgument(h, at.vector, at.entry, what);
}
void FailedInsideHost(Host* h, const EntryAt& at);  // records the host error
void CalledWithNoHost(const EntryAt& at);          // the stderr note of kReport

// The body, and the host error with `failed` for anything it throws.
template <class R, class Body>
R CatchInHost(Host* h, const EntryAt& at, R failed, Body&& body) {
    try {
        return body(h);
    } catch (...) {
        FailedInsideHost(h, at);
        return failed;
    }
}
template <class Body>
void CatchInHost(Host* h, const EntryAt& at, Body&& body) {
    try {
        body(h);
    } catch (...) {
        FailedInsideHost(h, at);
    }
}

// What a call failed on request leaves behind besides its answer: fn(h, answer)
// runs before the answer goes back.  By default nothing.
struct NothingLeft {
    template <class R>
    void operator()(Host*, R) const {}
};
template <class Fn>
struct AfterInjected {
    Fn fn;
};
template <class Fn>
AfterInjected(Fn) -> AfterInjected<Fn>;

// A failure a test asked for answers before the body runs (InjectedFailure).
template <class R, class Body, class After = NothingLeft>
R GuardEntry(Host* h, const EntryAt& at, R failed, Body&& body, AfterInjected<After> after = {}) {
    if (R answer; at.injected == Injected::kTaken && InjectedFailure(h, at.vector, at.entry, &answer)) {
        after.fn(h, answer);
        return answer;
    }
    return CatchInHost(h, at, failed, std::forward<Body>(body));
}
template <class Body>
void GuardEntry(Host* h, const EntryAt& at, Body&& body) {
    if (at.injected == Injected::kTaken && InjectedFailure(h, at.vector, at.entry)) return;
    CatchInHost(h, at, std::forward<Body>(body));
}

// All of it for the active host; with none the entry answers `noHost`.
template <class R, class Body, class After = NothingLeft>
R RunEntry(const EntryAt& at, R noHost, R failed, Body&& body, AfterInjected<After> after = {}) {
    Host* h = ActiveHost();
    if (h == nullptr) {
        CalledWithNoHost(at);
        return noHost;
    }
    return GuardEntry(h, at, failed, std::forward<Body>(body), after);
}
template <class R, class Body, class After = NothingLeft>
R RunEntry(const EntryAt& at, R failed, Body&& body, AfterInjected<After> after = {}) {
    return RunEntry(at, failed, failed, std::forward<Body>(body), after);
}
template <class Body>
void RunEntry(const EntryAt& at, Body&& body) {
    Host* h = ActiveHost();
    if (h == nullptr) return CalledWithNoHost(at);
    GuardEntry(h, at, std::forward<Body>(body));
}

}  // namespace vh

namespace vh {

// ---- option scanner (vector 40) --------------------------------------------------

// The token record the module reads: kind at 16, length at 42, text at 48.
using ScannerToken = vak::ScanToken;

inline constexpr int16_t kScanStart = 0;
inline constexpr int16_t kScanName = 1;
inline constexpr int16_t kScanNumber = 2;
inline constexpr int16_t kScanString = 3;
inline constexpr int16_t kScanSymbol = 4;
inline constexpr int16_t kScanEnd = vak::kTokenEnd;

// The host's tokenizer of option texts: names, numbers, quoted strings (with
// their quotes) and symbols.  The scan begins on a start token; each advance
// moves one token on and stays on the end token.
class Scanner {
public:
    static Scanner* From(Host* h, void* scanner);  // null (and a host error) when unknown

    void SetText(std::string_view text);
    void Restart() { at_ = 0; }
    void SetMode(int32_t mode) { mode_ = mode; }
    const ScannerToken* Current() const { return &tokens_[at_]; }
    const ScannerToken* Advance() {
        if (at_ + 1 < tokens_.size()) ++at_;
        return Current();
    }
    const ScannerToken& Peek(size_t k) const { return tokens_[std::min(at_ + k, tokens_.size() - 1)]; }
    static std::string_view TextOf(const ScannerToken& t) { return {t.text, t.length}; }
    static std::string Upper(const ScannerToken& t);

private:
    std::string text_;
    std::vector<ScannerToken> tokens_ = {ScannerToken{{}, kScanStart, {}, 0, {}, ""},
                                         ScannerToken{{}, kScanEnd, {}, 0, {}, ""}};
    size_t at_ = 0;
    int32_t mode_ = 0;
};

// An open library handed out by vector 48 entry 73.
struct LibraryHandle {
    std::string libref;
    int64_t member;
};

int64_t ProcessId();

}  // namespace vh
