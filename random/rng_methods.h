// rng_methods.h - the catalogue of generator methods: one row per method.
//
// A row holds what the descriptor receives (names, sizes, limits, flags) and
// the method's set-up.  A set-up clears the descriptor, fills it from the row
// (BeginSetup, which also announces the set-up as an informational message)
// and then fills the operation slots the method offers; the generic set-up
// of the generator families (SetupGenerator in rng_shared.h) takes the key
// size SeedFromBytes loads from the row as well.
#pragma once

#include <cstdint>

#include "random/rng_stream.h"

namespace vak::rng {

enum Method : int32_t {
    kFry2x32,
    kFry2x64,
    kFry4x64,
    kMh3,
    kMt1998,
    kMt32,
    kMt64,
    kMtHybrid,
    kPcg32i,
    kPcg64i,
    kRanuni,
    kRdrand,
    kSubkey32,
    kSubkey64,
    kXor64,
    kXor128,
    kXor1024,
    kXor4096,
    kXorgens,
    kMethodCount,
};

using SetupFn = void (*)(Descriptor*);

// Set-ups, one per method, defined by the generator families.
void SetupFry2x32(Descriptor* d);
void SetupFry2x64(Descriptor* d);
void SetupFry4x64(Descriptor* d);
void SetupMh3(Descriptor* d);
void SetupMt1998(Descriptor* d);
void SetupMt32(Descriptor* d);
void SetupMt64(Descriptor* d);
void SetupMtHybrid(Descriptor* d);
void SetupPcg32i(Descriptor* d);
void SetupPcg64i(Descriptor* d);
void SetupRanuni(Descriptor* d);
void SetupRdrand(Descriptor* d);
void SetupSubkey32(Descriptor* d);
void SetupSubkey64(Descriptor* d);
void SetupXor64(Descriptor* d);
void SetupXor128(Descriptor* d);
void SetupXor1024(Descriptor* d);
void SetupXor4096(Descriptor* d);
void SetupXorgens(Descriptor* d);

struct MethodRow {
    Method method;
    const char* name;         // descriptor name, at most 15 characters
    const char* description;  // at most 63 characters; empty for RANUNI
    uint32_t outputBits;
    uint64_t keyBytes;        // also what SeedFromBytes loads; 0: it refuses bytes
    uint64_t maxSeed;
    uint64_t maxStream;
    uint64_t flags;
    SetupFn setup;
};

namespace row {
inline constexpr uint64_t kMax32 = 0xFFFFFFFFull;
inline constexpr uint64_t kMax64 = ~0ull;
// Every method but RDRAND announces itself by its description; most carry
// both of the low untested bits.
inline constexpr uint64_t kCarried = kFlagAnnounceDescription | kFlagCarried2 | kFlagCarried4;
inline constexpr uint64_t kTakes32 = kFlagSeed32 | kFlagStream32 | kFlagSubstream32;
inline constexpr uint64_t kTakes64 = kFlagSeed64 | kFlagStream64 | kFlagSubstream64;
}  // namespace row

inline constexpr MethodRow kMethods[kMethodCount] = {
    {kFry2x32, "FRY2X32", "32-bit Random123 2x32-bit Threefry", 32, 8, row::kMax32, row::kMax32,
     row::kCarried | row::kTakes32 | kFlagSkip32 | kFlagOutput32, &SetupFry2x32},
    {kFry2x64, "FRY2X64", "64-bit Random123 2x64-bit Threefry", 64, 16, row::kMax64, row::kMax64,
     row::kCarried | row::kTakes64 | kFlagSkip64 | kFlagOutput64, &SetupFry2x64},
    {kFry4x64, "FRY4X64", "64-bit Random123 4x64-bit Threefry", 64, 32, row::kMax64, row::kMax64,
     row::kCarried | row::kTakes64 | kFlagSkip64 | kFlagOutput64, &SetupFry4x64},
    {kMh3, "MH3", "64-bit Murmur Hash 3", 64, 8, row::kMax64, 0,
     row::kCarried | kFlagSeed64 | kFlagOutput64, &SetupMh3},
    {kMt1998, "MT1998", "1998 32-bit Mersenne Twister", 32, 2496, row::kMax32, row::kMax32,
     row::kCarried | row::kTakes32 | kFlagOutput32 | kFlagCarried2000, &SetupMt1998},
    {kMt32, "MT32", "2002 32-bit Mersenne Twister", 32, 2496, row::kMax32, row::kMax32,
     row::kCarried | row::kTakes32 | kFlagOutput32 | kFlagCarried2000, &SetupMt32},
    {kMt64, "MT64", "64-bit Mersenne Twister", 64, 2496, row::kMax64, row::kMax64,
     row::kCarried | row::kTakes64 | kFlagOutput64, &SetupMt64},
    {kMtHybrid, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 32, 2496, row::kMax32,
     row::kMax32, row::kCarried | row::kTakes32 | kFlagOutput32 | kFlagCarried2000, &SetupMtHybrid},
    {kPcg32i, "PCG32I", "32-bit PCG32i", 32, 4, row::kMax32, 0x7FFFFFFFull,
     row::kCarried | kFlagSeed32 | kFlagStream32 | kFlagOutput32, &SetupPcg32i},
    {kPcg64i, "PCG64I", "64-bit PCG64i", 64, 8, row::kMax64, 0x7FFFFFFFFFFFFFFFull,
     row::kCarried | kFlagSeed64 | kFlagStream64 | kFlagOutput64, &SetupPcg64i},
    {kRanuni, "RANUNI", "", 31, 0, row::kMax32, 0, kFlagCarried2 | kFlagSeed32 | kFlagOutput32,
     &SetupRanuni},
    {kRdrand, "RDRAND", "Intel RDRAND", 0, 0, 0, 0,
     kFlagAnnounceDescription | kFlagOutput32 | kFlagOutput64 | kFlagCarried2000, &SetupRdrand},
    {kSubkey32, "SUBKEY32", "32-bit Subtract Key", 32, 4, row::kMax32, row::kMax32,
     row::kCarried | kFlagSeed32 | kFlagStream32 | kFlagOutput32, &SetupSubkey32},
    {kSubkey64, "SUBKEY64", "64-bit Subtract Key", 64, 8, row::kMax64, row::kMax64,
     row::kCarried | kFlagSeed64 | kFlagStream64 | kFlagOutput64, &SetupSubkey64},
    {kXor64, "XOR64", "64-bit XORSHIFT64*", 64, 8, row::kMax64, 0,
     row::kCarried | kFlagSeed64 | kFlagOutput64, &SetupXor64},
    {kXor128, "XOR128", "64-bit XORSHIFT128+", 64, 16, row::kMax64, 0,
     row::kCarried | kFlagSeed64 | kFlagOutput64, &SetupXor128},
    {kXor1024, "XOR1024", "64-bit XORSHIFT1024*", 64, 128, row::kMax64, 0,
     row::kCarried | kFlagSeed64 | kFlagOutput64, &SetupXor1024},
    {kXor4096, "XOR4096", "64-bit XORSHIFT4096*", 64, 512, row::kMax64, 0,
     row::kCarried | kFlagSeed64 | kFlagOutput64, &SetupXor4096},
    {kXorgens, "XORGENS", "64-bit XORGENS*", 64, 0, row::kMax64, 0,
     kFlagAnnounceDescription | kFlagCarried2 | kFlagSeed64 | kFlagOutput64, &SetupXorgens},
};

constexpr bool RowsInMethodOrder() {
    for (int32_t i = 0; i < kMethodCount; ++i)
        if (kMethods[i].method != i) return false;
    return true;
}
static_assert(RowsInMethodOrder());

inline const MethodRow& RowOf(Method method) { return kMethods[method]; }

// The method a name selects: `upper` is the upper-cased name, `len`
// characters long.  False when no method has that name or alias.
bool FindMethod(const char16_t* upper, int32_t len, Method* method);

// Whether any method name or alias begins with `c`, in either case; a name
// that does not is refused without upper-casing it.
bool AnyNameBeginsWith(char16_t c);

// Clears the descriptor, fills it from the method's row and issues the
// set-up message (description, or name where there is none).
void BeginSetup(Descriptor* d, Method method);

// Runs the set-up of a method.
inline void SetupMethod(Method method, Descriptor* d) { kMethods[method].setup(d); }

// Issues the state-size message of a method; returns `size`.
uint64_t ReportStateSize(Method method, uint64_t size);

}  // namespace vak::rng
