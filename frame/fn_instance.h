// fn_instance.h - per-task instance state, status block and handle table.
//
// Everything the module keeps between two calls of a task hangs from the
// instance state, published to the host as word 37 of the task's module
// area.  Reach it only through GetStatusBlock (which creates it on first
// use); identifiers are 1-based slot numbers of the handle table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "contract/vc_call.h"
#include "contract/vc_stream.h"
#include "frame/fn_host.h"

namespace vak {

namespace rng {
struct Stream;
}

inline constexpr int32_t kStatusNoMemory = static_cast<int32_t>(0x80000803u);
inline constexpr int32_t kStatusOwnMessage = static_cast<int32_t>(0x80000805u);
inline constexpr int32_t kStatusBadIdentifier = static_cast<int32_t>(0x80003815u);

inline constexpr int32_t kMessageCapacity = 512;
inline constexpr int32_t kInsertCapacity = 256;

struct StatusBlock;

struct InstanceState {
    uint32_t reserved0;
    uint32_t zero4;
    rng::Stream* stream;         // the task's random stream
    uint64_t reserved16;
    double minusPi;
    uint8_t reserved32[16];
    uint8_t* specialTable;       // 1 at each of " .<(+&!$*);^-/,%|"
    uint64_t yearCutoff;         // the host option as the host stores it
    uint8_t* secondTable;        // 256 bytes, all zero
    char hostText[8];
    uint16_t hostTextLen;
    uint8_t reserved82[6];
    StatusBlock* status;
    uint8_t reserved96[128];
};
static_assert(sizeof(InstanceState) == 224);
static_assert(offsetof(InstanceState, stream) == kInstanceStream);
static_assert(offsetof(InstanceState, minusPi) == 24);
static_assert(offsetof(InstanceState, specialTable) == 48);
static_assert(offsetof(InstanceState, yearCutoff) == 56);
static_assert(offsetof(InstanceState, secondTable) == 64);
static_assert(offsetof(InstanceState, hostText) == 72);
static_assert(offsetof(InstanceState, hostTextLen) == 80);
static_assert(offsetof(InstanceState, status) == 88);

// A node of a directory's member list.
struct MemberNode {
    MemberNode* next;
    char name[260];    // blank-padded
    uint8_t value[8];  // from the host; unaligned
    int32_t nameLen;
};
static_assert(sizeof(MemberNode) == 280);
static_assert(offsetof(MemberNode, value) == 268);
static_assert(offsetof(MemberNode, nameLen) == 276);

// An open data set, external file, directory or directory member; all zero
// when free.
struct Slot {
    void* dsHandle;
    uint8_t nameRecord[120];
    int32_t varCount;
    uint32_t flags;
    void* position;
    int32_t lastPositioning;
    void* position2;
    int32_t positionSize;
    char openMode[8];
    uint32_t accessFlags;
    uint32_t capabilities;
    uint32_t furtherFlags;
    int64_t obsMark;
    int32_t noteCount;
    void** notes;
    void* fileHandle;
    int32_t recordLength;
    int32_t openModeCode;
    int32_t recordFormat;
    char fileref[8];
    char* recordBuffer;
    int32_t readLength;
    int32_t frlen;
    uint8_t carriageControl;
    int32_t column;
    int32_t endColumn;
    char* separators;
    int32_t separatorCount;
    uint8_t* separatorTable;
    uint8_t* nonSeparatorTable;
    void* infoList;
    int32_t kind;
    MemberNode* dreadNode;      // where DREAD stopped last (a cursor; 0 = none)
    int32_t memberCount;
    MemberNode* members;
    int64_t dreadPosition;      // its 1-based position
    void* binding;
    int64_t relativeObs;
};
static_assert(sizeof(Slot) == 368);
static_assert(offsetof(Slot, nameRecord) == 8);
static_assert(offsetof(Slot, varCount) == 128);
static_assert(offsetof(Slot, flags) == 132);
static_assert(offsetof(Slot, position) == 136);
static_assert(offsetof(Slot, lastPositioning) == 144);
static_assert(offsetof(Slot, position2) == 152);
static_assert(offsetof(Slot, positionSize) == 160);
static_assert(offsetof(Slot, openMode) == 164);
static_assert(offsetof(Slot, accessFlags) == 172);
static_assert(offsetof(Slot, capabilities) == 176);
static_assert(offsetof(Slot, furtherFlags) == 180);
static_assert(offsetof(Slot, obsMark) == 184);
static_assert(offsetof(Slot, noteCount) == 192);
static_assert(offsetof(Slot, notes) == 200);
static_assert(offsetof(Slot, fileHandle) == 208);
static_assert(offsetof(Slot, recordLength) == 216);
static_assert(offsetof(Slot, openModeCode) == 220);
static_assert(offsetof(Slot, recordFormat) == 224);
static_assert(offsetof(Slot, fileref) == 228);
static_assert(offsetof(Slot, recordBuffer) == 240);
static_assert(offsetof(Slot, readLength) == 248);
static_assert(offsetof(Slot, frlen) == 252);
static_assert(offsetof(Slot, carriageControl) == 256);
static_assert(offsetof(Slot, column) == 260);
static_assert(offsetof(Slot, endColumn) == 264);
static_assert(offsetof(Slot, separators) == 272);
static_assert(offsetof(Slot, separatorCount) == 280);
static_assert(offsetof(Slot, separatorTable) == 288);
static_assert(offsetof(Slot, nonSeparatorTable) == 296);
static_assert(offsetof(Slot, infoList) == 304);
static_assert(offsetof(Slot, kind) == 312);
static_assert(offsetof(Slot, dreadNode) == 320);
static_assert(offsetof(Slot, memberCount) == 328);
static_assert(offsetof(Slot, members) == 336);
static_assert(offsetof(Slot, dreadPosition) == 344);
static_assert(offsetof(Slot, binding) == 352);
static_assert(offsetof(Slot, relativeObs) == 360);

inline constexpr int32_t kSlotGrowth = 32;

// Slot kinds of external files.
inline constexpr int32_t kSlotFile = 1;
inline constexpr int32_t kSlotDirectory = 2;
inline constexpr int32_t kSlotMember = 3;

struct StatusBlock {
    int32_t reserved0;
    int32_t slotCount;  // a multiple of 32
    Slot* slots;
    char message[kMessageCapacity];
    int32_t messageLen;
    int32_t sysrc;
    char inserts[kInsertCapacity];
    uint8_t reserved792[256];
};
static_assert(sizeof(StatusBlock) == 1048);
static_assert(offsetof(StatusBlock, slotCount) == 4);
static_assert(offsetof(StatusBlock, slots) == 8);
static_assert(offsetof(StatusBlock, message) == 16);
static_assert(offsetof(StatusBlock, messageLen) == 528);
static_assert(offsetof(StatusBlock, sysrc) == 532);
static_assert(offsetof(StatusBlock, inserts) == 536);

int32_t InitInstance(void* task);
int32_t FindStartupOption(const char* name);
StatusBlock* GetStatusBlock(void* task);

int32_t AllocSlot(void* task);
void FreeSlot(void* task, int32_t number);
Slot* SlotFromArg(void* task, const CallFrame* frame);
Slot* SlotByNumber(void* task, int32_t number);
Slot* SlotByHandle(void* task, const void* handle);
int32_t AddSlotBuffer(void* task, Slot* slot);
void FreeSlotBuffer(void* task, Slot* slot, int32_t index);

// The SYSRC value of a status code.
int32_t SysrcOf(int32_t code);
// Records the outcome of a call; returns its SYSRC value.
int32_t SetStatus(void* task, int32_t code);

// Records a message of the module's own making: the text is formatted by the
// host (formats begin with "%1z") and becomes the single insert of 0x80000805.
template <class... Args>
int32_t SetOwnMessage(void* task, void* handle, const char* format, Args... args) {
    StatusBlock* sb = GetStatusBlock(task);
    int32_t len = HostFormat(handle, sb->inserts, kInsertCapacity, format, args...);
    if (len < 0) len = 0;
    if (len > kInsertCapacity) len = kInsertCapacity;
    HostMsgInserts(1, static_cast<const void*>(sb->inserts), static_cast<int>(len));
    return SetStatus(task, kStatusOwnMessage);
}

}  // namespace vak
