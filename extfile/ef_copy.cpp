// ef_copy.cpp - FDELETE and FCOPY: deleting and copying the files behind
// filerefs, without a slot of the handle table.
#include <algorithm>
#include <cstring>

#include "contract/vc_files.h"
#include "extfile/ef_common.h"
#include "extfile/ef_host.h"
#include "extfile/ef_info.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Deletes the file behind a fileref, or copies records from one fileref's file to another's.
// FnFdelete is a lookup followed by a host delete. FnFcopy obtains a two-byte option area, reads
// both filerefs, opens the source before the target, lets CopyRecords move the records, and closes
// both in the same order. CopyRecords counts flagged records and logged warnings in a Tally, from
// which FnFcopy derives its messages and final status. Errors after the option area exists share
// one exit that closes open handles and frees the area unless the call site keeps it.
constexpr int32_t kGroupFile = 744;
constexpr int32_t kGroupInfo = 185;
constexpr int32_t kMsgTooManyWarnings = 29;
constexpr int32_t kMsgFlaggedIn = 227;
constexpr int32_t kMsgFlaggedOut = 228;
constexpr int32_t kMsgFlaggedNote = 229;
constexpr int32_t kMsgSourceItems = 231;
constexpr int32_t kMsgTargetItems = 232;
constexpr int32_t kMsgNoList = 336;
constexpr int32_t kMsgQuiet = 335;

// A read status for a record the host let through; nothing to do.
constexpr int32_t kHostLetThrough = 0x1028;

constexpr int32_t kDefaultReadLength = 32768;
constexpr int32_t kWarningsLogged = 5;
constexpr int32_t kConditionWarned = 4;
constexpr int32_t kLogLineWidth = 45;

// Copy work area: byte 0 the upper-cased first character of option 4291,
// byte 1 whether option 4218 is set.
constexpr int64_t kWorkSize = 2;
struct CopyWork {
    uint8_t logItems;
    uint8_t quiet;
};
static_assert(sizeof(CopyWork) == kWorkSize);

// Caller kinds whose call site keeps the work area between calls.
bool KeepsWork(uint8_t kind) { return kind == 0x68 || kind == 0x88 || kind == 0x58 || kind == 0x48; }

// Once the pointer is stored at the call site, the site owns the area and the next call reuses it,
// so it is left alone here. An area that was not stored goes back to the task's pool. Both the
// success and the failure exit can therefore call this without checking the caller kind.
void FreeWork(CallFrame* frame, CopyWork* work) {
    if (SiteWork(frame) == work) return;
    PoolFree(TaskPool(TaskOf(frame)), work, kWorkSize, 0);
}

// The fileref of one side of the copy and the argument length its messages
// name.  The length is capped at the fileref's 8 characters: the messages pass
// the fileref with that length.
struct Side {
    char fref[8];
    int32_t length;
    void* handle = nullptr;
};

// fref is always padded to 8 characters, while length follows the argument as passed: a
// 3-character argument gives 3, a 12-character one gives min(12, 8) = 8.
void ReadSide(const CallFrame* frame, int32_t k, Side* side) {
    FilerefArg(frame, k, "FCOPY", side->fref);
    side->length = std::min<int32_t>(CharArg(frame, k).length, sizeof side->fref);
}

