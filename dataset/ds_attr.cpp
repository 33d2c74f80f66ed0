// ds_attr.cpp - ATTRC and ATTRN: attributes of an open data set by keyword.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// How the host's value becomes the result; the kind also decides which of
// the two functions accepts the keyword.
enum AttrKind : int32_t {
    // The default case of NumericValue covers this kind together with kLength and kCount32, so all
    // three return the signed 32-bit member of the value area.
    kInteger = 1,
    kLength = 2,
    kDateTime = 3,
    kText8 = 4,
    kText40 = 5,
    kOpenMode = 7,
    kPasswordBit = 8,
    kSortInfo = 9,
    kFlag = 10,
    // The host gives a 16-bit length before the text. Blanks inside that length are kept for this
    // kind and for kCounted256, whereas kTrimmed256 drops the trailing ones.
    kCounted40 = 11,
    kCounted256 = 12,
    kCount32 = 14,
    kCount64 = 15,
    kTrimmed256 = 16,
    kNameList = 17,
    kAuditBit = 18,
};

// Gates FnAttrn, as IsCharacterKind gates FnAttrc. A kind listed in neither switch would make its
// keyword unusable: the table lookup would succeed and both functions would still reject it.
bool IsNumericKind(int32_t kind) {
    switch (kind) {
        case kInteger: case kLength: case kDateTime: case kPasswordBit:
        case kFlag: case kCount32: case kCount64: case kAuditBit: return true;
        default: return false;
    }
}
bool IsCharacterKind(int32_t kind) {
    switch (kind) {
        case kText8: case kText40: case kOpenMode: case kSortInfo:
        case kCounted40: case kCounted256: case kTrimmed256: case kNameList: return true;
        default: return false;
    }
}

// Shared host records: the kinds that read them carry a sub-item code.
constexpr int32_t kAttrPasswordFlags = 52;
// The four sort keywords are answered from one query with this code. The entry's own code then
// picks the field of the returned record.
constexpr int32_t kAttrSortRecord = 56;
// These items are negative to stand apart from the host codes, and FnAttrc and FnAttrn replace
// them with the shared record's code before they call HostDsAttr.
enum SortItem : int32_t { kCharset = -2, kSortedBy = -3, kSortLevel = -4, kSortSequence = -5 };
enum PasswordItem : int32_t { kAlterPw = -6, kReadPw = -7, kWritePw = -8, kAnyPw = -9 };

struct AttrEntry {
    char keyword[20];  // upper case, blank-padded to 10, then NULs (AUDIT keywords: NULs only)
    int32_t code;      // host attribute code, or the sub-item of a shared record
    int32_t kind;
};
// 20 bytes of keyword and two 4-byte integers, with no padding between them.
static_assert(sizeof(AttrEntry) == 28);

