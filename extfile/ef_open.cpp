// ef_open.cpp - FOPEN, DOPEN, MOPEN, DNUM, FCLOSE and DCLOSE.
#include <algorithm>
#include <cstring>

#include "contract/vc_files.h"
#include "extfile/ef_common.h"
#include "extfile/ef_file.h"
#include "extfile/ef_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {

// Builds two opposite maps indexed by byte value, which let FGET look for the next separator or
// the next non-separator with the same table search. With the separators ",;" the first table
// holds 1 at those two bytes and 0 elsewhere, and the second the reverse. The slot's separators
// and separatorCount must be set before the call.
int32_t BuildSeparatorTables(void* task, Slot* slot) {
    void* pool = TaskPool(task);
    // Both tables are taken before either is installed, so a failure leaves
    // the slot as it was.
    auto* separators = slot->separatorTable;
    auto* others = slot->nonSeparatorTable;
    // Tables the slot already has are reused, so once both exist a later call from FSEP needs no
    // memory.
    if (!separators) separators = static_cast<uint8_t*>(PoolAlloc(pool, 256, kPoolZeroed));
    if (!others) others = static_cast<uint8_t*>(PoolAlloc(pool, 256, kPoolZeroed));
    if (!separators || !others) {
        // Only a table taken in this call differs from the slot's pointer, so tables in use are
        // not released here.
        if (separators != slot->separatorTable) ReleaseSlotBlock(task, separators);
        if (others != slot->nonSeparatorTable) ReleaseSlotBlock(task, others);
        return kStatusNoMemory;
    }
    slot->separatorTable = separators;
    slot->nonSeparatorTable = others;
    // Both tables are filled afresh because reused ones still carry the marks of the previous
    // separators.
    std::memset(separators, 0, 256);
    std::memset(others, 1, 256);
    // Read as unsigned bytes, so that a character above 127 indexes the upper half of the table
    // and not a negative offset.
    const auto* bytes = reinterpret_cast<const uint8_t*>(slot->separators);
    for (int32_t k = 0; bytes && k < slot->separatorCount; ++k) {
        separators[bytes[k]] = 1;
        others[bytes[k]] = 0;
    }
    return 0;
}

// The slot must be an element of this task's slot array, as the number comes from its distance to
// the first: slots[0] is 1, slots[4] is 5.
int32_t SlotNumberOf(void* task, const Slot* slot) {
    return static_cast<int32_t>(slot - GetStatusBlock(task)->slots) + 1;
}

// Null is accepted, so callers can pass a pointer that may never have been filled. The caller's
// own copy of the pointer is not reset and must be replaced or dropped.
void ReleaseSlotBlock(void* task, void* block) {
    if (block) PoolFree(TaskPool(task), block, 0, kPoolFreeNoSize);
}

