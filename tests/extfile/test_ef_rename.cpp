// DCREATE, RENAME and MODEXIST against scripted host entries (the order and
// arguments of every call, the records byte by byte) and the stand-in host's
// name parser and libraries.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "contract/vc_files.h"
#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/core/vh_internal.h"
#include "host/dataset/vh_dsfile.h"
#include "host/files/vh_fsadmin.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"
#include "tests/harness/vt_script.h"
#include "tests/harness/vt_world.h"

namespace test_ef_rename {

namespace {

using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

// Host codes are written as unsigned hex because their top bit is set. The cast keeps the bits, so
// 0x80000805 becomes the negative int32 -2147481595, the type the entries return.
constexpr int32_t S(uint32_t code) { return static_cast<int32_t>(code); }
constexpr int32_t kOther = S(0x80000805u);
// What the member rename entry receives as its generation when the sixth argument is absent or
// omitted; the Generation test pins both cases.
constexpr int32_t kNoGeneration = -1000;

// Takes exactly n bytes and needs no terminator. A null pointer gives "(null)", whatever n is, so
// a recorded call can show that the caller passed none.
std::string Text(const char* p, size_t n) { return p ? std::string(p, n) : std::string("(null)"); }
std::string Member(const NameRecord& r) {
    // The clamp comes before the cast to size_t: a length of -1 would otherwise turn into a huge
    // count, and one above 32 would read past the 32 characters a name can have here.
    return std::string(r.member, static_cast<size_t>(std::clamp<int16_t>(r.memberLength, 0, 32)));
}

// Scripted entries of DCREATE, RENAME and MODEXIST: directory create, file
// rename, member rename, the catalog services, the module list, the group
// message service and the password extension.  Each records what it was
// given (records copied whole) and answers from the fields; each is traced
// without any password text and can be made to fail.
struct RenameScript : vt::Script<RenameScript> {
    // 39/237
    std::string createdPath = "/made/new dir";
    // When set, DirCreate returns this before it touches the output area or the length, so the
    // caller sees both as it left them.
    std::optional<int32_t> createAnswer;
    // Replaces only the length that is reported. The bytes written stay those of createdPath, so a
    // test can let the host claim more, or less than nothing.
    std::optional<int32_t> createdLengthOverride;
    struct Create {
        std::string parent, name, device;
        // Needed because a null parent and an empty one both leave the string `parent` empty,
        // while the tests treat them as different: null for an omitted argument, not null for a
        // blank one.
        bool parentNull = false;
        void* task = nullptr;
    };
    std::vector<Create> creates;
    // 39/245
    std::optional<int32_t> fileRenameAnswer;
    struct FileRename {
        std::string from, to;
        void* task;
    };
    std::vector<FileRename> fileRenames;
    // 479/14
    std::optional<int32_t> memberRenameAnswer;
    struct MemberRename {
        void* handle;
        NameRecord from, to;
        PasswordRecord password;
        int32_t zero, generation;
    };
    std::vector<MemberRename> memberRenames;
    // 48/142, 135, 136, 35
    std::optional<int32_t> openAnswer, entryRenameAnswer, attributeAnswer, closeAnswer;
    // Its contents are never read here; the address is the handle. CatalogOpen hands it out and
    // the tests compare the catalog field of the entry requests with it.
    uint8_t catalogHandle[16] = {};
    // Kept as raw bytes, not as a CatalogRequest, so that a test can also look at the bytes from
    // 328 on.
    std::vector<std::vector<uint8_t>> catalogRequests;  // 368 bytes each
    struct EntryRename {
        EntryRequest from, to;
        std::vector<uint8_t> fromTail, toTail;  // bytes 56 to 63
        int32_t zero;
    };
    std::vector<EntryRename> entryRenames;
    struct Attribute {
        EntryRequest entry;
        int32_t zero, attribute;
        std::string description;
    };
    std::vector<Attribute> attributes;
    int32_t opens = 0, closes = 0;
    // 0/80
    std::set<std::string> modules = {"VAKFNLIB"};
    std::vector<std::string> moduleQueries;
    // 39/125
    struct Group {
        int32_t group, number, length, limit;
        std::string text;
    };
    std::vector<Group> groups;
    // Password extension: platform entry 6 hands out `extension` when on;
    // 516/34 decodes texts that begin with "{enc}" (the rest), answers -1
    // for "{bad}", and hands out `decodedOverride` when set.
    bool extensionOn = false;
    // The table of the extension, whose address the loader returns. Install fills slot 2 with
    // Release and slot 4 with Free; the other slots stay null, so calling through them would crash
    // the test.
    void* extension[5] = {};
    std::vector<std::string> passwordTexts;  // what 516/34 was given
    std::optional<std::string> decodedOverride;
    // `loaded` counts successful loads and must match `released` after a call. `freed` counts
    // calls of Free, including those with a text that is not in handedOut.
    int32_t loaded = 0, released = 0, freed = 0;
    // The decoded texts still owed to Free, which owns their deletion through this set. An empty
    // set after a call means that each text handed out came back.
    std::set<char*> handedOut;

