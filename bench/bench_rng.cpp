// bench_rng.cpp - draws of every generator method through its operation
// table, beside the reference engine of the same algorithm.
//
// Both sides are called the same way: through a function pointer taken from a
// table, with the state as the only argument, so each call pays one indirect
// call and nothing can be inlined into the loop.  Ours are the descriptor's
// Next32, Next64 and Uniform slots after SetupMethod and a seed of 12345; the
// references are libstdc++ <random>, Random123 and pcg-cpp engines behind
// non-inlined functions of the same signatures:
//   Next32   32-bit engine: one output; 64-bit engine: high half of one output
//   Next64   32-bit engine: two outputs, the first in the high half;
//            64-bit engine: one output
//   Uniform  one output times 2^-32 (32-bit engines) or 2^-64 (64-bit engines)
// Before anything is measured, each pair that should produce the same
// sequence is checked to do so.
//
// Benchmark names are <operation>/<method>/<side>, side "ours" or "ref".
// Each iteration makes 16 calls; items_per_second counts calls.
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

// Threefry blocks of Random123, served the way our methods serve them: a
// block is computed when the buffer is empty, its words are handed out in
// order, then the counter (word 0 least significant) moves on by one.
inline r123array2x32 Encrypt(r123array2x32 c, r123array2x32 k) { return threefry2x32_R(20, c, k); }
inline r123array2x64 Encrypt(r123array2x64 c, r123array2x64 k) { return threefry2x64_R(20, c, k); }
inline r123array4x64 Encrypt(r123array4x64 c, r123array4x64 k) { return threefry4x64_R(20, c, k); }

template <class Block>
struct FryEngine {
    using Word = typename Block::value_type;
    static constexpr uint32_t kWords = static_cast<uint32_t>(Block::static_size);
    Block counter{};
    Block key{};
    Block block{};
    uint32_t index = 0;

    Word operator()() {
        if (index == 0) block = Encrypt(counter, key);
        const Word out = block.v[index];
        if (++index == kWords) {
            index = 0;
            for (uint32_t i = 0; i < kWords; ++i)
                if (++counter.v[i] != 0) break;
        }
        return out;
    }
};

// The key our seeding makes of s: s, then fmix of s + 1, s + 2, ...; counter 1.
inline uint32_t Fmix(uint32_t v) { return fmix32(v); }
inline uint64_t Fmix(uint64_t v) { return fmix64(v); }

template <class Block>
FryEngine<Block>* KeyedLikeOurs(uint64_t seed) {
    using Word = typename Block::value_type;
    auto* e = new FryEngine<Block>{};
    e->key.v[0] = static_cast<Word>(seed);
    for (uint32_t j = 1; j < FryEngine<Block>::kWords; ++j)
        e->key.v[j] = Fmix(static_cast<Word>(static_cast<Word>(seed) + j));
    e->counter.v[0] = 1;
    return e;
}

// The three operations of an engine E whose outputs are Bits wide.
template <class E, int32_t Bits>
struct RefOps {
    static E& Of(void* s) { return *static_cast<E*>(s); }

    [[gnu::noinline]] static uint32_t Next32(void* s) {
        if constexpr (Bits == 32)
            return static_cast<uint32_t>(Of(s)());
        else
            return static_cast<uint32_t>(static_cast<uint64_t>(Of(s)()) >> 32);
    }
    [[gnu::noinline]] static uint64_t Next64(void* s) {
        if constexpr (Bits == 32) {
            const uint64_t high = static_cast<uint32_t>(Of(s)());
            return (high << 32) | static_cast<uint32_t>(Of(s)());
        } else {
            return static_cast<uint64_t>(Of(s)());
        }
    }
    [[gnu::noinline]] static double Uniform(void* s) {
        if constexpr (Bits == 32)
            return static_cast<double>(static_cast<uint32_t>(Of(s)())) * 0x1p-32;
        else
            return static_cast<double>(static_cast<uint64_t>(Of(s)())) * 0x1p-64;
    }
};

