// vh_services.cpp - members, catalogs, name checks, numeric formatting and
// the caller's variables.
//
// Vector 48 entries 85 (member lookup), 142, 128, 135, 136 and 35
// (catalogs); vector 39 entries 184 (numeric formatting) and 188 (name
// check); vector 243 entry 3 (the calling step's variables); vector 40
// entries 277 and 94 and vector 49 entries 28 and 31 (named variables).
#include "host/dataset/vh_services.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "contract/vc_values.h"
#include "host/core/vh_internal.h"
#include "host/dataset/vh_dsfile.h"
#include "host/os/vh_os.h"

namespace vh {
namespace fs = std::filesystem;

namespace {

using dsfile::MemberType;

constexpr size_t kMaxName = 32;
// Message buffers have exactly this size, and WriteMessage fills all of it.
constexpr size_t kMessageLength = 256;
// The limit includes the three dots that Capped adds.
constexpr size_t kMaxInsertText = 256;

// Converts ASCII letters only and does not depend on the locale, so a key is the same wherever it
// is built.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Drops blanks only; tabs and other white space stay and later fail the name check.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A name as the services key it: upper case, no trailing blanks.
std::string Key(std::string_view text) {
    std::string s(TrimRight(text));
    for (char& c : s) c = UpperChar(c);
    return s;
}

std::string Capped(std::string_view text) {
    text = TrimRight(text);
    if (text.size() <= kMaxInsertText) return std::string(text);
    // A text of 300 characters becomes its first 253 and three dots, 256 in all.
    return std::string(text.substr(0, kMaxInsertText - 3)) + "...";
}

// A library reference field: blanks stand for WORK.
std::string Libref(const char* lib8) {
    // The field is read as exactly 8 bytes, blank padded, and needs no terminator.
    std::string name = Key(std::string_view(lib8, 8));
    return name.empty() ? std::string("WORK") : name;
}

// The message of a dsfile error without the path it starts with.
std::string Reason(const dsfile::Error& e, const std::string& path) {
    // rfind with position 0 tests only the start of the message. The callers pass the path as an
    // insert or print it themselves, so leaving it in would show it twice.
    if (e.message.rfind(path + ": ", 0) == 0) return e.message.substr(path.size() + 2);
    return e.message.empty() ? std::string(dsfile::StatusName(e.status)) : e.message;
}

// The same file, however its library was named.
std::string FileKey(const std::string& path) {
    std::error_code ec;
    // Resolves links and dots as far as the path exists. On an error the path serves as written,
    // and two spellings of one file then count as different.
    fs::path canonical = fs::weakly_canonical(FsPath(path), ec);
    return ec ? path : Utf8(canonical);
}

// An update must be able to replace the file: the file writable (its mode
// bits too, which the superuser would otherwise ignore) and, on POSIX, the
// directory that takes the replacement.
bool Writable(const std::string& path) {
    std::error_code ec;
    fs::path p = FsPath(path);
    fs::file_status st = fs::status(p, ec);
    if (ec) return false;
    constexpr fs::perms kWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if ((st.permissions() & kWrite) == fs::perms::none) return false;
    if (!os::MayWrite(path)) return false;
    // A bare file name has no parent path, so its directory is the current one.
    fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    return os::MayCreateIn(Utf8(dir));
}

// Fills the whole 256-byte buffer: longer text is cut, shorter text is padded with blanks, and no
// terminator is written. A null buffer is ignored, which lets the entries report a bad call even
// when the buffer itself is what is missing.
void WriteMessage(char* message256, std::string_view text) {
    if (message256 == nullptr) return;
    size_t n = std::min(text.size(), kMessageLength);
    std::memcpy(message256, text.data(), n);
    std::memset(message256 + n, ' ', kMessageLength - n);
}

std::string MissingText(uint64_t bits) {
    // Reads the letter back from where SpecialMissing puts it: top 16 bits all ones, letter in the
    // next 8. Bits 0xFFFF410000000000 give .A, and every other pattern gives a plain dot.
    if ((bits >> 48) == 0xFFFF) {
        char c = static_cast<char>((bits >> 40) & 0xFF);
        if ((c >= 'A' && c <= 'Z') || c == '_') return std::string(".") + c;
    }
    return ".";
}

// Digits from the first nonzero one to the last nonzero one.
int32_t SignificantDigits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        // Stops at the exponent so that its digits do not count as digits of the number.
        if (c == 'E') break;
        if (Digit(c)) digits += c;
    }
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    size_t last = digits.find_last_not_of('0');
    // Zeros between the ends count, those outside do not: 0.0120 has 2 digits, 1200 has 2 and 1002
    // has 4.
    return static_cast<int32_t>(last - first + 1);
}

void StripFraction(std::string* t) {
    // Without a point the zeros belong to the integer, and stripping them would turn 100 into 1.
    if (t->find('.') == std::string::npos) return;
    while (t->back() == '0') t->pop_back();
    // The point stops the loop above, so 2.500 becomes 2.5 and 3.000 first becomes "3." and then
    // 3.
    if (t->back() == '.') t->pop_back();
}

// "d.ddde-10" (to_chars) -> "d.ddE-10"; the mantissa without trailing zeros.
std::string ENotation(std::string_view sci) {
    size_t e = sci.find('e');
    std::string mantissa(sci.substr(0, e));
    StripFraction(&mantissa);
    int32_t exponent = 0;
    std::string_view exp = sci.substr(e + 1);
    // from_chars does not accept a leading plus sign, which to_chars writes for exponents of 0 and
    // more.
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
    // Going through an integer drops the exponent's leading zeros: 1.50e+05 becomes 1.5E5.
    return mantissa + "E" + std::to_string(exponent);
}

