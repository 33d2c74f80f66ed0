// vh_dsfile.h - the stand-in host's member files: data sets, views and
// catalogs in a library directory, in the host's own binary format
// (docs/dataset-format.md has it byte by byte).
//
//  * A library is a directory; a member is one file in it, named after the
//    member in lower case with an extension per member type.  Member names
//    are case-insensitive and held in upper case.
//  * MemberFile opens a member (mapped, or block-read where mapping fails)
//    and validates all of it before anything is handed out; afterwards
//    nothing is parsed per observation: Record(i) is a pointer at a fixed
//    offset and values sit at fixed offsets within it.
//  * Writers build the whole file in memory and write it to an exclusively
//    created temporary file in the library, flush it and rename it over the
//    target, so a member is always either the old file or the new one
//    (host/vh_replace.h; a member is never written into, since readers map
//    it).  Dead writers' temporaries go the first time a process lists,
//    opens in or writes to a directory.
//  * Nothing throws: failures return false with an Error (status and a
//    message that names the file).  Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vh::dsfile {

enum class Status : int32_t {
    kOk = 0,
    kNotFound,     // no such member, file or catalog entry
    kExists,       // the target of a rename exists
    kBadName,      // not a member name (or not one for this member type)
    kBadArgument,  // a value out of range for the format
    kIo,           // the system refused a file operation
    kNotMember,    // not a member file of this format (magic)
    kVersion,      // a format version this reader does not know
    kTruncated,    // shorter than its header says
    kCorrupt,      // inconsistent contents
    kWrongType,    // a member of another type than asked for
};
const char* StatusName(Status status);

struct Error {
    Status status = Status::kOk;
    std::string message;
    bool failed() const { return status != Status::kOk; }
};

enum class MemberType : uint8_t { kData = 1, kView = 2, kCatalog = 3 };
enum class VarType : uint8_t { kNumeric = 1, kCharacter = 2 };

// Limits of the format.
inline constexpr size_t kMaxNameLength = 32;        // members, variables, entries
inline constexpr size_t kMaxGroupNameLength = 28;   // base of a generation group
inline constexpr size_t kMaxLibrefLength = 8;
inline constexpr size_t kMaxLabelLength = 256;      // labels, descriptions
inline constexpr size_t kMaxShortText = 32;         // encoding, representation, sort sequence, compression
inline constexpr size_t kMaxTypeLength = 8;         // data set type, catalog entry type
inline constexpr uint32_t kMaxCharLength = 32767;
inline constexpr uint32_t kNumericLength = 8;
inline constexpr uint32_t kMaxVariables = 1u << 20;
inline constexpr uint32_t kMaxRecordLength = 0x7FFFFFFFu;
inline constexpr uint16_t kMaxFormatWidth = 32767;
inline constexpr uint16_t kMaxFormatDecimals = 99;
inline constexpr uint32_t kMaxViewText = 1u << 20;  // each of WHERE, KEEP, DROP, RENAME
inline constexpr uint32_t kMaxGenmax = 1000;
inline constexpr int32_t kMaxGeneration = 999;

// The host's plain missing value: what a new observation's numerics hold.
inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;

// Date-times: seconds since 1970-01-01T00:00:00 UTC, as doubles.
double NowSeconds();

// ---- data set description --------------------------------------------------

struct Variable {
    std::string name;  // upper case
    VarType type = VarType::kNumeric;
    uint32_t length = kNumericLength;  // 8 for numerics, 1..32767 for characters
    uint32_t offset = 0;               // in the record; set by the writer and the reader
    std::string label;
    std::string format;  // name only, upper case, optional leading '$'
    uint16_t formatWidth = 0;
    uint16_t formatDecimals = 0;
    std::string informat;
    uint16_t informatWidth = 0;
    uint16_t informatDecimals = 0;
    bool notTranscoded = false;
};

struct SortKey {
    uint32_t varnum = 0;  // 1-based variable number
    bool descending = false;
};

enum class SortLevel : uint8_t { kNone = 0, kWeak = 1, kStrong = 2 };
enum class CharSet : uint8_t { kUnspecified = 0, kAscii = 1, kEbcdic = 2, kAnsi = 3 };

inline constexpr uint32_t kPasswordRead = 1, kPasswordWrite = 2, kPasswordAlter = 4;
inline constexpr uint32_t kPasswordBits = 7;
inline constexpr uint32_t kAuditEnabled = 1, kAuditSuspended = 2, kAuditBeforeImage = 4, kAuditErrorImage = 8;
inline constexpr uint32_t kAuditBits = 15;

