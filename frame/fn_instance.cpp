// fn_instance.cpp - instance state, handle table and outcome recording.
#include "frame/fn_instance.h"

#include <cstring>

#include "frame/fn_args.h"
#include "frame/fn_stream.h"
#include "frame/fn_text.h"
#include "frame/fn_values.h"

namespace vak {
namespace {

// Builds a task's state on first use, keeps its table of open slots and records the outcome of
// calls. GetStatusBlock is the way in: it runs InitInstance when nothing is published yet and
// creates the status block that the slot functions and SetStatus work on. Slot numbers stay valid
// when the table grows, but Slot pointers do not, because AllocSlot moves the array; look a slot
// up again after allocating another.
constexpr char kSpecialCharacters[] = " .<(+&!$*);^-/,%|";

InstanceState* PublishedInstance(void* task) {
    return static_cast<InstanceState*>(TaskModuleArea(task)[kModuleWordInstance]);
}

// AllocSlot marks nothing, so it hands out the same number again until one of these four fields is
// set.
bool SlotIsFree(const Slot& slot) {
    return !slot.dsHandle && !slot.fileHandle && !slot.dreadNode && !slot.dreadPosition;
}

void ReleaseBlock(void* pool, void* block) { PoolFree(pool, block, 0, kPoolFreeNoSize); }

}  // namespace

int32_t InitInstance(void* task) {
    void* pool = TaskPool(task);
    auto* state = static_cast<InstanceState*>(PoolAlloc(pool, sizeof(InstanceState), kPoolZeroedInstance));
    if (!state) return kStatusNoMemory;
    // Published before the steps below, so an early return from them still leaves an instance that
    // GetStatusBlock finds and uses; it ignores the status returned here.
    HostSetTaskWord(task, kModuleWordInstance, state);

    int32_t seed = FindStartupOption("-rngseed");
    // Without the option the seed is 0; a negative one is sign-extended, so -1 becomes
    // 0xFFFFFFFFFFFFFFFF.
    state->stream = CreateTaskStream(task, static_cast<uint64_t>(static_cast<int64_t>(seed)));
    if (!state->stream) return kStatusNoMemory;

    state->zero4 = 0;
    std::memcpy(&state->minusPi, &kMinusPiBits, sizeof state->minusPi);

    int32_t status = HostGetOption("YEARCUTOFF", 10, 0, &state->yearCutoff, task);
    if (status != 0) return status;

    HostSessionText8(state->hostText);
    state->hostTextLen = static_cast<uint16_t>(TrimmedLength(state->hostText, 8));

    state->specialTable = static_cast<uint8_t*>(PoolAlloc(pool, 256, kPoolZeroed));
    if (!state->specialTable) return kStatusNoMemory;
    for (const char* c = kSpecialCharacters; *c; ++c) state->specialTable[static_cast<uint8_t>(*c)] = 1;

    state->secondTable = static_cast<uint8_t*>(PoolAlloc(pool, 256, kPoolZeroed));
    return state->secondTable ? 0 : kStatusNoMemory;
}

StatusBlock* GetStatusBlock(void* task) {
    InstanceState* state = PublishedInstance(task);
    if (!state) {
        InitInstance(task);
        state = PublishedInstance(task);
        if (!state) HostFatalStop(kMsgOutOfMemory);
    }
    if (!state->status) {
        state->status = static_cast<StatusBlock*>(PoolAlloc(TaskPool(task), sizeof(StatusBlock), kPoolZeroed));
        if (!state->status) HostFatalStop(kMsgOutOfMemory);
    }
    return state->status;
}

// Returns the lowest free number, or -1 without memory. With 32 slots all taken the table grows to
// 64 and the result is 64 - 32 + 1 = 33.
int32_t AllocSlot(void* task) {
    StatusBlock* sb = GetStatusBlock(task);
    for (int32_t i = 0; i < sb->slotCount; ++i)
        if (SlotIsFree(sb->slots[i])) return i + 1;

    void* pool = TaskPool(task);
    const int64_t oldBytes = int64_t{sb->slotCount} * int64_t{sizeof(Slot)};
    const int64_t growth = int64_t{kSlotGrowth} * int64_t{sizeof(Slot)};
    auto* slots = static_cast<Slot*>(PoolAlloc(pool, oldBytes + growth, kPoolRaw));
    if (!slots) return -1;
    if (oldBytes > 0) std::memcpy(slots, sb->slots, static_cast<size_t>(oldBytes));
    // The block comes raw, and only an all-zero slot reads as free and empty.
    std::memset(slots + sb->slotCount, 0, static_cast<size_t>(growth));
    if (sb->slots) PoolFree(pool, sb->slots, oldBytes, static_cast<int32_t>(oldBytes) < 0 ? kPoolFreeNoSize : 0);
    sb->slots = slots;
    sb->slotCount += kSlotGrowth;
    return sb->slotCount - kSlotGrowth + 1;
}

// Releases the blocks listed here, then zeroes the slot, which makes it free. The two handles,
// infoList and binding are only cleared, so deal with them before the call.
void FreeSlot(void* task, int32_t number) {
    StatusBlock* sb = GetStatusBlock(task);
    if (number < 1 || number > sb->slotCount) return;
    Slot& slot = sb->slots[number - 1];
    void* pool = TaskPool(task);
    if (slot.notes) {
        for (int32_t k = 0; k < slot.noteCount; ++k)
            if (slot.notes[k]) ReleaseBlock(pool, slot.notes[k]);
        ReleaseBlock(pool, slot.notes);
    }
    for (void* block : {slot.position, slot.position2, static_cast<void*>(slot.recordBuffer),
                        static_cast<void*>(slot.separators), static_cast<void*>(slot.separatorTable),
                        static_cast<void*>(slot.nonSeparatorTable)})
        ReleaseBlock(pool, block);
    for (MemberNode* node = slot.members; node;) {
        MemberNode* next = node->next;
        ReleaseBlock(pool, node);
        node = next;
    }
    std::memset(&slot, 0, sizeof slot);
}

Slot* SlotFromArg(void* task, const CallFrame* frame) {
    if (!ArgPresent(frame, 0)) return nullptr;
    const double x = NumArg(frame, 0);
    // Checked before the cast, since converting a double outside the int32_t range is undefined.
    // Fractions are cut off: 3.7 finds slot 3, while 0.9 is refused.
    if (IsMissing(x) || x < 1.0 || x > 2147483647.0) return nullptr;
    return SlotByNumber(task, static_cast<int32_t>(x));
}

Slot* SlotByNumber(void* task, int32_t number) {
    StatusBlock* sb = GetStatusBlock(task);
    return number >= 1 && number <= sb->slotCount ? &sb->slots[number - 1] : nullptr;
}

Slot* SlotByHandle(void* task, const void* handle) {
    StatusBlock* sb = GetStatusBlock(task);
    // Free slots hold null handles, so a null argument would otherwise match one of them.
    if (!handle) return nullptr;
    for (int32_t i = 0; i < sb->slotCount; ++i)
        if (sb->slots[i].dsHandle == handle || sb->slots[i].fileHandle == handle) return &sb->slots[i];
    return nullptr;
}

// Returns a 1-based number, or -1 without memory, whereas FreeSlotBuffer takes the 0-based index.
// An entry emptied earlier is refilled before the array grows.
int32_t AddSlotBuffer(void* task, Slot* slot) {
    void* pool = TaskPool(task);
    if (slot->notes && slot->noteCount > 0) {
        for (int32_t k = 0; k < slot->noteCount; ++k) {
            if (slot->notes[k]) continue;
            slot->notes[k] = PoolAlloc(pool, slot->positionSize, kPoolZeroed);
            return slot->notes[k] ? k + 1 : -1;
        }
    }
    const int32_t oldCount = slot->notes ? slot->noteCount : 0;
    auto* notes = static_cast<void**>(
        HostRealloc(pool, slot->notes, (int64_t{oldCount} + kSlotGrowth) * 8, 6));
    if (!notes) return -1;
    slot->notes = notes;
    slot->noteCount = oldCount + kSlotGrowth;
    slot->notes[oldCount] = PoolAlloc(pool, slot->positionSize, kPoolZeroed);
    // noteCount has already grown if this fails; the null entry is simply tried again by the next
    // call.
    return slot->notes[oldCount] ? oldCount + 1 : -1;
}

void FreeSlotBuffer(void* task, Slot* slot, int32_t index) {
    ReleaseBlock(TaskPool(task), slot->notes[index]);
    slot->notes[index] = nullptr;
}

// Bits 11 to 21 times 10000 plus the low 11 bits, positive when the top bit is set and negative
// otherwise. For 0x80003815 that is 7 * 10000 + 21 = 70021. Bits 22 to 30 are ignored.
int32_t SysrcOf(int32_t code) {
    const uint32_t bits = static_cast<uint32_t>(code);
    const uint32_t masked = bits & 0x803FFFFFu;
    if (masked == 0) return 0;
    if (masked == 0x801) return -1;
    const int32_t v = static_cast<int32_t>(((bits & 0x3FF800u) >> 11) * 10000 + (bits & 0x7FFu));
    return code < 0 ? v : -v;
}

int32_t SetStatus(void* task, int32_t code) {
    StatusBlock* sb = GetStatusBlock(task);
    if (code == 0) {
        sb->sysrc = 0;
        sb->messageLen = 0;
        return 0;
    }
    sb->sysrc = SysrcOf(code);
    int32_t len = HostFormatStatus(task, sb->message, code, kMessageCapacity);
    // Keeps messageLen within 0 to 512 whatever length the host reports, so readers stay inside
    // the message array.
    sb->messageLen = len < 0 ? 0 : (len > kMessageCapacity ? kMessageCapacity : len);
    return sb->sysrc;
}

}  // namespace vak
