// vh_library.cpp - libraries: directories assigned to library references,
// the WORK library of the session, and the vector 48 entries that list,
// look up, open, assign and clear them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/core/vh_internal.h"
#include "host/dataset/vh_engine_internal.h"
#include "host/dataset/vh_libraries.h"
#include "host/dataset/vh_names.h"

namespace vh {
namespace fs = std::filesystem;

namespace {

// Returned by Next and NextMember once the iterator has passed the last entry. It is positive,
// whereas the failure statuses below have the top bit set and so are negative as int32_t.
constexpr int32_t kEndOfList = 0x801;
constexpr int32_t kStatusNotAssigned = static_cast<int32_t>(0x80403806u);
constexpr int32_t kStatusNoLibrary = static_cast<int32_t>(0x80003870u);
constexpr int32_t kStatusBadLibref = static_cast<int32_t>(0x80003871u);
constexpr int32_t kStatusBadEngine = static_cast<int32_t>(0x80003872u);
constexpr int32_t kStatusWorkLibref = static_cast<int32_t>(0x80003873u);
constexpr int32_t kStatusBadOption = static_cast<int32_t>(0x80001017u);
constexpr int32_t kStatusBadName = static_cast<int32_t>(0x80003874u);

// Library record offsets (256 bytes).
constexpr size_t kRecordPath = 16;
// The path is stored as a raw pointer at 16 with its length here. Describe and NextMember write
// both fields with memcpy, since the record is handled as plain bytes with no alignment
// guaranteed.
constexpr size_t kRecordPathLength = 32;
constexpr size_t kRecordFlags = 36;
constexpr size_t kRecordMembers = 56;

// Reads exactly eight bytes, so lib8 must point at a full blank-padded field and needs no
// terminator. The result keeps its padding: "abc     " becomes "ABC     ", and callers trim it
// where they need the bare name.
std::string Field8(const char* lib8) {
    std::string s(lib8, 8);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Removes blanks at the end only; a string of nothing but blanks becomes empty, which Lookup and
// Assign rely on to recognise a missing name or path.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A name as the library table keys it: upper case, no trailing blanks.
std::string Key(std::string_view text) {
    // Each access to the table goes through the same folding, so "abc", "ABC" and the padded field
    // "ABC     " all reach one entry. The cast to unsigned char is required because toupper is
    // undefined for negative char values.
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Trimmed(std::move(s));
}

// Expects a name already passed through Key, because a trailing blank would fail the character
// test. "_PH10000" passes with exactly 8 characters; "1ABC" fails on its first character and an
// empty name fails at once.
bool ValidLibref(const std::string& name) {
    if (name.empty() || name.size() > 8) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Splits a parenthesised list of paths: blanks or commas between entries,
// each entry quoted (either quote; a doubled quote stands for one) or bare.
std::vector<std::string> PathList(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // The opening parenthesis is optional, so a bare sequence of paths is split the same way. For
    // example ('/a b' "c",d) gives three entries: /a b, c and d.
    if (i < text.size() && text[i] == '(') ++i;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == ',') {
            ++i;
            continue;
        }
        // Text after the closing parenthesis is ignored. A parenthesis inside quotes never gets
        // here, because the quoted branch consumes it.
        if (c == ')') break;
        std::string entry;
        if (c == '\'' || c == '"') {
            ++i;
            while (i < text.size()) {
                // A quote of the opening kind either is doubled, and then adds one quote to the
                // entry, or ends it. The other kind of quote is ordinary text. If the closing
                // quote is absent, the entry runs to the end of the text.
                if (text[i] == c) {
                    if (i + 1 < text.size() && text[i + 1] == c) {
                        entry += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += text[i++];
            }
        } else {
            while (i < text.size() && text[i] != ' ' && text[i] != ',' && text[i] != ')') entry += text[i++];
        }
        // An empty quoted entry is still added to the list, so that Libraries::Assign refuses the
        // whole list instead of silently dropping a member.
        out.push_back(Trimmed(std::move(entry)));
    }
    return out;
}

// The paths of a concatenation as LIBNAME takes them back: each quoted, a
// quote inside doubled, in parentheses.
std::string ParenthesisedList(const std::vector<std::string>& paths) {
    // The inverse of PathList: /a and /b'c become ('/a' '/b''c'), which PathList splits back into
    // the same two paths.
    std::string out = "(";
    for (const std::string& p : paths) {
        // The string starts with the parenthesis, so a size above 1 means that an entry has
        // already been written and a separating blank is due.
        if (out.size() > 1) out += ' ';
        out += '\'';
        for (char c : p) {
            if (c == '\'') out += '\'';
            out += c;
        }
        out += '\'';
    }
    return out + ")";
}

// Removes the quotes only when the first and last characters are the same quote; other text comes
// back unchanged. Doubled quotes inside become one: 'a''b' gives a'b.
std::string Unquoted(std::string_view text) {
    if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"') && text.back() == text[0]) {
        std::string out;
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            out += text[i];
            // Skips the second quote of a pair. The bound i + 2 keeps the closing quote from being
            // taken as the second half of a pair.
            if (text[i] == text[0] && i + 2 < text.size() && text[i + 1] == text[0]) ++i;
        }
        return out;
    }
    return std::string(text);
}

}  // namespace

// ---- the host's side ------------------------------------------------------------

Libraries::Libraries(Host* host) : host_(host) {}

// Defined here and not in the header, because destroying the unique_ptr members needs the complete
// LibraryHandle and Scanner types, which the header only declares. It does not delete the WORK
// directory; RemoveWorkDirectory does that.
Libraries::~Libraries() = default;

// The path is cached, so repeated calls return the same directory. If no directory could be
// created the string stays empty, and the next call tries again.
const std::string& Libraries::WorkDirectory() {
    if (!workDir_.empty()) return workDir_;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = fs::current_path(ec);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The process id separates processes, and the low 24 bits of the host's address help to
        // separate hosts within one process. The attempt number gets past names that are already
        // taken, for instance by a directory left from an earlier run.
        fs::path dir = base / ("vakhost-work-" + std::to_string(ProcessId()) + "-" +
                               std::to_string(reinterpret_cast<uintptr_t>(host_) & 0xFFFFFF) + "-" +
                               std::to_string(attempt));
        if (fs::create_directory(dir, ec)) {  // false when it exists: never share one
            workDir_ = Utf8(dir);
            break;
        }
    }
    return workDir_;
}

