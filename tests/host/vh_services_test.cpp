// vh_services_test.cpp - members, catalogs, names and the caller's variables.
//
// The entries are called the way the module calls them: through the vector
// table, with the records of contract/vc_dataset.h, against real member
// files in WORK and in assigned libraries whose paths have blanks and
// non-ASCII letters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "contract/vc_values.h"
#include "host/core/vh_internal.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "tests/host/vh_test_util.h"

namespace vh_services_test {

namespace {

namespace fs = std::filesystem;
namespace ds = vh::dsfile;

using MemberLookupFn = int32_t (*)(void*, void*);
using CatalogOpenFn = int32_t (*)(void*, void**);
using EntryLookupFn = int32_t (*)(void*);
using EntryRenameFn = int32_t (*)(void*, void*, int32_t);
using EntryAttributeFn = int32_t (*)(void*, int32_t, int32_t, const void*);
using CatalogCloseFn = int32_t (*)(void*, int32_t);
using NameCheckFn = int32_t (*)(int32_t, const char*, int32_t);
using FormatFn = int32_t (*)(vak::FormatRequest*);
using StepVarFn = int32_t (*)(const char*, int32_t, void*);
using ScopeFn = void* (*)(void*);
using ReleaseFn = void (*)(void*, void*);
using AssignFn = int32_t (*)(void*, const char*, int32_t, const char*, int32_t, int32_t, char*);
using GetFn = int32_t (*)(void*, const char*, int32_t, char**, int32_t*, int32_t, char*);

// The mask keeps the sign bit and the low 22 bits and drops bits 22 to 30, so statuses that differ
// only in those bits compare equal: 0x8040380F and 0x8000380F both give 0x8000380F.
constexpr uint32_t kClassMask = 0x803FFFFFu;
// The cast to unsigned comes first so that a negative status can be compared with an unsigned hex
// literal.
uint32_t Class(int32_t status) { return static_cast<uint32_t>(status) & kClassMask; }

// u8string yields UTF-8 on every platform, and the bytes are copied one for one into a plain
// string. Path::string() would use the native narrow encoding instead, which need not be able to
// hold the letters in these directory names.
std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
// The reverse of Utf8: going through u8string makes the path read the bytes as UTF-8. A path built
// straight from the std::string would read them in the native narrow encoding.
fs::path FsPath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Two library directories, one with a blank and a non-ASCII letter.
class Dirs {
public:
    // The process id times 1000 plus a per-process serial keeps fixtures and parallel test
    // processes apart: process 42 makes 42001, then 42002. Process ids come round again, so a tree
    // left by an earlier run is removed before the two directories are made.
    Dirs() {
        static int serial = 0;
        // The digits from to_string are ASCII and therefore valid UTF-8, which is what makes the
        // cast to char8_t meaningful. The temporary string lives until the end of this statement,
        // long enough to be copied.
        root_ = fs::temp_directory_path() /
                fs::path(u8"vak svc tést " + std::u8string(reinterpret_cast<const char8_t*>(
                                                 std::to_string(vh::ProcessId() * 1000 + ++serial).c_str())));
        fs::remove_all(root_);
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / fs::path(u8"b dïr"));
    }
    // Permissions are restored before the removal because a test may leave a member file
    // read-only, and some platforms refuse to delete such a file. Failures reported through ec are
    // ignored, so a cleanup problem does not become a test failure.
    ~Dirs() {
        std::error_code ec;
        for (auto& e : fs::recursive_directory_iterator(root_, ec)) {
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }
    std::string A() const { return Utf8(root_ / "a"); }
    std::string B() const { return Utf8(root_ / fs::path(u8"b dïr")); }

private:
    fs::path root_;
};

// Builds a small valid data set in memory: one variable, X, and one row holding 1.0. Returning
// bytes rather than a file lets a test cut them short before writing them.
std::vector<uint8_t> DataBytes() {
    ds::DataSetWriter w;
    ds::Variable v;
    v.name = "X";
    EXPECT_TRUE(w.AddVariable(v));
    EXPECT_TRUE(w.Append({1.0}));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(w.Bytes(&bytes));
    return bytes;
}

// The file name is taken as given, so a test can put any content under any member's file name.
// ASSERT returns from this helper only; a failed write marks the test as failed, but the caller
// carries on.
void WriteFile(const std::string& dir, const std::string& file, const std::vector<uint8_t>& bytes) {
    ds::Error e;
    ASSERT_TRUE(ds::WriteFileReplacing(dir + "/" + file, bytes, &e)) << e.message;
}

// An empty file name is checked for first, because the write would otherwise aim at the directory
// path with nothing after the slash.
void WriteData(const std::string& dir, const std::string& member) {
    ASSERT_FALSE(ds::MemberFileName(member, ds::MemberType::kData).empty());
    WriteFile(dir, ds::MemberFileName(member, ds::MemberType::kData), DataBytes());
}

// The definition points at WORK.CLASS whatever directory the view itself is written to.
void WriteView(const std::string& dir, const std::string& member) {
    ds::ViewDefinition view;
    view.libref = "WORK";
    view.member = "CLASS";
    ds::Error e;
    ASSERT_TRUE(ds::WriteView(dir, member, view, &e)) << e.message;
}

// Sets up the member through the dataset layer, not through the vector table, so the starting
// state does not depend on the entries under test.
void WriteCatalog(const std::string& dir, const std::string& member,
                  const std::vector<ds::CatalogEntry>& entries) {
    ds::Catalog c;
    for (const ds::CatalogEntry& e : entries) ASSERT_TRUE(c.Put(e));
    ds::Error e;
    ASSERT_TRUE(ds::WriteCatalog(dir, member, c, &e)) << e.message;
}

// Reads the member file itself and not an open handle, so a test sees what has reached the disk.
// The function returns a value, which rules out ASSERT; after a failed open the caller gets an
// empty catalog, in which no entry is found.
ds::Catalog ReadCatalog(const std::string& dir, const std::string& member) {
    ds::MemberFile f;
    ds::Error e;
    EXPECT_TRUE(ds::OpenMember(dir, member, ds::MemberType::kCatalog, &f, &e)) << e.message;
    return f.isOpen() ? f.catalog() : ds::Catalog{};
}

// Fills a fixed-width record field: "WORK" in width 8 becomes "WORK" and four blanks. There is no
// terminating null, and text longer than the field is cut at its width.
void Padded(char* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// The member name has its own length, while library and type are marked off by blank padding
// alone. The length is that of the text passed in, not of the field, so a name over 32 characters
// would give a length larger than the field holds.
vak::NameRecord NameRecord(const std::string& lib, const std::string& member, const std::string& type) {
    vak::NameRecord r{};
    Padded(r.library, 8, lib);
    r.memberLength = static_cast<int16_t>(member.size());
    Padded(r.member, 32, member);
    Padded(r.memberType, 8, type);
    return r;
}

// The record for opening a catalog, with the same padding rules as NameRecord. Here the task
// context travels inside the record instead of being a separate argument.
vak::CatalogRequest CatalogRequest(const std::string& lib, const std::string& catalog, int32_t access, void* task) {
    vak::CatalogRequest r{};
    Padded(r.library, 8, lib);
    r.catalogLength = static_cast<int16_t>(catalog.size());
    Padded(r.catalog, 32, catalog);
    r.access = access;
    r.task = task;
    return r;
}

// Names one entry within an open catalog. The handle is copied unchecked, which lets the misuse
// tests pass closed or foreign pointers through the same helper.
vak::EntryRequest EntryRequest(void* catalog, const std::string& name, const std::string& type) {
    vak::EntryRequest r{};
    r.catalog = catalog;
    r.entryLength = static_cast<int16_t>(name.size());
    Padded(r.entry, 32, name);
    Padded(r.entryType, 8, type);
    return r;
}

// Each test gets a fresh host, task and pair of directories. The members are destroyed in reverse
// order, so dirs removes the library directories while the host still exists; a test therefore has
// to close its catalogs itself before it ends.
class Services : public ::testing::Test {
protected:
    // The context is taken from a task that the host creates, so the host has to exist first; it
    // is a member and is built before this body runs. The fixture does not delete the task.
    Services() {
        task = host.NewTask();
        ctx = task->context();
    }
    // Catalogs opened and values read through the entries count as open handles until they are
    // closed or released, so a test that forgets one fails here.
    void TearDown() override { EXPECT_TRUE(host.OpenHandles().empty()); }

    // Fetches an entry by vector and entry number and casts it to the caller's function type.
    // Nothing checks that type: Fn has to match the real signature, or the call is undefined
    // behaviour.
    template <class Fn>
    Fn E(int32_t v, int32_t e) {
        return reinterpret_cast<Fn>(host.Entry(v, e));
    }
    // The inserts belong to the host, not to the status passed in. The failing call should
    // therefore come directly before Text; that is why tests repeat a single failing call after a
    // table of cases.
    std::string Text(int32_t status) { return vh::Host::StatusText(status, host.PendingInserts()); }

    // The record lives on this stack frame and is gone once the call returns; the same holds for
    // the records in Open and Lookup.
    int32_t Member(const std::string& lib, const std::string& member, const std::string& type) {
        vak::NameRecord r = NameRecord(lib, member, type);
        return E<MemberLookupFn>(48, 85)(host.serviceHandle(), &r);
    }
    int32_t Open(const std::string& lib, const std::string& catalog, int32_t access, void** out) {
        vak::CatalogRequest r = CatalogRequest(lib, catalog, access, ctx);
        return E<CatalogOpenFn>(48, 142)(&r, out);
    }
    int32_t Close(void* catalog) { return E<CatalogCloseFn>(48, 35)(catalog, 0); }
    int32_t Lookup(void* catalog, const std::string& name, const std::string& type) {
        vak::EntryRequest r = EntryRequest(catalog, name, type);
        return E<EntryLookupFn>(48, 128)(&r);
    }
    // Opens, looks up and closes, as EXIST of lib.cat.entry.type does.
    int32_t Exists(const std::string& lib, const std::string& catalog, const std::string& name,
                   const std::string& type) {
        void* c = nullptr;
        int32_t status = Open(lib, catalog, vak::kCatalogRead, &c);
        // A failed open leaves nothing to close. Its status is passed on, so a missing catalog or
        // library can be told from a missing entry.
        if (status != 0) return status;
        status = Lookup(c, name, type);
        // The close is checked on its own so that its result does not replace the status of the
        // lookup.
        EXPECT_EQ(Close(c), 0);
        return status;
    }

    vhtest::QuietHost host;
    vh::Task* task = nullptr;
    void* ctx = nullptr;
    Dirs dirs;
};

// ---- member lookup (vector 48 entry 85) --------------------------------------------

TEST_F(Services, MemberLookupFindsMembersOnDisk) {
    const std::string work = host.WorkDirectory();
    WriteData(work, "CLASS");
    WriteView(work, "V1");
    WriteCatalog(work, "CAT", {{"E1", "PROGRAM", "", 0, 0}});
    WriteData(work, "HIST#005");
    // Plain text where a data set is expected. The file is written under its lower-case disk name,
    // and the table below looks it up as BROKEN.
    WriteFile(work, "broken.vhd", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'e', 'm', 'b', 'e', 'r'});
    std::vector<uint8_t> bytes = DataBytes();
    // The first half of a valid data set: the file begins correctly and ends too early, which a
    // check of its opening bytes alone would not notice.
    WriteFile(work, "trunc.vhd", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    std::vector<uint8_t> catalogBytes;
    ASSERT_TRUE(ds::CatalogBytes(ds::Catalog{}, &catalogBytes));
    WriteFile(work, "foreign.vhd", catalogBytes);  // a catalog under a data set's name
    ASSERT_EQ(host.AssignLibrary("MINE", {dirs.A()}), 0);
    WriteData(dirs.A(), "OWN");
    // A concatenation: the first directory that has the member decides.
    ASSERT_EQ(host.AssignLibrary("BOTH", {dirs.A(), dirs.B()}), 0);
    WriteData(dirs.B(), "LATER");
    // One byte in the first directory hides the valid SHADOW in the second. The search stops at
    // the first file of that name, even though it cannot be read, so the lookup does not fall
    // through to dirs.B().
    WriteFile(dirs.A(), "shadow.vhd", {'x'});
    WriteData(dirs.B(), "SHADOW");

    // Two different answers: missing means no member of that name and type was found, unavailable
    // means a file is there but cannot be used as the requested type.
    const int32_t kMissing = vh::kStatusMemberMissing, kUnavailable = vh::kStatusMemberUnavailable;
    struct Case {
        const char* lib;
        const char* member;
        const char* type;
        int32_t status;
    } cases[] = {
        {"WORK", "CLASS", "DATA", 0},
        {"", "CLASS", "DATA", 0},  // blank: WORK
        {"work", "class", "data", 0},
        {"WORK", "CLASS", "", 0},  // blank type: DATA
        {"WORK", "CLASS", "VIEW", kMissing},
        {"WORK", "CLASS", "CATALOG", kMissing},
        {"WORK", "V1", "DATA", 0},  // a view reads as data
        {"WORK", "V1", "VIEW", 0},
        {"WORK", "CAT", "CATALOG", 0},
        {"WORK", "CAT", "Catalog", 0},
        {"WORK", "CAT", "DATA", kMissing},
        {"WORK", "HIST#005", "DATA", 0},
        {"WORK", "hist#005", "DATA", 0},
        {"WORK", "HIST#006", "DATA", kMissing},
        {"WORK", "HIST#005", "VIEW", kMissing},
        {"WORK", "HIST", "DATA", kMissing},
        {"WORK", "NOPE", "DATA", kMissing},
        {"WORK", "CLASS", "PROGRAM", kMissing},
        {"WORK", "BROKEN", "DATA", kUnavailable},
        {"WORK", "TRUNC", "DATA", kUnavailable},
        {"WORK", "FOREIGN", "DATA", kUnavailable},
        {"MINE", "OWN", "DATA", 0},
        {"mine", "CLASS", "DATA", kMissing},
        {"BOTH", "OWN", "DATA", 0},
        {"BOTH", "LATER", "DATA", 0},
        {"BOTH", "SHADOW", "DATA", kUnavailable},
        {"WORK", "1ABC", "DATA", vh::kStatusInvalidName},
        {"NOLIB", "CLASS", "DATA", vh::kStatusLibraryNotAssigned},
    };
    // The trace names the three parts of the failing case, since each case runs through the same
    // line.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lib) + "." + c.member + "." + c.type);
        EXPECT_EQ(Member(c.lib, c.member, c.type), c.status);
    }
    // Compares the status with its class bits isolated, so this checks the numeric value behind
    // the named constant.
    EXPECT_EQ(Class(Member("WORK", "NOPE", "DATA")), 0x8000380Fu);
    // The call is repeated only to make its library name the pending insert for the text below.
    EXPECT_EQ(Member("NOLIB", "X", "DATA"), vh::kStatusLibraryNotAssigned);
    EXPECT_EQ(Text(vh::kStatusLibraryNotAssigned), "Library reference NOLIB is not assigned.");
    EXPECT_EQ(Member("WORK", "BROKEN", "DATA"), vh::kStatusMemberUnavailable);
    EXPECT_GT(vh::kStatusMemberUnavailable, 0);  // "not available" is not an error status
    // The trace counts each call made through the vector: one for each table row and three for the
    // single calls NOPE, NOLIB.X and BROKEN after the loop.
    EXPECT_EQ(host.trace().Count(48, 85), std::size(cases) + 3);
    // A member that is missing or cannot be read is an ordinary answer. The host's error list is
    // for misuse of an entry, as the next test shows.
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Services, MemberLookupRefusesMalformedRecords) {
    auto lookup = E<MemberLookupFn>(48, 85);
    EXPECT_EQ(lookup(host.serviceHandle(), nullptr), vh::kStatusBadArgument);
    // The values just outside the range 1 to 32: zero and a negative length below it, and 33, one
    // more than the member field holds.
    for (int16_t length : {int16_t(0), int16_t(-1), int16_t(33)}) {
        vak::NameRecord r = NameRecord("WORK", "CLASS", "DATA");
        // Only the length is changed after the record is built, so a refusal can have no other
        // cause.
        r.memberLength = length;
        EXPECT_EQ(lookup(host.serviceHandle(), &r), vh::kStatusBadArgument) << length;
    }
    // One error for the null record and one for each of the three lengths.
    EXPECT_EQ(host.errors().size(), 4u);
    // Another handle is recorded, and the lookup still answers.
    host.ClearErrors();
    WriteData(host.WorkDirectory(), "CLASS");
    vak::NameRecord r = NameRecord("WORK", "CLASS", "DATA");
    EXPECT_EQ(lookup(nullptr, &r), 0);
    EXPECT_EQ(host.errors().size(), 1u);
}

// ---- catalogs (vector 48 entries 142, 128, 135, 136, 35) ----------------------------------

TEST_F(Services, CatalogEntriesAreFoundWithoutCase) {
    // The two catalogs share the name CAT but not their entries, so finding THREE under MINE and
    // not under WORK proves that the library selects the file. The table also asks for TWO with
    // the wrong type, because name and type together identify an entry.
    WriteCatalog(host.WorkDirectory(), "CAT", {{"ONE", "PROGRAM", "first", 0, 0}, {"TWO", "SOURCE", "", 0, 0}});
    ASSERT_EQ(host.AssignLibrary("MINE", {dirs.B()}), 0);
    WriteCatalog(dirs.B(), "CAT", {{"THREE", "PROGRAM", "", 0, 0}});
    struct Case {
        const char* lib;
        const char* catalog;
        const char* name;
        const char* type;
        int32_t status;
    } cases[] = {
        {"WORK", "CAT", "ONE", "PROGRAM", 0},
        {"work", "cat", "one", "program", 0},
        {"", "CAT", "TWO", "SOURCE", 0},
        {"WORK", "CAT", "TWO", "PROGRAM", vh::kStatusEntryMissing},
        {"WORK", "CAT", "THREE", "PROGRAM", vh::kStatusEntryMissing},
        {"Mine", "Cat", "Three", "Program", 0},
        {"WORK", "NOCAT", "ONE", "PROGRAM", vh::kStatusMemberMissing},
        {"NOLIB", "CAT", "ONE", "PROGRAM", vh::kStatusLibraryNotAssigned},
        {"WORK", "9CAT", "ONE", "PROGRAM", vh::kStatusInvalidName},
        {"WORK", "CAT#001", "ONE", "PROGRAM", vh::kStatusInvalidName},
    };
    // Upper, lower and mixed case are tried for all four parts. CAT#001 is an invalid catalog
    // name, although a data set called HIST#005 is accepted by the member lookup.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lib) + "." + c.catalog + "." + c.name + "." + c.type);
        EXPECT_EQ(Exists(c.lib, c.catalog, c.name, c.type), c.status);
        // Holds after failed opens too: an open that returns an error must not leave a handle
        // behind.
        EXPECT_TRUE(host.OpenHandles().empty());
    }
    // Asked for in lower case, the entry is reported in upper case by the message below. The call
    // stands directly before Text so that its names are the pending inserts.
    EXPECT_EQ(Exists("WORK", "CAT", "nothere", "PROGRAM"), vh::kStatusEntryMissing);
    EXPECT_EQ(Text(vh::kStatusEntryMissing), "Catalog entry NOTHERE.PROGRAM does not exist.");
    EXPECT_EQ(Class(Exists("WORK", "NOCAT", "X", "PROGRAM")), 0x8000380Fu);
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Services, UpdateOpensExcludeEachOther) {
    const std::string work = host.WorkDirectory();
    WriteCatalog(work, "CAT", {{"ONE", "PROGRAM", "", 0, 0}});
    ASSERT_EQ(host.AssignLibrary("SAME", {work}), 0);  // the same file under another library
    void* update = nullptr;
    ASSERT_EQ(Open("WORK", "CAT", vak::kCatalogUpdate, &update), 0);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(host.OpenHandles().size(), 1u);

    // Starts as a non-null dummy so that the null check below proves that a failed open clears the
    // caller's pointer; a variable that began as null would prove nothing.
    void* second = reinterpret_cast<void*>(1);
    EXPECT_EQ(Open("WORK", "CAT", vak::kCatalogUpdate, &second), vh::kStatusCatalogInUse);
    EXPECT_EQ(second, nullptr);
    // Exclusion follows the file and not the name used to reach it. SAME is another library on the
    // WORK directory, so this open collides with the handle opened as WORK.CAT.
    EXPECT_EQ(Open("same", "cat", vak::kCatalogUpdate, &second), vh::kStatusCatalogInUse);
    void* reader = nullptr;
    ASSERT_EQ(Open("SAME", "CAT", vak::kCatalogRead, &reader), 0);  // reading is not excluded
    EXPECT_EQ(Lookup(reader, "ONE", "PROGRAM"), 0);
    EXPECT_EQ(Close(reader), 0);
    // Closing the update handle is what lifts the exclusion; the next open succeeds without any
    // other step.
    EXPECT_EQ(Close(update), 0);
    ASSERT_EQ(Open("SAME", "CAT", vak::kCatalogUpdate, &second), 0);  // free again
    EXPECT_EQ(Close(second), 0);
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Services, ReadOnlyCatalogIsLockedForUpdate) {
    ASSERT_EQ(host.AssignLibrary("MINE", {dirs.B()}), 0);
    WriteCatalog(dirs.B(), "CAT", {{"ONE", "PROGRAM", "", 0, 0}});
    // MemberPath is given a UTF-8 directory and returns a string, so the result goes through
    // FsPath to keep the non-ASCII letter intact.
    const fs::path file = FsPath(ds::MemberPath(dirs.B(), "CAT", ds::MemberType::kCatalog));
    // Write permission is taken away from owner, group and others, while the read permissions
    // stay; the read open further down needs them.
    fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    void* c = nullptr;
    // A file that cannot be written has its own status, separate from the one for a catalog that
    // another update handle holds.
    EXPECT_EQ(Open("MINE", "CAT", vak::kCatalogUpdate, &c), vh::kStatusCatalogLocked);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(Open("MINE", "CAT", vak::kCatalogRead, &c), 0);
    EXPECT_EQ(Lookup(c, "ONE", "PROGRAM"), 0);
    EXPECT_EQ(Close(c), 0);
    // Gives write permission back to the owner so that the file can be deleted with its directory.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(Services, UnreadableCatalogIsNotAnEmptyOne) {
    WriteFile(host.WorkDirectory(), "bad.vhc", {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
    void* c = nullptr;
    // An unreadable file must fail the open. Treating it as a catalog without entries would turn
    // damage into a plain "entry does not exist".
    EXPECT_EQ(Open("WORK", "BAD", vak::kCatalogRead, &c), vh::kStatusMemberUnreadable);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(Text(vh::kStatusMemberUnreadable).find("bad.vhc"), std::string::npos);

    // A catalog that goes bad while open fails the lookup the same way.
    WriteCatalog(host.WorkDirectory(), "CAT", {{"ONE", "PROGRAM", "", 0, 0}});
    ASSERT_EQ(Open("WORK", "CAT", vak::kCatalogRead, &c), 0);
    // Overwrites the file behind the open handle. The lookup can fail only if it goes back to the
    // disk, so this also shows that a read handle does not answer from a copy made at the open.
    WriteFile(host.WorkDirectory(), "cat.vhc", {'x'});
    EXPECT_EQ(Lookup(c, "ONE", "PROGRAM"), vh::kStatusMemberUnreadable);
    // The handle stays valid after the failed lookup and still has to be closed.
    EXPECT_EQ(Close(c), 0);
}

TEST_F(Services, RenameAndDescribeEntriesOnDisk) {
    ASSERT_EQ(host.AssignLibrary("MINE", {dirs.B()}), 0);
    WriteCatalog(dirs.B(), "CAT", {{"OLD", "PROGRAM", "kept", 0, 0}, {"TAKEN", "PROGRAM", "", 0, 0}});
    auto rename = E<EntryRenameFn>(48, 135);
    auto describe = E<EntryAttributeFn>(48, 136);
    void* c = nullptr;
    ASSERT_EQ(Open("MINE", "CAT", vak::kCatalogUpdate, &c), 0);

    // The request records are reused throughout the test. After the first rename, from names an
    // entry that no longer exists and to names the one that does.
    vak::EntryRequest from = EntryRequest(c, "old", "program");
    vak::EntryRequest to = EntryRequest(c, "New_1", "PROGRAM");
    EXPECT_EQ(rename(&from, &to, 0), 0);
    // The update handle is still open here, so finding the new name on disk shows that a rename is
    // written at once and not held back until the close.
    ds::Catalog now = ReadCatalog(dirs.B(), "CAT");
    // ASSERT, because the next line dereferences what Find returns.
    ASSERT_NE(now.Find("NEW_1", "PROGRAM"), nullptr);
    // The description moves with the entry; a rename must not recreate it empty.
    EXPECT_EQ(now.Find("NEW_1", "PROGRAM")->description, "kept");
    EXPECT_EQ(now.Find("OLD", "PROGRAM"), nullptr);

    // Again: the old entry is gone; onto an existing entry; to an invalid name.
    EXPECT_EQ(rename(&from, &to, 0), vh::kStatusEntryMissing);
    EXPECT_EQ(Text(vh::kStatusEntryMissing), "Catalog entry OLD.PROGRAM does not exist.");
    vak::EntryRequest taken = EntryRequest(c, "TAKEN", "PROGRAM");
    // Renaming onto an existing entry is refused instead of replacing it. The reason is in the
    // text, since the status itself only says that there is an explanation.
    EXPECT_EQ(rename(&to, &taken, 0), vh::kStatusExplained);
    EXPECT_EQ(Text(vh::kStatusExplained), "Catalog entry TAKEN.PROGRAM already exists.");
    vak::EntryRequest bad = EntryRequest(c, "9LIVES", "PROGRAM");
    EXPECT_EQ(rename(&to, &bad, 0), vh::kStatusInvalidName);
    // The same name in another case is accepted and changes nothing; without that exception the
    // entry would collide with itself as "already exists".
    vak::EntryRequest sameName = EntryRequest(c, "new_1", "program");
    EXPECT_EQ(rename(&to, &sameName, 0), 0);
    // NEW_1 and TAKEN remain: the refused renames neither lost nor added an entry.
    EXPECT_EQ(ReadCatalog(dirs.B(), "CAT").entries.size(), 2u);

    // Attribute 5: the description, a counted text.
    struct Counted {
        // A 16-bit length followed by the characters, without a terminator. The buffer is larger
        // than the longest length tried below, 257, so even that case describes memory that
        // exists.
        int16_t length;
        char text[300];
    } text{};
    // The trailing blank is deliberate: the length counts it, so it must come back from disk
    // unchanged.
    const std::string d = "A description, with blanks ";
    text.length = static_cast<int16_t>(d.size());
    std::memcpy(text.text, d.data(), d.size());
    EXPECT_EQ(describe(&to, 0, vh::kEntryDescription, &text), 0);
    EXPECT_EQ(ReadCatalog(dirs.B(), "CAT").Find("NEW_1", "PROGRAM")->description, d);
    // Length 0 clears the description, although the buffer still holds the earlier text; the
    // length alone decides.
    text.length = 0;
    EXPECT_EQ(describe(&to, 0, vh::kEntryDescription, &text), 0);
    EXPECT_EQ(ReadCatalog(dirs.B(), "CAT").Find("NEW_1", "PROGRAM")->description, "");
    // 257 characters are refused with an explanation. The error list is still empty at the end of
    // this block, so an overlong description does not count as misuse.
    text.length = 257;
    EXPECT_EQ(describe(&to, 0, vh::kEntryDescription, &text), vh::kStatusExplained);
    text.length = 1;
    // The text is acceptable again, so the failure comes from the entry: from still names OLD,
    // which was renamed away.
    EXPECT_EQ(describe(&from, 0, vh::kEntryDescription, &text), vh::kStatusEntryMissing);
    EXPECT_TRUE(host.errors().empty());

    // Another attribute is refused; nothing changed on disk.
    EXPECT_EQ(describe(&to, 0, 4, &text), vh::kStatusExplained);
    EXPECT_EQ(host.errors().size(), 1u);
    EXPECT_EQ(Close(c), 0);
}

TEST_F(Services, ChangesNeedAnUpdateHandle) {
    WriteCatalog(host.WorkDirectory(), "CAT", {{"ONE", "PROGRAM", "", 0, 0}});
    void* c = nullptr;
    // The read handle is the only thing wrong here: the source entry exists, the new name is valid
    // and free, and the description is one character long.
    ASSERT_EQ(Open("WORK", "CAT", vak::kCatalogRead, &c), 0);
    vak::EntryRequest from = EntryRequest(c, "ONE", "PROGRAM");
    vak::EntryRequest to = EntryRequest(c, "TWO", "PROGRAM");
    EXPECT_EQ(E<EntryRenameFn>(48, 135)(&from, &to, 0), vh::kStatusExplained);
    struct {
        int16_t length = 1;
        char text[1] = {'d'};
    } text;
    EXPECT_EQ(E<EntryAttributeFn>(48, 136)(&from, 0, vh::kEntryDescription, &text), vh::kStatusExplained);
    EXPECT_NE(ReadCatalog(host.WorkDirectory(), "CAT").Find("ONE", "PROGRAM"), nullptr);
    // Unlike a missing entry or a taken name, a change through a read handle is recorded as an
    // error, once for the rename and once for the description.
    EXPECT_EQ(host.errors().size(), 2u);
    EXPECT_EQ(Close(c), 0);
}

TEST_F(Services, CatalogMisuseIsAnErrorNotACrash) {
    WriteCatalog(host.WorkDirectory(), "CAT", {{"ONE", "PROGRAM", "", 0, 0}});
    auto open = E<CatalogOpenFn>(48, 142);
    void* c = nullptr;
    vak::CatalogRequest r = CatalogRequest("WORK", "CAT", vak::kCatalogRead, ctx);
    EXPECT_EQ(open(nullptr, &c), vh::kStatusBadArgument);
    EXPECT_EQ(open(&r, nullptr), vh::kStatusBadArgument);
    // An access value that the entry does not accept, in a record that is otherwise the valid one
    // from above.
    r.access = 2;
    EXPECT_EQ(open(&r, &c), vh::kStatusBadArgument);
    // The record is rebuilt so that the access value is valid again and the length 40, beyond the
    // 32-byte field, is the only fault.
    r = CatalogRequest("WORK", "CAT", vak::kCatalogRead, ctx);
    r.catalogLength = 40;
    EXPECT_EQ(open(&r, &c), vh::kStatusBadArgument);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(host.errors().size(), 4u);

    host.ClearErrors();
    // The address of a live local variable: non-null and readable, but never handed out by the
    // host. The entries must recognise their own handles and not merely test for null.
    int32_t notACatalog = 0;
    EXPECT_EQ(Close(&notACatalog), vh::kStatusBadArgument);
    EXPECT_EQ(Lookup(&notACatalog, "ONE", "PROGRAM"), vh::kStatusBadArgument);
    EXPECT_EQ(E<EntryLookupFn>(48, 128)(nullptr), vh::kStatusBadArgument);
    ASSERT_EQ(Open("WORK", "CAT", vak::kCatalogRead, &c), 0);
    EXPECT_EQ(Close(c), 0);
    // c still holds the old pointer value after the close, so the host must no longer accept it as
    // an open catalog, neither here nor in the lookup below.
    EXPECT_EQ(Close(c), vh::kStatusBadArgument);           // twice
    EXPECT_EQ(Lookup(c, "ONE", "PROGRAM"), vh::kStatusBadArgument);  // after the close
    // Two calls with the foreign pointer, one null request and two uses of the closed handle.
    EXPECT_EQ(host.errors().size(), 5u);
}

// ---- name check (vector 39 entry 188) ---------------------------------------------------

TEST_F(Services, NameCheck) {
    auto check = E<NameCheckFn>(39, 188);
    // The text is a std::string so that a case can contain a null byte. That case needs the
    // explicit length 3; built from the literal alone it would stop after "A" and be valid.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"A", true},
        {"_", true},
        {"x1", true},
        {"Name_With_123", true},
        {"ABC   ", true},  // trailing blanks
        {std::string(32, 'N'), true},
        {std::string(32, 'N') + "  ", true},
        {std::string(33, 'N'), false},
        {"", false},
        {"   ", false},
        {" A", false},
        {"1A", false},
        {"A B", false},
        {"A-B", false},
        {"A.B", false},
        {"caf\xc3\xa9", false},
        {std::string("A\0B", 3), false},
    };
    // The entry and IsVariableName are held to the same answers, so a change to one rule has to be
    // made in both places. Trailing blanks are ignored, which makes 32 letters and two blanks
    // valid, while 33 letters are not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t status = check(0, c.text.data(), static_cast<int32_t>(c.text.size()));
        EXPECT_EQ(status, c.valid ? 0 : vh::kStatusInvalidName);
        EXPECT_EQ(vh::IsVariableName(c.text), c.valid);
    }
    // The six bytes include two blanks, which the message leaves out.
    EXPECT_EQ(check(0, "2BAD  ", 6), vh::kStatusInvalidName);
    EXPECT_EQ(Text(vh::kStatusInvalidName), "Invalid name: 2BAD.");
    EXPECT_EQ(check(0, "ABC", 2), 0);  // only the length given counts
    // A null pointer with length 0 is an empty name: invalid, but not misuse. Null with length 3
    // claims text that is not there and is recorded as an error, as is a negative length.
    EXPECT_EQ(check(0, nullptr, 0), vh::kStatusInvalidName);
    EXPECT_TRUE(host.errors().empty());
    EXPECT_EQ(check(0, nullptr, 3), vh::kStatusBadArgument);
    EXPECT_EQ(check(0, "A", -1), vh::kStatusBadArgument);
    EXPECT_EQ(host.errors().size(), 2u);
}

// ---- numeric formatting (vector 39 entry 184) ---------------------------------------------

double Bits(uint64_t b) { return std::bit_cast<double>(b); }

TEST(FormatBest, Width12) {
    // Infinities and NaNs share one output with the missing value, a single period. Only the
    // special missing values add their letter or underscore, and the lower-case 'a' does not count
    // as one.
    const double inf = std::numeric_limits<double>::infinity();
    // A plain decimal is used while it fits and loses no digits to the exponent form. 123456789012
    // fills the 12 columns exactly; with a minus sign it needs 13, so it becomes "-1.234568E11",
    // again 12 wide. 0.000123456789 would keep seven digits as 0.0001234568 but keeps eight as
    // 1.2345679E-4. A sign costs a digit: 1/3 shows ten decimals, -1/3 nine.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1, "1"},
        {-1, "-1"},
        {42, "42"},
        {1e15, "1E15"},
        {123456789012.0, "123456789012"},
        {-123456789012.0, "-1.234568E11"},
        {1234567890123.0, "1.2345679E12"},
        {0.1, "0.1"},
        {-0.5, "-0.5"},
        {1.0 / 3, "0.3333333333"},
        {2.0 / 3, "0.6666666667"},
        {-1.0 / 3, "-0.333333333"},
        {3.141592653589793, "3.1415926536"},
        {123.456, "123.456"},
        {1234567.5, "1234567.5"},
        {0.1 + 0.2, "0.3"},
        {1e-5, "0.00001"},
        {1e-10, "0.0000000001"},
        {1.5e-10, "1.5E-10"},
        {0.000123456789, "1.2345679E-4"},
        {1e300, "1E300"},
        {-1e300, "-1E300"},
        {1e-300, "1E-300"},
        {5e-324, "5E-324"},
        {1.7976931348623157e308, "1.797693E308"},
        {vak::MissingValue(), "."},
        {vh::SpecialMissing('A'), ".A"},
        {vh::SpecialMissing('Z'), ".Z"},
        {vh::SpecialMissing('_'), "._"},
        {vh::SpecialMissing('a'), "."},
        {Bits(0xFFFE410000000000ull), "."},  // a letter, but not the missing pattern
        {Bits(0x7FF8000000000000ull), "."},  // NaN payloads: missing
        {Bits(0x7FF0000000000001ull), "."},
        {Bits(0xFFF8000000000000ull), "."},
        {inf, "."},
        {-inf, "."},
    };
    // The failure message prints the value in hexadecimal floating point, which shows the exact
    // double where a decimal would be rounded.
    for (const Case& c : cases) {
        EXPECT_EQ(vh::FormatBest(c.value, 12), c.text) << std::hexfloat << c.value;
    }
}

