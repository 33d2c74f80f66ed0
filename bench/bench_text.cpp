// bench_text.cpp - the text helpers beside plain byte loops of the same
// definitions.
//
// Each helper runs on values of 8, 200 and 32767 bytes, once as ours and once
// as a byte loop ("bytes"): the obvious one-byte-at-a-time form, compiled in
// this file with the same flags and kept out of line (noipa), as ours is out
// of line in the core library.  One call per iteration.  The inputs:
//   TrimmedLength        a value whose text fills a third, the rest blanks
//   ComparePadded        that value against an equal copy
//   ComparePaddedNoCase  that value against a copy differing only in case
//   UpperInPlace         mixed-case ASCII text (upper-cased again on every
//                        call; neither side's work depends on the case)
//   FindText             "TABLE" placed 8 bytes before the end of that
//                        text (at 2 in the 8-byte value); no other 'T' in
//                        it, the byte loop's best case
// The host is the stand-in host with its own upper-case table.  Before
// measuring, every pair is checked to give the same result on its input.
//
// Benchmark names are <helper>/<size>/<side>.  After the usual output a
// table gives CPU ns per call of both sides (the fastest repetition when
// repeated) and the speed-up, bytes / ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "frame/fn_text.h"

namespace {

constexpr int32_t kSizes[] = {8, 200, 32767};
constexpr const char* kHelpers[] = {"TrimmedLength", "ComparePadded", "ComparePaddedNoCase", "UpperInPlace",
                                    "FindText"};
constexpr char kPattern[] = "TABLE";
constexpr int32_t kPatternLen = 5;

// ---- byte loops ------------------------------------------------------------

[[gnu::noipa]] uint64_t TrimmedLengthBytes(const char* text, uint64_t length) {
    if (!text) return 0;
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

[[gnu::noipa]] int64_t ComparePaddedBytes(const char* a, int64_t lenA, const char* b, int64_t lenB) {
    if (!a || lenA < 0) lenA = 0;
    if (!b || lenB < 0) lenB = 0;
    auto ua = reinterpret_cast<const uint8_t*>(a);
    auto ub = reinterpret_cast<const uint8_t*>(b);
    const int64_t common = lenA < lenB ? lenA : lenB;
    int64_t p = 0;
    for (; p < common; ++p)
        if (ua[p] != ub[p]) return ua[p] < ub[p] ? -(p + 1) : p + 1;
    for (; p < lenB; ++p)
        if (ub[p] != ' ') return ub[p] > ' ' ? -(p + 1) : p + 1;
    for (; p < lenA; ++p)
        if (ua[p] != ' ') return ua[p] < ' ' ? -(p + 1) : p + 1;
    return 0;
}

[[gnu::noipa]] int32_t ComparePaddedNoCaseBytes(const char* a, int32_t lenA, const char* b, int32_t lenB,
                                                int64_t) {
    if (!a || lenA < 0) lenA = 0;
    if (!b || lenB < 0) lenB = 0;
    const uint8_t* upper = vak::UpperTable();
    auto ua = reinterpret_cast<const uint8_t*>(a);
    auto ub = reinterpret_cast<const uint8_t*>(b);
    const uint8_t blank = upper[' '];
    const int32_t common = lenA < lenB ? lenA : lenB;
    int32_t p = 0;
    for (; p < common; ++p) {
        const uint8_t ca = upper[ua[p]], cb = upper[ub[p]];
        if (ca != cb) return ca < cb ? -(p + 1) : p + 1;
    }
    for (; p < lenB; ++p) {
        const uint8_t c = upper[ub[p]];
        if (c != blank) return c > blank ? -(p + 1) : p + 1;
    }
    for (; p < lenA; ++p) {
        const uint8_t c = upper[ua[p]];
        if (c != blank) return c < blank ? -(p + 1) : p + 1;
    }
    return 0;
}

[[gnu::noipa]] void UpperInPlaceBytes(char* text, int32_t len) {
    if (!text) return;
    const uint8_t* upper = vak::UpperTable();
    auto t = reinterpret_cast<uint8_t*>(text);
    for (int32_t i = 0; i < len; ++i) t[i] = upper[t[i]];
}

[[gnu::noipa]] int32_t FindTextBytes(const char* text, int32_t textLen, const char* pattern,
                                     int32_t patternLen) {
    if (patternLen == 0 || !pattern) return 0;
    if (patternLen < 0) {
        patternLen = static_cast<int32_t>(std::strlen(pattern));
        if (patternLen == 0) return 0;
    }
    if (!text || textLen <= 0 || patternLen > textLen) return -1;
    const char first = pattern[0];
    for (int32_t s = 0; s <= textLen - patternLen; ++s) {
        if (text[s] != first) continue;
        int32_t k = 1;
        while (k < patternLen && text[s + k] == pattern[k]) ++k;
        if (k == patternLen) return s;
    }
    return -1;
}

// ---- inputs ----------------------------------------------------------------

// Mixed-case words and blanks, `n` bytes; no capital T in them.
std::string Words(size_t n) {
    static constexpr const char* kWords[] = {"Customer", "name", "of", "the", "Street", "Order", "total",
                                             "Date", "account", "Status", "entry", "Credit", "item", "Note"};
    std::string s;
    for (size_t k = 0; s.size() < n; ++k) {
        s += kWords[(k * 7 + k / 3) % 14];
        s += ' ';
    }
    s.resize(n);
    return s;
}

// A third of text, then blanks.
std::string PaddedValue(size_t n) {
    std::string s = Words(n / 3 > 0 ? n / 3 : 1);
    if (s.back() == ' ') s.back() = 'x';
    s.resize(n, ' ');
    return s;
}

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return s;
}

std::string TextWithPattern(size_t n) {
    std::string s = Words(n);
    const size_t at = n >= 8 + kPatternLen ? n - 8 : 2;
    std::memcpy(s.data() + at, kPattern, kPatternLen);
    return s;
}

// The values of one size.
struct Inputs {
    explicit Inputs(int32_t size)
        : n(size),
          value(PaddedValue(static_cast<size_t>(size))),
          equal(value),
          recased(AsciiUpper(value)),
          mixed(Words(static_cast<size_t>(size))),
          haystack(TextWithPattern(static_cast<size_t>(size))) {}
    int32_t n;
    std::string value, equal, recased, mixed, haystack;
};

// ---- measuring -------------------------------------------------------------

double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

template <class Call>
void Register(const std::string& name, Call call) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [call](benchmark::State& state) {
                                     for (auto _ : state) call();
                                 })
        ->Unit(benchmark::kNanosecond)
        ->ComputeStatistics("min", Fastest);
}

