// The host's file-system administration entries, options, the password
// extension, the log stream and the message texts the file functions use.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "contract/vc_files.h"
#include "host/core/vh_host.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "host/files/vh_fsadmin.h"
#include "tests/host/vh_test_util.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vh_fsadmin_test {

namespace {

namespace fs = std::filesystem;
namespace ds = vh::dsfile;
using vhtest::PlatformEntry;
using vhtest::PlatformTable;
using vhtest::VectorEntry;

using DirCreateFn = int32_t (*)(char*, int32_t*, const char*, int32_t, const char*, int32_t, const char*, void*);
using FileRenameFn = int32_t (*)(const char*, int32_t, const char*, int32_t, void*);
using MemberRenameFn = int32_t (*)(void*, void*, void*, void*, int32_t, int32_t);
using ModuleFn = int32_t (*)(const char*, int32_t);
using HexFn = int32_t (*)(const char*, int32_t, int32_t, int32_t, uint8_t*);
using OptionSetFn = int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, double, void*);
using OptionGetFn = int32_t (*)(const char*, int32_t, int32_t, int32_t, int32_t, void*, int32_t, void*);
using LoadFn = void* (*)(void*, void*, int32_t, const char*);
using PasswordFn = int32_t (*)(void*, const char*, int32_t, char**, int32_t*);
using NameCheckFn = int32_t (*)(int32_t, const char*, int32_t);
using LineFn = void (*)(void*, const char*, int32_t);
using NoteFn = void (*)(void*, const char*, int32_t, ...);
using BracketFn = void (*)(void*, int32_t);
using GroupFn = void (*)(void*, int32_t, int32_t, ...);

// The bytes go through std::u8string so that std::filesystem reads them as UTF-8 on every
// platform. A path built straight from a std::string would use the native narrow encoding, which
// on Windows may garble the accented and Japanese names used below.
fs::path FsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// Inverse of FsPath: gives the UTF-8 bytes that the entries take as pointer and length.
std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so compare with non-empty text when the file's existence matters.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Creates the file or replaces what it held. The stream closes on return, so the next step sees
// the whole text.
void WriteAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Shared by the tests that need a running host. Members are initialised in the order they are
// declared, and both task and work are taken from host, so host has to stay first.
class Admin : public ::testing::Test {
protected:
    vhtest::QuietHost host;
    vh::Task* task = host.NewTask();
    std::string work = host.WorkDirectory();
};

// The process's directory for one scope.
class InDirectory {
public:
    // The old directory is saved in the initialiser list, before the change. If the change throws,
    // the destructor does not run, and none is needed because the process has not moved.
    explicit InDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~InDirectory() { fs::current_path(saved_); }
    // A copy would put the directory back at the end of its own scope, while the first object
    // still relies on the change.
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    fs::path saved_;
};

// ---- 39/237 directory create --------------------------------------------------

