// ef_record.cpp - the record buffer: FREAD, FGET, FPUT, FWRITE, FAPPEND, columns, separators, positions, and DREAD.
#include <algorithm>
#include <cstring>

#include "contract/vc_files.h"
#include "dataset/ds_host.h"
#include "extfile/ef_common.h"
#include "extfile/ef_file.h"
#include "extfile/ef_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Room FPUT adds beyond what a value needs when it grows the buffer.
constexpr int64_t kGrowthSlack = 256;

// Mode bits tested together.
bool HasBoth(int32_t mode, int32_t bits) { return (mode & bits) == bits; }

// The record length the buffer can hold is a signed 32-bit count.
constexpr int64_t kMaxRecordLength = INT32_MAX;

// A constant position: the first four bytes 0 (start of file) or 0xFF (end
// of file), the rest zero, as long as the file's position buffer.
class ConstantPosition {
public:
    // Raised to at least 4 because the mark fills four bytes. A position size of 8 with mark 0xFF
    // gives four bytes of 0xFF and four of 0 in the local buffer; a size of 600 exceeds its 512
    // bytes and takes a pool block.
    ConstantPosition(void* task, int32_t size, uint8_t mark) : task_(task) {
        const int32_t n = std::max(size, 4);
        data_ = local_;
        if (n > static_cast<int32_t>(sizeof local_)) {
            data_ = static_cast<uint8_t*>(PoolAlloc(TaskPool(task), n, kPoolZeroed));
            // Remembers only memory that came from the pool. For the local buffer it stays null,
            // which the destructor's release call skips.
            block_ = data_;
        } else {
            std::memset(local_, 0, sizeof local_);
        }
        // If the pool had no memory the data pointer stays null and get() returns null, so users
        // must test it before pointing the file.
        if (data_) std::memset(data_, mark, 4);
    }
    ~ConstantPosition() { ReleaseSlotBlock(task_, block_); }
    // A copy would release the same pool block twice, or point into the local buffer of another
    // object.
    ConstantPosition(const ConstantPosition&) = delete;
    ConstantPosition& operator=(const ConstantPosition&) = delete;
    const void* get() const { return data_; }

private:
    void* task_;
    uint8_t local_[512];
    uint8_t* data_ = nullptr;
    void* block_ = nullptr;
};

// Carriage control of argument k: the code of its first character, upper-
// cased, in " 0-1+P="; 0 (a blank) for anything else or no value.
int32_t CarriageControlArg(const CallFrame* frame, int32_t k) {
    if (!ArgPresent(frame, k)) return 0;
    const TextArg arg = CharArg(frame, k);
    if (arg.length < 1) return 0;
    // The cast to unsigned keeps characters above 127 inside the table.
    const char c = static_cast<char>(UpperTable()[static_cast<uint8_t>(arg.text[0])]);
    // The search leaves out the string's terminating zero, so a zero byte counts as unknown and
    // gives 0.
    const void* at = std::memchr(kCarriageControl, c, sizeof kCarriageControl - 1);
    // The code is the offset in the string: '0' gives 1, '1' gives 3, and 'p', upper-cased first,
    // gives 5.
    return at ? static_cast<int32_t>(static_cast<const char*>(at) - kCarriageControl) : 0;
}

// After a write: the buffer is empty again.
void ResetBuffer(Slot* slot) {
    const int32_t used = std::clamp(slot->endColumn - 1, 0, slot->recordLength);
    std::memset(slot->recordBuffer, ' ', static_cast<size_t>(used));
    slot->column = 1;
    slot->endColumn = 1;
    // Both lengths go to 0, so after a write FRLEN answers 0 and FGET finds no data until the next
    // FREAD.
    slot->frlen = 0;
    slot->readLength = 0;
}

// The carriage control of argument 1, kept as the record's character.
int32_t TakeCarriageControl(const CallFrame* frame, Slot* slot) {
    // The code goes back to the caller for the host's write call, while the slot keeps the
    // matching character.
    const int32_t code = CarriageControlArg(frame, 1);
    slot->carriageControl = static_cast<uint8_t>(kCarriageControl[code]);
    return code;
}

