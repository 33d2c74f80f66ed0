// vh_engine_test.cpp - the data set engine of the stand-in host, driven
// through its entries exactly as the module calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "contract/vc_dataset.h"
#include "host/core/vh_host.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_engine.h"

namespace vh_engine_test {

namespace {

namespace fs = std::filesystem;
using namespace vh::dsfile;
using vak::EngineRequest;
using vak::OpenRequest;

// Status the tests expect for null, foreign or already closed pointers and for operations an entry
// does not know.
constexpr int32_t kBadArg = vh::kStatusBadArgument;

// Sets nothing but the name. Type and length stay at the Variable defaults, and the tests count on
// those making a numeric variable, as the descriptor check on AGE shows.
Variable Num(const char* name) {
    Variable v;
    v.name = name;
    return v;
}
Variable Chr(const char* name, uint32_t length) {
    Variable v;
    v.name = name;
    v.type = VarType::kCharacter;
    v.length = length;
    return v;
}

// Statuses are signed, while the expected codes are written as unsigned hex such as 0x8000380F.
// The cast lets both sides of EXPECT_EQ have one type and keeps the bit pattern.
uint32_t U(int32_t status) { return static_cast<uint32_t>(status); }

// Observations of CLASS: NAME $8, AGE, HEIGHT, SEX $1; observation 3 is
// deleted.
struct Row {
    const char* name;
    double age;
    double height;
    const char* sex;
};
// Observation numbers start at 1 and array indexes at 0, so observation n is kClass[n - 1]:
// Barbara at index 2 is observation 3, the deleted one. The expected names, sums of rows and WHERE
// results in the tests are worked out from this table, so a changed value here breaks many of
// them.
const Row kClass[] = {{"Alfred", 14, 69.0, "M"}, {"Alice", 13, 56.5, "F"},   {"Barbara", 13, 65.3, "F"},
                      {"Carol", 14, 62.8, "F"},  {"Henry", 14, 63.5, "M"},   {"James", 12, 57.3, "M"}};

// Builds CLASS in memory, and the caller decides whether to write it as a file, a generation or
// plain bytes. Fewer rows give data sets that can be told apart by their count alone, and a number
// above six is cut to six.
DataSetWriter ClassWriter(size_t rows = 6) {
    DataSetWriter w;
    Variable name = Chr("NAME", 8);
    name.label = "First name";
    name.format = "$";
    name.formatWidth = 8;
    EXPECT_TRUE(w.AddVariable(name));
    Variable age = Num("AGE");
    age.format = "F";
    age.formatWidth = 3;
    EXPECT_TRUE(w.AddVariable(age));
    EXPECT_TRUE(w.AddVariable(Num("HEIGHT")));
    Variable sex = Chr("SEX", 1);
    sex.notTranscoded = true;
    EXPECT_TRUE(w.AddVariable(sex));
    for (size_t i = 0; i < rows && i < std::size(kClass); ++i) {
        EXPECT_TRUE(w.Append({kClass[i].name, kClass[i].age, kClass[i].height, kClass[i].sex}));
    }
    // MarkDeleted takes the zero-based index, so index 2 is observation 3 and needs at least three
    // rows. With all six rows this leaves six stored and five live observations, while
    // ClassWriter(2) has none deleted.
    if (rows > 2) {
        EXPECT_TRUE(w.MarkDeleted(2));
    }
    w.attributes().label = "Students";
    w.attributes().type = "SURVEY";
    w.attributes().created = 1000.0;
    w.attributes().modified = 2000.0;
    w.attributes().encoding = "utf-8";
    // The keys are variable numbers: 2 is AGE and 3 is HEIGHT. The attribute test drops HEIGHT and
    // then expects a single key, so a new variable in front of these would shift both numbers.
    w.attributes().sortKeys = {{2, false}, {3, true}};
    w.attributes().sortSequence = "ASCII";
    w.attributes().sortLevel = SortLevel::kStrong;
    w.attributes().charset = CharSet::kAscii;
    w.attributes().passwordFlags = kPasswordRead | kPasswordAlter;
    w.attributes().auditFlags = kAuditEnabled | kAuditBeforeImage;
    return w;
}

std::string TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        fs::path p = fs::temp_directory_path() / ("vh-engine-" + std::to_string(rd()));
        // create_directory answers false when the directory is already there, so a clash with an
        // earlier name leads to another random number instead of a shared directory.
        if (fs::create_directory(p)) return p.string();
    }
    // An empty string means that a hundred names in a row were taken. It does not stop the caller
    // by itself.
    return {};
}

