// vh_dsfile.cpp - member files: layout, validation, reading, writing, library
// and generation operations.  docs/dataset-format.md is the layout's
// reference; the offsets below must agree with it.
#include "host/dataset/vh_dsfile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "host/files/vh_replace.h"
#include "host/os/vh_os.h"

namespace vh::dsfile {
namespace {

bool WriteMemberFile(const std::string& path, std::span<const uint8_t> bytes, Error* error);
void SweepOnce(const std::string& dir);

// ---- layout ----------------------------------------------------------------

constexpr uint8_t kMagic[8] = {0x89, 'V', 'H', 'M', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint16_t kVersion = 1;
constexpr uint32_t kByteOrderTag = 0x0A0B0C0Du;
constexpr size_t kCommonSize = 32;

// Common header.
constexpr size_t kOffKind = 8, kOffVersion = 10, kOffByteOrder = 12, kOffFileSize = 16, kOffDescSize = 24,
                 kOffReserved = 28;

// Data set descriptor.
constexpr size_t kDataDescSize = 536;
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
constexpr size_t kWLibrefLen = 32, kWMemberLen = 33, kWReserved = 34, kWLibref = 40, kWMember = 48, kWCreated = 80,
                 kWModified = 88, kWTexts = 96, kWTextRefSize = 16;

// Catalog descriptor and entry.
constexpr size_t kCatDescSize = 64;
constexpr size_t kCCount = 32, kCEntrySize = 36, kCTableOff = 40, kCCreated = 48, kCModified = 56;
constexpr size_t kEntrySize = 320;
constexpr size_t kENameLen = 0, kETypeLen = 1, kEDescLen = 2, kEReserved = 4, kECreated = 8, kEModified = 16,
                 kEName = 24, kEType = 56, kEDesc = 64;

const char* Extension(MemberType t) {
    switch (t) {
        case MemberType::kData: return ".vhd";
        case MemberType::kView: return ".vhv";
        case MemberType::kCatalog: return ".vhc";
    }
    return "";
}

const char* TypeWord(MemberType t) {
    switch (t) {
        case MemberType::kData: return "data set";
        case MemberType::kView: return "view";
        case MemberType::kCatalog: return "catalog";
    }
    return "member";
}

// ---- bytes -----------------------------------------------------------------

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }
double GetF64(const uint8_t* p) { return std::bit_cast<double>(Get64(p)); }

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutF64(uint8_t* p, double v) { Put64(p, std::bit_cast<uint64_t>(v)); }
void PutText(uint8_t* p, std::string_view s) { std::memcpy(p, s.data(), s.size()); }

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

bool Mul(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }

std::string Num(uint64_t v) { return std::to_string(v); }

// ---- names and texts -------------------------------------------------------

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
std::string UpperText(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

bool IsUpperNameChar(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || c == '_') return true;
    return !first && c >= '0' && c <= '9';
}

// Upper-case name: [A-Z_][A-Z0-9_]*.
bool IsUpperName(std::string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!IsUpperNameChar(s[i], i == 0)) return false;
    }
    return true;
}

// Format names: optional '$', then an optional name ("$" alone and "" are
// the plain character and numeric formats).
bool IsFormatName(std::string_view s) {
    if (!s.empty() && s[0] == '$') s.remove_prefix(1);
    return s.empty() || IsUpperName(s);
}

bool IsEntryType(std::string_view s) { return !s.empty() && s[0] != '_' && IsUpperName(s); }

