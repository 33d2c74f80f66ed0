// vh_fsadmin.cpp - directory creation, renames, the module list, hexadecimal
// decoding, the password extension and the log stream of the stand-in host.
#include "host/files/vh_fsadmin.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <cerrno>

#include "host/core/vh_internal.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "host/files/vh_file_rooms.h"
#include "host/files/vh_replace.h"
#include "host/os/vh_os.h"

namespace vh {
namespace {

namespace fs = std::filesystem;
using dsfile::MemberType;

// Only blanks go, not tabs or NULs; a text of nothing but blanks becomes empty. The result points
// into the caller's memory, so it lives no longer than that.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// ASCII letters only, whatever the locale: bytes above 0x7F pass unchanged, so UTF-8 text stays
// valid.
std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The one form in which names, types and passwords are compared and stored: "work    " and "WORK"
// both give "WORK". Everything that fills or searches the module set or the password map must go
// through it.
std::string Key(std::string_view text) { return Upper(TrimRight(text)); }

// A short printable copy for the trace.
std::string Brief(std::string_view text) {
    std::string out;
    // At most 120 bytes are copied. Control characters and DEL become dots, so a bad argument
    // cannot break a trace line.
    for (size_t i = 0; i < text.size() && i < 120; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out.push_back(c >= 0x20 && c != 0x7F ? static_cast<char>(c) : '.');
    }
    return out;
}

// A text the module passes with its length; false for a null text with a
// length or a negative length.
bool Text(const char* text, int32_t len, std::string_view* out) {
    // A null text with length 0 passes and gives an empty view. `out` is left as it was on
    // failure.
    if (len < 0 || (text == nullptr && len > 0)) return false;
    *out = len == 0 ? std::string_view() : std::string_view(text, static_cast<size_t>(len));
    return true;
}

// One file or directory name component: what every file system we run on
// accepts, whatever the platform (so a name behaves the same under wine).
bool GoodComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        // The control test has to come before strchr: for a NUL byte strchr would find the list's
        // own terminator. Bytes from 0x80 up pass, so UTF-8 names are accepted.
        if (u < 0x20 || u == 0x7F || std::strchr("/\\<>:\"|?*", c) != nullptr) return false;
    }
    return name.back() != '.';
}