// Rounding a value near the largest double can push its text out of range, as with 1.8E308.
// from_chars then reports an error, and the text is refused.
bool ReadsAsFinite(const std::string& text) {
    double back = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    return r.ec == std::errc() && std::isfinite(back);
}

}  // namespace

// ---- formatting and names ----------------------------------------------------------

double SpecialMissing(char letter) {
    if ((letter >= 'A' && letter <= 'Z') || letter == '_') {
        // The letter goes into bits 40 to 47 under 16 one bits: B, 0x42, gives 0xFFFF420000000000.
        // Any character but A to Z and the underscore falls through to the ordinary missing value.
        return std::bit_cast<double>(0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(letter)) << 40));
    }
    return vak::MissingValue();
}

// Makes the best plain text and the best E notation that fit the width, then returns the one with
// more significant digits. The result has at most w characters and is not padded; FormatNumber
// does the alignment.
std::string FormatBest(double value, int32_t width) {
    const size_t w = static_cast<size_t>(std::clamp(width, 1, 32));
    if (vak::IsMissing(value)) {
        std::string text = MissingText(std::bit_cast<uint64_t>(value));
        // A special missing value such as .A needs two characters, so in a width of 1 it is shown
        // as a plain dot.
        return text.size() <= w ? text : std::string(".");
    }
    // Negative zero compares equal to 0 and so loses its sign. The early return also keeps zero
    // out of the digit counts below, which would find no digits in it.
    if (value == 0) return "0";
    char buf[400];  // the longest fixed text: 309 integer digits, 32 decimals, a sign
    // Without a precision, to_chars writes the shortest text that reads back as the same double.
    // Its digit count is the most that either form below needs to show.
    auto shortest = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(shortest.ptr - buf));
    const int32_t digits = SignificantDigits(sci.substr(0, sci.find('e')));
    int32_t exponent = 0;
    {
        std::string_view exp = sci.substr(sci.find('e') + 1);
        if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
        std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
    }

    // Plain decimals: as many as the width and the shortest digits allow.
    std::string fixed;
    int32_t fixedDigits = -1;
    bool roundsToZero = false;
    // The decimals needed to show every digit: 123.45 is 1.2345e+02, so 5 digits and exponent 2
    // give 5 - 1 - 2 = 2. Large round numbers come out negative and use 0.
    const int32_t wanted = std::max(0, digits - 1 - exponent);
    // Takes decimals away until the text fits. Each d formats the value afresh, so the result is
    // rounded once, not digit by digit. For 123.456 in width 6, d = 3 gives 7 characters and d = 2
    // gives 123.46.
    for (int32_t d = std::min(wanted, static_cast<int32_t>(w)); d >= 0; --d) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, d);
        std::string t(buf, static_cast<size_t>(r.ptr - buf));
        // Rounding can leave trailing zeros, so strip before measuring; a text may fit only
        // without them.
        StripFraction(&t);
        int32_t sig = SignificantDigits(t);
        if (sig == 0) {  // fewer decimals give zero too
            // Only remembered here, because E notation may still show the value. 0.0004 gives 0 at
            // 3 decimals in width 3, and so does in the end, as 4E-4 needs 4 characters; in width
            // 4 it is shown as 4E-4.
            roundsToZero = true;
            break;
        }
        if (t.size() > w) continue;
        fixed = std::move(t);
        fixedDigits = sig;
        break;  // fewer decimals keep fewer digits
    }

    std::string scientific;
    int32_t scientificDigits = -1;
    // m counts significant digits, while to_chars counts those after the point, hence m - 1 below.
    // The first text that fits has the most digits E notation can show in this width.
    for (int32_t m = std::min(digits, static_cast<int32_t>(w)); m >= 1; --m) {
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, m - 1);
        std::string t = ENotation(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
        if (t.size() <= w && ReadsAsFinite(t)) {  // 2E308 would read back as infinity
            scientificDigits = SignificantDigits(t);
            scientific = std::move(t);
            break;
        }
    }

    // A tie goes to plain decimals, so 100 stays 100 and does not become 1E2. For 0.00012345 in
    // width 8 the plain form keeps 3 digits and E notation 4, so E notation wins.
    if (fixedDigits > 0 && fixedDigits >= scientificDigits) return fixed;
    if (scientificDigits > 0) return scientific;
    if (roundsToZero) return "0";  // a tiny value in a narrow field
    // Neither form fits and the value is not close to zero: 123456 in width 2 cannot even be
    // written as 1E5, so the field is filled with asterisks.
    return std::string(w, '*');
}

// Trailing blanks are ignored, so a blank-padded field can be passed as it is. Leading blanks
// fail, and the 32-character limit applies after trimming.
bool IsVariableName(std::string_view text) {
    text = TrimRight(text);
    if (text.empty() || text.size() > kMaxName) return false;
    if (!Letter(text[0]) && text[0] != '_') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return Letter(c) || Digit(c) || c == '_'; });
}

// ---- the calling step's variables -----------------------------------------------------

StepVariables::Variable& StepVariables::Define(std::string_view name, uint8_t type, int32_t length) {
    if (!IsVariableName(name)) throw std::invalid_argument("not a variable name: " + std::string(name));
    // The length is stored as int16_t, whose largest value is 32767.
    if (length < 1 || length > 32767) throw std::invalid_argument("variable length out of range");
    std::string key = Key(name);
    auto it = vars_.find(key);
    // A repeated definition with the same type and length returns the existing variable with its
    // current value, so pointers given out earlier stay valid. A different type or length replaces
    // the variable below and leaves such pointers dangling.
    if (it != vars_.end() && it->second->type == type && it->second->length == length) return *it->second;
    auto v = std::make_unique<Variable>();
    v->type = type;
    v->length = static_cast<int16_t>(length);
    if (type == vak::kVarCharacter) {
        v->text.assign(static_cast<size_t>(length), ' ');
        // chars points into the buffer of text, so text must not be resized or reassigned in a way
        // that moves it. The variable lives on the heap, and changes to the map do not move it.
        v->chars = vak::CharValue{length, length, v->text.data()};
    }
    // Taken before the move, after which v is null; the variable itself keeps its address.
    Variable& out = *v;
    vars_[key] = std::move(v);
    return out;
}