struct DataSetAttributes {
    std::string label;           // up to 256 bytes, no NUL
    std::string type;            // up to 8 printable ASCII characters
    double created = 0;          // seconds since 1970-01-01T00:00:00 UTC
    double modified = 0;
    std::string encoding;        // the short texts: up to 32 printable ASCII characters
    std::string representation;
    std::vector<SortKey> sortKeys;  // distinct variables
    std::string sortSequence;
    SortLevel sortLevel = SortLevel::kNone;
    CharSet charset = CharSet::kUnspecified;
    std::string compression;
    uint32_t genmax = 0;   // 0: not a generation group; else 1..1000
    uint32_t nextgen = 0;  // 0 when genmax is 0; else 1..999
    uint32_t passwordFlags = 0;
    uint32_t auditFlags = 0;
};

// ---- views and catalogs ----------------------------------------------------

struct ViewDefinition {
    std::string libref;  // the source data set: library reference, up to 8
    std::string member;  //   and member name (a generation name is allowed)
    double created = 0;
    double modified = 0;
    // Stored as written; up to 1 MiB each, no NUL.
    std::string where, keep, drop, rename;
};

struct CatalogEntry {
    std::string name;  // a member-style name, upper case
    std::string type;  // 1..8 of A-Z 0-9 _, starting with a letter, upper case
    std::string description;
    double created = 0;
    double modified = 0;
};

struct Catalog {
    double created = 0;
    double modified = 0;
    std::vector<CatalogEntry> entries;  // ascending by (name, type) once read or written

    // Adds the entry or replaces the one with its name and type.
    bool Put(CatalogEntry entry, Error* error = nullptr);
    bool Remove(std::string_view name, std::string_view type);
    const CatalogEntry* Find(std::string_view name, std::string_view type) const;
};

// ---- reader ----------------------------------------------------------------

class MemberFile {
public:
    enum class ReadMode : uint8_t { kMap, kRead };

    MemberFile();
    ~MemberFile();
    MemberFile(MemberFile&&) noexcept;
    MemberFile& operator=(MemberFile&&) noexcept;
    MemberFile(const MemberFile&) = delete;
    MemberFile& operator=(const MemberFile&) = delete;

    // Opens and validates a file; kMap falls back to reading when mapping fails.
    bool Open(const std::string& path, Error* error, ReadMode mode = ReadMode::kMap);
    // The same over bytes the caller keeps alive while this is open; `name`
    // stands for the file in messages.
    bool OpenBytes(std::span<const uint8_t> bytes, std::string name, Error* error);
    void Close();

    bool isOpen() const;
    MemberType type() const;
    const std::string& name() const;  // the path, or the name given
    bool mapped() const;              // the bytes are a mapping of the file
    std::span<const uint8_t> bytes() const;

    // Data sets (empty for other members).
    const std::vector<Variable>& variables() const;
    const DataSetAttributes& attributes() const;
    int32_t FindVariable(std::string_view name) const;  // index, or -1; any case
    uint64_t observations() const;
    uint64_t deletedObservations() const;
    uint32_t recordLength() const;
    const uint8_t* Record(uint64_t i) const;  // null past the last observation
    bool IsDeleted(uint64_t i) const;
    static double Number(const uint8_t* record, const Variable& v);
    static std::string_view Chars(const uint8_t* record, const Variable& v);

    const ViewDefinition& view() const;
    const Catalog& catalog() const;

    struct State;  // opaque

private:
    friend bool OpenMember(const std::string&, std::string_view, MemberType, MemberFile*, Error*, ReadMode);
    bool IsData() const;
    std::unique_ptr<State> s_;
};

// Validates a member file image: the reader's checks, for writers and tools.
bool ValidateBytes(std::span<const uint8_t> bytes, const std::string& name, Error* error);

// ---- writers ---------------------------------------------------------------

using Value = std::variant<double, std::string_view>;

class DataSetWriter {
public:
    // Names and format names are upper-cased.  Variables cannot be added
    // once an observation exists: that fixes the record layout.
    bool AddVariable(Variable v, Error* error = nullptr);
    const std::vector<Variable>& variables() const { return vars_; }
    DataSetAttributes& attributes() { return attrs_; }
    const DataSetAttributes& attributes() const { return attrs_; }
    uint32_t recordLength() const { return recordLength_; }
    uint64_t observations() const { return nobs_; }

    // A new observation, numerics missing and characters blank; its index
    // is observations() - 1.
    bool AddObservation(Error* error = nullptr);
    // A new observation from one value per variable, in order.
    bool Append(std::span<const Value> values, Error* error = nullptr);
    bool Append(std::initializer_list<Value> values, Error* error = nullptr) {
        return Append(std::span<const Value>(values.begin(), values.size()), error);
    }
    bool SetNumber(uint64_t obs, uint32_t var, double value, Error* error = nullptr);
    // Blank-padded or cut to the variable's length.
    bool SetChars(uint64_t obs, uint32_t var, std::string_view value, Error* error = nullptr);
    bool MarkDeleted(uint64_t obs, bool deleted = true, Error* error = nullptr);