// Writes the buffer's end column - 1 bytes.
int32_t WriteBuffer(Slot* slot, int32_t code) {
    // An end column of 11 writes 10 bytes. The clamp keeps the count within the buffer.
    const int32_t used = std::clamp(slot->endColumn - 1, 0, slot->recordLength);
    const int32_t status = HostRecordWrite(slot->fileHandle, slot->recordBuffer, used, code);
    // Set whatever the write answered, so the next FINFO fetches the list again instead of using
    // the old one.
    slot->flags |= kFileInfoStale;
    return status;
}

// Replaces the record buffer by a blank one of `length` bytes that starts
// with the first `keep` bytes of the old one.
bool GrowBuffer(void* task, Slot* slot, int32_t length, int32_t keep) {
    // The new block is taken before the old is touched, so on failure the slot still has its
    // buffer and content.
    auto* buffer = static_cast<char*>(PoolAlloc(TaskPool(task), length, kPoolRaw));
    if (!buffer) return false;
    std::memset(buffer, ' ', static_cast<size_t>(length));
    // The clamp guards the read from the old buffer only; `length` must be at least as large as
    // what is kept.
    keep = std::clamp(keep, 0, slot->recordLength);
    if (keep > 0) std::memcpy(buffer, slot->recordBuffer, static_cast<size_t>(keep));
    // Pointers into the old buffer are dead from here on, so callers must work out addresses after
    // this call.
    ReleaseSlotBlock(task, slot->recordBuffer);
    slot->recordBuffer = buffer;
    slot->recordLength = length;
    return true;
}

// Assigns a token to the named variable whose name argument 1 holds.
int32_t AssignNamed(CallFrame* frame, const char* token, int32_t length) {
    void* task = TaskOf(frame);
    char* message = GetStatusBlock(task)->inserts;
    // Blanked first, so that the trimmed length taken below covers only the text the host wrote
    // and nothing from an earlier message.
    std::memset(message, ' ', kInsertCapacity);
    const TextArg name = CharArg(frame, 1);
    void* scope = HostNameScope(task);
    // Without a scope there is nothing to assign to.
    if (!scope) {
        SetStatus(task, kStatusFailed);
        return kStatusCharBackFailed;
    }
    if (HostNameAssign(scope, name.text, name.length, token, length, message) < 0) {
        HostMsgInserts(1, static_cast<const void*>(message), static_cast<int>(TrimmedLength(message, kInsertCapacity)));
        // The status says that the text is in the inserts just stored, while the return value
        // tells FGET that handing back the token failed.
        SetStatus(task, kStatusOwnMessage);
        return kStatusCharBackFailed;
    }
    return kStatusOk;
}

}  // namespace