// Deletes the directory with everything in it and ignores errors. Clearing workDir_ means that a
// later WorkDirectory call makes a new directory instead of returning the removed one.
void Libraries::RemoveWorkDirectory() {
    if (workDir_.empty()) return;
    std::error_code ec;
    fs::remove_all(FsPath(workDir_), ec);
    workDir_.clear();
}

// Checks the name, the engine and then each path before it touches the table, so a refused call
// leaves an earlier assignment of the same name as it was. WORK cannot be reassigned.
int32_t Libraries::Assign(std::string_view libref, const std::vector<std::string>& paths,
                          std::string_view engine) {
    std::string name = Key(libref);
    // The length test is on the text as given, before blanks are trimmed, so the caller passes at
    // most eight characters, padding included.
    if (libref.size() > 8 || !ValidLibref(name)) return kStatusBadLibref;
    if (name == "WORK") return kStatusWorkLibref;
    std::string eng = Key(engine);
    // A blank engine field trims to the empty string and means the default; the only engine that
    // can be named is VAK, in either case.
    if (!eng.empty() && eng != "VAK") return kStatusBadEngine;
    // Paths often come from blank-padded character values: trailing blanks
    // never reach the file system.
    std::vector<std::string> trimmed;
    for (const std::string& p : paths) trimmed.push_back(Trimmed(p));
    if (trimmed.empty()) return kStatusNoLibrary;
    // One bad path refuses the whole concatenation. With an error_code, is_directory answers false
    // for a path it cannot examine instead of throwing.
    for (const std::string& p : trimmed) {
        std::error_code ec;
        if (p.empty() || !fs::is_directory(FsPath(p), ec)) return kStatusNoLibrary;
    }
    // Replaces an existing entry completely, so the new paths are not appended to the old ones.
    libraries_[name] = Library{trimmed, trimmed.size() > 1};
    return 0;
}