// The pointer is the variable's live storage. It is valid until Remove or until a definition of
// the same name with another type or length.
double* StepVariables::DefineNumeric(std::string_view name) {
    return &Define(name, vak::kVarNumeric, 8).number;
}

// The caller gets the live buffer of length bytes, set to blanks when the variable is new. It
// lives as long as a pointer from DefineNumeric.
char* StepVariables::DefineCharacter(std::string_view name, int32_t length) {
    return Define(name, vak::kVarCharacter, length).text.data();
}

// Destroys the storage, so pointers from the Define methods and addresses handed out by the step
// variable entry end here.
bool StepVariables::Remove(std::string_view name) { return vars_.erase(Key(name)) != 0; }

const StepVariables::Variable* StepVariables::Find(std::string_view name) const {
    // Key makes the search ignore case and trailing blanks, the same way Define stored the name.
    auto it = vars_.find(Key(name));
    return it == vars_.end() ? nullptr : it->second.get();
}

// The writable twin: the step variable entry needs it to hand out the address of the storage.
StepVariables::Variable* StepVariables::Find(std::string_view name) {
    auto it = vars_.find(Key(name));
    return it == vars_.end() ? nullptr : it->second.get();
}

// ---- named variables ------------------------------------------------------------------

void NamedVariables::Set(std::string_view name, std::string_view value) {
    // Unlike Assign, Set throws on a bad name, ignores the planned failures and does not check the
    // value's length.
    if (!IsVariableName(name)) throw std::invalid_argument("not a variable name: " + std::string(name));
    values_[Key(name)] = std::string(value);
}

// Returns a copy and does not consult the planned failures, so reading this way uses none of them
// up.
std::optional<std::string> NamedVariables::Get(std::string_view name) const {
    auto it = values_.find(Key(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool NamedVariables::Remove(std::string_view name) { return values_.erase(Key(name)) != 0; }

// Plans a failure for later Assign calls. A positive count is the number of calls to fail, a
// negative count never runs out, and 0 matches nothing.
void NamedVariables::FailAssign(std::string_view name, std::string message, int32_t count) {
    failures_.push_back(Failure{true, Key(name), std::move(message), count});
}

// The same for Fetch; the two kinds are kept in one list and told apart by the flag.
void NamedVariables::FailGet(std::string_view name, std::string message, int32_t count) {
    failures_.push_back(Failure{false, Key(name), std::move(message), count});
}

// An empty name in a failure stands for every name.
bool NamedVariables::Forced(bool assign, const std::string& key, std::string* message) {
    // The first match in the order of planning decides, so an earlier failure without a name hides
    // a later one for a specific name.
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->assign != assign || (!it->name.empty() && it->name != key) || it->count == 0) continue;
        *message = it->message;
        // A count of 2 fails two calls and is then erased. The erase invalidates the iterator,
        // which is why the message is copied before it and the function returns right after it.
        if (it->count > 0 && --it->count == 0) failures_.erase(it);
        return true;
    }
    return false;
}

int32_t NamedVariables::Assign(std::string_view name, std::string_view value, std::string* message) {
    std::string key = Key(name);
    // Planned failures come before the checks, so they answer even for a name or value that would
    // be refused anyway.
    if (Forced(true, key, message)) return kNamedFailed;
    if (!IsVariableName(name)) {
        *message = "Invalid variable name " + Capped(name) + ".";
        return kNamedFailed;
    }
    // A refused value leaves the old one in place.
    if (value.size() > kMaxValue) {
        *message = "The value for " + key + " is longer than " + std::to_string(kMaxValue) + " bytes.";
        return kNamedFailed;
    }
    values_[key] = std::string(value);
    return 0;
}

int32_t NamedVariables::Fetch(std::string_view name, std::string* value, std::string* message) {
    std::string key = Key(name);
    if (Forced(false, key, message)) return kNamedFailed;
    if (!IsVariableName(name)) {
        *message = "Invalid variable name " + Capped(name) + ".";
        return kNamedFailed;
    }
    auto it = values_.find(key);
    if (it == values_.end()) {
        *message = "Variable " + key + " has no value.";
        // A status of its own lets the caller tell a variable that was not set from a failed
        // request.
        return kNamedUndefined;
    }
    *value = it->second;
    return 0;
}

// The same object the entries use, so variables defined through it are visible to the step
// variable entry at once.
StepVariables& Steps(Host& host) { return host.serviceState().steps; }
NamedVariables& Named(Host& host) { return host.serviceState().named; }

// ---- entries ----------------------------------------------------------------------------

namespace {

// ---- members ------------------------------------------------------------------------

struct MemberEntries {
    static std::vector<MemberType> TypesFor(const std::string& type) {
        // The order is the order in which the types are tried in each directory.
        if (type == "DATA") return {MemberType::kData, MemberType::kView};  // a view reads as data
        if (type == "VIEW") return {MemberType::kView};
        if (type == "CATALOG") return {MemberType::kCatalog};
        // An unknown type gives an empty list. Lookup then tries no file and answers that the
        // member is missing.
        return {};
    }

    // Tells through the status alone whether a member can be opened: it opens the file, drops the
    // result and returns 0. A bad record, an unassigned library, a bad name, an unusable file and
    // a missing member each get their own status.
    static int32_t Lookup(void* handle, void* nameRecord) {
        constexpr EntryAt at = vak::kEntryMemberLookup;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            if (nameRecord == nullptr) {
                TraceCall(h, at, {I(handle), 0, 0, 0});
                return BadArgument(h, at, "null name record");
            }
            vak::NameRecord r;
            // Copied out, so the caller's record need not be aligned.
            std::memcpy(&r, nameRecord, sizeof r);
            const std::string lib = Libref(r.library);
            std::string type = Key(std::string_view(r.memberType, 8));
            if (type.empty()) type = "DATA";
            // The length is checked before it is used to read the name; a bad one leaves the
            // member empty in the trace and is refused after it.
            const bool lengthOk = r.memberLength > 0 && r.memberLength <= static_cast<int16_t>(kMaxName);
            const std::string member =
                lengthOk ? Key(std::string_view(r.member, static_cast<size_t>(r.memberLength))) : std::string();
            TraceCall(h, at, {I(handle), I(nameRecord), r.memberLength, 0}, lib + "." + member + "." + type);
            // Reported only: the lookup goes on with a wrong handle.
            if (handle != h->serviceHandle()) h->Error(EntryName(at) + ": not the service handle");
            if (!lengthOk) return BadArgument(h, at, "member name length " + std::to_string(r.memberLength));

            std::vector<std::string> paths = h->LibraryPaths(lib);
            if (paths.empty()) {
                h->SetStatusInserts({lib});
                return kStatusLibraryNotAssigned;
            }
            dsfile::MemberName parsed;
            // Used as a check only; parsed is not read, and OpenMember gets the whole member name.
            if (!dsfile::ParseMemberName(member, &parsed)) {
                h->SetStatusInserts({member});
                return kStatusInvalidName;
            }
            const std::string shown = lib + "." + member;
            // The first directory of a concatenation that has the member decides.
            for (const std::string& dir : paths) {
                // Set when a file seems to be there but cannot be opened. For type DATA the view
                // is still tried after a broken data file and can answer 0.
                bool present = false;
                for (MemberType t : TypesFor(type)) {
                    dsfile::MemberFile file;
                    dsfile::Error error;
                    if (dsfile::OpenMember(dir, member, t, &file, &error)) return 0;
                    if (error.status != dsfile::Status::kNotFound && error.status != dsfile::Status::kBadName) {
                        present = true;
                    }
                }
                // Ends the search even if a later directory has a good copy, so a broken member is
                // not silently replaced by another one of the same name.
                if (present) {
                    h->SetStatusInserts({shown});
                    return kStatusMemberUnavailable;
                }
            }
            h->SetStatusInserts({shown});
            return kStatusMemberMissing;
        });
    }
};