bool IsPrintable(std::string_view s) {
    for (char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Empty when `s` fits `cap` bytes and `rule` holds, else what is wrong.
enum class Rule : uint8_t { kName, kFormat, kPrintable, kFree, kEntryType, kLibref, kMemberRef };

std::string CheckText(std::string_view what, std::string_view s, size_t cap, Rule rule) {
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

std::string CheckVariable(const Variable& v) {
    std::string p;
    if (!(p = CheckText("name", v.name, kMaxNameLength, Rule::kName)).empty()) return p;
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

std::string CheckAttributes(const DataSetAttributes& a, size_t nvars) {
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
    if (a.genmax == 0 && a.nextgen != 0) return "NEXTGEN " + Num(a.nextgen) + " without GENMAX";
    if (a.genmax != 0 && (a.nextgen < 1 || a.nextgen > static_cast<uint32_t>(kMaxGeneration))) {
        return "NEXTGEN " + Num(a.nextgen) + " is outside 1 to 999";
    }
    if ((a.passwordFlags & ~kPasswordBits) != 0) return "unknown password flag bits " + Num(a.passwordFlags);
    if ((a.auditFlags & ~kAuditBits) != 0) return "unknown audit flag bits " + Num(a.auditFlags);
    if (a.sortKeys.size() > nvars) return "more sort keys than variables";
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

std::string CheckView(const ViewDefinition& w) {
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

std::string CheckEntry(const CatalogEntry& e) {
    std::string p;
    if (!(p = CheckText("entry name", e.name, kMaxNameLength, Rule::kName)).empty()) return p;
    if (!(p = CheckText("entry type", e.type, kMaxTypeLength, Rule::kEntryType)).empty()) return p;
    if (!(p = CheckText("description", e.description, kMaxLabelLength, Rule::kFree)).empty()) return p;
    return {};
}

bool EntryLess(const CatalogEntry& a, const CatalogEntry& b) {
    return a.name != b.name ? a.name < b.name : a.type < b.type;
}

// ---- errors ----------------------------------------------------------------

bool Fail(Error* error, Status status, std::string message) {
    if (error) {
        error->status = status;
        error->message = std::move(message);
    }
    return false;
}

void Ok(Error* error) {
    if (error) *error = Error{};
}

bool Failed(Error* error, std::string_view who, const char* what) noexcept {
    if (error) {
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
bool Guard(Error* error, std::string_view who, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        return Failed(error, who, e.what());
    } catch (...) {
        return Failed(error, who, "unexpected exception");
    }
}

// Reports validation failures against one file.
struct Reporter {
    const std::string& file;
    Error* error;
    bool Fail(Status s, const std::string& what) const { return dsfile::Fail(error, s, file + ": " + what); }
    bool Corrupt(const std::string& what) const { return Fail(Status::kCorrupt, what); }
};

std::string At(size_t offset) { return " (at byte " + Num(offset) + ")"; }

// A text field of `cap` bytes at p + off with its length: bounds, zero
// padding, then the rule.
bool ReadText(const Reporter& r, const uint8_t* base, size_t off, size_t cap, size_t len, Rule rule,
              const std::string& what, size_t fileOffset, std::string* out) {
    if (len > cap) {
        return r.Corrupt(what + " length " + Num(len) + " exceeds " + Num(cap) + At(fileOffset + off));
    }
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
bool CheckSection(const Reporter& r, const char* what, uint64_t offset, uint64_t size, uint64_t fileSize,
                  uint64_t expected) {
    if (offset > fileSize || size > fileSize - offset) {
        return r.Corrupt(std::string(what) + " at byte " + Num(offset) + " (" + Num(size) +
                         " bytes) runs past the end of the file (" + Num(fileSize) + " bytes)");
    }
    if (offset != expected) {
        return r.Corrupt(std::string(what) + " at byte " + Num(offset) + ", expected at byte " + Num(expected));
    }
    return true;
}

}  // namespace

// ---- reader state ----------------------------------------------------------

struct MemberFile::State {
    std::string name;
    MemberType type = MemberType::kData;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> buffer;  // block-read bytes
    const void* view = nullptr;   // mapping
    size_t viewSize = 0;

    std::vector<Variable> vars;
    std::unordered_map<std::string, int32_t> varIndex;
    DataSetAttributes attrs;
    uint64_t nobs = 0;
    uint64_t ndel = 0;
    uint32_t reclen = 0;
    const uint8_t* records = nullptr;
    const uint8_t* bitmap = nullptr;
    ViewDefinition viewDef;
    Catalog catalog;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (view != nullptr) os::Unmap(view, viewSize);
    }
};

namespace {

// ---- validation ------------------------------------------------------------

bool ParseData(MemberFile::State* s, const Reporter& r);
bool ParseView(MemberFile::State* s, const Reporter& r);
bool ParseCatalog(MemberFile::State* s, const Reporter& r);

bool Parse(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const size_t n = s->size;
    if (n < sizeof kMagic) {
        if (n > 0 && std::memcmp(p, kMagic, n) == 0) {
            return r.Fail(Status::kTruncated, "truncated: " + Num(n) + " bytes, shorter than the header");
        }
        return r.Fail(Status::kNotMember, n == 0 ? "empty file, not a member file" : "not a member file (no magic)");
    }
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0) return r.Fail(Status::kNotMember, "not a member file (bad magic)");
    if (n < kCommonSize) {
        return r.Fail(Status::kTruncated, "truncated: " + Num(n) + " bytes, shorter than the header");
    }
    uint16_t version = Get16(p + kOffVersion);
    if (version != kVersion) {
        return r.Fail(Status::kVersion, "format version " + Num(version) + ", this reader knows version 1");
    }
    uint32_t tag = Get32(p + kOffByteOrder);
    if (tag != kByteOrderTag) return r.Corrupt("bad byte-order tag" + At(kOffByteOrder));
    uint64_t declared = Get64(p + kOffFileSize);
    if (declared > n) {
        return r.Fail(Status::kTruncated,
                      "truncated: " + Num(n) + " bytes, the header says " + Num(declared));
    }
    if (declared < n) return r.Corrupt(Num(n - declared) + " bytes after the end the header gives");
    if (Get32(p + kOffReserved) != 0) return r.Corrupt("reserved header word is not zero" + At(kOffReserved));
    uint16_t kind = Get16(p + kOffKind);
    size_t descSize = 0;
    switch (kind) {
        case 1: descSize = kDataDescSize; break;
        case 2: descSize = kViewDescSize; break;
        case 3: descSize = kCatDescSize; break;
        default: return r.Corrupt("unknown member kind " + Num(kind) + At(kOffKind));
    }
    uint32_t claimed = Get32(p + kOffDescSize);
    if (claimed != descSize) {
        return r.Corrupt("descriptor size " + Num(claimed) + ", expected " + Num(descSize) + At(kOffDescSize));
    }
    if (n < descSize) return r.Corrupt("file of " + Num(n) + " bytes is shorter than its descriptor");
    s->type = static_cast<MemberType>(kind);
    switch (s->type) {
        case MemberType::kData: return ParseData(s, r);
        case MemberType::kView: return ParseView(s, r);
        case MemberType::kCatalog: return ParseCatalog(s, r);
    }
    return false;
}

bool ParseData(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const uint64_t n = s->size;
    uint64_t nobs = Get64(p + kDNobs), ndel = Get64(p + kDNdel);
    uint32_t nvars = Get32(p + kDNvars), entrySize = Get32(p + kDVarEntrySize), reclen = Get32(p + kDReclen);
    uint32_t nkeys = Get32(p + kDNkeys);
    uint64_t varOff = Get64(p + kDVarOff), keyOff = Get64(p + kDKeyOff), bitmapOff = Get64(p + kDBitmapOff),
             recordsOff = Get64(p + kDRecordsOff);

    if (nvars > kMaxVariables) return r.Corrupt("variable count " + Num(nvars) + " exceeds " + Num(kMaxVariables));
    if (entrySize != kVarEntrySize) {
        return r.Corrupt("variable entry size " + Num(entrySize) + ", expected 384" + At(kDVarEntrySize));
    }
    if (nkeys > nvars) return r.Corrupt("sort key count " + Num(nkeys) + " exceeds the variable count " + Num(nvars));
    if (ndel > nobs) return r.Corrupt("deleted count " + Num(ndel) + " exceeds the observation count " + Num(nobs));
    if (reclen > kMaxRecordLength) return r.Corrupt("record length " + Num(reclen) + " too large");

    // Sizes, overflow-checked, then each section inside the file and where
    // the canonical layout puts it.
    uint64_t varSize = static_cast<uint64_t>(nvars) * kVarEntrySize;  // <= 2^20 * 384
    uint64_t keySize = static_cast<uint64_t>(nkeys) * kSortKeySize;
    uint64_t bitmapSize = nobs / 8 + (nobs % 8 != 0);
    uint64_t recordsSize = 0;
    if (!Mul(nobs, reclen, &recordsSize)) {
        return r.Corrupt("observation count " + Num(nobs) + " times record length " + Num(reclen) + " overflows");
    }
    uint64_t expect = kDataDescSize;
    if (!CheckSection(r, "variable table", varOff, varSize, n, expect)) return false;
    expect += varSize;
    if (!CheckSection(r, "sort key table", keyOff, keySize, n, expect)) return false;
    expect += keySize;
    if (!CheckSection(r, "deleted-observation bitmap", bitmapOff, bitmapSize, n, expect)) return false;
    expect += bitmapSize;
    uint64_t bitmapEnd = expect;
    expect = (expect + 7) & ~uint64_t{7};  // expect <= n here, so no overflow
    if (!CheckSection(r, "observation records", recordsOff, recordsSize, n, expect)) return false;
    if (recordsOff + recordsSize != n) {
        return r.Corrupt(Num(n - recordsOff - recordsSize) + " bytes after the last observation");
    }
    if (!AllZero(p + bitmapEnd, recordsOff - bitmapEnd)) {
        return r.Corrupt("padding before the records is not zero" + At(bitmapEnd));
    }

    // Attributes.
    DataSetAttributes& a = s->attrs;
    a.created = GetF64(p + kDCreated);
    a.modified = GetF64(p + kDModified);
    a.genmax = Get32(p + kDGenmax);
    a.nextgen = Get32(p + kDNextgen);
    a.passwordFlags = Get32(p + kDPassword);
    a.auditFlags = Get32(p + kDAudit);
    a.sortLevel = static_cast<SortLevel>(p[kDSortLevel]);
    a.charset = static_cast<CharSet>(p[kDCharset]);
    if (!AllZero(p + kDReserved, kDType - kDReserved)) return r.Corrupt("reserved bytes not zero" + At(kDReserved));
    if (!ReadText(r, p, kDType, kMaxTypeLength, p[kDTypeLen], Rule::kPrintable, "type", 0, &a.type) ||
        !ReadText(r, p, kDEncoding, kMaxShortText, p[kDEncodingLen], Rule::kPrintable, "encoding", 0, &a.encoding) ||
        !ReadText(r, p, kDRepr, kMaxShortText, p[kDReprLen], Rule::kPrintable, "data representation", 0,
                  &a.representation) ||
        !ReadText(r, p, kDSortSeq, kMaxShortText, p[kDSortSeqLen], Rule::kPrintable, "sort sequence", 0,
                  &a.sortSequence) ||
        !ReadText(r, p, kDCompr, kMaxShortText, p[kDComprLen], Rule::kPrintable, "compression", 0, &a.compression) ||
        !ReadText(r, p, kDLabel, kMaxLabelLength, Get16(p + kDLabelLen), Rule::kFree, "label", 0, &a.label)) {
        return false;
    }

    // Variables.
    s->vars.resize(nvars);
    s->varIndex.reserve(nvars);
    uint64_t offset = 0;
    for (uint32_t i = 0; i < nvars; ++i) {
        size_t at = static_cast<size_t>(varOff) + static_cast<size_t>(i) * kVarEntrySize;
        const uint8_t* e = p + at;
        std::string where = "variable " + Num(i + 1);
        Variable& v = s->vars[i];
        v.type = static_cast<VarType>(e[kVType]);
        if ((e[kVFlags] & ~kVarFlagNotTranscoded) != 0) return r.Corrupt(where + ": unknown flags" + At(at + kVFlags));
        v.notTranscoded = (e[kVFlags] & kVarFlagNotTranscoded) != 0;
        v.length = Get32(e + kVLength);
        v.offset = Get32(e + kVOffset);
        v.formatWidth = Get16(e + kVFormatW);
        v.formatDecimals = Get16(e + kVFormatD);
        v.informatWidth = Get16(e + kVInformatW);
        v.informatDecimals = Get16(e + kVInformatD);
        if (e[kVReserved1] != 0 || !AllZero(e + kVReserved2, kVarEntrySize - kVReserved2)) {
            return r.Corrupt(where + ": reserved bytes not zero" + At(at));
        }
        if (!ReadText(r, e, kVName, kMaxNameLength, e[kVNameLen], Rule::kName, where + " name", at, &v.name) ||
            !ReadText(r, e, kVFormat, kMaxNameLength, e[kVFormatLen], Rule::kFormat, where + " format", at,
                      &v.format) ||
            !ReadText(r, e, kVInformat, kMaxNameLength, e[kVInformatLen], Rule::kFormat, where + " informat", at,
                      &v.informat) ||
            !ReadText(r, e, kVLabel, kMaxLabelLength, Get16(e + kVLabelLen), Rule::kFree, where + " label", at,
                      &v.label)) {
            return false;
        }
        std::string problem = CheckVariable(v);
        if (!problem.empty()) return r.Corrupt(where + " (" + v.name + "): " + problem + At(at));
        if (v.offset != offset) {
            return r.Corrupt(where + " (" + v.name + "): record offset " + Num(v.offset) + ", expected " + Num(offset) +
                             At(at + kVOffset));
        }
        offset += v.length;
        if (!s->varIndex.emplace(v.name, static_cast<int32_t>(i)).second) {
            return r.Corrupt(where + ": name " + v.name + " repeats an earlier variable" + At(at));
        }
    }
    if (offset != reclen) {
        return r.Corrupt("record length " + Num(reclen) + ", the variables' lengths add up to " + Num(offset) +
                         At(kDReclen));
    }

    // Sort keys.
    a.sortKeys.resize(nkeys);
    for (uint32_t k = 0; k < nkeys; ++k) {
        size_t at = static_cast<size_t>(keyOff) + static_cast<size_t>(k) * kSortKeySize;
        const uint8_t* e = p + at;
        if (e[4] > 1) return r.Corrupt("sort key " + Num(k + 1) + ": direction " + Num(e[4]) + At(at + 4));
        if (!AllZero(e + 5, 3)) return r.Corrupt("sort key " + Num(k + 1) + ": reserved bytes not zero" + At(at));
        a.sortKeys[k] = SortKey{Get32(e), e[4] == 1};
    }
    std::string problem = CheckAttributes(a, nvars);
    if (!problem.empty()) return r.Corrupt(problem);

    // Deleted marks: unused bits zero, and as many set as the count says.
    const uint8_t* bitmap = p + bitmapOff;
    if (nobs % 8 != 0 && (bitmap[bitmapSize - 1] >> (nobs % 8)) != 0) {
        return r.Corrupt("bits past the last observation set in the deleted-observation bitmap" +
                         At(bitmapOff + bitmapSize - 1));
    }
    uint64_t marked = 0;
    for (uint64_t i = 0; i < bitmapSize; ++i) marked += static_cast<uint64_t>(std::popcount(bitmap[i]));
    if (marked != ndel) {
        return r.Corrupt("deleted count " + Num(ndel) + ", the bitmap marks " + Num(marked) + At(kDNdel));
    }

    s->nobs = nobs;
    s->ndel = ndel;
    s->reclen = reclen;
    s->bitmap = bitmap;
    s->records = p + recordsOff;
    return true;
}

bool ParseView(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const uint64_t n = s->size;
    ViewDefinition& w = s->viewDef;
    if (!AllZero(p + kWReserved, kWLibref - kWReserved)) return r.Corrupt("reserved bytes not zero" + At(kWReserved));
    if (!ReadText(r, p, kWLibref, kMaxLibrefLength, p[kWLibrefLen], Rule::kLibref, "source library reference", 0,
                  &w.libref) ||
        !ReadText(r, p, kWMember, kMaxNameLength, p[kWMemberLen], Rule::kMemberRef, "source member", 0, &w.member)) {
        return false;
    }
    w.created = GetF64(p + kWCreated);
    w.modified = GetF64(p + kWModified);
    const std::pair<const char*, std::string*> texts[] = {
        {"WHERE text", &w.where}, {"KEEP text", &w.keep}, {"DROP text", &w.drop}, {"RENAME text", &w.rename}};
    uint64_t expect = kViewDescSize;
    for (size_t k = 0; k < 4; ++k) {
        const uint8_t* ref = p + kWTexts + k * kWTextRefSize;
        uint64_t off = Get64(ref);
        uint32_t len = Get32(ref + 8);
        if (Get32(ref + 12) != 0) return r.Corrupt(std::string(texts[k].first) + ": reserved word not zero");
        if (len > kMaxViewText) {
            return r.Corrupt(std::string(texts[k].first) + " length " + Num(len) + " exceeds " + Num(kMaxViewText));
        }
        if (!CheckSection(r, texts[k].first, off, len, n, expect)) return false;
        texts[k].second->assign(reinterpret_cast<const char*>(p + off), len);
        if (HasNul(*texts[k].second)) return r.Corrupt(std::string(texts[k].first) + " contains a NUL byte" + At(off));
        expect += len;
    }
    if (expect != n) return r.Corrupt(Num(n - expect) + " bytes after the last text");
    return true;
}

bool ParseCatalog(MemberFile::State* s, const Reporter& r) {
    const uint8_t* p = s->data;
    const uint64_t n = s->size;
    Catalog& c = s->catalog;
    uint32_t count = Get32(p + kCCount), entrySize = Get32(p + kCEntrySize);
    uint64_t tableOff = Get64(p + kCTableOff);
    if (entrySize != kEntrySize) return r.Corrupt("entry size " + Num(entrySize) + ", expected 320" + At(kCEntrySize));
    uint64_t tableSize = static_cast<uint64_t>(count) * kEntrySize;  // < 2^41
    if (!CheckSection(r, "entry table", tableOff, tableSize, n, kCatDescSize)) return false;
    if (tableOff + tableSize != n) return r.Corrupt(Num(n - tableOff - tableSize) + " bytes after the last entry");
    c.created = GetF64(p + kCCreated);
    c.modified = GetF64(p + kCModified);
    c.entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = static_cast<size_t>(tableOff) + static_cast<size_t>(i) * kEntrySize;
        const uint8_t* e = p + at;
        std::string where = "entry " + Num(i + 1);
        CatalogEntry& x = c.entries[i];
        if (!AllZero(e + kEReserved, kECreated - kEReserved)) {
            return r.Corrupt(where + ": reserved bytes not zero" + At(at + kEReserved));
        }
        if (!ReadText(r, e, kEName, kMaxNameLength, e[kENameLen], Rule::kName, where + " name", at, &x.name) ||
            !ReadText(r, e, kEType, kMaxTypeLength, e[kETypeLen], Rule::kEntryType, where + " type", at, &x.type) ||
            !ReadText(r, e, kEDesc, kMaxLabelLength, Get16(e + kEDescLen), Rule::kFree, where + " description", at,
                      &x.description)) {
            return false;
        }
        x.created = GetF64(e + kECreated);
        x.modified = GetF64(e + kEModified);
        if (i > 0 && !EntryLess(c.entries[i - 1], x)) {
            return r.Corrupt(where + " (" + x.name + "." + x.type + ") is out of order or repeated" + At(at));
        }
    }
    return true;
}

// ---- serialization ---------------------------------------------------------

void PutHeader(std::vector<uint8_t>* out, MemberType type, size_t descSize) {
    uint8_t* p = out->data();
    std::memcpy(p, kMagic, sizeof kMagic);
    Put16(p + kOffKind, static_cast<uint16_t>(type));
    Put16(p + kOffVersion, kVersion);
    Put32(p + kOffByteOrder, kByteOrderTag);
    Put64(p + kOffFileSize, out->size());
    Put32(p + kOffDescSize, static_cast<uint32_t>(descSize));
}

// The serialized image goes through the reader's checks: what a writer
// produces, the reader accepts.
bool SelfCheck(const std::vector<uint8_t>& bytes, const char* what, Error* error) {
    if (ValidateBytes(bytes, what, error)) return true;
    if (error) error->status = Status::kBadArgument;
    return false;
}

}  // namespace

// ---- MemberFile ------------------------------------------------------------

MemberFile::MemberFile() = default;
MemberFile::~MemberFile() = default;
MemberFile::MemberFile(MemberFile&&) noexcept = default;
MemberFile& MemberFile::operator=(MemberFile&&) noexcept = default;

namespace {

bool SysFail(Error* error, const std::string& what, const std::string& path, int code) {
    return Fail(error, code == ENOENT || code == ENOTDIR ? Status::kNotFound : Status::kIo,
                path + ": " + what + ": " + std::strerror(code));
}

// Maps or reads a whole file into `s`.
bool LoadFile(MemberFile::State* s, const std::string& path, MemberFile::ReadMode mode, bool noFollow,
              Error* error) {
    int fd = os::Open(path, os::kReadOnly | os::kShareDelete | (noFollow ? uint32_t{os::kNoFollow} : 0u));
    if (fd < 0) {
        int code = errno;
        if (code == ELOOP && noFollow) return Fail(error, Status::kIo, path + ": is a symbolic link");
        return SysFail(error, "cannot open", path, code);
    }
    struct Closer {
        int fd;
        ~Closer() { os::Close(fd); }
    } closer{fd};
    os::Info info;
    if (!os::StatOf(fd, &info)) return SysFail(error, "cannot examine", path, errno);
    if (info.kind != os::Kind::kRegular) return Fail(error, Status::kIo, path + ": not a regular file");
    if (info.size > SIZE_MAX) return Fail(error, Status::kIo, path + ": too large to read");
    const size_t size = static_cast<size_t>(info.size);
    if (mode == MemberFile::ReadMode::kMap && size > 0) {
        // Writers replace files and never change them in place, so the
        // mapping cannot shrink under the reader.
        if (const void* v = os::Map(fd, size)) {
            s->view = v;
            s->viewSize = size;
            s->data = static_cast<const uint8_t*>(v);
            s->size = size;
            return true;
        }
    }
    try {
        s->buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return Fail(error, Status::kIo, path + ": no memory for " + Num(size) + " bytes");
    }
    size_t got = 0;
    while (got < s->buffer.size()) {
        int64_t k = os::Read(fd, s->buffer.data() + got, s->buffer.size() - got);
        if (k < 0) return SysFail(error, "cannot read", path, errno);
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    s->buffer.resize(got);  // a file that shrank since it was examined is judged as it is now
    s->data = s->buffer.data();
    s->size = s->buffer.size();
    return true;
}

bool OpenImpl(MemberFile::State* s, const std::string& path, MemberFile::ReadMode mode, bool noFollow,
              Error* error) {
    s->name = path;
    if (!LoadFile(s, path, mode, noFollow, error)) return false;
    return Parse(s, Reporter{s->name, error});
}

const std::vector<Variable> kNoVariables;
const DataSetAttributes kNoAttributes;
const ViewDefinition kNoView;
const Catalog kNoCatalog;
const std::string kNoName;

}  // namespace

bool MemberFile::Open(const std::string& path, Error* error, ReadMode mode) {
    return Guard(error, path, [&]() -> bool {
        Close();
        auto s = std::make_unique<State>();
        if (!OpenImpl(s.get(), path, mode, false, error)) return false;
        s_ = std::move(s);
        Ok(error);
        return true;
    });
}

bool MemberFile::OpenBytes(std::span<const uint8_t> bytes, std::string name, Error* error) {
    return Guard(error, name, [&]() -> bool {
        Close();
        auto s = std::make_unique<State>();
        s->name = name;
        s->data = bytes.data();
        s->size = bytes.size();
        if (!Parse(s.get(), Reporter{s->name, error})) return false;
        s_ = std::move(s);
        Ok(error);
        return true;
    });
}

void MemberFile::Close() { s_.reset(); }
bool MemberFile::isOpen() const { return s_ != nullptr; }
MemberType MemberFile::type() const { return s_ ? s_->type : MemberType::kData; }
const std::string& MemberFile::name() const { return s_ ? s_->name : kNoName; }
bool MemberFile::mapped() const { return s_ && s_->view != nullptr; }
std::span<const uint8_t> MemberFile::bytes() const {
    return s_ ? std::span<const uint8_t>(s_->data, s_->size) : std::span<const uint8_t>();
}

bool MemberFile::IsData() const { return s_ && s_->type == MemberType::kData; }

const std::vector<Variable>& MemberFile::variables() const { return IsData() ? s_->vars : kNoVariables; }
const DataSetAttributes& MemberFile::attributes() const { return IsData() ? s_->attrs : kNoAttributes; }
int32_t MemberFile::FindVariable(std::string_view name) const {
    if (!IsData() || name.size() > kMaxNameLength) return -1;
    char upper[kMaxNameLength];
    for (size_t i = 0; i < name.size(); ++i) upper[i] = Upper(name[i]);
    try {
        auto it = s_->varIndex.find(std::string(upper, name.size()));
        return it == s_->varIndex.end() ? -1 : it->second;
    } catch (...) {
        return -1;
    }
}
uint64_t MemberFile::observations() const { return IsData() ? s_->nobs : 0; }
uint64_t MemberFile::deletedObservations() const { return IsData() ? s_->ndel : 0; }
uint32_t MemberFile::recordLength() const { return IsData() ? s_->reclen : 0; }
const uint8_t* MemberFile::Record(uint64_t i) const {
    if (!IsData() || i >= s_->nobs) return nullptr;
    return s_->records + i * s_->reclen;
}
bool MemberFile::IsDeleted(uint64_t i) const {
    if (!IsData() || i >= s_->nobs) return false;
    return (s_->bitmap[i / 8] >> (i % 8)) & 1;
}
double MemberFile::Number(const uint8_t* record, const Variable& v) { return GetF64(record + v.offset); }
std::string_view MemberFile::Chars(const uint8_t* record, const Variable& v) {
    return std::string_view(reinterpret_cast<const char*>(record + v.offset), v.length);
}
const ViewDefinition& MemberFile::view() const {
    return s_ && s_->type == MemberType::kView ? s_->viewDef : kNoView;
}
const Catalog& MemberFile::catalog() const {
    return s_ && s_->type == MemberType::kCatalog ? s_->catalog : kNoCatalog;
}

bool ValidateBytes(std::span<const uint8_t> bytes, const std::string& name, Error* error) {
    return Guard(error, name, [&]() -> bool {
        MemberFile f;
        return f.OpenBytes(bytes, name, error);
    });
}

double NowSeconds() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(d).count();
}

const char* StatusName(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kNotFound: return "not found";
        case Status::kExists: return "exists";
        case Status::kBadName: return "bad name";
        case Status::kBadArgument: return "bad argument";
        case Status::kIo: return "i/o error";
        case Status::kNotMember: return "not a member file";
        case Status::kVersion: return "unknown format version";
        case Status::kTruncated: return "truncated";
        case Status::kCorrupt: return "corrupt";
        case Status::kWrongType: return "wrong member type";
    }
    return "unknown status";
}

// ---- data set writer -------------------------------------------------------

bool DataSetWriter::AddVariable(Variable v, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        v.name = UpperText(v.name);
        v.format = UpperText(v.format);
        v.informat = UpperText(v.informat);
        const std::string who = "variable " + v.name;
        if (nobs_ != 0) return Fail(error, Status::kBadArgument, who + ": observations exist, the layout is fixed");
        std::string problem = CheckVariable(v);
        if (!problem.empty()) return Fail(error, Status::kBadArgument, who + ": " + problem);
        if (vars_.size() >= kMaxVariables) return Fail(error, Status::kBadArgument, who + ": too many variables");
        for (const Variable& o : vars_) {
            if (o.name == v.name) return Fail(error, Status::kBadArgument, who + ": name already used");
        }
        if (v.length > kMaxRecordLength - recordLength_) {
            return Fail(error, Status::kBadArgument, who + ": the record would be too long");
        }
        v.offset = recordLength_;
        recordLength_ += v.length;
        vars_.push_back(std::move(v));
        Ok(error);
        return true;
    });
}

bool DataSetWriter::AddObservation(Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        // Both grow by doubling: reserving one more each time copied them
        // whole for every observation.  Reserved first, so that nothing
        // below fails half-way.
        size_t at = records_.size();
        if (deleted_.size() == deleted_.capacity()) deleted_.reserve(std::max<size_t>(64, deleted_.size() * 2));
        if (records_.capacity() - at < recordLength_) {
            records_.reserve(std::max<size_t>(at + recordLength_, records_.capacity() * 2));
        }
        records_.resize(at + recordLength_);
        uint8_t* rec = records_.data() + at;
        for (const Variable& v : vars_) {
            if (v.type == VarType::kNumeric) {
                Put64(rec + v.offset, kMissingBits);
            } else {
                std::memset(rec + v.offset, ' ', v.length);
            }
        }
        deleted_.push_back(0);
        ++nobs_;
        Ok(error);
        return true;
    });
}