// Removes the table entry only. Handles in open_ stay valid until they are closed, and the
// directories on disk are not touched.
int32_t Libraries::Clear(std::string_view libref) {
    std::string name = Key(libref);
    if (name == "WORK") return kStatusWorkLibref;
    return libraries_.erase(name) ? 0 : kStatusNotAssigned;
}

std::vector<std::string> Libraries::Paths(std::string_view libref) {
    std::string name = Key(libref);
    // Asking for WORK creates its directory if there is none yet, so this lookup can change the
    // file system. The result always has one element, an empty string if the directory could not
    // be made.
    if (name == "WORK") return {WorkDirectory()};
    auto it = libraries_.find(name);
    return it == libraries_.end() ? std::vector<std::string>{} : it->second.paths;
}

std::vector<std::string> Libraries::Names() const {
    std::vector<std::string> names{"WORK"};
    for (const auto& [name, lib] : libraries_) names.push_back(name);
    // The map is already in order, but WORK was put in front of it; sorting moves WORK to its
    // place. Next depends on this fixed order for its positions.
    std::sort(names.begin(), names.end());
    return names;
}

void* Libraries::Open(std::unique_ptr<LibraryHandle> library) {
    // The address is taken before the move, because the pointer is empty afterwards. The map owns
    // the object and the module holds only the address.
    void* key = library.get();
    open_[key] = std::move(library);
    return key;
}

// Destroys the LibraryHandle, so the address must not be used afterwards. An address that is not
// in the map is ignored.
void Libraries::Close(const void* library) { open_.erase(library); }

void* Libraries::AddScanner(std::unique_ptr<Scanner> scanner) {
    void* key = scanner.get();
    scanners_[key] = std::move(scanner);
    return key;
}

// Compares addresses without dereferencing the argument, so a stale or foreign pointer simply
// gives null.
Scanner* Libraries::FindScanner(const void* scanner) const {
    auto it = scanners_.find(scanner);
    return it == scanners_.end() ? nullptr : it->second.get();
}

void Libraries::RemoveScanner(const void* scanner) { scanners_.erase(scanner); }

// The host's own interface.
const std::string& Host::WorkDirectory() { return libraries_->WorkDirectory(); }
void Host::RemoveWorkDirectory() { libraries_->RemoveWorkDirectory(); }
int32_t Host::AssignLibrary(std::string_view libref, const std::vector<std::string>& paths, std::string_view engine) {
    return libraries_->Assign(libref, paths, engine);
}
int32_t Host::ClearLibrary(std::string_view libref) { return libraries_->Clear(libref); }
std::vector<std::string> Host::LibraryPaths(std::string_view libref) { return libraries_->Paths(libref); }
std::vector<std::string> Host::LibraryNames() const { return libraries_->Names(); }

// ---- vector 48 entries -----------------------------------------------------------

struct LibraryEntries {
    // Common start of the vector 48 entries. Null means that no host is active, and the entry then
    // answers kStatusBadArgument. A wrong service handle is reported as an error but is not turned
    // into a null result here.
    static Host* Enter(const EntryAt& at, void* handle, const char* what) {
        Host* h = ActiveHost();
        if (h == nullptr) return nullptr;
        if (handle != h->serviceHandle())
            h->Error(EntryName(at) + ": not the service handle (" + what + ")");
        return h;
    }

    // Fills the record's path fields for a library; the text lives in the host.
    static void Describe(Host* h, const std::string& name, uint8_t* record) {
        std::vector<std::string> paths = h->LibraryPaths(name);
        // Map elements do not move when others are added, so the pointer placed in the record
        // survives calls for other libraries. Describing the same name again rewrites this string,
        // and an earlier record's pointer may then be stale.
        std::string& shown = h->libraries().Text(name);
        // One path is shown as it is; several are shown as a quoted list, such as ('/a' '/b'). An
        // empty text is handed out as a null pointer with length 0.
        shown = paths.size() == 1 ? paths[0] : paths.empty() ? std::string() : ParenthesisedList(paths);
        const char* text = shown.empty() ? nullptr : shown.data();
        int32_t len = static_cast<int32_t>(shown.size());
        std::memcpy(record + kRecordPath, &text, sizeof text);
        std::memcpy(record + kRecordPathLength, &len, 4);
        // Only the lowest bit, which marks a concatenation, is changed; the other flag bits belong
        // to the caller and are kept.
        record[kRecordFlags] = static_cast<uint8_t>((record[kRecordFlags] & ~1u) | (paths.size() > 1 ? 1u : 0u));
        // The count is filled in for concatenations only: three directories give 3, a single
        // directory gives 0.
        uint32_t members = paths.size() > 1 ? static_cast<uint32_t>(paths.size()) : 0;
        std::memcpy(record + kRecordMembers, &members, 4);
    }