class Engine : public ::testing::Test {
protected:
    // Error printing is turned off because many tests provoke errors on purpose; the host still
    // collects them, and tests read them through errors(). Each test starts from a freshly written
    // CLASS in the work directory.
    void SetUp() override {
        host.SetErrorPrint(false);
        work = host.WorkDirectory();
        ASSERT_FALSE(work.empty());
        Error e;
        ASSERT_TRUE(ClassWriter().Write(work, "class", &e)) << e.message;
    }
    // Acts as a leak check after every test: a test must close its data sets, release its bindings
    // and release its requests, or it fails here even when its own checks passed. Only directories
    // made by LibDir are removed.
    void TearDown() override {
        EXPECT_TRUE(host.OpenHandles().empty());
        EXPECT_EQ(host.engineState().OpenDataSets(), 0u);
        EXPECT_EQ(host.engineState().LiveBindings(), 0u);
        EXPECT_EQ(host.engineState().LiveOptionSets(), 0u);
        for (const std::string& d : extraDirs) {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    }

    // Looks up a host entry by its two numbers and casts it to the function type the caller spells
    // out. The compiler cannot check that type against the entry, so a wrong parameter list or
    // return type at a call is undefined behaviour rather than a build error.
    template <class F>
    F Fn(int32_t v, int32_t e) {
        return reinterpret_cast<F>(host.Entry(v, e));
    }

    // Fills the name record in its fixed-width form: library and type padded with blanks to 8
    // bytes, the member to 32, none with a terminator. An empty library therefore becomes eight
    // blanks, which the open takes as WORK. memberLength gets the length as passed, so member
    // names must fit the 32 bytes.
    static OpenRequest Request(std::string_view lib, std::string_view member, uint32_t mode = vak::kOpenInput,
                               std::string_view type = "DATA") {
        OpenRequest r{};
        std::memset(r.name.library, ' ', 8);
        std::memcpy(r.name.library, lib.data(), std::min<size_t>(lib.size(), 8));
        r.name.memberLength = static_cast<int16_t>(member.size());
        std::memset(r.name.member, ' ', 32);
        std::memcpy(r.name.member, member.data(), std::min<size_t>(member.size(), 32));
        std::memset(r.name.memberType, ' ', 8);
        std::memcpy(r.name.memberType, type.data(), std::min<size_t>(type.size(), 8));
        r.modeFlags = mode;
        r.minusOne = -1;
        r.one = 1;
        std::memset(r.blanks8, ' ', 8);
        r.eight = 8;
        return r;
    }

    // Releases the request whether or not the open succeeded, so callers never have to. The name
    // record can still be read afterwards, which the physical name test relies on, and the same
    // request can be filled and opened again.
    int32_t OpenReq(OpenRequest* r, void** handle) {
        int32_t st = Fn<int32_t (*)(void**, OpenRequest*)>(212, 53)(handle, r);
        Release(r);
        return st;
    }
    // Two steps in order: the option area is handed back first, then entry 85 releases what the
    // request itself still holds. It must cope with a request that never had options and with a
    // second call on the same request; both cases are tested.
    void Release(OpenRequest* r) {
        Fn<void (*)(void*)>(46, 44)(r->optionArea);
        Fn<void (*)(OpenRequest*, int32_t, int32_t)>(212, 85)(r, 1, 0);
    }
    // Opens with options the way OPEN does: scanner loop, then the open.
    int32_t Open(std::string_view lib, std::string_view member, void** handle, std::string_view options = {},
                 uint32_t mode = vak::kOpenInput, std::string_view type = "DATA") {
        *handle = nullptr;
        OpenRequest r = Request(lib, member, mode, type);
        if (!options.empty()) {
            int32_t st = Options(&r, options);
            // A rejected option list never reaches OpenReq, so the request has to be released here
            // or its option set would stay live and fail TearDown.
            if (st != 0) {
                Release(&r);
                return st;
            }
        }
        return OpenReq(&r, handle);
    }
    // A failed open is recorded with its status and inserts, but the test runs on with a null
    // handle. Callers that dereference the handle should assert on it first.
    void* MustOpen(std::string_view lib, std::string_view member, std::string_view options = {},
                   uint32_t mode = vak::kOpenInput) {
        void* h = nullptr;
        int32_t st = Open(lib, member, &h, options, mode);
        EXPECT_EQ(st, 0) << std::hex << U(st) << " " << Inserts();
        return h;
    }
    int32_t Close(void* h) { return Fn<int32_t (*)(void*, int32_t)>(212, 11)(h, 0); }

    // The brackets keep empty inserts and inserts with blanks at their edges visible in a failure
    // message.
    std::string Inserts() {
        std::string s;
        for (const std::string& i : host.PendingInserts()) s += "[" + i + "]";
        return s;
    }

    // The option scanner loop of OPEN; `counts` gets the count of each option.
    int32_t Options(OpenRequest* r, std::string_view text, std::vector<int32_t>* counts = nullptr) {
        // Takes a scanner from the host, starts it and gives it the text with an explicit length,
        // so the text needs no terminator. The calls after the loop undo this setup, which is why
        // the loop leaves by break and not by return.
        void* s = Fn<void* (*)(void*)>(40, 26)(host.serviceHandle());
        Fn<void (*)(void*)>(40, 22)(s);
        Fn<void (*)(void*, const char*, int32_t)>(40, 20)(s, text.data(), static_cast<int32_t>(text.size()));
        Fn<void (*)(void*, int32_t)>(40, 39)(s, 83);
        auto advance = Fn<const vak::ScanToken* (*)(void*, int64_t, int64_t, int64_t)>(40, 35);
        auto next = Fn<const vak::ScanToken* (*)(void*)>(40, 31);
        auto parse = Fn<int32_t (*)(int32_t, void*, int32_t*, OpenRequest*, int32_t)>(212, 82);
        // Two steps are needed before the loop: the first token is the opening parenthesis, the
        // second the name of the first option. Every option text must therefore begin with a
        // parenthesis.
        advance(s, 0, 0, 0);
        const vak::ScanToken* t = advance(s, 0, 0, 0);
        int32_t status = 0;
        // Only a parenthesis between options ends the loop. Those inside a value, as in drop=(name
        // sex), belong to the count the parser returns and are skipped below, so they are never
        // tested here.
        while (t->kind != vak::kTokenEnd && t->text[0] != ')' && t->text[0] != ';') {
            int32_t count = 0;
            // The parser reports how many tokens follow the option name and leaves it to the
            // caller to step over them. For keep=name age the count is 3: the equals sign and the
            // two names.
            status = parse(4, s, &count, r, 1);
            // Leaving before the push keeps a rejected option out of `counts`: "(keep=a frob=2)"
            // gives just {2}, the count of the option that was accepted.
            if (status < 0) break;
            if (counts) counts->push_back(count);
            for (int32_t i = 0; i < count; ++i) advance(s, 0, 0, 0);
            t = next(s);
        }
        // Reached on success and on failure alike, so the scanner is wound down and given back
        // even when an option was refused.
        Fn<void (*)(void*, int32_t)>(40, 39)(s, 82);
        Fn<void (*)(void*)>(40, 21)(s);
        Fn<void (*)(void*)>(40, 27)(s);
        return status;
    }

    // Every request points at the fixture's `position` buffer. Only a point at a note depends on
    // its content, so a test must copy a note there before asking for one.
    EngineRequest Req(void* h, int32_t op, int64_t obs = 0) {
        EngineRequest r{};
        r.dataSet = h;
        r.position = position;
        r.operation = op;
        r.obs = obs;
        return r;
    }
    // Reads through the vector entry, which counts the observation in the handle's obsRead. Method
    // takes the inline way, where counting is left to the caller.
    int32_t Read(void* h, int32_t op = vak::kOpReadNext, int64_t obs = 0) {
        EngineRequest r = Req(h, op, obs);
        return Fn<int32_t (*)(EngineRequest*)>(212, 12)(&r);
    }
    int32_t Point(void* h, int32_t op) {
        EngineRequest r = Req(h, op);
        return Fn<int32_t (*)(EngineRequest*)>(212, 18)(&r);
    }
    // The note is written to the fixture's `note` buffer, not to `position`, so taking a note does
    // not change where a later point goes. `obs` is overwritten even when the status is a failure.
    int32_t Note(void* h, int64_t* obs) {
        EngineRequest r = Req(h, vak::kOpTakeNote);
        r.note = note;
        int32_t st = Fn<int32_t (*)(EngineRequest*)>(212, 17)(&r);
        *obs = r.obs;
        return st;
    }
    // Inline read through the handle's method table, as FETCH does.
    int32_t Method(void* h, int32_t k, int64_t obs = 0, EngineRequest* out = nullptr) {
        // Slot 0 of the method table reads the next observation and any other `k` is sent as a
        // read by number. `obs` matters only for the latter.
        EngineRequest r = Req(h, k == 0 ? vak::kOpReadNext : vak::kOpReadAbsolute, obs);
        r.flags = vak::kRequestInline;
        auto* eh = static_cast<vak::EngineHandle*>(h);
        int32_t st = eh->methods[k](&r);
        // Hands the request back as the engine left it, because the engine delivers the record
        // pointer in the request and the caller has to pick it up there.
        if (out) *out = r;
        return st;
    }
    // The -1 is only a start value and could also be real data. Pass `status` where the call may
    // be refused.
    double GetNum(void* h, int32_t var, int32_t* status = nullptr) {
        double v = -1;
        int32_t st = Fn<int32_t (*)(void*, int32_t, double*)>(212, 21)(h, var, &v);
        if (status) *status = st;
        return v;
    }
    std::string GetChar(void* h, int32_t var, int32_t len, int32_t* status = nullptr) {
        // The filler is a question mark and not a blank, so bytes the entry failed to write stand
        // out from the blank padding it is expected to supply.
        std::string out(static_cast<size_t>(len), '?');
        int32_t st = Fn<int32_t (*)(void*, int32_t, int32_t, char*)>(212, 20)(h, var, len, out.data());
        if (status) *status = st;
        return out;
    }
    // The NAME values a sequence of reads delivers (variable `var`).
    std::vector<std::string> Names(void* h, int32_t op = vak::kOpReadNext, int32_t var = 1) {
        std::vector<std::string> out;
        // Any status other than 0 ends the list, be it the end of the data or a failure. A failure
        // therefore shows up as a list that is too short.
        while (Read(h, op) == 0) {
            // Eight is the length of NAME; the padding is trimmed so that the expected lists can
            // be written as plain words.
            std::string s = GetChar(h, var, 8);
            while (!s.empty() && s.back() == ' ') s.pop_back();
            out.push_back(s);
        }
        return out;
    }
    // The entry writes through an untyped pointer, so T must be exactly as wide as the value of
    // that attribute code. Too narrow a type would let the entry write past `v`.
    template <class T>
    T Attr(void* h, int32_t code, int32_t* status = nullptr) {
        T v{};
        int32_t st = Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, code, &v);
        if (status) *status = st;
        return v;
    }
    // These values are eight blank-padded characters without a terminator, hence the string built
    // with an explicit length.
    std::string Attr8(void* h, int32_t code) {
        char v[8];
        EXPECT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, code, v), 0);
        return std::string(v, 8);
    }
    // For values stored as a 2-byte length followed by the text. `size` is the whole area
    // including those two bytes, so 258 leaves room for 256 characters and 40 for 38.
    std::string Counted(void* h, int32_t code, size_t size) {
        std::vector<char> v(size);
        EXPECT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, code, v.data()), 0);
        int16_t len;
        std::memcpy(&len, v.data(), 2);
        return std::string(v.data() + 2, static_cast<size_t>(len));
    }
    int32_t NVars(void* h) {
        int32_t n = -1;
        EXPECT_EQ(Fn<int32_t (*)(void*, int32_t*)>(212, 59)(h, &n), 0);
        return n;
    }
    int32_t Find(void* h, std::string_view name, int32_t* num) {
        return Fn<int32_t (*)(void*, const char*, int32_t, int32_t*, int32_t)>(212, 60)(
            h, name.data(), static_cast<int32_t>(name.size()), num, 0);
    }
    // The descriptor is not a copy: the entry returns a pointer to it, and repeated calls for one
    // variable must return the same pointer. A refused variable number gives null.
    vak::VarDescriptor* Info(void* h, int32_t var, int32_t* status = nullptr) {
        vak::VarDescriptor* d = nullptr;
        int32_t st = Fn<int32_t (*)(void*, int32_t, vak::VarDescriptor**)>(48, 42)(h, var, &d);
        if (status) *status = st;
        return d;
    }
    // Registers the directory so that TearDown removes it with everything a test wrote there.
    std::string LibDir() {
        std::string d = TempDir();
        extraDirs.push_back(d);
        return d;
    }

    vh::Host host;
    std::string work;
    std::vector<std::string> extraDirs;
    // The two buffers are kept apart so that a test moves a note across by hand and can alter it
    // on the way, as the test of forged notes does.
    alignas(8) uint8_t position[vh::kEngineNoteSize] = {};
    alignas(8) uint8_t note[vh::kEngineNoteSize] = {};
};