bool DataSetWriter::CheckCell(uint64_t obs, uint32_t var, VarType type, Error* error) const {
    if (obs >= nobs_) return Fail(error, Status::kBadArgument, "observation " + Num(obs) + " does not exist");
    if (var >= vars_.size()) return Fail(error, Status::kBadArgument, "variable index " + Num(var) + " does not exist");
    if (vars_[var].type != type) {
        return Fail(error, Status::kBadArgument,
                    "variable " + vars_[var].name + " is " + (type == VarType::kNumeric ? "character" : "numeric"));
    }
    return true;
}

bool DataSetWriter::SetNumber(uint64_t obs, uint32_t var, double value, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (!CheckCell(obs, var, VarType::kNumeric, error)) return false;
        PutF64(records_.data() + obs * recordLength_ + vars_[var].offset, value);
        Ok(error);
        return true;
    });
}

bool DataSetWriter::SetChars(uint64_t obs, uint32_t var, std::string_view value, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (!CheckCell(obs, var, VarType::kCharacter, error)) return false;
        const Variable& v = vars_[var];
        uint8_t* p = records_.data() + obs * recordLength_ + v.offset;
        size_t n = std::min<size_t>(value.size(), v.length);
        std::memcpy(p, value.data(), n);
        std::memset(p + n, ' ', v.length - n);
        Ok(error);
        return true;
    });
}

