// rng_stream.cpp - creating streams, choosing methods, seeds and stream numbers.
#include "random/rng_stream.h"

#include <cmath>
#include <cstring>

#include "frame/fn_host.h"
#include "random/rng_kwnr.h"
#include "random/rng_methods.h"
#include "random/rng_real.h"
#include "random/rng_seed.h"

namespace vak::rng {
namespace {

// Installs the hybrid method and hands the status straight back, so the descriptor ends up with a
// method after a refused name too. Status 0 means no name was given at all, which is not an error.
int32_t SetUpFallback(Descriptor* d, int32_t status) {
    SetupMethod(kMtHybrid, d);
    return status;
}

bool TakesSeed(const Descriptor* d) { return d->flags & (kFlagSeed32 | kFlagSeed64); }
bool TakesStream(const Descriptor* d) { return d->flags & (kFlagStream32 | kFlagStream64); }
bool TakesSubstream(const Descriptor* d) { return d->flags & (kFlagSubstream32 | kFlagSubstream64); }
// Decides between the 32-bit and 64-bit operations throughout, whichever width the seed and stream
// flags carry.
bool Narrow(const Descriptor* d) { return d->outputBits <= 32; }

// The earliest problem wins: a bad method name reported by SelectMethod is not overwritten by a
// later seed or stream complaint.
void KeepFirstStatus(Stream* s, int32_t status) {
    if (s->status == 0) s->status = status;
}

// The name to announce the method by.
const char* AnnouncedName(const Descriptor* d) {
    return (d->flags & kFlagAnnounceDescription) ? d->description : d->name;
}

// A missing real counts as 0, also in its field.
double RealOrZero(double* field) {
    if (HasMissingPattern(*field)) *field = 0;
    return *field;
}

// Settles s->seed before ApplySeed uses it. A nonzero real takes precedence over the integer, and
// a seed of 0 asks for an automatic one. The method must already be chosen, since its flags, width
// and maxSeed steer the result.
void ChooseSeed(Stream* s) {
    Descriptor* d = s->descriptor;
    double r = RealOrZero(&s->seedReal);
    if (!TakesSeed(d)) {
        if (r != 0 || s->seed != 0) {
            KeepFirstStatus(s, kSeedNotTaken);
            RngMessage(kSeverityWarning, kMsgSeedIgnored, r != 0 ? r : static_cast<double>(s->seed),
                       s->methodName);
        }
        return;
    }
    uint64_t seed = s->seed;
    if (r != 0) {
        // A negative or NaN real normalises to 0 and so leads to the automatic seed below.
        seed = WrapToUint64(NormalizeSeed(r, d->maxSeed));
        s->seed = seed;
    }
    if (seed == 0) {
        // The 32-bit value is sign-extended: 0x80000001 is stored as 0xFFFFFFFF80000001. ApplySeed
        // and the hash take only the low 32 bits, which are unchanged.
        s->seed = Narrow(d) ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(AutoSeed32())))
                            : AutoSeed64();
        return;
    }
    // Tells the user when the seed in use is not the one asked for, as happens with fractions and
    // reals above the maximum.
    if (r != 0 && r != static_cast<double>(seed))
        RngMessage(kSeverityWarning, kMsgSeedChanged, r, d->maxSeed, s->methodName, seed, seed);
}

// Problems are recorded and reported, but initialisation goes on. A NaN that is not the missing
// pattern fails the comparison with its own truncation and counts as out of range.
void CheckStreamNumber(Stream* s) {
    Descriptor* d = s->descriptor;
    double t = RealOrZero(&s->streamReal);
    if (!TakesStream(d)) {
        if (t != 0 || s->streamNumber != 0) {
            KeepFirstStatus(s, kStreamNotTaken);
            RngMessage(kSeverityWarning, kMsgStreamIgnored,
                       t != 0 ? t : static_cast<double>(s->streamNumber), s->methodName);
        }
    } else if (t < 0 || t > static_cast<double>(d->maxStream) || t != std::trunc(t)) {
        KeepFirstStatus(s, kStreamOutOfRange);
        RngMessage(kSeverityError, kMsgStreamRealBad, t, d->maxStream, s->methodName);
    } else if (s->streamNumber > d->maxStream) {
        KeepFirstStatus(s, kStreamOutOfRange);
        RngMessage(kSeverityError, kMsgStreamTooLarge, s->streamNumber, d->maxStream, s->methodName);
    }
}

// Picks the shortest message that covers the nonzero values; a stream number with seed 0 still
// gets the full one.
void Announce(Stream* s) {
    const char* name = AnnouncedName(s->descriptor);
    if (s->streamNumber == 0 && s->seed == 0)
        RngMessage(kSeverityNote, kMsgMethod, name);
    else if (s->streamNumber == 0)
        RngMessage(kSeverityNote, kMsgMethodSeed, name, s->seed, s->seed);
    else
        RngMessage(kSeverityNote, kMsgMethodSeedStream, name, s->seed, s->seed, s->streamNumber,
                   s->streamNumber);
}