TEST_F(Admin, DirectoryCreate) {
    auto create = VectorEntry<DirCreateFn>(host, 39, 237);
    InDirectory here(FsPath(work));  // where a name without a parent goes
    const std::string sub = Utf8(FsPath(work) / "sub dir");
    // Made before the loop: "sub dir" serves as a parent whose name holds a blank, and "taken"
    // gives the exists case something to collide with.
    fs::create_directory(FsPath(sub));
    fs::create_directory(FsPath(work) / "taken");
    // The accented literals are split after \xa9 because the next letter, e, is a hexadecimal
    // digit and would otherwise be read as part of the escape.
    struct Case {
        const char* what;
        std::string parent;  // "-": no parent
        std::string name;
        // The entry gets this as a bare pointer without a length, so each device is written as
        // eight characters, padded with blanks.
        std::string device;
        int32_t status;
        // Left empty for refused cases, which leave the loop body before it is used.
        std::string path;  // below the work directory
    } cases[] = {
        {"no parent: the current directory", "-", "plain", "DISK    ", 0, "plain"},
        {"blank-padded parent and name", sub + "   ", "padded  ", "DISK    ", 0, "sub dir/padded"},
        {"a leading blank is part of the name", "-", " lead", "DISK    ", 0, " lead"},
        {"spaces and accents", "-", "Donn\xc3\xa9" "es 2026", "DISK    ", 0, "Donn\xc3\xa9" "es 2026"},
        {"parent with a blank", sub, "\xe6\x97\xa5\xe6\x9c\xac", "DISK    ", 0, "sub dir/\xe6\x97\xa5\xe6\x9c\xac"},
        {"parent ending in a separator", sub + "/", "trail", "DISK    ", 0, "sub dir/trail"},
        {"exists", "-", "taken", "DISK    ", vh::kStatusPathExists, ""},
        {"empty name", "-", "", "DISK    ", vh::kStatusBadPathName, ""},
        {"dot dot", "-", "..", "DISK    ", vh::kStatusBadPathName, ""},
        {"two levels", "-", "a/b", "DISK    ", vh::kStatusBadPathName, ""},
        {"backslash", "-", "a\\b", "DISK    ", vh::kStatusBadPathName, ""},
        {"colon", "-", "a:b", "DISK    ", vh::kStatusBadPathName, ""},
        {"no such parent", Utf8(FsPath(work) / "nowhere"), "x", "DISK    ", vh::kStatusNoParent, ""},
        {"other device", "-", "x", "TEMP    ", vh::kStatusBadDevice, ""},
        {"path too long", "-", std::string(250, 'L'), "DISK    ", vh::kStatusPathTooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight bytes more than the longest path, so that out[len] can still be read when a path
        // fills all kMaxPathBytes.
        char out[vh::kMaxPathBytes + 8];
        // The fill shows how far the entry writes. For a successful call the byte at out[len] must
        // still be '#', which means that neither a terminator nor padding follows the path.
        std::memset(out, '#', sizeof out);
        // Starts at -1 so that a refused call can be shown to leave the length alone.
        int32_t len = -1;
        // No parent is passed as a null pointer with length 0. The pair has to agree: a null
        // pointer with a length of 3 is answered as a bad argument in a later test.
        const bool noParent = c.parent == "-";
        int32_t status = create(out, &len, noParent ? nullptr : c.parent.data(),
                                noParent ? 0 : static_cast<int32_t>(c.parent.size()), c.name.data(),
                                static_cast<int32_t>(c.name.size()), c.device.data(), task->context());
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(len, -1);
            continue;
        }
        ASSERT_GT(len, 0);
        ASSERT_LE(len, vh::kMaxPathBytes);
        std::string path(out, static_cast<size_t>(len));
        EXPECT_EQ(out[len], '#');
        EXPECT_TRUE(fs::is_directory(FsPath(path)));
        // equivalent compares the directories themselves and not their spelling, so another
        // separator or a symbolic link in the work directory's path does not matter.
        EXPECT_TRUE(fs::equivalent(FsPath(path), FsPath(work) / FsPath(c.path)));
        EXPECT_TRUE(FsPath(path).is_absolute());
    }
    // The other-device case asked for "x" with no parent, which would have landed here. The
    // refusal must come before anything is created.
    EXPECT_FALSE(fs::exists(FsPath(work) / "x"));
    // A refused name, parent or device is an ordinary answer by status and does not count as
    // misuse of the entry.
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Admin, DirectoryCreateWithoutParentIsInTheCurrentDirectoryNotInWork) {
    auto create = VectorEntry<DirCreateFn>(host, 39, 237);
    const fs::path elsewhere = FsPath(work) / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path run = FsPath(work) / "run";
    fs::create_directory(run);
    // From here the current directory and the work directory differ, so a host that used its work
    // directory for a missing parent would put "made" in the wrong place and fail the checks
    // below.
    InDirectory here(run);
    char out[vh::kMaxPathBytes];
    int32_t len = 0;
    ASSERT_EQ(create(out, &len, nullptr, 0, "made", 4, "DISK    ", task->context()), 0);
    const fs::path made = FsPath(std::string(out, static_cast<size_t>(len)));
    EXPECT_TRUE(fs::equivalent(made, run / "made"));
    // Unlike equivalent above, this compares the path's text, so a result such as run/./made would
    // fail although it names the same directory.
    EXPECT_EQ(made.parent_path(), fs::current_path()) << made;  // no "." in the path given back
    EXPECT_TRUE(fs::is_directory(run / "made"));
    EXPECT_FALSE(fs::exists(FsPath(work) / "made"));
    EXPECT_TRUE(host.TakeReports().empty());
}