// The order matters: first any move left by FPOINT, then noting where the file stands, then the
// read. Noting after the read would give the position past the record, and FWRITE could not return
// to it.
int32_t FnFread(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    if (HasBoth(slot->openModeCode, kModeAppendOnly)) return ResultFromStatus(frame, result, kStatusAppendRead);
    SetNumResult(result, 0);

    int32_t status = 0;
    if (slot->flags & kFilePendingPoint) {
        // Cleared before the move is tried, so a failed move is reported once and not repeated by
        // the next FREAD.
        slot->flags &= ~kFilePendingPoint;
        status = HostRecordPoint(slot->fileHandle, slot->position);
        if (status != 0) return ResultFromStatus(frame, result, status);
    }
    if (slot->flags & kFileTracksPositions) {
        status = HostRecordNote(slot->fileHandle, slot->position);
        if (status != 0) return ResultFromStatus(frame, result, status);
        // Tells FWRITE that the position buffer holds the record about to be read, and so may be
        // used once to go back to it.
        slot->flags |= kFileRewritePosition;
    }

    slot->frlen = 0;
    // For binary files the length is set to the buffer's size before the host call, which receives
    // its address and may change it.
    if (slot->recordFormat & kFormatBinary) slot->readLength = slot->recordLength;
    uint8_t cc = ' ';
    char* record = nullptr;
    do {
        status = HostRecordRead(slot->fileHandle, &record, &slot->readLength, &cc);
    } while (HostStatusIs(status, kHostAgain));
    slot->flags |= kFileInfoStale;
    // Values 0 to 6 are codes and become their character, for example 3 becomes '1'. A larger
    // value is taken to be the character already.
    if (cc <= 6) cc = static_cast<uint8_t>(kCarriageControl[cc]);

    if (status != 0) {
        // Whatever the host left in the length, FGET must not scan past the buffer.
        slot->readLength = std::clamp(slot->readLength, 0, slot->recordLength);
        return ResultFromStatus(frame, result, status);
    }

    // A null record counts as empty, which also keeps the copy below from reading through null.
    int32_t length = record ? std::max(slot->readLength, 0) : 0;
    // A record longer than the buffer gets a buffer of its length: nothing of
    // it is lost, and an update writes it back whole.
    if (length > slot->recordLength && !GrowBuffer(task, slot, length, 0)) {
        slot->readLength = 0;
        return ResultFromStatus(frame, result, kStatusNoMemory);
    }
    slot->readLength = length;
    slot->carriageControl = cc;
    // A shorter record leaves older bytes behind it in the buffer; FGET stops at the read length
    // and does not return them.
    if (length > 0) std::memcpy(slot->recordBuffer, record, static_cast<size_t>(length));
    slot->column = 1;
    // In a rewriting mode the record counts as content: 40 bytes read give end column 41, and an
    // FWRITE without any FPUT writes all 40 back. In other modes the buffer starts empty for
    // output.
    slot->endColumn = (slot->openModeCode & kModeRewrites) ? length + 1 : 1;
    // FNOTE refuses to give a note until this is set.
    slot->flags |= kFileRecordRead;
    slot->frlen = length;
    SetStatus(task, 0);
    return kStatusOk;
}

