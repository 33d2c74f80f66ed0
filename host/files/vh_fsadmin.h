// vh_fsadmin.h - the stand-in host's file-system administration: directory
// creation (vector 39 entry 237), file rename (39/245), member rename
// (479/14), the module list (0/80), hexadecimal decoding (0/303), the numeric
// option set (39/49) and the password extension (platform entry 6, 516/34).
// docs/services.md describes each entry.
//
//  * Member passwords are kept only as salted hashes; no password text
//    reaches the trace, the log or the host's errors.
//  * The password extension and every text it hands out are host objects
//    tracked with Host::TrackHandle until they are released or freed, so a
//    fault-harness check finds a leaked one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/core/vh_host.h"

namespace vh {

// Statuses of these services (texts in host/vh_messages.cpp).
inline constexpr int32_t kStatusNoModule = static_cast<int32_t>(0x80003890u);      // name
inline constexpr int32_t kStatusPathExists = static_cast<int32_t>(0x80003891u);    // path
inline constexpr int32_t kStatusBadPathName = static_cast<int32_t>(0x80003892u);   // name
inline constexpr int32_t kStatusNoParent = static_cast<int32_t>(0x80003893u);      // path
inline constexpr int32_t kStatusNoSuchFile = static_cast<int32_t>(0x80003894u);    // path
inline constexpr int32_t kStatusBadPassword = static_cast<int32_t>(0x80003895u);   // name record
inline constexpr int32_t kStatusFileSystem = static_cast<int32_t>(0x80003896u);    // path, why
inline constexpr int32_t kStatusBadHex = static_cast<int32_t>(0x80003897u);        // text
inline constexpr int32_t kStatusPathTooLong = static_cast<int32_t>(0x80003898u);   // path
inline constexpr int32_t kStatusMemberExists = static_cast<int32_t>(0x80003899u);  // name record
inline constexpr int32_t kStatusBadDevice = static_cast<int32_t>(0x8000100Bu);

inline constexpr int32_t kMaxPathBytes = 260;  // 39/237 output
// Trace identity of the password extension's own entries (2 release, 4
// free); they cannot be made to fail.
inline constexpr int32_t kTraceExtension = -8;
inline constexpr int32_t kNoGeneration = -1000;

// The name and the decoder of the password extension.
inline constexpr const char* kPasswordExtension = "ZVAKDEC";
// Marked texts: the mark, then two hexadecimal digits per byte of the clear
// text XOR kPasswordKey.  A marked text that does not decode answers -1.
inline constexpr std::string_view kPasswordMark = "{VAK}";
inline constexpr uint8_t kPasswordKey = 0x5A;
std::string EncodePassword(std::string_view clear);

struct Host::AdminState {
    AdminState();
    ~AdminState();
    AdminState(const AdminState&) = delete;
    AdminState& operator=(const AdminState&) = delete;

    // 0/80: upper-case names, at most 8 characters.
    std::set<std::string> modules;

    // Member passwords: (LIBREF, MEMBER, TYPE) -> salted hash.
    using MemberKey = std::tuple<std::string, std::string, std::string>;
    std::map<MemberKey, uint64_t> passwords;
    uint64_t salt = 0;
    uint64_t Hash(std::string_view password) const;

    // The password extension.
    bool extensionInstalled = false;
    struct Extension;
    std::map<const void*, Extension*> extensions;  // live ones
    std::set<const void*> texts;                   // texts handed out, not yet freed
    uint64_t extensionsLoaded = 0, extensionsReleased = 0;
    uint64_t textsHanded = 0, textsFreed = 0;
};

// ---- test interface ------------------------------------------------------------

// The module list (VAKFNLIB and VAKHOST to begin with).
void AddModule(Host& host, std::string_view name);
bool HasModule(Host& host, std::string_view name);

// Gives a member a password (type DATA, VIEW or CATALOG; blank is DATA); an
// empty password removes it.  Names compare without case.
void SetMemberPassword(Host& host, std::string_view libref, std::string_view member, std::string_view type,
                       std::string_view password);
bool MemberHasPassword(Host& host, std::string_view libref, std::string_view member, std::string_view type);

// Platform entry 6 answers a new extension for the name "ZVAKDEC" (any
// other name: null) once this is on.
void InstallPasswordExtension(Host& host, bool on = true);
size_t LiveExtensions(Host& host);
size_t LiveExtensionTexts(Host& host);

}  // namespace vh