// ---- open and close -----------------------------------------------------------------

TEST_F(Engine, OpensAMemberInAnyCaseAndTracksTheHandle) {
    void* h = MustOpen("work", "class");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(host.OpenHandles().count(h), 1u);
    EXPECT_EQ(host.engineState().OpenDataSets(), 1u);
    // Names come back in upper case and blank padded although the open passed lower case. Code 11
    // answers the library, 12 the member and 46 the member type.
    EXPECT_EQ(Attr8(h, 11), "WORK    ");
    EXPECT_EQ(Counted(h, 12, 40), "CLASS");
    EXPECT_EQ(Attr8(h, 46), "DATA    ");
    EXPECT_EQ(Close(h), 0);
    EXPECT_TRUE(host.OpenHandles().empty());
    // A blank library is WORK.
    h = MustOpen("", "CLASS");
    EXPECT_EQ(Attr8(h, 11), "WORK    ");
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, CloseOfAnUnknownHandleIsRefused) {
    void* h = MustOpen("WORK", "CLASS");
    EXPECT_EQ(Close(h), 0);
    // The second close passes the same pointer again. The host must tell by itself that the handle
    // is no longer open, answer with a status and record an error.
    EXPECT_EQ(Close(h), kBadArg);
    EXPECT_FALSE(host.errors().empty());
}

TEST_F(Engine, OpenFailuresGiveTheirStatuses) {
    void* h = nullptr;
    // A missing member and a missing library have different statuses, and the library case also
    // leaves the library name as an insert for the message.
    EXPECT_EQ(U(Open("WORK", "NOPE", &h)), 0x8000380Fu);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(U(Open("NOLIB", "CLASS", &h)), 0x80403806u);
    EXPECT_EQ(host.PendingInserts().at(0), "NOLIB");
    EXPECT_EQ(U(Open("WORK", "CLASS", &h, {}, 0x1234)), 0x8000100Fu);
    EXPECT_EQ(U(Open("WORK", "CLASS", &h, {}, vak::kOpenInput, "CATALOG")), 0x8000387Bu);
    // An empty member name: the last data set, when there is one.
    EXPECT_EQ(U(Open("", "", &h)), 0x80003879u);
    // An empty member name fails until a last data set is known. The names given here are lower
    // case, yet the open reports CLASS.
    host.engineState().SetLast("work", "class");
    h = MustOpen("", "");
    EXPECT_EQ(Counted(h, 12, 40), "CLASS");
    EXPECT_EQ(Close(h), 0);
    EXPECT_TRUE(host.OpenHandles().empty());
}

TEST_F(Engine, DamagedFilesAreReportedByName) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ClassWriter().Bytes(&bytes));
    struct Case {
        const char* member;
        std::vector<uint8_t> bytes;
    };
    // Cutting five bytes off the end leaves the start of the file intact, so the damage can only
    // be noticed by comparing the content with the size of the file.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.end() - 5);
    std::vector<uint8_t> corrupt = bytes;
    corrupt[48] = 0xFF;  // variable count
    std::vector<uint8_t> foreign(200, 'x');
    // Four kinds of damage share one status: a short file, a bad count in an otherwise whole file,
    // content of another kind and a file without any bytes.
    for (const Case& c : {Case{"trunc", truncated}, Case{"corrupt", corrupt}, Case{"foreign", foreign},
                          Case{"empty", {}}}) {
        std::string path = MemberPath(work, c.member, MemberType::kData);
        // The stream is a temporary and closes at the end of this statement. That flushes the
        // bytes to disk before the open below reads the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                    static_cast<std::streamsize>(c.bytes.size()));
        void* h = nullptr;
        EXPECT_EQ(U(Open("WORK", c.member, &h)), 0x80003875u) << c.member;
        EXPECT_EQ(h, nullptr);
        // The first insert is the path of the file and the second the reason. The test asks only
        // that a reason is given and leaves its wording free.
        ASSERT_EQ(host.PendingInserts().size(), 2u) << c.member;
        EXPECT_EQ(host.PendingInserts()[0], path);
        EXPECT_FALSE(host.PendingInserts()[1].empty());
    }
}

TEST_F(Engine, PhysicalNameOpensTheFile) {
    OpenRequest r = Request("", "");
    std::string path = MemberPath(work, "class", MemberType::kData);
    // The request keeps only a pointer and a length, so the string must outlive the open.
    r.physicalName = path.c_str();
    r.physicalLength = static_cast<int32_t>(path.size());
    void* h = nullptr;
    ASSERT_EQ(OpenReq(&r, &h), 0);
    EXPECT_EQ(Attr<int64_t>(h, 2), 6);
    EXPECT_EQ(Counted(h, 12, 40), "CLASS");
    // The name record now names the file's directory, the stem and the type.
    const std::string lib(r.name.library, 8);
    EXPECT_EQ(lib.rfind("_PH", 0), 0u) << lib;
    // The open makes a library of its own for the file's directory, with a name that starts with
    // _PH, and that name resolves back to the directory.
    EXPECT_EQ(host.LibraryPaths(lib), std::vector<std::string>{work});
    EXPECT_EQ(r.name.memberLength, 5);
    EXPECT_EQ(std::string(r.name.member, 32), "CLASS" + std::string(27, ' '));
    EXPECT_EQ(std::string(r.name.memberType, 8), "DATA    ");
    char attrLib[8];
    ASSERT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, 11, attrLib), 0);
    EXPECT_EQ(std::string(attrLib, 8), lib);
    EXPECT_EQ(Close(h), 0);
    // Trailing blanks are padding; a leading blank is part of the path.
    const std::string padded = path + "      ", leading = " " + path;
    r = Request("", "");
    r.physicalName = padded.c_str();
    r.physicalLength = static_cast<int32_t>(padded.size());
    ASSERT_EQ(OpenReq(&r, &h), 0);
    EXPECT_EQ(std::string(r.name.library, 8), lib);  // one directory, one library
    EXPECT_EQ(Close(h), 0);
    // The request is not built anew, so it still names the member opened just before. The open
    // must fail on the path and not fall back to that name.
    r.physicalName = leading.c_str();
    r.physicalLength = static_cast<int32_t>(leading.size());
    EXPECT_EQ(U(OpenReq(&r, &h)), 0x8000380Fu);
    std::string missing = work + "/nothing.vhd";
    r.physicalName = missing.c_str();
    r.physicalLength = static_cast<int32_t>(missing.size());
    EXPECT_EQ(U(OpenReq(&r, &h)), 0x8000380Fu);
}

TEST_F(Engine, ConcatenationOpensTheFirstDirectoryThatHasTheMember) {
    std::string a = LibDir(), b = LibDir();
    ASSERT_TRUE(ClassWriter(2).Write(b, "small"));
    ASSERT_TRUE(ClassWriter(4).Write(b, "class"));
    ASSERT_EQ(host.AssignLibrary("both", {a, b}), 0);
    void* h = MustOpen("BOTH", "SMALL");
    // Two rows here and five further down show which directory answered. The count covers stored
    // observations, so the deleted one in the five-row version is included.
    EXPECT_EQ(Attr<int64_t>(h, 2), 2);
    EXPECT_EQ(Close(h), 0);
    ASSERT_TRUE(ClassWriter(5).Write(a, "small"));
    // SMALL is written to the first directory after the library was assigned, and the next open
    // finds it there. The search is therefore made at each open and not fixed by the assignment.
    h = MustOpen("BOTH", "SMALL");
    EXPECT_EQ(Attr<int64_t>(h, 2), 5);
    EXPECT_EQ(Close(h), 0);
    void* none = nullptr;
    EXPECT_EQ(U(Open("BOTH", "OTHER", &none)), 0x8000380Fu);
}