// Looser than GoodComponent, since separators, drive colons and dots belong in a path. Only an
// empty path and control characters are refused.
bool GoodPath(std::string_view path) {
    if (path.empty()) return false;
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

// The status is taken without following links, so a link whose target is gone still counts as
// existing. An error other than a missing name counts as not existing, and the call that follows
// then reports the reason.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Renames without ever replacing the target; false with the reason.
bool RenameNoReplace(const fs::path& from, const fs::path& to, std::string* why, bool* targetExists) {
    *targetExists = false;
    if (os::RenameNoReplace(Utf8(from), Utf8(to))) return true;
    // errno is read straight after the system call, before anything can change it. `why` is filled
    // only when the target is not the cause, so callers look at `targetExists` first.
    if (errno == EEXIST) *targetExists = true;
    else *why = SystemMessage(errno);
    return false;
}

// Spreads each input bit over the whole word. Every step can be undone (a shift folded in by XOR,
// a multiplication by an odd number), so two different inputs never give the same result.
uint64_t Mix(uint64_t k) {
    k ^= k >> 33;
    k *= 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return k;
}

// Overwrites a copy of a password before it goes.
void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as useless
    // just before the string is cleared.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The value 0 to 15 of a digit in either case, or -1. Callers check every digit first, because the
// decoding loops use the result without looking for -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// These words are part of the password map's key, so they must stay the same as the type names
// PasswordKey is given.
const char* TypeName(MemberType t) {
    switch (t) {
    case MemberType::kData:
        return "DATA";
    case MemberType::kView:
        return "VIEW";
    case MemberType::kCatalog:
        return "CATALOG";
    }
    return "";
}

// The member types a rename of this type may find, in order.
std::vector<MemberType> TypesFor(const std::string& type) {
    // A blank type is treated as DATA, which also finds a view, but only when the same directory
    // has no data member of that name. An unknown type gives an empty list, which MemberRename
    // answers as a missing member.
    if (type.empty() || type == "DATA") return {MemberType::kData, MemberType::kView};
    if (type == "VIEW") return {MemberType::kView};
    if (type == "CATALOG") return {MemberType::kCatalog};
    return {};
}

// A file system's reason without the path a member file error starts with.
std::string Why(const dsfile::Error& e, const std::string& path) {
    // rfind with position 0 tests the start of the message only. With path "a/b", the message
    // "a/b: denied" becomes "denied"; the 2 is the length of ": ". An empty message falls back to
    // the status name.
    if (e.message.rfind(path + ": ", 0) == 0) return e.message.substr(path.size() + 2);
    return e.message.empty() ? std::string(dsfile::StatusName(e.status)) : e.message;
}

// The whole record goes into the message insert as bytes. The size is passed explicitly because
// the record may hold NUL bytes, at which a plain C string would end.
std::string Raw(const vak::NameRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

}  // namespace

// ---- state ---------------------------------------------------------------------------

struct Host::AdminState::Extension {
    // The pointer handed to the module is the extension itself, and the module reads the table
    // from its first byte. The array must therefore stay the first member, which the assertion
    // below enforces.
    void* entries[6];  // the table the module calls: 2 release, 4 free
    Host* host;
};
static_assert(offsetof(Host::AdminState::Extension, entries) == 0);

// The module names are in the form Key gives. The salt mixes the clock with this object's address,
// so a hash has meaning only within the state that made it and cannot be stored or compared
// elsewhere.
Host::AdminState::AdminState() : modules{"VAKFNLIB", "VAKHOST"} {
    salt = Mix(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
}

Host::AdminState::~AdminState() {
    // Frees what the module never gave back. The texts were made as char arrays by PasswordText,
    // hence the cast and the array delete.
    for (auto& [key, ext] : extensions) delete ext;
    for (const void* t : texts) delete[] static_cast<const char*>(t);
}

uint64_t Host::AdminState::Hash(std::string_view password) const {
    // Hashing the Key form makes case and trailing blanks irrelevant: "secret  " and "SECRET" give
    // the same hash. The uppercased copy is overwritten before the function returns.
    std::string key = Key(password);
    uint64_t h = 0xCBF29CE484222325ull ^ salt;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    Wipe(key);
    return Mix(h ^ salt);
}

Host::AdminState& FileRooms::admin() {
    // Made on first use, and once only even when several threads arrive together. BuildAdmin makes
    // the first call.
    std::call_once(adminOnce_, [this] { admin_ = std::make_shared<Host::AdminState>(); });
    return *admin_;
}

Host::AdminState& Host::adminState() { return files_->admin(); }

std::string EncodePassword(std::string_view clear) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out(kPasswordMark);
    for (char c : clear) {
        uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ kPasswordKey);
        // Two uppercase digits for each byte, high half first, so the result is the mark plus
        // twice the length of the text. PasswordText reads the pairs in the same order and applies
        // the same XOR again to get the byte back.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// ---- entries -----------------------------------------------------------------------------

struct AdminEntries {
    // 39/237
    static int32_t DirCreate(char* out260, int32_t* outLen, const char* parent, int32_t parentLen,
                             const char* name, int32_t nameLen, const char* dev8, void* task) {
        // All checks run before anything is created: arguments, device, name, parent, length,
        // existence. The full path is returned only after the directory has been made, so on any
        // error the outputs are untouched.
        constexpr EntryAt at = vak::kEntryDirCreate;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string_view p, n;
            const bool ok = Text(parent, parentLen, &p) && Text(name, nameLen, &n);
            TraceCall(h, at, {parentLen, nameLen, I(task), 0},
                      ok ? Brief(p) + "|" + Brief(n) : std::string("(bad)"));
            if (!ok) return BadArgument(h, at, "bad parent or name text");
            // Blank-padded character values: trailing blanks are not part of a name.
            p = TrimRight(p);
            n = TrimRight(n);
            if (out260 == nullptr || outLen == nullptr) return BadArgument(h, at, "null output");
            if (dev8 == nullptr) return BadArgument(h, at, "null device type");
            if (h->FindTask(task) == nullptr) return BadArgument(h, at, "unknown task context " + Ptr(task));
            // The device type is a field of eight bytes without a terminator, compared exactly:
            // "DISK" and four blanks. Lower case or another padding is refused.
            if (std::string_view(dev8, 8) != "DISK    ") {
                h->SetStatusInserts({});
                return kStatusBadDevice;
            }
            if (!GoodComponent(n)) {
                h->SetStatusInserts({std::string(n)});
                return kStatusBadPathName;
            }
            // The "." stands in for an empty parent only in the check and in the message; the
            // directory itself is placed under the current path.
            std::string base = p.empty() ? std::string(".") : std::string(p);
            if (!GoodPath(base)) {
                h->SetStatusInserts({std::string(p)});
                return kStatusBadPathName;
            }
            std::error_code ec;
            // Without a parent the directory goes in the current one, named
            // without a "." in its path.
            fs::path dir = p.empty() ? fs::current_path(ec) : fs::absolute(FsPath(base), ec);
            // `ec` still holds a failure to find the current or absolute path, and must be tested
            // before is_directory overwrites it.
            if (ec || !fs::is_directory(dir, ec)) {
                h->SetStatusInserts({base});
                return kStatusNoParent;
            }
            fs::path target = dir / FsPath(n);
            target.make_preferred();
            std::string full = Utf8(target);
            // The length is checked before the directory is made, so a path too long to return
            // leaves nothing behind on disk. It also bounds the copy into the caller's buffer.
            if (full.size() > static_cast<size_t>(kMaxPathBytes)) {
                h->SetStatusInserts({full});
                return kStatusPathTooLong;
            }
            if (Exists(target)) {
                h->SetStatusInserts({full});
                return kStatusPathExists;
            }
            if (!os::MakeDirectory(full)) {
                // Another process may make the same name after the Exists test above. The caller
                // then gets the same status as if it had been there from the start.
                if (errno == EEXIST) {
                    h->SetStatusInserts({full});
                    return kStatusPathExists;
                }
                // The message is taken before Report runs, since reporting may itself change
                // errno.
                const std::string why = SystemMessage(errno);
                h->Report("ERROR: The directory " + full + " could not be created: " + why + ".");
                h->SetStatusInserts({full, why});
                return kStatusFileSystem;
            }
            // No terminator is written: the caller must use the returned length.
            std::memcpy(out260, full.data(), full.size());
            *outLen = static_cast<int32_t>(full.size());
            return 0;
        });
    }

    // 39/245
    static int32_t FileRename(const char* old, int32_t oldLen, const char* nw, int32_t newLen, void* task) {
        constexpr EntryAt at = vak::kEntryFileRename;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string_view from, to;
            const bool ok = Text(old, oldLen, &from) && Text(nw, newLen, &to);
            TraceCall(h, at, {oldLen, newLen, I(task), 0},
                      ok ? Brief(from) + "|" + Brief(to) : std::string("(bad)"));
            if (!ok) return BadArgument(h, at, "bad old or new text");
            from = TrimRight(from);
            to = TrimRight(to);
            if (h->FindTask(task) == nullptr) return BadArgument(h, at, "unknown task context " + Ptr(task));
            // Both names are checked before the disk is touched, and the insert names the one that
            // failed.
            for (std::string_view t : {from, to}) {
                if (!GoodPath(t)) {
                    h->SetStatusInserts({std::string(t)});
                    return kStatusBadPathName;
                }
            }
            fs::path a = FsPath(from), b = FsPath(to);
            // Tested first so that a missing source gets its own status and not the general file
            // system error. A link that leads nowhere can still be renamed.
            if (!Exists(a)) {
                h->SetStatusInserts({std::string(from)});
                return kStatusNoSuchFile;
            }
            std::string why;
            bool targetExists = false;
            // The target is not tested beforehand: the rename itself refuses an existing one, so a
            // file that appears at the last moment is not overwritten.
            if (RenameNoReplace(a, b, &why, &targetExists)) return 0;
            if (targetExists) {
                h->SetStatusInserts({std::string(to)});
                return kStatusPathExists;
            }
            h->Report("ERROR: " + std::string(from) + " could not be renamed to " + std::string(to) + ": " + why + ".");
            h->SetStatusInserts({std::string(from), why});
            return kStatusFileSystem;
        });
    }

    // 479/14
    static int32_t MemberRename(void* handle, void* oldName, void* newName, void* password, int32_t zero,
                                int32_t generation) {
        // Works in three stages: checks the two name records, finds the first matching member
        // along the library's directories, then checks its password and renames it. A stored
        // password moves to the new name.
        constexpr EntryAt at = vak::kEntryMemberRename;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            if (oldName == nullptr || newName == nullptr || password == nullptr) {
                TraceCall(h, at, {I(handle), generation, 0, 0});
                return BadArgument(h, at, "null name or password record");
            }
            vak::NameRecord from, to;
            // The records arrive as untyped pointers. Copying them avoids any need for alignment
            // and keeps the values steady while the checks run.
            std::memcpy(&from, oldName, sizeof from);
            std::memcpy(&to, newName, sizeof to);
            int32_t given = 0;
            // The password record starts with a four-byte flag, 1 when a password was given; the
            // eight characters of the password follow it.
            std::memcpy(&given, password, 4);
            auto member = [](const vak::NameRecord& r) -> std::string {
                // A length outside 0 to 32 gives an empty name here, so the trace can be written
                // without reading past the field. The call is refused for that length further
                // down.
                int32_t n = r.memberLength < 0 ? -1 : r.memberLength > 32 ? -1 : r.memberLength;
                return n < 0 ? std::string() : std::string(r.member, static_cast<size_t>(n));
            };
            const std::string lib = Key(std::string_view(from.library, 8));
            // A blank library means WORK, the same default PasswordKey uses, so both arrive at the
            // same password entry.
            const std::string libref = lib.empty() ? std::string("WORK") : lib;
            const std::string oldMember = Key(member(from)), newMember = Key(member(to));
            const std::string type = Key(std::string_view(from.memberType, 8));
            // Never the password: only whether one was given.
            TraceCall(h, at, {I(handle), generation, given, zero},
                      libref + "." + Brief(oldMember) + ">" + Brief(newMember) + " " + type);
            if (handle != h->serviceHandle()) return BadArgument(h, at, "not the service handle " + Ptr(handle));
            if (zero != 0) h->Error(EntryName(at) + ": fifth argument " + std::to_string(zero) + ", not 0");
            if (from.memberLength < 0 || from.memberLength > 32 || to.memberLength < 0 || to.memberLength > 32) {
                return BadArgument(h, at, "member name length out of range");
            }
            // The library fields must match byte for byte: a blank one and "WORK" count as
            // different here, though both lead to the same library. The member types are compared
            // in Key form, so their case does not matter.
            if (std::memcmp(from.library, to.library, 8) != 0 || Key(std::string_view(to.memberType, 8)) != type) {
                return BadArgument(h, at, "the new name record has another library or member type");
            }
            if (given != 0 && given != 1) return BadArgument(h, at, "password flag " + std::to_string(given));

            const std::vector<std::string> paths = h->LibraryPaths(libref);
            if (paths.empty()) {
                h->SetStatusInserts({libref});
                return kStatusLibraryNotAssigned;
            }
            dsfile::MemberName parsed, target;
            if (!dsfile::ParseMemberName(oldMember, &parsed)) {
                h->SetStatusInserts({oldMember});
                return kStatusInvalidName;
            }
            // The old name may carry a generation number, the new one may not.
            if (!dsfile::ParseMemberName(newMember, &target) || target.generation != 0) {
                h->SetStatusInserts({newMember});
                return kStatusInvalidName;
            }
            const std::vector<MemberType> types = TypesFor(type);
            if (types.empty()) {
                h->SetStatusInserts({Raw(from)});
                return kStatusMemberMissing;
            }
            // The first directory of a concatenation that holds the member.
            for (const std::string& dir : paths) {
                // All types are tried in one directory before the next is looked at. With type
                // DATA, a view in the first directory is therefore taken ahead of a data member in
                // the second.
                for (MemberType t : types) {
                    std::string source = parsed.text();
                    if (generation != kNoGeneration) {
                        // A generation argument applies only to data members, and only when the
                        // old name does not already carry a generation. Other combinations are
                        // passed over and end as a missing member.
                        if (t != MemberType::kData || parsed.generation != 0) continue;
                        dsfile::MemberName found;
                        if (!dsfile::FindGeneration(dir, parsed.base, generation, &found)) continue;
                        source = found.text();
                    }
                    if (!Exists(FsPath(dsfile::MemberPath(dir, source, t)))) continue;
                    auto& state = h->adminState();
                    const Host::AdminState::MemberKey key{libref, source, TypeName(t)};
                    auto pw = state.passwords.find(key);
                    if (pw != state.passwords.end()) {
                        std::string text(static_cast<const char*>(password) + 4, 8);
                        // Both conditions are needed: the right characters without the flag do not
                        // match. The copy is wiped before either outcome returns.
                        const bool match = given == 1 && state.Hash(text) == pw->second;
                        Wipe(text);
                        if (!match) {
                            h->SetStatusInserts({Raw(from)});
                            return kStatusBadPassword;
                        }
                    }
                    // A rename to the same name succeeds without touching the disk. It comes after
                    // the password test, so a wrong password fails here too.
                    if (Key(source) == Key(target.text())) return 0;
                    dsfile::Error error;
                    if (!dsfile::RenameMember(dir, source, target.text(), t, &error)) {
                        if (error.status == dsfile::Status::kExists) {
                            h->SetStatusInserts({Raw(to)});
                            return kStatusMemberExists;
                        }
                        const std::string path = dsfile::MemberPath(dir, source, t);
                        h->Report("ERROR: The member file " + path + " could not be renamed: " + Why(error, path) + ".");
                        h->SetStatusInserts({path, error.message});
                        return kStatusFileSystem;
                    }
                    if (pw != state.passwords.end()) {
                        // The hash is copied out first because erasing the entry makes `pw`
                        // invalid. This happens only after the file was renamed; a failed rename
                        // leaves the password under the old name.
                        uint64_t hash = pw->second;
                        state.passwords.erase(pw);
                        state.passwords[{libref, target.text(), TypeName(t)}] = hash;
                    }
                    return 0;
                }
            }
            h->SetStatusInserts({Raw(from)});
            return kStatusMemberMissing;
        });
    }

    // 0/80
    static int32_t ModuleExists(const char* name8, int32_t zero) {
        constexpr EntryAt at = vak::kEntryModuleExists;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            // The name is a field of eight bytes without a terminator. A null pointer gives an
            // empty name so that the call can be traced before it is refused.
            std::string name = name8 ? Key(std::string_view(name8, 8)) : std::string();
            TraceCall(h, at, {zero, 0, 0, 0}, Brief(name));
            if (name8 == nullptr) return BadArgument(h, at, "null name");
            if (zero != 0) h->Error(EntryName(at) + ": second argument " + std::to_string(zero) + ", not 0");
            if (h->adminState().modules.count(name) != 0) return 0;
            h->SetStatusInserts({name});
            return kStatusNoModule;
        });
    }

    // 0/303
    static int32_t HexDecode(const char* hex, int32_t len, int32_t nbytes, int32_t one, uint8_t* out) {
        constexpr EntryAt at = vak::kEntryHexDecode;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            std::string_view text;
            const bool ok = Text(hex, len, &text);
            TraceCall(h, at, {len, nbytes, one, 0}, ok ? Brief(text) : std::string("(bad)"));
            if (!ok) return BadArgument(h, at, "bad text");
            if (one != 1) h->Error(EntryName(at) + ": fourth argument " + std::to_string(one) + ", not 1");
            // The byte count must be half the digit count, rounded down. Five digits with a count
            // of 2 pass this test and are then refused as bad hexadecimal for their odd length.
            if (nbytes < 0 || nbytes != len / 2) {
                return BadArgument(h, at, "asks for " + std::to_string(nbytes) + " bytes from " +
                                          std::to_string(len) + " digits");
            }
            if (out == nullptr && nbytes > 0) return BadArgument(h, at, "null output");
            bool good = len % 2 == 0;
            // Every digit is checked before the first byte is written, so a bad text leaves the
            // output untouched.
            for (size_t i = 0; good && i < text.size(); ++i) good = HexDigit(text[i]) >= 0;
            if (!good) {
                h->SetStatusInserts({std::string(text.substr(0, 200))});
                return kStatusBadHex;
            }
            for (int32_t k = 0; k < nbytes; ++k) {
                // High digit first: "4a6F" gives 4 * 16 + 10 = 0x4A, then 6 * 16 + 15 = 0x6F.
                out[k] = static_cast<uint8_t>(HexDigit(text[2 * static_cast<size_t>(k)]) * 16 +
                                              HexDigit(text[2 * static_cast<size_t>(k) + 1]));
            }
            return 0;
        });
    }

    // 516/34: a marked text decodes to a new text the extension frees; an
    // unmarked text gives no text (the caller keeps its own).
    static int32_t PasswordText(void* extension, const char* text, int32_t len, char** out, int32_t* outLen) {
        constexpr EntryAt at = vak::kEntryPasswordText;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            // The length only: the text is a password.
            TraceCall(h, at, {I(extension), len, 0, 0});
            std::string_view t;
            if (!Text(text, len, &t)) return BadArgument(h, at, "bad text");
            if (out == nullptr || outLen == nullptr) return BadArgument(h, at, "null output");
            auto& state = h->adminState();
            // The pointer is only looked up here, not followed. The outputs are set to null and 0
            // after this point, so the refusals above leave them as they were.
            if (state.extensions.count(extension) == 0) return BadArgument(h, at, "not a live extension " + Ptr(extension));
            *out = nullptr;
            *outLen = 0;
            t = TrimRight(t);
            // The start of the text is uppercased before it is compared, so the mark may come in
            // small letters. Status 0 with a null text tells the caller that there was nothing to
            // decode.
            if (t.size() < kPasswordMark.size() || Upper(t.substr(0, kPasswordMark.size())) != kPasswordMark) return 0;
            std::string_view digits = t.substr(kPasswordMark.size());
            // Once the mark is there, the rest must be whole digit pairs. No digits, an odd count
            // or a wrong character gives -1 with a null text.
            if (digits.empty() || digits.size() % 2 != 0) return -1;
            for (char c : digits) {
                if (HexDigit(c) < 0) return -1;
            }
            size_t n = digits.size() / 2;
            char* clear = new char[n];
            for (size_t k = 0; k < n; ++k) {
                clear[k] = static_cast<char>((HexDigit(digits[2 * k]) * 16 + HexDigit(digits[2 * k + 1])) ^ kPasswordKey);
            }
            // The set is what lets ExtensionFree recognise the text later, and lets the state's
            // destructor free it when the module does not. The text has no terminator; its length
            // is returned separately.
            state.texts.insert(clear);
            ++state.textsHanded;
            h->TrackHandle(clear, "password extension text");
            *out = clear;
            *outLen = static_cast<int32_t>(n);
            return 0;
        });
    }

    // The extension's entries take no injected failures.
    static constexpr EntryAt ExtensionAt(int32_t entry) {
        return {kTraceExtension, entry, "password extension entry ", IfNoHost::kQuiet, Injected::kNever};
    }

    static Host::AdminState::Extension* LiveExtension(Host* h, void* ext, const EntryAt& at) {
        auto& state = h->adminState();
        // The pointer from the module serves as a map key until it is found, so a stale or foreign
        // one is reported and not followed.
        auto it = state.extensions.find(ext);
        if (it == state.extensions.end()) {
            h->Error(EntryName(at) + ": not a live extension " + Ptr(ext));
            return nullptr;
        }
        return it->second;
    }

    static void ExtensionRelease(void* ext) {
        constexpr EntryAt at = ExtensionAt(2);
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(ext), 0, 0, 0});
            Host::AdminState::Extension* e = LiveExtension(h, ext, at);
            if (e == nullptr) return;
            auto& state = h->adminState();
            // Taken out of the map before the delete, so a second release finds nothing and is
            // only reported. Texts already handed out stay allocated: they are freed through a
            // live extension, or with the state.
            state.extensions.erase(ext);
            ++state.extensionsReleased;
            h->UntrackHandle(ext);
            delete e;
        });
    }

    static void ExtensionFree(void* ext, char* text) {
        constexpr EntryAt at = ExtensionAt(4);
        RunEntry(at, [&](Host* h) {
            TraceCall(h, at, {I(ext), I(text), 0, 0});
            if (LiveExtension(h, ext, at) == nullptr) return;
            auto& state = h->adminState();
            // Erasing is also the ownership test: a null, foreign or already freed text is not in
            // the set, so the delete below is reached once for each text. Any live extension may
            // free a text, not just the one it came from.
            if (state.texts.erase(text) == 0) {
                h->Error(EntryName(at) + ": not a text it handed out " + Ptr(text));
                return;
            }
            ++state.textsFreed;
            h->UntrackHandle(text);
            delete[] text;
        });
    }

    static void* Load(Host* h, const char* name) {
        // Other names get null. The braces on the new object set its unused table slots to null.
        if (std::strcmp(name, kPasswordExtension) != 0) return nullptr;
        auto& state = h->adminState();
        auto* e = new Host::AdminState::Extension{};
        e->entries[2] = reinterpret_cast<void*>(&ExtensionRelease);
        e->entries[4] = reinterpret_cast<void*>(&ExtensionFree);
        e->host = h;
        state.extensions[e] = e;
        ++state.extensionsLoaded;
        h->TrackHandle(e, "password extension");
        return e;
    }
};

