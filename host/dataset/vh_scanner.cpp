// vh_scanner.cpp - the option scanner of vector 40: the host's tokenizer of
// data set and library option texts.
#include <cctype>
#include <cstring>

#include "host/core/vh_internal.h"
#include "host/os/vh_os.h"

namespace vh {

int64_t ProcessId() { return os::ProcessId(); }

namespace {

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

constexpr const char* kTwoCharSymbols[] = {"<=", ">=", "^=", "~=", "<>", "||", "**"};

}  // namespace

void Scanner::SetText(std::string_view text) {
    text_.assign(text);
    tokens_.clear();
    tokens_.push_back(ScannerToken{{}, kScanStart, {}, 0, {}, ""});
    const char* p = text_.data();
    size_t n = text_.size(), i = 0;
    auto add = [&](int16_t kind, size_t from) {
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
            add(kScanNumber, from);
        } else if (c == '\'' || c == '"') {
            ++i;
            while (i < n) {
                if (p[i] == c && !(i + 1 < n && p[i + 1] == c)) break;
                i += p[i] == c ? 2 : 1;
            }
            if (i < n) ++i;  // the closing quote; an unterminated string runs to the end
            add(kScanString, from);
        } else {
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
    auto it = h->scanners_.find(scanner);
    if (it == h->scanners_.end()) {
        h->Error("option scanner: unknown scanner " + Ptr(scanner));
        return nullptr;
    }
    return it->second.get();
}

struct ScannerEntries {
    static Scanner* Get(int32_t entry, void* scanner, Host** host) {
        Host* h = ActiveHost();
        *host = h;
        if (h == nullptr) return nullptr;
        h->trace().Add(40, entry, {I(scanner), 0, 0, 0});
        return Scanner::From(h, scanner);
    }

    static void* Create(void* serviceHandle) {
        return RunEntry<void*>({40, 26}, nullptr, [&](Host* h) -> void* {
            h->trace().Add(40, 26, {I(serviceHandle), 0, 0, 0});
            if (serviceHandle != h->serviceHandle()) h->Error("vector 40 entry 26: not the service handle");
            auto scanner = std::make_unique<Scanner>();
            void* key = scanner.get();
            h->scanners_[key] = std::move(scanner);
            h->TrackHandle(key, "option scanner");
            return key;
        });
    }

    static void Start(void* scanner) {
        Host* h = nullptr;
        if (Scanner* s = Get(22, scanner, &h)) s->Restart();
    }

    static void Text(void* scanner, const char* text, int32_t len) {
        Host* h = nullptr;
        Scanner* s = Get(20, scanner, &h);
        if (s == nullptr) return;
        if (len < 0 || (text == nullptr && len > 0)) {
            h->Error("vector 40 entry 20: text " + Ptr(text) + " length " + std::to_string(len));
            return;
        }
        CatchInHost(h, {40, 20}, [&](Host*) { s->SetText(std::string_view(text ? text : "", static_cast<size_t>(len))); });
    }

    static void Mode(void* scanner, int32_t mode) {
        Host* h = nullptr;
        if (Scanner* s = Get(39, scanner, &h)) s->SetMode(mode);
    }

    static const ScannerToken* NextOf(int32_t entry, void* scanner) {
        Host* h = nullptr;
        Scanner* s = Get(entry, scanner, &h);
        if (s == nullptr) return nullptr;
        if (const ScannerToken* answer; InjectedFailure(h, 40, entry, &answer)) return answer;
        return s->Advance();
    }
    static const ScannerToken* Next(void* scanner, int64_t, int64_t, int64_t) { return NextOf(35, scanner); }
    static const ScannerToken* Following(void* scanner) { return NextOf(31, scanner); }

    static void End(void* scanner) {
        Host* h = nullptr;
        Get(21, scanner, &h);
    }

    static void Free(void* scanner) {
        Host* h = nullptr;
        if (Get(27, scanner, &h) == nullptr) return;
        h->UntrackHandle(scanner);
        h->scanners_.erase(scanner);
    }
};

void Host::BuildScanner() {
    auto set = [this](int32_t e, auto fn) { vectors_[40][e] = reinterpret_cast<void*>(fn); };
    set(20, &ScannerEntries::Text);
    set(21, &ScannerEntries::End);
    set(22, &ScannerEntries::Start);
    set(26, &ScannerEntries::Create);
    set(27, &ScannerEntries::Free);
    set(31, &ScannerEntries::Following);
    set(35, &ScannerEntries::Next);
    set(39, &ScannerEntries::Mode);
}

}  // namespace vh
