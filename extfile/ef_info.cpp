// ef_info.cpp - information items of files and directories: FINFO, DINFO,
// FOPTNAME, DOPTNAME, FOPTNUM and DOPTNUM.
#include "extfile/ef_info.h"

#include <algorithm>
#include <cstring>

#include "extfile/ef_common.h"
#include "extfile/ef_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Names compare on at most this many characters.
constexpr int32_t kNameCut = 200;

// A borrowed view: it owns nothing, so it is good only until the list is released. RefreshInfoList
// can do that, so take the view after refreshing.
struct Items {
    const InfoItem* items;
    int32_t count;
};

// Only the first block is looked at; FCOPY's log walks the chain.
Items FirstBlock(const void* list) {
    // A slot without a list counts as having no items: the name search finds nothing, the item
    // number check refuses 1, and FOPTNUM and DOPTNUM answer 0.
    if (!list) return {nullptr, 0};
    const auto* block = static_cast<const InfoList*>(list);
    return {block->items, std::max(block->count, 0)};
}

// A text of the list cut to 200 characters and upper-cased into `out`;
// returns its length.
int32_t CutUpper(const char* text, int32_t len, char out[kNameCut]) {
    // A null text or negative length gives 0, and 250 gives 200. Bytes of `out` past the returned
    // length are not set, so the length must travel with the buffer.
    const int32_t n = text ? std::clamp(len, 0, kNameCut) : 0;
    if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
    UpperInPlace(out, n);
    return n;
}

// FINFO and DINFO once the list is known.
int32_t FindItem(CallFrame* frame, CharValue* result, const void* list) {
    const TextArg arg = CharArg(frame, 1);
    char wanted[kNameCut];
    const int32_t wantedLen = CutUpper(arg.text, arg.length, wanted);

    const Items items = FirstBlock(list);
    // The first match wins, so a later item of the same name is not reached by name, only by its
    // number.
    for (int32_t i = 0; i < items.count; ++i) {
        const InfoItem& item = items.items[i];
        char name[kNameCut];
        const int32_t nameLen = CutUpper(item.name, item.nameLength, name);
        if (ComparePadded(wanted, wantedLen, name, nameLen) != 0) continue;
        PutCharResult(result, item.value, item.value ? item.valueLength : 0);
        SetStatus(TaskOf(frame), 0);
        return kStatusOk;
    }

    ClearCharResult(result);
    // The message shows the name as it was compared, cut and upper-cased, not as the caller wrote
    // it.
    HostMsgInserts(2, static_cast<const void*>(&wantedLen), 4, static_cast<const void*>(wanted),
                   static_cast<int>(wantedLen));
    return Fail(frame, kStatusNoItem);
}

// FOPTNAME and DOPTNAME once the list is known.
int32_t ItemName(CallFrame* frame, CharValue* result, const void* list) {
    const Items items = FirstBlock(list);
    int32_t k = 0;
    // Numbers start at 1, so with 3 items 1 to 3 are accepted and 3 reads items[2]. With no items
    // even 1 is refused.
    if (!IntArg(frame, 1, 1, INT32_MAX, &k) || k > items.count) return RejectArg(frame, 1, kStatusBadNumber);
    const InfoItem& item = items.items[k - 1];
    PutCharResult(result, item.name, item.name ? item.nameLength : 0);
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace

// The host fills a local pointer, so one it sets along with a failing status never reaches the
// caller.
int32_t FetchInfoList(void* handle, InfoList** list) {
    InfoList* fetched = nullptr;
    const int32_t status = HostInfoFetch(handle, &fetched);
    *list = status == 0 ? fetched : nullptr;
    return status;
}

int32_t RefreshInfoList(Slot* slot) {
    if (slot->infoList && !(slot->flags & kFileInfoStale)) return 0;
    // Cleared before the work starts. If the release fails the flag is put back; if the fetch
    // fails the null list alone makes the next call fetch again.
    slot->flags &= ~kFileInfoStale;
    if (slot->infoList) {
        const int32_t status = HostInfoRelease(slot->fileHandle, static_cast<InfoList*>(slot->infoList));
        if (status != 0) {
            // The list is still the host's to release; try again next time
            // rather than answer from it as if it were fresh.
            slot->flags |= kFileInfoStale;
            return status;
        }
        // The old list is gone, so the pointer must be dropped before the fetch can fail;
        // otherwise FCLOSE would release it a second time.
        slot->infoList = nullptr;
    }
    InfoList* list = nullptr;
    const int32_t status = FetchInfoList(slot->fileHandle, &list);
    if (status != 0) return status;
    slot->infoList = list;
    return 0;
}

// The refresh comes before the search because FREAD and the write functions mark the list stale.
int32_t FnFinfo(CallFrame* frame, CharValue* result) {
    Slot* file = OpenSlotArg(frame, SlotUse::kFile);
    if (!file) {
        ClearCharResult(result);
        return RejectArg(frame, 0, kStatusBadIdentifier);
    }
    if (const int32_t status = RefreshInfoList(file); status != 0) {
        ClearCharResult(result);
        return Fail(frame, status);
    }
    return FindItem(frame, result, file->infoList);
}

// Uses the list DOPEN stored in the slot; unlike FINFO it does no refresh.
int32_t FnDinfo(CallFrame* frame, CharValue* result) {
    Slot* dir = OpenSlotArg(frame, SlotUse::kDirectory);
    if (!dir) {
        ClearCharResult(result);
        return RejectArg(frame, 0, kStatusBadIdentifier);
    }
    return FindItem(frame, result, dir->infoList);
}

// The result is cleared up front because ItemName leaves it alone when it refuses a number.
int32_t FnFoptname(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    Slot* file = OpenSlotArg(frame, SlotUse::kFile);
    if (!file) return RejectArg(frame, 0, kStatusBadIdentifier);
    if (const int32_t status = RefreshInfoList(file); status != 0) return Fail(frame, status);
    return ItemName(frame, result, file->infoList);
}

int32_t FnDoptname(CallFrame* frame, CharValue* result) {
    ClearCharResult(result);
    Slot* dir = OpenSlotArg(frame, SlotUse::kDirectory);
    if (!dir) return RejectArg(frame, 0, kStatusBadIdentifier);
    return ItemName(frame, result, dir->infoList);
}

int32_t FnFoptnum(CallFrame* frame, double* result) {
    SetNumResult(result, 0);
    Slot* file = OpenSlotArg(frame, SlotUse::kFile);
    if (!file) return RejectArg(frame, 0, kStatusBadIdentifier);
    if (const int32_t status = RefreshInfoList(file); status != 0) return Fail(frame, status);
    // This count is also the highest number FOPTNAME accepts, as both take it from FirstBlock.
    SetNumResult(result, FirstBlock(file->infoList).count);
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

int32_t FnDoptnum(CallFrame* frame, double* result) {
    SetNumResult(result, 0);
    Slot* dir = OpenSlotArg(frame, SlotUse::kDirectory);
    if (!dir) return RejectArg(frame, 0, kStatusBadIdentifier);
    SetNumResult(result, FirstBlock(dir->infoList).count);
    SetStatus(TaskOf(frame), 0);
    return kStatusOk;
}

}  // namespace vak
