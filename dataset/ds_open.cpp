// ds_open.cpp - OPEN: data set names, options, modes and generations.
#include "dataset/ds_open.h"

#include <algorithm>
#include <cstring>

#include "dataset/ds_common.h"
#include "dataset/ds_host.h"
#include "dataset/ds_options.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "frame/fn_text.h"

namespace vak {
namespace {

// Opens a data set and returns the number of the slot that holds it. FnOpen gathers name, mode,
// generation and options into one OpenRequest, opens it through the host, and lets SetUpSlot move
// the handle into a slot. Faulty arguments return before the request's option scan or main open
// has begun; later failures share one cleanup that releases the request, closes the handle and
// records the status. The order matters: the name must be parsed before a generation is added, and
// the options scanned before the open.
constexpr int32_t kStatusBadType = 0x1D808;
constexpr int32_t kStatusBadName = static_cast<int32_t>(0x8041F811u);
constexpr int32_t kStatusBadMode = static_cast<int32_t>(0x80403812u);
constexpr int32_t kStatusOptionUnknown = static_cast<int32_t>(0x80001017u);
constexpr int32_t kStatusOptionValue = static_cast<int32_t>(0x80001018u);
constexpr uint32_t kRetryWithoutRandom = 0x4000000;  // an input open that may fall back
constexpr int32_t kWidth8 = 8;
constexpr int32_t kMemberWidth = 32;

struct ModeRow {
    const char* text;
    int32_t length;
    uint32_t flags;
};
// FnOpen compares the whole mode text with each row, so "IN" does not match "I". The texts are
// upper case because Upper8 has already raised the argument.
constexpr ModeRow kModes[] = {
    {"I", 1, kOpenInput},
    {"IN", 2, kOpenInputNoRandom},
    {"IS", 2, kOpenInputSequential},
    {"V", 1, kOpenUtility},
};

// Argument k copied into an 8-character field and upper-cased; its length
// without trailing blanks.
int32_t Upper8(const CallFrame* frame, int32_t k, char* field) {
    const TextArg arg = CharArg(frame, k);
    CopyPadded(arg.text, arg.length, field, kWidth8);
    // Measured on the padded field, so the result is at most 8: "in " becomes "IN" plus six
    // blanks, with length 2.
    const auto measured = static_cast<int32_t>(TrimmedLength(field, kWidth8));
    UpperInPlace(field, kWidth8);
    return measured;
}

// Where the data set options of a name begin, or -1: at the first '(' that
// is not inside a leading quoted part.
int32_t OptionStart(const char* text, int32_t len) {
    // Plain names take the short way: in WORK.A(KEEP=X) the parenthesis at 6 is the answer. The
    // quote search matters only for names such as 'a(b)'n, where the first parenthesis belongs to
    // the name.
    const int32_t paren = FindChar(text, len, '(');
    if (paren < 0) return -1;
    const int32_t dq = FindChar(text, len, '"');
    const int32_t sq = FindChar(text, len, '\'');
    const int32_t quote = dq < 0 ? sq : (sq < 0 ? dq : std::min(dq, sq));
    // A quote behind the parenthesis belongs to an option value, as in A(LABEL='x'), and does not
    // affect the split.
    if (quote < 0 || quote > paren) return paren;

    // A quoted part first: find its end, a doubled quote standing for one.
    const char q = text[quote];
    // Traced with 'a''b'n(obs=5): the doubled quote at 2 is skipped as a pair, the one at 5 closes
    // the part, the n is at 6 and the result is 7.
    int32_t i = quote + 1;
    for (;;) {
        if (i >= len) return -1;  // unterminated: all of it is the name
        if (text[i] == q) {
            if (i + 1 < len && text[i + 1] == q) {
                i += 2;
                continue;
            }
            break;
        }
        ++i;
    }
    int32_t after = i + 1;
    // A quoted part counts as a name only with an N right behind it. Otherwise the whole text is
    // left to the name parser.
    if (after >= len || (text[after] != 'N' && text[after] != 'n')) return -1;
    ++after;
    while (after < len && text[after] == ' ') ++after;
    return after < len && text[after] == '(' ? after : -1;
}

// The inserts of an option error: the token's length and a copy of its
// text, both alive until the status is recorded (the scanner's token is
// gone by then).
struct TokenInsert {
    int32_t length = 0;
    char* text = nullptr;
};

// Accepts an insert that was never filled, since FnOpen calls it on failures that had no option
// error too. Resetting the struct makes a second call harmless.
void ReleaseInsert(void* task, TokenInsert* insert) {
    if (insert->text) PoolFree(TaskPool(task), insert->text, 0, kPoolFreeNoSize);
    *insert = TokenInsert{};
}

// Hands the option text to the host's option scanner; the data set option
// parser fills the request.  0, or the parser's failing status.
int32_t ScanOptions(void* task, const char* text, int32_t len, OpenRequest* request, TokenInsert* insert) {
    OptionScan scan{nullptr, nullptr};
    if (int32_t status = StartOptionScan(task, text, len, &scan); status != 0) return status;

    int32_t status = 0;
    // The text begins with the opening parenthesis, so the first advance takes that token and the
    // second delivers the first option.
    HostScannerAdvance(scan.scanner);
    const ScanToken* token = HostScannerAdvance(scan.scanner);
    for (;;) {
        if (!token) {  // a failed fetch would drop the remaining options unseen
            status = kStatusNoMemory;
            break;
        }
        // The length test comes first because a token may be empty, and then its text must not be
        // read.
        if (token->kind == kTokenEnd || (token->length > 0 && (token->text[0] == ')' || token->text[0] == ';')))
            break;
        int32_t count = 0;
        status = HostDsOptionParse(scan.scanner, &count, request);
        if (status < 0) {
            const int32_t code = StatusClass(status);
            if (code == kStatusOptionUnknown || code == kStatusOptionValue) {
                // The extra byte keeps the request above zero for an empty token, so a null result
                // can only mean that memory ran out.
                insert->text = static_cast<char*>(PoolAlloc(TaskPool(task), int64_t{token->length} + 1, 0));
                if (!insert->text) {
                    status = kStatusNoMemory;
                    break;
                }
                insert->length = token->length;
                if (insert->length > 0) std::memcpy(insert->text, token->text, static_cast<size_t>(insert->length));
                HostMsgInserts(2, static_cast<const void*>(&insert->length), 4, static_cast<const void*>(insert->text),
                               static_cast<int>(insert->length));
            }
            break;
        }
        // Steps over the tokens the option used: a count of 2 means two advances, after which
        // HostScannerNext supplies the token for the next round.
        for (int32_t k = 0; k < count; ++k) HostScannerAdvance(scan.scanner);
        token = HostScannerNext(scan.scanner);
    }

    EndOptionScan(task, &scan);
    // FnOpen opens the data set only at exactly 0, so a positive status from the parser must not
    // get through.
    return status < 0 ? status : 0;
}

// FnOpen runs this once, on success and failure alike, after SetUpSlot has copied the name record
// out of the request.
void ReleaseRequest(OpenRequest* request) {
    HostReleaseOptionArea(request->optionArea);
    HostDsReleaseRequest(request);
}

// Derives the slot's access flags from host attributes. The query results are ignored
// deliberately, because each variable already holds the value that sets no restriction or
// capability. The slot's capabilities and furtherFlags must be filled in beforehand, as the last
// test reads them.
uint32_t AccessFlags(void* handle, const Slot& slot) {
    // Unanswered queries leave these neutral values.
    int32_t where = 0;
    int64_t obs = -1;
    int64_t firstObs = 1;
    int16_t update = 0;
    int32_t radix = 0;
    int64_t deleted = 0;
    // The host writes through an untyped pointer, so the width of each variable is tied to its
    // attribute code and must not be changed alone.
    HostDsAttr(handle, kAttrWhere, &where);
    HostDsAttr(handle, kAttrObs, &obs);
    HostDsAttr(handle, kAttrFirstObs, &firstObs);
    HostDsAttr(handle, kAttrUpdateFlags, &update);
    HostDsAttr(handle, kAttrRadix, &radix);
    HostDsAttr(handle, kAttrNdel, &deleted);

    uint32_t flags = kAccessAtStart;
    // The value 0, which an unanswered query also leaves, forbids rewriting just as bit 0x2 does:
    // 0, 2 and 3 set the flag, 1 does not.
    if ((update & 0x2) != 0 || update == 0) flags |= kAccessNoRewrite;
    if (where > 0) flags |= kAccessWhere;
    if (obs != -1) flags |= kAccessObsLimit;
    if (firstObs != 1) flags |= kAccessFirstObs;
    if (radix != 0) flags |= kAccessAddressable;
    // Absolute positioning needs every condition at once: an addressable data set, backward
    // movement, no host objection, no WHERE and no deleted observations. The WHERE flag must
    // therefore be settled above.
    if ((flags & kAccessAddressable) && (slot.capabilities & kCapBackward) &&
        !(slot.furtherFlags & kFurtherNoAbsolute) && !(flags & kAccessWhere) && deleted == 0)
        flags |= kAccessAbsolute;
    return flags;
}

// Takes over an open data set into a new slot; its number, or the failing
// status (negative) with nothing claimed.
int32_t SetUpSlot(void* task, void* handle, const OpenRequest& request, const char* mode8) {
    const int32_t number = AllocSlot(task);
    if (number < 1) return kStatusNoMemory;
    Slot* slot = SlotByNumber(task, number);
    if (!slot) return kStatusNoMemory;

    // Gives the slot back and passes the status on. Closing the data set is left to FnOpen, which
    // sees the negative number.
    auto fail = [&](int32_t status) {
        FreeSlot(task, number);
        return status;
    };
    int32_t status = HostDsAttr(handle, kAttrPrepare, nullptr);
    if (status < 0) return fail(status);
    if ((status = HostDsVarCount(handle, &slot->varCount)) < 0) return fail(status);
    if ((status = HostDsAttr(handle, kAttrLrid, &slot->positionSize)) < 0) return fail(status);
    // Position buffers of at least one byte: a host that reports no position
    // size still gets a buffer it may not write.
    const int64_t size = std::max<int64_t>(slot->positionSize, 1);
    slot->position = PoolAlloc(TaskPool(task), size, kPoolZeroed);
    if (!slot->position) return fail(kStatusNoMemory);
    slot->position2 = PoolAlloc(TaskPool(task), size, kPoolZeroed);
    if (!slot->position2) return fail(kStatusNoMemory);

    slot->dsHandle = handle;
    std::memcpy(slot->nameRecord, &request.name, sizeof slot->nameRecord);
    // The mode is a blank-padded field without a terminator, so it is copied by size.
    std::memcpy(slot->openMode, mode8, sizeof slot->openMode);
    if ((status = HostDsAttr(handle, kAttrCapabilities, &slot->capabilities)) < 0) return fail(status);
    if ((status = HostDsAttr(handle, kAttrFurther, &slot->furtherFlags)) < 0) return fail(status);
    // Comes last because AccessFlags reads the capabilities and further flags stored just above.
    slot->accessFlags = AccessFlags(handle, *slot);
    return number;
}

// The record of a name that cannot be parsed, for its message.
void RejectedName(NameRecord* name, const char* text, int32_t len) {
    // The whole name text, including any library part, goes into the member field, cut to 32
    // characters: a 40-character name keeps its first 32. The library shown is the default one,
    // since no parsed library can be relied on.
    const char type[kWidth8] = {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' '};
    std::memset(name, 0, sizeof *name);
    DefaultLibrary(name->library);
    name->memberLength = static_cast<int16_t>(std::clamp(len, 0, kMemberWidth));
    CopyPadded(text, name->memberLength, name->member, kMemberWidth);
    std::memcpy(name->memberType, type, sizeof type);
}

}  // namespace

// Asks the host with a blank reference and falls back to WORK if the lookup fails. Exactly 8 bytes
// are written, without a terminator.
void DefaultLibrary(char* lib8) {
    // The lookup may describe the library beyond the reference: give it a
    // whole library record.
    uint8_t record[256] = {};
    std::memset(record, ' ', kWidth8);
    if (HostLibraryLookup(record) == 0)
        std::memcpy(lib8, record, kWidth8);
    else
        std::memcpy(lib8, "WORK    ", kWidth8);
}

// Turns the generation argument into a suffix on the member name. The return value is 0 when the
// name can be used, otherwise the 1-based number of the argument at fault, 1 for the name and 3
// for the generation; FnOpen subtracts 1 for RejectArg.
int32_t GenerationLookup(const CallFrame* frame, NameRecord* name) {
    if (std::memcmp(name->memberType, "DATA    ", kWidth8) != 0 &&
        std::memcmp(name->memberType, "VIEW    ", kWidth8) != 0)
        return 0;
    // The suffix takes four characters and the member field holds 32, so 28 is the longest name
    // that still fits.
    if (name->memberLength >= 29) return 1;
    const double x = NumArg(frame, 2);
    // Beyond 32 bits a generation cannot be meant, and converting it would be
    // undefined.
    if (IsMissing(x) || !(x > -2147483649.0 && x < 2147483648.0)) return 3;
    // The conversion drops the fraction, so 0.5 becomes 0 and selects the base name unchanged.
    int32_t g = static_cast<int32_t>(x);
    if (g == 0) return 0;

    // A separate request opens the base data set just to read its next generation number, leaving
    // the caller's request untouched apart from the name.
    OpenRequest base{};
    std::memcpy(base.name.library, name->library, kWidth8);
    UpperInPlace(base.name.library, kWidth8);
    base.name.memberLength = name->memberLength;
    std::memcpy(base.name.member, name->member, sizeof base.name.member);
    base.minusOne = -1;
    base.one = 1;
    base.eight = 8;
    base.baseOnly = 1;
    base.modeFlags = kOpenInputNoRandom;
    void* handle = nullptr;
    const bool opened = HostDsOpen(&handle, &base) >= 0;
    int32_t next = 0;
    const bool known = opened && HostDsAttr(handle, kAttrNextGen, &next) >= 0;
    // With an unknown next number, a negative generation stays negative and is refused, while a
    // positive one is still turned into a suffix.
    if (!known) next = 0;

    int32_t verdict = 0;
    // A generation equal to the next number leaves the name without a suffix.
    if (!(known && g == next)) {
        // Negative numbers count back from the next one: with next 5, -1 becomes 4 and gives #004,
        // while -6 becomes -1 and is refused.
        if (g < 0) g += next;
        if (g < 0) {
            verdict = 3;
        } else {
            char digits[12];
            // Only the last three digits are kept, zero-filled on the left: 1002 gives 2, hence
            // #002.
            const int32_t n = FormatInt(g % 1000, digits);
            char* out = name->member + name->memberLength;
            *out++ = '#';
            for (int32_t k = n; k < 3; ++k) *out++ = '0';
            std::memcpy(out, digits, static_cast<size_t>(n));
            name->memberLength = static_cast<int16_t>(name->memberLength + 4);
        }
    }
    if (opened) HostDsClose(handle);
    return verdict;
}

int32_t FnOpen(CallFrame* frame, double* result) {
    void* task = TaskOf(frame);
    const int32_t argc = ArgCount(frame);
    SetNumResult(result, 0);
    OpenRequest request{};

    bool typeF = false;
    if (argc >= 4 && ArgPresent(frame, 3)) {
        char type[kWidth8];
        const int32_t len = Upper8(frame, 3, type);
        if (ComparePadded(type, len, "F", 1) == 0)
            typeF = true;
        else if (ComparePadded(type, len, "D", 1) != 0)
            return RejectArg(frame, 3, kStatusBadType);
    }

    const TextArg arg = CharArg(frame, 0);
    int32_t optionsAt = -1;
    if (argc == 0 || !ArgPresent(frame, 0)) {
        // Without a name, blanks and a zero length go into the request, and the choice is left to
        // the host.
        std::memset(request.name.library, ' ', kWidth8);
        std::memset(request.name.member, ' ', kMemberWidth);
        request.name.memberLength = 0;
    } else if (typeF) {
        // A physical name bypasses the parser, the option split and the generation step. The
        // request only points to the argument's text.
        request.physicalName = arg.text;
        request.physicalLength = arg.length;
    } else {
        optionsAt = OptionStart(arg.text, arg.length);
        const int32_t nameLen = optionsAt < 0 ? arg.length : optionsAt;
        NamePart library{};
        int32_t count = 0;
        // The second part is written straight into the request: the name record from memberLength
        // on must have the layout of a NamePart. Only the library needs a copy, into its
        // 8-character field.
        const int32_t status = HostParseName(arg.text, nameLen, &count, &library,
                                             reinterpret_cast<NamePart*>(&request.name.memberLength));
        if (status != 0 || count < 1 || count > 2) {
            // Rebuilds the record because the parser may have written part of it before failing.
            RejectedName(&request.name, arg.text, nameLen);
            HostMsgInserts(1, static_cast<const void*>(&request.name), static_cast<int>(sizeof request.name));
            SetStatus(task, kStatusBadName);
            return kStatusOk;
        }
        CopyPadded(library.text, std::clamp<int32_t>(library.length, 0, 32), request.name.library, kWidth8);
    }
    // Set for every kind of name, and before GenerationLookup, which does nothing for types other
    // than DATA and VIEW.
    std::memcpy(request.name.memberType, "DATA    ", kWidth8);

    char mode[kWidth8] = {'I', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    int32_t modeLen = 1;
    if (argc >= 2 && ArgPresent(frame, 1)) modeLen = Upper8(frame, 1, mode);
    const ModeRow* row = nullptr;
    for (const ModeRow& m : kModes)
        if (ComparePadded(mode, modeLen, m.text, m.length) == 0) row = &m;
    if (!row) {
        HostMsgInserts(1, static_cast<const void*>(&request.name), static_cast<int>(sizeof request.name));
        SetStatus(task, kStatusBadMode);
        return kStatusOk;
    }

    request.modeFlags = row->flags;
    request.task = task;
    request.minusOne = -1;
    request.one = 1;
    std::memset(request.blanks8, ' ', sizeof request.blanks8);
    request.zero272 = 0;
    request.eight = 8;

    // Runs after the mode check, so a bad mode is reported without opening the base data set.
    if (argc >= 3 && ArgPresent(frame, 2) && !typeF) {
        if (int32_t k = GenerationLookup(frame, &request.name); k != 0)
            return RejectArg(frame, k - 1, kStatusBadIdentifier);
    }

    // From here on a failure releases the request and closes what was opened.
    void* handle = nullptr;
    TokenInsert insert;
    int32_t status = 0;
    if (optionsAt >= 0) status = ScanOptions(task, arg.text + optionsAt, arg.length - optionsAt, &request, &insert);
    if (status == 0) {
        status = HostDsOpen(&handle, &request);
        // The flags are replaced, not combined, so the second attempt no longer carries the retry
        // bit. Its status replaces the first one.
        if (status < 0 && (request.modeFlags & kRetryWithoutRandom)) {
            request.modeFlags = kOpenInputNoRandom;
            status = HostDsOpen(&handle, &request);
        }
        // Ensures that the cleanup below closes only a handle from a successful open.
        if (status < 0) handle = nullptr;
    }
    int32_t number = 0;
    if (status >= 0) {
        number = SetUpSlot(task, handle, request, mode);
        // A negative number is the status of a failed setup. The handle is still set then, so the
        // cleanup closes it.
        if (number < 0) status = number;
    }

    ReleaseRequest(&request);
    if (status < 0) {
        if (handle) HostDsClose(handle);
        SetStatus(task, status);
        // Freed only after SetStatus, because the message inserts point into this copy.
        ReleaseInsert(task, &insert);
        return kStatusFailed;
    }
    // The slot number becomes the result only once everything has succeeded. Recording 0 also
    // drops a positive status from the open.
    SetNumResult(result, number);
    SetStatus(task, 0);
    return kStatusOk;
}

}  // namespace vak
