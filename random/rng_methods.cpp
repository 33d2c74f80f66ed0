// rng_methods.cpp - the method catalogue and the shared part of every set-up.
#include "random/rng_methods.h"

#include "random/rng_seed.h"

namespace vak::rng {
namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint64_t kMax64 = ~0ull;

constexpr MethodInfo kMethods[kMethodCount] = {
    {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 32, 8, kMax32, kMax32, 0xAAF},
    {"FRY2X64", "64-bit Random123 2x64-bit Threefry", 64, 16, kMax64, kMax64, 0x1557},
    {"FRY4X64", "64-bit Random123 4x64-bit Threefry", 64, 32, kMax64, kMax64, 0x1557},
    {"MH3", "64-bit Murmur Hash 3", 64, 8, kMax64, 0, 0x1017},
    {"MT1998", "1998 32-bit Mersenne Twister", 32, 2496, kMax32, kMax32, 0x28AF},
    {"MT32", "2002 32-bit Mersenne Twister", 32, 2496, kMax32, kMax32, 0x28AF},
    {"MT64", "64-bit Mersenne Twister", 64, 2496, kMax64, kMax64, 0x1157},
    {"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 32, 2496, kMax32, kMax32, 0x28AF},
    {"PCG32I", "32-bit PCG32i", 32, 4, kMax32, 0x7FFFFFFFull, 0x82F},
    {"PCG64I", "64-bit PCG64i", 64, 8, kMax64, 0x7FFFFFFFFFFFFFFFull, 0x1057},
    {"RANUNI", "", 31, 0, kMax32, 0, 0x80A},
    {"RDRAND", "Intel RDRAND", 0, 0, 0, 0, 0x3801},
    {"SUBKEY32", "32-bit Subtract Key", 32, 4, kMax32, kMax32, 0x82F},
    {"SUBKEY64", "64-bit Subtract Key", 64, 8, kMax64, kMax64, 0x1057},
    {"XOR64", "64-bit XORSHIFT64*", 64, 8, kMax64, 0, 0x1017},
    {"XOR128", "64-bit XORSHIFT128+", 64, 16, kMax64, 0, 0x1017},
    {"XOR1024", "64-bit XORSHIFT1024*", 64, 128, kMax64, 0, 0x1017},
    {"XOR4096", "64-bit XORSHIFT4096*", 64, 512, kMax64, 0, 0x1017},
    {"XORGENS", "64-bit XORGENS*", 64, 0, kMax64, 0, 0x1013},
};

using SetupFn = void (*)(Descriptor*);
constexpr SetupFn kSetups[kMethodCount] = {
    SetupFry2x32, SetupFry2x64, SetupFry4x64, SetupMh3,      SetupMt1998,
    SetupMt32,    SetupMt64,    SetupMtHybrid, SetupPcg32i,  SetupPcg64i,
    SetupRanuni,  SetupRdrand,  SetupSubkey32, SetupSubkey64, SetupXor64,
    SetupXor128,  SetupXor1024, SetupXor4096,  SetupXorgens,
};

// Copies at most capacity - 1 characters and terminates.
void CopyName(char* to, int32_t capacity, const char* from) {
    int32_t i = 0;
    for (; i < capacity - 1 && from[i]; ++i) to[i] = from[i];
    to[i] = '\0';
}

}  // namespace

const MethodInfo& InfoOf(Method method) { return kMethods[method]; }

void BeginSetup(Descriptor* d, Method method) {
    const MethodInfo& info = kMethods[method];
    *d = Descriptor{};
    d->nameCapacity = kNameCapacity;
    d->descriptionCapacity = kDescriptionCapacity;
    d->flags = info.flags;
    CopyName(d->name, kNameCapacity, info.name);
    for (int32_t i = 0; d->name[i]; ++i) d->wideName[i] = static_cast<char16_t>(d->name[i]);
    CopyName(d->description, kDescriptionCapacity, info.description);
    RngMessage(kSeverityInfo, kMsgMethodSetUp, d->description[0] ? d->description : d->name);
    d->keyBytes = info.keyBytes;
    d->keyBits = static_cast<uint32_t>(info.keyBytes * 8);
    d->outputBits = info.outputBits;
    d->maxSeed = info.maxSeed;
    d->maxStream = info.maxStream;
}

void SetupMethod(Method method, Descriptor* d) { kSetups[method](d); }

uint64_t ReportStateSize(Method method, uint64_t size) {
    RngMessage(kSeverityInfo, kMsgStateSize, kMethods[method].name, size);
    return size;
}

}  // namespace vak::rng