// Searched from the top, the first match winning. Several keywords are synonyms that repeat a code
// and kind, such as MODTE and MODDTE or NVARS and NVAR; a change to one has to be made to its twin
// as well.
constexpr AttrEntry kAttributes[] = {
    {"CHARSET   ", kCharset, kSortInfo},
    {"ENGINE    ", 16, kText8},
    {"LABEL     ", 14, kCounted256},
    {"LIB       ", 11, kText8},
    {"MEM       ", 12, kCounted40},
    {"MODE      ", -1, kOpenMode},
    {"MTYPE     ", 46, kText8},
    {"SORTEDBY  ", kSortedBy, kSortInfo},
    {"SORTLVL   ", kSortLevel, kSortInfo},
    {"SORTSEQ   ", kSortSequence, kSortInfo},
    {"TYPE      ", 13, kText8},
    {"ALTERPW   ", kAlterPw, kPasswordBit},
    {"ANOBS     ", 28, kInteger},
    {"ANY       ", 23, kInteger},
    {"AUDIT", 90, kAuditBit},
    {"AUDIT_BEFORE", 90, kAuditBit},
    {"AUDIT_ADMIN", 90, kAuditBit},
    {"AUDIT_ERROR", 90, kAuditBit},
    {"AUDIT_DATA", 90, kAuditBit},
    {"VAROBS    ", 23, kInteger},
    {"ARAND     ", 30, kInteger},
    {"RANDOM    ", 30, kInteger},
    {"ARWU      ", 29, kInteger},
    {"COMPRESS  ", 49, kText8},
    {"CRDTE     ", 150, kDateTime},
    {"DATAREP   ", 54, kCounted40},
    {"DATAREPNM ", 116, kNameList},
    {"ENCODING  ", 115, kTrimmed256},
    {"ENCRYPT   ", 72, kText8},
    {"FOBS      ", 42, kCount64},
    {"INDEX     ", 34, kFlag},
    {"ICONST    ", 86, kInteger},
    {"ISINDEX   ", 38, kInteger},
    {"ISSUBSET  ", 40, kInteger},
    {"SUBSET    ", 40, kInteger},
    {"LRECL     ", 8, kLength},
    {"LRID      ", 9, kInteger},
    {"MAXGEN    ", 76, kInteger},
    {"GENMAX    ", 76, kInteger},
    {"MAXRC     ", 10, kInteger},
    {"MODTE     ", 151, kDateTime},
    {"MODDTE    ", 151, kDateTime},
    {"NDEL      ", 5, kCount64},
    {"NEXTGEN   ", 77, kInteger},
    {"GENNEXT   ", 77, kInteger},
    {"NLOBS     ", 3, kCount64},
    {"NLOBSF    ", 24, kCount64},
    {"NOBS      ", 2, kCount64},
    {"NVARS     ", 97, kCount32},
    {"NVAR      ", 97, kCount32},
    {"OBS       ", 41, kCount64},
    {"PW        ", kAnyPw, kPasswordBit},
    {"RADIX     ", 17, kInteger},
    {"READPW    ", kReadPw, kPasswordBit},
    {"REQVECTOR ", 110, kText40},
    {"REUSE     ", 50, kFlag},
    {"TAPE      ", 37, kFlag},
    {"WHSTMT    ", 35, kInteger},
    {"WRITEPW   ", kWritePw, kPasswordBit},
};
// Adding or removing a keyword means changing this count too.
static_assert(std::size(kAttributes) == 59);

// The kind-18 entries share code 90; each keyword reads its own bit.
struct AuditBit {
    const char* keyword;
    uint8_t bit;
};
// The spelling must equal the table's keyword exactly, because AuditBitOf compares with strcmp. A
// new kind-18 keyword without a row here would get an empty mask and read as 0.
constexpr AuditBit kAuditBits[] = {
    {"AUDIT", 2}, {"AUDIT_BEFORE", 4}, {"AUDIT_ERROR", 8}, {"AUDIT_ADMIN", 16}, {"AUDIT_DATA", 32},
};

// The default serves kAnyPw: 0x7000 is 0x1000, 0x2000 and 0x4000 together, so PW gives 1 as soon
// as one of the three passwords is set.
uint32_t PasswordBits(int32_t item) {
    switch (item) {
        case kAlterPw: return 0x4000;
        case kReadPw: return 0x1000;
        case kWritePw: return 0x2000;
        default: return 0x7000;
    }
}

// The strcmp works because the AUDIT keywords carry no blank padding. It looks at the table's own
// keyword, not at the caller's text, which may be spelled with different padding.
uint8_t AuditBitOf(const AttrEntry& entry) {
    for (const AuditBit& a : kAuditBits)
        if (std::strcmp(entry.keyword, a.keyword) == 0) return a.bit;
    return 0;
}

// The host records behind the kinds.
struct SortRecord {
    char sequence[8];
    uint8_t level;  // kSortWeak, kSortStrong
    uint8_t pad9;
    int16_t charset;
    int32_t keyCount;
    const int32_t* keys;  // variable numbers; negative for a descending key
};
// The host fills this record, so its layout is fixed: 8 bytes of sequence, level and pad, a 2-byte
// charset at 10, a 4-byte count at 12 and an 8-byte pointer at 16.
static_assert(sizeof(SortRecord) == 24);
static_assert(offsetof(SortRecord, charset) == 10);
static_assert(offsetof(SortRecord, keyCount) == 12);
static_assert(offsetof(SortRecord, keys) == 16);
constexpr uint8_t kSortWeak = 1;
constexpr uint8_t kSortStrong = 2;

struct Counted40 {
    int16_t length;
    char text[38];
};
static_assert(sizeof(Counted40) == 40);
struct Counted256 {
    int16_t length;
    char text[256];
};
static_assert(sizeof(Counted256) == 258);

constexpr int32_t kListEntries = 16;
struct NameList {
    int32_t count;
    NamePart entries[kListEntries];
};
// 4 bytes of count and 16 entries of 34 bytes each: 4 + 544 = 548.
static_assert(sizeof(NameList) == 548);
static_assert(offsetof(NameList, entries) == 4);