TEST_F(Admin, FileSystemRefusalsAreReportedAsErrors) {
    auto create = VectorEntry<DirCreateFn>(host, 39, 237);
    auto rename = VectorEntry<FileRenameFn>(host, 39, 245);
    // A directory into its own subdirectory: refused by every file system,
    // whoever runs the test.
    const fs::path dir = FsPath(work) / "moving";
    fs::create_directory(dir);
    const std::string from = Utf8(dir), to = Utf8(dir / "inside");
    EXPECT_EQ(rename(from.data(), static_cast<int32_t>(from.size()), to.data(), static_cast<int32_t>(to.size()),
                     task->context()),
              vh::kStatusFileSystem);
    // TakeReports hands over the lines reported so far and empties the list, so each later call
    // sees only what came after the one before. ReportedErrors keeps its own count.
    std::vector<std::string> lines = host.TakeReports();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 tests for a prefix. The reason after the last colon comes from the
    // system and differs between platforms, so it is left out of the comparison.
    EXPECT_EQ(lines[0].rfind("ERROR: " + from + " could not be renamed to " + to + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(host.ReportedErrors(), 1u);

    // Outcomes a program tests for are not errors of the host.
    const std::string missing = Utf8(FsPath(work) / "missing");
    EXPECT_EQ(rename(missing.data(), static_cast<int32_t>(missing.size()), to.data(), static_cast<int32_t>(to.size()),
                     task->context()),
              vh::kStatusNoSuchFile);
    char out[vh::kMaxPathBytes];
    int32_t len = 0;
    // The refused rename left "moving" in place, so it can serve as the parent. The first call
    // makes moving/x and the second, the same call again, finds it there.
    EXPECT_EQ(create(out, &len, from.data(), static_cast<int32_t>(from.size()), "x", 1, "DISK    ", task->context()), 0);
    EXPECT_EQ(create(out, &len, from.data(), static_cast<int32_t>(from.size()), "x", 1, "DISK    ", task->context()),
              vh::kStatusPathExists);
    EXPECT_TRUE(host.TakeReports().empty());

#if defined(__linux__)
    // sysfs refuses new directories, to the superuser too.
    std::error_code ec;
    // The overload with an error code answers false when /sys cannot be examined, where the other
    // one could throw and end the test.
    if (fs::is_directory("/sys", ec)) {
        EXPECT_EQ(create(out, &len, "/sys", 4, "vh-test", 7, "DISK    ", task->context()), vh::kStatusFileSystem);
        lines = host.TakeReports();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("ERROR: The directory /sys/vh-test could not be created: ", 0), 0u) << lines[0];
    }
#endif
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Admin, DirectoryCreateRejectsWhatTheModuleNeverPasses) {
    auto create = VectorEntry<DirCreateFn>(host, 39, 237);
    char out[vh::kMaxPathBytes];
    int32_t len = 0;
    // Three kinds of misuse in turn: a null parent with a length, a null output buffer and a null
    // context. Each gives the bad-argument status and also adds one entry to errors(), which
    // ordinary refusals do not; hence the count of 3.
    EXPECT_EQ(create(out, &len, nullptr, 3, "x", 1, "DISK    ", task->context()), vh::kStatusBadArgument);
    EXPECT_EQ(create(nullptr, &len, nullptr, 0, "x", 1, "DISK    ", task->context()), vh::kStatusBadArgument);
    EXPECT_EQ(create(out, &len, nullptr, 0, "x", 1, "DISK    ", nullptr), vh::kStatusBadArgument);
    EXPECT_EQ(host.errors().size(), 3u);
    EXPECT_FALSE(fs::exists(FsPath(work) / "x"));
}

// ---- 39/245 file rename ---------------------------------------------------------

TEST_F(Admin, FileRenameNeverReplaces) {
    // The cases run in order and build on each other. "old file.txt" takes the accented name
    // first, which is why the third case finds its source missing. "other.txt" goes to
    // "padded.txt" and back, so it has its first name again at the end.
    auto rename = VectorEntry<FileRenameFn>(host, 39, 245);
    const fs::path dir = FsPath(work);
    WriteAll(dir / "old file.txt", "old");
    WriteAll(dir / "other.txt", "other");
    fs::create_directory(dir / "a dir");
    const std::string accented = Utf8(dir / FsPath("\xc3\xa9t\xc3\xa9 2.txt"));
    struct Case {
        const char* what;
        std::string from, to;
        int32_t status;
    } cases[] = {
        {"to a new name with accents", Utf8(dir / "old file.txt"), accented, 0},
        {"onto an existing file", accented, Utf8(dir / "other.txt"), vh::kStatusPathExists},
        {"missing source", Utf8(dir / "old file.txt"), Utf8(dir / "new.txt"), vh::kStatusNoSuchFile},
        {"a directory", Utf8(dir / "a dir"), Utf8(dir / "b dir"), 0},
        {"empty name", "", Utf8(dir / "new.txt"), vh::kStatusBadPathName},
        {"blank-padded names", Utf8(dir / "other.txt") + "    ", Utf8(dir / "padded.txt") + "    ", 0},
        {"blank-padded back", Utf8(dir / "padded.txt") + " ", Utf8(dir / "other.txt") + "      ", 0},
        {"only blanks", "   ", Utf8(dir / "new.txt"), vh::kStatusBadPathName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rename(c.from.data(), static_cast<int32_t>(c.from.size()), c.to.data(),
                         static_cast<int32_t>(c.to.size()), task->context()),
                  c.status);
    }
    // The second case tried to put this file onto other.txt. Both files keeping their own text
    // shows that nothing was replaced or lost.
    EXPECT_EQ(ReadAll(FsPath(accented)), "old");
    EXPECT_EQ(ReadAll(dir / "other.txt"), "other");
    EXPECT_TRUE(fs::is_directory(dir / "b dir"));
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
    EXPECT_FALSE(fs::exists(dir / "padded.txt"));
    // A blank at the end of an entry's name would mean that padding had been taken as part of the
    // name. The exists checks above look only for the clean spellings and would miss such a file.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(Utf8(e.path().filename()).back(), ' ') << e.path();
    EXPECT_EQ(vh::Host::StatusText(vh::kStatusPathExists, {Utf8(dir / "other.txt")}),
              Utf8(dir / "other.txt") + " already exists.");
    EXPECT_TRUE(host.errors().empty());
}

#if defined(_WIN32)
// A file another program holds without sharing: RENAME says what FDELETE
// and the close of output say, in the words Linux uses.
TEST_F(Admin, FileRenameOfAHeldFileSaysPermissionDenied) {
    auto rename = VectorEntry<FileRenameFn>(host, 39, 245);
    const fs::path held = FsPath(work) / "held.txt";
    WriteAll(held, "old");
    // The third argument, share mode 0, refuses other opens while the handle lives. It has to stay
    // open across the rename, or the rename would have nothing to fail on.
    HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::string from = Utf8(held), to = Utf8(FsPath(work) / "moved.txt");
    const int32_t status = rename(from.data(), static_cast<int32_t>(from.size()), to.data(),
                                  static_cast<int32_t>(to.size()), task->context());
    const std::vector<std::string> inserts = host.PendingInserts();
    CloseHandle(h);
    // The expected reason is the C library's text for EACCES, not the Windows message for a
    // sharing violation, so programs can compare one wording on both platforms.
    const std::string denied = std::strerror(EACCES);
    EXPECT_EQ(status, vh::kStatusFileSystem);
    // The inserts for the status text hold the source and the reason. The target appears only in
    // the reported line.
    EXPECT_EQ(inserts, (std::vector<std::string>{from, denied}));
    EXPECT_EQ(host.TakeReports(),
              std::vector<std::string>{"ERROR: " + from + " could not be renamed to " + to + ": " + denied + "."});
    // Can only be read after CloseHandle above, since the handle shared nothing.
    EXPECT_EQ(ReadAll(held), "old");
    EXPECT_FALSE(fs::exists(FsPath(to)));
    EXPECT_TRUE(host.errors().empty());
}
#endif

// ---- 479/14 member rename ---------------------------------------------------------

void WriteData(const std::string& dir, const std::string& member) {
    ds::DataSetWriter w;
    ds::Variable v;
    v.name = "X";
    ASSERT_TRUE(w.AddVariable(v));
    ASSERT_TRUE(w.Append({1.0}));
    ds::Error e;
    ASSERT_TRUE(w.Write(dir, member, &e)) << e.message;
}

// Builds the fixed-width record the entry reads: library in 8 bytes, member in 32 and type in 8,
// each padded with blanks and cut if too long. memberLength keeps the uncut size, so "OLD" gives
// length 3 followed by 29 blanks.
vak::NameRecord Name(const std::string& lib, const std::string& member, const std::string& type = "DATA") {
    vak::NameRecord r{};
    std::memset(r.library, ' ', 8);
    std::memcpy(r.library, lib.data(), std::min<size_t>(8, lib.size()));
    r.memberLength = static_cast<int16_t>(member.size());
    std::memset(r.member, ' ', 32);
    std::memcpy(r.member, member.data(), std::min<size_t>(32, member.size()));
    std::memset(r.memberType, ' ', 8);
    std::memcpy(r.memberType, type.data(), std::min<size_t>(8, type.size()));
    return r;
}

// An empty text sets given to 0, which means no password was supplied; the text field is then all
// blanks. Longer texts are cut to 8 bytes.
vak::PasswordRecord Password(const std::string& text) {
    vak::PasswordRecord p{};
    p.given = text.empty() ? 0 : 1;
    std::memset(p.text, ' ', 8);
    std::memcpy(p.text, text.data(), std::min<size_t>(8, text.size()));
    return p;
}

// Looks only for the member's file at the path the data set layer would use; it does not open it
// or check its contents.
bool IsMember(const std::string& dir, const std::string& member, ds::MemberType t = ds::MemberType::kData) {
    return fs::exists(FsPath(ds::MemberPath(dir, member, t)));
}

TEST_F(Admin, MemberRename) {
    auto rename = VectorEntry<MemberRenameFn>(host, 479, 14);
    WriteData(work, "OLD");
    WriteData(work, "KEPT");
    WriteData(work, "LOCKED");
    // Set in lower and mixed case on purpose. The cases below name the member LOCKED and give
    // SECRET7, so both the name and the password must match without regard to case.
    vh::SetMemberPassword(host, "work", "locked", "", "Secret7");
    const std::string other = Utf8(FsPath(work) / "lib two");
    fs::create_directory(FsPath(other));
    WriteData(other, "INLIB");
    ASSERT_EQ(host.AssignLibrary("two", {other}), 0);
    // The cases depend on their order: OLD becomes NEW, then NEWER, which is then refused the name
    // KEPT. LOCKED must survive two refused attempts before the right password renames it to OPEN.
    struct Case {
        const char* what;
        vak::NameRecord from, to;
        std::string password;
        int32_t generation;
        int32_t status;
    } cases[] = {
        {"renamed", Name("WORK", "old"), Name("WORK", "NEW"), "", vh::kNoGeneration, 0},
        {"blank libref is WORK", Name("", "new"), Name("", "newer"), "", vh::kNoGeneration, 0},
        {"onto an existing member", Name("WORK", "NEWER"), Name("WORK", "KEPT"), "", vh::kNoGeneration,
         vh::kStatusMemberExists},
        {"missing member", Name("WORK", "GONE"), Name("WORK", "X"), "", vh::kNoGeneration, vh::kStatusMemberMissing},
        {"libref not assigned", Name("NOLIB", "A"), Name("NOLIB", "B"), "", vh::kNoGeneration,
         vh::kStatusLibraryNotAssigned},
        {"bad new name", Name("WORK", "KEPT"), Name("WORK", "1BAD"), "", vh::kNoGeneration, vh::kStatusInvalidName},
        {"no view of that name", Name("WORK", "KEPT", "VIEW"), Name("WORK", "V", "VIEW"), "", vh::kNoGeneration,
         vh::kStatusMemberMissing},
        {"another library", Name("TWO", "INLIB"), Name("TWO", "MOVED"), "", vh::kNoGeneration, 0},
        {"password missing", Name("WORK", "LOCKED"), Name("WORK", "OPEN"), "", vh::kNoGeneration,
         vh::kStatusBadPassword},
        {"password wrong", Name("WORK", "LOCKED"), Name("WORK", "OPEN"), "secret8", vh::kNoGeneration,
         vh::kStatusBadPassword},
        {"password right, any case", Name("WORK", "LOCKED"), Name("WORK", "OPEN"), "SECRET7", vh::kNoGeneration, 0},
    };
    // The loop variable is not const because the entry takes its records through plain void
    // pointers.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        vak::PasswordRecord pw = Password(c.password);
        EXPECT_EQ(rename(host.serviceHandle(), &c.from, &c.to, &pw, 0, c.generation), c.status);
    }
    EXPECT_FALSE(IsMember(work, "OLD"));
    EXPECT_FALSE(IsMember(work, "NEW"));
    EXPECT_TRUE(IsMember(work, "NEWER"));
    EXPECT_TRUE(IsMember(work, "KEPT"));
    EXPECT_TRUE(IsMember(other, "MOVED"));
    EXPECT_TRUE(IsMember(work, "OPEN"));
    EXPECT_FALSE(IsMember(work, "LOCKED"));
    // The password went with the member.
    EXPECT_TRUE(vh::MemberHasPassword(host, "WORK", "OPEN", "DATA"));
    EXPECT_FALSE(vh::MemberHasPassword(host, "WORK", "LOCKED", "DATA"));
    // No password text anywhere the host keeps texts.
    for (const vh::TraceRecord& r : host.trace().records()) {
        // Both patterns leave out the first letter, so "ecret" finds "Secret7" as well as
        // "secret8", and "ECRET" finds the upper-case spelling given in the last case.
        EXPECT_EQ(r.text.find("ecret"), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find("ECRET"), std::string::npos) << r.text;
    }
    for (const std::string& e : host.errors()) EXPECT_EQ(e.find("ECRET"), std::string::npos);
    EXPECT_TRUE(host.errors().empty());
    vak::NameRecord shown = Name("WORK", "LOCKED");
    // The insert is the raw name record, 120 bytes of it, and not a finished name. The text
    // function itself takes the library and member out and drops the padding, giving WORK.LOCKED.
    EXPECT_EQ(vh::Host::StatusText(vh::kStatusBadPassword, {std::string(reinterpret_cast<char*>(&shown), 120)}),
              "The password for WORK.LOCKED is missing or wrong.");
}