void RegisterSize(Inputs& in) {
    const std::string size = "/" + std::to_string(in.n);
    const uint64_t n = static_cast<uint64_t>(in.n);
    Inputs* p = &in;
    Register("TrimmedLength" + size + "/ours", [p, n] {
        benchmark::DoNotOptimize(vak::TrimmedLength(p->value.data(), n));
    });
    Register("TrimmedLength" + size + "/bytes", [p, n] {
        benchmark::DoNotOptimize(TrimmedLengthBytes(p->value.data(), n));
    });
    Register("ComparePadded" + size + "/ours", [p] {
        benchmark::DoNotOptimize(vak::ComparePadded(p->value.data(), p->n, p->equal.data(), p->n));
    });
    Register("ComparePadded" + size + "/bytes", [p] {
        benchmark::DoNotOptimize(ComparePaddedBytes(p->value.data(), p->n, p->equal.data(), p->n));
    });
    Register("ComparePaddedNoCase" + size + "/ours", [p] {
        benchmark::DoNotOptimize(vak::ComparePaddedNoCase(p->value.data(), p->n, p->recased.data(), p->n, 0));
    });
    Register("ComparePaddedNoCase" + size + "/bytes", [p] {
        benchmark::DoNotOptimize(ComparePaddedNoCaseBytes(p->value.data(), p->n, p->recased.data(), p->n, 0));
    });
    Register("UpperInPlace" + size + "/ours", [p] {
        vak::UpperInPlace(p->mixed.data(), p->n);
        benchmark::ClobberMemory();
    });
    Register("UpperInPlace" + size + "/bytes", [p] {
        UpperInPlaceBytes(p->mixed.data(), p->n);
        benchmark::ClobberMemory();
    });
    Register("FindText" + size + "/ours", [p] {
        benchmark::DoNotOptimize(vak::FindText(p->haystack.data(), p->n, kPattern, kPatternLen));
    });
    Register("FindText" + size + "/bytes", [p] {
        benchmark::DoNotOptimize(FindTextBytes(p->haystack.data(), p->n, kPattern, kPatternLen));
    });
}