bool DataSetWriter::Append(std::span<const Value> values, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (values.size() != vars_.size()) {
            return Fail(error, Status::kBadArgument,
                        Num(values.size()) + " values for " + Num(vars_.size()) + " variables");
        }
        for (size_t i = 0; i < values.size(); ++i) {
            bool chars = std::holds_alternative<std::string_view>(values[i]);
            if (chars != (vars_[i].type == VarType::kCharacter)) {
                return Fail(error, Status::kBadArgument, "value " + Num(i + 1) + " does not match the type of " +
                                                             vars_[i].name);
            }
        }
        if (!AddObservation(error)) return false;
        const uint64_t obs = nobs_ - 1;
        for (uint32_t i = 0; i < values.size(); ++i) {
            if (const double* d = std::get_if<double>(&values[i])) {
                SetNumber(obs, i, *d);
            } else {
                SetChars(obs, i, std::get<std::string_view>(values[i]));
            }
        }
        Ok(error);
        return true;
    });
}

bool DataSetWriter::MarkDeleted(uint64_t obs, bool deleted, Error* error) {
    return Guard(error, "data set", [&]() -> bool {
        if (obs >= nobs_) return Fail(error, Status::kBadArgument, "observation " + Num(obs) + " does not exist");
        deleted_[obs] = deleted ? 1 : 0;
        Ok(error);
        return true;
    });
}

