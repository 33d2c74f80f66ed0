// bench_rng.cpp - draws of every generator method through its operation
// table, beside the reference engine of the same algorithm.
//
// Ours are the descriptor's Next32, Next64 and Uniform slots after
// SetupMethod and a seed of 12345, each called through its function pointer
// with the state as the only argument.  The references are libstdc++
// <random>, Random123 and pcg-cpp engines used plainly, measured two ways:
//   ref     behind non-inlined functions of the same signatures, called
//           through a function pointer as ours are: what a host would see;
//   inline  the engine's draw written into the measuring loop (no indirect
//           call; the compiler keeps a large draw such as Threefry's as one
//           direct call), to show what the indirect call costs.
// The operations of a reference engine:
//   Next32   32-bit engine: one output; 64-bit engine: high half of one output
//   Next64   32-bit engine: two outputs, the first in the high half;
//            64-bit engine: one output
//   Uniform  one output times 2^-32 (32-bit engines) or 2^-64 (64-bit engines)
// PCG32I and PCG64I take their output from the state after the step, which
// keeps the multiply on the way to the result; pcg-cpp's *_once_insecure
// engines take it from the state before.  Those two also run against the
// same pcg-cpp engine changed that way (sides "ref-other", "inline-other").
// Before anything is measured, each pair that should produce the same
// sequence is checked to do so.
//
// Benchmark names are <operation>/<method>/<side>.  Each iteration makes 16
// calls; items_per_second counts calls.
#include <benchmark/benchmark.h>
#include <cpuid.h>

#include <Random123/threefry.h>
#include <cstdint>
#include <cstdio>
#include <pcg_random.hpp>
#include <random>
#include <string>

#include "frame/fn_host.h"
#include "frame/fn_platform.h"
#include "random/rng_methods.h"
#include "random/rng_seed.h"
#include "random/rng_stream.h"

namespace {

using namespace vak::rng;

constexpr uint64_t kSeed = 12345;
constexpr int32_t kCallsPerIteration = 16;

// The operations measured, and the state they are applied to.
struct Draws {
    Next32Fn next32 = nullptr;
    Next64Fn next64 = nullptr;
    UniformFn uniform = nullptr;
    void* state = nullptr;
};

// ---- ours ----------------------------------------------------------------

struct alignas(64) OurGenerator {
    Descriptor descriptor;
    alignas(64) uint8_t state[kStateAreaSize];
};

bool IsNarrow(const Descriptor& d) { return d.outputBits <= 32; }

Draws Ours(Method method) {
    auto* g = new OurGenerator{};
    SetupMethod(method, &g->descriptor);
    const Operations& ops = g->descriptor.ops;
    if (g->descriptor.flags & (kFlagSeed32 | kFlagSeed64)) {
        if (IsNarrow(g->descriptor))
            ops.seed32(g->state, static_cast<uint32_t>(kSeed));
        else
            ops.seed64(g->state, kSeed);
    }
    return {ops.next32, ops.next64, ops.uniform, g->state};
}

// ---- references ----------------------------------------------------------

// Threefry of Random123 used plainly: the library's functor with the key kept
// as it was made, the encrypted block held in the functor's own array type and
// served in order, then the counter incremented with the array's incr().  Left
// to the compiler (one function, register saves on the refill path only), it
// measured 5 to 10 % faster than with the refill forced out of line.
template <class Cbrng>
struct FryEngine {
    using Block = typename Cbrng::ctr_type;
    using Word = typename Block::value_type;
    static constexpr uint32_t kWords = static_cast<uint32_t>(Block::static_size);
    Block counter{};
    typename Cbrng::key_type key{};
    Block block{};
    uint32_t index = kWords;