// Compares addresses, not text. InitStream points the request at wideName, so a repeated call
// keeps the method, while any other pointer causes a new selection, even if it spells the same
// name.
bool DesignatesOwnName(const Stream* s) {
    const Descriptor* d = s->descriptor;
    return s->methodRequest == d->wideName || s->methodRequest == d->name;
}

}  // namespace

Stream* CreateStream(void* task, uint64_t seed, uint64_t streamNumber) {
    if (!task) return nullptr;
    // InitStream relies on the zeroed block: null messages and methodRequest, zero reals and clear
    // flags all mean "not given".
    auto* s = static_cast<Stream*>(PoolAlloc(TaskPool(task), kStreamSize, kPoolZeroed));
    if (!s) return nullptr;
    s->task = task;
    s->descriptor = &s->embedded;
    s->state[0] = s->state[1] = s->state[2] = s->stateArea;
    s->seed = seed;
    s->streamNumber = streamNumber;
    // The result is not returned here; callers find it in s->status and get the stream even when a
    // problem was recorded.
    InitStream(s);
    return s;
}

// The order matters: the method fixes the limits for the seed and stream checks, and the seed must
// be final before it is announced, applied and hashed.
int32_t InitStream(Stream* s) {
    if (!s) return kStatusMissing;
    s->magic = kStreamMagic;
    s->status = 0;
    if (!s->messages) s->messages = PlatformMessageService();
    if (!s->descriptor) s->descriptor = &s->embedded;
    Descriptor* d = s->descriptor;

    if (!DesignatesOwnName(s)) {
        const void* oldRequest = s->methodRequest;
        s->methodRequest = d->wideName;
        // Only an explicit request is marked for announcement; a method taken from the environment
        // or by default stays silent.
        if (oldRequest) s->requestFlags = (s->requestFlags & ~kRequestAnnounced) | kRequestChanged;
        // On failure the descriptor holds the fallback method, so the steps below can go on.
        s->status = SelectMethod(oldRequest, -1, d, s->requestFlags);
        s->defaultUniform = d->ops.uniform;
        s->stateSize = d->ops.stateSize ? d->ops.stateSize() : 0;
        std::memcpy(s->methodName, d->wideName, sizeof s->methodName);
        s->initialised = 0;
    }

    ChooseSeed(s);
    CheckStreamNumber(s);

    // Setting the announced bit keeps a later InitStream from repeating the message for the same
    // request.
    if ((s->requestFlags & kRequestChanged) && !(s->requestFlags & kRequestAnnounced)) {
        s->requestFlags |= kRequestAnnounced;
        Announce(s);
    }

    ApplySeed(s);

    s->seedCopy = s->seed;
    s->seedHash = Narrow(d) ? fmix32(static_cast<uint32_t>(s->seed))
                            : static_cast<uint32_t>(fmix64(s->seed));
    // Runs on every call, after the method's own default was copied, so the alternative wins
    // wherever a method has one.
    if (d->ops.uniformAlt) s->defaultUniform = d->ops.uniformAlt;
    return s->status;
}

// The seed goes in first because seeding may rebuild the whole state: Threefry's Key clears it,
// and its stream setter then XORs into the new key. The reverse order would lose the stream
// number.
int32_t ApplySeed(Stream* s) {
    if (!s) return kStatusMissing;
    Descriptor* d = s->descriptor;
    const Operations& ops = d->ops;
    void* state = s->state[0];
    const bool narrow = Narrow(d);

    if (TakesSeed(d)) {
        if (narrow && ops.seed32)
            ops.seed32(state, static_cast<uint32_t>(s->seed));
        else if (!narrow && ops.seed64)
            ops.seed64(state, s->seed);
    }

    if (TakesSubstream(d)) {
        if (narrow) {
            if (ops.setSubstream32) ops.setSubstream32(state, static_cast<uint32_t>(s->substream));
            if (TakesStream(d) && ops.setStream32)
                ops.setStream32(state, static_cast<uint32_t>(s->streamNumber));
        } else {
            if (ops.setSubstream64) ops.setSubstream64(state, s->substream);
            if (TakesStream(d) && ops.setStream64) ops.setStream64(state, s->streamNumber);
        }
    } else if (TakesStream(d)) {
        // Stream and substream share one value: the stream number in the high bits.
        const uint64_t limit = narrow ? 1023 : 1048575;
        // The limits are 10 and 20 bits, so the shifted number stays below 2^31 or 2^63.
        if (s->streamNumber > limit) {
            KeepFirstStatus(s, kStreamOutOfRange);
            RngMessage(kSeverityError, kMsgStreamTooLarge, s->streamNumber, limit, s->methodName);
        }
        if (narrow) {
            // Stream 3 with substream 5 gives 3 * 2097152 + 5 = 6291461.
            if (ops.setStream32)
                ops.setStream32(state, static_cast<uint32_t>((s->streamNumber << 21) | s->substream));
        } else if (ops.setStream64) {
            ops.setStream64(state, (s->streamNumber << 43) | s->substream);
        }
    }

    uint64_t minusPi = kMinusPiBits;
    // Copies the bit pattern itself, so values cached under an earlier seed do not survive
    // reseeding.
    for (double& cached : s->cachedReal) std::memcpy(&cached, &minusPi, sizeof cached);
    s->cachedInt = kCachedIntSentinel;
    s->cacheFlag[0] = s->cacheFlag[1] = 0;
    s->initialised = 1;
    return s->status;
}