// Takes the next token from the record buffer and moves the column past it, so repeated calls walk
// through the record without reading the file. The result is 0 for a token, -1 at the end of the
// record and 1 for a failure.
int32_t FnFget(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) {
        SetNumResult(result, 1);
        return RejectArg(frame, 0, kStatusBadIdentifier);
    }
    // A named caller gives the name of a variable to assign; any other receives the text directly
    // in argument 1.
    const bool named = CallerKind(frame) == kCallerNamed;

    // The scan never goes past the record read, nor past the buffer.
    const int64_t limit = std::min(slot->readLength, slot->recordLength);
    // With 80 bytes read, column 81 leaves 0. FPOS can set a column far past the record, which
    // makes this negative and is treated as the end too.
    int64_t remaining = limit - (int64_t{slot->column} - 1);
    if (remaining <= 0) {
        // The end of the record is no failure: the variable is emptied, the result is -1 and the
        // function returns kStatusOk.
        SetNumResult(result, -1);
        if (named) {
            const int32_t status = AssignNamed(frame, "", 0);
            if (status != kStatusOk) return status;
        } else {
            StoreCharArg(frame, 1, nullptr, 0);
        }
        SetStatus(task, kStatusNoData);
        return kStatusOk;
    }
    const char* p = slot->recordBuffer + (slot->column - 1);

    int32_t token = 0;
    int32_t trailing = 0;
    if (ArgCount(frame) >= 3 && ArgPresent(frame, 2)) {
        int32_t wanted = 0;
        if (!IntArg(frame, 2, 0, INT32_MAX, &wanted)) {
            SetNumResult(result, 1);
            return RejectArg(frame, 2, kStatusBadNumber);
        }
        // With a length given, separators play no part: asking for 10 with 4 left gives 4. A
        // length of 0 gives an empty token and leaves the column where it is.
        token = static_cast<int32_t>(std::min<int64_t>(wanted, remaining));
    } else {
        // In "  ab  cd" from column 1, two leading blanks are skipped to column 3, the token is
        // "ab", and the two blanks behind it are counted as trailing, so the column ends at 7, on
        // "c".
        const int32_t first = FindInTable(p, static_cast<int32_t>(remaining), slot->nonSeparatorTable);
        if (first > 0) {
            p += first;
            slot->column += first;
            remaining -= first;
        }
        const int32_t separator = FindInTable(p, static_cast<int32_t>(remaining), slot->separatorTable);
        if (separator >= 0) {
            token = separator;
            const int32_t next = FindInTable(p + separator, static_cast<int32_t>(remaining - separator),
                                             slot->nonSeparatorTable);
            trailing = next >= 0 ? next : 0;
        } else {
            // No separator follows, so the token is the rest of the record.
            token = static_cast<int32_t>(remaining);
        }
    }

    // Set to 1 ahead of the assignment, so an early return from it leaves the failure value; 0 is
    // stored only at the end.
    SetNumResult(result, 1);
    if (named) {
        const int32_t status = AssignNamed(frame, p, token);
        if (status != kStatusOk) return status;
    } else {
        StoreCharArg(frame, 1, p, token);
    }

    slot->column += token + trailing;
    // Keeps the end column from falling behind the column, without lowering it when the scan is
    // still inside the content.
    slot->endColumn = std::max(slot->endColumn, slot->column);
    SetNumResult(result, 0);
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnFput(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    // Failure is the starting value, so the refusals below need not set the result.
    SetNumResult(result, 1);
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    const TextArg value = CharArg(frame, 1);
    // The last column the value fills: column 5 with 3 characters gives 7. Computed in 64 bits
    // because FPOS allows columns up to the 32-bit limit.
    const int64_t last = int64_t{slot->column} + value.length - 1;
    // An update-only file must not make the record it read longer. When nothing has been read the
    // length is 0 and the test does not apply.
    if (HasBoth(slot->openModeCode, kModeUpdateOnly) && slot->readLength > 0 && last > slot->readLength)
        return Fail(frame, kStatusPastRecord);

    // Also true when the value would just fill the buffer. With 80 bytes, column 1 and 80
    // characters, the new size is 160 + 256 = 416. At column 500 with 10 characters the last
    // column 509 decides, giving 765.
    if (last >= slot->recordLength) {
        // Enough for the value's last column wherever FPOS put the column.
        const int64_t wanted = std::max(int64_t{slot->recordLength} + value.length, last) + kGrowthSlack;
        if (wanted > kMaxRecordLength ||
            !GrowBuffer(task, slot, static_cast<int32_t>(wanted), slot->endColumn - 1))
            return Fail(frame, kStatusNoMemory);
    }
    // The address is computed after any growth, since growing replaces the buffer.
    if (value.length > 0)
        std::memcpy(slot->recordBuffer + (slot->column - 1), value.text, static_cast<size_t>(value.length));

    slot->column += value.length;
    // Writing over an earlier part does not shorten the record: with end column 41, three
    // characters put at column 1 move the column to 4 and leave the end at 41.
    slot->endColumn = std::max(slot->endColumn, slot->column);
    slot->frlen = slot->endColumn - 1;
    SetNumResult(result, 0);
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnFwrite(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    SetNumResult(result, 0);
    const int32_t code = TakeCarriageControl(frame, slot);

    // A forward file writes where it stands, so no return to an earlier position is made.
    if (slot->openModeCode & kModeForward) {
        slot->flags &= ~kFileRewritePosition;
    } else if (slot->flags & kFileRewritePosition) {
        // Back to the record just read, so that it is replaced.
        slot->flags &= ~kFileRewritePosition;
        const int32_t status = HostRecordPoint(slot->fileHandle, slot->position);
        if (status != 0) return ResultFromStatus(frame, result, status);
    } else if (slot->openModeCode & kModeRewrites) {
        // The permission was used up by the last write or never given, so each FWRITE in a
        // rewriting mode needs an FREAD of its own before it.
        return ResultFromStatus(frame, result, kStatusNoRecordRead);
    }

    const int32_t status = WriteBuffer(slot, code);
    // After a negative status the buffer keeps its content, so the same record can be written
    // again.
    if (status >= 0) ResetBuffer(slot);
    return ResultFromStatus(frame, result, status);
}

int32_t FnFappend(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    SetNumResult(result, 0);

    // In update-only mode the file stands wherever the last read left it, so it must be moved to
    // the end before the record is added.
    if (HasBoth(slot->openModeCode, kModeUpdateOnly)) {
        const ConstantPosition end(TaskOf(frame), slot->positionSize, 0xFF);
        if (!end.get()) return ResultFromStatus(frame, result, kStatusNoMemory);
        const int32_t status = HostRecordPoint(slot->fileHandle, end.get());
        if (status != 0) return ResultFromStatus(frame, result, status);
    }

    const int32_t status = WriteBuffer(slot, TakeCarriageControl(frame, slot));
    // Here the buffer is emptied only on status 0, whereas FWRITE empties it on a positive status
    // as well.
    if (status == 0) ResetBuffer(slot);
    return ResultFromStatus(frame, result, status);
}

int32_t FnFcol(CallFrame* frame, double* result) {
    return SlotNumberResult(frame, result, SlotUse::kFile, [](const Slot& file) { return file.column; });
}

// The column is not checked against the record or the buffer. Past the data FGET answers -1, and
// FPUT grows the buffer when its value ends beyond it.
int32_t FnFpos(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    int32_t column = 0;
    if (!IntArg(frame, 1, 1, INT32_MAX, &column)) return ResultFromStatus(frame, result, kStatusBadRecordLength);
    slot->column = column;
    return ResultFromStatus(frame, result, 0);
}

int32_t FnFsep(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 1);
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    const TextArg given = CharArg(frame, 1);
    char* separators = nullptr;
    int32_t count = 0;
    // A third argument means the separators are given as hex digits, two for each: "2C3B" has
    // length 4 and gives 2 separators.
    if (ArgCount(frame) == 3) {
        const TextArg x = CharArg(frame, 2);
        if (x.length < 1 || UpperTable()[static_cast<uint8_t>(x.text[0])] != 'X')
            return RejectArg(frame, 2, kStatusNotX);
        count = given.length / 2;
        // At least one byte is requested, so an empty list is valid and a null answer means no
        // memory.
        separators = static_cast<char*>(PoolAlloc(TaskPool(task), std::max(count, 1), kPoolRaw));
        if (!separators) return Fail(frame, kStatusNoMemory);
        const int32_t status = HostHexDecode(given.text, given.length, count, reinterpret_cast<uint8_t*>(separators));
        if (status != 0) {
            // The slot has not been changed yet, so a list that does not decode leaves the
            // previous separators working.
            ReleaseSlotBlock(task, separators);
            return RejectArg(frame, 1, status);
        }
    } else {
        count = given.length;
        separators = static_cast<char*>(PoolAlloc(TaskPool(task), std::max(count, 1), kPoolRaw));
        if (!separators) return Fail(frame, kStatusNoMemory);
        if (count > 0) std::memcpy(separators, given.text, static_cast<size_t>(count));
    }

    // The old list is given up only now that its replacement is complete.
    ReleaseSlotBlock(task, slot->separators);
    slot->separators = separators;
    slot->separatorCount = count;
    // FGET searches the tables and not the list itself, so the new separators take effect only
    // through this call.
    const int32_t status = BuildSeparatorTables(task, slot);
    if (status != 0) return Fail(frame, status);
    SetNumResult(result, 0);
    SetStatus(task, 0);
    return kStatusOk;
}