// ---- catalogs -------------------------------------------------------------------------

struct CatalogEntries {
    static Host::ServiceState& State(Host* h) { return h->serviceState(); }

    // The handle is only compared with the map's keys and not dereferenced, so a pointer that is
    // not in the map gives null.
    static OpenCatalog* Find(Host* h, const void* catalog) {
        auto& open = State(h).catalogs;
        auto it = open.find(catalog);
        return it == open.end() ? nullptr : it->second.get();
    }

    // The catalog as it is on disk now.
    static int32_t Load(Host* h, const OpenCatalog& c, dsfile::Catalog* out) {
        // Nothing is cached between requests: each one reads the file again and so sees changes
        // made through other handles.
        dsfile::MemberFile file;
        dsfile::Error error;
        if (dsfile::OpenMember(c.dir, c.name, MemberType::kCatalog, &file, &error)) {
            *out = file.catalog();
            return 0;
        }
        if (error.status == dsfile::Status::kNotFound) {
            h->SetStatusInserts({c.Describe()});
            return kStatusMemberMissing;
        }
        // The path is an insert of its own, so Reason takes it off the front of the message.
        std::string path = dsfile::MemberPath(c.dir, c.name, MemberType::kCatalog);
        h->SetStatusInserts({path, Reason(error, path)});
        return kStatusMemberUnreadable;
    }

    // Writes the whole catalog back. On failure the details go to the report and a full text goes
    // with kStatusExplained, the status this code pairs with a ready message instead of a bare
    // name.
    static int32_t Store(Host* h, const OpenCatalog& c, const dsfile::Catalog& catalog) {
        dsfile::Error error;
        if (dsfile::WriteCatalog(c.dir, c.name, catalog, &error)) return 0;
        const std::string path = dsfile::MemberPath(c.dir, c.name, MemberType::kCatalog);
        h->Report("ERROR: The catalog file " + path + " could not be written: " + Reason(error, path) + ".");
        h->SetStatusInserts({"Catalog " + c.Describe() + " cannot be written: " + error.message});
        return kStatusExplained;
    }

    // Must pass before a request changes a catalog, since read handles are opened without the
    // Writable test. e is used only to name the entry in the error.
    static int32_t NeedUpdate(Host* h, int32_t e, const OpenCatalog& c) {
        if (c.access == vak::kCatalogUpdate) return 0;
        h->Error(EntryName(48, e) + ": catalog " + c.Describe() + " is open for reading only");
        h->SetStatusInserts({"Catalog " + c.Describe() + " is open for reading only."});
        return kStatusExplained;
    }

    // catalog is borrowed from the service state and is valid until the handle is closed.
    struct Entry {
        OpenCatalog* catalog = nullptr;
        std::string name;
        std::string type;
        std::string Describe() const { return name + "." + type; }
    };

    // Reads an entry request; false (with a host error) when it is malformed.
    static bool ReadEntry(Host* h, int32_t e, const void* request, Entry* out) {
        vak::EntryRequest r;
        std::memcpy(&r, request, sizeof r);
        // Checked first, so out->catalog is null or an open catalog even when the request is
        // refused for another reason.
        out->catalog = Find(h, r.catalog);
        if (out->catalog == nullptr) {
            h->Error(EntryName(48, e) + ": not an open catalog " + Ptr(r.catalog));
            return false;
        }
        if (r.entryLength <= 0 || r.entryLength > static_cast<int16_t>(kMaxName)) {
            h->Error(EntryName(48, e) + ": entry name length " + std::to_string(r.entryLength));
            return false;
        }
        // The name has a counted length, while the type is a fixed field of 8 characters padded
        // with blanks.
        out->name = Key(std::string_view(r.entry, static_cast<size_t>(r.entryLength)));
        out->type = Key(std::string_view(r.entryType, 8));
        return true;
    }