    // Run this again after `script = RenameScript{}`: the assignment also clears the extension
    // slots, and without a second Install the code under test would meet null Release and Free
    // pointers. The loader captures `this`, so the script must stay at its address while the host
    // can still load.
    void Install(vh::Host& host) {
        Route(host, {{39, 237, &DirCreate},
                     {39, 245, &FileRenameFn},
                     {479, 14, &MemberRenameFn},
                     {48, 142, &CatalogOpen},
                     {48, 135, &EntryRenameFn},
                     {48, 136, &AttributeFn},
                     {48, 35, &CatalogClose},
                     {0, 80, &ModuleExists},
                     {39, 125, &GroupMessage},
                     {516, 34, &PasswordText}});
        extension[2] = reinterpret_cast<void*>(&Release);
        extension[4] = reinterpret_cast<void*>(&Free);
        host.SetExtensionLoader([this](const char* name) -> void* {
            // Null stands for an extension that cannot be loaded. It is returned when extensionOn
            // is false and also for a name other than the expected one, and neither case counts as
            // a load.
            if (!extensionOn || std::string(name) != "ZVAKDEC") return nullptr;
            ++loaded;
            return static_cast<void*>(extension);
        });
    }

private:
    static vh::Host* H() { return &vt::RunningHost(); }
    // The entries below share this shape: vt::Enter comes first, and when it returns true the
    // injected answer goes straight back. The script then records nothing and its own answers are
    // not used.
    static int32_t DirCreate(char* out, int32_t* outLen, const char* parent, int32_t parentLen, const char* name,
                             int32_t nameLen, const char* dev, void* task) {
        if (int32_t a;
            vt::Enter(39, 237, {parentLen, nameLen, vh::I(task)}, &a, Text(name, static_cast<size_t>(nameLen))))
            return a;
        RenameScript* s = Active();
        s->creates.push_back({parent ? Text(parent, static_cast<size_t>(parentLen)) : std::string(),
                              Text(name, static_cast<size_t>(nameLen)), Text(dev, 8), parent == nullptr, task});
        if (s->createAnswer) return *s->createAnswer;
        // Fills the whole 260-byte area before the path goes in without a terminator. A caller
        // that trusts a too large length then picks up '#' characters instead of stray memory.
        std::memset(out, '#', 260);
        std::memcpy(out, s->createdPath.data(), s->createdPath.size());
        *outLen = s->createdLengthOverride.value_or(static_cast<int32_t>(s->createdPath.size()));
        return 0;
    }
    static int32_t FileRenameFn(const char* from, int32_t fromLen, const char* to, int32_t toLen, void* task) {
        if (int32_t a; vt::Enter(39, 245, {fromLen, toLen, vh::I(task)}, &a, Text(from, static_cast<size_t>(fromLen))))
            return a;
        RenameScript* s = Active();
        s->fileRenames.push_back({Text(from, static_cast<size_t>(fromLen)), Text(to, static_cast<size_t>(toLen)), task});
        return s->fileRenameAnswer.value_or(0);
    }
    static int32_t MemberRenameFn(void* handle, void* from, void* to, void* password, int32_t zero,
                                  int32_t generation) {
        // Unlike the file rename, no text is passed to the trace here. The password record goes
        // only into the script's own copy, which lets the password tests search the trace for
        // leaks.
        if (int32_t a; vt::Enter(479, 14, {vh::I(handle), zero, generation}, &a)) return a;
        RenameScript* s = Active();
        MemberRename m{handle, {}, {}, {}, zero, generation};
        // The records are copied whole because they belong to the caller, who may clear or reuse
        // them as soon as this returns; the tests look at them much later.
        std::memcpy(&m.from, from, sizeof m.from);
        std::memcpy(&m.to, to, sizeof m.to);
        std::memcpy(&m.password, password, sizeof m.password);
        s->memberRenames.push_back(m);
        return s->memberRenameAnswer.value_or(0);
    }
    static int32_t CatalogOpen(void* request, void** catalog) {
        if (int32_t a; vt::Enter(48, 142, {vh::I(request)}, &a)) return a;
        RenameScript* s = Active();
        const auto* bytes = static_cast<const uint8_t*>(request);
        s->catalogRequests.emplace_back(bytes, bytes + 368);
        // A refused open returns before the handle is written, counted or tracked, so nothing is
        // left to close. CatalogEntryFailures expects no 48/35 call in that case.
        if (s->openAnswer) return *s->openAnswer;
        *catalog = s->catalogHandle;
        ++s->opens;
        H()->TrackHandle(s->catalogHandle, "catalog");
        return 0;
    }
    static int32_t EntryRenameFn(void* from, void* to, int32_t zero) {
        if (int32_t a; vt::Enter(48, 135, {vh::I(from), vh::I(to), zero}, &a)) return a;
        RenameScript* s = Active();
        EntryRename r{};
        std::memcpy(&r.from, from, sizeof r.from);
        std::memcpy(&r.to, to, sizeof r.to);
        // Read from the caller's raw record, apart from the copy above, so that the tests can
        // check bytes 56 to 63 on their own.
        r.fromTail.assign(static_cast<uint8_t*>(from) + 56, static_cast<uint8_t*>(from) + 64);
        r.toTail.assign(static_cast<uint8_t*>(to) + 56, static_cast<uint8_t*>(to) + 64);
        r.zero = zero;
        s->entryRenames.push_back(r);
        return s->entryRenameAnswer.value_or(0);
    }
    static int32_t AttributeFn(void* entry, int32_t zero, int32_t attribute, const void* value) {
        if (int32_t a; vt::Enter(48, 136, {vh::I(entry), zero, attribute}, &a)) return a;
        RenameScript* s = Active();
        Attribute at{};
        std::memcpy(&at.entry, entry, sizeof at.entry);
        at.zero = zero;
        at.attribute = attribute;
        // The value is a counted text: a 16-bit length in the machine's byte order, then the
        // characters. "text" arrives as the count 4 and four bytes. A negative count is recorded
        // as an empty description.
        int16_t length = 0;
        std::memcpy(&length, value, 2);
        at.description.assign(static_cast<const char*>(value) + 2, static_cast<size_t>(std::max<int16_t>(length, 0)));
        s->attributes.push_back(at);
        return s->attributeAnswer.value_or(0);
    }
    static int32_t CatalogClose(void* catalog, int32_t zero) {
        if (int32_t a; vt::Enter(48, 35, {vh::I(catalog), zero}, &a)) return a;
        RenameScript* s = Active();
        ++s->closes;
        // The handle is untracked even when closeAnswer reports a failure, so a failing close
        // still counts as closed. A failure injected through vt::Enter returns earlier and leaves
        // the handle tracked.
        H()->UntrackHandle(catalog);
        return s->closeAnswer.value_or(0);
    }
    static int32_t ModuleExists(const char* name, int32_t zero) {
        if (int32_t a; vt::Enter(0, 80, {zero}, &a, Text(name, 8))) return a;
        RenameScript* s = Active();
        s->moduleQueries.push_back(Text(name, 8));
        // The name arrives as eight characters padded with blanks, and the set holds bare names,
        // so "VAK     " is looked up as "VAK". An all-blank name becomes an empty key, which is
        // not in the default set.
        std::string key = Text(name, 8);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        return s->modules.count(key) ? 0 : S(0x80003890u);
    }
    // The entry has no result, so an injected failure simply means that no message is recorded.
    static void GroupMessage(void* task, int32_t group, int32_t number, ...) {
        if (vt::Enter(39, 125, {vh::I(task), group, number})) return;
        std::va_list ap;
        va_start(ap, number);
        // The variable part must be read in exactly this order and with these types: length, text,
        // limit. The text is not terminated as far as this code knows, so the length decides how
        // much is copied.
        const int length = va_arg(ap, int);
        const char* text = va_arg(ap, const char*);
        const int limit = va_arg(ap, int);
        va_end(ap);
        Active()->groups.push_back({group, number, length, limit, Text(text, static_cast<size_t>(length))});
    }
    static int32_t PasswordText(void* ext, const char* text, int32_t len, char** out, int32_t* outLen) {
        if (int32_t a; vt::Enter(516, 34, {vh::I(ext), len}, &a)) return a;
        RenameScript* s = Active();
        std::string given = Text(text, static_cast<size_t>(len));
        s->passwordTexts.push_back(given);
        std::string decoded;
        // The override wins over the prefixes, so a test can return a text of any size, whatever
        // password was given. Otherwise "{bad}" fails and "{enc}" decodes.
        if (s->decodedOverride) {
            decoded = *s->decodedOverride;
        } else if (given.rfind("{bad}", 0) == 0) {
            return -1;
        } else if (given.rfind("{enc}", 0) == 0) {
            // Skips the five characters of "{enc}" and drops trailing blanks, so "{enc}Qz7se"
            // decodes to "Qz7se".
            decoded = given.substr(5);
            while (!decoded.empty() && decoded.back() == ' ') decoded.pop_back();
        } else {
            return 0;  // nothing to decode: no text handed out
        }
        // The copy includes the terminator but the reported length does not. It is allocated with
        // new[] and must come back through Free, which deletes it and ends the tracking started
        // here.
        char* copy = new char[decoded.size() + 1];
        std::memcpy(copy, decoded.data(), decoded.size() + 1);
        s->handedOut.insert(copy);
        H()->TrackHandle(copy, "decoded password");
        *out = copy;
        *outLen = static_cast<int32_t>(decoded.size());
        return 0;
    }
    static void Release(void* ext) {
        // Calls through the extension's slots are traced under vector -9 with the slot number as
        // the entry. The arguments hold the extension's address only, never a text.
        vt::Trace(-9, 2, {vh::I(ext)});
        ++Active()->released;
    }
    static void Free(void* ext, char* text) {
        vt::Trace(-9, 4, {vh::I(ext)});
        RenameScript* s = Active();
        ++s->freed;
        // erase tells whether the pointer was really handed out and is still live. An unknown
        // pointer, or a second free of the same one, is counted but not deleted.
        if (s->handedOut.erase(text)) {
            H()->UntrackHandle(text);
            delete[] text;
        }
    }
};

std::string Bytes(const char* p, size_t n) { return std::string(p, n); }
std::vector<std::string> Texts(vh::Host& host, int32_t v, int32_t e) {
    std::vector<std::string> out;
    for (const vh::TraceRecord& r : host.trace().Calls(v, e)) out.push_back(r.text);
    return out;
}

class RenameTest : public vt::WorldTest {
protected:
    void SetUp() override {
        script.Install(w.host);
        Ready();
    }