bool DataSetWriter::Serialize(const DataSetAttributes& a, std::vector<uint8_t>* out, Error* error) const {
    std::string problem = CheckAttributes(a, vars_.size());
    if (!problem.empty()) return Fail(error, Status::kBadArgument, "data set attributes: " + problem);
    const uint64_t nvars = vars_.size(), nkeys = a.sortKeys.size();
    const uint64_t varOff = kDataDescSize;
    const uint64_t keyOff = varOff + nvars * kVarEntrySize;
    const uint64_t bitmapOff = keyOff + nkeys * kSortKeySize;
    const uint64_t bitmapSize = nobs_ / 8 + (nobs_ % 8 != 0);
    const uint64_t recordsOff = (bitmapOff + bitmapSize + 7) & ~uint64_t{7};
    const uint64_t total = recordsOff + records_.size();
    out->assign(static_cast<size_t>(total), 0);
    PutHeader(out, MemberType::kData, kDataDescSize);
    uint8_t* p = out->data();
    uint64_t ndel = 0;
    for (uint64_t i = 0; i < nobs_; ++i) {
        if (deleted_[i]) {
            p[bitmapOff + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            ++ndel;
        }
    }
    Put64(p + kDNobs, nobs_);
    Put64(p + kDNdel, ndel);
    Put32(p + kDNvars, static_cast<uint32_t>(nvars));
    Put32(p + kDVarEntrySize, kVarEntrySize);
    Put64(p + kDVarOff, varOff);
    Put32(p + kDReclen, recordLength_);
    Put32(p + kDNkeys, static_cast<uint32_t>(nkeys));
    Put64(p + kDKeyOff, keyOff);
    Put64(p + kDBitmapOff, bitmapOff);
    Put64(p + kDRecordsOff, recordsOff);
    PutF64(p + kDCreated, a.created);
    PutF64(p + kDModified, a.modified);
    Put32(p + kDGenmax, a.genmax);
    Put32(p + kDNextgen, a.nextgen);
    Put32(p + kDPassword, a.passwordFlags);
    Put32(p + kDAudit, a.auditFlags);
    p[kDSortLevel] = static_cast<uint8_t>(a.sortLevel);
    p[kDCharset] = static_cast<uint8_t>(a.charset);
    Put16(p + kDLabelLen, static_cast<uint16_t>(a.label.size()));
    p[kDTypeLen] = static_cast<uint8_t>(a.type.size());
    p[kDEncodingLen] = static_cast<uint8_t>(a.encoding.size());
    p[kDReprLen] = static_cast<uint8_t>(a.representation.size());
    p[kDSortSeqLen] = static_cast<uint8_t>(a.sortSequence.size());
    p[kDComprLen] = static_cast<uint8_t>(a.compression.size());
    PutText(p + kDType, a.type);
    PutText(p + kDEncoding, a.encoding);
    PutText(p + kDRepr, a.representation);
    PutText(p + kDSortSeq, a.sortSequence);
    PutText(p + kDCompr, a.compression);
    PutText(p + kDLabel, a.label);
    for (size_t i = 0; i < vars_.size(); ++i) {
        const Variable& v = vars_[i];
        uint8_t* e = p + varOff + i * kVarEntrySize;
        e[kVNameLen] = static_cast<uint8_t>(v.name.size());
        e[kVType] = static_cast<uint8_t>(v.type);
        e[kVFlags] = v.notTranscoded ? kVarFlagNotTranscoded : 0;
        e[kVFormatLen] = static_cast<uint8_t>(v.format.size());
        Put32(e + kVLength, v.length);
        Put32(e + kVOffset, v.offset);
        Put16(e + kVFormatW, v.formatWidth);
        Put16(e + kVFormatD, v.formatDecimals);
        Put16(e + kVInformatW, v.informatWidth);
        Put16(e + kVInformatD, v.informatDecimals);
        e[kVInformatLen] = static_cast<uint8_t>(v.informat.size());
        Put16(e + kVLabelLen, static_cast<uint16_t>(v.label.size()));
        PutText(e + kVName, v.name);
        PutText(e + kVFormat, v.format);
        PutText(e + kVInformat, v.informat);
        PutText(e + kVLabel, v.label);
    }
    for (size_t k = 0; k < a.sortKeys.size(); ++k) {
        uint8_t* e = p + keyOff + k * kSortKeySize;
        Put32(e, a.sortKeys[k].varnum);
        e[4] = a.sortKeys[k].descending ? 1 : 0;
    }
    if (!records_.empty()) std::memcpy(p + recordsOff, records_.data(), records_.size());
    return SelfCheck(*out, "data set", error);
}

bool DataSetWriter::Bytes(std::vector<uint8_t>* out, Error* error) const {
    return Guard(error, "data set", [&] { return Serialize(attrs_, out, error); });
}

bool DataSetWriter::Write(const std::string& dir, std::string_view member, Error* error) const {
    return Guard(error, dir, [&]() -> bool {
        std::string path = MemberPath(dir, member, MemberType::kData);
        if (path.empty()) return Fail(error, Status::kBadName, "\"" + std::string(member) + "\" is not a member name");
        std::vector<uint8_t> bytes;
        if (!Serialize(attrs_, &bytes, error)) {
            if (error) error->message = path + ": " + error->message;
            return false;
        }
        return WriteMemberFile(path, bytes, error);
    });
}

// ---- views -----------------------------------------------------------------

bool ViewBytes(const ViewDefinition& view, std::vector<uint8_t>* out, Error* error) {
    return Guard(error, "view", [&]() -> bool {
        ViewDefinition w = view;
        w.libref = UpperText(w.libref);
        w.member = UpperText(w.member);
        std::string problem = CheckView(w);
        if (!problem.empty()) return Fail(error, Status::kBadArgument, "view: " + problem);
        const std::string* texts[] = {&w.where, &w.keep, &w.drop, &w.rename};
        uint64_t total = kViewDescSize;
        for (const std::string* t : texts) total += t->size();
        out->assign(static_cast<size_t>(total), 0);
        PutHeader(out, MemberType::kView, kViewDescSize);
        uint8_t* p = out->data();
        p[kWLibrefLen] = static_cast<uint8_t>(w.libref.size());
        p[kWMemberLen] = static_cast<uint8_t>(w.member.size());
        PutText(p + kWLibref, w.libref);
        PutText(p + kWMember, w.member);
        PutF64(p + kWCreated, w.created);
        PutF64(p + kWModified, w.modified);
        uint64_t off = kViewDescSize;
        for (size_t k = 0; k < 4; ++k) {
            uint8_t* ref = p + kWTexts + k * kWTextRefSize;
            Put64(ref, off);
            Put32(ref + 8, static_cast<uint32_t>(texts[k]->size()));
            PutText(p + off, *texts[k]);
            off += texts[k]->size();
        }
        return SelfCheck(*out, "view", error);
    });
}

bool WriteView(const std::string& dir, std::string_view member, const ViewDefinition& view, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        std::string path = MemberPath(dir, member, MemberType::kView);
        if (path.empty()) return Fail(error, Status::kBadName, "\"" + std::string(member) + "\" is not a view name");
        std::vector<uint8_t> bytes;
        if (!ViewBytes(view, &bytes, error)) {
            if (error) error->message = path + ": " + error->message;
            return false;
        }
        return WriteMemberFile(path, bytes, error);
    });
}