    bool Bytes(std::vector<uint8_t>* out, Error* error = nullptr) const;
    bool Write(const std::string& dir, std::string_view member, Error* error = nullptr) const;

private:
    friend bool WriteGeneration(const std::string&, std::string_view, const DataSetWriter&, Error*);
    bool Serialize(const DataSetAttributes& attrs, std::vector<uint8_t>* out, Error* error) const;
    bool CheckCell(uint64_t obs, uint32_t var, VarType type, Error* error) const;

    std::vector<Variable> vars_;
    DataSetAttributes attrs_;
    uint32_t recordLength_ = 0;
    uint64_t nobs_ = 0;
    std::vector<uint8_t> records_;
    std::vector<uint8_t> deleted_;  // one byte per observation while building
};

bool ViewBytes(const ViewDefinition& view, std::vector<uint8_t>* out, Error* error = nullptr);
bool WriteView(const std::string& dir, std::string_view member, const ViewDefinition& view,
               Error* error = nullptr);

// Entries are sorted; two with the same name and type are an error.
bool CatalogBytes(const Catalog& catalog, std::vector<uint8_t>* out, Error* error = nullptr);
bool WriteCatalog(const std::string& dir, std::string_view member, const Catalog& catalog,
                  Error* error = nullptr);
// Read, change and rewrite a catalog member.  Put creates the catalog when
// it does not exist; both stamp the catalog's modification time.
bool CatalogPut(const std::string& dir, std::string_view member, const CatalogEntry& entry,
                Error* error = nullptr);
bool CatalogRemove(const std::string& dir, std::string_view member, std::string_view name,
                   std::string_view type, Error* error = nullptr);

// Writes `bytes` as `path` by the rules for output files of
// host/vh_replace.h (links followed, permissions kept, FIFOs and devices
// written directly): for plain files such as exports, not members.
bool WriteFileReplacing(const std::string& path, std::span<const uint8_t> bytes, Error* error);

// ---- library ---------------------------------------------------------------

struct MemberName {
    std::string base;        // upper case
    int32_t generation = 0;  // 0: the base member; 1..999: BASE#nnn
    std::string text() const;
};

// "hist", "HIST#003" -> {HIST, 0}, {HIST, 3}.  Plain names: up to 32 of
// letters, digits and underscore, not starting with a digit; with a
// generation the base is up to 28.
bool ParseMemberName(std::string_view text, MemberName* out);
// "hist#003.vhd"; empty when the name is not valid for the type (only data
// sets have generations).
std::string MemberFileName(std::string_view member, MemberType type);
std::string MemberPath(const std::string& dir, std::string_view member, MemberType type);

struct MemberInfo {
    std::string name;  // upper case, e.g. HIST#003
    MemberType type = MemberType::kData;
    std::string fileName;
};
// The members of a library, by name then type; other files are ignored.
bool ListMembers(const std::string& dir, std::vector<MemberInfo>* out, Error* error = nullptr);

// Refuses a symbolic link, and a file that holds another member type.
bool OpenMember(const std::string& dir, std::string_view member, MemberType type, MemberFile* file,
                Error* error = nullptr, MemberFile::ReadMode mode = MemberFile::ReadMode::kMap);
bool DeleteMember(const std::string& dir, std::string_view member, MemberType type, Error* error = nullptr);
// Fails with kExists when `to` exists.
bool RenameMember(const std::string& dir, std::string_view from, std::string_view to, MemberType type,
                  Error* error = nullptr);

// ---- generations -----------------------------------------------------------
//
// A group HIST is the base HIST plus historical members HIST#001..HIST#999.
// The base holds GENMAX (members kept, the base included) and NEXTGEN; the
// base itself is generation NEXTGEN-1 (999 when NEXTGEN is 1).  Relative
// generation 0 is the base, -1 the youngest historical member, and so on,
// counting down from the base's number and wrapping from 1 to 999.

struct Generation {
    int32_t number = 0;    // absolute: 1..999 (the base's own number for the base)
    int32_t relative = 0;  // 0 for the base, -1, -2, ... going back
    std::string name;      // HIST or HIST#nnn
};

// Youngest first: the base (when it exists) then the historical members.
bool ListGenerations(const std::string& dir, std::string_view base, std::vector<Generation>* out,
                     Error* error = nullptr);
// n > 0: absolute generation n; n <= 0: relative.  kNotFound when absent.
bool FindGeneration(const std::string& dir, std::string_view base, int32_t n, MemberName* out,
                    Error* error = nullptr);
// Replaces the base of a group with `data`: the old base is copied to its
// generation's name, the new base becomes the next generation, and members
// beyond GENMAX are deleted.  GENMAX comes from `data` when it is not 0,
// else from the old base.
bool WriteGeneration(const std::string& dir, std::string_view base, const DataSetWriter& data,
                     Error* error = nullptr);

}  // namespace vh::dsfile
