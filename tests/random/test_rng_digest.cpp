// Every software method's first million outputs and its uniform conversions,
// folded into one digest per method and compared with digests fixed once:
// the same digests on every platform mean the same numbers.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "random/rng_methods.h"
#include "random/rng_stream.h"

namespace test_rng_digest {

namespace {

using namespace vak::rng;

// FNV-1a over the little-endian bytes of each value.
struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    // Bytes are taken by shifting, lowest first, so the digest does not depend on the machine's
    // byte order. Each step feeds the next, so swapping two values changes the result.
    void Add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    // Hashes the bit pattern, so a difference in the last bit of a double, or 0.0 against -0.0,
    // changes the digest.
    void Add(double x) { Add(std::bit_cast<uint64_t>(x)); }
};

constexpr int kOutputs = 1000000;
constexpr int kUniforms = 10000;

// Seed 12345; with `streams`, substream 3 (where taken) then stream 7.
uint64_t Digest(Method method, bool streams) {
    // Zeroed first, so a conversion that SetupMethod leaves unset stays null and is skipped below.
    Descriptor d{};
    SetupMethod(method, &d);
    alignas(16) uint8_t state[kStateAreaSize];
    // Puts the state back to its starting point. Clearing comes first so that no leftover bytes
    // reach the digest, and the substream is set before the stream. setStream64 is called without
    // a check, so pass `streams` only for a method that has a stream flag.
    auto seed = [&] {
        std::memset(state, 0, sizeof state);
        d.ops.seed64(state, 12345);
        if (streams && (d.flags & (kFlagSubstream32 | kFlagSubstream64))) d.ops.setSubstream64(state, 3);
        if (streams) d.ops.setStream64(state, 7);
    };
    Fnv fnv;
    seed();
    for (int i = 0; i < kOutputs; ++i) fnv.Add(d.ops.next64(state));
    // Methods of at most 32 bits also fold in next32, restarted from the seed rather than
    // continued after the next64 run.
    if (d.outputBits <= 32) {
        seed();
        for (int i = 0; i < kOutputs; ++i) fnv.Add(uint64_t{d.ops.next32(state)});
    }
    seed();
    // The state is not reseeded between conversions: each one goes on where the last stopped. The
    // order of this list is therefore part of every digest.
    UniformFn uniforms[] = {d.ops.uniform,         d.ops.uniformAlt,    d.ops.uniformRaw,
                            d.ops.uniform32[0],    d.ops.uniform32[1],  d.ops.uniform32[2],
                            d.ops.uniform32[3],    d.ops.uniform32[4],  d.ops.uniform53[0],
                            d.ops.uniform53[1],    d.ops.uniform53[2],  d.ops.uniform53[3],
                            d.ops.uniform53[4],    d.ops.uniform64[0],  d.ops.uniform64[1],
                            d.ops.uniform64[2],    d.ops.uniform64[3],  d.ops.uniform64[4],
                            d.ops.uniformDense};
    for (UniformFn u : uniforms)
        if (u)
            for (int i = 0; i < kUniforms; ++i) fnv.Add(u(state));
    return fnv.h;
}

struct Golden {
    Method method;
    uint64_t plain;
    // Zero where the method has no stream flag; the test moves on before reading it.
    uint64_t streamed;  // methods that take a stream number
};

// kMt1998 and kMtHybrid hold equal digests, so both must give the same numbers.
constexpr Golden kGolden[] = {
    {kFry2x32, 0x2B4A00EE8D43780D, 0x3EC50DBD3B1BB97B},
    {kFry2x64, 0x3270F14017B524E1, 0xBE8B88C3985544D2},
    {kFry4x64, 0x9D40D1417353B24B, 0x6B46C582AA945BEE},
    {kMh3, 0x5D519854B9C0507B, 0},
    {kMt1998, 0x74C2B279461F4C88, 0xF206892D659B1B72},
    {kMt32, 0xD2EB3B9DF63CA946, 0xFE16CC34DF0AD22D},
    {kMt64, 0x8956C7666A7405DF, 0x0B1879D25994B0DB},
    {kMtHybrid, 0x74C2B279461F4C88, 0xF206892D659B1B72},
    {kPcg32i, 0x7616B6E563BAF91A, 0xE2CB97045F43EB06},
    {kPcg64i, 0x579292A28533412C, 0xA737F3A4C744FCE1},
    {kRanuni, 0x719C2F5FB837C52E, 0},
    {kSubkey32, 0xB18CFA47F8CC1BA5, 0x1713DC290E970910},
    {kSubkey64, 0xC5F08B0A96DBEDA5, 0x0A4B761B6D82FA28},
    {kXor64, 0xA5FB5B597768252E, 0},
    {kXor128, 0x6C7C605194DE7BC0, 0},
    {kXor1024, 0x17A814B2A0F70C06, 0},
    {kXor4096, 0x4335B41BE026E771, 0},
    {kXorgens, 0xB51673D0268281AC, 0},
};

TEST(Digest, EveryMethodMatchesItsGoldenDigest) {
    for (const Golden& g : kGolden) {
        Descriptor d{};
        SetupMethod(g.method, &d);
        const bool takesStream = d.flags & (kFlagStream32 | kFlagStream64);
        const uint64_t plain = Digest(g.method, false);
        // On a mismatch the message gives the computed digest in hex.
        EXPECT_EQ(plain, g.plain) << d.name << std::hex << " 0x" << plain;
        if (!takesStream) continue;
        const uint64_t streamed = Digest(g.method, true);
        EXPECT_EQ(streamed, g.streamed) << d.name << std::hex << " streamed 0x" << streamed;
    }
}

}  // namespace

}  // namespace test_rng_digest