TEST_F(Engine, ViewsReadTheirSourceThroughTheirStoredOptions) {
    // The stored options apply together: keep leaves name, age and sex, drop takes sex away, and
    // rename turns age into years. Two variables remain with YEARS as number 2, and the WHERE text
    // uses the new name.
    ViewDefinition v{"WORK", "class", 10.0, 20.0, "years >= 14", "name age sex", "sex", "(age=years)"};
    ASSERT_TRUE(WriteView(work, "older", v));
    void* h = MustOpen("WORK", "OLDER");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Attr8(h, 46), "VIEW    ");
    EXPECT_EQ(NVars(h), 2);
    int32_t num = 0;
    EXPECT_EQ(Find(h, "YEARS", &num), 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(Attr<int32_t>(h, 17), 0);
    // The number of observations of this view is not known in advance, so the answer is -1. Code
    // 24, asked further down, gives 3, the number that pass the WHERE clause.
    EXPECT_EQ(Attr<int64_t>(h, 2), -1);
    EXPECT_EQ(Attr<int32_t>(h, 35), 1);
    // Stored times come back with a constant added: 10.0 is reported as 315619210.0.
    EXPECT_EQ(Attr<double>(h, 150), 10.0 + 315619200.0);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"Alfred", "Carol", "Henry"}));
    EXPECT_EQ(Attr<int64_t>(h, 24), 3);
    // Not addressable by number, not readable backward.
    EXPECT_EQ(U(Method(h, 1, 1)), 0x80003878u);
    EXPECT_EQ(U(Read(h, vak::kOpReadBackward)), 0x8001F86Du);
    EXPECT_EQ(Close(h), 0);
    // The open's own options apply on top of the view's.
    h = MustOpen("WORK", "OLDER", "(where=(years=14 and who ne 'Carol') rename=(name=who))");
    // The view's clause and the one given at the open are both in force, which makes two. The
    // first keeps the three aged 14, the second takes Carol out, and it already uses the renamed
    // variable WHO.
    EXPECT_EQ(Attr<int32_t>(h, 35), 2);
    EXPECT_EQ(Names(h), (std::vector<std::string>{"Alfred", "Henry"}));
    EXPECT_EQ(Find(h, "WHO", &num), 0);
    EXPECT_EQ(Close(h), 0);
    // Member type VIEW finds views only; DATA finds the view when no data set has the name.
    void* none = nullptr;
    EXPECT_EQ(U(Open("WORK", "CLASS", &none, {}, vak::kOpenInput, "VIEW")), 0x8000380Fu);
    h = nullptr;
    EXPECT_EQ(Open("WORK", "OLDER", &h, {}, vak::kOpenInput, "VIEW"), 0);
    EXPECT_EQ(Close(h), 0);
    // A view of a missing source, and a view of itself.
    ASSERT_TRUE(WriteView(work, "lost", ViewDefinition{"WORK", "gone", 0, 0, "", "", "", ""}));
    EXPECT_EQ(U(Open("WORK", "LOST", &none)), 0x8000387Bu);
    // The view names itself as its source. The open must end with a status instead of following
    // the definition round and round.
    ASSERT_TRUE(WriteView(work, "loop", ViewDefinition{"WORK", "loop", 0, 0, "", "", "", ""}));
    EXPECT_EQ(U(Open("WORK", "LOOP", &none)), 0x8000387Bu);
}

TEST_F(Engine, GenerationsOpenByNameAndReportTheBase) {
    DataSetWriter w = ClassWriter(2);
    // Only the first version sets genmax. The later writers do not, yet the value still answers 3
    // below, even for an old version.
    w.attributes().genmax = 3;
    ASSERT_TRUE(WriteGeneration(work, "hist", w));
    ASSERT_TRUE(WriteGeneration(work, "hist", ClassWriter(3)));
    ASSERT_TRUE(WriteGeneration(work, "hist", ClassWriter(4)));
    void* h = MustOpen("WORK", "hist#002");
    // The three writes hold two, three and four rows, so the row count tells which version was
    // opened: three rows for #002, four for the plain name, which is the newest.
    EXPECT_EQ(Attr<int64_t>(h, 2), 3);  // the second version
    EXPECT_EQ(Attr<int32_t>(h, 76), 3);
    EXPECT_EQ(Attr<int32_t>(h, 77), 4);
    EXPECT_EQ(Counted(h, 12, 40), "HIST#002");
    EXPECT_EQ(Close(h), 0);
    h = MustOpen("WORK", "HIST");
    EXPECT_EQ(Attr<int64_t>(h, 2), 4);
    EXPECT_EQ(Attr<int32_t>(h, 77), 4);
    EXPECT_EQ(Close(h), 0);
    void* none = nullptr;
    EXPECT_EQ(U(Open("WORK", "HIST#009", &none)), 0x8000380Fu);
}

// ---- reading ------------------------------------------------------------------------------