// ---- catalogs --------------------------------------------------------------

bool Catalog::Put(CatalogEntry entry, Error* error) {
    return Guard(error, "catalog", [&]() -> bool {
        entry.name = UpperText(entry.name);
        entry.type = UpperText(entry.type);
        std::string problem = CheckEntry(entry);
        if (!problem.empty()) return Fail(error, Status::kBadArgument, "catalog entry: " + problem);
        auto it = std::lower_bound(entries.begin(), entries.end(), entry, EntryLess);
        if (it != entries.end() && it->name == entry.name && it->type == entry.type) {
            *it = std::move(entry);
        } else {
            entries.insert(it, std::move(entry));
        }
        Ok(error);
        return true;
    });
}

namespace {

// `a` against `b` upper-cased, bytewise: <0, 0, >0.
int CompareUpper(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(Upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Index of the entry (name, type) in any case, or entries.size().
size_t EntryIndex(const std::vector<CatalogEntry>& entries, std::string_view name, std::string_view type) {
    auto before = [&](const CatalogEntry& e) {
        int c = CompareUpper(e.name, name);
        return c != 0 ? c < 0 : CompareUpper(e.type, type) < 0;
    };
    auto it = std::partition_point(entries.begin(), entries.end(), before);
    if (it == entries.end() || CompareUpper(it->name, name) != 0 || CompareUpper(it->type, type) != 0) {
        return entries.size();
    }
    return static_cast<size_t>(it - entries.begin());
}

}  // namespace

bool Catalog::Remove(std::string_view name, std::string_view type) {
    size_t i = EntryIndex(entries, name, type);
    if (i == entries.size()) return false;
    entries.erase(entries.begin() + static_cast<ptrdiff_t>(i));
    return true;
}

const CatalogEntry* Catalog::Find(std::string_view name, std::string_view type) const {
    size_t i = EntryIndex(entries, name, type);
    return i == entries.size() ? nullptr : &entries[i];
}

bool CatalogBytes(const Catalog& catalog, std::vector<uint8_t>* out, Error* error) {
    return Guard(error, "catalog", [&]() -> bool {
        std::vector<CatalogEntry> entries = catalog.entries;
        for (CatalogEntry& e : entries) {
            e.name = UpperText(e.name);
            e.type = UpperText(e.type);
            std::string problem = CheckEntry(e);
            if (!problem.empty()) return Fail(error, Status::kBadArgument, "catalog entry: " + problem);
        }
        std::sort(entries.begin(), entries.end(), EntryLess);
        for (size_t i = 1; i < entries.size(); ++i) {
            if (!EntryLess(entries[i - 1], entries[i])) {
                return Fail(error, Status::kBadArgument,
                            "catalog entry " + entries[i].name + "." + entries[i].type + " appears twice");
            }
        }
        if (entries.size() > UINT32_MAX) return Fail(error, Status::kBadArgument, "catalog: too many entries");
        out->assign(kCatDescSize + entries.size() * kEntrySize, 0);
        PutHeader(out, MemberType::kCatalog, kCatDescSize);
        uint8_t* p = out->data();
        Put32(p + kCCount, static_cast<uint32_t>(entries.size()));
        Put32(p + kCEntrySize, kEntrySize);
        Put64(p + kCTableOff, kCatDescSize);
        PutF64(p + kCCreated, catalog.created);
        PutF64(p + kCModified, catalog.modified);
        for (size_t i = 0; i < entries.size(); ++i) {
            const CatalogEntry& x = entries[i];
            uint8_t* e = p + kCatDescSize + i * kEntrySize;
            e[kENameLen] = static_cast<uint8_t>(x.name.size());
            e[kETypeLen] = static_cast<uint8_t>(x.type.size());
            Put16(e + kEDescLen, static_cast<uint16_t>(x.description.size()));
            PutF64(e + kECreated, x.created);
            PutF64(e + kEModified, x.modified);
            PutText(e + kEName, x.name);
            PutText(e + kEType, x.type);
            PutText(e + kEDesc, x.description);
        }
        return SelfCheck(*out, "catalog", error);
    });
}

bool WriteCatalog(const std::string& dir, std::string_view member, const Catalog& catalog, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        std::string path = MemberPath(dir, member, MemberType::kCatalog);
        if (path.empty()) return Fail(error, Status::kBadName, "\"" + std::string(member) + "\" is not a catalog name");
        std::vector<uint8_t> bytes;
        if (!CatalogBytes(catalog, &bytes, error)) {
            if (error) error->message = path + ": " + error->message;
            return false;
        }
        return WriteMemberFile(path, bytes, error);
    });
}