// The information items of an open file, written to the log.
void LogInfoItems(void* task, const CopyWork& work, const Side& side, int32_t number) {
    HostGroupMessage(task, kGroupFile, number, static_cast<const char*>(side.fref));
    InfoList* list = nullptr;
    // A failed fetch and a missing list are treated alike: a note is logged and the copy goes on.
    // Past this point the list is held, so both later exits must release it with the same handle.
    if (FetchInfoList(side.handle, &list) != 0 || !list) {
        HostGroupMessage(task, kGroupInfo, kMsgNoList);
        return;
    }
    if (work.quiet == 1) {
        HostGroupMessage(task, kGroupInfo, kMsgQuiet);
        HostInfoRelease(side.handle, list);
        return;
    }

    HostLogBracket(task, -1);
    // carry is what goes in front of the next item, so no comma follows the last one. The first
    // item gets the plain "%-3z". If it came from the first block, the second gets ",%n%-3z" and
    // starts a new line; later ones get ",".
    const char* carry = "%-3z";
    int32_t position = 0;
    bool firstWritten = false;
    for (const InfoList* block = list; block; block = block->next) {
        for (int32_t i = 0; i < block->count; ++i) {
            const InfoItem& item = block->items[i];
            if (item.nameLength == 0) continue;
            const int32_t nameLen =
                item.name ? static_cast<int32_t>(TrimmedLength(item.name, static_cast<uint64_t>(
                                                                              std::max(item.nameLength, 0))))
                          : 0;
            const int32_t valueLen =
                item.value ? static_cast<int32_t>(TrimmedLength(item.value, static_cast<uint64_t>(
                                                                                std::max(item.valueLength, 0))))
                           : 0;

            // The longest format is ",%n%-3z", "%w", "%*s" and "=%*s": 7 + 2 + 3 + 4 = 16
            // characters plus the terminator. append checks no bounds, so recount before adding a
            // piece.
            char format[32];
            int32_t n = 0;
            auto append = [&](const char* text) {
                const size_t len = std::strlen(text);
                std::memcpy(format + n, text, len);
                n += static_cast<int32_t>(len);
            };
            append(carry);
            // A 10-character name with a 20-character value moves position from 0 to 10 + 21 + 1 =
            // 32. A next item with stored lengths 6 and 8 then gives 46, over 45, and breaks the
            // line; 5 and 8 give 45 and stay. At position 0 no break is made, so an overlong item
            // does not leave an empty line before it.
            if (position != 0 && item.nameLength + item.valueLength + position > kLogLineWidth) {
                append("%n%-3z");
                position = 0;
            } else {
                append("%w");
            }
            append("%*s");
            position += nameLen;
            if (valueLen > 0) {
                append("=%*s");
                position += valueLen + 1;
            }
            format[n] = '\0';
            HostLogFormat(task, format, n, static_cast<int>(nameLen), item.name ? item.name : "",
                          static_cast<int>(valueLen), item.value ? item.value : "");

            position += 1;
            carry = ",";
            if (!firstWritten && block == list) {
                carry = ",%n%-3z";
                position = 0;
            }
            firstWritten = true;
        }
    }
    HostLogWrite(task, "%n", 2);
    HostLogBracket(task, 0);
    HostInfoRelease(side.handle, list);
}

// Counters of one copy.
struct Tally {
    int32_t flaggedIn = 0;
    int32_t flaggedOut = 0;
    int32_t warnings = 0;  // logged ones
};

// The fifth logged status is followed by the too-many message, and later calls return at once, so
// the counter stops at 5 however many warnings occur.
void Warn(void* task, int32_t status, Tally* tally) {
    if (tally->warnings >= kWarningsLogged) return;
    HostLogStatus(task, status);
    if (++tally->warnings == kWarningsLogged) HostGroupMessage(task, kGroupFile, kMsgTooManyWarnings, "FCOPY");
}

// Copies every record; returns 0 or the failing host status.
int32_t CopyRecords(void* task, void* source, void* target, int32_t readLength, bool fullLength, Tally* tally) {
    for (;;) {
        char* record = nullptr;
        uint8_t cc = 0;
        // The length is set outside the retry loop: a read repeated on kHostAgain sees whatever
        // the previous attempt left in record and length.
        int32_t length = fullLength ? readLength : 0;
        int32_t status;
        do {
            status = HostRecordRead(source, &record, &length, &cc);
        } while (HostStatusIs(status, kHostAgain));
        if (HostStatusIs(status, kHostEnd)) return 0;

        const int32_t ccCode = cc == ' ' ? 0 : cc;
        // The named statuses must be tested before the sign, so that a flagged or let-through
        // record is neither logged nor taken for an error. Except for a negative status, which
        // ends the copy, the record is still written below.
        if (HostStatusIs(status, kHostFlagged)) {
            ++tally->flaggedIn;
        } else if (HostStatusIs(status, kHostLetThrough)) {
        } else if (status < 0) {
            return status;
        } else if (status > 0) {
            Warn(task, status, tally);
        }

        status = HostRecordWrite(target, record, length, ccCode);
        if (status == 0) continue;
        if (HostStatusIs(status, kHostFlagged)) {
            ++tally->flaggedOut;
        } else if (status < 0) {
            return status;
        } else {
            Warn(task, status, tally);
        }
    }
}

}  // namespace

int32_t FnFdelete(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);
    char fref[8];
    FilerefArg(frame, 0, "FDELETE", fref);

    const int32_t lookup = HostFilerefLookup(fref, task);
    if (HostStatusIs(lookup, kHostUnassigned)) return ResultFromStatus(frame, result, kStatusFilerefUnassigned);
    if (lookup != 0) return ResultFromStatus(frame, result, lookup);

    return ResultFromStatus(frame, result, HostFileDelete(fref, task));
}