    // Finds the catalog in the library's directories, checks that the access asked for is possible
    // and hands out the OpenCatalog's address as the handle. The handle stores where the file is,
    // not what it holds; later requests load it.
    static int32_t Open(void* request, void** outCatalog) {
        constexpr EntryAt at = vak::kEntryCatalogOpen;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            if (request == nullptr || outCatalog == nullptr) {
                TraceCall(h, at, {I(request), I(outCatalog), 0, 0});
                return BadArgument(h, at, "null request or output");
            }
            *outCatalog = nullptr;
            vak::CatalogRequest r;
            std::memcpy(&r, request, sizeof r);
            const std::string lib = Libref(r.library);
            const bool lengthOk = r.catalogLength > 0 && r.catalogLength <= static_cast<int16_t>(kMaxName);
            const std::string name =
                lengthOk ? Key(std::string_view(r.catalog, static_cast<size_t>(r.catalogLength))) : std::string();
            TraceCall(h, at, {I(request), I(outCatalog), r.access, r.catalogLength}, lib + "." + name);
            if (!lengthOk) return BadArgument(h, at, "catalog name length " + std::to_string(r.catalogLength));
            if (r.access != vak::kCatalogRead && r.access != vak::kCatalogUpdate) {
                return BadArgument(h, at, "access " + std::to_string(r.access));
            }
            // A bad task context is reported but does not stop the open.
            if (r.task == nullptr || h->FindTask(r.task) == nullptr) {
                h->Error(EntryName(at) + ": not a task context " + Ptr(r.task));
            }

            std::vector<std::string> paths = h->LibraryPaths(lib);
            if (paths.empty()) {
                h->SetStatusInserts({lib});
                return kStatusLibraryNotAssigned;
            }
            dsfile::MemberName parsed;
            // Stricter than the member lookup: a name that carries a generation is valid there but
            // refused here.
            if (!dsfile::ParseMemberName(name, &parsed) || parsed.generation != 0) {
                h->SetStatusInserts({name});
                return kStatusInvalidName;
            }
            auto c = std::make_unique<OpenCatalog>();
            c->libref = lib;
            c->name = name;
            c->access = r.access;
            for (const std::string& dir : paths) {
                dsfile::MemberFile file;
                dsfile::Error error;
                if (dsfile::OpenMember(dir, name, MemberType::kCatalog, &file, &error)) {
                    c->dir = dir;
                    break;
                }
                // Only a missing file lets the search go on to the next directory. A file that is
                // there but unreadable ends it with an error.
                if (error.status == dsfile::Status::kNotFound) continue;
                std::string path = dsfile::MemberPath(dir, name, MemberType::kCatalog);
                h->SetStatusInserts({path, Reason(error, path)});
                return kStatusMemberUnreadable;
            }
            // dir is set only by a successful open, so an empty one means that no directory has
            // the catalog.
            if (c->dir.empty()) {
                h->SetStatusInserts({c->Describe()});
                return kStatusMemberMissing;
            }
            const std::string path = dsfile::MemberPath(c->dir, name, MemberType::kCatalog);
            // The resolved path, so a catalog reached through two library names compares equal
            // below.
            c->key = FileKey(path);
            if (r.access == vak::kCatalogUpdate) {
                for (const auto& [handle, other] : State(h).catalogs) {
                    // Only a second update handle is refused. Readers may be open beside an
                    // updater, and an updater may open beside readers.
                    if (other->key == c->key && other->access == vak::kCatalogUpdate) {
                        h->SetStatusInserts({c->Describe()});
                        return kStatusCatalogInUse;
                    }
                }
                // Tested now so that a file that cannot be replaced is refused at the open and not
                // at the first change.
                if (!Writable(path)) {
                    h->SetStatusInserts({c->Describe()});
                    return kStatusCatalogLocked;
                }
            }
            *outCatalog = c.get();
            h->TrackHandle(c.get(), "catalog " + c->Describe() + (r.access == vak::kCatalogUpdate ? " (update)" : ""));
            // std::move is only a cast here. The assignment empties c after c.get() has supplied
            // the key, so the key is the object's address and not null.
            State(h).catalogs[c.get()] = std::move(c);
            return 0;
        });
    }

    static int32_t Lookup(void* request) {
        constexpr EntryAt at = vak::kEntryEntryLookup;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            Entry entry;
            // ReadEntry has reported its own error, so only a null request still needs
            // BadArgument; both cases return the same status.
            if (request == nullptr || !ReadEntry(h, 128, request, &entry)) {
                TraceCall(h, at, {I(request), 0, 0, 0});
                return request == nullptr ? BadArgument(h, at, "null entry request") : kStatusBadArgument;
            }
            TraceCall(h, at, {I(request), I(entry.catalog), 0, 0}, entry.Describe());
            dsfile::Catalog catalog;
            if (int32_t status = Load(h, *entry.catalog, &catalog); status != 0) return status;
            if (catalog.Find(entry.name, entry.type) != nullptr) return 0;
            h->SetStatusInserts({entry.Describe()});
            return kStatusEntryMissing;
        });
    }

    // Works on a loaded copy and writes it back at the end, so a refusal on the way leaves the
    // file unchanged. Checks run from the arguments through the access right to the old and the
    // new name.
    static int32_t Rename(void* oldRequest, void* newRequest, int32_t zero) {
        constexpr EntryAt at = vak::kEntryEntryRename;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            Entry from, to;
            if (oldRequest == nullptr || newRequest == nullptr || !ReadEntry(h, 135, oldRequest, &from) ||
                !ReadEntry(h, 135, newRequest, &to)) {
                TraceCall(h, at, {I(oldRequest), I(newRequest), zero, 0});
                if (oldRequest == nullptr || newRequest == nullptr) return BadArgument(h, at, "null entry request");
                return kStatusBadArgument;
            }
            TraceCall(h, at, {I(oldRequest), I(newRequest), zero, I(from.catalog)},
                      from.Describe() + " " + to.Describe());
            if (zero != 0) h->Error(EntryName(at) + ": third argument " + std::to_string(zero) + ", not 0");
            // The two requests must carry the same handle; two handles on the same catalog file
            // are refused as well.
            if (from.catalog != to.catalog) return BadArgument(h, at, "entries of two catalog handles");
            const OpenCatalog& c = *from.catalog;
            if (int32_t status = NeedUpdate(h, 135, c); status != 0) return status;

            dsfile::Catalog catalog;
            if (int32_t status = Load(h, c, &catalog); status != 0) return status;
            const dsfile::CatalogEntry* old = catalog.Find(from.name, from.type);
            if (old == nullptr) {
                h->SetStatusInserts({from.Describe()});
                return kStatusEntryMissing;
            }
            // Without this, renaming an entry to its own name would find the entry itself below
            // and answer that it already exists.
            if (from.name == to.name && from.type == to.type) return 0;
            if (catalog.Find(to.name, to.type) != nullptr) {
                h->SetStatusInserts({"Catalog entry " + to.Describe() + " already exists."});
                return kStatusExplained;
            }
            // A real copy is needed: old points into the catalog, and Remove below ends the entry
            // it points to.
            dsfile::CatalogEntry renamed = *old;
            renamed.name = to.name;
            renamed.type = to.type;
            renamed.modified = dsfile::NowSeconds();
            catalog.Remove(from.name, from.type);
            dsfile::Error error;
            // Put can refuse the new name. The old entry is then gone from the copy only, since
            // nothing has been stored.
            if (!catalog.Put(renamed, &error)) {
                h->SetStatusInserts({to.Describe()});
                return kStatusInvalidName;
            }
            catalog.modified = dsfile::NowSeconds();
            return Store(h, c, catalog);
        });
    }

    // Sets the description, the one attribute it accepts. value is a 2-byte length followed
    // directly by the text, without a terminator.
    static int32_t SetAttribute(void* request, int32_t zero, int32_t attribute, const void* value) {
        constexpr EntryAt at = vak::kEntryEntryAttribute;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            Entry entry;
            if (request == nullptr || !ReadEntry(h, 136, request, &entry)) {
                TraceCall(h, at, {I(request), zero, attribute, I(value)});
                return request == nullptr ? BadArgument(h, at, "null entry request") : kStatusBadArgument;
            }
            TraceCall(h, at, {I(request), zero, attribute, I(value)}, entry.Describe());
            if (zero != 0) h->Error(EntryName(at) + ": second argument " + std::to_string(zero) + ", not 0");
            if (attribute != kEntryDescription) {
                h->Error(EntryName(at) + ": attribute " + std::to_string(attribute));
                h->SetStatusInserts({"Attribute " + std::to_string(attribute) + " of a catalog entry cannot be set."});
                return kStatusExplained;
            }
            if (value == nullptr) return BadArgument(h, at, "null description");
            int16_t length = 0;
            // memcpy because the caller's value need not be aligned for an int16_t.
            std::memcpy(&length, value, 2);
            // Must come before the length is cast to size_t, where a negative one would become
            // huge.
            if (length < 0) return BadArgument(h, at, "description length " + std::to_string(length));
            const OpenCatalog& c = *entry.catalog;
            if (int32_t status = NeedUpdate(h, 136, c); status != 0) return status;
            if (static_cast<size_t>(length) > dsfile::kMaxLabelLength) {
                h->SetStatusInserts({"A description is at most " + std::to_string(dsfile::kMaxLabelLength) +
                                     " characters; this one has " + std::to_string(length) + "."});
                return kStatusExplained;
            }
            dsfile::Catalog catalog;
            if (int32_t status = Load(h, c, &catalog); status != 0) return status;
            const dsfile::CatalogEntry* found = catalog.Find(entry.name, entry.type);
            if (found == nullptr) {
                h->SetStatusInserts({entry.Describe()});
                return kStatusEntryMissing;
            }
            // Find returns a pointer to const, so the change is made on a copy and handed back
            // through Put.
            dsfile::CatalogEntry changed = *found;
            // The text starts after the 2 length bytes: length 5 followed by Sales reads bytes 2
            // to 6.
            changed.description.assign(static_cast<const char*>(value) + 2, static_cast<size_t>(length));
            changed.modified = dsfile::NowSeconds();
            dsfile::Error error;
            if (!catalog.Put(changed, &error)) {
                h->SetStatusInserts({"The description of " + entry.Describe() + " is not valid: " + error.message});
                return kStatusExplained;
            }
            catalog.modified = dsfile::NowSeconds();
            return Store(h, c, catalog);
        });
    }

    // Nothing needs writing here, because each change was stored by its own request.
    static int32_t Close(void* catalog, int32_t zero) {
        constexpr EntryAt at = vak::kEntryCatalogClose;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            OpenCatalog* c = Find(h, catalog);
            // The description is traced first, since the erase below destroys the object c points
            // to.
            TraceCall(h, at, {I(catalog), zero, 0, 0}, c ? c->Describe() : std::string());
            if (c == nullptr) return BadArgument(h, at, "not an open catalog " + Ptr(catalog));
            if (zero != 0) h->Error(EntryName(at) + ": second argument " + std::to_string(zero) + ", not 0");
            h->UntrackHandle(catalog);
            State(h).catalogs.erase(catalog);
            return 0;
        });
    }
};