// What HostDsAttr fills, zeroed before each query.
union ValueArea {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    double real;
    uint8_t byte;
    char text8[8];
    char text40[40];
    SortRecord sort;
    Counted40 counted40;
    Counted256 counted256;
    NameList list;
};

// The attribute name argument without trailing blanks, cut to 256
// characters and upper-cased.
constexpr int32_t kKeywordMax = 256;
struct Keyword {
    char text[kKeywordMax];
    int32_t length;
};

// The text is not terminated and stays unset for an empty argument, so readers must go by length.
void KeywordArg(const CallFrame* frame, Keyword* name) {
    const TextArg arg = TrimmedArg(frame, 1);
    name->length = std::min(arg.length, kKeywordMax);
    if (name->length > 0) std::memcpy(name->text, arg.text, static_cast<size_t>(name->length));
    UpperInPlace(name->text, name->length);
}

const AttrEntry* FindAttribute(const Keyword& name) {
    for (const AttrEntry& entry : kAttributes) {
        // The compared length stops at the first NUL but includes the blank padding: NOBS is
        // compared as 10 characters, AUDIT_BEFORE as 12. A keyword that filled all 20 bytes would
        // have no NUL and take the whole field.
        const auto* end = static_cast<const char*>(std::memchr(entry.keyword, '\0', sizeof entry.keyword));
        const int64_t length = end ? end - entry.keyword : static_cast<int64_t>(sizeof entry.keyword);
        if (ComparePadded(name.text, name.length, entry.keyword, length) == 0) return &entry;
    }
    return nullptr;
}

// No entry, or the other function's keyword.
int32_t RejectKeyword(CallFrame* frame, const Keyword& name) {
    // The inserts are passed as pointers into the caller's Keyword, which must stay alive until
    // RejectArg has run. It does, being a local of FnAttrc or FnAttrn.
    HostMsgInserts(2, static_cast<const void*>(&name.length), 4, static_cast<const void*>(name.text),
                   static_cast<int>(name.length));
    return RejectArg(frame, 1, kStatusBadKeyword);
}

// Reads the union member that belongs to the entry's kind, so a wrong kind in the table would
// silently interpret the host's bytes as another type.
double NumericValue(const AttrEntry& entry, const ValueArea& value) {
    switch (entry.kind) {
        case kDateTime: return value.real;
        // The entry's code is the password item here, not a host code: READPW tests 0x1000 in the
        // shared flags word.
        case kPasswordBit: return (value.u32 & PasswordBits(entry.code)) != 0 ? 1 : 0;
        case kFlag: return value.i32 != 0 ? 1 : 0;
        // Above 2 to the 53rd a double can no longer hold every integer, so larger counts are
        // reported as that limit rather than as a rounded neighbour.
        case kCount64: return value.i64 > (int64_t{1} << 53) ? kTwoTo53 : static_cast<double>(value.i64);
        case kAuditBit: return (value.byte & AuditBitOf(entry)) != 0 ? 1 : 0;
        default: return value.i32;
    }
}

int32_t PutTrimmed(CharValue* result, const char* text, int32_t width) {
    return PutCharResult(result, text, static_cast<int32_t>(TrimmedLength(text, static_cast<uint64_t>(width))));
}

// The text of a 16-bit length, at most `room` characters.
int32_t CountedLength(int16_t length, int32_t room) { return std::clamp<int32_t>(length, 0, room); }

void PutCharset(CharValue* result, int16_t charset) {
    static constexpr const char* kNames[] = {"EBCDIC", "ASCII", "HASCII", "OEM", "ANSI"};
    // Numbers start at 1, so 2 gives ASCII. Outside 1 to 5 the result stays as FnAttrc cleared it,
    // and the call still succeeds.
    if (charset < 1 || charset > 5) return;
    const char* name = kNames[charset - 1];
    PutCharResult(result, name, static_cast<int32_t>(std::strlen(name)));
}

void PutSortLevel(CharValue* result, uint8_t level) {
    // The bits are tested in order, so a level with both set, 3, reads as WEAK; with neither set
    // the result stays cleared.
    if (level & kSortWeak)
        PutCharResult(result, "WEAK", 4);
    else if (level & kSortStrong)
        PutCharResult(result, "STRONG", 6);
}