int32_t FnFrewind(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    SetNumResult(result, 0);
    // A file that only moves forward: nothing happens, nothing is recorded.
    if (slot->openModeCode & kModeForward) return kStatusOk;

    const ConstantPosition start(TaskOf(frame), slot->positionSize, 0);
    if (!start.get()) return ResultFromStatus(frame, result, kStatusNoMemory);
    // The position at the start replaces the one in the slot. If FPOINT left a move waiting, the
    // next FREAD makes it with this position and so also begins at the start.
    int32_t status = HostRecordPoint(slot->fileHandle, start.get());
    if (status == 0) status = HostRecordNote(slot->fileHandle, slot->position);
    return ResultFromStatus(frame, result, status);
}

int32_t FnFnote(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    // Note numbers start at 1, with -1 for no memory, so note 1 lives in notes[0].
    const int32_t note = AddSlotBuffer(task, slot);
    if (note == -1) return Fail(frame, kStatusNoMemory);
    // Refused notes stay taken until FCLOSE.
    if (!(slot->flags & kFileRecordRead)) return Fail(frame, kStatusNoRecordRead);
    if (!(slot->flags & kFileTracksPositions)) return Fail(frame, kStatusNoPositions);
    // FREAD filled this position before reading, so after an FREAD the note marks the record just
    // read and not the one after it.
    if (slot->positionSize > 0)
        std::memcpy(slot->notes[note - 1], slot->position, static_cast<size_t>(slot->positionSize));
    SetNumResult(result, note);
    SetStatus(task, 0);
    return kStatusOk;
}