TEST_F(Admin, MemberRenameOfAGeneration) {
    auto rename = VectorEntry<MemberRenameFn>(host, 479, 14);
    WriteData(work, "HIST");
    // A generation is stored as a member of its own, named by the base name, '#' and three digits,
    // so generation 3 of HIST is HIST#003.
    WriteData(work, "HIST#003");
    vak::NameRecord from = Name("WORK", "HIST"), to = Name("WORK", "SAVED");
    vak::PasswordRecord pw = Password("");
    // The record names only the base member, and the last argument picks the generation. HIST#003
    // becomes SAVED, and HIST itself stays.
    EXPECT_EQ(rename(host.serviceHandle(), &from, &to, &pw, 0, 3), 0);
    EXPECT_TRUE(IsMember(work, "SAVED"));
    EXPECT_FALSE(IsMember(work, "HIST#003"));
    EXPECT_TRUE(IsMember(work, "HIST"));
    // HIST exists but has no generation 7, so the host must not fall back to the base member.
    // SAVED exists by now too, so the missing source is what gets reported, not the taken target.
    EXPECT_EQ(rename(host.serviceHandle(), &from, &to, &pw, 0, 7), vh::kStatusMemberMissing);
}

TEST_F(Admin, MemberRenameRejectsWhatTheModuleNeverPasses) {
    auto rename = VectorEntry<MemberRenameFn>(host, 479, 14);
    WriteData(work, "A");
    // lib differs from from in its library. A rename works within one library, so this pair is a
    // bad argument and not a move.
    vak::NameRecord from = Name("WORK", "A"), to = Name("WORK", "B"), lib = Name("OTHER", "B");
    vak::PasswordRecord pw = Password("");
    EXPECT_EQ(rename(nullptr, &from, &to, &pw, 0, vh::kNoGeneration), vh::kStatusBadArgument);
    EXPECT_EQ(rename(host.serviceHandle(), &from, nullptr, &pw, 0, vh::kNoGeneration), vh::kStatusBadArgument);
    EXPECT_EQ(rename(host.serviceHandle(), &from, &lib, &pw, 0, vh::kNoGeneration), vh::kStatusBadArgument);
    // Longer than the 32-byte member field. The length has to be checked before it is used, or the
    // read would run past the field.
    from.memberLength = 40;
    EXPECT_EQ(rename(host.serviceHandle(), &from, &to, &pw, 0, vh::kNoGeneration), vh::kStatusBadArgument);
    EXPECT_EQ(host.errors().size(), 4u);
    EXPECT_TRUE(IsMember(work, "A"));
}