// Appends at most the room left in a buffer of `size` bytes.
void Append(char* buffer, int64_t size, int64_t* length, const char* text, int64_t n) {
    // With 250 of 256 bytes used, a 10-byte text is cut to 6. Once the buffer is full, n becomes 0
    // and further calls change nothing.
    n = std::min(n, size - *length);
    if (n <= 0) return;
    std::memcpy(buffer + *length, text, static_cast<size_t>(n));
    *length += n;
}

// The SORTEDBY list: "DESCENDING" before a descending key, a blank before
// every name, a blank between keys.  A key whose descriptor the engine does
// not give fails the call: a list without that name would look complete.
int32_t PutSortKeys(void* task, const Slot& slot, const SortRecord& sort, CharValue* result) {
    constexpr int64_t kLocal = 256;
    // A null key array or a negative count is treated as an unsorted data set, which yields an
    // empty list.
    const int32_t count = sort.keys ? std::max(sort.keyCount, 0) : 0;
    char local[kLocal];
    char* list = local;
    int64_t size = kLocal;
    // Each key is estimated at 45 bytes, 12 of them for DESCENDING and its two blanks. Five keys
    // need 225 and use the local buffer; six need 270, so the pool supplies 6 * 74 = 444. The
    // product is formed in 64 bits so that a large count cannot overflow.
    if (int64_t{count} * 45 > kLocal) {
        size = int64_t{count} * 74;
        list = static_cast<char*>(PoolAlloc(TaskPool(task), size, kPoolRawSmall));
        if (!list) return kStatusNoMemory;
    }

    int64_t length = 0;
    int32_t status = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t key = sort.keys[k];
        // Keys 3 and -5 named A and B give " A DESCENDING B". Two ascending keys have two blanks
        // between their names, one from here and one from the unconditional blank below.
        if (k > 0) Append(list, size, &length, " ", 1);
        if (key < 0) Append(list, size, &length, "DESCENDING", 10);
        Append(list, size, &length, " ", 1);
        // The sign is removed in unsigned arithmetic, because negating the smallest int32_t as a
        // signed value would overflow.
        const auto varnum = static_cast<int32_t>(key < 0 ? 0u - static_cast<uint32_t>(key) : static_cast<uint32_t>(key));
        VarDescriptor* descriptor = nullptr;
        status = HostVarInfo(slot.dsHandle, varnum, &descriptor);
        // Leaves the loop instead of returning, so that a pool buffer is still released below.
        if (status != 0) break;
        if (descriptor && descriptor->name)
            Append(list, size, &length, descriptor->name, std::max<int16_t>(descriptor->nameLength, 0));
    }

    // The list is written only when each key was resolved; its length is capped at 32767 before it
    // narrows to 32 bits.
    if (status == 0) PutCharResult(result, list, static_cast<int32_t>(std::min<int64_t>(length, 32767)));
    if (list != local) PoolFree(TaskPool(task), list, 0, kPoolFreeNoSize);
    return status;
}

// The DATAREPNM list: entries joined with ", "; when one does not fit, "..."
// marks the cut.
void PutNameList(CharValue* result, const NameList& names) {
    // 16 names of 32 characters and 15 separators of 2 make 542 bytes.
    constexpr int32_t kRoom = kListEntries * 32 + (kListEntries - 1) * 2;  // everything fits
    const int32_t capacity = CharResultCapacity(result);
    const int32_t limit = std::min(capacity, kRoom);
    const int32_t count = std::clamp(names.count, 0, kListEntries);
    char text[kRoom];
    int32_t end = 0;
    bool cut = false;
    bool first = true;
    for (int32_t k = 0; k < count && !cut; ++k) {
        const int32_t len = CountedLength(names.entries[k].length, 32);
        // Empty entries are skipped before the separator is written, so they leave no doubled
        // comma.
        if (len <= 0) continue;
        if (!first) {
            if (end + 2 > limit) {
                cut = true;
                break;
            }
            std::memcpy(text + end, ", ", 2);
            end += 2;
        }
        if (end + len > limit) {
            cut = true;
            break;
        }
        std::memcpy(text + end, names.entries[k].text, static_cast<size_t>(len));
        end += len;
        first = false;
    }
    // For ALPHA and BETA with a capacity of 10, "ALPHA, " ends at 7 and BETA would need 11, so the
    // marker goes in at 7: "ALPHA, ...". With a capacity of 8 it moves back to 5 and overwrites
    // the separator: "ALPHA...".
    if (cut && capacity >= 3) {
        // A cut implies a capacity below 542, since otherwise everything fits; the marker
        // therefore also stays inside the local buffer.
        const int32_t at = std::min(end, capacity - 3);
        std::memcpy(text + at, "...", 3);
        end = at + 3;
    }
    PutCharResult(result, text, static_cast<int32_t>(TrimmedLength(text, static_cast<uint64_t>(end))));
}

}  // namespace