    Word operator()() {
        if (index == kWords) {
            block = Cbrng()(counter, key);
            counter.incr();
            index = 0;
        }
        return block.v[index++];
    }
};

using Fry2x32Engine = FryEngine<r123::Threefry2x32_R<20>>;
using Fry2x64Engine = FryEngine<r123::Threefry2x64_R<20>>;
using Fry4x64Engine = FryEngine<r123::Threefry4x64_R<20>>;

// pcg-cpp's rxs-m-xs engines with a settable increment, but taking the output
// from the state after the step, as PCG32I and PCG64I do; pcg32_once_insecure
// and pcg64_once_insecure take it from the state before.
template <class W>
using PcgNewState = pcg_detail::setseq_base<W, W, pcg_detail::rxs_m_xs_mixin, false>;

using Ranuni = std::linear_congruential_engine<uint32_t, 397204094u, 0u, 2147483647u>;

// Each engine made to produce the sequence of our method seeded with kSeed.
template <class E>
struct Maker {
    static E* Make() { return new E(kSeed); }
};

// The key our seeding makes of s: s, then fmix of s + 1, s + 2, ...; counter 1.
inline uint32_t Fmix(uint32_t v) { return fmix32(v); }
inline uint64_t Fmix(uint64_t v) { return fmix64(v); }

template <class Cbrng>
struct Maker<FryEngine<Cbrng>> {
    static FryEngine<Cbrng>* Make() {
        using E = FryEngine<Cbrng>;
        using Word = typename E::Word;
        auto* e = new E{};
        e->key.v[0] = static_cast<Word>(kSeed);
        for (uint32_t j = 1; j < E::kWords; ++j)
            e->key.v[j] = Fmix(static_cast<Word>(static_cast<Word>(kSeed) + j));
        e->counter.v[0] = 1;
        return e;
    }
};

// Our seeding: state seed + 1, increment 1; pcg-cpp's (seed, stream 0) holds
// the step after that, which the old-state output serves first.
template <>
struct Maker<pcg32_once_insecure> {
    static pcg32_once_insecure* Make() { return new pcg32_once_insecure(kSeed, 0); }
};
template <>
struct Maker<pcg64_once_insecure> {
    static pcg64_once_insecure* Make() { return new pcg64_once_insecure(kSeed, 0); }
};
template <class W>
struct Maker<PcgNewState<W>> {
    static PcgNewState<W>* Make() {
        auto* e = new PcgNewState<W>(kSeed, 0);
        e->backstep(1);
        return e;
    }
};

// The three operations of an engine E whose outputs are Bits wide:
//   Next32   32-bit engine: one output; 64-bit engine: high half of one output
//   Next64   32-bit engine: two outputs, the first in the high half;
//            64-bit engine: one output
//   Uniform  one output times 2^-32 (32-bit engines) or 2^-64 (64-bit engines)
template <class E, int32_t Bits>
struct EngineDraws {
    static uint32_t Next32(E& e) {
        if constexpr (Bits == 32)
            return static_cast<uint32_t>(e());
        else
            return static_cast<uint32_t>(static_cast<uint64_t>(e()) >> 32);
    }
    static uint64_t Next64(E& e) {
        if constexpr (Bits == 32) {
            const uint64_t high = static_cast<uint32_t>(e());
            return (high << 32) | static_cast<uint32_t>(e());
        } else {
            return static_cast<uint64_t>(e());
        }
    }
    static double Uniform(E& e) {
        if constexpr (Bits == 32)
            return static_cast<double>(static_cast<uint32_t>(e())) * 0x1p-32;
        else
            return static_cast<double>(static_cast<uint64_t>(e())) * 0x1p-64;
    }
};

// The same operations behind non-inlined functions of the table's signatures.
template <class E, int32_t Bits>
struct RefOps {
    using D = EngineDraws<E, Bits>;
    static E& Of(void* s) { return *static_cast<E*>(s); }
    [[gnu::noinline]] static uint32_t Next32(void* s) { return D::Next32(Of(s)); }
    [[gnu::noinline]] static uint64_t Next64(void* s) { return D::Next64(Of(s)); }
    [[gnu::noinline]] static double Uniform(void* s) { return D::Uniform(Of(s)); }
};

template <class E, int32_t Bits>
Draws RefDraws() {
    using Ops = RefOps<E, Bits>;
    return {&Ops::Next32, &Ops::Next64, &Ops::Uniform, Maker<E>::Make()};
}

// A reference engine, its name in the report and the registration of its
// in-line side (the engine's draw written into the measuring loop).
struct Reference {
    const char* name;
    Draws (*make)();
    void (*registerInline)(const std::string& method, const std::string& side);
};

template <class E, int32_t Bits>
void RegisterInline(const std::string& method, const std::string& side);

template <class E, int32_t Bits>
constexpr Reference Engine(const char* name) {
    return {name, &RefDraws<E, Bits>, &RegisterInline<E, Bits>};
}

struct Pair {
    Method method;
    Reference ref;    // name null: none
    Reference other;  // a reference changed the way our definition differs; name null: none
};

constexpr Reference kNone{nullptr, nullptr, nullptr};

const Pair kPairs[] = {
    {kFry2x32, Engine<Fry2x32Engine, 32>("r123 Threefry2x32_R<20>"), kNone},
    {kFry2x64, Engine<Fry2x64Engine, 64>("r123 Threefry2x64_R<20>"), kNone},
    {kFry4x64, Engine<Fry4x64Engine, 64>("r123 Threefry4x64_R<20>"), kNone},
    {kMh3, kNone, kNone},
    {kMt1998, Engine<std::mt19937, 32>("std::mt19937"), kNone},
    {kMt32, Engine<std::mt19937, 32>("std::mt19937"), kNone},
    {kMt64, Engine<std::mt19937_64, 64>("std::mt19937_64"), kNone},
    {kMtHybrid, Engine<std::mt19937, 32>("std::mt19937"), kNone},
    {kPcg32i, Engine<pcg32_once_insecure, 32>("pcg32_once_insecure"),
     Engine<PcgNewState<uint32_t>, 32>("pcg-cpp rxs_m_xs 32, new-state output")},
    {kPcg64i, Engine<pcg64_once_insecure, 64>("pcg64_once_insecure"),
     Engine<PcgNewState<uint64_t>, 64>("pcg-cpp rxs_m_xs 64, new-state output")},
    {kRanuni, Engine<Ranuni, 32>("std::linear_congruential_engine"), kNone},
    {kRdrand, kNone, kNone},
    {kSubkey32, kNone, kNone},
    {kSubkey64, kNone, kNone},
    {kXor64, kNone, kNone},
    {kXor128, kNone, kNone},
    {kXor1024, kNone, kNone},
    {kXor4096, kNone, kNone},
    {kXorgens, kNone, kNone},
};

// Pairs whose two sides produce the same sequence from these seeds.  MT1998
// and MTHYBRID (1998 seeding of 12345) differ from std::mt19937 only in the
// state the seed makes, not in the work per draw.
bool SameSequence(Method m) { return m != kMt1998 && m != kMtHybrid && m != kRdrand; }

bool CheckSameSequence(Method method, const Reference& reference) {
    Draws ours = Ours(method);
    Draws ref = reference.make();
    const bool narrow = RowOf(method).outputBits <= 32;
    for (int32_t i = 0; i < 100000; ++i) {
        const uint64_t a = narrow ? ours.next32(ours.state) : ours.next64(ours.state);
        const uint64_t b = narrow ? ref.next32(ref.state) : ref.next64(ref.state);
        if (a != b) {
            std::fprintf(stderr, "%s: output %d differs from %s (%llu, %llu)\n",
                         RowOf(method).name, i, reference.name, static_cast<unsigned long long>(a),
                         static_cast<unsigned long long>(b));
            return false;
        }
    }
    return true;
}

// ---- RDRAND --------------------------------------------------------------

// RDRAND asks the host's processor record before every draw.  Its rows run
// under a platform table that answers only that query, from CPUID.
vak::ProcessorRecord g_processor{};
void* g_platform[64] = {};

int32_t QueryProcessor(int32_t, void* buffer, uint32_t request) {
    if (request != vak::kQueryProcessor) return vak::kStatusMissing;
    static_cast<const vak::ProcessorRecord**>(buffer)[0] = &g_processor;
    return 0;
}

struct ProcessorOnlyPlatform {
    void** saved = vak::g_host.platform;
    ProcessorOnlyPlatform() {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        __get_cpuid(1, &eax, &ebx, &ecx, &edx);
        g_processor.featureEcx = ecx;
        g_platform[vak::kPlatformSystemQuery] = reinterpret_cast<void*>(&QueryProcessor);
        vak::g_host.platform = g_platform;
    }
    ~ProcessorOnlyPlatform() { vak::g_host.platform = saved; }
};

// ---- runs ----------------------------------------------------------------

template <class Fn>
void Measure(benchmark::State& st, Fn fn, void* state, bool hardware) {
    ProcessorOnlyPlatform* platform = hardware ? new ProcessorOnlyPlatform : nullptr;
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(state);
    for (auto _ : st) {
        for (int32_t i = 0; i < kCallsPerIteration; ++i) benchmark::DoNotOptimize(fn(state));
    }
    st.SetItemsProcessed(st.iterations() * kCallsPerIteration);
    delete platform;
}

void Register(const std::string& method, const std::string& side, const Draws& d, bool hardware) {
    const std::string tail = "/" + method + "/" + side;
    benchmark::RegisterBenchmark(("Next32" + tail).c_str(), [d, hardware](benchmark::State& st) {
        Measure(st, d.next32, d.state, hardware);
    });
    benchmark::RegisterBenchmark(("Next64" + tail).c_str(), [d, hardware](benchmark::State& st) {
        Measure(st, d.next64, d.state, hardware);
    });
    benchmark::RegisterBenchmark(("Uniform" + tail).c_str(), [d, hardware](benchmark::State& st) {
        Measure(st, d.uniform, d.state, hardware);
    });
}

// The engine's draw written into the loop: no call, the state reached through
// a pointer the compiler cannot see through, and every output kept.
template <class E, class Draw>
void MeasureInline(benchmark::State& st, E* engine, Draw draw) {
    benchmark::DoNotOptimize(engine);
    for (auto _ : st) {
        for (int32_t i = 0; i < kCallsPerIteration; ++i) benchmark::DoNotOptimize(draw(*engine));
    }
    st.SetItemsProcessed(st.iterations() * kCallsPerIteration);
}

template <class E, int32_t Bits>
void RegisterInline(const std::string& method, const std::string& side) {
    using D = EngineDraws<E, Bits>;
    const std::string tail = "/" + method + "/" + side;
    E* e = Maker<E>::Make();
    benchmark::RegisterBenchmark(("Next32" + tail).c_str(), [e](benchmark::State& st) {
        MeasureInline(st, e, [](E& x) { return D::Next32(x); });
    });
    benchmark::RegisterBenchmark(("Next64" + tail).c_str(), [e](benchmark::State& st) {
        MeasureInline(st, e, [](E& x) { return D::Next64(x); });
    });
    benchmark::RegisterBenchmark(("Uniform" + tail).c_str(), [e](benchmark::State& st) {
        MeasureInline(st, e, [](E& x) { return D::Uniform(x); });
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    for (const Pair& pair : kPairs) {
        if (!SameSequence(pair.method)) continue;
        for (const Reference* r : {&pair.ref, &pair.other})
            if (r->name && !CheckSameSequence(pair.method, *r)) return 1;
    }

    std::string order;
    for (const Pair& pair : kPairs) {
        const std::string name = RowOf(pair.method).name;
        order += order.empty() ? name : "," + name;
        const bool hardware = pair.method == kRdrand;
        Register(name, "ours", Ours(pair.method), hardware);
        if (pair.ref.name) {
            Register(name, "ref", pair.ref.make(), false);
            pair.ref.registerInline(name, "inline");
        }
        if (pair.other.name) {
            Register(name, "ref-other", pair.other.make(), false);
            pair.other.registerInline(name, "inline-other");
            benchmark::AddCustomContext("other." + name, pair.other.name);
        }
        benchmark::AddCustomContext("ref." + name, pair.ref.name ? pair.ref.name : "");
    }

    benchmark::AddCustomContext("methods", order);  // catalogue order, for the report

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