int32_t FnFcopy(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetNumResult(result, 0);

    auto* work = static_cast<CopyWork*>(SiteWork(frame));
    if (!work) {
        work = static_cast<CopyWork*>(PoolAlloc(TaskPool(task), kWorkSize, kPoolZeroed));
        if (!work) return Fail(frame, kStatusNoMemory);
        if (KeepsWork(CallerKind(frame))) SetSiteWork(frame, work);
    }

    // A logItems of 0 also means that the options have not been read. In a kept area a nonzero
    // letter skips both option calls, so the letter and quiet stay as that call site first read
    // them. If option 4291 gave nothing, 0 remains and the next call asks again.
    if (work->logItems == 0) {
        char first = 0;
        int32_t length = 0;
        if (HostOptionChar(kOptionCopyLog, &first, &length, task) == 0 && length > 0)
            work->logItems = UpperTable()[static_cast<uint8_t>(first)];
        double quiet = 0;
        if (HostOptionNum(kOptionQuiet, &quiet, task) != 0) quiet = 0;
        work->quiet = quiet != 0 ? 1 : 0;
    }
    const bool logItems = work->logItems == 'I';

    Side source, target;
    ReadSide(frame, 0, &source);
    ReadSide(frame, 1, &target);

    // Whatever fails closes what is open; records already written stay as
    // the host left them.
    auto failure = [&](int32_t status) {
        if (source.handle) HostFileClose(source.handle);
        if (target.handle) HostFileClose(target.handle);
        FreeWork(frame, work);
        return ResultFromStatus(frame, result, status);
    };

    OpenParams params{};
    params.mode = kModeSequential;
    params.format = kFormatDefault;
    // A positive open status is accepted. On a negative one the handle is reset first, because
    // failure closes every handle that is not null.
    if (const int32_t status = HostFileOpen(&source.handle, source.fref, task, &params); status < 0) {
        source.handle = nullptr;
        return failure(status);
    }
    // Taken now because params is reset for the target below. A record length of 0 or less becomes
    // 32768.
    const int32_t readLength = params.recordLength > 0 ? params.recordLength : kDefaultReadLength;
    FileInfo info{};
    if (const int32_t status = HostFileInfo(source.handle, nullptr, task, kInfoFormat, params.infoExtra, &info);
        status != 0)
        return failure(status);
    const bool fullLength = (info.format & kFormatBinary) != 0;
    if (logItems) LogInfoItems(task, *work, source, kMsgSourceItems);

    params = OpenParams{};
    params.mode = kModeOutput;
    params.format = kFormatDefault;
    if (const int32_t status = HostFileOpen(&target.handle, target.fref, task, &params); status < 0) {
        target.handle = nullptr;
        return failure(status);
    }
    if (logItems) LogInfoItems(task, *work, target, kMsgTargetItems);

    Tally tally;
    if (const int32_t status = CopyRecords(task, source.handle, target.handle, readLength, fullLength, &tally);
        status != 0)
        return failure(status);

    // Each handle is nulled right after its close, whatever the status, so failure cannot close it
    // twice. If closing the source fails, the target is still open and failure closes it.
    int32_t status = HostFileClose(source.handle);
    source.handle = nullptr;
    if (status < 0) return failure(status);
    status = HostFileClose(target.handle);
    target.handle = nullptr;
    if (status < 0) return failure(status);

    const bool flagged = tally.flaggedIn > 0 || tally.flaggedOut > 0;
    if (logItems && flagged) {
        if (tally.flaggedIn > 0)
            HostGroupMessage(task, kGroupFile, kMsgFlaggedIn, static_cast<int>(tally.flaggedIn),
                             static_cast<int>(source.length), static_cast<const char*>(source.fref));
        if (tally.flaggedOut > 0)
            HostGroupMessage(task, kGroupFile, kMsgFlaggedOut, static_cast<int>(tally.flaggedOut),
                             static_cast<int>(target.length), static_cast<const char*>(target.fref));
        HostGroupMessage(task, kGroupFile, kMsgFlaggedNote);
        HostCondition(task, kConditionWarned);
    }
    if (tally.warnings > 0) HostCondition(task, kConditionWarned);
    FreeWork(frame, work);

    if (!flagged) return ResultFromStatus(frame, result, 0);
    // Six inserts, each a pointer with its byte length: count, name length and name for the
    // source, then the same for the target. Both sides are passed even when one count is 0, which
    // keeps the insert positions fixed. This status is returned whether or not item logging is on.
    HostMsgInserts(6, static_cast<const void*>(&tally.flaggedIn), 4, static_cast<const void*>(&source.length), 4,
                   static_cast<const void*>(source.fref), static_cast<int>(source.length),
                   static_cast<const void*>(&tally.flaggedOut), 4, static_cast<const void*>(&target.length), 4,
                   static_cast<const void*>(target.fref), static_cast<int>(target.length));
    return ResultFromStatus(frame, result, kStatusFlaggedRecords);
}

}  // namespace vak