    // The record is both input and output: its first eight bytes name the library, and the path,
    // flag and member fields are filled in on success. When the library is not assigned, those
    // fields are left alone.
    static int32_t Lookup(void* handle, void* record) {
        constexpr EntryAt at = vak::kEntryLibraryLookup;
        Host* host = Enter(at, handle, "library lookup");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            if (record == nullptr) {
                h->Error(EntryName(at) + ": null record");
                return kStatusBadArgument;
            }
            auto* r = static_cast<uint8_t*>(record);
            std::string name = Field8(reinterpret_cast<const char*>(r));
            TraceCall(h, at, {I(handle), I(record), 0, 0}, name);
            // A blank reference means WORK, and the name is written back so that the caller sees
            // which library was described.
            if (Trimmed(name).empty()) {
                name = "WORK    ";
                std::memcpy(r, name.data(), 8);
            }
            if (h->LibraryPaths(name).empty()) {
                h->SetStatusInserts({Trimmed(name)});
                return kStatusNotAssigned;
            }
            Describe(h, Trimmed(name), r);
            return 0;
        });
    }

    // The iterator is a plain index into the sorted names and starts at 0. With ABC and WORK, the
    // calls give ABC, WORK, then kEndOfList. The list is rebuilt on each call, so an assign or
    // clear during the walk can make it skip or repeat a name.
    static int32_t Next(void* handle, uint64_t* iterator, void* record) {
        constexpr EntryAt at = vak::kEntryLibraryNext;
        Host* host = Enter(at, handle, "next library");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), iterator ? static_cast<int64_t>(*iterator) : -1, I(record), 0});
            if (iterator == nullptr || record == nullptr) {
                h->Error(EntryName(at) + ": null iterator or record");
                return kStatusBadArgument;
            }
            std::vector<std::string> names = h->LibraryNames();
            if (*iterator >= names.size()) return kEndOfList;
            const std::string& name = names[static_cast<size_t>((*iterator)++)];
            auto* r = static_cast<uint8_t*>(record);
            // Names in the table passed ValidLibref and have at most 8 characters, so the copy
            // fits the field and the blanks pad the rest.
            std::memset(r, ' ', 8);
            std::memcpy(r, name.data(), name.size());
            Describe(h, name, r);
            return 0;
        });
    }

    // Walks the directories of the library named in the record's first eight bytes. A library that
    // is not assigned has no paths, so the walk ends at once with kEndOfList and not with an
    // error.
    static int32_t NextMember(void* handle, uint64_t* iterator, void* record) {
        constexpr EntryAt at = vak::kEntryLibraryNextMember;
        Host* host = Enter(at, handle, "next member");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), iterator ? static_cast<int64_t>(*iterator) : -1, I(record), 0});
            if (iterator == nullptr || record == nullptr) {
                h->Error(EntryName(at) + ": null iterator or record");
                return kStatusBadArgument;
            }
            auto* r = static_cast<uint8_t*>(record);
            std::vector<std::string> paths = h->LibraryPaths(Field8(reinterpret_cast<const char*>(r)));
            if (*iterator >= paths.size()) return kEndOfList;
            // Members are numbered from 1; the record keeps the concatenation's reference.
            std::string& shown = h->libraries().Text("#member");
            // The text is shared by all such walks, so each call overwrites the path from the one
            // before, and a caller that needs it longer must copy it. '#' cannot occur in a
            // libref, so this key never collides with the texts of Describe. After the increment
            // the iterator equals the member number that Open expects.
            shown = paths[static_cast<size_t>((*iterator)++)];
            const char* text = shown.data();
            int32_t len = static_cast<int32_t>(shown.size());
            std::memcpy(r + kRecordPath, &text, sizeof text);
            std::memcpy(r + kRecordPathLength, &len, 4);
            return 0;
        });
    }

    static int32_t Open(void* handle, const char* lib8, void** out, int64_t member) {
        constexpr EntryAt at = vak::kEntryLibraryOpen;
        Host* host = Enter(at, handle, "open library");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string name = lib8 ? Field8(lib8) : std::string();
            TraceCall(h, at, {I(handle), I(out), member, 0}, name);
            if (lib8 == nullptr || out == nullptr) {
                h->Error(EntryName(at) + ": null library reference or output");
                return kStatusBadArgument;
            }
            *out = nullptr;
            std::vector<std::string> paths = h->LibraryPaths(name);
            if (paths.empty()) {
                h->SetStatusInserts({Trimmed(name)});
                return kStatusNotAssigned;
            }
            // Member 0 is the library as a whole; n is the n-th of a concatenation.
            if (member < 0 || static_cast<uint64_t>(member) > paths.size()) {
                h->SetStatusInserts({"member " + std::to_string(member) + " of " + Trimmed(name)});
                return kStatusNoLibrary;
            }
            // For the library as a whole only the first directory is probed; the others are not
            // checked here.
            const std::string& path = member == 0 ? paths[0] : paths[static_cast<size_t>(member - 1)];
            std::error_code ec;
            // Constructing the iterator opens the directory, so one that was deleted or became
            // unreadable after the assignment is caught here, before a handle exists.
            fs::directory_iterator probe(FsPath(path), ec);  // can it be read at all?
            if (ec) {
                h->SetStatusInserts({path});
                return kStatusNoLibrary;
            }
            *out = h->libraries().Open(std::make_unique<LibraryHandle>(LibraryHandle{name, member}));
            // Close undoes both steps: it removes the handle from the tracking and from the table
            // of open libraries.
            h->TrackHandle(*out, "library " + Trimmed(name));
            return 0;
        });
    }

    static int32_t Close(void* handle, const char* lib8, void* library, int64_t member) {
        constexpr EntryAt at = vak::kEntryLibraryClose;
        Host* host = Enter(at, handle, "close library");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), I(library), member, 0}, lib8 ? Field8(lib8) : "(null)");
            // The handle is looked up by address before anything else is done with it, so closing
            // the same library twice is reported instead of freeing it twice. The reference and
            // member arguments are used for the trace only.
            if (library == nullptr || !h->libraries().IsOpen(library)) {
                h->Error(EntryName(at) + ": not an open library " + Ptr(library));
                return kStatusBadArgument;
            }
            h->UntrackHandle(library);
            h->libraries().Close(library);
            return 0;
        });
    }

    static int32_t Clear(void* handle, const char* lib8) {
        constexpr EntryAt at = vak::kEntryLibraryClear;
        Host* host = Enter(at, handle, "clear library");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string name = lib8 ? Field8(lib8) : std::string();
            TraceCall(h, at, {I(handle), 0, 0, 0}, name);
            if (lib8 == nullptr) {
                h->Error(EntryName(at) + ": null library reference");
                return kStatusBadArgument;
            }
            int32_t status = h->ClearLibrary(name);
            // Only the not-assigned status gets the name as an insert; an attempt to clear WORK
            // returns its own status without one.
            if (status == kStatusNotAssigned) h->SetStatusInserts({Trimmed(name)});
            return status;
        });
    }

    // Options of an assignment, from the option scanner: ACCESS=READONLY is
    // the one the stand-in host knows.
    static int32_t ReadOptions(Host* h, void* scanner) {
        Scanner* s = Scanner::From(h, scanner);
        if (s == nullptr) return kStatusBadArgument;
        const ScannerToken* first = s->Current();
        // A scanner that has not moved yet stands on its start token, which is not an option; one
        // that is already inside the text is read from where it stands.
        if (first->kind == kScanStart) first = s->Advance();
        for (const ScannerToken* t = first; t->kind != kScanEnd; t = s->Advance()) {
            std::string word = s->Upper(*t);
            if (word == "ACCESS" && Scanner::TextOf(s->Peek(1)) == "=" && Scanner::Upper(s->Peek(2)) == "READONLY") {
                // Two steps move from ACCESS over the equals sign to READONLY, and the loop's own
                // step then leaves the option. Peek(1) and Peek(2) did not move the scanner, so an
                // incomplete option is reported at its first word.
                s->Advance();
                s->Advance();
                continue;
            }
            // The first insert is the token length as four raw bytes, not as digits; the second is
            // the token text, cut by that length because it is not treated as terminated.
            std::string length(4, '\0');
            int32_t len = t->length;
            std::memcpy(length.data(), &len, 4);
            h->SetStatusInserts({length, std::string(t->text, t->length)});
            return kStatusBadOption;
        }
        return 0;
    }

    // Decodes the module's fixed-width and counted arguments and hands them to the host. A null
    // path is accepted with length 0, but the empty path is then refused with kStatusNoLibrary.
    static int32_t Assign(void* handle, const char* lib8, const char* engine8, const char* path, int32_t len,
                          int32_t parenFlag, void* scanner) {
        constexpr EntryAt at = vak::kEntryLibraryAssign;
        Host* host = Enter(at, handle, "assign library");
        if (host == nullptr) return kStatusBadArgument;
        return GuardEntry(host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string name = lib8 ? Field8(lib8) : std::string();
            std::string text = path != nullptr && len > 0 ? Trimmed(std::string(path, static_cast<size_t>(len))) : "";
            TraceCall(h, at, {I(handle), len, parenFlag, I(scanner)}, name + "|" + text);
            if (lib8 == nullptr || engine8 == nullptr || len < 0 || (path == nullptr && len > 0)) {
                h->Error(EntryName(at) + ": bad arguments");
                return kStatusBadArgument;
            }
            // Options are checked before the assignment, so an unknown one leaves the library
            // table unchanged.
            if (scanner != nullptr) {
                if (int32_t status = ReadOptions(h, scanner); status != 0) return status;
            }
            std::vector<std::string> paths = parenFlag ? PathList(text) : std::vector<std::string>{Unquoted(text)};
            // The engine field is read as exactly eight bytes and needs no terminator.
            int32_t status = h->AssignLibrary(Trimmed(name), paths, std::string(engine8, 8));
            // The insert is the whole path text as given, even when just one directory of a list
            // was refused.
            if (status == kStatusNoLibrary) h->SetStatusInserts({text});
            return status;
        });
    }
};

