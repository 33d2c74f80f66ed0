// vc_files.h - the host's file services as the module sees them: open modes
// and record formats, the statuses exchanged, and the records of opens,
// information lists, file handles, member renames and the libref list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vak {

// ---- open modes and record formats ---------------------------------------

inline constexpr int32_t kModeAppend = 0x1014;  // A
inline constexpr int32_t kModeInput = 0x1021;   // I
inline constexpr int32_t kModeOutput = 0x1012;  // O
inline constexpr int32_t kModeSequential = 0x1011;  // S
inline constexpr int32_t kModeUpdate = 0x1028;  // U
inline constexpr int32_t kModeWrite = 0x1018;   // W

// Bits of a mode code that the record functions test.
inline constexpr int32_t kModeTracks = 0x20;     // positions are noted (I, U)
inline constexpr int32_t kModeForward = 0x10;    // never moves back (A, O, S, W)
inline constexpr int32_t kModeRewrites = 0x08;   // FWRITE writes the record read back (U, W)
inline constexpr int32_t kModeAppendOnly = 0x14; // both set: A
inline constexpr int32_t kModeUpdateOnly = 0x28; // both set: U

inline constexpr int32_t kFormatDefault = 1;  // D, E
inline constexpr int32_t kFormatBinary = 2;   // B: a read asks for the record length
inline constexpr int32_t kFormatFixed = 8;    // F
inline constexpr int32_t kFormatPrint = 17;   // P
inline constexpr int32_t kFormatVariable = 32;  // V

// Carriage-control characters by code.
inline constexpr char kCarriageControl[] = " 0-1+P=";

// ---- statuses --------------------------------------------------------------

inline constexpr int32_t kStatusBadMode = static_cast<int32_t>(0x8000100Fu);
inline constexpr int32_t kStatusBadRecordLength = static_cast<int32_t>(0x8000100Cu);
inline constexpr int32_t kStatusBadFormat = static_cast<int32_t>(0x80001013u);
inline constexpr int32_t kStatusLongMember = static_cast<int32_t>(0x80001011u);
inline constexpr int32_t kStatusAppendRead = static_cast<int32_t>(0x80001020u);
inline constexpr int32_t kStatusNoRecordRead = static_cast<int32_t>(0x8001D84Bu);
inline constexpr int32_t kStatusPastRecord = static_cast<int32_t>(0x8001D84Cu);
inline constexpr int32_t kStatusNoPositions = static_cast<int32_t>(0x80001021u);
inline constexpr int32_t kStatusBadNote = static_cast<int32_t>(0x80001012u);
inline constexpr int32_t kStatusBadNumber = static_cast<int32_t>(0x8000200Au);
inline constexpr int32_t kStatusNotX = 0x1D807;
inline constexpr int32_t kStatusNoData = 0x801;
inline constexpr int32_t kStatusNoItem = static_cast<int32_t>(0x80003816u);
inline constexpr int32_t kStatusFilerefUnassigned = static_cast<int32_t>(0x80001004u);
inline constexpr int32_t kStatusFileMissing = 0x1006;
inline constexpr int32_t kStatusBadFileref = static_cast<int32_t>(0x8000100Eu);
inline constexpr int32_t kStatusBadDevice = static_cast<int32_t>(0x8000100Bu);
inline constexpr int32_t kStatusFlaggedRecords = 0x1740E6;

// Host statuses compare by their group and number (bits 0 to 21) and their
// failure bit 31, never by the severity bits 22 to 30.  Some services answer
// a status as a note or as an error alike: kEither leaves bit 31 out too.
inline constexpr uint32_t kHostStatusMask = 0x803FFFFFu;
inline constexpr uint32_t kHostFailureBit = 0x80000000u;
enum class StatusForm : uint8_t { kSame, kEither };
inline constexpr int32_t kHostUnassigned = 0x1004;
inline constexpr int32_t kHostMissing = 0x1006;
inline constexpr int32_t kHostAgain = 0x1003;
inline constexpr int32_t kHostFlagged = 0x1009;
inline constexpr int32_t kHostEnd = 0x801;
inline bool HostStatusIs(int32_t status, int32_t code, StatusForm form = StatusForm::kSame) {
    const uint32_t mask = form == StatusForm::kSame ? kHostStatusMask : kHostStatusMask & ~kHostFailureBit;
    return (static_cast<uint32_t>(status) & mask) == (static_cast<uint32_t>(code) & mask);
}