// ---- 0/80 modules, 0/303 hexadecimal, 39/188 kind 1 -------------------------------

TEST_F(Admin, ModuleExistence) {
    auto exists = VectorEntry<ModuleFn>(host, 0, 80);
    // Added in lower case and found below as both "MYEXT" and "myext", so module names are
    // compared without regard to case.
    vh::AddModule(host, "myext");
    struct Case {
        // Passed without a length, so each name has to be eight characters with its blanks.
        // "VAKFNLI " shows that the beginning of a known name is not enough.
        const char* name8;
        int32_t status;
    } cases[] = {
        {"VAKFNLIB", 0}, {"VAKHOST ", 0}, {"MYEXT   ", 0}, {"myext   ", 0}, {"NOSUCH  ", vh::kStatusNoModule},
        {"        ", vh::kStatusNoModule}, {"VAKFNLI ", vh::kStatusNoModule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name8);
        EXPECT_EQ(exists(c.name8, 0), c.status);
    }
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Admin, HexadecimalDecode) {
    auto decode = VectorEntry<HexFn>(host, 0, 303);
    struct Case {
        std::string text;
        int32_t status;
        // The expected bytes. "\0\xff" needs its explicit length of 2, because a string built from
        // the bare literal would end at the zero byte and be empty.
        std::string bytes;
    } cases[] = {
        {"2C09", 0, std::string(",\t")},
        {"00fF", 0, std::string("\0\xff", 2)},
        {"", 0, ""},
        {"2C0", vh::kStatusBadHex, ""},
        {"2G", vh::kStatusBadHex, ""},
        {"2 ", vh::kStatusBadHex, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[8];
        std::memset(out, '#', sizeof out);
        // Two digits make one byte: "2C09" asks for 2 bytes. The odd "2C0" rounds down to 1, so it
        // is refused for its digits and not for the count.
        int32_t n = static_cast<int32_t>(c.text.size()) / 2;
        EXPECT_EQ(decode(c.text.data(), static_cast<int32_t>(c.text.size()), n, 1, out), c.status);
        if (c.status == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes);
        }
        // For a good text this is the byte after the result, which must not be touched. For a
        // refused one the expected bytes are empty, so it is the very first byte of the buffer.
        EXPECT_EQ(out[c.bytes.size()], '#');
    }
    EXPECT_TRUE(host.errors().empty());
    uint8_t out[4];
    // Four digits hold only two bytes, and three are asked for. This is misuse by the caller and
    // adds to errors(), whereas the bad digits above gave only a status.
    EXPECT_EQ(decode("2C09", 4, 3, 1, out), vh::kStatusBadArgument);  // more bytes than digits
    EXPECT_EQ(host.errors().size(), 1u);
}

