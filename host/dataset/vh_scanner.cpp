// vh_scanner.cpp - the option scanner of vector 40: the host's tokenizer of
// data set and library option texts.
#include <cctype>
#include <cstring>

#include "host/core/vh_internal.h"
#include "host/dataset/vh_libraries.h"
#include "host/os/vh_os.h"

namespace vh {

int64_t ProcessId() { return os::ProcessId(); }

namespace {

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

constexpr const char* kTwoCharSymbols[] = {"<=", ">=", "^=", "~=", "<>", "||", "**"};

}  // namespace

// Splits the whole text at once into a start token, the tokens found and an end token. The tokens
// point into text_, the scanner's own copy, so the caller's buffer may go away, but the next
// SetText invalidates every token handed out before.
void Scanner::SetText(std::string_view text) {
    text_.assign(text);
    tokens_.clear();
    tokens_.push_back(ScannerToken{{}, kScanStart, {}, 0, {}, ""});
    const char* p = text_.data();
    size_t n = text_.size(), i = 0;
    auto add = [&](int16_t kind, size_t from) {
        // The token's length field has 16 bits, so a longer token is recorded as 65535. Only the
        // record is capped: i is already past the full token, and scanning goes on from there.
        size_t len = std::min<size_t>(i - from, 0xFFFF);
        tokens_.push_back(ScannerToken{{}, kind, {}, static_cast<uint16_t>(len), {}, p + from});
    };
    while (i < n) {
        const char c = p[i];
        const size_t from = i;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (NameStart(c)) {
            while (i < n && NameChar(p[i])) ++i;
            add(kScanName, from);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(p[i + 1])))) {
            while (i < n && (std::isalnum(static_cast<unsigned char>(p[i])) || p[i] == '.')) ++i;
            // Letters and dots stay in the number, so 1E5, 12abc and 1.2.3 are one token each. A
            // sign is not taken in: 1e-5 gives 1e, the symbol - and 5.
            add(kScanNumber, from);
        } else if (c == '\'' || c == '"') {
            ++i;
            while (i < n) {
                if (p[i] == c && !(i + 1 < n && p[i + 1] == c)) break;
                // A quote gets here only when another follows, so a step of 2 cannot pass n. The
                // token keeps its quotes and doubled quotes as written: 'it''s' is one token of 7
                // characters.
                i += p[i] == c ? 2 : 1;
            }
            if (i < n) ++i;  // the closing quote; an unterminated string runs to the end
            add(kScanString, from);
        } else {
            // i now stands on the second character, which the table test joins to the first if the
            // pair is known: <= is one symbol, =< is two.
            i += 1;
            for (const char* two : kTwoCharSymbols)
                if (c == two[0] && i < n && p[i] == two[1]) {
                    ++i;
                    break;
                }
            add(kScanSymbol, from);
        }
    }
    tokens_.push_back(ScannerToken{{}, kScanEnd, {}, 0, {}, p + n});
    at_ = 0;
}