// Validates the identifier and then the keyword, queries the host, and formats the value by kind.
// The result is cleared first, so the early returns leave it that way.
int32_t FnAttrc(CallFrame* frame, CharValue* result) {
    void* task = TaskOf(frame);
    ClearCharResult(result);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    Keyword name;
    KeywordArg(frame, &name);
    const AttrEntry* entry = FindAttribute(name);
    if (!entry || !IsCharacterKind(entry->kind)) return RejectKeyword(frame, name);

    // The mode is kept in the slot, so the host is not asked and the entry's code of -1 goes
    // unused.
    if (entry->kind == kOpenMode) {
        PutTrimmed(result, slot->openMode, sizeof slot->openMode);
        SetStatus(task, 0);
        return kStatusOk;
    }

    ValueArea value{};
    // Starting from blanks means that characters the host leaves unwritten are trimmed off as
    // padding instead of showing up as NULs. The 40 bytes also cover the 8-byte field.
    if (entry->kind == kText8 || entry->kind == kText40) std::memset(value.text40, ' ', sizeof value.text40);
    const int32_t code = entry->kind == kSortInfo ? kAttrSortRecord : entry->code;
    const int32_t status = HostDsAttr(slot->dsHandle, code, &value);
    // A positive status does not fail the call: the value is still formatted and the task's status
    // ends as 0.
    if (status < 0) return Fail(frame, status);

    int32_t outcome = 0;
    switch (entry->kind) {
        case kText8: PutTrimmed(result, value.text8, sizeof value.text8); break;
        case kText40: PutTrimmed(result, value.text40, sizeof value.text40); break;
        case kCounted40:
            PutCharResult(result, value.counted40.text, CountedLength(value.counted40.length, 38));
            break;
        case kCounted256:
            PutCharResult(result, value.counted256.text, CountedLength(value.counted256.length, 256));
            break;
        case kTrimmed256: {
            const int32_t n =
                PutCharResult(result, value.counted256.text, CountedLength(value.counted256.length, 256));
            // Trimming works on the text already in the result, over the length PutCharResult
            // returned, and then shortens the result in place.
            if (n > 0)
                SetCharResultLength(result,
                                    static_cast<int32_t>(TrimmedLength(CharResultText(result), static_cast<uint64_t>(n))));
            break;
        }
        case kNameList: PutNameList(result, value.list); break;
        case kSortInfo:
            switch (entry->code) {
                case kCharset: PutCharset(result, value.sort.charset); break;
                case kSortedBy: outcome = PutSortKeys(task, *slot, value.sort, result); break;
                case kSortLevel: PutSortLevel(result, value.sort.level); break;
                case kSortSequence: PutTrimmed(result, value.sort.sequence, sizeof value.sort.sequence); break;
                default: break;
            }
            break;
        default: break;
    }
    // SORTEDBY is the one item that can fail after the query, when memory runs out or a key's
    // variable cannot be described.
    if (outcome != 0) {
        ClearCharResult(result);
        return Fail(frame, outcome);
    }
    SetStatus(task, 0);
    return kStatusOk;
}

// Follows the same path as FnAttrc for the numeric kinds. The result is missing until the value is
// stored at the end, so a rejected argument or failed query leaves it missing.
int32_t FnAttrn(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    SetMissingResult(result);
    Slot* slot = OpenSlotArg(frame, SlotUse::kDataSet);
    if (!slot) return RejectArg(frame, 0, kStatusBadIdentifier);

    Keyword name;
    KeywordArg(frame, &name);
    const AttrEntry* entry = FindAttribute(name);
    if (!entry || !IsNumericKind(entry->kind)) return RejectKeyword(frame, name);

    ValueArea value{};
    // The password keywords share one flags word, and their negative items select the bit later in
    // NumericValue.
    const int32_t code = entry->kind == kPasswordBit ? kAttrPasswordFlags : entry->code;
    const int32_t status = HostDsAttr(slot->dsHandle, code, &value);
    if (status < 0) return Fail(frame, status);

    SetNumResult(result, NumericValue(*entry, value));
    SetStatus(task, 0);
    return kStatusOk;
}

}  // namespace vak