TEST_F(Admin, FilerefCheck) {
    auto check = VectorEntry<NameCheckFn>(host, 39, 188);
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"A", true}, {"_X1", true}, {"MYFILE01", true}, {"ABC  ", true}, {"MYFILE012", false},
        {"", false}, {"1ABC", false}, {"A B", false}, {"A-B", false}, {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Kind 1 accepts one to eight characters after trailing blanks are dropped: a letter or
        // underscore first, then letters, digits or underscores. "MYFILE01" has eight and passes;
        // "MYFILE012" has nine and fails. Bytes outside ASCII are refused.
        EXPECT_EQ(check(1, c.text.data(), static_cast<int32_t>(c.text.size())),
                  c.valid ? 0 : vh::kStatusInvalidName);
    }
    // Kind 0 stays the variable-name check.
    EXPECT_EQ(check(0, "MYFILE012", 9), 0);
}

// ---- 39/49 and the options 4218 and 4291 --------------------------------------------

TEST_F(Admin, NumericOptionSet) {
    auto set = VectorEntry<OptionSetFn>(host, 39, 49);
    auto get = VectorEntry<OptionGetFn>(host, 39, 57);
    double v = -1;
    // With a null name the second argument is the option's number. The start value of -1 shows
    // that the 0.0 was really written by the call.
    ASSERT_EQ(get(nullptr, 4218, 0, 0, 4, &v, 0, task->context()), 0);
    EXPECT_EQ(v, 0.0);  // known from the start
    EXPECT_EQ(set(nullptr, 4218, 0, 0, 4, 2.5, task->context()), 0);
    ASSERT_EQ(get(nullptr, 4218, 0, 0, 4, &v, 0, task->context()), 0);
    EXPECT_EQ(v, 2.5);
    // Option 4291 exists, but a number cannot be stored in it. The answer is the same status as
    // for the unknown number 9999.
    EXPECT_EQ(set(nullptr, 4291, 0, 0, 4, 1.0, task->context()), vh::kStatusNoOption);  // a character option
    EXPECT_EQ(set(nullptr, 9999, 0, 0, 4, 1.0, task->context()), vh::kStatusNoOption);
    // With a name given, the second argument is its length: 10 in the get below, while 0 is
    // accepted here for a terminated string. The name is set in lower case and read back in upper
    // case.
    EXPECT_EQ(set("yearcutoff", 0, 0, 0, 4, 1950.0, task->context()), 0);
    ASSERT_EQ(get("YEARCUTOFF", 10, 0, 0, 4, &v, 0, task->context()), 0);
    EXPECT_EQ(v, 1950.0);
    EXPECT_TRUE(host.errors().empty());
}

// ---- the password extension ---------------------------------------------------------

TEST_F(Admin, PasswordExtension) {
    auto load = PlatformEntry<LoadFn>(host, 6);
    auto decode = VectorEntry<PasswordFn>(host, 516, 34);
    uint8_t record[40] = {};
    EXPECT_EQ(load(PlatformTable(host), record, 0, "ZVAKDEC"), nullptr);  // none by default

    vh::InstallPasswordExtension(host);
    // Installing the extension answers for its own name only; other names still give null.
    EXPECT_EQ(load(PlatformTable(host), record, 0, "OTHER"), nullptr);
    void* ext = load(PlatformTable(host), record, 0, "ZVAKDEC");
    ASSERT_NE(ext, nullptr);
    // The handle is read as a table of pointers: slot 2 releases the extension and slot 4 frees a
    // text that it returned.
    auto entries = static_cast<void* const*>(ext);
    auto release = reinterpret_cast<void (*)(void*)>(entries[2]);
    auto freeText = reinterpret_cast<void (*)(void*, char*)>(entries[4]);

    // The marker is five characters long, so substr(5) swaps it for a lower-case one, which must
    // work too. A text without the marker is no error: status 0 and no text. A marker followed by
    // nothing or by malformed content gives -1.
    struct Case {
        std::string text;
        int32_t status;
        std::string clear;  // empty: no text returned
    } cases[] = {
        {vh::EncodePassword("s3cret") + "   ", 0, "s3cret"},
        {"{vak}" + vh::EncodePassword("ab").substr(5), 0, "ab"},
        {"plain", 0, ""},
        {"{VAK}", -1, ""},
        {"{VAK}123", -1, ""},
        {"{VAK}ZZ", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as a pointer that is not null, with a length of -1, so the checks below show that
        // the entry clears both even when it returns no text.
        char* out = reinterpret_cast<char*>(1);
        int32_t len = -1;
        EXPECT_EQ(decode(ext, c.text.data(), static_cast<int32_t>(c.text.size()), &out, &len), c.status);
        if (c.clear.empty()) {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(len, 0);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, static_cast<size_t>(len)), c.clear);
        // Each decoded text counts as live until it is handed back through the extension's own
        // free entry, not through free or delete.
        EXPECT_EQ(vh::LiveExtensionTexts(host), 1u);
        freeText(ext, out);
        EXPECT_EQ(vh::LiveExtensionTexts(host), 0u);
    }
    // A text not freed stays visible as an open handle.
    char* kept = nullptr;
    int32_t len = 0;
    std::string marked = vh::EncodePassword("x");
    ASSERT_EQ(decode(ext, marked.data(), static_cast<int32_t>(marked.size()), &kept, &len), 0);
    // Two handles are open: the extension and the text just kept.
    EXPECT_EQ(host.OpenHandles().size(), 2u);
    freeText(ext, kept);
    release(ext);
    EXPECT_EQ(vh::LiveExtensions(host), 0u);
    EXPECT_TRUE(host.OpenHandles().empty());
    EXPECT_TRUE(host.errors().empty());
    // No decoded or encoded text in the trace.
    for (const vh::TraceRecord& r : host.trace().records()) EXPECT_EQ(r.text.find("VAK}"), std::string::npos);

    // After the release the extension is gone.
    EXPECT_EQ(decode(ext, "x", 1, &kept, &len), vh::kStatusBadArgument);
    release(ext);
    EXPECT_EQ(host.errors().size(), 2u);
}

