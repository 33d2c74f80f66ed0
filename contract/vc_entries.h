// vc_entries.h - every host entry the module calls: its vector, its number in
// the vector and its function type, listed once.  The module calls through
// these (HostCall in frame/fn_host.h) and the host installs its
// implementations by them, so both sides compile against the same signature.
//
// X(Name, vector, entry, result, (parameters)); the constant is kEntryName.
// A variadic entry lists its fixed parameters and then `...` (C varargs).
#pragma once

#include <cstdint>

namespace vak {

// The records of vc_dataset.h and vc_files.h that entries take.
struct NamePart;
// Declared here because the rows name these records without the struct keyword, so each name must
// already be known in vak when the list is expanded. A declaration without a body is enough: the
// rows use the records only behind pointers, and a function type doesn't need the size of what a
// pointer points to. That keeps this header free of the record headers; code that fills or reads a
// record has to include its definition. This one is the sole parameter of FormatNum.
struct FormatRequest;
// Only ever a result: ScannerNext and ScannerAdvance return it as a pointer to const, so a caller
// reads the token in place and can't change it through that pointer.
struct ScanToken;
// Shared by DsRead, DsNote, DsPoint and ReadFailed. The first three take nothing else, so whatever
// they need to know about the data set has to be reached through this record.
struct EngineRequest;
// VarInfo takes the address of a pointer to this record, so the caller supplies a pointer variable
// and not storage for the descriptor itself.
struct VarDescriptor;
// Used by DsOptionParse, DsOpen and DsReleaseRequest. All three take a pointer to non-const, so a
// caller can't assume that the record is unchanged after any of these calls.
struct OpenRequest;
// Passed to StepVarFind after a name and an integer; the pointer is to non-const, so the entry is
// able to write its answer there.
struct StepVariable;
// The list also has an entry called FileInfo. The two don't collide, because the macro turns the
// entry into kEntryFileInfo and leaves the plain name to this record, which is the last parameter
// of that same entry.
struct FileInfo;
// InfoFetch and DirReaderOpen take the address of a pointer to this type, while InfoRelease and
// DirReaderRelease take the pointer itself. One type serves both pairs because a directory reader
// has the layout of an information list, so the compiler won't notice if a block of one pair is
// given to the release entry of the other.
struct InfoList;
// The last parameter of both FileOpen and MemberOpen. It isn't const there, which fits its
// definition in vc_files.h, where one field is described by what it holds after an open.
struct OpenParams;

// clang-format off
#define VAK_HOST_ENTRIES(X)                                                                                     \
    /* ---- vector 0: messages, task words, text ---- */                                                       \
    /* inserts of the next message: count, then (const void* address, int length) pairs */                     \
    X(MsgInserts, 0, 144, void, (int32_t, ...))                                                                \
    X(SetTaskWord, 0, 192, void, (void*, int32_t, void*))                                                      \
    X(ParseInt, 0, 320, int32_t, (const char*, int32_t, int32_t, int32_t*, int32_t*))                          \
    X(UpperText, 0, 331, void, (char*, int32_t))                                                               \
    X(ModuleExists, 0, 80, int32_t, (const char*, int32_t))                                                    \
    X(HexDecode, 0, 303, int32_t, (const char*, int32_t, int32_t, int32_t, uint8_t*))                          \
    /* ---- vector 4: comparison in the current encoding ---- */                                               \
    X(CompareText, 4, 65, int32_t, (const char*, int64_t, const char*, int64_t, int64_t))                      \
    /* ---- vector 39: the task, memory, options, formatting, the log ---- */                                  \
    X(FatalStop, 39, 4, void, (int32_t, int32_t))                                                              \
    X(Realloc, 39, 34, void*, (void*, void*, int32_t, int64_t, int32_t))                                       \
    X(OptionSetNum, 39, 49, int32_t, (const char*, int32_t, int32_t, int32_t, int32_t, double, void*))         \
    X(OptionText, 39, 56, int32_t,                                                                             \
      (const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t*, int32_t, void*))                      \
    X(OptionValue, 39, 57, int32_t, (const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t, void*))  \
    /* printf-style: handle, buffer, capacity, format, then the format's arguments */                          \
    X(Format, 39, 95, int32_t, (void*, char*, int32_t, const char*, ...))                                      \
    X(LogWrite, 39, 99, void, (void*, const char*, int32_t))                                                   \
    X(LogFormat, 39, 102, void, (void*, const char*, int32_t, ...))                                            \
    X(FormatStatus, 39, 104, int32_t, (void*, char*, int32_t, int32_t, int32_t, int32_t))                      \
    X(MessageMode, 39, 108, void, (void*, int32_t))                                                            \
    /* catalogued message: task, group, number, then the message's parameters */                               \
    X(GroupMessage, 39, 125, void, (void*, int32_t, int32_t, ...))                                             \
    X(LogStatus, 39, 130, void, (void*, int32_t))                                                              \
    X(MessageSetting, 39, 138, void, (void*, int32_t, int32_t))                                                \
    X(SessionText8, 39, 194, void, (char*))                                                                    \
    X(Condition, 39, 261, void, (void*, int32_t))                                                              \
    /* ---- vector 39: names and the caller's variables ---- */                                                \
    X(ParseName, 39, 182, int32_t,                                                                             \
      (int32_t, const char*, int32_t, int32_t*, int32_t, NamePart*, NamePart*, NamePart*, NamePart*))          \
    X(FormatNum, 39, 184, int32_t, (FormatRequest*))                                                           \
    X(CheckName, 39, 188, int32_t, (int32_t, const char*, int32_t))                                            \
    /* ---- vector 39: filerefs ---- */                                                                        \
    X(FilerefAssign, 39, 197, int32_t, (char*, void*, const char*, const char*, int32_t, void*))               \
    X(FilerefClear, 39, 198, int32_t, (const char*, void*))                                                    \
    X(FilerefLookup, 39, 199, int32_t, (const char*, void*))                                                   \
    X(FileExists, 39, 200, int32_t, (const char*, void*))                                                      \
    X(FilerefOption, 39, 219, int32_t, (const char*, void*, const char*, int32_t, void*, int32_t*, void**))    \
    X(FilerefAssignIn, 39, 220, int32_t,                                                                       \
      (char*, void*, const char*, const char*, int32_t, const char*, int32_t, int32_t, void*, const char*))    \
    X(FileDelete, 39, 221, int32_t, (const char*, void*))                                                      \
    X(OptionsRelease, 39, 359, void, (const char*, const char*, void*, void*))                                 \
    /* ---- vector 39: files and directories ---- */                                                           \
    X(FileInfo, 39, 204, int32_t, (void*, const char*, void*, int32_t, int64_t, FileInfo*))                    \
    X(InfoFetch, 39, 205, int32_t, (void*, InfoList**))                                                        \
    X(InfoRelease, 39, 206, int32_t, (void*, InfoList*))                                                       \
    X(FileOpen, 39, 207, int32_t, (void**, const char*, void*, OpenParams*))                                   \
    X(FileClose, 39, 210, int32_t, (void*))                                                                    \
    X(DirClose, 39, 211, int32_t, (void*))                                                                     \
    X(DirReaderOpen, 39, 212, int32_t, (void*, InfoList**))                                                    \
    X(DirReaderRelease, 39, 213, void, (void*, InfoList*))                                                     \
    X(DirEntry, 39, 214, int32_t, (uint64_t*, void*, char*, int16_t*, uint64_t*, int32_t, int32_t))           \
    X(DirOpen, 39, 215, int32_t, (void**, const char*, void*))                                                 \
    X(MemberClose, 39, 216, int32_t, (void*))                                                                  \
    X(MemberOpen, 39, 218, int32_t, (void**, void*, const char*, int32_t, char*, OpenParams*))                 \
    X(DirCreate, 39, 237, int32_t, (char*, int32_t*, const char*, int32_t, const char*, int32_t, const char*, void*)) \
    X(FileRename, 39, 245, int32_t, (const char*, int32_t, const char*, int32_t, void*))                       \
    /* ---- vector 40: the option scanner, named variables ---- */                                             \
    X(ScannerText, 40, 20, void, (void*, const char*, int32_t))                                                \
    X(ScannerEnd, 40, 21, void, (void*))                                                                       \
    X(ScannerStart, 40, 22, void, (void*))                                                                     \
    X(ScannerCreate, 40, 26, void*, (void*))                                                                   \
    X(ScannerFree, 40, 27, void, (void*))                                                                      \
    X(ScannerNext, 40, 31, const ScanToken*, (void*))                                                          \
    X(ScannerAdvance, 40, 35, const ScanToken*, (void*, int64_t, int64_t, int64_t))                            \
    X(ScannerMode, 40, 39, void, (void*, int32_t))                                                             \
    X(NameValueRelease, 40, 94, void, (void*, void*))                                                          \
    X(NameScope, 40, 277, void*, (void*))                                                                      \
    /* ---- vector 46: open requests ---- */                                                                   \
    X(ReleaseOptionArea, 46, 44, void, (void*))                                                                \
    /* ---- vector 48: libraries, members, catalogs, variable descriptors ---- */                              \
    X(CatalogClose, 48, 35, int32_t, (void*, int32_t))                                                         \
    X(ReadFailed, 48, 39, int32_t, (EngineRequest*, int32_t, int32_t))                                         \
    X(VarInfo, 48, 42, int32_t, (void*, int32_t, VarDescriptor**))                                             \
    X(LibraryLookup, 48, 71, int32_t, (void*, void*))                                                          \
    X(LibraryClose, 48, 72, int32_t, (void*, const char*, void*, int64_t))                                     \
    X(LibraryOpen, 48, 73, int32_t, (void*, const char*, void**, int64_t))                                     \
    X(LibraryClear, 48, 74, int32_t, (void*, const char*))                                                     \
    X(LibraryNextMember, 48, 83, int32_t, (void*, uint64_t*, void*))                                           \
    X(MemberLookup, 48, 85, int32_t, (void*, void*))                                                           \
    X(LibraryAssign, 48, 103, int32_t, (void*, const char*, const char*, const char*, int32_t, int32_t, void*)) \
    X(LibraryNext, 48, 104, int32_t, (void*, uint64_t*, void*))                                                \
    X(EntryLookup, 48, 128, int32_t, (void*))                                                                  \
    X(EntryRename, 48, 135, int32_t, (void*, void*, int32_t))                                                  \
    X(EntryAttribute, 48, 136, int32_t, (void*, int32_t, int32_t, const void*))                                \
    X(CatalogOpen, 48, 142, int32_t, (void*, void**))                                                          \
    /* ---- vector 49: named variables ---- */                                                                 \
    X(NameValue, 49, 28, int32_t, (void*, const char*, int32_t, char**, int32_t*, int32_t, char*))             \
    X(NameAssign, 49, 31, int32_t, (void*, const char*, int32_t, const char*, int32_t, int32_t, char*))        \
    /* ---- vector 212: the data set engine ---- */                                                            \
    X(DsClose, 212, 11, int32_t, (void*, int32_t))                                                             \
    X(DsRead, 212, 12, int32_t, (EngineRequest*))                                                              \
    X(DsNote, 212, 17, int32_t, (EngineRequest*))                                                              \
    X(DsPoint, 212, 18, int32_t, (EngineRequest*))                                                             \
    X(DsGetChar, 212, 20, int32_t, (void*, int32_t, int32_t, char*))                                           \
    X(DsGetNum, 212, 21, int32_t, (void*, int32_t, double*))                                                   \
    X(BindFree, 212, 23, int32_t, (void*))                                                                     \
    X(BindTransfer, 212, 27, int32_t, (void*, int32_t))                                                        \
    X(DsAttr, 212, 50, int32_t, (void*, int32_t, void*))                                                       \
    X(DsOpen, 212, 53, int32_t, (void**, OpenRequest*))                                                        \
    X(DsVarCount, 212, 59, int32_t, (void*, int32_t*))                                                         \
    X(VarFind, 212, 60, int32_t, (void*, const char*, int32_t, int32_t*, int32_t))                             \
    X(BindVar, 212, 61, int32_t, (void*, int32_t, int32_t, void*, int32_t, int32_t, int32_t, int32_t))         \
    X(BindFinish, 212, 62, int32_t, (void*))                                                                   \
    X(BindCreate, 212, 63, int32_t, (void*, int32_t, void**))                                                  \
    X(DsOptionParse, 212, 82, int32_t, (int32_t, void*, int32_t*, OpenRequest*, int32_t))                      \
    X(DsReleaseRequest, 212, 85, void, (OpenRequest*, int32_t, int32_t))                                       \
    /* ---- vector 243: the calling step ---- */                                                               \
    X(StepVarFind, 243, 3, int32_t, (const char*, int32_t, StepVariable*))                                     \
    /* ---- vector 479: library members ---- */                                                                \
    X(MemberRename, 479, 14, int32_t, (void*, void*, void*, void*, int32_t, int32_t))                          \
    /* ---- vector 516: the password extension ---- */                                                         \
    X(PasswordText, 516, 34, int32_t, (void*, const char*, int32_t, char**, int32_t*))
// clang-format on

// An entry as a value: its numbers, and its function type as `Function`.
template <int32_t Vector, int32_t Entry, class Fn>
struct HostEntryId {
    using Function = Fn;
    // Both numbers are static constants taken from the template arguments, so an id object holds
    // no data and its type alone tells which entry is meant. Code that receives an id as a
    // template parameter can therefore read the numbers and Function at compile time.
    static constexpr int32_t vector = Vector;
    // Meaningful only together with the vector, since entry numbers repeat between vectors: 20 is
    // ScannerText in vector 40 and DsGetChar in vector 212.
    static constexpr int32_t entry = Entry;
};

// R and P stand side by side so that they join into a function type. The DsClose row becomes
// HostEntryId<212, 11, int32_t (void*, int32_t)> kEntryDsClose{}. The parentheses around the
// parameters in a row are essential: they keep the commas inside from splitting P into several
// macro arguments. Being inline, each constant may be defined in every source file that includes
// this header and still be one object in the program.
#define VAK_ENTRY_ID(Name, V, E, R, P) inline constexpr HostEntryId<V, E, R P> kEntry##Name{};
// Defines one constant per row, so a new row needs no other edit here. Using the same Name twice
// already fails at this point as a redefinition; the check further down is for different names
// that carry the same numbers. There is no semicolon after the call because each expansion ends
// with its own.
VAK_HOST_ENTRIES(VAK_ENTRY_ID)
#undef VAK_ENTRY_ID

// No two entries of the list share their numbers.
namespace entries_detail {
// Each HostEntryId is a different type, so the ids can't be put in one array and looped over. This
// plain pair drops the function type and gives every row the same shape.
struct Numbers {
    // May repeat freely from row to row; only the pair of both fields has to be unique.
    int32_t vector;
    // Compared only between rows whose vectors are equal, so 35 may stand for ScannerAdvance in
    // vector 40 and for CatalogClose in vector 48.
    int32_t entry;
};
// Name, R and P are accepted but unused, because a macro handed to the list must take all five
// columns. The comma at the end separates the rows, and the one left after the last row is allowed
// in a braced initializer.
#define VAK_ENTRY_NUMBERS(Name, V, E, R, P) Numbers{V, E},
// Built from the same list as the constants, so the check can't fall out of step with them. The
// length is deduced from the rows, and constexpr is what lets the static_assert read the contents
// during compilation.
inline constexpr Numbers kListed[] = {VAK_HOST_ENTRIES(VAK_ENTRY_NUMBERS)};
#undef VAK_ENTRY_NUMBERS
// Compares every row with every row, itself included, so the work grows with the square of the
// list. That costs compile time only, since the one use here is in a static_assert.
constexpr bool AllDistinct() {
    // Bound by reference to the constexpr array, so the loops can run in a constant expression;
    // nothing is modified.
    for (const Numbers& a : kListed) {
        // Starts again at zero for each row, so it counts the matches of that row alone.
        int n = 0;
        // The addition applies last: both comparisons are joined first, and the resulting bool
        // adds 1 or 0. For DsGetChar, {212, 20}, the row itself adds 1, while {40, 20} fails on
        // the vector and {212, 21} on the entry, so n ends at 1.
        for (const Numbers& b : kListed) n += a.vector == b.vector && a.entry == b.entry;
        // The inner loop also meets the row itself, so n is at least 1 and any other value means a
        // duplicate. If two rows were both {39, 95}, n would be 2 at the first of them and the
        // search would stop there.
        if (n != 1) return false;
    }
    // Reached only when every row matched nothing but itself.
    return true;
}
// Evaluated in each source file that includes this header, so a clash stops the build before any
// call could go to the wrong entry. The message doesn't say which rows clash; look for the pair of
// the row added or changed last. Only the numbers are compared, so a wrong parameter list or a
// mistyped but unused number passes, and a new row still has to be matched by hand with what the
// host provides.
static_assert(AllDistinct(), "two entries of the list have the same vector and entry");
}  // namespace entries_detail

}  // namespace vak
