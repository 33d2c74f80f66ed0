// vh_services.h - the stand-in host's member, catalog and name services and
// the caller's variables: what tests and tools see of them.
//
//  * Members and catalogs are the files of host/vh_dsfile.h in the library
//    directories; nothing is cached: every lookup reads the disk.
//  * The calling step's variables (vector 243 entry 3) and the named
//    variables (vector 40 entry 277, vector 49 entries 28 and 31) belong to
//    the host, not to a task: the runner or a test defines them before it
//    calls the module.
//  * Names compare without case; trailing blanks are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/vc_call.h"
#include "host/core/vh_host.h"

namespace vh {

// Statuses of these services.
inline constexpr int32_t kStatusMemberMissing = static_cast<int32_t>(0x8000380Fu);
inline constexpr int32_t kStatusMemberUnavailable = 0x0000380D;  // exists, cannot be read
inline constexpr int32_t kStatusLibraryNotAssigned = static_cast<int32_t>(0x80403806u);
inline constexpr int32_t kStatusCatalogInUse = static_cast<int32_t>(0x80003819u);
inline constexpr int32_t kStatusCatalogLocked = static_cast<int32_t>(0x8000381Fu);
inline constexpr int32_t kStatusInvalidName = static_cast<int32_t>(0x80003874u);
inline constexpr int32_t kStatusMemberUnreadable = static_cast<int32_t>(0x80003875u);
inline constexpr int32_t kStatusEntryMissing = static_cast<int32_t>(0x80003876u);
inline constexpr int32_t kStatusStepVarMissing = static_cast<int32_t>(0x8000387Au);
inline constexpr int32_t kStatusExplained = static_cast<int32_t>(0x8000387Bu);  // one text insert

// Named-variable results (vector 49): -1 the name has no value, -2 any
// other failure; the explanation is in the message buffer.
inline constexpr int32_t kNamedUndefined = -1;
inline constexpr int32_t kNamedFailed = -2;

// Catalog entry attribute that vector 48 entry 136 sets: the description,
// a counted text (int16 length, then the bytes).
inline constexpr int32_t kEntryDescription = 5;

// ---- numeric formatting (vector 39 entry 184) --------------------------------

// A special missing value: '.A' to '.Z' and '._' are missing values whose
// top 16 bits are all ones and whose bits 40-47 hold the letter.  Any other
// character gives the plain missing value.
double SpecialMissing(char letter);

// The best-fit text of a value in at most `width` characters (1 to 32):
// integers plainly; other values with as many significant digits as fit
// (never more than the shortest text that reads back as the same double,
// no trailing zeros), E-notation (1.5E-10) when it keeps more digits or
// nothing else fits; missing values ".", ".A"-".Z", "._"; "0" for a value
// too small for the field; asterisks for one too large.  Not padded.
std::string FormatBest(double value, int32_t width);

// True when `text` without trailing blanks is a variable name: 1 to 32
// characters, letter or underscore first, then letters, digits, underscores.
bool IsVariableName(std::string_view text);

// ---- the calling step's variables (vector 243 entry 3) -----------------------

class StepVariables {
public:
    struct Variable {
        uint8_t type = 0;    // vak::kVarNumeric or vak::kVarCharacter
        int16_t length = 0;  // 8 for a numeric
        double number = 0;
        vak::CharValue chars{};  // capacity = length = the variable's length
        std::vector<char> text;
    };

    // Defines a variable (a numeric starts at 0, a character variable blank)
    // and returns its storage, stable until the variable is removed, cleared
    // or redefined with another type or length.  Redefining with the same
    // type and length keeps the storage and the value.  Throws
    // std::invalid_argument for a bad name or a length outside 1 to 32767.
    double* DefineNumeric(std::string_view name);
    char* DefineCharacter(std::string_view name, int32_t length);
    bool Remove(std::string_view name);
    void Clear() { vars_.clear(); }
    size_t size() const { return vars_.size(); }
    const Variable* Find(std::string_view name) const;  // null when not defined
    Variable* Find(std::string_view name);

private:
    Variable& Define(std::string_view name, uint8_t type, int32_t length);
    std::map<std::string, std::unique_ptr<Variable>> vars_;  // by upper-case name
};

// ---- named variables (vector 40 entries 277 and 94, vector 49) ---------------

class NamedVariables {
public:
    // Values are bytes; names are variable names (IsVariableName).
    void Set(std::string_view name, std::string_view value);
    std::optional<std::string> Get(std::string_view name) const;
    bool Remove(std::string_view name);
    void Clear() { values_.clear(); }
    const std::map<std::string, std::string>& values() const { return values_; }  // by upper-case name

    // The next `count` assignments (FailAssign) or value requests (FailGet)
    // of `name` fail with `message`; count < 0: every one.
    void FailAssign(std::string_view name, std::string message, int32_t count = 1);
    void FailGet(std::string_view name, std::string message, int32_t count = 1);
    void ClearFailures() { failures_.clear(); }

    // The longest value an assignment accepts.
    static constexpr size_t kMaxValue = 65534;

    // The entries' logic: 0, or kNamedUndefined / kNamedFailed with the
    // explanation in `message`.
    int32_t Assign(std::string_view name, std::string_view value, std::string* message);
    int32_t Fetch(std::string_view name, std::string* value, std::string* message);

private:
    struct Failure {
        bool assign;
        std::string name;
        std::string message;
        int32_t count;
    };
    bool Forced(bool assign, const std::string& key, std::string* message);
    std::map<std::string, std::string> values_;
    std::vector<Failure> failures_;
};

StepVariables& Steps(Host& host);
NamedVariables& Named(Host& host);

// ---- state -----------------------------------------------------------------------

// A catalog opened through vector 48 entry 142.
struct OpenCatalog {
    std::string libref;   // upper case, e.g. WORK
    std::string name;     // the catalog member, upper case
    std::string dir;      // the library directory that holds it
    std::string key;      // the file, as the update lock knows it
    int32_t access = 0;   // vak::kCatalogRead or vak::kCatalogUpdate
    std::string Describe() const { return libref + "." + name; }
};

// A value handed out by vector 49 entry 28 until vector 40 entry 94.
struct NamedValue {
    std::string name;
    std::vector<char> bytes;  // NUL-terminated
};

struct Host::ServiceState {
    virtual ~ServiceState() = default;
    StepVariables steps;
    NamedVariables named;
    std::map<const void*, std::unique_ptr<OpenCatalog>> catalogs;
    std::map<const void*, std::unique_ptr<NamedValue>> values;
    // The scope handle of vector 40 entry 277: one per host.
    void* scope() { return &named; }
};

}  // namespace vh