TEST(FormatBest, OtherWidths) {
    // Narrow fields, where rounding decides what fits. 99999 needs five columns but rounds to
    // "1E5", which fits in four. 9.96 in three columns rounds to one decimal, 10.0, and drops the
    // zero. 1E300 needs five columns, so four give asterisks. 0.1 + 0.2 shows its full 17 digits
    // only when the field has room; in 12 columns it is "0.3". A special missing value in one
    // column loses its letter.
    struct Case {
        double value;
        int32_t width;
        const char* text;
    } cases[] = {
        {1e15, 16, "1000000000000000"},
        {1e16, 16, "1E16"},
        {1.0 / 3, 5, "0.333"},
        {1.0 / 3, 1, "0"},  // too small for the field
        {-1.0 / 3, 2, "0"},
        {1e-10, 3, "0"},
        {5, 1, "5"},
        {12, 1, "*"},       // too large for the field
        {-12, 2, "**"},
        {1e300, 4, "****"},
        {1e300, 5, "1E300"},
        {1.5455780091871099e308, 5, "*****"},  // "2E308" would read back as infinity
        {1.5455780091871099e308, 7, "1.5E308"},
        {99999, 4, "1E5"},
        {9.96, 3, "10"},
        {0.1 + 0.2, 32, "0.30000000000000004"},
        {vh::SpecialMissing('B'), 1, "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vh::FormatBest(c.value, c.width), c.text) << c.value << " in " << c.width;
    }
}

// Against the C library's reading: every text reads back within half a unit
// of its last digit, fits the width and has no trailing zeros; from width
// 24 on, every double reads back exactly.
TEST(FormatBest, ReadsBackWithinItsLastDigit) {
    // A fixed seed repeats the same run. The engine's sequence is set by the standard, while the
    // distributions below may give other values with another library.
    std::mt19937_64 rng(20261215);
    std::vector<double> values;
    for (int i = 0; i < 2000; ++i) {
        // Random bit patterns spread over the whole exponent range, so most of these values need
        // the exponent form. Patterns that count as missing are left out because their text is not
        // a number that can be read back.
        double v = Bits(rng());
        if (!vak::IsMissing(v)) values.push_back(v);
    }
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> exponent(-12, 16);
    // Magnitudes up to 1e16, with small ones scaled down by as much as 1e-12: the region where the
    // plain and the exponent form compete.
    for (int i = 0; i < 2000; ++i) values.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
    // Whole numbers of up to about 13 digits, around the point where an integer stops fitting into
    // 12 columns.
    for (int i = 0; i < 500; ++i) values.push_back(std::round(unit(rng) * 1e13));

    for (double v : values) {
        for (int32_t w : {1, 2, 3, 5, 8, 12, 16, 24, 32}) {
            std::string t = vh::FormatBest(v, w);
            ASSERT_LE(t.size(), static_cast<size_t>(w)) << v;
            // A value too large for the field is allowed to give asterisks, but then they must
            // fill the whole width; there are no digits left to check.
            if (t.find('*') != std::string::npos) {
                ASSERT_EQ(t, std::string(static_cast<size_t>(w), '*'));
                continue;
            }
            // Without an exponent, find returns npos and substr then takes the whole text as the
            // mantissa.
            const size_t e = t.find('E');
            const std::string mantissa = t.substr(0, e);
            const size_t dot = mantissa.find('.');
            // Trailing zeros are checked only after a decimal point; in a whole number such as
            // "10" the zero is a digit of the value.
            if (dot != std::string::npos) {
                ASSERT_NE(mantissa.back(), '0') << t;
                ASSERT_NE(mantissa.back(), '.') << t;
            }
            // The weight of the last digit is ten to the power of the exponent minus the number of
            // decimals. For "1.2345679E12" that is 10^(12-7) = 100000, so the text may differ from
            // the value by 50000; for 1234567890123 it differs by 9877.
            int32_t scale = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
            int32_t decimals = dot == std::string::npos ? 0 : static_cast<int32_t>(mantissa.size() - dot - 1);
            double last = std::pow(10.0, scale - decimals);
            double back = std::strtod(t.c_str(), nullptr);
            // The text "0" has no digits to measure by, so the limit comes from the width. In five
            // columns a negative number has room for "-0.dd", two decimals, so last is 10^(3-5) =
            // 0.01 and values up to 0.005 may become "0".
            if (t == "0") last = std::pow(10.0, 3 - w);  // too small for "-0.d..." in the field
            // The second term, relative to the value, leaves room for rounding in the double
            // arithmetic of this check.
            ASSERT_LE(std::fabs(back - v), 0.5 * last + std::fabs(v) * 1e-15) << v << " -> " << t << " in " << w;
            // 17 significant digits identify any double, and the longest such text fits in 24
            // columns: a sign, 17 digits, a point and an exponent such as E-308 make 1 + 17 + 1 +
            // 5.
            if (w >= 24 && v != 0) {
                ASSERT_EQ(back, v) << t;
            }
        }
    }
}

TEST_F(Services, FormatEntryRightAlignsIntoTheOutput) {
    auto format = E<FormatFn>(39, 184);
    double value = 1.0 / 3;
    char out[40];
    // Each request also refills the buffer with '#', so a byte that the entry leaves alone can be
    // recognised. The record points to value and out in the test, and assigning to value therefore
    // affects the next format call.
    auto request = [&](int32_t width, int32_t length) {
        vak::FormatRequest r{};
        r.width = width;
        r.format = vak::kFormatBest;
        r.value = &value;
        r.valueLength = 8;
        r.output = out;
        r.outputLength = length;
        std::memset(out, '#', sizeof out);
        return r;
    };
    vak::FormatRequest r = request(12, 12);
    EXPECT_EQ(format(&r), 0);
    // One byte more than the field is compared: the '#' at the end shows that nothing was written
    // past the output length. The checks below do the same.
    EXPECT_EQ(std::string(out, 13), "0.3333333333#");
    // The number is formatted for width 12 and then right-aligned in 20 columns, behind eight
    // blanks.
    r = request(12, 20);
    EXPECT_EQ(format(&r), 0);
    EXPECT_EQ(std::string(out, 21), "        0.3333333333#");
    // The smaller of width and output length counts: the value is formatted for five columns and
    // rounded to "0.333", not cut from the longer text.
    r = request(12, 5);  // the output is narrower than the width
    EXPECT_EQ(format(&r), 0);
    EXPECT_EQ(std::string(out, 6), "0.333#");
    value = vak::MissingValue();
    r = request(12, 12);
    EXPECT_EQ(format(&r), 0);
    EXPECT_EQ(std::string(out, 13), "           .#");
    // An output length of 0 is accepted and writes nothing, while the negative length in the table
    // below is refused.
    r = request(12, 0);
    EXPECT_EQ(format(&r), 0);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(host.trace().Count(39, 184), 5u);
    EXPECT_TRUE(host.errors().empty());

    // What the module would never send: refused, the output untouched.
    struct Bad {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(vak::FormatRequest*);
    } bad[] = {
        {"width 0", [](vak::FormatRequest* q) { q->width = 0; }},
        {"width 33", [](vak::FormatRequest* q) { q->width = 33; }},
        {"format 1", [](vak::FormatRequest* q) { q->format = 1; }},
        {"value length 4", [](vak::FormatRequest* q) { q->valueLength = 4; }},
        {"null value", [](vak::FormatRequest* q) { q->value = nullptr; }},
        {"null output", [](vak::FormatRequest* q) { q->output = nullptr; }},
        {"negative length", [](vak::FormatRequest* q) { q->outputLength = -1; }},
    };
    for (const Bad& b : bad) {
        // Every case starts from a fresh valid request, so spoil introduces the only fault and the
        // buffer is all '#' again.
        r = request(12, 12);
        b.spoil(&r);
        EXPECT_EQ(format(&r), vh::kStatusBadArgument) << b.what;
        EXPECT_EQ(out[0], '#') << b.what;
    }
    EXPECT_EQ(format(nullptr), vh::kStatusBadArgument);
    EXPECT_EQ(host.errors().size(), std::size(bad) + 1);
}

// ---- the calling step's variables (vector 243 entry 3) -----------------------------------

TEST_F(Services, StepVariablesDescribeTheirStorage) {
    // The test defines variables on the host side, as a calling step would, and looks them up
    // through the vector entry.
    vh::StepVariables& steps = vh::Steps(host);
    double* x = steps.DefineNumeric("x");
    char* name = steps.DefineCharacter("Name", 10);
    *x = 2.5;
    // Only five of the ten characters are written; the check of the full ten below relies on new
    // character storage being filled with blanks.
    std::memcpy(name, "Alice", 5);
    auto find = E<StepVarFn>(243, 3);

    vak::StepVariable r;
    // The record is filled with a non-zero pattern so that a field the entry fails to set cannot
    // pass for a plausible zero.
    std::memset(&r, 0xA5, sizeof r);
    ASSERT_EQ(find("X", 1, &r), 0);
    EXPECT_EQ(r.type, vak::kVarNumeric);
    EXPECT_EQ(r.length, 8);
    // The record points at the variable's own storage and not at a copy, which is what lets a
    // caller change the variable through it.
    EXPECT_EQ(r.storage, x);
    *static_cast<double*>(r.storage) = 7;  // the module writes through it
    EXPECT_EQ(*steps.DefineNumeric("X"), 7);  // redefining keeps storage and value
    EXPECT_EQ(steps.DefineNumeric("X"), x);

    ASSERT_EQ(find("NAME    ", 8, &r), 0);  // any case, trailing blanks
    EXPECT_EQ(r.type, vak::kVarCharacter);
    EXPECT_EQ(r.length, 10);
    // For a character variable, storage leads to a CharValue that holds capacity, length and a
    // pointer to the text; for a numeric one it is the double itself. The type has to be checked
    // before the cast.
    auto* cv = static_cast<vak::CharValue*>(r.storage);
    EXPECT_EQ(cv->capacity, 10);
    EXPECT_EQ(cv->length, 10);
    EXPECT_EQ(cv->text, name);
    EXPECT_EQ(std::string(cv->text, 10), "Alice     ");

    EXPECT_EQ(find("Y", 1, &r), vh::kStatusStepVarMissing);
    EXPECT_EQ(Text(vh::kStatusStepVarMissing), "Variable Y is not defined in the calling step.");
    EXPECT_EQ(find("NAMEX", 4, &r), 0);  // only the length given counts
    // The earlier pointers, name and cv, belong to the old storage and are not used after this
    // line.
    steps.DefineCharacter("name", 20);  // another length: new storage
    ASSERT_EQ(find("name", 4, &r), 0);
    EXPECT_EQ(r.length, 20);
    EXPECT_TRUE(steps.Remove("X"));
    EXPECT_EQ(find("X", 1, &r), vh::kStatusStepVarMissing);
    steps.Clear();
    EXPECT_EQ(find("NAME", 4, &r), vh::kStatusStepVarMissing);
    EXPECT_TRUE(host.errors().empty());

    // A null record or a null name with a non-zero length is misuse and is recorded, unlike the
    // unknown variables above.
    EXPECT_EQ(find("X", 1, nullptr), vh::kStatusBadArgument);
    EXPECT_EQ(find(nullptr, 1, &r), vh::kStatusBadArgument);
    EXPECT_EQ(host.errors().size(), 2u);
    // On the host side a wrong definition throws instead of returning a status: an invalid name, a
    // length of 0, or 32768, the first length that a signed 16-bit number cannot hold.
    EXPECT_THROW(steps.DefineNumeric("1X"), std::invalid_argument);
    EXPECT_THROW(steps.DefineCharacter("C", 0), std::invalid_argument);
    EXPECT_THROW(steps.DefineCharacter("C", 32768), std::invalid_argument);
}

// ---- named variables (vector 40 entries 277 and 94, vector 49 entries 31 and 28) ----------

TEST_F(Services, NamedVariablesAssignAndRead) {
    auto scopeOf = E<ScopeFn>(40, 277);
    auto assign = E<AssignFn>(49, 31);
    auto get = E<GetFn>(49, 28);
    auto release = E<ReleaseFn>(40, 94);
    vh::NamedVariables& named = vh::Named(host);
    void* scope = scopeOf(ctx);
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scopeOf(host.NewTask()->context()), scope);  // one per host
    char message[256];

    // Trailing blanks are part of a value but not of a name: the length 7 keeps the two blanks
    // after "hello", while the next call pads the name and still reaches the same variable.
    EXPECT_EQ(assign(scope, "myVar", 5, "hello  ", 7, 70, message), 0);
    EXPECT_EQ(named.Get("MYVAR"), "hello  ");
    EXPECT_EQ(assign(scope, "MYVAR   ", 8, "", 0, 70, message), 0);  // trailing blanks, empty value
    EXPECT_EQ(named.Get("myvar"), "");
    // A null byte inside the value shows that the length, and not a terminator, marks its end on
    // the way back.
    named.Set("Other", std::string("a\0b", 3));

    char* value = nullptr;
    // Starts at -1 so that the length has to come from the call.
    int32_t length = -1;
    ASSERT_EQ(get(scope, "OTHER", 5, &value, &length, 78, message), 0);
    EXPECT_EQ(std::string(value, static_cast<size_t>(length)), std::string("a\0b", 3));
    EXPECT_EQ(host.OpenHandles().size(), 1u);  // until released
    char* second = nullptr;
    // An empty value is handed out like any other and needs its own release.
    ASSERT_EQ(get(scope, "myvar", 5, &second, &length, 78, message), 0);
    EXPECT_EQ(length, 0);
    release(scope, value);
    release(scope, second);
    release(scope, nullptr);  // nothing to release
    EXPECT_TRUE(host.OpenHandles().empty());
    EXPECT_TRUE(host.errors().empty());

    // Failures: negative, with the explanation blank-padded in the buffer.
    auto explained = [&] { return std::string(std::string_view(message, 256).substr(0, std::string_view(message, 256).find_last_not_of(' ') + 1)); };
    // An undefined variable has its own result, separate from the general failure. The call also
    // sets value to null, so the pointer released above does not linger in it.
    EXPECT_EQ(get(scope, "NONE", 4, &value, &length, 78, message), vh::kNamedUndefined);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(explained(), "Variable NONE has no value.");
    EXPECT_EQ(assign(scope, "1BAD", 4, "x", 1, 70, message), vh::kNamedFailed);
    EXPECT_EQ(explained(), "Invalid variable name 1BAD.");
    EXPECT_EQ(get(scope, "1BAD", 4, &value, &length, 78, message), vh::kNamedFailed);
    // One byte more than the largest value allowed. The assignment must fail as a whole and not
    // store a shortened value, which the missing BIG confirms.
    std::string huge(vh::NamedVariables::kMaxValue + 1, 'v');
    EXPECT_EQ(assign(scope, "BIG", 3, huge.data(), static_cast<int32_t>(huge.size()), 70, message),
              vh::kNamedFailed);
    EXPECT_FALSE(named.Get("BIG").has_value());

    // The 2 limits this failure to two assignments of this name. The assignment to OTHER in
    // between neither fails nor uses one up.
    named.FailAssign("myvar", "The variable is read-only.", 2);
    named.FailGet("", std::string(300, 'm'));  // every name; a long text is cut at 256
    EXPECT_EQ(assign(scope, "MYVAR", 5, "new", 3, 70, message), vh::kNamedFailed);
    EXPECT_EQ(explained(), "The variable is read-only.");
    EXPECT_EQ(assign(scope, "OTHER", 5, "new", 3, 70, message), 0);  // another name
    EXPECT_EQ(assign(scope, "MYVAR", 5, "new", 3, 70, message), vh::kNamedFailed);
    EXPECT_EQ(assign(scope, "MYVAR", 5, "new", 3, 70, message), 0);  // the two are used up
    EXPECT_EQ(named.Get("MYVAR"), "new");
    EXPECT_EQ(get(scope, "OTHER", 5, &value, &length, 78, message), vh::kNamedFailed);
    // All 256 bytes are message text, so there is no terminating null; a reader has to go by the
    // buffer size.
    EXPECT_EQ(std::string(message, 256), std::string(256, 'm'));
    EXPECT_TRUE(host.OpenHandles().empty());
    // Requested and ordinary failures are reported through the result and the message, not through
    // the host's error list.
    EXPECT_TRUE(host.errors().empty());

    // Misuse.
    int32_t notAScope = 0;
    EXPECT_EQ(assign(&notAScope, "A", 1, "x", 1, 70, message), vh::kNamedFailed);
    EXPECT_EQ(assign(scope, "A", 1, nullptr, 1, 70, message), vh::kNamedFailed);
    EXPECT_EQ(assign(scope, "A", 1, "x", 1, 70, nullptr), vh::kNamedFailed);
    EXPECT_EQ(get(scope, "A", 1, nullptr, &length, 78, message), vh::kNamedFailed);
    // A pointer that get never handed out: release has no result, so the recorded error is the
    // only sign of the refusal.
    release(scope, &notAScope);
    // A null context is recorded as an error, yet the scope is still returned. With the four
    // failed calls and the release above this makes six errors.
    EXPECT_EQ(scopeOf(nullptr), scope);
    EXPECT_EQ(host.errors().size(), 6u);
    EXPECT_FALSE(named.Get("A").has_value());
}