template <int32_t Bits, class E>
Draws Ref(E* engine) {
    using Ops = RefOps<E, Bits>;
    return {&Ops::Next32, &Ops::Next64, &Ops::Uniform, engine};
}

using Ranuni = std::linear_congruential_engine<uint32_t, 397204094u, 0u, 2147483647u>;

struct Pair {
    Method method;
    const char* reference;  // engine named in the report; null: none
    Draws (*makeRef)();
};

const Pair kPairs[] = {
    {kFry2x32, "r123 threefry2x32_20",
     [] { return Ref<32>(KeyedLikeOurs<r123array2x32>(kSeed)); }},
    {kFry2x64, "r123 threefry2x64_20",
     [] { return Ref<64>(KeyedLikeOurs<r123array2x64>(kSeed)); }},
    {kFry4x64, "r123 threefry4x64_20",
     [] { return Ref<64>(KeyedLikeOurs<r123array4x64>(kSeed)); }},
    {kMh3, nullptr, nullptr},
    {kMt1998, "std::mt19937", [] { return Ref<32>(new std::mt19937(kSeed)); }},
    {kMt32, "std::mt19937", [] { return Ref<32>(new std::mt19937(kSeed)); }},
    {kMt64, "std::mt19937_64", [] { return Ref<64>(new std::mt19937_64(kSeed)); }},
    {kMtHybrid, "std::mt19937", [] { return Ref<32>(new std::mt19937(kSeed)); }},
    {kPcg32i, "pcg32_once_insecure", [] { return Ref<32>(new pcg32_once_insecure(kSeed, 0)); }},
    {kPcg64i, "pcg64_once_insecure", [] { return Ref<64>(new pcg64_once_insecure(kSeed, 0)); }},
    {kRanuni, "std::linear_congruential_engine", [] { return Ref<32>(new Ranuni(kSeed)); }},
    {kRdrand, nullptr, nullptr},
    {kSubkey32, nullptr, nullptr},
    {kSubkey64, nullptr, nullptr},
    {kXor64, nullptr, nullptr},
    {kXor128, nullptr, nullptr},
    {kXor1024, nullptr, nullptr},
    {kXor4096, nullptr, nullptr},
    {kXorgens, nullptr, nullptr},
};

// Pairs whose two sides produce the same sequence from these seeds.  MT1998
// and MTHYBRID (1998 seeding of 12345) differ from std::mt19937 only in the
// state the seed makes, not in the work per draw.
bool SameSequence(Method m) { return m != kMt1998 && m != kMtHybrid && m != kRdrand; }

bool CheckSameSequence(const Pair& pair) {
    Draws ours = Ours(pair.method);
    Draws ref = pair.makeRef();
    const bool narrow = InfoOf(pair.method).outputBits <= 32;
    for (int32_t i = 0; i < 100000; ++i) {
        const uint64_t a = narrow ? ours.next32(ours.state) : ours.next64(ours.state);
        const uint64_t b = narrow ? ref.next32(ref.state) : ref.next64(ref.state);
        if (a != b) {
            std::fprintf(stderr, "%s: output %d differs from %s (%llu, %llu)\n",
                         InfoOf(pair.method).name, i, pair.reference,
                         static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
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
    if (request != vak::kQueryProcessor) return vak::kPlatformMissing;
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

void Register(const char* method, const char* side, const Draws& d, bool hardware) {
    const std::string tail = std::string("/") + method + "/" + side;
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    for (const Pair& pair : kPairs)
        if (pair.makeRef && SameSequence(pair.method) && !CheckSameSequence(pair)) return 1;

    std::string order;
    for (const Pair& pair : kPairs) {
        const char* name = InfoOf(pair.method).name;
        order += order.empty() ? name : std::string(",") + name;
        const bool hardware = pair.method == kRdrand;
        Register(name, "ours", Ours(pair.method), hardware);
        if (pair.makeRef) Register(name, "ref", pair.makeRef(), false);
        benchmark::AddCustomContext(std::string("ref.") + name, pair.reference ? pair.reference : "");
    }

    benchmark::AddCustomContext("methods", order);  // catalogue order, for the report

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