bool SameResults(const Inputs& in) {
    bool same = true;
    auto check = [&](const char* helper, int64_t ours, int64_t bytes) {
        if (ours == bytes) return;
        std::fprintf(stderr, "%s/%d: ours %lld, byte loop %lld\n", helper, in.n, static_cast<long long>(ours),
                     static_cast<long long>(bytes));
        same = false;
    };
    const int32_t n = in.n;
    const uint64_t size = static_cast<uint64_t>(n);
    check("TrimmedLength", static_cast<int64_t>(vak::TrimmedLength(in.value.data(), size)),
          static_cast<int64_t>(TrimmedLengthBytes(in.value.data(), size)));
    check("ComparePadded", vak::ComparePadded(in.value.data(), n, in.equal.data(), n),
          ComparePaddedBytes(in.value.data(), n, in.equal.data(), n));
    check("ComparePaddedNoCase", vak::ComparePaddedNoCase(in.value.data(), n, in.recased.data(), n, 0),
          ComparePaddedNoCaseBytes(in.value.data(), n, in.recased.data(), n, 0));
    std::string ours = in.mixed, bytes = in.mixed;
    vak::UpperInPlace(ours.data(), n);
    UpperInPlaceBytes(bytes.data(), n);
    check("UpperInPlace", ours == bytes, 1);
    check("FindText", vak::FindText(in.haystack.data(), n, kPattern, kPatternLen),
          FindTextBytes(in.haystack.data(), n, kPattern, kPatternLen));
    return same;
}

// Console output as usual, and the per-call times kept for the summary: the
// fastest repetition when the runs are repeated (the machine is shared; the
// slower ones measure the other load), the single run otherwise.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool min = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.run_type == Run::RT_Aggregate && !min) continue;
            const std::string name = run.run_name.str();
            if (min) {
                ns_[name] = run.GetAdjustedCPUTime();
                fastest_[name] = true;
            } else if (!fastest_[name]) {
                ns_[name] = run.GetAdjustedCPUTime();
            }
        }
    }
    void PrintSummary() const {
        std::printf("\n| Helper | Bytes | ours ns | byte loop ns | speed-up |\n|---|---:|---:|---:|---:|\n");
        for (const char* helper : kHelpers) {
            for (int32_t size : kSizes) {
                const std::string stem = std::string(helper) + "/" + std::to_string(size);
                auto ours = ns_.find(stem + "/ours"), bytes = ns_.find(stem + "/bytes");
                if (ours == ns_.end() || bytes == ns_.end()) continue;
                std::printf("| %s | %d | %.2f | %.2f | %.1f |\n", helper, size, ours->second, bytes->second,
                            bytes->second / ours->second);
            }
        }
    }

private:
    std::map<std::string, double> ns_;
    std::map<std::string, bool> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    vb::AttachedHost host;

    std::vector<Inputs> inputs(std::begin(kSizes), std::end(kSizes));
    for (const Inputs& in : inputs)
        if (!SameResults(in)) return 1;
    for (Inputs& in : inputs) RegisterSize(in);

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