namespace {

// Reads a catalog member for a change; `created` reports whether it is new.
bool LoadCatalog(const std::string& dir, std::string_view member, bool mayCreate, Catalog* out, Error* error) {
    MemberFile f;
    Error e;
    if (OpenMember(dir, member, MemberType::kCatalog, &f, &e)) {
        *out = f.catalog();
        return true;
    }
    if (e.status == Status::kNotFound && mayCreate) {
        *out = Catalog{};
        out->created = NowSeconds();
        return true;
    }
    if (error) *error = e;
    return false;
}

}  // namespace

bool CatalogPut(const std::string& dir, std::string_view member, const CatalogEntry& entry, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        Catalog c;
        if (!LoadCatalog(dir, member, true, &c, error)) return false;
        if (!c.Put(entry, error)) return false;
        c.modified = NowSeconds();
        return WriteCatalog(dir, member, c, error);
    });
}

bool CatalogRemove(const std::string& dir, std::string_view member, std::string_view name, std::string_view type,
                   Error* error) {
    return Guard(error, dir, [&]() -> bool {
        Catalog c;
        if (!LoadCatalog(dir, member, false, &c, error)) return false;
        if (!c.Remove(name, type)) {
            return Fail(error, Status::kNotFound,
                        MemberPath(dir, member, MemberType::kCatalog) + ": no entry " + UpperText(name) + "." +
                            UpperText(type));
        }
        c.modified = NowSeconds();
        return WriteCatalog(dir, member, c, error);
    });
}

// ---- writing files ---------------------------------------------------------

namespace {

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string Join(const std::string& dir, const std::string& file) {
    if (dir.empty()) return file;
    char last = dir.back();
    if (last == '/' || last == '\\') return dir + file;
    return dir + "/" + file;
}

// Dead writers' temporary files go the first time this process uses a
// directory: lists it, opens a member in it or writes a file in it.
void SweepOnce(const std::string& dir) {
    static std::mutex mutex;
    static std::unordered_set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(dir).second) return;
    }
    RemoveStaleTemporaries(dir);
}

bool ReplaceFailed(Error* error, const ReplaceError& e) {
    return Fail(error, e.code == ENOENT || e.code == ENOTDIR ? Status::kNotFound : Status::kIo,
                e.path + ": " + e.action + ": " + e.message);
}

// Readers map member files and trust offsets they checked once, so a member
// is always replaced by a new file, never written into; a link at a member's
// name is replaced too (opening refuses links).
bool WriteMemberFile(const std::string& path, std::span<const uint8_t> bytes, Error* error) {
    SweepOnce(DirectoryOf(path));
    ReplaceError e;
    if (!vh::WriteFileReplacing(path, bytes, ReplaceOptions{.followLinks = false, .writeInPlace = false}, &e)) {
        return ReplaceFailed(error, e);
    }
    Ok(error);
    return true;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, Error* error) {
    return Guard(error, path, [&]() -> bool {
        SweepOnce(DirectoryOf(path));
        ReplaceError e;
        if (!vh::WriteFileReplacing(path, bytes, &e)) return ReplaceFailed(error, e);
        Ok(error);
        return true;
    });
}

// ---- library ---------------------------------------------------------------

std::string MemberName::text() const {
    try {
        if (generation == 0) return base;
        char buf[16];
        std::snprintf(buf, sizeof buf, "#%03d", static_cast<int>(generation));
        return base + buf;
    } catch (...) {
        return {};
    }
}

bool ParseMemberName(std::string_view text, MemberName* out) {
    if (text.size() > kMaxNameLength) return false;
    std::string_view base = text;
    int32_t gen = 0;
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        base = text.substr(0, hash);
        std::string_view digits = text.substr(hash + 1);
        if (digits.size() != 3) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            gen = gen * 10 + (c - '0');
        }
        if (gen < 1 || base.size() > kMaxGroupNameLength) return false;
    }
    if (base.empty()) return false;
    char upper[kMaxNameLength];
    for (size_t i = 0; i < base.size(); ++i) upper[i] = Upper(base[i]);
    if (!IsUpperName(std::string_view(upper, base.size()))) return false;
    try {
        out->base.assign(upper, base.size());
    } catch (...) {
        return false;
    }
    out->generation = gen;
    return true;
}

std::string MemberFileName(std::string_view member, MemberType type) {
    try {
        MemberName m;
        if (!ParseMemberName(member, &m)) return {};
        if (m.generation != 0 && type != MemberType::kData) return {};
        std::string s = m.text();
        for (char& c : s) c = Lower(c);
        return s + Extension(type);
    } catch (...) {
        return {};
    }
}

std::string MemberPath(const std::string& dir, std::string_view member, MemberType type) {
    try {
        std::string file = MemberFileName(member, type);
        if (file.empty()) return {};
        return Join(dir, file);
    } catch (...) {
        return {};
    }
}

namespace {

// The member a file name stands for: only the exact names MemberFileName gives.
bool MemberOfFile(const std::string& file, MemberInfo* out) {
    if (file.size() < 5) return false;
    std::string_view ext = std::string_view(file).substr(file.size() - 4);
    MemberType type;
    if (ext == ".vhd") {
        type = MemberType::kData;
    } else if (ext == ".vhv") {
        type = MemberType::kView;
    } else if (ext == ".vhc") {
        type = MemberType::kCatalog;
    } else {
        return false;
    }
    std::string_view stem = std::string_view(file).substr(0, file.size() - 4);
    MemberName m;
    if (!ParseMemberName(stem, &m) || MemberFileName(m.text(), type) != file) return false;
    out->name = m.text();
    out->type = type;
    out->fileName = file;
    return true;
}

bool FileExists(const std::string& path) {
    os::Info info;
    return os::Stat(path, false, &info) && info.kind != os::Kind::kDirectory;
}

bool BadMember(Error* error, std::string_view member, MemberType type) {
    return Fail(error, Status::kBadName, "\"" + std::string(member) + "\" is not a " + TypeWord(type) + " name");
}

}  // namespace

bool ListMembers(const std::string& dir, std::vector<MemberInfo>* out, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        out->clear();
        SweepOnce(dir);
        std::vector<os::Entry> entries;
        if (!os::ListDirectory(dir, &entries)) return SysFail(error, "cannot list", dir, errno);
        for (const os::Entry& e : entries) {
            if (e.kind == os::Kind::kDirectory || IsTemporaryName(e.name)) continue;
            // A file system that ignores case: HIST.VHD is what opening hist finds.
            std::string key = e.name;
            if (os::NamesIgnoreCase())
                for (char& c : key) c = Lower(c);
            MemberInfo info;
            if (!MemberOfFile(key, &info)) continue;
            if (e.kind == os::Kind::kUnknown && !FileExists(Join(dir, e.name))) continue;
            info.fileName = e.name;
            out->push_back(std::move(info));
        }
        std::sort(out->begin(), out->end(), [](const MemberInfo& a, const MemberInfo& b) {
            return a.name != b.name ? a.name < b.name : a.type < b.type;
        });
        Ok(error);
        return true;
    });
}