namespace {

using CloseService = int32_t (*)(void* handle);

// Failure clean-up of an open: the slot goes, then the handle.
int32_t OpenFailed(CallFrame* frame, double* result, int32_t number, void* handle, CloseService close,
                   int32_t status) {
    // The handle comes in as a parameter because an open can fail before it is stored in the slot.
    // What `close` answers is ignored, so the status that caused the failure is the one reported.
    FreeSlot(TaskOf(frame), number);
    close(handle);
    SetNumResult(result, 0);
    return Fail(frame, status);
}

// A block of at least one byte: a record length or separator count of 0 is
// valid, and a host may answer null for an empty request.
void* AllocAtLeastOne(void* task, int32_t size, int32_t flags) {
    return PoolAlloc(TaskPool(task), size > 0 ? size : 1, flags);
}

// Slot set-up after a successful open (FOPEN and MOPEN).
int32_t SetUpFileSlot(CallFrame* frame, double* result, void* handle, int32_t kind, CloseService close,
                      const OpenArgs& args, const char fref8[8]) {
    void* task = TaskOf(frame);
    const int32_t number = AllocSlot(task);
    // With no slot there is no number for OpenFailed to free, so the handle is closed directly.
    if (number == -1) {
        close(handle);
        SetNumResult(result, 0);
        return Fail(frame, kStatusNoMemory);
    }
    Slot* slot = SlotByNumber(task, number);

    FileInfo info{};
    int32_t status = HostFileInfo(handle, nullptr, task, kInfoOpen, 0, &info);
    if (status != 0) return OpenFailed(frame, result, number, handle, close, status);

    // A negative size counts as 0. The buffers still get one byte each, so a null pointer here
    // means only that memory ran out.
    slot->positionSize = std::max(info.positionSize, 0);
    slot->position = AllocAtLeastOne(task, slot->positionSize, kPoolZeroed);
    if (!slot->position) return OpenFailed(frame, result, number, handle, close, kStatusNoMemory);
    slot->position2 = AllocAtLeastOne(task, slot->positionSize, kPoolZeroed);
    if (!slot->position2) return OpenFailed(frame, result, number, handle, close, kStatusNoMemory);

    slot->flags |= kFileInfoStale;
    slot->fileHandle = handle;
    slot->kind = kind;
    slot->recordLength = std::max(info.recordLength, 0);
    // FREAD, FPUT, FWRITE, FAPPEND and FREWIND all decide what they allow by testing these mode
    // bits.
    slot->openModeCode = args.mode;
    slot->recordFormat = args.format;

    if (args.mode & kModeTracks) {
        slot->flags |= kFileTracksPositions;
        // Gives the position buffer a real value before the first read. A host that cannot note a
        // position makes the whole open fail.
        if (HostRecordNote(handle, slot->position) != 0)
            return OpenFailed(frame, result, number, handle, close, kStatusFailed);
    }
    std::memcpy(slot->fileref, fref8, sizeof slot->fileref);

    slot->recordBuffer = static_cast<char*>(AllocAtLeastOne(task, slot->recordLength, kPoolRaw));
    if (!slot->recordBuffer) return OpenFailed(frame, result, number, handle, close, kStatusNoMemory);
    // Blanks exactly the record length; with length 0 the single byte allocated is not part of the
    // record.
    std::memset(slot->recordBuffer, ' ', static_cast<size_t>(slot->recordLength));

    slot->separators = static_cast<char*>(AllocAtLeastOne(task, 1, kPoolRaw));
    if (!slot->separators) return OpenFailed(frame, result, number, handle, close, kStatusNoMemory);
    // FGET splits on blanks until FSEP names other separators. This must stand before the tables
    // are built from it.
    slot->separators[0] = ' ';
    slot->separatorCount = 1;
    slot->column = 1;
    // Columns count from 1 and the end column is one past the last byte used, so 1 means an empty
    // buffer.
    slot->endColumn = 1;

    status = BuildSeparatorTables(task, slot);
    if (status != 0) return OpenFailed(frame, result, number, handle, close, status);

    SetNumResult(result, number);
    SetStatus(task, 0);
    return kStatusOk;
}

// Directory clean-up of DOPEN.
int32_t DirectoryFailed(CallFrame* frame, int32_t number, void* dir, int32_t status) {
    // The slot holds the only pointer to the reader, so it is looked up and the reader released
    // before the slot is freed. The result needs no change, since DOPEN has already set it to 0.
    Slot* slot = SlotByNumber(TaskOf(frame), number);
    if (slot->infoList) HostDirReaderRelease(dir, static_cast<InfoList*>(slot->infoList));
    HostDirClose(dir);
    FreeSlot(TaskOf(frame), number);
    return Fail(frame, status);
}

bool IsDirectoryEnd(int32_t status) {
    return HostStatusIs(status, kDirEnd, StatusForm::kEither);
}

}  // namespace

int32_t FnFopen(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    if (!ArgPresent(frame, 0)) {
        // The failure shows as identifier 0 with the reason in the task's status; the function
        // itself returns kStatusOk.
        SetStatus(task, kStatusBadIdentifier);
        return kStatusOk;
    }
    char fref[8];
    FilerefArg(frame, 0, "FOPEN", fref);

    OpenArgs args{};
    int32_t status = ParseOpenArgs(frame, 1, &args);
    if (status != 0) {
        SetStatus(task, status);
        return kStatusOk;
    }

    OpenParams params{};
    params.mode = args.mode;
    params.format = args.format;
    params.recordLength = args.recordLength;
    void* handle = nullptr;
    status = HostFileOpen(&handle, fref, task, &params);
    // Only a negative status stops the open. With a positive one and a handle the open goes on,
    // and SetUpFileSlot records 0 at its end.
    if (status < 0) return Fail(frame, status);
    // A host that reports success without a handle has opened nothing.
    if (!handle) return Fail(frame, kStatusFailed);
    // The kind and the close service must agree: this one serves a failed set-up, while FCLOSE
    // later picks its service by the kind.
    return SetUpFileSlot(frame, result, handle, kSlotFile, &HostFileClose, args, fref);
}