TEST_F(Engine, SequentialBackwardAndAbsoluteReadsSkipDeletedObservations) {
    void* h = MustOpen("WORK", "CLASS");
    EXPECT_EQ(Names(h), (std::vector<std::string>{"Alfred", "Alice", "Carol", "Henry", "James"}));
    // 0x801 marks the end of the data and is not a failure. Another read repeats it, and a
    // backward pass from here starts with the last observation.
    EXPECT_EQ(Read(h), 0x801);  // stays at the end
    EXPECT_EQ(Names(h, vak::kOpReadBackward), (std::vector<std::string>{"James", "Henry", "Carol", "Alice", "Alfred"}));
    EXPECT_EQ(Names(h, vak::kOpReadForward), (std::vector<std::string>{"Alfred", "Alice", "Carol", "Henry", "James"}));

    auto* eh = static_cast<vak::EngineHandle*>(h);
    EngineRequest r{};
    EXPECT_EQ(Method(h, 1, 4, &r), 0);
    EXPECT_EQ(r.record, eh->record);
    EXPECT_EQ(r.flags, vak::kRequestInline);  // the engine leaves the flag: the caller counts
    // Three passes of five observations make 15. The inline read just before is not included, nor
    // are the reads that found the end.
    EXPECT_EQ(eh->obsRead, 15);               // the vector reads only
    EXPECT_EQ(GetChar(h, 1, 8), "Carol   ");
    // Number 3 exists but is deleted, so a read by number is refused and the handle is marked as
    // failed. Number 7 lies past the six stored observations and gives the ordinary end status
    // instead.
    EXPECT_EQ(U(Method(h, 1, 3)), 0x80003877u);
    EXPECT_EQ(host.PendingInserts().at(0), "3");
    EXPECT_TRUE(eh->state & vak::kEngineFailed);
    EXPECT_EQ(Method(h, 1, 7), 0x801);
    EXPECT_EQ(Method(h, 1, 6), 0);
    // The failed mark does not stick: after a good read it is gone.
    EXPECT_FALSE(eh->state & vak::kEngineFailed);
    EXPECT_EQ(GetNum(h, 2), 12.0);
    // The next read after an absolute one goes on from there.
    EXPECT_EQ(Method(h, 1, 2), 0);
    // The next read goes on from observation 2, and as 3 is deleted it delivers 4, Carol.
    EXPECT_EQ(Method(h, 0), 0);
    EXPECT_EQ(GetChar(h, 1, 8), "Carol   ");
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, ReadFailedReportsTheEnginesView) {
    void* h = MustOpen("WORK", "CLASS");
    // Entry 39 takes the status the caller saw. A nonzero status comes back unchanged, while for 0
    // the answer depends on whether the handle itself is marked as failed.
    auto failed = Fn<int32_t (*)(EngineRequest*, int32_t, int32_t)>(48, 39);
    EngineRequest r = Req(h, vak::kOpReadAbsolute, 3);
    EXPECT_EQ(U(failed(&r, static_cast<int32_t>(0x80003877u), 1)), 0x80003877u);
    EXPECT_EQ(failed(&r, 0x801, 1), 0x801);
    EXPECT_EQ(failed(&r, 0, 1), 0);
    EXPECT_EQ(U(Method(h, 1, 3)), 0x80003877u);
    EXPECT_EQ(U(failed(&r, 0, 1)), 0x80003877u);  // success reported, but the handle failed
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, SequentialOnlyModeRefusesWhatItCannotDo) {
    void* h = MustOpen("WORK", "CLASS", {}, vak::kOpenInputSequential);
    // This mode gives up rewinding, reading backward and reading by number. The attributes
    // announce it first, and the calls below must then be refused with matching statuses.
    EXPECT_EQ(Attr<int32_t>(h, 17), 0);
    EXPECT_EQ(Attr<uint32_t>(h, 15), 0u);
    EXPECT_EQ(Attr<uint32_t>(h, 32), vh::kFurtherNotAbsolute);
    EXPECT_EQ(Read(h), 0);
    EXPECT_EQ(U(Method(h, 1, 1)), 0x80003878u);
    EXPECT_EQ(U(Read(h, vak::kOpReadBackward)), 0x8001F86Du);
    EXPECT_EQ(U(Point(h, vak::kOpStart)), 0x8001D84Du);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, NotesAndPointsRoundTrip) {
    void* h = MustOpen("WORK", "CLASS");
    int64_t obs = -1;
    // A note needs a current observation, so it is refused before the first read and again after a
    // rewind.
    EXPECT_EQ(U(Note(h, &obs)), 0x8001F84Bu);  // nothing read yet
    ASSERT_EQ(Read(h), 0);
    ASSERT_EQ(Read(h), 0);
    ASSERT_EQ(Note(h, &obs), 0);
    EXPECT_EQ(obs, 2);
    std::memcpy(position, note, sizeof note);
    // After Alice, number 2, three are left: Carol, Henry and James. Going back to the note makes
    // the next read deliver Alice again, not the one after her.
    EXPECT_EQ(Names(h).size(), 3u);
    EXPECT_EQ(Point(h, vak::kOpPointAtNote), 0);
    EXPECT_EQ(Read(h), 0);
    EXPECT_EQ(GetChar(h, 1, 8), "Alice   ");
    ASSERT_EQ(Read(h), 0);  // Carol (3 is deleted)
    ASSERT_EQ(Note(h, &obs), 0);
    // The note carries the stored number, in which the deleted observation counts, so Carol is 4
    // and not 3.
    EXPECT_EQ(obs, 4);
    // One back: the next read delivers the current observation again, then
    // the one before it.
    EXPECT_EQ(Point(h, vak::kOpReadBackward), 0);
    EXPECT_EQ(Read(h), 0);
    EXPECT_EQ(GetChar(h, 1, 8), "Carol   ");
    EXPECT_EQ(Point(h, vak::kOpReadBackward), 0);
    // Each point moves the place of the next read back by one live observation. One would deliver
    // Carol again; two deliver Alice, passing over the deleted number 3.
    EXPECT_EQ(Point(h, vak::kOpReadBackward), 0);
    EXPECT_EQ(Read(h), 0);
    EXPECT_EQ(GetChar(h, 1, 8), "Alice   ");
    // Rewind.
    EXPECT_EQ(Point(h, vak::kOpStart), 0);
    EXPECT_EQ(U(Note(h, &obs)), 0x8001F84Bu);
    EXPECT_EQ(Read(h), 0);
    EXPECT_EQ(GetChar(h, 1, 8), "Alfred  ");
    // Forged and foreign notes are refused.
    std::memcpy(position, note, sizeof note);
    position[8] ^= 1;  // another observation number, same check word
    EXPECT_EQ(U(Point(h, vak::kOpPointAtNote)), 0x8000387Bu);
    std::memset(position, 0xA5, sizeof position);
    EXPECT_EQ(U(Point(h, vak::kOpPointAtNote)), 0x8000387Bu);
    // A note fits every handle of its data set, and no other data set.
    ASSERT_TRUE(ClassWriter(5).Write(work, "other"));
    void* o = MustOpen("WORK", "OTHER");
    // The refused points above must leave the place of reading alone. The last read gave Alfred,
    // so this one gives Alice, and it is her note that the second handle uses below.
    ASSERT_EQ(Read(h), 0);
    ASSERT_EQ(Note(h, &obs), 0);
    std::memcpy(position, note, sizeof note);
    // OTHER has the same variables and mostly the same rows, so likeness is not enough for a note
    // to be accepted.
    EXPECT_EQ(U(Point(o, vak::kOpPointAtNote)), 0x8000387Bu);
    void* h2 = MustOpen("WORK", "CLASS");
    EXPECT_EQ(Point(h2, vak::kOpPointAtNote), 0);
    EXPECT_EQ(Read(h2), 0);
    EXPECT_EQ(GetChar(h2, 1, 8), "Alice   ");
    EXPECT_EQ(Close(h2), 0);
    EXPECT_EQ(Close(o), 0);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, ValuesOfTheCurrentObservation) {
    void* h = MustOpen("WORK", "CLASS");
    int32_t st = 0;
    GetNum(h, 2, &st);
    EXPECT_EQ(U(st), 0x8001D84Bu);  // no current observation
    ASSERT_EQ(Read(h), 0);
    EXPECT_EQ(GetNum(h, 3), 69.0);
    // A shorter target cuts the value and a longer one pads it with blanks: three characters of
    // Alfred give Alf, and four of the one-character SEX give M with three blanks.
    EXPECT_EQ(GetChar(h, 1, 3), "Alf");
    EXPECT_EQ(GetChar(h, 4, 4), "M   ");
    // Reading a variable as the wrong type gives one status in both directions, and a number past
    // the fourth variable gives another. No value is converted between the types.
    GetNum(h, 1, &st);
    EXPECT_EQ(U(st), 0x8000387Bu);
    GetChar(h, 2, 8, &st);
    EXPECT_EQ(U(st), 0x8000387Bu);
    GetNum(h, 5, &st);
    EXPECT_EQ(U(st), 0x8001F82Du);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, VariableDescriptorsAndLookup) {
    void* h = MustOpen("WORK", "CLASS", "(rename=(height=tall))");
    EXPECT_EQ(NVars(h), 4);
    vak::VarDescriptor* d = Info(h, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->name, static_cast<size_t>(d->nameLength)), "NAME");
    EXPECT_EQ(std::string(d->label, static_cast<size_t>(d->labelLength)), "First name");
    EXPECT_EQ(std::string(d->formatName, static_cast<size_t>(d->formatNameLength)), "$");
    EXPECT_EQ(d->formatWidth, 8);
    EXPECT_EQ(d->type, vak::kVarCharacter);
    EXPECT_EQ(d->length, 8);
    EXPECT_EQ(Info(h, 1), d);  // stable
    EXPECT_EQ(Info(h, 4)->flags & vak::kVarNotTranscoded, vak::kVarNotTranscoded);
    EXPECT_EQ(Info(h, 2)->type, vak::kVarNumeric);
    // Renaming changes the name and not the place, so TALL is still variable 3.
    EXPECT_EQ(std::string(Info(h, 3)->name, 4), "TALL");
    int32_t st = 0;
    EXPECT_EQ(Info(h, 0, &st), nullptr);
    EXPECT_EQ(U(st), 0x8001F82Du);
    Info(h, 5, &st);
    EXPECT_EQ(U(st), 0x8001F82Du);
    int32_t num = 0;
    EXPECT_EQ(Find(h, "TALL", &num), 0);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(Find(h, "age", &num), 0);
    EXPECT_EQ(num, 2);
    // After the rename the old name must not be found. The inserts give the name as asked and the
    // data set in the form library.member.
    EXPECT_EQ(U(Find(h, "HEIGHT", &num)), 0x8001F82Du);
    EXPECT_EQ(host.PendingInserts(), (std::vector<std::string>{"HEIGHT", "WORK.CLASS"}));
    EXPECT_EQ(Close(h), 0);
}

// ---- options --------------------------------------------------------------------------