bool OpenMember(const std::string& dir, std::string_view member, MemberType type, MemberFile* file, Error* error,
                MemberFile::ReadMode mode) {
    return Guard(error, dir, [&]() -> bool {
        file->Close();
        std::string path = MemberPath(dir, member, type);
        if (path.empty()) return BadMember(error, member, type);
        SweepOnce(dir);
        auto s = std::make_unique<MemberFile::State>();
        if (!OpenImpl(s.get(), path, mode, true, error)) return false;
        if (s->type != type) {
            return Fail(error, Status::kWrongType,
                        path + ": holds a " + TypeWord(s->type) + ", not a " + TypeWord(type));
        }
        file->s_ = std::move(s);
        Ok(error);
        return true;
    });
}

bool DeleteMember(const std::string& dir, std::string_view member, MemberType type, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        std::string path = MemberPath(dir, member, type);
        if (path.empty()) return BadMember(error, member, type);
        if (!os::Remove(path)) return SysFail(error, "cannot delete", path, errno);
        Ok(error);
        return true;
    });
}

bool RenameMember(const std::string& dir, std::string_view from, std::string_view to, MemberType type,
                  Error* error) {
    return Guard(error, dir, [&]() -> bool {
        std::string src = MemberPath(dir, from, type), dst = MemberPath(dir, to, type);
        if (src.empty()) return BadMember(error, from, type);
        if (dst.empty()) return BadMember(error, to, type);
        if (src == dst) {
            if (FileExists(src)) {
                Ok(error);
                return true;
            }
            return Fail(error, Status::kNotFound, src + ": no such member");
        }
        if (!os::RenameNoReplace(src, dst)) {
            if (errno == EEXIST) return Fail(error, Status::kExists, dst + ": member exists");
            return SysFail(error, "cannot rename to " + dst, src, errno);
        }
        Ok(error);
        return true;
    });
}

// ---- generations -----------------------------------------------------------

namespace {

int32_t PreviousGeneration(int32_t g) { return g == 1 ? kMaxGeneration : g - 1; }
int32_t FollowingGeneration(int32_t g) { return g == kMaxGeneration ? 1 : g + 1; }

bool GroupBase(std::string_view base, MemberName* m, Error* error) {
    if (!ParseMemberName(base, m) || m->generation != 0 || m->base.size() > kMaxGroupNameLength) {
        return Fail(error, Status::kBadName, "\"" + std::string(base) + "\" is not a generation group name");
    }
    return true;
}

}  // namespace

bool ListGenerations(const std::string& dir, std::string_view base, std::vector<Generation>* out, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        out->clear();
        MemberName group;
        if (!GroupBase(base, &group, error)) return false;
        std::vector<MemberInfo> members;
        if (!ListMembers(dir, &members, error)) return false;
        bool haveBase = false;
        std::vector<int32_t> history;
        for (const MemberInfo& m : members) {
            MemberName n;
            if (m.type != MemberType::kData || !ParseMemberName(m.name, &n) || n.base != group.base) continue;
            if (n.generation == 0) {
                haveBase = true;
            } else {
                history.push_back(n.generation);
            }
        }
        // The base's own number orders the rest: counting down from it,
        // wrapping from 1 to 999.
        int32_t baseNumber = 0;
        if (haveBase) {
            MemberFile f;
            if (!OpenMember(dir, group.base, MemberType::kData, &f, error)) return false;
            uint32_t next = f.attributes().nextgen;
            if (next != 0) baseNumber = PreviousGeneration(static_cast<int32_t>(next));
            out->push_back(Generation{baseNumber, 0, group.base});
        }
        auto age = [&](int32_t g) {
            if (baseNumber == 0) return 1000 - g;
            int32_t d = ((baseNumber - g) % kMaxGeneration + kMaxGeneration) % kMaxGeneration;
            return d == 0 ? kMaxGeneration : d;  // a copy of the base left by an interrupted write: oldest
        };
        std::sort(history.begin(), history.end(), [&](int32_t a, int32_t b) { return age(a) < age(b); });
        int32_t rel = 0;
        for (int32_t g : history) out->push_back(Generation{g, --rel, MemberName{group.base, g}.text()});
        Ok(error);
        return true;
    });
}

bool FindGeneration(const std::string& dir, std::string_view base, int32_t n, MemberName* out, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        MemberName group;
        if (!GroupBase(base, &group, error)) return false;
        if (n >= 0) {
            if (n > kMaxGeneration) {
                return Fail(error, Status::kBadArgument, "generation " + std::to_string(n) + " is above 999");
            }
            MemberName m{group.base, n};
            std::string path = MemberPath(dir, m.text(), MemberType::kData);
            if (!FileExists(path)) return Fail(error, Status::kNotFound, path + ": no such generation");
            *out = m;
            Ok(error);
            return true;
        }
        std::vector<Generation> gens;
        if (!ListGenerations(dir, group.base, &gens, error)) return false;
        for (const Generation& g : gens) {
            if (g.relative == n) {
                *out = MemberName{group.base, g.relative == 0 ? 0 : g.number};
                Ok(error);
                return true;
            }
        }
        return Fail(error, Status::kNotFound,
                    Join(dir, MemberFileName(group.base, MemberType::kData)) + ": no relative generation " +
                        std::to_string(n));
    });
}

bool WriteGeneration(const std::string& dir, std::string_view base, const DataSetWriter& data, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        MemberName group;
        if (!GroupBase(base, &group, error)) return false;
        const std::string basePath = MemberPath(dir, group.base, MemberType::kData);
        DataSetAttributes attrs = data.attributes();

        MemberFile old;
        Error e;
        // Read, not mapped: the old base is replaced while its bytes are held.
        bool haveOld = OpenMember(dir, group.base, MemberType::kData, &old, &e, MemberFile::ReadMode::kRead);
        if (!haveOld && e.status != Status::kNotFound) {
            if (error) *error = e;
            return false;
        }
        uint32_t genmax = attrs.genmax;
        int32_t baseNumber = 1;  // the base of a new group is generation 1
        if (haveOld) {
            if (genmax == 0) genmax = old.attributes().genmax;
            uint32_t next = old.attributes().nextgen;
            if (next != 0) baseNumber = PreviousGeneration(static_cast<int32_t>(next));
        }
        attrs.genmax = genmax;
        int32_t newNumber = haveOld ? FollowingGeneration(baseNumber) : baseNumber;
        attrs.nextgen = genmax == 0 ? 0 : static_cast<uint32_t>(FollowingGeneration(newNumber));

        std::vector<uint8_t> bytes;
        if (!data.Serialize(attrs, &bytes, error)) {
            if (error) error->message = basePath + ": " + error->message;
            return false;
        }
        // Copy first, then replace: at every point the group is complete; a
        // repeated call after an interruption overwrites the same copy.
        if (haveOld && genmax > 1) {
            std::string copy = MemberPath(dir, MemberName{group.base, baseNumber}.text(), MemberType::kData);
            if (!WriteMemberFile(copy, old.bytes(), error)) return false;
        }
        old.Close();
        if (!WriteMemberFile(basePath, bytes, error)) return false;
        if (genmax == 0) return true;

        std::vector<Generation> gens;
        if (!ListGenerations(dir, group.base, &gens, error)) return false;
        for (const Generation& g : gens) {
            if (g.relative < 0 && -g.relative > static_cast<int32_t>(genmax) - 1) {
                if (!DeleteMember(dir, g.name, MemberType::kData, error)) return false;
            }
        }
        Ok(error);
        return true;
    });
}

}  // namespace vh::dsfile