// ---- names (vector 39 entry 182) ---------------------------------------------

// The library of a physical name's directory: one hidden reference per
// directory, made on first use.
std::string Libraries::Physical(const std::string& directory) {
    // Directories are compared as text, so two spellings of one directory, such as a relative and
    // an absolute path, get separate references.
    for (const auto& [name, lib] : libraries_)
        if (name.rfind("_PH", 0) == 0 && lib.paths.size() == 1 && lib.paths[0] == directory) return name;
    // Five digits after _PH make exactly the 8 characters a libref may have. The first free number
    // is used; if Assign refuses the directory the search stops, since another number would not
    // help.
    for (int32_t k = 10000; k < 100000; ++k) {
        std::string name = "_PH" + std::to_string(k);
        if (!libraries_.count(name)) return Assign(name, {directory}) == 0 ? name : std::string();
    }
    return {};
}

struct NameEntries {
    static std::string Physical(Host& h, const std::string& directory) { return h.libraries().Physical(directory); }

    static void Fill(vak::NamePart* part, const std::string& text) {
        part->length = static_cast<int16_t>(text.size());
        // The buffer is blank-filled first so that nothing from an earlier name remains, and the
        // copy is limited to the buffer's size.
        std::memset(part->text, ' ', sizeof part->text);
        std::memcpy(part->text, text.data(), std::min(text.size(), sizeof part->text));
    }