TEST_F(Engine, OptionParserCountsTokensAndRejects) {
    struct Case {
        const char* text;
        int32_t status;
        std::vector<int32_t> counts;
    };
    // 0x80001017 stands for an option name that is not known, 0x80001018 for a value that does not
    // suit its option. The counts leave out the option name: where=(x>1) has six tokens, namely
    // the equals sign, two parentheses, x, the greater sign and 1.
    const Case cases[] = {
        {"(firstobs=2)", 0, {2}},
        {"(obs=MAX)", 0, {2}},
        {"(obs=0 firstobs=3)", 0, {2, 2}},
        {"(keep=name age)", 0, {3}},
        {"(keep=name age obs=2)", 0, {3, 2}},
        {"(drop=(name sex) obs=2)", 0, {5, 2}},
        {"(rename=(a=b c=d))", 0, {9}},
        {"(where=(x in (1,2) and s = ')'))", 0, {14}},
        {"(where=(x>1) keep=x)", 0, {6, 2}},
        {"(bogus=1)", static_cast<int32_t>(0x80001017u), {}},
        {"(keep=a frob=2)", static_cast<int32_t>(0x80001017u), {2}},
        {"(5=1)", static_cast<int32_t>(0x80001017u), {}},
        {"(obs)", static_cast<int32_t>(0x80001018u), {}},
        {"(obs=-1)", static_cast<int32_t>(0x80001018u), {}},
        {"(obs=1.5)", static_cast<int32_t>(0x80001018u), {}},
        {"(firstobs=0)", static_cast<int32_t>(0x80001018u), {}},
        {"(firstobs=99999999999999999999)", static_cast<int32_t>(0x80001018u), {}},
        {"(keep=)", static_cast<int32_t>(0x80001018u), {}},
        {"(keep=())", static_cast<int32_t>(0x80001018u), {}},
        {"(rename=(a=))", static_cast<int32_t>(0x80001018u), {}},
        {"(rename=a=b)", static_cast<int32_t>(0x80001018u), {}},
        {"(where=x>1)", static_cast<int32_t>(0x80001018u), {}},
        {"(where=(x>1", static_cast<int32_t>(0x8000387Bu), {}},  // explained below
        {"(where=())", static_cast<int32_t>(0x80001018u), {}},
    };
    for (const Case& c : cases) {
        OpenRequest r = Request("WORK", "CLASS");
        std::vector<int32_t> counts;
        EXPECT_EQ(U(Options(&r, c.text, &counts)), U(c.status)) << c.text;
        EXPECT_EQ(counts, c.counts) << c.text;
        Release(&r);
        // Option areas are released by hand here because the request never gets to an open.
        Release(&r);  // twice is harmless
    }
    EXPECT_EQ(host.engineState().LiveOptionSets(), 0u);
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Engine, OptionListsMustBeClosedAndSayWhatIsWrong) {
    const std::string notClosed = "The data set option list is not closed: a ')' is missing at its end.";
    struct Case {
        const char* text;
        std::string why;  // empty: accepted
        std::vector<int32_t> counts;
    };
    // The whole list is checked before the first option is taken, so all refused texts have empty
    // counts, even where valid options come first. In the WHERE texts the column counts from just
    // inside the parenthesis: in name = "abc the quote is character 8.
    const Case cases[] = {
        {"(keep=name", notClosed, {}},
        {"(keep=name age obs=2", notClosed, {}},
        {"(where=(x>1", notClosed, {}},
        {"(where=(x>1 and (y<2)", notClosed, {}},
        {"(where=(name = \"abc)", "The WHERE= option is not valid: unterminated character literal at column 8.", {}},
        {"(where=(s = 'x''))", "The WHERE= option is not valid: unterminated character literal at column 5.", {}},
        {"(obs=2 where=(s = 'x))", "The WHERE= option is not valid: unterminated character literal at column 5.", {}},  // found before OBS= is taken
        {"(rename=(a='b)", "The RENAME= option is not valid: unterminated character literal at column 4.", {}},
        {"(keep=name) drop=age", "The data set option list ends at its ')', but drop follows it.", {}},
        {"(keep=name))", "The data set option list ends at its ')', but ) follows it.", {}},
        {"(where=(s = 'it''s'))", "", {6}},
        {"(where=(s = \"(\") keep=s)", "", {6, 2}},
        {"(keep=name)   ", "", {2}},
    };
    for (const Case& c : cases) {
        OpenRequest r = Request("WORK", "CLASS");
        std::vector<int32_t> counts;
        const int32_t status = Options(&r, c.text, &counts);
        // An accepted text has no reason to compare. Only refusals must leave inserts, and then
        // exactly one.
        if (c.why.empty()) {
            EXPECT_EQ(status, 0) << c.text << " " << Inserts();
        } else {
            EXPECT_EQ(U(status), 0x8000387Bu) << c.text;
            EXPECT_EQ(host.PendingInserts(), std::vector<std::string>{c.why}) << c.text;
        }
        EXPECT_EQ(counts, c.counts) << c.text;
        Release(&r);
    }
    EXPECT_EQ(host.engineState().LiveOptionSets(), 0u);
    EXPECT_TRUE(host.errors().empty());
}

TEST_F(Engine, OptionsApplyOnOpen) {
    struct Case {
        const char* options;
        std::vector<std::string> names;
        int32_t nvars;
    };
    // OBS= is the number of the last observation and not a count: obs=4 covers numbers 1 to 4, of
    // which 3 is deleted, so three names come back. With firstobs=2 it leaves Alice and Carol. A
    // WHERE clause then filters inside that window.
    const Case cases[] = {
        {"(firstobs=2)", {"Alice", "Carol", "Henry", "James"}, 4},
        {"(obs=4)", {"Alfred", "Alice", "Carol"}, 4},
        {"(firstobs=2 obs=4)", {"Alice", "Carol"}, 4},
        {"(obs=0)", {}, 4},
        {"(obs=max)", {"Alfred", "Alice", "Carol", "Henry", "James"}, 4},
        {"(where=(sex='M'))", {"Alfred", "Henry", "James"}, 4},
        {"(where=(age in (12, 13) or height > 63))", {"Alfred", "Alice", "Henry", "James"}, 4},
        {"(where=(not (name = 'Alfred') and height ^= .))", {"Alice", "Carol", "Henry", "James"}, 4},
        {"(where=(age * 2 - 1 >= 27) firstobs=2)", {"Carol", "Henry"}, 4},
        {"(keep=name sex)", {"Alfred", "Alice", "Carol", "Henry", "James"}, 2},
        {"(drop=age height)", {"Alfred", "Alice", "Carol", "Henry", "James"}, 2},
        {"(keep=(name age height) drop=height where=(age=14))", {"Alfred", "Carol", "Henry"}, 2},
        {"(rename=(age=years) where=(years=13))", {"Alice"}, 4},
    };
    for (const Case& c : cases) {
        void* h = MustOpen("WORK", "CLASS", c.options);
        ASSERT_NE(h, nullptr) << c.options;
        EXPECT_EQ(NVars(h), c.nvars) << c.options;
        EXPECT_EQ(Names(h), c.names) << c.options;
        // Code 24 must agree with what was in fact read, so it has to take deletions, the window
        // and the WHERE clause into account.
        EXPECT_EQ(Attr<int64_t>(h, 24), static_cast<int64_t>(c.names.size())) << c.options;
        EXPECT_EQ(Close(h), 0);
    }
    void* h = MustOpen("WORK", "CLASS", "(where=(age=14) firstobs=2 obs=5)");
    EXPECT_EQ(Attr<int32_t>(h, 35), 1);
    EXPECT_EQ(Attr<int64_t>(h, 41), 5);
    EXPECT_EQ(Attr<int64_t>(h, 42), 2);
    EXPECT_EQ(Attr<int32_t>(h, 40), 1);
    // By number: inside the window and the WHERE clause only.
    EXPECT_EQ(Method(h, 1, 4), 0);
    // Number 2 is inside the window of 2 to 5, but Alice is 13 and fails the clause, which is a
    // refusal. Number 1 lies before the window and gives the end status instead.
    EXPECT_EQ(U(Method(h, 1, 2)), 0x8000387Bu);
    EXPECT_EQ(Method(h, 1, 1), 0x801);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Engine, OptionsThatDoNotFitTheDataSetFailTheOpen) {
    const char* cases[] = {
        "(keep=nosuch)",
        "(drop=name nosuch)",
        "(rename=(nosuch=x))",
        "(rename=(age=name))",
        "(where=(nosuch > 1))",
        "(where=(name > 1))",
        "(where=(name))",
        "(drop=age where=(age > 1))",
        "(where=(upcase(name) = 'X'))",
    };
    // Among these are a rename to a name that is already taken and a WHERE clause on a variable
    // that the same list drops, since the clause sees only the variables that remain.
    for (const char* options : cases) {
        void* h = nullptr;
        EXPECT_EQ(U(Open("WORK", "CLASS", &h, options)), 0x8000387Bu) << options;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(host.PendingInserts().size(), 1u);
    }
}