// Only loads the saved position into the slot, so a host error in the move itself appears at the
// next FREAD and not here.
int32_t FnFpoint(CallFrame* frame, double* result) {
    Slot* slot = OpenSlotArg(frame, SlotUse::kFile);
    if (!slot) return ResultFromStatus(frame, result, kStatusBadIdentifier);
    if (!(slot->flags & kFileTracksPositions)) return ResultFromStatus(frame, result, kStatusNoPositions);
    int32_t note = 0;
    if (!IntArg(frame, 1, 1, INT32_MAX, &note)) return ResultFromStatus(frame, result, kStatusBadNumber);
    // A note must be one FNOTE gave for this slot: anything above the count, or without a buffer,
    // is refused.
    if (!slot->notes || note > slot->noteCount || !slot->notes[note - 1])
        return ResultFromStatus(frame, result, kStatusBadNote);

    // The note is copied and kept, so the same one can be used again.
    if (slot->positionSize > 0)
        std::memcpy(slot->position, slot->notes[note - 1], static_cast<size_t>(slot->positionSize));
    // The file moves at the next FREAD.
    slot->flags |= kFilePendingPoint;
    return ResultFromStatus(frame, result, 0);
}

// Gives the length of the last record read, or the filled length after an FPUT.
int32_t FnFrlen(CallFrame* frame, double* result) {
    return SlotNumberResult(frame, result, SlotUse::kFile, [](const Slot& file) { return file.frlen; });
}

int32_t FnDread(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    Slot* dir = OpenSlotArg(frame, SlotUse::kDirectory);
    if (!dir) return RejectArg(frame, 0, kStatusBadIdentifier);
    // Kept as a double, so fractions are possible: 2.5 passes the check, the walk stops at the
    // first whole position not below it, and the third member is returned.
    const double number = NumArg(frame, 1);
    if (IsMissing(number) || number < 1.0 || number > 2147483647.0) return RejectArg(frame, 1, kStatusBadNumber);

    // The first entry whose 1-based position is not below the number.  The
    // walk resumes where the last DREAD stopped when that lies no further,
    // so reading the members in order costs one step each.
    MemberNode* node = dir->members;
    int64_t k = 1;
    // After member 5, asking for 7 takes two steps; asking for 3 starts again from the first
    // member.
    if (dir->dreadNode && dir->dreadPosition <= number) {
        node = dir->dreadNode;
        k = dir->dreadPosition;
    }
    for (; node && k < number; ++k) node = node->next;
    // A number past the last member leaves the resume point as it was. The answer is then an empty
    // text with status 0, not an error.
    if (node) {
        dir->dreadNode = node;
        dir->dreadPosition = k;
    }
    const int32_t capacity = CharResultCapacity(result);
    // The name is cut to the room in the result; the rest of that room is filled by the padded
    // copy below.
    const int32_t length = node ? std::min(std::clamp<int32_t>(node->nameLen, 0, kMemberNameMax), capacity) : 0;
    if (capacity > 0) CopyPadded(node ? node->name : nullptr, length, CharResultText(result), capacity);
    SetCharResultLength(result, length);
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace vak