    // Splits a name into two or four caller-supplied buffers. A name given as a file path is first
    // turned into a library reference and a member, which may add an entry to the library table.
    static int32_t Parse(int32_t kind, const char* text, int32_t len, int32_t* count, int32_t nparts,
                         vak::NamePart* p1, vak::NamePart* p2, vak::NamePart* p3, vak::NamePart* p4) {
        constexpr EntryAt at = vak::kEntryParseName;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string_view name(text ? text : "", text && len > 0 ? static_cast<size_t>(len) : 0);
            TraceCall(h, at, {kind, len, nparts, 0}, std::string(name.substr(0, 80)));
            vak::NamePart* parts[4] = {p1, p2, p3, p4};
            if (count == nullptr || len < 0 || (text == nullptr && len > 0) || (nparts != 2 && nparts != 4) ||
                !p1 || !p2 || (nparts == 4 && (!p3 || !p4))) {
                h->Error(EntryName(at) + ": bad arguments");
                return kStatusBadArgument;
            }
            *count = 0;
            names::ParsedName parsed;
            names::NameError error;
            if (!names::ParseName(name, &parsed, &error)) {
                // The parser's offset counts from 0, while the message counts columns from 1.
                h->SetStatusInserts({error.message + " at column " + std::to_string(error.offset + 1)});
                return kStatusBadName;
            }
            if (parsed.physical) {
                fs::path path = FsPath(parsed.path);
                // The member is the file name without its extension, in upper case. /data/sales.x
                // gives SALES in the library of /data, so the parts become _PH10000 and SALES if
                // that is the first such reference.
                std::string member = Key(Utf8(path.stem()));
                names::ParsedName check;
                // The file name is parsed again as a name of its own: characters that a member
                // name may not have, or a result of several parts, refuse it before a hidden
                // library is assigned.
                if (!names::ParseName(member, &check, &error) || check.parts.size() != 1) {
                    h->SetStatusInserts({"the file name of " + parsed.path + " is not a member name"});
                    return kStatusBadName;
                }
                // A file name without a directory belongs to the current directory, written as a
                // dot.
                std::string library = h->libraries().Physical(Utf8(path.has_parent_path() ? path.parent_path() : fs::path(".")));
                if (library.empty()) {
                    h->SetStatusInserts({parsed.path});
                    return kStatusNoLibrary;
                }
                parsed.parts = {library, check.parts[0]};
            }
            const int32_t n = static_cast<int32_t>(parsed.parts.size());
            if (n > nparts) {
                h->SetStatusInserts({"more than " + std::to_string(nparts) + " parts"});
                return kStatusBadName;
            }
            // Where the parts go: with two buffers a one-part name fills the
            // second; with four, one or two parts fill the third and fourth.
            int32_t first = 0;
            // With two buffers, A fills the second and A.B fills both. With four, A goes to the
            // third, A.B to the third and fourth, and three or more parts start at the first.
            // Buffers that receive no part are not written. The count returned is the number of
            // parts in the name, so it stays 1 even when WORK is filled in.
            if (nparts == 2 && n == 1) first = 1;
            if (nparts == 4 && n <= 2) first = 2;
            for (int32_t k = 0; k < n; ++k) Fill(parts[first + k], parsed.parts[static_cast<size_t>(k)]);
            // A one-part name means a member of WORK: the first buffer says so.
            if (nparts == 2 && n == 1) Fill(parts[0], "WORK");
            *count = n;
            return 0;
        });
    }
};

namespace engine {
// Gives engine code the same hidden references that name parsing uses, so both see one library for
// one directory text.
std::string PhysicalLibraryOf(Host& h, const std::string& directory) { return NameEntries::Physical(h, directory); }
}  // namespace engine

// Puts the entries into the host's vectors, where the module finds them. The first belongs to
// vector 39, the others to vector 48.
void Host::BuildLibraries() {
    InstallEntry<vak::kEntryParseName>(vectors_, &NameEntries::Parse);
    InstallEntry<vak::kEntryLibraryLookup>(vectors_, &LibraryEntries::Lookup);
    InstallEntry<vak::kEntryLibraryClose>(vectors_, &LibraryEntries::Close);
    InstallEntry<vak::kEntryLibraryOpen>(vectors_, &LibraryEntries::Open);
    InstallEntry<vak::kEntryLibraryClear>(vectors_, &LibraryEntries::Clear);
    InstallEntry<vak::kEntryLibraryNextMember>(vectors_, &LibraryEntries::NextMember);
    InstallEntry<vak::kEntryLibraryAssign>(vectors_, &LibraryEntries::Assign);
    InstallEntry<vak::kEntryLibraryNext>(vectors_, &LibraryEntries::Next);
}

}  // namespace vh
