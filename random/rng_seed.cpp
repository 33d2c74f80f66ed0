// rng_seed.cpp - automatic seeds and the library's message gate.
#include "random/rng_seed.h"

#include <cmath>
#include <cstring>

#include "random/rng_kwnr.h"
#include "random/rng_real.h"
#include "random/rng_stream.h"

namespace vak::rng {
namespace {

constexpr char16_t kSeedOverride[] = u"kwbug.RNGSEED";
constexpr int32_t kClockTries = 10000000;
// The real just above 1 by which the clock reading is scaled (bits 0x3FF0000000000004).
constexpr double kClockScale = 1.0000000000000009;

double ReadClock() {
    double reading[2] = {0, 0};
    if (PlatformSystemQuery(16, reading, kQueryClock) != 0) return 0;
    return reading[1] - reading[0];
}

// Waits for the clock to move; returns the first and the new reading.
void WaitForTick(double* t0, double* t1) {
    *t0 = ReadClock();
    *t1 = *t0;
    // A failing query reads as 0 each time, so this loop can run out with both readings equal, and
    // callers must allow for a difference of 0.
    for (int32_t i = 0; i < kClockTries && *t1 == *t0; ++i) *t1 = ReadClock();
}

uint64_t Counter() {
    alignas(8) uint8_t block[8] = {};
    if (PlatformSystemQuery(8, block, kQueryCounter) != 0) return 0;
    uint64_t value;
    std::memcpy(&value, block, sizeof value);
    return value;
}

uint64_t SeedOverride() {
    return WrapToUint64(kwnrdget(kSeedOverride, 0, 0.0));
}

}  // namespace

uint32_t AutoSeed32() {
    // Only the low 32 bits of the override count here: 4294967297 gives seed 1, while 4294967296
    // gives 0 and falls through to an automatic seed.
    uint32_t v = static_cast<uint32_t>(SeedOverride());
    if (v != 0) return v;

    if (HardwareAvailable()) v = HardwareDraw32();
    if (v == 0) {
        double t0, t1;
        WaitForTick(&t0, &t1);
        double d = t1 - t0;
        // Without a tick d is 0, and the plain reading is used to avoid the division. Readings of
        // 1000.0 and 1000.5 give about 2001.
        double x = d != 0 ? t1 * kClockScale / d : t1;
        v = static_cast<uint32_t>(WrapToUint64(std::fmod(x, 4294967296.0)));
    }
    // Together with the test below this leaves 1 to 2^31 - 2, the nonzero residues of the RANUNI
    // modulus.
    v &= 0x7FFFFFFFu;
    // 0 (a clock value that wraps to it, or a draw of exactly 2^31 after the
    // mask) would ask for a seed again.
    if (v == 0x7FFFFFFFu || v == 0) v = 1;
    return v;
}

uint64_t AutoSeed64() {
    uint64_t v = SeedOverride();
    if (v != 0) return v;

    if (HardwareAvailable()) v = HardwareDraw64();
    if (v == 0) {
        double t0, t1;
        WaitForTick(&t0, &t1);
        uint64_t nanos = WrapToUint64(t1 * 1e9);
        uint64_t c = Counter();
        uint64_t i = PlatformTaskIdentity();
        v = fmix64(nanos + c + 2 * i + 1);
    }
    // Leaves at most 53 bits, which a double holds exactly. Values up to 2048 are kept whole,
    // since the shift would turn those below 2048 into 0; 2049 becomes 1.
    if (v > 2048) v >>= 11;
    return v;
}

bool RngMessageGate(int32_t* severity) {
    if (*severity < kSeverityNote)
        *severity = kwnrlook(u"OSENV.VAK_RNG_SEVERITY", 0, *severity,
                             {{u"ERROR", 4}, {u"ERRORS", 4}, {u"WARN", 3}, {u"WARNING", 3},
                              {u"WARNINGS", 3}, {u"NOTE", 2}, {u"NOTES", 2}, {u"YES", 2},
                              {u"INFO", 1}, {u"ALL", 0}});
    int32_t threshold = kwnrlook(u"OSENV.VAK_RNG_MESSAGES", 0, 4,
                                 {{u"NO", 9}, {u"NONE", 9}, {u"ERROR", 4}, {u"ERRORS", 4},
                                  {u"WARN", 3}, {u"WARNING", 3}, {u"WARNINGS", 3}, {u"NOTE", 2},
                                  {u"NOTES", 2}, {u"YES", 2}, {u"INFO", 1}, {u"ALL", 0}});
    // This test comes before the limits, so a message below the threshold does not touch either
    // countdown.
    if (*severity < threshold) return false;
    if (*severity <= kSeverityNote) {
        if (kwnrlimit(u"OSENV.VAK_RNG_NOTE_LIMIT", 0, 100) < 0) return false;
        *severity = kSeverityNote;
    } else if (kwnrlimit(u"OSENV.VAK_RNG_ERROR_LIMIT", 0, 100) < 0) {
        return false;
    }
    return true;
}

void RngMessageFailed(MessageService* svc, int32_t status) {
    // Goes straight to MsgIssue: through RngMessage a service that keeps failing would recurse,
    // and the message settings could hide the report.
    MsgIssue(svc, kSeverityError, static_cast<uint32_t>(status));
}

}  // namespace vak::rng
