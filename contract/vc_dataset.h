// vc_dataset.h - the records the data set functions exchange with the host's
// data set engine, libraries and catalogs.
//
// The host owns the engine; the module fills these requests and reads only
// the fields named here.  Every offset is pinned: another host must be able
// to read them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vak {

// One part of a parsed name: a length and up to 32 characters.
struct NamePart {
    int16_t length;
    char text[32];
};
static_assert(sizeof(NamePart) == 34);
static_assert(offsetof(NamePart, text) == 2);

// A library member: library reference, member name and member type.
struct NameRecord {
    char library[8];     // blank-padded
    uint8_t zero8[40];
    int16_t memberLength;
    char member[32];
    char memberType[8];  // "DATA", "VIEW", ...; blank-padded
    uint8_t zero90[30];
};
static_assert(sizeof(NameRecord) == 120);
static_assert(offsetof(NameRecord, memberLength) == 48);
static_assert(offsetof(NameRecord, member) == 50);
static_assert(offsetof(NameRecord, memberType) == 82);

// What OPEN hands the engine; the host's option parser may fill more.
struct OpenRequest {
    NameRecord name;
    uint32_t modeFlags;
    uint8_t host124[12];
    int64_t minusOne;         // -1
    uint32_t one;             // 1
    uint8_t host148[116];
    char blanks8[8];          // 8 blanks
    uint16_t zero272;
    uint8_t host274[258];
    uint16_t eight;           // 8
    uint16_t baseOnly;        // 1 in the generation lookup's base request
    uint8_t host536[64];
    void* task;
    uint8_t host608[112];
    uint8_t optionArea[56];   // released through vector 46 entry 44
    const char* physicalName; // type F
    int32_t physicalLength;
    uint8_t host788[108];
};
static_assert(sizeof(OpenRequest) == 896);
static_assert(offsetof(OpenRequest, modeFlags) == 120);
static_assert(offsetof(OpenRequest, minusOne) == 136);
static_assert(offsetof(OpenRequest, one) == 144);
static_assert(offsetof(OpenRequest, blanks8) == 264);
static_assert(offsetof(OpenRequest, zero272) == 272);
static_assert(offsetof(OpenRequest, eight) == 532);
static_assert(offsetof(OpenRequest, baseOnly) == 534);
static_assert(offsetof(OpenRequest, task) == 600);
static_assert(offsetof(OpenRequest, optionArea) == 720);
static_assert(offsetof(OpenRequest, physicalName) == 776);
static_assert(offsetof(OpenRequest, physicalLength) == 784);

// Open-mode flags.
inline constexpr uint32_t kOpenInput = 0x4000001;
inline constexpr uint32_t kOpenInputNoRandom = 0x1000001;
inline constexpr uint32_t kOpenInputSequential = 0x2000001;
inline constexpr uint32_t kOpenUtility = 0x1C000008;

// A token of the host's option scanner.
struct ScanToken {
    uint8_t host0[16];
    int16_t kind;  // kTokenEnd at the end of the text
    uint8_t host18[24];
    uint16_t length;
    uint8_t host44[4];
    const char* text;
};
static_assert(offsetof(ScanToken, kind) == 16);
static_assert(offsetof(ScanToken, length) == 42);
static_assert(offsetof(ScanToken, text) == 48);
inline constexpr int16_t kTokenEnd = -69;

// Catalog open request.
struct CatalogRequest {
    char library[8];
    int16_t catalogLength;
    char catalog[32];
    uint8_t host42[270];
    int32_t access;  // kCatalogRead or kCatalogUpdate
    uint8_t host316[4];
    void* task;
    uint8_t host328[40];
};
static_assert(sizeof(CatalogRequest) == 368);
static_assert(offsetof(CatalogRequest, catalogLength) == 8);
static_assert(offsetof(CatalogRequest, catalog) == 10);
static_assert(offsetof(CatalogRequest, access) == 312);
static_assert(offsetof(CatalogRequest, task) == 320);
inline constexpr int32_t kCatalogRead = 1;
inline constexpr int32_t kCatalogUpdate = 8;

// Catalog entry lookup request.
struct EntryRequest {
    void* catalog;
    int16_t entryLength;
    char entry[32];
    char entryType[8];
    uint8_t host50[14];
};
static_assert(sizeof(EntryRequest) == 64);
static_assert(offsetof(EntryRequest, entryLength) == 8);
static_assert(offsetof(EntryRequest, entry) == 10);
static_assert(offsetof(EntryRequest, entryType) == 42);

// A catalog entry's description (attribute 5): a counted text.  The area
// holds the longest description a catalog entry keeps.
inline constexpr int32_t kDescriptionMax = 256;
struct Description {
    int16_t length;
    char text[kDescriptionMax];
};
static_assert(sizeof(Description) == 2 + kDescriptionMax);
static_assert(offsetof(Description, text) == 2);

// The request of every read, positioning and note operation; zeroed before
// each use.
struct EngineRequest {
    void* dataSet;
    void* position;      // the slot's position buffer
    void* note;          // filled by operation kOpTakeNote
    const void* record;  // set by a successful read
    int64_t obs;         // in for kOpReadAbsolute, out for kOpTakeNote
    uint8_t pad40[4];
    uint32_t flags;      // kRequestInline before an inline read
    int32_t operation;
    uint8_t host52[28];
};
static_assert(sizeof(EngineRequest) == 80);
static_assert(offsetof(EngineRequest, position) == 8);
static_assert(offsetof(EngineRequest, note) == 16);
static_assert(offsetof(EngineRequest, record) == 24);
static_assert(offsetof(EngineRequest, obs) == 32);
static_assert(offsetof(EngineRequest, flags) == 44);
static_assert(offsetof(EngineRequest, operation) == 48);