// Trims the name, widens it into d->wideName, turns to the environment if nothing is left, then
// looks it up without regard to case.
int32_t SelectMethod(const void* name, int32_t length, Descriptor* d, uint64_t requestFlags) {
    if (!d) return 0;
    char16_t* wide = d->wideName;
    int32_t len = 0;

    if (name) {
        const bool isWide = requestFlags & kRequestWide;
        auto narrowText = static_cast<const char*>(name);
        auto wideText = static_cast<const char16_t*>(name);
        auto at = [&](int32_t i) -> char16_t {
            return isWide ? wideText[i] : static_cast<char16_t>(static_cast<uint8_t>(narrowText[i]));
        };
        if (length < 0) {
            length = 0;
            while (at(length) != 0) ++length;
        }
        // For "  fry2x32 " end becomes 9 and start 2, leaving 7 characters. An all-blank name
        // gives length 0 and counts as no name.
        int32_t end = length;
        while (end > 0 && at(end - 1) == u' ') --end;
        int32_t start = 0;
        while (start < end && at(start) == u' ') ++start;
        len = end - start;
        // At most 15 characters fit, since the terminator needs the last place.
        if (len >= kNameCapacity) return SetUpFallback(d, kBadMethodName);
        if (len > 0 && isWide) {
            std::memcpy(wide, wideText + start, sizeof(char16_t) * len);
        } else if (len > 0 && !PlatformWord(kPlatformConverter)) {
            // No converter to ask: method names are plain ASCII.
            for (int32_t i = 0; i < len; ++i) wide[i] = at(start + i);
        } else if (len > 0) {
            int32_t written = 0;
            // The converter's limit and its written count are in bytes, hence the factor 2 here
            // and the halving below.
            int32_t status = PlatformConvert(narrowText + start, len, wide,
                                             (kNameCapacity - 1) * 2, &written);
            if (status != 0) {
                if (MessageService* svc = PlatformMessageService())
                    MsgIssue(svc, kSeverityError, static_cast<uint32_t>(status));
            }
            len = written / 2;
            if (len < 0) len = 0;
            // Together with the test for negative counts, this keeps the terminator inside the
            // 16-character array.
            if (len > kNameCapacity - 1) len = kNameCapacity - 1;
        }
        wide[len] = 0;
    }

    if (len == 0) {
        // The environment's choice is used exactly as it is stored.
        len = kwnrtget(u"OSENV.VAK_RNG_METHOD", 0, wide, kNameCapacity - 1);
        if (len == 0) return SetUpFallback(d, 0);
    }

    if (!AnyNameBeginsWith(wide[0])) return SetUpFallback(d, kBadMethodName);
    char16_t upper[kNameCapacity];
    // The uppercase copy has no terminator, so its length travels with it.
    std::memcpy(upper, wide, sizeof(char16_t) * len);
    UpperWide(upper, len);
    Method method;
    if (!FindMethod(upper, len, &method)) return SetUpFallback(d, kBadMethodName);
    if (method == kRdrand && !HardwareAvailable()) return SetUpFallback(d, kNoHardware);
    SetupMethod(method, d);
    return 0;
}

// Returns a whole-number seed, or 0 for a missing, NaN, zero or negative x. Whole numbers up to
// the maximum pass unchanged; others are mapped from their mantissa.
double NormalizeSeed(double x, uint64_t maximum) {
    if (HasMissingPattern(x) || std::isnan(x) || x <= 0) return 0;
    const double max = static_cast<double>(maximum);
    // The test against 2^64 is needed because a maximum of 2^64 - 1 rounds up to 2^64 as a double,
    // a value that no longer fits in 64 bits.
    if (x < kTwoTo64 && x == std::trunc(x) && x <= max) return x;
    int32_t exponent = 0;
    double m = std::frexp(x, &exponent);
    // Up to 2^53 every whole number is exact in a double.
    double n = max <= kTwoTo53 ? max : kTwoTo53;
    // The mantissa lies in [0.5, 1) and is stretched over the range from 1. With maximum
    // 4294967295, 2.5 has mantissa 0.625 and gives 1073741824. The exponent is dropped, so 0.625
    // and 5 times a power of two that is not itself accepted give the same seed.
    double r = std::floor((m - 0.5) * 2 * (n - 2) + 1);
    if (r < 1 || r > n) RngMessage(kSeverityError, kMsgSeedOutOfRange, x, n, r);
    return r;
}

}  // namespace vak::rng