std::string Scanner::Upper(const ScannerToken& t) {
    std::string s(TextOf(t));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Scanner* Scanner::From(Host* h, void* scanner) {
    Scanner* found = h->libraries().FindScanner(scanner);
    if (found == nullptr) h->Error("option scanner: unknown scanner " + Ptr(scanner));
    return found;
}

struct ScannerEntries {
    // Sets *host before it looks up the scanner, so a caller can tell a missing host from an
    // unknown scanner. The call is traced first, so a bad handle shows in the trace too.
    static Scanner* Get(const EntryAt& at, void* scanner, Host** host) {
        Host* h = ActiveHost();
        *host = h;
        if (h == nullptr) return nullptr;
        TraceCall(h, at, {I(scanner), 0, 0, 0});
        return Scanner::From(h, scanner);
    }

    static void* Create(void* serviceHandle) {
        constexpr EntryAt at = vak::kEntryScannerCreate;
        return RunEntry<void*>(at, nullptr, [&](Host* h) -> void* {
            TraceCall(h, at, {I(serviceHandle), 0, 0, 0});
            // A wrong service handle is reported but does not stop the call; the scanner is still
            // created.
            if (serviceHandle != h->serviceHandle()) h->Error(EntryName(at) + ": not the service handle");
            // The key returned by AddScanner is the handle that the other entries look up. It
            // stays tracked until Free.
            void* key = h->libraries().AddScanner(std::make_unique<Scanner>());
            h->TrackHandle(key, "option scanner");
            return key;
        });
    }

    static void Start(void* scanner) {
        Host* h = nullptr;
        if (Scanner* s = Get(vak::kEntryScannerStart, scanner, &h)) s->Restart();
    }

    static void Text(void* scanner, const char* text, int32_t len) {
        Host* h = nullptr;
        constexpr EntryAt at = vak::kEntryScannerText;
        Scanner* s = Get(at, scanner, &h);
        if (s == nullptr) return;
        // A null text is accepted with length 0 and scans as an empty text.
        if (len < 0 || (text == nullptr && len > 0)) {
            h->Error(EntryName(at) + ": text " + Ptr(text) + " length " + std::to_string(len));
            return;
        }
        // SetText copies the text and grows the token list, and both can throw, so it runs inside
        // CatchInHost.
        CatchInHost(h, at, [&](Host*) { s->SetText(std::string_view(text ? text : "", static_cast<size_t>(len))); });
    }

    static void Mode(void* scanner, int32_t mode) {
        Host* h = nullptr;
        if (Scanner* s = Get(vak::kEntryScannerMode, scanner, &h)) s->SetMode(mode);
    }

    static const ScannerToken* NextOf(const EntryAt& at, void* scanner) {
        Host* h = nullptr;
        Scanner* s = Get(at, scanner, &h);
        if (s == nullptr) return nullptr;
        // An injected answer returns before Advance, so the scanner keeps its position for the
        // next call.
        if (const ScannerToken* answer; InjectedFailure(h, at.vector, at.entry, &answer)) return answer;
        return s->Advance();
    }
    // The three extra arguments are ignored; both token entries advance the same position.
    static const ScannerToken* Next(void* scanner, int64_t, int64_t, int64_t) {
        return NextOf(vak::kEntryScannerAdvance, scanner);
    }
    static const ScannerToken* Following(void* scanner) { return NextOf(vak::kEntryScannerNext, scanner); }

    // Only traces the call and checks the handle. The scanner and its tokens stay in place until
    // Free.
    static void End(void* scanner) {
        Host* h = nullptr;
        Get(vak::kEntryScannerEnd, scanner, &h);
    }

    static void Free(void* scanner) {
        Host* h = nullptr;
        // An unknown scanner has been reported by Get, and nothing is untracked or removed.
        if (Get(vak::kEntryScannerFree, scanner, &h) == nullptr) return;
        h->UntrackHandle(scanner);
        h->libraries().RemoveScanner(scanner);
    }
};

void Host::BuildScanner() {
    InstallEntry<vak::kEntryScannerText>(vectors_, &ScannerEntries::Text);
    InstallEntry<vak::kEntryScannerEnd>(vectors_, &ScannerEntries::End);
    InstallEntry<vak::kEntryScannerStart>(vectors_, &ScannerEntries::Start);
    InstallEntry<vak::kEntryScannerCreate>(vectors_, &ScannerEntries::Create);
    InstallEntry<vak::kEntryScannerFree>(vectors_, &ScannerEntries::Free);
    // Mind the names: the Next entry is served by Following and the Advance entry by Next. They
    // differ only in their arguments and in the entry they trace.
    InstallEntry<vak::kEntryScannerNext>(vectors_, &ScannerEntries::Following);
    InstallEntry<vak::kEntryScannerAdvance>(vectors_, &ScannerEntries::Next);
    InstallEntry<vak::kEntryScannerMode>(vectors_, &ScannerEntries::Mode);
}

}  // namespace vh