// ---- the log stream -------------------------------------------------------------------

TEST_F(Admin, LogDirectivesBuildLines) {
    auto note = VectorEntry<NoteFn>(host, 39, 102);
    auto line = VectorEntry<LineFn>(host, 39, 99);
    auto bracket = VectorEntry<BracketFn>(host, 39, 108);
    void* t = task->context();
    // An information-item listing as the copy function writes one.
    bracket(t, -1);
    const char name1[] = "File Name   ", value1[] = "/tmp/a b.txt  ";
    // The number after the format is the format's own length, 13 here. Each %*s then takes a
    // length and a text: 9 cuts the padded name to "File Name", and 12 cuts the value to "/tmp/a
    // b.txt".
    note(t, "%-3z%w%*s=%*s", 13, 9, name1, 12, value1);
    // The comma comes before %n, so it closes the first line and the new item starts on the next.
    // The length 4 prints only "RECF" of "RECFM", which shows that the length decides and not the
    // terminator.
    note(t, ",%n%-3z%w%*s=%*s", 16, 4, "RECFM", 1, "V");
    note(t, ",%w%*s", 6, 6, "LRECL=");
    // Inside the bracket the line entry treats %n as a directive: the result shows neither the two
    // characters nor an additional blank line.
    line(t, "%n", 2);
    bracket(t, 0);
    line(t, "plain", 5);
    // Outside a bracket an empty text still makes a line of its own, the last "" in the expected
    // list.
    line(t, "", 0);
    EXPECT_EQ(host.log().lines(),
              (std::vector<std::string>{"    File Name=/tmp/a b.txt,", "    RECF=V, LRECL=", "plain", ""}));
    EXPECT_EQ(host.log().pendingLine(), "");
    EXPECT_TRUE(host.errors().empty());
    bracket(t, 0);  // not begun
    EXPECT_EQ(host.errors().size(), 1u);
}

TEST_F(Admin, GroupMessagesWithTheirParameters) {
    auto group = VectorEntry<GroupFn>(host, 39, 125);
    void* t = task->context();
    const char arg[] = "much too long";
    // Passed below without a length, as eight characters padded with blanks. The message and the
    // stored argument both show it as "SRC".
    const char fref[] = "SRC     ";
    group(t, 744, 29, "FCOPY");
    // After the group and message number come the message's own values: here the function name,
    // the length 13 of the text, the text, and the limit 8. The order and number of values differ
    // from message to message, and being variadic they are not checked by the compiler.
    group(t, 744, 220, "FOPEN", 13, arg, 8);
    group(t, 744, 222, "PATHNAME", 13, arg, 8);
    group(t, 744, 226, 13, arg, 8);
    group(t, 744, 227, 3, 3, "src");
    group(t, 744, 228, 1, 3, "dst");
    group(t, 744, 229);
    group(t, 744, 231, fref);
    group(t, 185, 335);
    group(t, 185, 336);
    EXPECT_EQ(host.log().lines(), (std::vector<std::string>{
                                      "WARNING: FCOPY has written 5 warnings; later warnings are not written.",
                                      "WARNING: The file reference given to FOPEN is longer than 8 characters: "
                                      "much too long",
                                      "WARNING: The name given to PATHNAME is longer than 8 characters: much too long",
                                      "WARNING: Module name much too long is longer than 8 characters.",
                                      "WARNING: 3 records read from src were flagged as incomplete.",
                                      "WARNING: 1 records written to dst were flagged as incomplete.",
                                      "NOTE: Flagged records may have been cut or changed by the copy.",
                                      "NOTE: Source file SRC:",
                                      "NOTE: The information items of this file are not listed.",
                                      "NOTE: No information is available for this file.",
                                  }));
    ASSERT_EQ(host.log().entries().size(), 10u);
    // The stored arguments keep every value in the order passed, including the length, as decimal
    // text: count 3, length 3, then "src".
    EXPECT_EQ(host.log().entries()[4].args, (std::vector<std::string>{"3", "3", "src"}));
    EXPECT_EQ(host.log().entries()[7].args, (std::vector<std::string>{"SRC"}));
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Admin, StatusLogAndCondition) {
    auto statusLog = VectorEntry<void (*)(void*, int32_t)>(host, 39, 130);
    auto condition = VectorEntry<void (*)(void*, int32_t)>(host, 39, 261);
    auto note = VectorEntry<NoteFn>(host, 39, 102);
    void* t = task->context();
    note(t, "%*s", 3, 7, "pending");  // a status line starts on a line of its own
    statusLog(t, 0x1009);
    // The cast is needed because the high bit is set. That status is logged as an ERROR, while
    // 0x1009 above, without the bit, is logged as a WARNING.
    statusLog(t, static_cast<int32_t>(0x80001004u));
    condition(t, 4);
    EXPECT_EQ(host.log().lines(), (std::vector<std::string>{
                                      "pending", "WARNING: The record was longer than the record length and has been cut.",
                                      "ERROR: The file reference is not assigned.",
                                      "NOTE: The step's condition code is raised to 4."}));
    // The condition code is also kept as a number, apart from the NOTE that tells of it.
    EXPECT_EQ(host.log().conditions(), std::vector<int32_t>{4});
}