// ---- names, formatting, variables -----------------------------------------------------

// 1 to 8 characters (trailing blanks dropped): a letter or underscore, then
// letters, digits and underscores.
bool IsFileref(std::string_view text) {
    text = TrimRight(text);
    // The limit applies after trimming, so an 8-byte field holding ABC and blanks counts as 3
    // characters.
    return !text.empty() && text.size() <= 8 && IsVariableName(text);
}

struct VariableEntries {
    static int32_t Check(int32_t kind, const char* text, int32_t len) {
        constexpr EntryAt at = vak::kEntryCheckName;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            // A null text with length 0 is a well-formed call; it then fails as an empty name, not
            // as a bad argument.
            const bool ok = len >= 0 && (text != nullptr || len == 0);
            // A malformed call gives an empty view, so tracing cannot read through a bad pointer
            // or length.
            std::string_view name(ok && text ? text : "", ok ? static_cast<size_t>(len) : 0);
            TraceCall(h, at, {kind, len, 0, 0}, std::string(name.substr(0, 80)));
            if (!ok) return BadArgument(h, at, "null text or negative length");
            // Kind 1: a fileref, 1 to 8 characters of a name.
            if (kind == 1 ? IsFileref(name) : IsVariableName(name)) return 0;
            // Capped because a refused name can be of any length.
            h->SetStatusInserts({Capped(name)});
            return kStatusInvalidName;
        });
    }

    // Writes the number right-aligned into the output and fills the rest of outputLength with
    // blanks, without a terminator. A refused request leaves the output as it was.
    static int32_t FormatNumber(vak::FormatRequest* request) {
        constexpr EntryAt at = vak::kEntryFormatNum;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            if (request == nullptr) {
                TraceCall(h, at, {0, 0, 0, 0});
                return BadArgument(h, at, "null request");
            }
            vak::FormatRequest r;
            std::memcpy(&r, request, sizeof r);
            TraceCall(h, at, {r.width, r.format, r.valueLength, r.outputLength});
            if (r.value == nullptr || r.valueLength != 8) return BadArgument(h, at, "value not an 8-byte double");
            if (r.outputLength < 0 || (r.output == nullptr && r.outputLength > 0)) {
                return BadArgument(h, at, "bad output buffer");
            }
            if (r.format != vak::kFormatBest) return BadArgument(h, at, "format code " + std::to_string(r.format));
            // FormatBest would clamp a width outside 1 to 32; the entry refuses it instead.
            if (r.width < 1 || r.width > 32) return BadArgument(h, at, "width " + std::to_string(r.width));
            double value;
            std::memcpy(&value, r.value, 8);
            // The text must fit both the width and the buffer. With width 6 and a buffer of 10,
            // 123.456 becomes 123.46 behind 4 blanks.
            const int32_t room = std::min(r.width, r.outputLength);
            // The width is at least 1, so this means an empty buffer, which may be null.
            // FormatBest would turn 0 into a width of 1 and the padding below would go negative.
            if (room == 0) return 0;
            std::string text = FormatBest(value, room);
            // Cannot underflow: FormatBest returns at most room characters, and room is at most
            // outputLength.
            const size_t pad = static_cast<size_t>(r.outputLength) - text.size();
            std::memset(r.output, ' ', pad);
            std::memcpy(r.output + pad, text.data(), text.size());
            return 0;
        });
    }

    // Fills the caller's record with type, length and the address of the live variable, so the
    // caller reads and writes the value in place. The record is written only on success.
    static int32_t StepVariable(const char* name, int32_t len, vak::StepVariable* record) {
        constexpr EntryAt at = vak::kEntryStepVarFind;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            const bool ok = record != nullptr && len >= 0 && (name != nullptr || len == 0);
            std::string_view text(ok && name ? name : "", ok ? static_cast<size_t>(len) : 0);
            TraceCall(h, at, {len, I(record), 0, 0}, std::string(text.substr(0, 80)));
            if (!ok) return BadArgument(h, at, "null name or record, or negative length");
            StepVariables::Variable* v = h->serviceState().steps.Find(text);
            if (v == nullptr) {
                h->SetStatusInserts({Capped(text)});
                return kStatusStepVarMissing;
            }
            vak::StepVariable out{};
            out.type = v->type;
            out.length = v->length;
            // A numeric variable gives the address of its double, a character variable that of its
            // CharValue and not of the text itself. Both end when the variable is removed or
            // replaced.
            out.storage = v->type == vak::kVarNumeric ? static_cast<void*>(&v->number) : static_cast<void*>(&v->chars);
            std::memcpy(record, &out, sizeof out);
            return 0;
        });
    }

    // Gives the handle that Assign, Get and Release compare with. It belongs to the host's service
    // state, so the task is only checked and does not change the answer.
    static void* Scope(void* task) {
        constexpr EntryAt at = vak::kEntryNameScope;
        return RunEntry<void*>(at, nullptr, [&](Host* h) -> void* {
            TraceCall(h, at, {I(task), 0, 0, 0});
            if (task == nullptr || h->FindTask(task) == nullptr) {
                h->Error(EntryName(at) + ": not a task context " + Ptr(task));
            }
            return h->serviceState().scope();
        });
    }

    // Returns the status of the assignment and explains a failure in message256; after a success
    // the buffer is left untouched. kind is traced but has no effect.
    static int32_t Assign(void* scope, const char* name, int32_t len, const char* value, int32_t valueLen,
                          int32_t kind, char* message256) {
        constexpr EntryAt at = vak::kEntryNameAssign;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            const bool ok = len >= 0 && (name != nullptr || len == 0) && valueLen >= 0 &&
                            (value != nullptr || valueLen == 0) && message256 != nullptr;
            std::string_view n(ok && name ? name : "", ok ? static_cast<size_t>(len) : 0);
            std::string_view v(ok && value ? value : "", ok ? static_cast<size_t>(valueLen) : 0);
            TraceCall(h, at, {I(scope), len, valueLen, kind}, std::string(n.substr(0, 80)));
            if (!ok) {
                h->Error(EntryName(at) + ": null text or message buffer, or negative length");
                // message256 may be the null argument that made the call bad; WriteMessage then
                // does nothing.
                WriteMessage(message256, "Bad arguments to the named-variable assignment.");
                return kNamedFailed;
            }
            if (scope != h->serviceState().scope()) {
                h->Error(EntryName(at) + ": not a named-variable scope " + Ptr(scope));
                WriteMessage(message256, "Unknown named-variable scope.");
                return kNamedFailed;
            }
            std::string message;
            int32_t status = h->serviceState().named.Assign(n, v, &message);
            if (status != 0) WriteMessage(message256, message);
            return status;
        });
    }

    // Hands out a copy of the value that the caller must give back through Release. Both outputs
    // are cleared once the arguments are known to be usable, so a later failure leaves a null
    // value of length 0.
    static int32_t Get(void* scope, const char* name, int32_t len, char** outValue, int32_t* outLen, int32_t kind,
                       char* message256) {
        constexpr EntryAt at = vak::kEntryNameValue;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            const bool ok = len >= 0 && (name != nullptr || len == 0) && outValue != nullptr && outLen != nullptr &&
                            message256 != nullptr;
            std::string_view n(ok && name ? name : "", ok ? static_cast<size_t>(len) : 0);
            TraceCall(h, at, {I(scope), len, kind, 0}, std::string(n.substr(0, 80)));
            if (!ok) {
                h->Error(EntryName(at) + ": null text, output or message buffer, or negative length");
                WriteMessage(message256, "Bad arguments to the named-variable value service.");
                return kNamedFailed;
            }
            *outValue = nullptr;
            *outLen = 0;
            if (scope != h->serviceState().scope()) {
                h->Error(EntryName(at) + ": not a named-variable scope " + Ptr(scope));
                WriteMessage(message256, "Unknown named-variable scope.");
                return kNamedFailed;
            }
            std::string text, message;
            int32_t status = h->serviceState().named.Fetch(n, &text, &message);
            if (status != 0) {
                WriteMessage(message256, message);
                return status;
            }
            // The copy is separate from the variable: assigning or removing the variable later
            // does not change the text the caller holds.
            auto held = std::make_unique<NamedValue>();
            held->name = Key(n);
            held->bytes.assign(text.begin(), text.end());
            // The terminator gives even an empty value a real address, which is also its key. It
            // is not counted in *outLen: an empty value has length 0 and 1 byte held.
            held->bytes.push_back('\0');
            char* address = held->bytes.data();
            h->TrackHandle(address, "named value " + held->name);
            // Moves only the owning pointer. The buffer stays where it is, so address remains
            // valid as key and as the caller's text.
            h->serviceState().values[address] = std::move(held);
            *outValue = address;
            *outLen = static_cast<int32_t>(text.size());
            return 0;
        });
    }

    static void Release(void* scope, void* value) {
        constexpr EntryAt at = vak::kEntryNameValueRelease;
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(scope), I(value), 0, 0});
            // A wrong scope is reported, but the value is still released.
            if (scope != h->serviceState().scope()) {
                h->Error(EntryName(at) + ": not a named-variable scope " + Ptr(scope));
            }
            // Releasing null does nothing, which suits the null that a failed Get leaves behind.
            if (value == nullptr) return;
            auto& values = h->serviceState().values;
            auto it = values.find(value);
            // Also catches a second release of the same value, since the first one took its
            // address out of the map.
            if (it == values.end()) {
                h->Error(EntryName(at) + ": not a value the host handed out " + Ptr(value));
                return;
            }
            h->UntrackHandle(value);
            // Frees the text, so the caller's pointer is invalid from here on.
            values.erase(it);
        });
    }
};

}  // namespace

