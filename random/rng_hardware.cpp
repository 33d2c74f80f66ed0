// rng_hardware.cpp - the processor test, the RDRAND draws and the method
// RDRAND, which keeps no state and draws every output from the processor.
#include <immintrin.h>

#include "random/rng_shared.h"

namespace vak::rng {

// The host's processor record decides, not the processor we run on, so that
// a host can withhold the instruction.
int32_t HardwareAvailable() {
    constexpr uint32_t kRdrandBit = 1u << 30;  // leaf 1, ECX
    const ProcessorRecord* record[2] = {nullptr, nullptr};  // the query fills 16 bytes
    PlatformSystemQuery(16, record, kQueryProcessor);
    if (!record[0] || record[0]->status != 0) return 0;
    return (record[0]->featureEcx & kRdrandBit) ? 1 : 0;
}

// The instruction fails now and then when its source is drained; retry.
[[gnu::target("rdrnd")]] uint32_t HardwareDraw32() {
    unsigned int v;
    while (!_rdrand32_step(&v)) {
    }
    return v;
}

[[gnu::target("rdrnd")]] uint64_t HardwareDraw64() {
    unsigned long long v;
    while (!_rdrand64_step(&v)) {
    }
    return v;
}

namespace {

// Every draw asks the processor test first and is 0 when it fails.
uint32_t Next32Hardware(void*) { return HardwareAvailable() ? HardwareDraw32() : 0; }
uint64_t Next64Hardware(void*) { return HardwareAvailable() ? HardwareDraw64() : 0; }

uint64_t NoState() { return ReportStateSize(kRdrand, 0); }
void ListNothing(void*, int32_t) {}
int32_t NoKey(void*, const uint8_t*, int32_t, int32_t) { return 0; }

}  // namespace

// No seed, stream or listing; both uniform tables, Uniform and UniformRaw
// from 64-bit draws.
void SetupRdrand(Descriptor* d) {
    BeginSetup(d, kRdrand);
    Operations& ops = d->ops;
    ops.stateSize = &NoState;
    ops.printState32 = &ListNothing;
    ops.printState64 = &ListNothing;
    ops.seedFromBytes = &NoKey;
    ops.seed32 = &Ignore32;
    ops.seed64 = &Ignore64;
    ops.seedReal = &IgnoreReal;
    FillNoStreams(ops);
    FillOutputs32<&Next32Hardware>(ops);
    ops.next64 = &Next64Hardware;
    FillUniform64<&Next64Hardware>(ops);
}

}  // namespace vak::rng