// ---- message texts ---------------------------------------------------------------------

std::string I32(int32_t v) { return vhtest::Int32Bytes(v); }

// Plain TEST, since the template and text functions are static and need no host.
TEST(AdminMessages, EveryStatusOfTheFileFunctionsHasAText) {
    const uint32_t codes[] = {
        0x8000100F, 0x8000100C, 0x80001013, 0x80001011, 0x80001020, 0x8001D84B, 0x8001D84C, 0x80001021,
        0x80001012, 0x8000200A, 0x0001D807, 0x80003816, 0x80001004, 0x00001004, 0x00001006, 0x8000100E,
        0x8000100B, 0x80001017, 0x80001018, 0x80001019, 0x001740E6, 0x8041F811, 0x801740E0, 0x801740E1,
        0x801740DF, 0x8017210A,
    };
    for (uint32_t c : codes) {
        SCOPED_TRACE(c);
        // Checks only that a text exists for the code; the wording of some of them is checked in
        // the next test.
        EXPECT_FALSE(vh::Host::StatusTemplate(static_cast<int32_t>(c)).empty());
    }
}

TEST(AdminMessages, InsertsAsTheFileFunctionsPassThem) {
    vak::NameRecord r = Name("WORK", "BAD NAME");
    struct Case {
        uint32_t code;
        // Inserts come in the order the functions pass them, with a length before each text. In
        // the first case count 2, length 5 and "SRCFR" are followed by count 0, length 3 and
        // "DST". The lengths do not appear in the message.
        std::vector<std::string> inserts;
        std::string text;
    } cases[] = {
        {0x001740E6, {I32(2), I32(5), "SRCFR", I32(0), I32(3), "DST"},
         "2 records read from SRCFR and 0 records written to DST were flagged as incomplete."},
        {0x80003816, {I32(6), "NOITEM"}, "NOITEM is not a known attribute or information item."},
        {0x80001017, {I32(4), "RECF"}, "Option RECF is not recognised."},
        {0x80001018, {I32(7), "LRECL=x"}, "Option LRECL=x has an invalid value."},
        {0x8041F811, {std::string(reinterpret_cast<char*>(&r), 120)}, "Invalid data set name WORK.BAD NAME."},
        {0x00001006, {}, "The file reference is assigned, but its file does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(vh::Host::StatusText(static_cast<int32_t>(c.code), c.inserts), c.text);
    }
}

// ---- injected failures reach every entry ---------------------------------------------

TEST_F(Admin, InjectedFailuresAnswerTheValueAndDoNothing) {
    auto create = VectorEntry<DirCreateFn>(host, 39, 237);
    auto set = VectorEntry<OptionSetFn>(host, 39, 49);
    char out[vh::kMaxPathBytes];
    int32_t len = -1;
    // Makes the first call of entry 39/237 answer 0x1234. The pointer was fetched before this
    // line, so a failure must also reach callers that already hold the entry.
    host.FailEntryAt(39, 237, 1, 0x1234);
    EXPECT_EQ(create(out, &len, nullptr, 0, "inj", 3, "DISK    ", task->context()), 0x1234);
    EXPECT_FALSE(fs::exists(FsPath(work) / "inj"));
    // The untouched -1 shows that the entry's own code did not run, which the missing directory
    // alone would not prove.
    EXPECT_EQ(len, -1);
    host.FailEntryAt(39, 49, 1, -5);
    EXPECT_EQ(set(nullptr, 4218, 0, 0, 4, 9.0, task->context()), -5);
    double v = -1;
    VectorEntry<OptionGetFn>(host, 39, 57)(nullptr, 4218, 0, 0, 4, &v, 0, task->context());
    // The start value of -1 was overwritten with 0.0, so the option was read and the 9.0 of the
    // failed set was not stored.
    EXPECT_EQ(v, 0.0);
    host.FailEntryAt(0, 80, 1, 7);
    // VAKFNLIB is a known module that normally answers 0, so the 7 can only be the injected value.
    // Here the entry is fetched after the failure was set, the other way round from above.
    EXPECT_EQ(VectorEntry<ModuleFn>(host, 0, 80)("VAKFNLIB", 0), 7);
}

}  // namespace

}  // namespace vh_fsadmin_test