void Host::BuildAdmin() {
    InstallEntry<vak::kEntryModuleExists>(vectors_, &AdminEntries::ModuleExists);
    InstallEntry<vak::kEntryHexDecode>(vectors_, &AdminEntries::HexDecode);
    InstallEntry<vak::kEntryDirCreate>(vectors_, &AdminEntries::DirCreate);
    InstallEntry<vak::kEntryFileRename>(vectors_, &AdminEntries::FileRename);
    InstallEntry<vak::kEntryMemberRename>(vectors_, &AdminEntries::MemberRename);
    InstallEntry<vak::kEntryPasswordText>(vectors_, &AdminEntries::PasswordText);
    SetOption(4218, 0.0);
    SetCharOption(4291, "");
    adminState();  // made now: tasks on several threads log without racing to make it
}

// ---- test interface ------------------------------------------------------------------

void AddModule(Host& host, std::string_view name) { host.adminState().modules.insert(Key(name)); }

// Compares the whole name, while ModuleExists sees eight characters: a longer name added by a test
// is found here but not by the module.
bool HasModule(Host& host, std::string_view name) { return host.adminState().modules.count(Key(name)) != 0; }

namespace {
Host::AdminState::MemberKey PasswordKey(std::string_view libref, std::string_view member, std::string_view type) {
    std::string lib = Key(libref), t = Key(type);
    // Fills in the same WORK default as MemberRename. A blank type means DATA alone, so the
    // password of a view must be set with type VIEW.
    return {lib.empty() ? std::string("WORK") : lib, Key(member), t.empty() ? std::string("DATA") : t};
}
}  // namespace