    // RENAME with character arguments (nullptr: omitted) and an optional
    // sixth, numeric one.
    double Rename(const std::vector<const char*>& args, std::optional<double> generation = std::nullopt,
                  int32_t expectReturn = kStatusOk, Frame* keep = nullptr) {
        // A caller that wants to inspect the argument flags afterwards passes its own frame in
        // `keep`; the local one is gone when this returns.
        Frame local(w.ctx());
        Frame& f = keep ? *keep : local;
        // Each entry takes the next argument position, so a nullptr must become an omitted
        // argument instead of being skipped, or the later arguments would move forward.
        for (const char* a : args) a ? f.Char(a) : f.Omit();
        // This is appended after `args`, so it is the sixth argument only when `args` has five
        // entries. That is why callers fill the gap with nullptr.
        if (generation) f.Num(*generation);
        // -99 is no result that RENAME gives in these tests, so a call that forgets to store one
        // is noticed by the caller's comparison.
        double result = -99;
        EXPECT_EQ(FnRename(f.get(), &result), expectReturn);
        return result;
    }

    RenameScript script;
};

// ---- DCREATE ---------------------------------------------------------------------------

TEST_F(RenameTest, Dcreate) {
    // Trailing blanks of both arguments are removed before the host is called, while the slash in
    // "/base dïr/" stays. An all-blank parent arrives empty but not null; an omitted one arrives
    // as null.
    struct Case {
        std::vector<const char*> args;
        std::string name, parent;
        bool parentNull;
    } cases[] = {
        {{"new dir"}, "new dir", "", true},
        {{"new dir   ", "/base dïr/  "}, "new dir", "/base dïr/", false},
        {{"new dir", "   "}, "new dir", "", false},
        {{"new dir", nullptr}, "new dir", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "|" + c.parent);
        script.creates.clear();
        Frame f(w.ctx());
        for (const char* a : c.args) a ? f.Char(a) : f.Omit();
        // The question marks and the length of -3 are wrong on purpose: they show that the
        // function stores the length itself and writes blanks after the 13 characters of the path.
        std::string text(100, '?');
        CharValue r{100, -3, text.data()};
        EXPECT_EQ(FnDcreate(f.get(), &r), kStatusOk);
        EXPECT_EQ(text.substr(0, static_cast<size_t>(r.length)), "/made/new dir");
        EXPECT_EQ(text.substr(13, 3), "   ");  // blank-padded to the capacity
        EXPECT_EQ(Sysrc(), 0);
        ASSERT_EQ(script.creates.size(), 1u);
        EXPECT_EQ(script.creates[0].name, c.name);
        EXPECT_EQ(script.creates[0].parent, c.parent);
        EXPECT_EQ(script.creates[0].parentNull, c.parentNull);
        EXPECT_EQ(script.creates[0].device, "DISK    ");
        EXPECT_EQ(script.creates[0].task, w.ctx());
    }
}

// The host's length is limited twice, to its 260-byte area and to the result's capacity. A claim
// of 13 with room for 5 gives 5, a claim of 1000 with room for 400 gives 260, and -7 gives 0.
TEST_F(RenameTest, DcreateResultAndFailure) {
    struct Case {
        int64_t capacity;
        int32_t claimedLength;  // what the host says it wrote
        size_t length;
    } cases[] = {
        {5, 13, 5},      // cut to the capacity
        {400, 1000, 260},  // never beyond the host's 260-byte area
        {400, -7, 0},
    };
    for (const Case& c : cases) {
        script.createdLengthOverride = c.claimedLength;
        Frame f(w.ctx());
        f.Char("x");
        std::string text(static_cast<size_t>(c.capacity), '?');
        CharValue r{c.capacity, 0, text.data()};
        EXPECT_EQ(FnDcreate(f.get(), &r), kStatusOk);
        EXPECT_EQ(static_cast<size_t>(r.length), c.length);
    }
    script.createAnswer = S(0x80003891u);
    Frame f(w.ctx());
    f.Char("x");
    std::string text(20, '?');
    // The length starts at 9 so that the check below proves a failed call resets it to 0 and does
    // not leave the old value.
    CharValue r{20, 9, text.data()};
    EXPECT_EQ(FnDcreate(f.get(), &r), kStatusFailed);
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(Sysrc(), SysrcOf(S(0x80003891u)));
}

// ---- MODEXIST --------------------------------------------------------------------------

TEST_F(RenameTest, Modexist) {
    // The argument is trimmed on both sides, upper-cased and padded to eight characters, so "
    // VakFnLib  " is asked as "VAKFNLIB". Nine characters left after trimming cannot be a module
    // name: the host is not asked, and the warning carries the trimmed text in its original case.
    struct Case {
        std::string arg;
        double result;
        std::optional<std::string> asked;  // the 8 characters handed to 0/80
        std::string warned;                // the text of warning (744, 226)
    } cases[] = {
        {"vakfnlib", 1, "VAKFNLIB", ""},
        {"  VakFnLib  ", 1, "VAKFNLIB", ""},
        {"vak", 0, "VAK     ", ""},
        {"", 0, "        ", ""},
        {"vakfnlibx", 0, std::nullopt, "vakfnlibx"},
        {"   vakfnlibx   ", 0, std::nullopt, "vakfnlibx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        script.moduleQueries.clear();
        script.groups.clear();
        Frame f(w.ctx());
        f.Char(c.arg);
        double result = -99;
        EXPECT_EQ(FnModexist(f.get(), &result), kStatusOk);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Sysrc(), 0);
        if (c.asked) {
            EXPECT_EQ(script.moduleQueries, std::vector<std::string>{*c.asked});
        } else {
            EXPECT_TRUE(script.moduleQueries.empty());
        }
        if (c.warned.empty()) {
            EXPECT_TRUE(script.groups.empty());
        } else {
            ASSERT_EQ(script.groups.size(), 1u);
            EXPECT_EQ(script.groups[0].group, 744);
            EXPECT_EQ(script.groups[0].number, 226);
            EXPECT_EQ(script.groups[0].length, static_cast<int>(c.warned.size()));
            EXPECT_EQ(script.groups[0].text, c.warned);
            // The last value of the warning is the longest name accepted, eight characters.
            EXPECT_EQ(script.groups[0].limit, 8);
        }
    }
    // Whatever the host says, the call itself succeeds with 0.
    w.host.FailEntryAt(0, 80, 1, kOther);
    Frame f(w.ctx());
    f.Char("vakfnlib");
    double result = -99;
    EXPECT_EQ(FnModexist(f.get(), &result), kStatusOk);
    // A code other than the script's "not found" also reads as 0, so the caller cannot tell an
    // absent module from a host that failed.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Sysrc(), 0);
}

// ---- RENAME: files and members -------------------------------------------------------------

TEST_F(RenameTest, ExternalFile) {
    // The word is compared without regard to case but with its blanks, so "File" selects the file
    // rename and "FILE " does not. Such a type goes on to the member path, where the old path
    // fails to parse as a name.
    struct Case {
        const char* type;
        bool file;
    } cases[] = {{"file", true}, {"FILE", true}, {"File", true}, {"FILE ", false}, {"files", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        script.fileRenames.clear();
        w.host.trace().Clear();
        const double result =
            Rename({"/tmp/old näme.txt", "/tmp/new name.txt", c.type}, std::nullopt, c.file ? kStatusOk : kStatusArgError);
        EXPECT_EQ(script.fileRenames.size(), c.file ? 1u : 0u);
        if (c.file) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(Sysrc(), 0);
            EXPECT_EQ(script.fileRenames[0].from, "/tmp/old näme.txt");
            EXPECT_EQ(script.fileRenames[0].to, "/tmp/new name.txt");
            EXPECT_EQ(script.fileRenames[0].task, w.ctx());
            EXPECT_EQ(w.host.trace().Count(39, 182), 0u);  // no name is parsed
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Sysrc(), 630017);  // a member type like any other: the path is no member name
        }
    }
    // A refusal by the host gives the result 1 and the failed status, and SYSRC is derived from
    // the host's own code.
    script.fileRenameAnswer = S(0x80003894u);
    EXPECT_EQ(Rename({"/a", "/b", "file"}, std::nullopt, kStatusFailed), 1);
    EXPECT_EQ(Sysrc(), SysrcOf(S(0x80003894u)));
}

// Both records carry the same library, because the new name gives only a member. An omitted or
// blank type becomes DATA; other types are passed on as typed and padded to eight. A one-level old
// name gets WORK as a data set, but with the type "catalog" its library stays blank.
TEST_F(RenameTest, LibraryMember) {
    struct Case {
        std::vector<const char*> args;
        std::string libref, from, to, type;
    } cases[] = {
        {{"mylib.old", "new"}, "MYLIB   ", "OLD", "NEW", "DATA    "},
        {{"old", "new"}, "WORK    ", "OLD", "NEW", "DATA    "},  // the host's parser names WORK
        {{"mylib.old", "new", "view"}, "MYLIB   ", "OLD", "NEW", "view    "},
        {{"mylib.old", "new", "   "}, "MYLIB   ", "OLD", "NEW", "DATA    "},
        {{"mylib.old", "   "}, "MYLIB   ", "OLD", "OLD", "DATA    "},  // a blank new name keeps the old one
        {{"mylib.old", "new", "catalog"}, "MYLIB   ", "OLD", "NEW", "catalog "},
        {{"mylib.old", "new", "program"}, "MYLIB   ", "OLD", "NEW", "program "},
        {{"old", "new", "catalog"}, "        ", "OLD", "NEW", "catalog "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + std::string(" ") + c.type);
        script.memberRenames.clear();
        EXPECT_EQ(Rename(c.args), 0);
        EXPECT_EQ(Sysrc(), 0);
        ASSERT_EQ(script.memberRenames.size(), 1u);
        const auto& m = script.memberRenames[0];
        EXPECT_EQ(m.handle, w.host.serviceHandle());
        std::string lib = Bytes(m.from.library, 8);
        // Names are folded before they are compared, so the test does not fix the case in which
        // they reach the host. The type is compared as it is and must keep the case of the
        // argument.
        for (char& ch : lib) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lib, c.libref);
        EXPECT_EQ(Bytes(m.to.library, 8), Bytes(m.from.library, 8));
        std::string from = Member(m.from), to = Member(m.to);
        for (std::string* s : {&from, &to})
            for (char& ch : *s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(Bytes(m.from.memberType, 8), c.type);
        EXPECT_EQ(Bytes(m.to.memberType, 8), c.type);
        EXPECT_EQ(m.password.given, 0);
        // Without a password the text is eight zero bytes, not blanks; a given password is padded
        // with blanks instead, as the Password test shows.
        EXPECT_EQ(Bytes(m.password.text, 8), std::string(8, '\0'));
        EXPECT_EQ(m.zero, 0);
        EXPECT_EQ(m.generation, kNoGeneration);
        // The rest of both records is zero.
        for (const NameRecord* r : {&m.from, &m.to}) {
            EXPECT_EQ(std::count(r->zero8, r->zero8 + 40, 0), 40);
            EXPECT_EQ(std::count(r->zero90, r->zero90 + 30, 0), 30);
        }
    }
}

TEST_F(RenameTest, MemberFailures) {
    // The type decides which error a wrong old name gets. "a.b.c.d" gives 630017 when the type is
    // omitted, but 7440223 with "source", a type that is given and is not a catalog. The new name
    // and the generation have errors of their own, each flagging its own argument.
    struct Case {
        const char* label;
        std::vector<const char*> args;
        std::optional<double> generation;
        int32_t returned, sysrc, flagged;  // flagged: 0-based argument, -1 none
        bool renames;
    } cases[] = {
        {"two-level new name", {"lib.old", "lib.new"}, {}, kStatusArgError, 7440225, 1, false},
        {"three-level old data set name", {"a.b.c", "new"}, {}, kStatusArgError, 630017, 0, false},
        {"four levels of DATA", {"a.b.c.d", "new"}, {}, kStatusArgError, 630017, 0, false},
        {"four levels, not a catalog", {"a.b.c.d", "new", "source"}, {}, kStatusArgError, 7440223, 0, false},
        {"three levels of a catalog", {"a.b.c", "new", "catalog"}, {}, kStatusArgError, 630017, 0, false},
        {"missing generation", {"lib.old", "new", nullptr, nullptr, nullptr}, vak::MissingValue(),
         kStatusArgError, 40010, 5, false},
        {"huge generation", {"lib.old", "new", nullptr, nullptr, nullptr}, 1e12, kStatusArgError, 40010, 5, false},
        {"host refuses", {"lib.old", "new"}, {}, kStatusFailed, SysrcOf(S(0x80003899u)), -1, true},
    };
    script.memberRenameAnswer = std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script.memberRenames.clear();
        // Only the last case lets the rename reach the host, so only there is a refusal scripted.
        // In the others an entry in memberRenames would itself be the error.
        script.memberRenameAnswer = c.renames ? std::optional<int32_t>(S(0x80003899u)) : std::nullopt;
        Frame f(w.ctx());
        EXPECT_EQ(Rename(c.args, c.generation, c.returned, &f), 1);
        EXPECT_EQ(Sysrc(), c.sysrc);
        // Each argument is checked, not just the expected one, so a flag on a wrong argument fails
        // too. With -1 no index matches and none may be flagged.
        for (int32_t k = 0; k < ArgCount(f.get()); ++k) EXPECT_EQ(f.Flagged(k), k == c.flagged) << k;
        EXPECT_EQ(script.memberRenames.size(), c.renames ? 1u : 0u);
    }
}