TEST_F(Engine, ReleasingRequestsIsSafeAndLeavesNothing) {
    OpenRequest r = Request("WORK", "CLASS");
    Release(&r);  // never touched
    ASSERT_EQ(Options(&r, "(keep=name)"), 0);
    // Parsing the first option creates an option set that belongs to the request. It stays live
    // until the request is released, whether or not an open follows.
    EXPECT_EQ(host.engineState().LiveOptionSets(), 1u);
    // Only entry 85.
    Fn<void (*)(OpenRequest*, int32_t, int32_t)>(212, 85)(&r, 1, 0);
    // Entry 85 alone is enough to free the option set, so the full release that follows finds
    // nothing left to free and must still be harmless.
    EXPECT_EQ(host.engineState().LiveOptionSets(), 0u);
    Release(&r);
    // After a failed open.
    void* h = nullptr;
    EXPECT_NE(Open("WORK", "NOPE", &h, "(where=(x=1))"), 0);
    EXPECT_EQ(host.engineState().LiveOptionSets(), 0u);
    EXPECT_TRUE(host.errors().empty());
}

// ---- attributes ---------------------------------------------------------------------------

TEST_F(Engine, AttributesHaveTheirValueAreas) {
    void* h = MustOpen("WORK", "CLASS", "(drop=height)");
    struct I64 {
        int32_t code;
        int64_t value;
    };
    // Six stored observations, five of them live and one deleted. Without OBS= the upper limit
    // reads -1, while the first observation defaults to 1.
    for (I64 c : {I64{2, 6}, I64{3, 5}, I64{5, 1}, I64{24, 5}, I64{41, -1}, I64{42, 1}})
        EXPECT_EQ(Attr<int64_t>(h, c.code), c.value) << c.code;
    struct I32 {
        int32_t code;
        int32_t value;
    };
    for (I32 c : {I32{8, 25}, I32{9, 16}, I32{10, 0}, I32{17, 1}, I32{23, 1}, I32{28, 1}, I32{29, 0}, I32{30, 1},
                  I32{34, 0}, I32{35, 0}, I32{37, 0}, I32{38, 0}, I32{40, 0}, I32{50, 0}, I32{76, 0}, I32{77, 0},
                  I32{86, 0}, I32{97, 3}, I32{52, 0x5000}})
        EXPECT_EQ(Attr<int32_t>(h, c.code), c.value) << c.code;
    EXPECT_EQ(Attr<uint32_t>(h, 15), vh::kCapRewind | vh::kCapBackward);
    EXPECT_EQ(Attr<uint32_t>(h, 32), 0u);
    EXPECT_EQ(Attr<uint16_t>(h, 26), 2);
    // This code carries no value, so a null area is accepted. For code 2, which has one, a null
    // area is a bad argument.
    EXPECT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, 39, nullptr), 0);
    EXPECT_EQ(Attr8(h, 13), "SURVEY  ");
    EXPECT_EQ(Attr8(h, 16), "VAK     ");
    EXPECT_EQ(Attr8(h, 49), "NO      ");
    EXPECT_EQ(Attr8(h, 72), "NO      ");
    EXPECT_EQ(Counted(h, 54, 40), "NATIVE");
    EXPECT_EQ(Counted(h, 14, 258), "Students");
    EXPECT_EQ(Counted(h, 115, 258), "utf-8");
    EXPECT_EQ(Attr<uint8_t>(h, 90), 2 | 4);
    EXPECT_EQ(Attr<double>(h, 150), 1000.0 + 315619200.0);
    EXPECT_EQ(Attr<double>(h, 151), 2000.0 + 315619200.0);
    // The sort area is a packed record: the sequence name in bytes 0 to 7, the level at 8, the
    // character set at 10, the number of keys at 12 and a pointer to the keys at 16. The fields
    // are copied out with memcpy because a byte array promises no alignment.
    uint8_t sort[24];
    ASSERT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, 56, sort), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sort), 8), "ASCII   ");
    EXPECT_EQ(sort[8], 2);
    uint16_t cs;
    std::memcpy(&cs, sort + 10, 2);
    EXPECT_EQ(cs, 2);
    int32_t keys;
    const int32_t* array;
    std::memcpy(&keys, sort + 12, 4);
    // The area holds only a pointer to the key array, so the keys are looked at while the data set
    // is still open.
    std::memcpy(&array, sort + 16, 8);
    ASSERT_EQ(keys, 1);  // HEIGHT, the second key, is dropped
    EXPECT_EQ(array[0], 2);
    // A count in the first four bytes, followed by room for sixteen entries of 34 bytes each.
    uint8_t list[4 + 16 * 34];
    ASSERT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, 116, list), 0);
    int32_t count;
    std::memcpy(&count, list, 4);
    EXPECT_EQ(count, 1);
    int32_t st = 0;
    Attr<int64_t>(h, 999, &st);
    EXPECT_LT(st, 0);
    Attr<int64_t>(h, -3, &st);
    EXPECT_LT(st, 0);
    EXPECT_EQ(Close(h), 0);
    // Input without random access: absolute addressing is not the default.
    h = MustOpen("WORK", "CLASS", {}, vak::kOpenInputNoRandom);
    EXPECT_EQ(Attr<uint32_t>(h, 32), vh::kFurtherNotAbsolute);
    // Unlike the purely sequential mode, this one still answers 1 here; only the flag against
    // absolute addressing is set.
    EXPECT_EQ(Attr<int32_t>(h, 17), 1);
    EXPECT_EQ(Close(h), 0);
}

// ---- SET bindings ---------------------------------------------------------------------------

class Bindings : public Engine, public ::testing::WithParamInterface<bool> {};

TEST_P(Bindings, CopyTheCurrentObservationIntoBoundStorage) {
    // Runs once with direct copying allowed and once without. The setting is made before the
    // binding exists, since the binding carries its own flag for it, and both ways must fill the
    // targets alike.
    host.engineState().SetDirectCopy(GetParam());
    void* h = MustOpen("WORK", "CLASS");
    void* field = nullptr;
    ASSERT_EQ(Fn<int32_t (*)(void*, int32_t, void**)>(212, 63)(h, 4, &field), 0);
    ASSERT_NE(field, nullptr);
    auto bind = Fn<int32_t (*)(void*, int32_t, int32_t, void*, int32_t, int32_t, int32_t, int32_t)>(212, 61);
    char name[5];
    double age = 0;
    char sex[3];
    // The targets differ from the variables on purpose: five bytes cut the eight of NAME, and
    // three bytes pad the single one of SEX.
    EXPECT_EQ(bind(field, 1, 0, name, 5, vak::kBindCharacter, 0, 0), 0);
    EXPECT_EQ(bind(field, 2, 0, &age, 8, vak::kBindNumeric, 0, 0), 0);
    EXPECT_EQ(bind(field, 4, 0, sex, 3, vak::kBindCharacter, 0, 0), 0);
    // A refused bind must leave the earlier ones intact; the values checked further down come from
    // the three that were accepted.
    EXPECT_EQ(U(bind(field, 3, 0, sex, 3, vak::kBindCharacter, 0, 0)), 0x8000387Bu);  // numeric variable
    EXPECT_EQ(U(bind(field, 5, 0, &age, 8, vak::kBindNumeric, 0, 0)), 0x8001F82Du);
    EXPECT_EQ(Fn<int32_t (*)(void*)>(212, 62)(field), 0);
    auto* b = static_cast<vak::SetBinding*>(field);
    EXPECT_EQ(b->flags & vak::kBindingDirect, GetParam() ? vak::kBindingDirect : 0);
    auto transfer = Fn<int32_t (*)(void*, int32_t)>(212, 27);
    EXPECT_EQ(U(transfer(field, 0)), 0x8001D84Bu);  // nothing read yet

    // The module's copy step.
    auto copy = [&]() -> int32_t {
        if ((b->flags & vak::kBindingDirect) && b->source->record != nullptr) {
            // The record has to be set before the copier runs, because the copier is passed
            // nothing but its own pointer. Without the direct flag or a current record, the
            // transfer entry does the copying.
            b->record = b->source->record;
            b->cleared = 0;
            (*b->copier)(b->copier);
            return 0;
        }
        return transfer(field, 0);
    };
    EngineRequest r{};
    ASSERT_EQ(Method(h, 0, 0, &r), 0);
    // An inline read returns the record in the request, and the caller stores it in the handle.
    // Without this the copy step could work on a missing or older record.
    static_cast<vak::EngineHandle*>(h)->record = r.record;
    ASSERT_EQ(copy(), 0);
    EXPECT_EQ(std::string(name, 5), "Alfre");
    EXPECT_EQ(age, 14.0);
    EXPECT_EQ(std::string(sex, 3), "M  ");
    ASSERT_EQ(Read(h, vak::kOpReadAbsolute, 6), 0);  // a vector read keeps the record field current
    ASSERT_EQ(copy(), 0);
    EXPECT_EQ(std::string(name, 5), "James");
    EXPECT_EQ(age, 12.0);
    // The copy step runs twice after a read. With direct copying that makes two traced copier
    // calls, otherwise none, which shows that the intended way was taken.
    EXPECT_EQ(host.trace().Count(vh::kTraceEngineMethod, 2), GetParam() ? 2u : 0u);
    EXPECT_EQ(host.engineState().LiveBindings(), 1u);
    EXPECT_EQ(Fn<int32_t (*)(void*)>(212, 23)(field), 0);
    EXPECT_EQ(host.engineState().LiveBindings(), 0u);
    EXPECT_EQ(Close(h), 0);
}