// Opens a member through the handle of an open directory and gives it a slot of its own, so the
// member has an identifier separate from the directory's.
int32_t FnMopen(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    Slot* dir = OpenSlotArg(frame, SlotUse::kDirectory);
    if (!dir || !ArgPresent(frame, 1)) {
        SetStatus(task, kStatusBadIdentifier);
        return kStatusOk;
    }
    const TextArg member = CharArg(frame, 1);
    // Trailing blanks go before the length check, so a short name in a long padded variable is not
    // refused.
    const int32_t length = static_cast<int32_t>(TrimmedLength(member.text, static_cast<uint64_t>(member.length)));
    if (length > kMemberNameMax) {
        SetStatus(task, kStatusLongMember);
        return kStatusOk;
    }
    // One byte more than the longest name, so the terminator fits even when the length equals the
    // limit.
    char name[kMemberNameMax + 1];
    if (length > 0) std::memcpy(name, member.text, static_cast<size_t>(length));
    name[length] = '\0';

    OpenArgs args{};
    int32_t status = ParseOpenArgs(frame, 2, &args);
    if (status != 0) {
        SetStatus(task, status);
        return kStatusOk;
    }

    char fref[8];
    // A member is opened without a fileref argument, so blanks are passed and later kept in its
    // slot.
    std::memset(fref, ' ', sizeof fref);
    OpenParams params{};
    params.mode = args.mode;
    params.format = args.format;
    params.recordLength = args.recordLength;
    void* handle = nullptr;
    status = HostMemberOpen(&handle, dir->fileHandle, name, length, fref, &params);
    if (status < 0) return Fail(frame, status);
    if (!handle) return Fail(frame, kStatusFailed);
    return SetUpFileSlot(frame, result, handle, kSlotMember, &HostMemberClose, args, fref);
}

int32_t FnDopen(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    char fref[8];
    FilerefArg(frame, 0, "DOPEN", fref);

    void* dir = nullptr;
    int32_t status = HostDirOpen(&dir, fref, task);
    if (status < 0) return Fail(frame, status);
    if (!dir) return Fail(frame, kStatusFailed);

    const int32_t number = AllocSlot(task);
    if (number == -1) {
        HostDirClose(dir);
        return Fail(frame, kStatusNoMemory);
    }
    Slot* slot = SlotByNumber(task, number);

    InfoList* reader = nullptr;
    status = HostDirReaderOpen(dir, &reader);
    // Stored before the status is checked, so that DirectoryFailed can release a reader the host
    // handed over despite failing.
    slot->infoList = reader;
    if (status != 0) return DirectoryFailed(frame, number, dir, status);

    // The snapshot of member names, in the host's order.
    MemberNode** tail = &slot->members;
    int32_t count = 0;
    uint64_t cursor = 0;
    status = 0;
    for (;;) {
        char name[kMemberNameMax];
        int16_t nameLen = 0;
        uint64_t value = 0;
        const int32_t read = HostDirEntry(&cursor, dir, name, &nameLen, &value);
        // A negative status is an error and is tested before the end of the directory; any other
        // status means an entry was delivered.
        if (read < 0) {
            status = read;
            break;
        }
        if (IsDirectoryEnd(read)) break;
        // Zeroed memory leaves `next` null, so the chain is properly ended after each append.
        auto* node = static_cast<MemberNode*>(PoolAlloc(TaskPool(task), sizeof(MemberNode), kPoolZeroed));
        if (!node) {
            status = kStatusNoMemory;
            break;
        }
        *tail = node;
        // Keeping the address of the last link makes each append one step and keeps the order in
        // which DREAD numbers the members.
        tail = &node->next;
        // The host's length is bounded before use, as it governs a copy out of the fixed name
        // buffer.
        const int32_t len = std::clamp<int32_t>(nameLen, 0, kMemberNameMax);
        CopyPadded(name, len, node->name, kMemberNameMax);
        node->nameLen = len;
        std::memcpy(node->value, &value, sizeof node->value);
        ++count;
    }
    slot->memberCount = count;
    // An error partway through discards what was read: DOPEN gives a complete snapshot or none.
    if (status != 0) return DirectoryFailed(frame, number, dir, status);

    slot->fileHandle = dir;
    slot->kind = kSlotDirectory;
    std::memcpy(slot->fileref, fref, sizeof slot->fileref);
    SetNumResult(result, number);
    SetStatus(task, 0);
    return kStatusOk;
}

// Counts the snapshot taken at DOPEN, so members added to the directory since then do not show.
int32_t FnDnum(CallFrame* frame, double* result) {
    return SlotNumberResult(frame, result, SlotUse::kDirectory, [](const Slot& dir) { return dir.memberCount; });
}

int32_t FnFclose(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);

    // The list goes before the file is closed because releasing it needs the open handle.
    if (slot->infoList) HostInfoRelease(slot->fileHandle, static_cast<InfoList*>(slot->infoList));
    const int32_t status =
        slot->kind == kSlotFile ? HostFileClose(slot->fileHandle) : HostMemberClose(slot->fileHandle);
    // The identifier ends whatever the host answered.
    FreeSlot(task, SlotNumberOf(task, slot));
    // Only a negative close status is reported; a positive one becomes 0.
    return ResultFromStatus(frame, result, status < 0 ? status : 0);
}

int32_t FnDclose(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDirectory);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);

    // The reader is released while the directory is still open, the same order as in
    // DirectoryFailed.
    if (slot->infoList) HostDirReaderRelease(slot->fileHandle, static_cast<InfoList*>(slot->infoList));
    const int32_t status = HostDirClose(slot->fileHandle);
    FreeSlot(task, SlotNumberOf(task, slot));
    return ResultFromStatus(frame, result, status < 0 ? status : 0);
}

}  // namespace vak