// The number is cut toward zero, not rounded: 2.9 gives 2 and -1.5 gives -1. A sixth argument that
// is present but omitted counts the same as no sixth argument.
TEST_F(RenameTest, Generation) {
    struct Case {
        std::vector<const char*> args;
        std::optional<double> sixth;
        int32_t generation;
    } cases[] = {
        {{"lib.old", "new"}, {}, kNoGeneration},
        {{"lib.old", "new", nullptr, nullptr, nullptr}, 5, 5},
        {{"lib.old", "new", nullptr, nullptr, nullptr}, 2.9, 2},
        {{"lib.old", "new", nullptr, nullptr, nullptr}, -1.5, -1},
        {{"lib.old", "new", nullptr, nullptr, nullptr, nullptr}, {}, kNoGeneration},  // six, the last omitted
    };
    for (const Case& c : cases) {
        script.memberRenames.clear();
        EXPECT_EQ(Rename(c.args, c.sixth), 0);
        ASSERT_EQ(script.memberRenames.size(), 1u);
        EXPECT_EQ(script.memberRenames[0].generation, c.generation);
    }
}

// The first argument's 120-byte name record is the message insert of an
// old name that does not split.
std::vector<std::string> g_inserts;
// Takes the place of entry 0/144. After the count come that many pairs of address and int length.
// The list is cleared first, so g_inserts holds the inserts of the latest call only, copied
// because the addresses belong to the caller.
void CaptureInserts(int32_t count, ...) {
    vh::Host::Active()->trace().Add(0, 144, {count});
    g_inserts.clear();
    std::va_list ap;
    va_start(ap, count);
    for (int32_t k = 0; k < count; ++k) {
        const char* address = va_arg(ap, const char*);
        const int len = va_arg(ap, int);
        g_inserts.emplace_back(address, static_cast<size_t>(len));
    }
    va_end(ap);
}