void SetMemberPassword(Host& host, std::string_view libref, std::string_view member, std::string_view type,
                       std::string_view password) {
    auto& state = host.adminState();
    auto key = PasswordKey(libref, member, type);
    // An empty password removes the entry, and the member can then be renamed without one. The
    // hash, not the text, is what gets stored.
    if (password.empty()) {
        state.passwords.erase(key);
    } else {
        state.passwords[key] = state.Hash(password.substr(0, 8));  // what a password record holds
    }
}

bool MemberHasPassword(Host& host, std::string_view libref, std::string_view member, std::string_view type) {
    return host.adminState().passwords.count(PasswordKey(libref, member, type)) != 0;
}

void InstallPasswordExtension(Host& host, bool on) {
    // Switching off affects later loads only: extensions already handed out stay in the map and
    // can still be used and released. The loader keeps a plain pointer to the host, so it must not
    // outlive it.
    host.adminState().extensionInstalled = on;
    if (on) {
        Host* h = &host;
        host.SetExtensionLoader([h](const char* name) { return AdminEntries::Load(h, name); });
    } else {
        host.SetExtensionLoader({});
    }
}

// Counts what was loaded and not yet released; 0 after a run means that the module gave every
// extension back. The next function does the same for decoded texts.
size_t LiveExtensions(Host& host) { return host.adminState().extensions.size(); }
size_t LiveExtensionTexts(Host& host) { return host.adminState().texts.size(); }

}  // namespace vh
