// rng_stream.h - the random stream and its method descriptor.
//
// A stream is one block: the framework's fields, the descriptor of the chosen
// method (names, sizes, limits, flags and the operation table) and the state
// area in which the method keeps its generator state.  Any holder of a stream
// draws numbers through the descriptor's operations, passing the state area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/vc_stream.h"
#include "frame/fn_platform.h"
#include "frame/fn_values.h"

namespace vak::rng {

// ---- operations ----------------------------------------------------------

using StateSizeFn = uint64_t (*)();
using PrintStateFn = void (*)(void* state, int32_t count);
using SeedFromBytesFn = int32_t (*)(void* area, const uint8_t* bytes, int32_t length, int32_t mode);
using Seed32Fn = int32_t (*)(void* state, uint32_t value);
using Seed64Fn = int32_t (*)(void* state, uint64_t value);
using SeedRealFn = int32_t (*)(void* state, double value);
using SetStream32Fn = int32_t (*)(void* state, uint32_t number);
using SetStream64Fn = int32_t (*)(void* state, uint64_t number);
using SetStreamRealFn = int32_t (*)(void* state, double number);
using SetSubstream32Fn = int32_t (*)(void* state, uint32_t number);
using SetSubstream64Fn = int32_t (*)(void* state, uint64_t number);
using Skip32Fn = void (*)(void* state, uint32_t position);
using Skip64Fn = void (*)(void* state, uint64_t position);
using Next32Fn = uint32_t (*)(void* state);
using Next64Fn = uint64_t (*)(void* state);
using UniformFn = double (*)(void* state);

// Interval kinds of the uniform tables.
enum UniformKind : int32_t {
    // The values index the five-entry uniform tables of Operations, so their order is part of the
    // table layout: kOpenClosed in uniform53 is slot 26 + 2 = 28.
    kOpenRedraw = 0,  // A: (0, 1), redrawing
    kOpen = 1,        // B: (0, 1)
    kOpenClosed = 2,  // C: (0, 1]
    kClosedOpen = 3,  // D: [0, 1)
    kClosed = 4,      // E: [0, 1]
};

// The operation table, in slot order; slots 0, 20 and 37 stay empty.
struct Operations {
    // Holds its place so that the slot numbers match the offsets, eight bytes per slot.
    void* slot0;
    // May be null; InitStream then records a state size of 0.
    StateSizeFn stateSize;          // 1
    PrintStateFn printState32;      // 2
    PrintStateFn printState64;      // 3
    SeedFromBytesFn seedFromBytes;  // 4
    // ApplySeed picks this or seed64 by outputBits and skips a null entry. Seeding comes before
    // the stream and substream setters.
    Seed32Fn seed32;                // 5
    Seed64Fn seed64;                // 6
    // In the 64-bit Threefry methods a missing or non-positive real draws an automatic seed;
    // others pass through NormalizeSeed.
    SeedRealFn seedReal;            // 7
    // Receives the plain stream number if the method has a substream flag, otherwise stream and
    // substream packed into one value.
    SetStream32Fn setStream32;      // 8
    SetStream64Fn setStream64;      // 9
    SetStreamRealFn setStreamReal;  // 10
    SetSubstream32Fn setSubstream32;  // 11
    SetSubstream64Fn setSubstream64;  // 12
    // The position is absolute, not a distance from the current one. Threefry's Skip divides it by
    // the block size: output 5 of a four-word method is word 1 of block 1.
    Skip32Fn skip32;                // 13
    Skip64Fn skip64;                // 14
    Next32Fn next32;                // 15
    // A 32-bit generator can build this from two outputs; FRY2X32 puts the first word of a fresh
    // block in the high half.
    Next64Fn next64;                // 16
    // Copied to Stream::defaultUniform when a method is selected.
    UniformFn uniform;              // 17
    // If not null, replaces uniform as the stream's default at the end of InitStream.
    UniformFn uniformAlt;           // 18
    UniformFn uniformRaw;           // 19
    void* slot20;
    UniformFn uniform32[5];         // 21-25, by UniformKind
    UniformFn uniform53[5];         // 26-30
    UniformFn uniform64[5];         // 31-35
    UniformFn uniformDense;         // 36
    void* slot37;
};
// 38 pointers of eight bytes. These checks pin the slot numbers, so a field inserted in the middle
// stops the build instead of silently shifting operations.
static_assert(sizeof(Operations) == 38 * 8);
static_assert(offsetof(Operations, stateSize) == 1 * 8);
static_assert(offsetof(Operations, seedFromBytes) == 4 * 8);
static_assert(offsetof(Operations, setStream32) == 8 * 8);
static_assert(offsetof(Operations, skip32) == 13 * 8);
static_assert(offsetof(Operations, next32) == 15 * 8);
static_assert(offsetof(Operations, uniform) == 17 * 8);
static_assert(offsetof(Operations, uniformRaw) == 19 * 8);
static_assert(offsetof(Operations, uniform32) == 21 * 8);
static_assert(offsetof(Operations, uniform53) == 26 * 8);
static_assert(offsetof(Operations, uniform64) == 31 * 8);
static_assert(offsetof(Operations, uniformDense) == 36 * 8);

// ---- method descriptor ---------------------------------------------------

// Descriptor flags.
inline constexpr uint64_t kFlagAnnounceDescription = 0x1;
// The flags for seed, stream and substream come in 32-bit and 64-bit pairs. The tests in
// rng_stream.cpp accept either one and take the width from outputBits.
inline constexpr uint64_t kFlagSeed32 = 0x8;
inline constexpr uint64_t kFlagSeed64 = 0x10;
inline constexpr uint64_t kFlagStream32 = 0x20;
inline constexpr uint64_t kFlagStream64 = 0x40;
// Either substream flag makes ApplySeed set the substream through its own operation instead of
// packing it below the stream number.
inline constexpr uint64_t kFlagSubstream32 = 0x80;
inline constexpr uint64_t kFlagSubstream64 = 0x100;
inline constexpr uint64_t kFlagSkip32 = 0x200;
inline constexpr uint64_t kFlagSkip64 = 0x400;
inline constexpr uint64_t kFlagOutput32 = 0x800;
inline constexpr uint64_t kFlagOutput64 = 0x1000;
// Carried as the method catalogue lists them; nothing here tests them.
inline constexpr uint64_t kFlagCarried2 = 0x2;
inline constexpr uint64_t kFlagCarried4 = 0x4;
inline constexpr uint64_t kFlagCarried2000 = 0x2000;

// Counts the terminator, so a name has at most 15 characters.
inline constexpr int32_t kNameCapacity = 16;
inline constexpr int32_t kDescriptionCapacity = 64;

// Lives by value inside the stream, and hosts read some fields by offset, so the layout is fixed:
// 160 bytes of fields plus the 304-byte operation table.
struct Descriptor {
    int32_t nameCapacity;         // 16
    int32_t descriptionCapacity;  // 64
    char name[kNameCapacity];
    char description[kDescriptionCapacity];
    // SelectMethod also uses this as its work buffer. Its address serves as a marker: a request
    // pointing here means the method is already chosen.
    char16_t wideName[kNameCapacity];
    uint64_t keyBytes;
    uint32_t keyBits;
    // Values up to 32 select the 32-bit operations and hash.
    uint32_t outputBits;
    uint64_t flags;
    // Largest seed accepted unchanged; NormalizeSeed maps larger reals into the range.
    uint64_t maxSeed;
    // Inclusive. Where stream and substream share one value, ApplySeed also checks against 1023 or
    // 1048575.
    uint64_t maxStream;
    Operations ops;
};
static_assert(sizeof(Descriptor) == 464);
static_assert(offsetof(Descriptor, descriptionCapacity) == 4);
static_assert(offsetof(Descriptor, name) == 8);
static_assert(offsetof(Descriptor, description) == 24);
static_assert(offsetof(Descriptor, wideName) == 88);
static_assert(offsetof(Descriptor, keyBytes) == 120);
static_assert(offsetof(Descriptor, keyBits) == 128);
static_assert(offsetof(Descriptor, outputBits) == 132);
static_assert(offsetof(Descriptor, flags) == 136);
static_assert(offsetof(Descriptor, maxSeed) == 144);
static_assert(offsetof(Descriptor, maxStream) == 152);
static_assert(offsetof(Descriptor, ops) == 160);

// ---- stream --------------------------------------------------------------

inline constexpr uint64_t kStreamMagic = 123456789;
// 680 bytes of fields and descriptor, 2512 of state area and 320 reserved.
inline constexpr int64_t kStreamSize = 3512;
// Every method's state has to fit here; the Threefry states shown take 28 to 104 bytes.
inline constexpr int64_t kStateAreaSize = 2512;

// Request flags.
inline constexpr uint64_t kRequestWide = 0x1;
// Set once the chosen method has been announced; a new explicit request clears it.
inline constexpr uint64_t kRequestAnnounced = 0x2;
inline constexpr uint64_t kRequestChanged = 0x4;

// The sentinel of the cached reals: -pi.
inline constexpr int32_t kCachedIntSentinel = static_cast<int32_t>(0x80000001u);

// Holds pointers into itself (state, descriptor and methodRequest), so a plain byte copy would
// still refer to the original block. A new stream must start zeroed.
struct Stream {
    uint64_t magic;
    char16_t methodName[kNameCapacity];
    // 0 asks for an automatic seed. If the method takes a seed, InitStream leaves the one actually
    // used here.
    uint64_t seed;
    uint64_t streamNumber;
    // Not set by CreateStream's arguments, so it is 0 until someone stores a value. When packed
    // with the stream number it occupies the low 21 or 43 bits.
    uint64_t substream;
    uint64_t requestFlags;
    // The first problem since the last InitStream, or 0. A nonzero value does not mean that the
    // stream lacks a method.
    int32_t status;
    uint8_t initialised;
    uint64_t stateSize;
    // CreateStream points all three at stateArea; ApplySeed works on the first.
    void* state[3];
    UniformFn defaultUniform;
    Descriptor* descriptor;
    MessageService* messages;
    // ApplySeed refills these with the sentinel, so each reseeding starts with empty caches.
    double cachedReal[3];
    int32_t cachedInt;
    uint8_t cacheFlag[2];
    // The seed as applied, taken after any automatic choice or normalisation; seedHash is computed
    // from the same value.
    uint64_t seedCopy;
    uint32_t seedHash;
    void* task;
    // Narrow or wide text according to kRequestWide. Null leaves the choice to the environment,
    // then to the fallback method. To change the method, store another pointer and call
    // InitStream.
    const void* methodRequest;
    // Overrides the integer seed unless it is 0; a missing value is rewritten to 0.
    double seedReal;
    double streamReal;
    Descriptor embedded;
    // The alignment serves states made of 64-bit words.
    alignas(8) uint8_t stateArea[kStateAreaSize];
    uint8_t reserved[320];
};
static_assert(sizeof(Stream) == kStreamSize);
static_assert(offsetof(Stream, methodName) == 8);
static_assert(offsetof(Stream, seed) == 40);
static_assert(offsetof(Stream, streamNumber) == 48);
static_assert(offsetof(Stream, substream) == 56);
static_assert(offsetof(Stream, requestFlags) == 64);
static_assert(offsetof(Stream, status) == 72);
static_assert(offsetof(Stream, initialised) == 76);
static_assert(offsetof(Stream, stateSize) == 80);
static_assert(offsetof(Stream, state) == 88);
static_assert(offsetof(Stream, defaultUniform) == 112);
static_assert(offsetof(Stream, descriptor) == 120);
static_assert(offsetof(Stream, messages) == 128);
static_assert(offsetof(Stream, cachedReal) == 136);
static_assert(offsetof(Stream, cachedInt) == 160);
static_assert(offsetof(Stream, cacheFlag) == 164);
static_assert(offsetof(Stream, seedCopy) == 168);
static_assert(offsetof(Stream, seedHash) == 176);
static_assert(offsetof(Stream, task) == 184);
static_assert(offsetof(Stream, methodRequest) == 192);
static_assert(offsetof(Stream, seedReal) == 200);
static_assert(offsetof(Stream, streamReal) == 208);
static_assert(offsetof(Stream, embedded) == 216);
static_assert(offsetof(Stream, stateArea) == 680);
// What a host reads.
static_assert(offsetof(Stream, seed) == kStreamSeed);
// Hosts find these fields by fixed offsets, so moving one breaks them even if the library itself
// still compiles.
static_assert(offsetof(Stream, status) == kStreamStatus);
static_assert(offsetof(Stream, state) == kStreamState);
static_assert(offsetof(Stream, embedded) == kStreamDescriptor);
static_assert(offsetof(Descriptor, name) == kDescriptorName);
static_assert(offsetof(Descriptor, description) == kDescriptorDescription);
// Here 160 + 16 * 8 = 288 bytes into the descriptor.
static_assert(offsetof(Descriptor, ops) + offsetof(Operations, next64) == kDescriptorNext64);
static_assert(offsetof(Stream, reserved) == 3192);

// ---- statuses ------------------------------------------------------------

inline constexpr int32_t kBadMethodName = static_cast<int32_t>(0x8C7FE80Bu);
// Like kBadMethodName, returned with the fallback method already set up.
inline constexpr int32_t kNoHardware = static_cast<int32_t>(0x8C7FE80Cu);
inline constexpr int32_t kSeedNotTaken = static_cast<int32_t>(0x8C7FE80Du);
inline constexpr int32_t kStreamNotTaken = static_cast<int32_t>(0x8C7FE80Fu);
inline constexpr int32_t kStreamOutOfRange = static_cast<int32_t>(0x8C7FE810u);

// Catalogued messages of the library.
inline constexpr uint32_t kMsgSeedIgnored = 0x8C7FE817u;
inline constexpr uint32_t kMsgSeedChanged = 0x8C7FE818u;
inline constexpr uint32_t kMsgSeedOutOfRange = 0x8C7FE819u;
inline constexpr uint32_t kMsgStreamIgnored = 0x8C7FE81Au;
inline constexpr uint32_t kMsgStreamRealBad = 0x8C7FE81Bu;
inline constexpr uint32_t kMsgStreamTooLarge = 0x8C7FE81Cu;
inline constexpr uint32_t kMsgMethod = 0x8C7FE828u;
inline constexpr uint32_t kMsgMethodSeed = 0x8C7FE829u;
inline constexpr uint32_t kMsgMethodSeedStream = 0x8C7FE82Au;
inline constexpr uint32_t kMsgMethodSetUp = 0x8C7FE851u;
inline constexpr uint32_t kMsgStateSize = 0x8C7FE852u;

// ---- framework -----------------------------------------------------------

Stream* CreateStream(void* task, uint64_t seed, uint64_t streamNumber);
// Returns the stream's status, or kStatusMissing for a null stream. It may be called again, and
// keeps the method unless methodRequest has changed.
int32_t InitStream(Stream* stream);
// Works from the stored seed, stream number and substream without checking the seed again, so
// InitStream must have run first.
int32_t ApplySeed(Stream* stream);
// `length` < 0: up to the terminator; `requestFlags` bit 0: `name` is wide.
int32_t SelectMethod(const void* name, int32_t length, Descriptor* descriptor, uint64_t requestFlags);
double NormalizeSeed(double x, uint64_t maximum);

}  // namespace vak::rng
