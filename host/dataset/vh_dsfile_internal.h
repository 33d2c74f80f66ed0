// vh_dsfile_internal.h - what the parts of the member-file code share: the
// layout's offsets, byte and text helpers, the checks both the reader and the
// writers make, errors, and the reader's state.  Not for other code.
#pragma once

#include <bit>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/dataset/vh_dsfile.h"
#include "host/os/vh_os.h"

namespace vh::dsfile {
namespace detail {

// ---- layout ----------------------------------------------------------------

constexpr uint8_t kMagic[8] = {0x89, 'V', 'H', 'M', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint16_t kVersion = 1;
constexpr uint32_t kByteOrderTag = 0x0A0B0C0Du;
// The three descriptors below start their own fields at this offset, so their offsets and sizes
// include the common header.
constexpr size_t kCommonSize = 32;

// Common header.
constexpr size_t kOffKind = 8, kOffVersion = 10, kOffByteOrder = 12, kOffFileSize = 16, kOffDescSize = 24,
                 kOffReserved = 28;

// Data set descriptor.
constexpr size_t kDataDescSize = 536;
// Offsets count from the start of the descriptor. Text bytes lie apart from their lengths: the
// label's length is at 130 and its bytes have room from 280 to 535, which ends the 536-byte
// descriptor. A field that moves or grows has to be matched in kDataDescSize.
constexpr size_t kDNobs = 32, kDNdel = 40, kDNvars = 48, kDVarEntrySize = 52, kDVarOff = 56, kDReclen = 64,
                 kDNkeys = 68, kDKeyOff = 72, kDBitmapOff = 80, kDRecordsOff = 88, kDCreated = 96,
                 kDModified = 104, kDGenmax = 112, kDNextgen = 116, kDPassword = 120, kDAudit = 124,
                 kDSortLevel = 128, kDCharset = 129, kDLabelLen = 130, kDTypeLen = 132, kDEncodingLen = 133,
                 kDReprLen = 134, kDSortSeqLen = 135, kDComprLen = 136, kDReserved = 137, kDType = 144,
                 kDEncoding = 152, kDRepr = 184, kDSortSeq = 216, kDCompr = 248, kDLabel = 280;

// Variable entry.
constexpr size_t kVarEntrySize = 384;
constexpr size_t kVNameLen = 0, kVType = 1, kVFlags = 2, kVFormatLen = 3, kVLength = 4, kVOffset = 8,
                 kVFormatW = 12, kVFormatD = 14, kVInformatW = 16, kVInformatD = 18, kVInformatLen = 20,
                 kVReserved1 = 21, kVLabelLen = 22, kVName = 24, kVFormat = 56, kVInformat = 88, kVLabel = 120,
                 kVReserved2 = 376;
constexpr uint8_t kVarFlagNotTranscoded = 1;

constexpr size_t kSortKeySize = 8;

// View descriptor.
constexpr size_t kViewDescSize = 160;
// kWTexts starts a table of 16-byte references. Four of them, as many as the texts CheckView goes
// through, take bytes 96 to 159 and end the descriptor at 160.
constexpr size_t kWLibrefLen = 32, kWMemberLen = 33, kWReserved = 34, kWLibref = 40, kWMember = 48, kWCreated = 80,
                 kWModified = 88, kWTexts = 96, kWTextRefSize = 16;

// Catalog descriptor and entry.
constexpr size_t kCatDescSize = 64;
constexpr size_t kCCount = 32, kCEntrySize = 36, kCTableOff = 40, kCCreated = 48, kCModified = 56;
constexpr size_t kEntrySize = 320;
constexpr size_t kENameLen = 0, kETypeLen = 1, kEDescLen = 2, kEReserved = 4, kECreated = 8, kEModified = 16,
                 kEName = 24, kEType = 56, kEDesc = 64;

// MemberOfFile cuts four characters off a file name to find its type, so an extension added here
// has to keep that length and be added there as well.
inline const char* Extension(MemberType t) {
    switch (t) {
        case MemberType::kData: return ".vhd";
        case MemberType::kView: return ".vhv";
        case MemberType::kCatalog: return ".vhc";
    }
    return "";
}

inline const char* TypeWord(MemberType t) {
    switch (t) {
        case MemberType::kData: return "data set";
        case MemberType::kView: return "view";
        case MemberType::kCatalog: return "catalog";
    }
    return "member";
}

// ---- bytes -----------------------------------------------------------------

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Put together byte by byte, low byte first, so the result does not depend on the host's byte
// order or on the alignment of p. The bytes are widened before the shift, because p[3] << 24 as an
// int could reach the sign bit.
inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) {
    return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline double GetF64(const uint8_t* p) { return std::bit_cast<double>(Get64(p)); }

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
// The cast keeps the low byte of the shifted value: 0x0A0B0C0D is stored as 0D 0C 0B 0A, the order
// Get32 expects.
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutF64(uint8_t* p, double v) { Put64(p, std::bit_cast<uint64_t>(v)); }
// Writes neither a terminator nor padding. The caller makes sure that the field has room and that
// the bytes after the text are zero, since ReadText refuses a field where they are not.
inline void PutText(uint8_t* p, std::string_view s) { std::memcpy(p, s.data(), s.size()); }

// True for n = 0, so a text that fills its field passes the padding check in ReadText.
inline bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// True when the product fits in 64 bits. On false *r holds the wrapped product and is not to be
// used.
inline bool Mul(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }

inline std::string Num(uint64_t v) { return std::to_string(v); }

// ---- names and texts -------------------------------------------------------

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
inline std::string UpperText(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

inline bool IsUpperNameChar(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || c == '_') return true;
    return !first && c >= '0' && c <= '9';
}

// Upper-case name: [A-Z_][A-Z0-9_]*.
inline bool IsUpperName(std::string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!IsUpperNameChar(s[i], i == 0)) return false;
    }
    return true;
}

// Format names: optional '$', then an optional name ("$" alone and "" are
// the plain character and numeric formats).
inline bool IsFormatName(std::string_view s) {
    // Only one '$' is dropped: "$CHAR" leaves CHAR and "$" leaves an empty text, which pass, while
    // "$$A" leaves "$A", which does not.
    if (!s.empty() && s[0] == '$') s.remove_prefix(1);
    return s.empty() || IsUpperName(s);
}

// Stricter than a name: a leading underscore is refused. The empty test has to come first, because
// s[0] is read next.
inline bool IsEntryType(std::string_view s) { return !s.empty() && s[0] != '_' && IsUpperName(s); }

inline bool IsPrintable(std::string_view s) {
    for (char c : s) {
        // Bytes from 0x80 up fail whether char is signed or not: signed they are negative and so
        // below 0x20, unsigned they are above 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

inline bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Empty when `s` fits `cap` bytes and `rule` holds, else what is wrong.
enum class Rule : uint8_t { kName, kFormat, kPrintable, kFree, kEntryType, kLibref, kMemberRef };

// The length, counted in bytes, is checked before the rule, so a text that breaks both is reported
// as too long. The first switch decides and the second only words the message. A new rule needs a
// case in both: without one in the first, ok stays true and the text is accepted.
inline std::string CheckText(std::string_view what, std::string_view s, size_t cap, Rule rule) {
    if (s.size() > cap) {
        return std::string(what) + " is " + Num(s.size()) + " bytes, longer than " + Num(cap);
    }
    bool ok = true;
    switch (rule) {
        case Rule::kName:
        case Rule::kLibref: ok = IsUpperName(s); break;
        case Rule::kFormat: ok = IsFormatName(s); break;
        case Rule::kPrintable: ok = IsPrintable(s); break;
        case Rule::kFree: ok = !HasNul(s); break;
        case Rule::kEntryType: ok = IsEntryType(s); break;
        case Rule::kMemberRef: {
            MemberName m;
            // ParseMemberName folds case, so comparing with the canonical text is what refuses
            // lower case: "hist" parses as HIST and then differs from the input. A generation such
            // as HIST#002 passes.
            ok = ParseMemberName(s, &m) && m.text() == s;
            break;
        }
    }
    if (ok) return {};
    switch (rule) {
        case Rule::kName:
        case Rule::kLibref:
        case Rule::kMemberRef:
            return std::string(what) + " \"" + std::string(s) + "\" is not an upper-case name";
        case Rule::kFormat: return std::string(what) + " \"" + std::string(s) + "\" is not a format name";
        case Rule::kPrintable: return std::string(what) + " has a character outside printable ASCII";
        case Rule::kFree: return std::string(what) + " contains a NUL byte";
        case Rule::kEntryType: return std::string(what) + " \"" + std::string(s) + "\" is not an entry type";
    }
    return std::string(what) + " is not valid";
}

// ---- semantic checks shared by the reader and the writers -------------------

inline std::string CheckVariable(const Variable& v) {
    std::string p;
    if (!(p = CheckText("name", v.name, kMaxNameLength, Rule::kName)).empty()) return p;
    // The enumeration can hold a value it does not name, so this is tested. It is settled before
    // the length, whose limits depend on the type.
    if (v.type != VarType::kNumeric && v.type != VarType::kCharacter) {
        return "type " + Num(static_cast<uint8_t>(v.type)) + " is neither numeric (1) nor character (2)";
    }
    if (v.type == VarType::kNumeric && v.length != kNumericLength) {
        return "numeric length " + Num(v.length) + " is not 8";
    }
    if (v.type == VarType::kCharacter && (v.length < 1 || v.length > kMaxCharLength)) {
        return "character length " + Num(v.length) + " is outside 1 to 32767";
    }
    if (!(p = CheckText("label", v.label, kMaxLabelLength, Rule::kFree)).empty()) return p;
    if (!(p = CheckText("format", v.format, kMaxNameLength, Rule::kFormat)).empty()) return p;
    if (!(p = CheckText("informat", v.informat, kMaxNameLength, Rule::kFormat)).empty()) return p;
    if (v.formatWidth > kMaxFormatWidth || v.informatWidth > kMaxFormatWidth) {
        return "format width above 32767";
    }
    if (v.formatDecimals > kMaxFormatDecimals || v.informatDecimals > kMaxFormatDecimals) {
        return "format decimals above 99";
    }
    return {};
}

inline std::string CheckAttributes(const DataSetAttributes& a, size_t nvars) {
    std::string p;
    if (!(p = CheckText("label", a.label, kMaxLabelLength, Rule::kFree)).empty()) return p;
    if (!(p = CheckText("type", a.type, kMaxTypeLength, Rule::kPrintable)).empty()) return p;
    if (!(p = CheckText("encoding", a.encoding, kMaxShortText, Rule::kPrintable)).empty()) return p;
    if (!(p = CheckText("data representation", a.representation, kMaxShortText, Rule::kPrintable)).empty()) return p;
    if (!(p = CheckText("sort sequence", a.sortSequence, kMaxShortText, Rule::kPrintable)).empty()) return p;
    if (!(p = CheckText("compression", a.compression, kMaxShortText, Rule::kPrintable)).empty()) return p;
    if (static_cast<uint8_t>(a.sortLevel) > 2) return "sort level " + Num(static_cast<uint8_t>(a.sortLevel)) + " is unknown";
    if (static_cast<uint8_t>(a.charset) > 3) return "character set " + Num(static_cast<uint8_t>(a.charset)) + " is unknown";
    if (a.genmax > kMaxGenmax) return "GENMAX " + Num(a.genmax) + " is above 1000";
    // The two go together: GENMAX 0 means no generation group and needs NEXTGEN 0, otherwise
    // NEXTGEN is the number the next generation will get. WriteGeneration sets both to fit this.
    if (a.genmax == 0 && a.nextgen != 0) return "NEXTGEN " + Num(a.nextgen) + " without GENMAX";
    if (a.genmax != 0 && (a.nextgen < 1 || a.nextgen > static_cast<uint32_t>(kMaxGeneration))) {
        return "NEXTGEN " + Num(a.nextgen) + " is outside 1 to 999";
    }
    if ((a.passwordFlags & ~kPasswordBits) != 0) return "unknown password flag bits " + Num(a.passwordFlags);
    if ((a.auditFlags & ~kAuditBits) != 0) return "unknown audit flag bits " + Num(a.auditFlags);
    // A variable can be a key only once, so more keys than variables means a repeat. Testing it
    // here also bounds the loop below by nvars.
    if (a.sortKeys.size() > nvars) return "more sort keys than variables";
    // Variable numbers count from 1, so the extra element lets seen be indexed by number, and
    // element 0 stays unused. With 3 variables and the keys 2, 2 the second key is reported as
    // repeating variable 2.
    std::vector<bool> seen(nvars + 1, false);
    for (size_t k = 0; k < a.sortKeys.size(); ++k) {
        uint32_t v = a.sortKeys[k].varnum;
        if (v < 1 || v > nvars) {
            return "sort key " + Num(k + 1) + " names variable " + Num(v) + " of " + Num(nvars);
        }
        if (seen[v]) return "sort key " + Num(k + 1) + " repeats variable " + Num(v);
        seen[v] = true;
    }
    return {};
}

inline std::string CheckView(const ViewDefinition& w) {
    std::string p;
    if (!(p = CheckText("source library reference", w.libref, kMaxLibrefLength, Rule::kLibref)).empty()) return p;
    if (!(p = CheckText("source member", w.member, kMaxNameLength, Rule::kMemberRef)).empty()) return p;
    const std::pair<const char*, const std::string*> texts[] = {
        {"WHERE text", &w.where}, {"KEEP text", &w.keep}, {"DROP text", &w.drop}, {"RENAME text", &w.rename}};
    for (const auto& [what, text] : texts) {
        if (!(p = CheckText(what, *text, kMaxViewText, Rule::kFree)).empty()) return p;
    }
    return {};
}

inline std::string CheckEntry(const CatalogEntry& e) {
    std::string p;
    if (!(p = CheckText("entry name", e.name, kMaxNameLength, Rule::kName)).empty()) return p;
    if (!(p = CheckText("entry type", e.type, kMaxTypeLength, Rule::kEntryType)).empty()) return p;
    if (!(p = CheckText("description", e.description, kMaxLabelLength, Rule::kFree)).empty()) return p;
    return {};
}

// Orders by name, then by type. Two entries with the same name and type are not less in either
// direction, which is how a duplicate shows in a sorted table.
inline bool EntryLess(const CatalogEntry& a, const CatalogEntry& b) {
    return a.name != b.name ? a.name < b.name : a.type < b.type;
}

// ---- errors ----------------------------------------------------------------

inline bool Fail(Error* error, Status status, std::string message) {
    // Callers may pass no error object. The result is false either way, so a caller can report and
    // leave in one statement.
    if (error) {
        error->status = status;
        error->message = std::move(message);
    }
    return false;
}

inline void Ok(Error* error) {
    if (error) *error = Error{};
}

inline bool Failed(Error* error, std::string_view who, const char* what) noexcept {
    if (error) {
        // The status is set before the message, because building the text can throw and the
        // function is noexcept; the caller then still gets kIo, with an empty message.
        error->status = Status::kIo;
        try {
            error->message = std::string(who) + ": " + what;
        } catch (...) {
            error->message.clear();
        }
    }
    return false;
}

// Every public entry runs its body through this: nothing throws out of the
// API (what can throw inside is allocation), and the error names `who`.
template <class Body>
inline bool Guard(Error* error, std::string_view who, Body&& body) noexcept {
    try {
        // The body's own false passes through unchanged, with the error it has set; only an
        // exception is turned into kIo here.
        return body();
    } catch (const std::exception& e) {
        return Failed(error, who, e.what());
    } catch (...) {
        return Failed(error, who, "unexpected exception");
    }
}

// Reports validation failures against one file.
struct Reporter {
    // A reference, so the string has to outlive the Reporter. OpenImpl and OpenBytes pass the name
    // held in the State.
    const std::string& file;
    Error* error;
    bool Fail(Status s, const std::string& what) const { return detail::Fail(error, s, file + ": " + what); }
    bool Corrupt(const std::string& what) const { return Fail(Status::kCorrupt, what); }
};

inline std::string At(size_t offset) { return " (at byte " + Num(offset) + ")"; }

// A text field of `cap` bytes at p + off with its length: bounds, zero
// padding, then the rule.
inline bool ReadText(const Reporter& r, const uint8_t* base, size_t off, size_t cap, size_t len, Rule rule,
                     const std::string& what, size_t fileOffset, std::string* out) {
    // Has to come before the padding test: with len above cap, cap - len would wrap to a huge
    // count and AllZero would read far beyond the field.
    if (len > cap) {
        return r.Corrupt(what + " length " + Num(len) + " exceeds " + Num(cap) + At(fileOffset + off));
    }
    // With cap 8 and len 3, bytes 3 to 7 must be zero. This leaves one valid encoding for a given
    // text.
    if (!AllZero(base + off + len, cap - len)) {
        return r.Corrupt(what + " has non-zero bytes after its length" + At(fileOffset + off));
    }
    out->assign(reinterpret_cast<const char*>(base + off), len);
    std::string p = CheckText(what, *out, cap, rule);
    if (!p.empty()) return r.Corrupt(p + At(fileOffset + off));
    return true;
}

// A section of `size` bytes claimed at `offset`: inside the file, then where
// the canonical layout puts it.
inline bool CheckSection(const Reporter& r, const char* what, uint64_t offset, uint64_t size, uint64_t fileSize,
                         uint64_t expected) {
    // Written as a subtraction because offset + size could overflow; the first test keeps it from
    // going below zero. In a file of 1000 bytes, offset 900 with size 200 fails, as 200 > 100.
    if (offset > fileSize || size > fileSize - offset) {
        return r.Corrupt(std::string(what) + " at byte " + Num(offset) + " (" + Num(size) +
                         " bytes) runs past the end of the file (" + Num(fileSize) + " bytes)");
    }
    if (offset != expected) {
        return r.Corrupt(std::string(what) + " at byte " + Num(offset) + ", expected at byte " + Num(expected));
    }
    return true;
}

// ---- shared by the parts -----------------------------------------------------

// Checks a whole member file in s->data and fills `s` (vh_dsfile.cpp).
bool Parse(MemberFile::State* s, const Reporter& r);
// Maps or reads `path` and parses it (vh_dsfile_read.cpp).
bool OpenImpl(MemberFile::State* s, const std::string& path, MemberFile::ReadMode mode, bool noFollow,
              Error* error);
// A failed system call on `path`, in the words of errno.
bool SysFail(Error* error, const std::string& what, const std::string& path, int code);
// Writing (vh_dsfile_write.cpp).
std::string DirectoryOf(const std::string& path);
std::string Join(const std::string& dir, const std::string& file);
void SweepOnce(const std::string& dir);
bool WriteMemberFile(const std::string& path, std::span<const uint8_t> bytes, Error* error);

}  // namespace detail

// ---- reader state ----------------------------------------------------------

struct MemberFile::State {
    std::string name;
    MemberType type = MemberType::kData;
    // Points into buffer, into the mapping at view, or for OpenBytes into memory the caller owns.
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> buffer;  // block-read bytes
    const void* view = nullptr;   // mapping
    size_t viewSize = 0;

    std::vector<Variable> vars;
    // FindVariable folds its argument to upper case before the lookup, so the keys have to be
    // upper case too.
    std::unordered_map<std::string, int32_t> varIndex;
    DataSetAttributes attrs;
    uint64_t nobs = 0;
    uint64_t ndel = 0;
    uint32_t reclen = 0;
    const uint8_t* records = nullptr;
    // One bit for an observation, lowest bit first; a set bit marks it deleted.
    const uint8_t* bitmap = nullptr;
    ViewDefinition viewDef;
    Catalog catalog;

    State() = default;
    // A copy would unmap the same view twice, and its data would still point into the original's
    // buffer.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // Only the mapping needs work here: the buffer frees itself, and bytes passed to OpenBytes
    // stay with the caller.
    ~State() {
        if (view != nullptr) os::Unmap(view, viewSize);
    }
};

}  // namespace vh::dsfile