// ---- injected failures ------------------------------------------------------------------

// Each entry, failed on request, answers the requested value and does nothing.
TEST_F(Services, InjectedFailuresAnswerAndDoNothing) {
    WriteData(host.WorkDirectory(), "CLASS");
    WriteCatalog(host.WorkDirectory(), "CAT", {{"ONE", "PROGRAM", "", 0, 0}});
    vh::Steps(host).DefineNumeric("X");
    // The scope is fetched before any failure is injected, because the assign and get cases need a
    // valid one.
    void* scope = E<ScopeFn>(40, 277)(ctx);
    // The sign bit is set, so the answer is negative like a failure status. Getting exactly this
    // value back shows that it came from the injection.
    const int32_t kAnswer = static_cast<int32_t>(0x80001234u);
    char message[256];
    // The marker bytes in message and out, and the zeroed step record below, show afterwards
    // whether an entry wrote anything despite its injected failure.
    std::memset(message, '#', sizeof message);

    void* update = nullptr;
    ASSERT_EQ(Open("WORK", "CAT", vak::kCatalogUpdate, &update), 0);
    vak::EntryRequest from = EntryRequest(update, "ONE", "PROGRAM");
    vak::EntryRequest to = EntryRequest(update, "TWO", "PROGRAM");
    struct {
        int16_t length = 1;
        char text[1] = {'d'};
    } description;
    double number = 1;
    char out[12];
    std::memset(out, '#', sizeof out);
    vak::FormatRequest format{12, vak::kFormatBest, &number, 8, {}, out, 12, {}};
    vak::StepVariable step{};
    char* value = nullptr;
    int32_t length = 0;

    // std::function is needed because the lambdas capture the test's variables. Each call would
    // succeed without the injection, so a failure has no other source.
    struct Case {
        int32_t vector, entry;
        std::function<int32_t()> call;
    } cases[] = {
        {48, 85, [&] { return Member("WORK", "CLASS", "DATA"); }},
        {48, 142, [&] {
             void* c = nullptr;
             int32_t status = Open("WORK", "CAT", vak::kCatalogRead, &c);
             // The caller's pointer stays null, so the failed open hands out no handle.
             EXPECT_EQ(c, nullptr);
             return status;
         }},
        {48, 128, [&] { return Lookup(update, "ONE", "PROGRAM"); }},
        {48, 135, [&] { return E<EntryRenameFn>(48, 135)(&from, &to, 0); }},
        {48, 136, [&] { return E<EntryAttributeFn>(48, 136)(&from, 0, vh::kEntryDescription, &description); }},
        {48, 35, [&] { return Close(update); }},
        {39, 184, [&] { return E<FormatFn>(39, 184)(&format); }},
        {39, 188, [&] { return E<NameCheckFn>(39, 188)(1, "OK", 2); }},
        {243, 3, [&] { return E<StepVarFn>(243, 3)("X", 1, &step); }},
        {49, 31, [&] { return E<AssignFn>(49, 31)(scope, "V", 1, "x", 1, 70, message); }},
        {49, 28, [&] { return E<GetFn>(49, 28)(scope, "X", 1, &value, &length, 78, message); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.vector) + "/" + std::to_string(c.entry));
        // The count 1 means the next call from here on: the open for update above has already used
        // entry 142 without taking up the injection.
        host.FailEntryAt(c.vector, c.entry, 1, kAnswer);
        EXPECT_EQ(c.call(), kAnswer);
        // The loop variable is a reference into the array, so its address gives the index; the
        // first case expects a count of 1, the second 2.
        EXPECT_EQ(host.InjectedCount(), static_cast<uint64_t>(&c - cases + 1));
    }
    host.ClearInjection();
    // Nothing happened: the handle is still open, nothing renamed, assigned or written.
    EXPECT_EQ(host.OpenHandles().size(), 1u);
    EXPECT_NE(ReadCatalog(host.WorkDirectory(), "CAT").Find("ONE", "PROGRAM"), nullptr);
    EXPECT_EQ(ReadCatalog(host.WorkDirectory(), "CAT").Find("ONE", "PROGRAM")->description, "");
    EXPECT_FALSE(vh::Named(host).Get("V").has_value());
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(step.storage, nullptr);
    EXPECT_EQ(message[0], '#');

    // For an entry that returns a pointer, the answer 0 comes back as null.
    host.FailEntryAt(40, 277, 1, 0);
    EXPECT_EQ(E<ScopeFn>(40, 277)(ctx), nullptr);
    // This named variable X is separate from the step variable X defined at the start.
    vh::Named(host).Set("X", "1");
    ASSERT_EQ(E<GetFn>(49, 28)(scope, "X", 1, &value, &length, 78, message), 0);
    host.FailEntryAt(40, 94, 1, 0);
    E<ReleaseFn>(40, 94)(scope, value);  // does nothing: the value stays handed out
    // The update catalog and the value whose release was suppressed.
    EXPECT_EQ(host.OpenHandles().size(), 2u);
    host.ClearInjection();
    // With the injection cleared, the same pointer is still accepted and the value is really
    // released; together with the close below this leaves nothing open for TearDown.
    E<ReleaseFn>(40, 94)(scope, value);
    EXPECT_EQ(Close(update), 0);
    // Injected failures do not count as misuse, so the error list stays empty.
    EXPECT_TRUE(host.errors().empty());
}

}  // namespace

}  // namespace vh_services_test