inline constexpr uint32_t kRequestInline = 0x40;

enum EngineOperation : int32_t {
    kOpStart = 1,
    kOpPointAtNote = 2,
    kOpReadAbsolute = 4,
    kOpReadBackward = 5,
    kOpTakeNote = 7,
    kOpReadForward = 9,
    kOpReadNext = 11,
};

using EngineMethod = int32_t (*)(EngineRequest* request);

// The fields of the engine's own handle that the module touches.
struct EngineHandle {
    uint8_t host0[24];
    EngineMethod* methods;  // 0 reads the next observation, 1 by number
    const void* record;     // the current record
    int32_t lastStatus;
    uint8_t host44[24];
    uint8_t state;          // kEngineFailed marks a failed state
    uint8_t host69[3];
    int64_t obsRead;
};
static_assert(offsetof(EngineHandle, methods) == 24);
static_assert(offsetof(EngineHandle, record) == 32);
static_assert(offsetof(EngineHandle, lastStatus) == 40);
static_assert(offsetof(EngineHandle, state) == 68);
static_assert(offsetof(EngineHandle, obsRead) == 72);
inline constexpr uint8_t kEngineFailed = 2;

// How the host describes one variable; host-owned.
struct VarDescriptor {
    uint8_t host0[12];
    int16_t formatWidth;
    int16_t formatDecimals;
    int16_t informatWidth;
    int16_t informatDecimals;
    uint8_t host20[8];
    uint32_t flags;  // kVarNotTranscoded
    uint8_t host32[4];
    int32_t length;
    uint8_t host40[4];
    int16_t nameLength;
    int16_t labelLength;
    uint8_t type;    // kVarNumeric or kVarCharacter
    uint8_t host49[23];
    const char* name;
    const char* label;
    uint8_t host88[32];
    const char* formatName;
    const char* informatName;
    int16_t formatNameLength;
    int16_t informatNameLength;
    uint8_t host140[4];
};
static_assert(sizeof(VarDescriptor) == 144);
static_assert(offsetof(VarDescriptor, formatWidth) == 12);
static_assert(offsetof(VarDescriptor, formatDecimals) == 14);
static_assert(offsetof(VarDescriptor, informatWidth) == 16);
static_assert(offsetof(VarDescriptor, informatDecimals) == 18);
static_assert(offsetof(VarDescriptor, flags) == 28);
static_assert(offsetof(VarDescriptor, length) == 36);
static_assert(offsetof(VarDescriptor, nameLength) == 44);
static_assert(offsetof(VarDescriptor, labelLength) == 46);
static_assert(offsetof(VarDescriptor, type) == 48);
static_assert(offsetof(VarDescriptor, name) == 72);
static_assert(offsetof(VarDescriptor, label) == 80);
static_assert(offsetof(VarDescriptor, formatName) == 120);
static_assert(offsetof(VarDescriptor, informatName) == 128);
static_assert(offsetof(VarDescriptor, formatNameLength) == 136);
static_assert(offsetof(VarDescriptor, informatNameLength) == 138);
inline constexpr uint32_t kVarNotTranscoded = 0x800;
inline constexpr uint8_t kVarNumeric = 1;
inline constexpr uint8_t kVarCharacter = 2;

// A variable of the calling step, as vector 243 entry 3 describes it.
struct StepVariable {
    uint8_t type;      // kVarNumeric or kVarCharacter
    uint8_t host1;
    int16_t length;
    uint8_t host4[156];
    void* storage;     // the double itself, or the variable's CharValue
    uint8_t host168[24];
};
static_assert(sizeof(StepVariable) == 192);
static_assert(offsetof(StepVariable, length) == 2);
static_assert(offsetof(StepVariable, storage) == 160);

// Binding kinds of HostBindVar.
inline constexpr int32_t kBindNumeric = 1;
inline constexpr int32_t kBindCharacter = 2;

// The fields of a SET binding the module touches: with kBindingDirect set,
// the copy routine of `copier` copies `record` into the bound variables.
struct BindingSource {
    uint8_t host0[32];
    const void* record;  // the engine's current record
};
static_assert(offsetof(BindingSource, record) == 32);

using BindingCopy = void (*)(void* copier);

struct SetBinding {
    uint8_t host0[16];
    BindingSource* source;
    uint8_t host24[8];
    BindingCopy* copier;  // an object whose first word is its copy routine
    const void* record;   // the record to copy
    uint64_t cleared;     // set to 0 before a direct copy
    uint8_t host56[8];
    uint8_t flags;        // kBindingDirect
};
static_assert(offsetof(SetBinding, source) == 16);
static_assert(offsetof(SetBinding, copier) == 32);
static_assert(offsetof(SetBinding, record) == 40);
static_assert(offsetof(SetBinding, cleared) == 48);
static_assert(offsetof(SetBinding, flags) == 64);
inline constexpr uint8_t kBindingDirect = 1;

// A numeric formatting request (vector 39 entry 184).
struct FormatRequest {
    int32_t width;        // 12
    int32_t format;       // kFormatBest
    const double* value;
    int32_t valueLength;  // 8
    uint8_t pad20[4];
    char* output;
    int32_t outputLength;
    uint8_t host36[44];
};
static_assert(sizeof(FormatRequest) == 80);
static_assert(offsetof(FormatRequest, format) == 4);
static_assert(offsetof(FormatRequest, value) == 8);
static_assert(offsetof(FormatRequest, valueLength) == 16);
static_assert(offsetof(FormatRequest, output) == 24);
static_assert(offsetof(FormatRequest, outputLength) == 32);
inline constexpr int32_t kFormatBest = 99;

}  // namespace vak