Host::ServiceState& Host::serviceState() {
    // Created on first use. call_once lets one thread build the state while others wait, so all
    // callers share one set of variables, open catalogs and handed-out values.
    std::call_once(servicesOnce_, [this] { services_ = std::make_shared<ServiceState>(); });
    return *services_;
}

// Only connects entries to their functions; the service state they share is not created until one
// of them asks for it.
void Host::BuildServices() {
    InstallEntry<vak::kEntryMemberLookup>(vectors_, &MemberEntries::Lookup);
    InstallEntry<vak::kEntryCatalogOpen>(vectors_, &CatalogEntries::Open);
    InstallEntry<vak::kEntryEntryLookup>(vectors_, &CatalogEntries::Lookup);
    InstallEntry<vak::kEntryEntryRename>(vectors_, &CatalogEntries::Rename);
    InstallEntry<vak::kEntryEntryAttribute>(vectors_, &CatalogEntries::SetAttribute);
    InstallEntry<vak::kEntryCatalogClose>(vectors_, &CatalogEntries::Close);
    InstallEntry<vak::kEntryFormatNum>(vectors_, &VariableEntries::FormatNumber);
    InstallEntry<vak::kEntryCheckName>(vectors_, &VariableEntries::Check);
    InstallEntry<vak::kEntryStepVarFind>(vectors_, &VariableEntries::StepVariable);
    InstallEntry<vak::kEntryNameScope>(vectors_, &VariableEntries::Scope);
    InstallEntry<vak::kEntryNameValueRelease>(vectors_, &VariableEntries::Release);
    InstallEntry<vak::kEntryNameAssign>(vectors_, &VariableEntries::Assign);
    InstallEntry<vak::kEntryNameValue>(vectors_, &VariableEntries::Get);
}

}  // namespace vh