// The default library of this host.
int32_t UserLibrary(void*, void* record) {
    int64_t v = 0;
    // An injected failure leaves the record untouched, so the caller has to supply a library
    // itself; the test expects WORK in that case.
    if (vh::Host::Active()->TakeEntryFailure(48, 71, &v)) return static_cast<int32_t>(v);
    // The library is traced before it is overwritten, which is how the test can see that the
    // lookup was given a blank name.
    vh::Host::Active()->trace().Add(48, 71, {}, std::string(static_cast<const char*>(record), 8));
    std::memcpy(record, "USERLIB ", 8);
    return 0;
}

// When the old name does not split, the message gets a record built from the unsplit text: the
// looked-up library, the text cut to 32 characters and the padded type. The long name has 45
// characters, so the record keeps "a.b.c" and 27 of the 40 x's.
TEST_F(RenameTest, InvalidOldNameInsert) {
    w.host.SetEntryFn(0, 144, &CaptureInserts);
    w.host.SetEntryFn(48, 71, &UserLibrary);
    const std::string longName = "a.b.c" + std::string(40, 'x');
    struct Case {
        std::string name;
        std::optional<int32_t> lookup;  // the library lookup fails with this
        std::string libref;
    } cases[] = {
        {"a.b.c", std::nullopt, "USERLIB "},
        {longName, std::nullopt, "USERLIB "},
        {"a.b.c", kOther, "WORK    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lookup) w.host.FailEntryAt(48, 71, 1, *c.lookup);
        // Cleared for each case, so that the comparison of the lookup texts at the end sees just
        // this call.
        w.host.trace().Clear();
        EXPECT_EQ(Rename({c.name.c_str(), "new", "view"}, std::nullopt, kStatusArgError), 1);
        ASSERT_EQ(g_inserts.size(), 1u);
        ASSERT_EQ(g_inserts[0].size(), 120u);
        NameRecord r;
        std::memcpy(&r, g_inserts[0].data(), 120);
        EXPECT_EQ(Bytes(r.library, 8), c.libref);
        EXPECT_EQ(r.memberLength, static_cast<int16_t>(std::min<size_t>(c.name.size(), 32)));
        EXPECT_EQ(Member(r), c.name.substr(0, 32));
        EXPECT_EQ(Bytes(r.memberType, 8), "view    ");
        EXPECT_EQ(Sysrc(), 630017);
        // The library lookup got a blank name.
        EXPECT_EQ(Texts(w.host, 48, 71), std::vector<std::string>{c.lookup ? "failed on request" : "        "});
    }
}

// ---- RENAME: catalog entries -----------------------------------------------------------------

TEST_F(RenameTest, CatalogEntry) {
    // The old name holds library, catalog, entry and type; the new one replaces only the entry. A
    // new name that is blank, or equal apart from case, skips the rename, yet the description is
    // still set. An empty description sets nothing.
    struct Case {
        const char* label;
        std::vector<const char*> args;
        bool renames;
        std::optional<std::string> description;
    } cases[] = {
        {"rename", {"mylib.cat.old.source", "newer", "catalog"}, true, std::nullopt},
        {"rename with a description", {"mylib.cat.old.source", "newer", "CATALOG", "A new text"}, true, "A new text"},
        {"same name, other case", {"mylib.cat.old.source", "OLD", "catalog", "text"}, false, "text"},
        {"blank new name", {"mylib.cat.old.source", "  ", "catalog", "text"}, false, "text"},
        {"empty description", {"mylib.cat.old.source", "newer", "catalog", ""}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each case without earlier records or answers. Install must follow, since this
        // also empties the extension table.
        script = RenameScript{};
        script.Install(w.host);
        w.host.trace().Clear();
        EXPECT_EQ(Rename(c.args), 0);
        EXPECT_EQ(Sysrc(), 0);
        // The catalog request: 368 bytes, libref, catalog name, update, the task.
        ASSERT_EQ(script.catalogRequests.size(), 1u);
        CatalogRequest cr;
        std::memcpy(&cr, script.catalogRequests[0].data(), sizeof cr);
        EXPECT_EQ(Bytes(cr.library, 8), "MYLIB   ");
        EXPECT_EQ(cr.catalogLength, 3);
        EXPECT_EQ(Bytes(cr.catalog, 3), "CAT");
        EXPECT_EQ(cr.access, kCatalogUpdate);
        EXPECT_EQ(cr.task, w.ctx());
        // The request is 368 bytes long, and the last 40, from offset 328, must be zero.
        EXPECT_EQ(std::count(script.catalogRequests[0].begin() + 328, script.catalogRequests[0].end(), 0), 40);
        // The entry requests: handle, names, type.
        ASSERT_EQ(script.entryRenames.size(), c.renames ? 1u : 0u);
        if (c.renames) {
            const auto& r = script.entryRenames[0];
            EXPECT_EQ(r.from.catalog, script.catalogHandle);
            EXPECT_EQ(r.to.catalog, script.catalogHandle);
            EXPECT_EQ(Bytes(r.from.entry, 3), "OLD");
            EXPECT_EQ(r.from.entryLength, 3);
            EXPECT_EQ(Bytes(r.to.entry, 5), "NEWER");
            EXPECT_EQ(r.to.entryLength, 5);
            EXPECT_EQ(Bytes(r.from.entryType, 8), "SOURCE  ");
            EXPECT_EQ(Bytes(r.to.entryType, 8), "SOURCE  ");
            EXPECT_EQ(r.zero, 0);
            EXPECT_EQ(r.fromTail, std::vector<uint8_t>(8, 0));
        }
        ASSERT_EQ(script.attributes.size(), c.description ? 1u : 0u);
        if (c.description) {
            const auto& a = script.attributes[0];
            EXPECT_EQ(a.zero, 0);
            EXPECT_EQ(a.attribute, 5);
            EXPECT_EQ(a.description, *c.description);
            // Either name is accepted here, so the test leaves open which of the two entry
            // requests is used to set the description.
            const std::string named = Bytes(a.entry.entry, static_cast<size_t>(a.entry.entryLength));
            EXPECT_TRUE(named == "NEWER" || named == "OLD") << named;
        }
        EXPECT_EQ(script.closes, 1);
        EXPECT_TRUE(w.host.trace().InOrder({{48, 142}, {48, 35}}));
        EXPECT_TRUE(w.host.OpenHandles().empty());
        EXPECT_TRUE(script.memberRenames.empty());
    }
}

// The three codes differ, so SYSRC shows which step is reported. Once the catalog is open it is
// closed on each path, while a failed rename skips the description. When rename and close both
// fail, the rename's code is kept; a close that fails alone still fails the call.
TEST_F(RenameTest, CatalogEntryFailures) {
    const int32_t a = S(0x80003876u), b = S(0x8000387Bu), c = S(0x80003819u);
    struct Case {
        const char* label;
        std::optional<int32_t> open, rename, attribute, close;
        int32_t sysrc;
        std::vector<std::pair<int32_t, int32_t>> calls;
    } cases[] = {
        {"open", a, {}, {}, {}, SysrcOf(a), {{48, 142}}},
        {"rename", {}, a, {}, {}, SysrcOf(a), {{48, 142}, {48, 135}, {48, 35}}},
        {"attribute", {}, {}, b, {}, SysrcOf(b), {{48, 142}, {48, 135}, {48, 136}, {48, 35}}},
        {"close", {}, {}, {}, c, SysrcOf(c), {{48, 142}, {48, 135}, {48, 136}, {48, 35}}},
        {"rename and close", {}, a, {}, c, SysrcOf(a), {{48, 142}, {48, 135}, {48, 35}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        script = RenameScript{};
        script.Install(w.host);
        script.openAnswer = k.open;
        script.entryRenameAnswer = k.rename;
        script.attributeAnswer = k.attribute;
        script.closeAnswer = k.close;
        w.host.trace().Clear();
        EXPECT_EQ(Rename({"lib.cat.old.type", "new", "catalog", "text"}, std::nullopt, kStatusFailed), 1);
        EXPECT_EQ(Sysrc(), k.sysrc);
        std::vector<std::pair<int32_t, int32_t>> calls;
        // Entry 48/71, the library lookup, is left out because it is not part of the open, change
        // and close sequence under test.
        for (const vh::TraceRecord& r : w.host.trace().records())
            if (r.vector == 48 && r.entry != 71) calls.push_back({r.vector, r.entry});
        EXPECT_EQ(calls, k.calls);
    }
}

// The host gets at most 256 characters of a description. The longer text is cut without an error,
// so the call still returns 0.
TEST_F(RenameTest, LongDescriptionIsCut) {
    const std::string text(300, 'd');
    EXPECT_EQ(Rename({"lib.cat.old.type", "new", "catalog", text.c_str()}), 0);
    ASSERT_EQ(script.attributes.size(), 1u);
    EXPECT_EQ(script.attributes[0].description, text.substr(0, 256));
}

// ---- RENAME: passwords -------------------------------------------------------------------------

// Everything the host could have shown or kept: the trace, the log, the
// pending inserts, the status message.
bool Appears(World& w, const std::string& secret) {
    // The search is an exact, case-sensitive match within each text. A secret that was upper-cased
    // or split across two fields would not be found.
    for (const vh::TraceRecord& r : w.host.trace().records())
        if (r.text.find(secret) != std::string::npos) return true;
    for (const vh::LogEntry& e : w.host.log().entries()) {
        if (e.text.find(secret) != std::string::npos) return true;
        for (const std::string& a : e.args)
            if (a.find(secret) != std::string::npos) return true;
    }
    for (const std::string& i : w.host.PendingInserts())
        if (i.find(secret) != std::string::npos) return true;
    StatusBlock* sb = GetStatusBlock(w.ctx());
    const std::string message(sb->message, static_cast<size_t>(sb->messageLen));
    // The whole fixed area is searched, not just the part in use, so characters left over from an
    // earlier insert are found as well. The message is read only up to its stored length.
    const std::string inserts(sb->inserts, sizeof sb->inserts);
    return message.find(secret) != std::string::npos || inserts.find(secret) != std::string::npos;
}

// The host gets eight characters, padded or cut: "Qz7pw" gains three blanks and "Qz7password"
// becomes "Qz7passw". A text the extension cannot decode, or returns nothing for, is used as it
// was typed. The 300-character answer checks that a decoded text longer than the buffer is cut and
// not written past its end.
TEST_F(RenameTest, Password) {
    const std::string longClear = "Qz" + std::string(150, 'p');
    const std::string longCoded = "{enc}Qz7long" + std::string(150, 'q');
    struct Case {
        const char* label;
        bool extension;
        std::string password;
        std::optional<std::string> decodedOverride;
        std::string record;       // the 8 characters the host gets
        std::string handedToExt;  // what the extension was given (empty: not called)
    } cases[] = {
        {"no extension", false, "Qz7pw", {}, "Qz7pw   ", ""},
        {"no extension, long", false, "Qz7password", {}, "Qz7passw", ""},
        {"decoded", true, "{enc}Qz7se", {}, "Qz7se   ", "{enc}Qz7se"},
        {"not decodable", true, "{bad}Qz7xx", {}, "{bad}Qz7", "{bad}Qz7xx"},
        {"nothing returned", true, "Qz7plain", {}, "Qz7plain", "Qz7plain"},
        {"decoded text longer than the buffer", true, "{enc}x", std::string(300, 'Z'), "ZZZZZZZZ", "{enc}x"},
        {"longer than 128, from the pool", false, longClear, {}, longClear.substr(0, 8), ""},
        {"longer than 128, decoded", true, longCoded, {}, "Qz7longq", longCoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        script = RenameScript{};
        script.Install(w.host);
        script.extensionOn = c.extension;
        script.decodedOverride = c.decodedOverride;
        w.host.trace().Clear();
        // A password longer than 128 characters is held in a pool buffer; comparing the live bytes
        // before and after shows that the buffer was given back.
        const int64_t liveBefore = w.task->pool().LiveBytes();
        EXPECT_EQ(Rename({"lib.old", "new", nullptr, nullptr, c.password.c_str()}), 0);
        ASSERT_EQ(script.memberRenames.size(), 1u);
        EXPECT_EQ(script.memberRenames[0].password.given, 1);
        EXPECT_EQ(Bytes(script.memberRenames[0].password.text, 8), c.record);
        if (c.handedToExt.empty()) {
            EXPECT_TRUE(script.passwordTexts.empty());
        } else {
            EXPECT_EQ(script.passwordTexts, std::vector<std::string>{c.handedToExt});
        }
        // The extension is released and every text it handed out freed.
        EXPECT_EQ(script.released, c.extension ? 1 : 0);
        EXPECT_TRUE(script.handedOut.empty());
        EXPECT_TRUE(w.host.OpenHandles().empty());
        EXPECT_EQ(w.task->pool().LiveBytes(), liveBefore);
        EXPECT_FALSE(Appears(w, "Qz7"));
    }
}

// A password never outlives the call: the pool buffer of a long one is all
// zero when it is handed back.
struct FreeCheck {
    // The pool's free entry is a plain function pointer without room for an object, so Free finds
    // the current check through this static pointer. It must be set before the pool record is
    // redirected.
    static FreeCheck*& Active() {
        static FreeCheck* active = nullptr;
        return active;
    }
    PoolFreeFn original = nullptr;
    int32_t frees = 0, dirty = 0;
    std::string secret;
    // Sits in front of the pool's own free and looks at the block while its bytes are still there.
    // A null block or one the pool does not know is passed on without being counted.
    static void Free(void* pool, void* block, int64_t size, int32_t flags) {
        FreeCheck* f = Active();
        if (block) {
            auto info = vh::Pool::FromRecord(pool)->Find(block);
            if (info) {
                ++f->frees;
                // Uses the size the pool has on record, not the size argument, so the whole block
                // is searched whatever the caller claims.
                const std::string bytes(static_cast<const char*>(block), static_cast<size_t>(info->size));
                // Six characters are enough to recognise the secret, "Wp5sec" here. A buffer that
                // was only partly wiped is caught only if those six are still together.
                if (bytes.find(f->secret.substr(0, 6)) != std::string::npos) ++f->dirty;
            }
        }
        f->original(pool, block, size, flags);
    }
};

TEST_F(RenameTest, PasswordBufferWipedBeforeRelease) {
    const std::string secret = "Wp5sec" + std::string(200, 'k');
    FreeCheck check;
    check.secret = secret;
    FreeCheck::Active() = &check;
    auto* record = static_cast<PoolRecord*>(w.task->pool().record());
    check.original = record->free;
    // From here on each release through the pool record passes through the check. The original
    // must have been saved first, because Free forwards to it.
    record->free = &FreeCheck::Free;
    // The second case fails on the two-level new name, after the password has been copied. It
    // shows that the error path wipes the buffer just as the successful one does.
    struct Case {
        std::vector<const char*> args;
        int32_t returned;
    } cases[] = {
        {{"lib.old", "new", nullptr, nullptr, secret.c_str()}, kStatusOk},
        {{"lib.old", "lib.new", nullptr, nullptr, secret.c_str()}, kStatusArgError},  // rejected after the password
    };
    for (const Case& c : cases) {
        check.frees = check.dirty = 0;
        Rename(c.args, std::nullopt, c.returned);
        // Without at least one release seen, the zero for `dirty` would prove nothing.
        EXPECT_GE(check.frees, 1);
        EXPECT_EQ(check.dirty, 0);
    }
    // Put back while `check` still exists: it is a local, and the pool may release more blocks
    // after this test body ends.
    record->free = check.original;
    EXPECT_FALSE(Appears(w, "Wp5sec"));
}

// 200 characters are more than the 128 that fit without the pool, so the call has to allocate.
// With the first allocation refused it fails before the member rename, and the host is never given
// a shortened or empty password.
TEST_F(RenameTest, PasswordBufferWithoutMemory) {
    const std::string secret(200, 's');
    w.host.FailAllocationAt(1);
    EXPECT_EQ(Rename({"lib.old", "new", nullptr, nullptr, secret.c_str()}, std::nullopt, kStatusFailed), 1);
    EXPECT_EQ(Sysrc(), 10003);
    EXPECT_TRUE(script.memberRenames.empty());
}

// ---- end to end: the stand-in host's directories, files, members and modules -------------------

namespace fs = std::filesystem;

// u8string gives char8_t characters, which do not convert to std::string by themselves, so the
// bytes are copied one by one. The path functions under test take UTF-8 in plain char strings.
std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
// Goes through char8_t so that the bytes are read as UTF-8. Building a path straight from a
// std::string would use the platform's narrow encoding, which on Windows need not be UTF-8.
fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

class RealAdmin : public vt::WorldTest {
protected:
    void SetUp() override {
        // Counts the tests of this process. With the process id it forms the number in the
        // directory name: process 42 uses 42001 first, then 42002. The blank and the accented
        // letter in the name put such characters into each path used.
        static int serial = 0;
        root = fs::temp_directory_path() /
               fs::path(u8"vak ren tést " + std::u8string(reinterpret_cast<const char8_t*>(
                                                 std::to_string(vh::ProcessId() * 1000 + ++serial).c_str())));
        // A run with the same process id may have left a directory behind; without this its files
        // could make a create or rename fail.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override {
        // Applies to each test of this class: a host error or a handle left open fails the test
        // even if its own checks passed.
        EXPECT_TRUE(w.host.errors().empty());
        EXPECT_TRUE(w.host.OpenHandles().empty());
        std::error_code ec;
        // The error code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(root, ec);
    }
    std::string Dcreate(std::initializer_list<vt::Arg> args, int32_t expectReturn = kStatusOk) {
        return Char(FnDcreate, args, 300, expectReturn);
    }
    // Writes the smallest useful data set, one variable and one row, directly into the WORK
    // directory. An ASSERT that fails here leaves only this helper; the calling test goes on.
    void WriteDataSet(const std::string& member) {
        vh::dsfile::DataSetWriter writer;
        vh::dsfile::Variable x;
        x.name = "X";
        ASSERT_TRUE(writer.AddVariable(x));
        ASSERT_TRUE(writer.Append({vh::dsfile::Value(1.0)}));
        vh::dsfile::Error error;
        ASSERT_TRUE(writer.Write(w.host.WorkDirectory(), member, &error)) << error.message;
    }
    // Looks for the member's file on disk and does not ask the host, so a rename that was merely
    // reported as done would show.
    bool MemberExists(const std::string& member) {
        return fs::exists(
            FromUtf8(vh::dsfile::MemberPath(w.host.WorkDirectory(), member, vh::dsfile::MemberType::kData)));
    }

    fs::path root;
};

TEST_F(RealAdmin, Dcreate) {
    const std::string made = Dcreate({"new dïr", Utf8(root)});
    EXPECT_EQ(FromUtf8(made), root / fs::path(u8"new dïr"));
    EXPECT_TRUE(fs::is_directory(FromUtf8(made)));
    EXPECT_EQ(Sysrc(), 0);
    EXPECT_EQ(Dcreate({"new dïr", Utf8(root)}, kStatusFailed), "");  // it exists now
    EXPECT_NE(Sysrc(), 0);
    // Without a parent: the process's directory.
    const fs::path saved = fs::current_path();
    // The working directory belongs to the whole process, so it is put back at once. The checks
    // come after that, and a relative result would then be looked up in the wrong place, so the
    // function has to return a full path.
    fs::current_path(root);
    const std::string unparented = Dcreate({"lone dir"});
    fs::current_path(saved);
    EXPECT_TRUE(fs::is_directory(FromUtf8(unparented))) << unparented;
    // Compares the directories themselves, not their spelling, because the system may report the
    // temporary directory under another path, for example through a symbolic link.
    EXPECT_TRUE(fs::equivalent(FromUtf8(unparented), root / "lone dir"));
}

TEST_F(RealAdmin, RenameFile) {
    const fs::path from = root / fs::path(u8"öld näme with spaces.txt");
    const fs::path to = root / fs::path(u8"nëw name.txt");
    // The unnamed stream is closed at the end of this statement, so the file is complete and not
    // held open when it is renamed.
    std::ofstream(from, std::ios::binary) << "content\n";
    ASSERT_TRUE(fs::exists(from));
    EXPECT_EQ(Num(FnRename, {Utf8(from), Utf8(to), "File"}), 0);
    EXPECT_EQ(Sysrc(), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_TRUE(fs::exists(to));
    EXPECT_EQ(Num(FnRename, {Utf8(from), Utf8(to), "file"}, kStatusFailed), 1);  // nothing to rename now
    EXPECT_NE(Sysrc(), 0);
    EXPECT_TRUE(fs::exists(to));
}

// The steps build on each other: OLD becomes NEW, NEWER, OTHER and LAST, and each call needs the
// name the previous one left. Repeating the first rename fails because its old name is gone.
TEST_F(RealAdmin, RenameMember) {
    WriteDataSet("OLD");
    EXPECT_EQ(Num(FnRename, {"work.old", "new"}), 0);
    EXPECT_FALSE(MemberExists("OLD"));
    EXPECT_TRUE(MemberExists("NEW"));
    EXPECT_EQ(Num(FnRename, {"work.old", "new"}, kStatusFailed), 1);
    EXPECT_EQ(Num(FnRename, {"new", "newer", "data"}), 0);  // one level: the default library
    EXPECT_TRUE(MemberExists("NEWER"));

    // With a password set, a call without one and a call with a wrong one must both fail and leave
    // the member under its old name. The empty strings fill the type and description positions, so
    // that the password is the fifth argument.
    vh::SetMemberPassword(w.host, "WORK", "NEWER", "DATA", "Sekr3t");
    EXPECT_EQ(Num(FnRename, {"work.newer", "other"}, kStatusFailed), 1);
    EXPECT_EQ(Num(FnRename, {"work.newer", "other", "", "", "wrong"}, kStatusFailed), 1);
    EXPECT_TRUE(MemberExists("NEWER"));
    EXPECT_EQ(Num(FnRename, {"work.newer", "other", "", "", "Sekr3t"}), 0);
    EXPECT_TRUE(MemberExists("OTHER"));

    vh::InstallPasswordExtension(w.host);
    // Set again under the member's present name, so that the next call really depends on the
    // encoded password being decoded.
    vh::SetMemberPassword(w.host, "WORK", "OTHER", "DATA", "Sekr3t");
    const std::string coded = vh::EncodePassword("Sekr3t");
    EXPECT_EQ(Num(FnRename, {"work.other", "last", "", "", coded}), 0);
    EXPECT_TRUE(MemberExists("LAST"));
    EXPECT_EQ(vh::LiveExtensions(w.host), 0u);
    EXPECT_EQ(vh::LiveExtensionTexts(w.host), 0u);
    // Both the plain password and the decoded one would contain this text, so the search covers
    // the calls made with and without the extension.
    for (const vh::TraceRecord& r : w.host.trace().records()) EXPECT_EQ(r.text.find("Sekr3t"), std::string::npos);
}

// "nosuchmd" has eight characters and therefore reaches the host, while "vakfnlib2x" has ten and
// is turned down before. A module added to the host is found on the next call, whatever the case
// it is asked in.
TEST_F(RealAdmin, Modexist) {
    EXPECT_EQ(Num(FnModexist, {"vakfnlib"}), 1);
    EXPECT_EQ(Num(FnModexist, {"  VakFnLib"}), 1);
    EXPECT_EQ(Num(FnModexist, {"nosuchmd"}), 0);
    vh::AddModule(w.host, "MYMOD");
    EXPECT_EQ(Num(FnModexist, {"mymod"}), 1);
    EXPECT_EQ(Num(FnModexist, {"vakfnlib2x"}), 0);
    EXPECT_EQ(Sysrc(), 0);
}

// ---- under the fault loop -------------------------------------------------------------------

TEST(RenameFaults, EachAllocationAndEntry) {
    // With its prefix this has 205 characters, more than the 128 that fit without the pool, so the
    // loop also meets the allocation of the password buffer.
    const std::string longPassword = "{enc}" + std::string(200, 'x');
    struct Call {
        const char* label;
        int32_t function;  // 0 DCREATE, 1 RENAME, 2 MODEXIST
        std::vector<std::string> args;
        std::optional<double> sixth;
    } calls[] = {
        {"DCREATE", 0, {"new dir", "/parent"}, {}},
        {"MODEXIST", 2, {"vakfnlib"}, {}},
        {"MODEXIST long", 2, {"vakfnlibxx"}, {}},
        {"RENAME file", 1, {"/a b", "/c d", "file"}, {}},
        {"RENAME member", 1, {"lib.old", "new", "data", "", "{enc}pw"}, 3.0},
        {"RENAME member, long password", 1, {"lib.old", "new", "data", "", longPassword}, {}},
        {"RENAME catalog entry", 1, {"lib.cat.old.type", "new", "catalog", "text"}, {}},
        {"RENAME invalid old name", 1, {"a.b.c", "new"}, {}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.label);
        // Declared outside the loop's functions because they share it: Prepare resets it, the
        // operation fills it and Check reads it. The results below pass from the operation to
        // Check in the same way.
        RenameScript script;
        double result = 0;
        int32_t returned = 0;
        int64_t length = 0;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                script = RenameScript{};
                script.Install(w.host);
                script.extensionOn = true;
                GetStatusBlock(w.ctx());
            })
            .Operation([&](World& w) {
                Frame f(w.ctx());
                // All arguments are given as characters here, none is omitted; an empty string
                // stands for a blank type or description.
                for (const std::string& a : c.args) f.Char(a);
                if (c.sixth) f.Num(*c.sixth);
                result = -99;
                std::string text(64, ' ');
                CharValue r{64, 0, text.data()};
                switch (c.function) {
                    case 0: returned = FnDcreate(f.get(), &r); length = r.length; break;
                    case 1: returned = FnRename(f.get(), &result); break;
                    default: returned = FnModexist(f.get(), &result); break;
                }
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                vt::ExpectNoSlotClaimed(w, run);
                // A close that does nothing leaves the scripted catalog open.
                if (!(run.injected && run.kind == FaultRun::kEntryCall && run.vector == 48 && run.entry == 35))
                    vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed);
                EXPECT_TRUE(script.handedOut.empty()) << run.Describe();
                // Compares with the number of loads instead of 1, because an injected failure may
                // end the call before the extension is loaded, and then nothing may be released
                // either.
                EXPECT_EQ(script.released, script.loaded) << run.Describe();
                const int32_t sysrc = GetStatusBlock(w.ctx())->sysrc;
                switch (c.function) {
                    case 0:
                        // The two must agree in both directions: no success with an error code
                        // left in SYSRC, and no failure that leaves it 0.
                        EXPECT_EQ(returned == kStatusOk, sysrc == 0) << run.Describe();
                        if (returned != kStatusOk) {
                            EXPECT_EQ(length, 0) << run.Describe();
                        }
                        break;
                    case 1:
                        // Read as (sysrc == 0 && returned == kStatusOk) ? 0 : 1. The result is 0
                        // only if neither reports an error, and since it starts at -99, a path
                        // that stores no result fails as well.
                        EXPECT_EQ(result, sysrc == 0 && returned == kStatusOk ? 0 : 1) << run.Describe();
                        break;
                    default:
                        // MODEXIST succeeds whichever call or allocation fails; such a failure may
                        // change its result, but not its status or SYSRC.
                        EXPECT_EQ(returned, kStatusOk) << run.Describe();
                        EXPECT_EQ(sysrc, 0) << run.Describe();
                        break;
                }
                // The run without an injected failure checks that the calls themselves work. The
                // name "a.b.c" is the one that must be rejected even then.
                if (!run.injected) {
                    const bool rejects = std::string(c.label) == "RENAME invalid old name";
                    EXPECT_EQ(returned, rejects ? kStatusArgError : kStatusOk);
                    if (c.function == 1) {
                        EXPECT_EQ(result, rejects ? 1 : 0);
                    }
                }
                // Both coded passwords begin with "{enc}" and no other argument contains it, so
                // finding it in any text the host keeps would mean that a password got out.
                EXPECT_FALSE(Appears(w, "{enc}")) << run.Describe();
            });
        loop.Everything(vh::kStatusUnexpected);
    }
}

}  // namespace

}  // namespace test_ef_rename