// ---- records ---------------------------------------------------------------

// Parameters of a file or member open.
struct OpenParams {
    int32_t mode;
    int32_t format;
    int32_t recordLength;  // 0: the host's default
    uint8_t zero12[4];
    int64_t infoExtra;     // after an open: passed on to a kind-2 information request
    uint8_t zero24[16];
};
static_assert(sizeof(OpenParams) == 40);
static_assert(offsetof(OpenParams, format) == 4);
static_assert(offsetof(OpenParams, recordLength) == 8);
static_assert(offsetof(OpenParams, infoExtra) == 16);

// File information, zero-filled by the caller.  Kind 36 (open): the record
// length and the position-buffer size; kind 2: the record format; kind 1:
// the physical path.
struct FileInfo {
    const char* path;       // kind 1
    int32_t pathLength;     // kind 1
    int32_t format;         // kind 2
    int32_t recordLength;   // kind 36
    uint8_t host20[20];
    int32_t positionSize;   // kind 36
    uint8_t host44[572];
};
static_assert(sizeof(FileInfo) == 616);
static_assert(offsetof(FileInfo, pathLength) == 8);
static_assert(offsetof(FileInfo, format) == 12);
static_assert(offsetof(FileInfo, recordLength) == 16);
static_assert(offsetof(FileInfo, positionSize) == 40);
inline constexpr int32_t kInfoOpen = 36;
inline constexpr int32_t kInfoFormat = 2;
inline constexpr int32_t kInfoPath = 1;

// An item of an information list.
struct InfoItem {
    const char* name;
    int32_t nameLength;
    uint8_t pad12[4];
    const char* value;
    int32_t valueLength;
    uint8_t pad28[4];
};
static_assert(sizeof(InfoItem) == 32);
static_assert(offsetof(InfoItem, nameLength) == 8);
static_assert(offsetof(InfoItem, value) == 16);
static_assert(offsetof(InfoItem, valueLength) == 24);

// A block of an information list (host-owned, read in place); the items
// follow the header.  A directory reader has the same layout.
struct InfoList {
    InfoList* next;
    uint8_t host8[12];
    int32_t count;
    uint8_t host24[8];
    InfoItem items[1];  // `count` of them
};
static_assert(offsetof(InfoList, count) == 20);
static_assert(offsetof(InfoList, items) == 32);

// A host file handle, as far as the module reads it.
struct FileHandle {
    uint8_t host0[32];
    void* object;       // first argument of each operation
    void* const* ops;   // operations table
    uint8_t host48[48];
    void* const* alternative;  // null, or a table whose entries 5 and 6 read and write
};
static_assert(offsetof(FileHandle, object) == 32);
static_assert(offsetof(FileHandle, ops) == 40);
static_assert(offsetof(FileHandle, alternative) == 96);

// Entries of the operations tables.
inline constexpr int32_t kOpRead = 1;
inline constexpr int32_t kOpWrite = 2;
inline constexpr int32_t kOpNote = 3;
inline constexpr int32_t kOpPoint = 4;
inline constexpr int32_t kAltRead = 5;
inline constexpr int32_t kAltWrite = 6;

inline constexpr int32_t kMemberNameMax = 260;

// A member rename's password.
struct PasswordRecord {
    int32_t given;
    char text[8];
};
static_assert(sizeof(PasswordRecord) == 12);
static_assert(offsetof(PasswordRecord, text) == 4);

// The record the platform's extension loader is given.
struct ExtensionRecord {
    uint8_t zero[40];
};
static_assert(sizeof(ExtensionRecord) == 40);

// A library of the libref list and the lookup that gives its path.
struct LibrefEntry {
    char name[8];
    uint8_t host8[248];
};
static_assert(sizeof(LibrefEntry) == 256);
struct LibrefInfo {
    char name[8];
    uint8_t host8[8];
    const char* path;
    uint8_t host24[8];
    int32_t pathLength;
    uint8_t host36[236];
};
static_assert(sizeof(LibrefInfo) == 272);
static_assert(offsetof(LibrefInfo, path) == 16);
static_assert(offsetof(LibrefInfo, pathLength) == 32);

}  // namespace vak