INSTANTIATE_TEST_SUITE_P(DirectAndTransfer, Bindings, ::testing::Bool());

TEST_F(Engine, BindingsOfViewsTransferAndOutliveTheirDataSetSafely) {
    ASSERT_TRUE(WriteView(work, "all", ViewDefinition{"WORK", "CLASS", 0, 0, "", "", "", ""}));
    void* h = MustOpen("WORK", "ALL");
    void* field = nullptr;
    ASSERT_EQ(Fn<int32_t (*)(void*, int32_t, void**)>(212, 63)(h, 4, &field), 0);
    double age = 0;
    EXPECT_EQ(Fn<int32_t (*)(void*, int32_t, int32_t, void*, int32_t, int32_t, int32_t, int32_t)>(212, 61)(
                  field, 2, 0, &age, 8, vak::kBindNumeric, 0, 0),
              0);
    EXPECT_EQ(Fn<int32_t (*)(void*)>(212, 62)(field), 0);
    auto* b = static_cast<vak::SetBinding*>(field);
    // A view's binding is never marked direct here, so its values have to go through the transfer
    // entry.
    EXPECT_EQ(b->flags & vak::kBindingDirect, 0);
    ASSERT_EQ(Read(h), 0);
    EXPECT_EQ(Fn<int32_t (*)(void*, int32_t)>(212, 27)(field, 0), 0);
    EXPECT_EQ(age, 14.0);
    EXPECT_EQ(Close(h), 0);
    // The data set closes while the binding is still live. The binding must stay readable, refuse
    // the transfer with a status and show a null record, which keeps the module's copy step off
    // the direct way. It still has to be released on its own.
    EXPECT_EQ(U(Fn<int32_t (*)(void*, int32_t)>(212, 27)(field, 0)), 0x8000387Bu);
    EXPECT_EQ(b->source->record, nullptr);
    EXPECT_EQ(Fn<int32_t (*)(void*)>(212, 23)(field), 0);
}

// ---- failures, threads ------------------------------------------------------------------------

TEST_F(Engine, InjectedFailuresAnswerAndLeaveNothingOpen) {
    host.FailEntryAt(212, 53, 1, -7);
    void* h = nullptr;
    EXPECT_EQ(Open("WORK", "CLASS", &h), -7);
    EXPECT_EQ(h, nullptr);
    // Makes the second call of method 0 fail with -9. The first read delivers Alfred, the failed
    // one must not use up an observation, and so the third delivers Alice.
    host.FailEntryAt(vh::kTraceEngineMethod, 0, 2, -9);
    h = MustOpen("WORK", "CLASS");
    EXPECT_EQ(Method(h, 0), 0);
    EXPECT_EQ(Method(h, 0), -9);
    EXPECT_EQ(Method(h, 0), 0);
    EXPECT_EQ(GetChar(h, 1, 8), "Alice   ");
    host.FailEntryAt(212, 82, 1, -3);
    OpenRequest r = Request("WORK", "CLASS");
    EXPECT_EQ(Options(&r, "(keep=name)"), -3);
    Release(&r);
    host.ClearInjection();
    EXPECT_EQ(Close(h), 0);
    // One injected failure each for the open, the method and the option parser. Clearing the
    // injections does not reset this count.
    EXPECT_GE(host.InjectedCount(), 3u);
}

TEST_F(Engine, BadArgumentsAreHostErrorsNotCrashes) {
    EngineRequest r{};
    // Zeroed memory that was never a handle or a binding. It is passed as both, and each entry
    // must recognise that instead of following what it finds there.
    uint64_t junk[16] = {};
    r.dataSet = junk;
    r.operation = vak::kOpReadNext;
    EXPECT_EQ(Fn<int32_t (*)(EngineRequest*)>(212, 12)(&r), kBadArg);
    EXPECT_EQ(Fn<int32_t (*)(EngineRequest*)>(212, 12)(nullptr), kBadArg);
    void* h = MustOpen("WORK", "CLASS");
    // Operation 3 is not one the read entry accepts, so a good handle does not save the request.
    r = Req(h, 3);
    EXPECT_EQ(Fn<int32_t (*)(EngineRequest*)>(212, 12)(&r), kBadArg);
    EXPECT_EQ(Fn<int32_t (*)(void*, int32_t, void*)>(212, 50)(h, 2, nullptr), kBadArg);
    EXPECT_EQ(Fn<int32_t (*)(void*)>(212, 23)(junk), kBadArg);
    EXPECT_EQ(Close(h), 0);
    EXPECT_GE(host.errors().size(), 4u);
}

TEST_F(Engine, TwoThreadsReadOneDataSetThroughTheirOwnHandles) {
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("X")));
    ASSERT_TRUE(w.AddVariable(Chr("S", 4)));
    // X runs from 0 to 19999, so the clause x >= 100 keeps 19900 observations with a sum that can
    // be worked out.
    for (int i = 0; i < 20000; ++i) ASSERT_TRUE(w.Append({double(i), "ab"}));
    ASSERT_TRUE(w.Write(work, "big"));
    host.trace().Enable(false);
    // Each thread gets a handle of its own, because the place of reading and the current record
    // belong to the handle. Only the host and the file are shared.
    void* a = MustOpen("WORK", "BIG", "(where=(x >= 100))");
    void* b = MustOpen("WORK", "BIG", "(where=(x >= 100))");
    std::atomic<int> bad{0};
    auto reader = [&](void* h) {
        double sum = 0;
        int n = 0;
        EngineRequest r{};
        r.dataSet = h;
        r.operation = vak::kOpReadNext;
        auto* eh = static_cast<vak::EngineHandle*>(h);
        // Each pass begins with a rewind, including the first, where the handle has not been read
        // yet and the call must succeed all the same.
        for (int pass = 0; pass < 3; ++pass) {
            EngineRequest start{};
            start.dataSet = h;
            start.operation = vak::kOpStart;
            if (Fn<int32_t (*)(EngineRequest*)>(212, 18)(&start) != 0) ++bad;
            // The request is reused for all reads and has no position buffer, which a plain next
            // read does not need. An error would end this loop just as the end of the data does;
            // the check after the passes catches that.
            while (eh->methods[0](&r) == 0) {
                sum += GetNum(h, 1);
                ++n;
            }
        }
        // All values sum to 199990000 and those below 100 to 4950, which leaves 199985050 per pass
        // and 599955150 for three. Whole numbers of this size are exact in a double, so comparing
        // without a tolerance is right.
        if (n != 3 * 19900 || sum != 3.0 * (19999.0 * 20000 / 2 - 99.0 * 100 / 2)) ++bad;
    };
    std::thread t1(reader, a), t2(reader, b);
    // Both threads must be done before the counter is read and the handles are closed, since the
    // readers use the handles until their last pass.
    t1.join();
    t2.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Close(a), 0);
    EXPECT_EQ(Close(b), 0);
}

}  // namespace

}  // namespace vh_engine_test
