// rng_methods.h - the catalogue of generator methods and their set-ups.
//
// A method's set-up clears the descriptor, fills names, sizes, limits and
// flags from the catalogue (BeginSetup, which also announces the set-up as an
// informational message) and then fills the operation slots it offers.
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

struct MethodInfo {
    const char* name;         // descriptor name, at most 15 characters
    const char* description;  // at most 63 characters; empty for RANUNI
    uint32_t outputBits;
    uint64_t keyBytes;
    uint64_t maxSeed;
    uint64_t maxStream;
    uint64_t flags;
};

const MethodInfo& InfoOf(Method method);

// Clears the descriptor, fills it from the catalogue and issues the set-up
// message (description, or name where there is none).
void BeginSetup(Descriptor* d, Method method);

// Runs the set-up of a method.
void SetupMethod(Method method, Descriptor* d);

// Issues the state-size message of a method; returns `size`.
uint64_t ReportStateSize(Method method, uint64_t size);

// Set-ups, one per method, defined by the generator families.
void SetupFry2x32(Descriptor* d);
void SetupFry2x64(Descriptor* d);
void SetupFry4x64(Descriptor* d);
void SetupMt1998(Descriptor* d);
void SetupMt32(Descriptor* d);
void SetupMt64(Descriptor* d);
void SetupMtHybrid(Descriptor* d);
void SetupMh3(Descriptor* d);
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

}  // namespace vak::rng
