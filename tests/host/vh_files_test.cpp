// vh_files_test.cpp - the stand-in host's file services, called the way the
// module calls them: through the vector table and the handle's operations
// tables, with the records of contract/vc_files.h, on real files in a
// directory whose name has a blank and non-ASCII letters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "contract/vc_files.h"
#include "host/files/vh_files.h"
#include "tests/host/vh_test_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace vh_files_test {

namespace {

namespace fs = std::filesystem;

using AssignFn = int32_t (*)(char*, void*, const char*, const char*, int32_t, void*);
using AssignInFn = int32_t (*)(char*, void*, const char*, const char*, int32_t, const char*, int32_t, int32_t, void*,
                               const char*);
using FrefFn = int32_t (*)(const char*, void*);
using InfoFn = int32_t (*)(void*, const char*, void*, int32_t, int64_t, void*);
using ListFn = int32_t (*)(void*, void**);
using ListReleaseFn = int32_t (*)(void*, void*);
using OpenFn = int32_t (*)(void**, const char*, void*, void*);
using CloseFn = int32_t (*)(void*);
using ReaderReleaseFn = void (*)(void*, void*);
using DirEntryFn = int32_t (*)(uint64_t*, void*, char*, int16_t*, uint64_t*, int32_t, int32_t);
using DirOpenFn = int32_t (*)(void**, const char*, void*);
using MemberOpenFn = int32_t (*)(void**, void*, const char*, int32_t, char*, void*);
using OptionFn = int32_t (*)(const char*, void*, const char*, int32_t, void*, int32_t*, void**);
using OptionsReleaseFn = void (*)(const char*, const char*, void*, void*);
using ReadFn = int32_t (*)(void*, char**, int32_t*, uint8_t*);
using WriteFn = int32_t (*)(void*, const char*, int32_t, int32_t);
using PosFn = int32_t (*)(void*, void*);
using PointFn = int32_t (*)(void*, const void*);

constexpr uint32_t kMask = 0x803FFFFFu;

std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
fs::path FsPath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string Fref(std::string name) {
    name.resize(8, ' ');
    return name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}
std::string ReadFile(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Record {
    int32_t status;
    std::string bytes;
    int cc;
};

// A host, a task, and the entries as the module reaches them.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        task = host.NewTask()->context();
        dir = Utf8(FsPath(state().WorkDirectory()) / FsPath("data d\xC3\xA9j\xC3\xA0"));
        fs::create_directories(FsPath(dir));
    }
    void TearDown() override {
        EXPECT_TRUE(host.OpenHandles().empty());
        EXPECT_TRUE(host.errors().empty()) << host.errors().front();
    }

    vh::Host::FileState& state() { return host.fileState(); }
    template <class Fn>
    Fn E(int32_t entry) {
        return vhtest::VectorEntry<Fn>(host, 39, entry);
    }
    std::string In(const std::string& name) { return Utf8(FsPath(dir) / FsPath(name)); }

    int32_t Assign(std::string* fref, const std::string& path, const std::string& device = "        ",
                   void* options = nullptr) {
        return E<AssignFn>(197)(fref->data(), task, device.data(), path.data(), static_cast<int32_t>(path.size()),
                                options);
    }
    int32_t OnFref(int32_t entry, const std::string& name) { return E<FrefFn>(entry)(Fref(name).data(), task); }

    // Opens the fileref; the record length the host chose in *lrecl.
    void* Open(const std::string& name, int32_t mode, int32_t format = 1, int32_t lrecl = 0, int32_t* status = nullptr,
               vak::OpenParams* used = nullptr) {
        vak::OpenParams p{};
        p.mode = mode;
        p.format = format;
        p.recordLength = lrecl;
        void* h = reinterpret_cast<void*>(1);
        int32_t st = E<OpenFn>(207)(&h, Fref(name).data(), task, &p);
        if (status) *status = st;
        if (used) *used = p;
        return st == 0 ? h : nullptr;
    }
    int32_t Close(void* h) { return E<CloseFn>(210)(h); }
    // Opens as FOPEN does: asking for the record length of its record buffer.
    void* OpenSized(const std::string& name, int32_t mode, int32_t format = 1, int32_t lrecl = 0) {
        void* h = Open(name, mode, format, lrecl);
        vak::FileInfo info{};
        if (h != nullptr) {
            EXPECT_EQ(E<InfoFn>(204)(h, nullptr, task, vak::kInfoOpen, 0, &info), 0);
        }
        return h;
    }
    // The lines the host reported since the last call that start with `kind`.
    std::vector<std::string> Reports(const std::string& kind) {
        std::vector<std::string> out;
        for (std::string& line : host.TakeReports())
            if (line.rfind(kind, 0) == 0) out.push_back(std::move(line));
        return out;
    }

    static vak::FileHandle* FH(void* h) { return static_cast<vak::FileHandle*>(h); }
    Record Read(void* h, int32_t in = 0) {
        char* p = nullptr;
        int32_t len = in;
        uint8_t cc = ' ';
        int32_t st = reinterpret_cast<ReadFn>(FH(h)->ops[vak::kOpRead])(FH(h)->object, &p, &len, &cc);
        return {st, st >= 0 && p ? std::string(p, static_cast<size_t>(len)) : std::string(), cc};
    }
    int32_t Write(void* h, const std::string& bytes, int32_t cc = 0) {
        return reinterpret_cast<WriteFn>(FH(h)->ops[vak::kOpWrite])(FH(h)->object, bytes.data(),
                                                                     static_cast<int32_t>(bytes.size()), cc);
    }
    int32_t Note(void* h, uint8_t* pos) {
        return reinterpret_cast<PosFn>(FH(h)->ops[vak::kOpNote])(FH(h)->object, pos);
    }
    int32_t Point(void* h, const uint8_t* pos) {
        return reinterpret_cast<PointFn>(FH(h)->ops[vak::kOpPoint])(FH(h)->object, pos);
    }
    // Every record up to the end of file.
    std::vector<Record> ReadAll(void* h) {
        std::vector<Record> out;
        for (int i = 0; i < 1000000; ++i) {
            Record r = Read(h);
            if (r.status == vh::kStatusEndOfFile) return out;
            out.push_back(r);
            if (r.status < 0) return out;
        }
        ADD_FAILURE() << "no end of file";
        return out;
    }

    vh::Host host;
    void* task = nullptr;
    std::string dir;
};

// ---- filerefs ----------------------------------------------------------------------

TEST_F(Files, AssignLookupExistsClear) {
    std::string f = Fref("IN");
    const std::string path = In("a file.txt");
    ASSERT_EQ(Assign(&f, path), 0);
    EXPECT_EQ(f, Fref("IN"));
    EXPECT_EQ(OnFref(199, "IN"), 0);
    EXPECT_EQ(OnFref(200, "IN"), vh::kStatusFileNotFound);
    WriteFile(path, "x\n");
    EXPECT_EQ(OnFref(200, "IN"), 0);
    EXPECT_EQ(state().PathOf("in"), path);

    vak::FileInfo info{};
    ASSERT_EQ(E<InfoFn>(204)(nullptr, Fref("IN").data(), task, vak::kInfoPath, 0, &info), 0);
    EXPECT_EQ(std::string(info.path, static_cast<size_t>(info.pathLength)), path);

    EXPECT_EQ(OnFref(198, "IN"), 0);
    EXPECT_EQ(OnFref(199, "IN"), vh::kStatusFilerefUnassignedNote);
    EXPECT_TRUE(fs::exists(FsPath(path)));  // clearing leaves a DISK file alone
}

TEST_F(Files, UnassignedFormFollowsTheKnob) {
    for (bool error : {false, true}) {
        state().SetUnassignedErrorForm(error);
        const int32_t want = error ? vh::kStatusFilerefUnassigned : vh::kStatusFilerefUnassignedNote;
        for (int32_t entry : {198, 199, 200, 221}) EXPECT_EQ(OnFref(entry, "NOPE"), want) << entry;
    }
}

TEST_F(Files, BlankFilerefIsGeneratedAndWrittenBack) {
    std::string a = Fref(""), b = Fref("");
    ASSERT_EQ(Assign(&a, In("one")), 0);
    ASSERT_EQ(Assign(&b, In("two")), 0);
    EXPECT_NE(a, Fref(""));
    EXPECT_NE(a, b);
    EXPECT_EQ(state().PathOf(a), In("one"));
    EXPECT_EQ(state().PathOf(b), In("two"));
}

TEST_F(Files, AssignmentRefusals) {
    struct Case {
        std::string device;
        std::string path;
        int32_t status;
    };
    const Case cases[] = {
        {"PRINTER ", In("x"), vh::kStatusBadDeviceType},
        {"DISK    ", "", vh::kStatusFileExplained},    // DISK needs a name
        {"TEMP    ", In("x"), vh::kStatusFileExplained},  // TEMP makes its own
        {"DISK    ", std::string("a\0b", 3), vh::kStatusFileExplained},
    };
    for (const Case& c : cases) {
        std::string f = Fref("R");
        EXPECT_EQ(Assign(&f, c.path, c.device), c.status) << c.device;
        EXPECT_FALSE(state().Assigned("R"));
    }
}

TEST_F(Files, TempDeviceMakesANewFileRemovedAtClear) {
    std::string f = Fref("T");
    ASSERT_EQ(Assign(&f, "", "temp    "), 0);
    const std::string path = *state().PathOf("T");
    EXPECT_TRUE(fs::is_regular_file(FsPath(path)));
    std::string g = Fref("U");
    ASSERT_EQ(Assign(&g, "", "TEMP    "), 0);
    EXPECT_NE(*state().PathOf("U"), path);
    EXPECT_EQ(OnFref(198, "T"), 0);
    EXPECT_FALSE(fs::exists(FsPath(path)));
}

TEST_F(Files, AssignInsideADirectoryFileref) {
    ASSERT_EQ(state().Assign("D", dir), 0);
    std::string f = Fref("M");
    const std::string name = "sub file \xC3\xBC.txt";
    ASSERT_EQ(E<AssignInFn>(220)(f.data(), task, "        ", "D       ", 1, name.data(),
                                 static_cast<int32_t>(name.size()), 1, nullptr, "        "),
              0);
    EXPECT_EQ(state().PathOf("M"), In(name));
    // The directory fileref must be assigned and a directory.
    ASSERT_EQ(state().Assign("NOTDIR", In(name)), 0);
    EXPECT_EQ(E<AssignInFn>(220)(f.data(), task, "        ", "X       ", 1, "a", 1, 1, nullptr, "        "),
              vh::kStatusFilerefUnassigned);
    WriteFile(In(name), "");
    EXPECT_EQ(E<AssignInFn>(220)(f.data(), task, "        ", "NOTDIR  ", 6, "a", 1, 1, nullptr, "        "),
              vh::kStatusFileExplained);
}

TEST_F(Files, DeleteRemovesTheFileAndKeepsTheFileref) {
    const std::string path = In("gone.txt");
    WriteFile(path, "abc\n");
    ASSERT_EQ(state().Assign("G", path), 0);
    EXPECT_EQ(OnFref(221, "G"), 0);
    EXPECT_FALSE(fs::exists(FsPath(path)));
    EXPECT_TRUE(state().Assigned("G"));
    EXPECT_EQ(OnFref(221, "G"), vh::kStatusFileExplained);  // nothing left to delete
}

TEST_F(Files, PhysicalNameBeingWrittenCountsAsExisting) {
    const std::string path = In("new.txt");
    ASSERT_EQ(state().Assign("OUT", path), 0);
    void* h = Open("OUT", vak::kModeOutput);
    ASSERT_NE(h, nullptr);
    std::string f = Fref("");
    EXPECT_EQ(Assign(&f, path), vh::kStatusPhysicalInUse);
    std::string named = Fref("OTHER");
    EXPECT_EQ(Assign(&named, path), 0);  // a named fileref may still be assigned
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(Assign(&f, path), 0);
}

// ---- host options (219, 359) -----------------------------------------------------------

class FileOptions : public Files {
protected:
    // Walks `text` the way FILENAME does; the status of the first refusal.
    int32_t Walk(const std::string& text, void** options) {
        auto create = vhtest::VectorEntry<void* (*)(void*)>(host, 40, 26);
        auto setText = vhtest::VectorEntry<void (*)(void*, const char*, int32_t)>(host, 40, 20);
        auto next = vhtest::VectorEntry<const vak::ScanToken* (*)(void*, int64_t, int64_t, int64_t)>(host, 40, 35);
        auto current = vhtest::VectorEntry<const vak::ScanToken* (*)(void*)>(host, 40, 31);
        auto del = vhtest::VectorEntry<void (*)(void*)>(host, 40, 27);
        void* sc = create(host.serviceHandle());
        setText(sc, text.data(), static_cast<int32_t>(text.size()));
        const vak::ScanToken* t = next(sc, 0, 0, 0);
        int32_t status = 0;
        while (t->kind != vak::kTokenEnd) {
            int32_t consume = 0;
            status = E<OptionFn>(219)(Fref("F").data(), task, "        ", 4, sc, &consume, options);
            if (status < 0) break;
            for (int32_t i = 0; i < consume; ++i) next(sc, 0, 0, 0);
            t = current(sc);
        }
        del(sc);
        return status;
    }
};

TEST_F(FileOptions, RecfmAndLreclGoIntoTheAssignment) {
    void* options = nullptr;
    ASSERT_EQ(Walk("recfm=f LRECL=12", &options), 0);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(state().LiveOptionRecords(), 1u);
    WriteFile(In("f.txt"), "abc\n");
    std::string f = Fref("F");
    ASSERT_EQ(Assign(&f, In("f.txt"), "        ", options), 0);
    EXPECT_EQ(state().LiveOptionRecords(), 0u);  // the assignment took it over
    vak::OpenParams used{};
    void* h = Open("F", vak::kModeInput, 1, 0, nullptr, &used);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(used.recordLength, 12);
    EXPECT_EQ(Read(h).bytes, "abc         ");  // F: padded to 12
    EXPECT_EQ(Close(h), 0);
}

TEST_F(FileOptions, RefusedOptions) {
    struct Case {
        const char* text;
        int32_t status;
    };
    const Case cases[] = {
        {"BLKSIZE=10", vh::kStatusFileOptionUnknown}, {"'x'", vh::kStatusFileOptionUnknown},
        {"RECFM=Q", vh::kStatusFileOptionValue},     {"RECFM 4", vh::kStatusFileOptionValue},
        {"LRECL=0", vh::kStatusFileOptionValue},     {"LRECL=x", vh::kStatusFileOptionValue},
        {"LRECL=99999999999", vh::kStatusFileOptionValue},
    };
    for (const Case& c : cases) {
        void* options = nullptr;
        EXPECT_EQ(Walk(c.text, &options), c.status) << c.text;
        EXPECT_EQ(options, nullptr) << c.text;
    }
    void* options = nullptr;
    ASSERT_EQ(Walk("LRECL=5 FOO=1", &options), vh::kStatusFileOptionUnknown);
    ASSERT_NE(options, nullptr);  // made by the first option: FILENAME releases it
    E<OptionsReleaseFn>(359)(Fref("F").data(), "        ", task, options);
    EXPECT_EQ(state().LiveOptionRecords(), 0u);
}

// ---- reading each format ------------------------------------------------------------------

struct ReadCase {
    const char* name;
    int32_t format;
    int32_t lrecl;
    std::string content;
    std::vector<Record> records;
    std::string cut = "";  // what the WARNING says of the cut records, if any
};
// Shown by name: GoogleTest would otherwise print the raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class FileReads : public Files, public ::testing::WithParamInterface<ReadCase> {};

// As a caller with a record buffer reads them: lines longer than the record
// length are cut, answered 0, and counted in one WARNING at the close.
TEST_P(FileReads, RecordsAsWritten) {
    const ReadCase& c = GetParam();
    WriteFile(In("in.txt"), c.content);
    ASSERT_EQ(state().Assign("IN", In("in.txt")), 0);
    void* h = OpenSized("IN", vak::kModeInput, c.format, c.lrecl);
    ASSERT_NE(h, nullptr);
    std::vector<Record> got = ReadAll(h);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].status, c.records[i].status) << i;
        EXPECT_EQ(got[i].bytes, c.records[i].bytes) << i;
        EXPECT_EQ(got[i].cc, c.records[i].cc) << i;
    }
    EXPECT_EQ(Read(h).status, vh::kStatusEndOfFile);  // and stays there
    Reports("");
    EXPECT_EQ(Close(h), 0);
    const std::vector<std::string> warnings = Reports("WARNING: ");
    if (c.cut.empty()) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(In("in.txt")), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.cut), std::string::npos) << warnings[0];
    }
}

const uint8_t kBlank = ' ';
INSTANTIATE_TEST_SUITE_P(
    Formats, FileReads,
    ::testing::Values(
        ReadCase{"V_LF", 32, 0, "ab\n\ncd\n", {{0, "ab", kBlank}, {0, "", kBlank}, {0, "cd", kBlank}}},
        ReadCase{"V_CRLF", 32, 0, "ab\r\ncd\r\n", {{0, "ab", kBlank}, {0, "cd", kBlank}}},
        ReadCase{"V_NoLastLineEnd", 1, 0, "ab\ncd", {{0, "ab", kBlank}, {0, "cd", kBlank}}},
        ReadCase{"V_Empty", 32, 0, "", {}},
        ReadCase{"V_CrInside", 32, 0, "a\rb\n", {{0, "a\rb", kBlank}}},
        ReadCase{"V_Truncated", 32, 3, "abcdef\r\nxy\n", {{0, "abc", kBlank}, {0, "xy", kBlank}},
                 "1 record was longer than the record length 3 and cut to it; the longest had 6 bytes"},
        ReadCase{"F_Padded", 8, 4, "ab\nabcd\n", {{0, "ab  ", kBlank}, {0, "abcd", kBlank}}},
        ReadCase{"F_Truncated", 8, 2, "abc\r\nabcd\nab\n", {{0, "ab", kBlank}, {0, "ab", kBlank}, {0, "ab", kBlank}},
                 "2 records were longer than the record length 2 and cut to it; the longest had 4 bytes"},
        ReadCase{"P_Codes", 17, 0, " a\n0b\n-c\n1d\n+e\nPf\n=g\nxh\n\n",
                 {{0, "a", 0}, {0, "b", 1}, {0, "c", 2}, {0, "d", 3}, {0, "e", 4}, {0, "f", 5}, {0, "g", 6},
                  {0, "xh", 0}, {0, "", 0}}},
        ReadCase{"P_LengthWithoutControl", 17, 2, "1ab\n1abc\n", {{0, "ab", 3}, {0, "ab", 3}},
                 "1 record was longer than the record length 2 and cut to it; the longest had 3 bytes"},
        ReadCase{"P_NoControlTooLong", 17, 2, "abc\n", {{0, "ab", 0}},
                 "1 record was longer than the record length 2 and cut to it; the longest had 3 bytes"},
        ReadCase{"B_Blocks", 2, 4, std::string("ab\ncd\0ef", 8) + "g",
                 {{0, "ab\nc", kBlank}, {0, std::string("d\0ef", 4), kBlank}, {0, "g", kBlank}}}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// Lines far beyond the buffer, one over 1 MiB, in each line format: every
// record is delivered and the reader holds no more than a block and the
// record length while it skips.
TEST_F(Files, LongLinesBeyondTheBufferAreCutAndSkipped) {
    const std::string longLine(3 * vh::kFileBlockSize + 17, 'x');
    const std::string huge((1 << 20) + 5, 'y');
    WriteFile(In("long.txt"), "1a\n" + longLine + "\r\n-b\n" + huge + "\n" + longLine);
    ASSERT_EQ(state().Assign("L", In("long.txt")), 0);
    for (int32_t format : {32, 8, 17}) {
        SCOPED_TRACE(format);
        void* h = OpenSized("L", vak::kModeInput, format, 100);
        ASSERT_NE(h, nullptr);
        size_t most = 0;
        std::vector<Record> got;
        for (Record r = Read(h); r.status != vh::kStatusEndOfFile && got.size() < 10; r = Read(h)) {
            got.push_back(r);
            most = std::max(most, state().BufferedBytes());
        }
        ASSERT_EQ(got.size(), 5u);
        for (const Record& r : got) EXPECT_EQ(r.status, 0);
        const std::string a = format == 17 ? "a" : "1a";
        EXPECT_EQ(got[0].bytes, format == 8 ? a + std::string(100 - a.size(), ' ') : a);
        EXPECT_EQ(got[1].bytes, std::string(100, 'x'));
        EXPECT_EQ(got[2].bytes.substr(0, 2), format == 17 ? "b" : "-b");
        EXPECT_EQ(got[3].bytes, std::string(100, 'y'));
        EXPECT_EQ(got[4].bytes, std::string(100, 'x'));
        EXPECT_LE(most, 2 * vh::kFileBlockSize + 2 * 101);
        Reports("");
        EXPECT_EQ(Close(h), 0);
        EXPECT_EQ(Reports("WARNING: "),
                  std::vector<std::string>{"WARNING: " + In("long.txt") +
                                           ": 3 records were longer than the record length 100 and cut to it; "
                                           "the longest had " + std::to_string(huge.size()) + " bytes."});
    }
}

// A caller that takes records by pointer without asking for the record
// length (a copy) gets V and P lines whole, whatever their length, unless a
// record length was given; F lines are always cut.  A cut is answered with
// 0x1009, which a copy counts.
TEST_F(Files, RecordsByPointerAreWholeUnlessALengthIsGiven) {
    const std::string huge((1 << 20) + 5, 'y');
    WriteFile(In("long.txt"), "1" + huge + "\r\nab\n");
    ASSERT_EQ(state().Assign("L", In("long.txt")), 0);
    struct Case {
        int32_t format, lrecl;
        Record first;
    };
    const Case cases[] = {{32, 0, {0, "1" + huge, ' '}},
                          {17, 0, {0, huge, 3}},
                          {32, 100, {vh::kStatusRecordTruncated, "1" + std::string(99, 'y'), ' '}},
                          {8, 100, {vh::kStatusRecordTruncated, "1" + std::string(99, 'y'), ' '}}};
    for (const Case& c : cases) {
        void* h = Open("L", vak::kModeSequential, c.format, c.lrecl);
        ASSERT_NE(h, nullptr);
        Record r = Read(h);
        EXPECT_EQ(r.status, c.first.status) << c.format;
        EXPECT_EQ(r.bytes == c.first.bytes, true) << c.format << ": " << r.bytes.size() << " bytes";
        EXPECT_EQ(r.cc, c.first.cc) << c.format;
        EXPECT_EQ(Read(h).bytes.substr(0, 2), "ab");
        EXPECT_EQ(Close(h), 0);
    }
    // Written whole too: a copy's target.
    ASSERT_EQ(state().Assign("OUT", In("copy.txt")), 0);
    void* out = Open("OUT", vak::kModeOutput);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Write(out, huge), 0);
    EXPECT_EQ(Close(out), 0);
    EXPECT_EQ(ReadFile(In("copy.txt")) == huge + "\n", true);
}

// What an open costs before anything is read, and a large record length on
// a small file: the buffers follow the file, not the record length.
TEST_F(Files, BuffersGrowAsRecordsNeedThem) {
    WriteFile(In("small.txt"), std::string(39, 's') + "\n");
    ASSERT_EQ(state().Assign("S", In("small.txt")), 0);
    std::vector<void*> open;
    for (int i = 0; i < 100; ++i) open.push_back(OpenSized("S", vak::kModeInput, 32, vh::kMaxLrecl));
    EXPECT_EQ(state().BufferedBytes(), 0u);
    for (void* h : open) EXPECT_EQ(Read(h).bytes, std::string(39, 's'));
    EXPECT_LE(state().BufferedBytes(), 100u * 2048);
    for (void* h : open) EXPECT_EQ(Close(h), 0);
    void* h = OpenSized("S", vak::kModeInput, 2, vh::kMaxLrecl);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Read(h).bytes.size(), 40u);
    EXPECT_LE(state().BufferedBytes(), 2048u);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Files, LinesLongerThanTheBufferWithinTheRecordLengthAreWhole) {
    const std::string longLine(5 * vh::kFileBlockSize / 2, 'y');
    WriteFile(In("big.txt"), longLine + "\r\nz\n");
    ASSERT_EQ(state().Assign("B", In("big.txt")), 0);
    for (int32_t format : {32, 2}) {
        void* h = Open("B", vak::kModeInput, format, static_cast<int32_t>(longLine.size()));
        ASSERT_NE(h, nullptr);
        Record r = Read(h);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.bytes, longLine);
        EXPECT_EQ(Read(h).bytes, format == 2 ? "\r\nz\n" : "z");
        EXPECT_EQ(Close(h), 0);
    }
}

TEST_F(Files, ReadsAreBufferedInLargeBlocks) {
    std::string content;
    for (int i = 0; i < 100000; ++i) content += "line " + std::to_string(i) + "\n";
    WriteFile(In("many.txt"), content);
    ASSERT_EQ(state().Assign("M", In("many.txt")), 0);
    void* h = Open("M", vak::kModeInput);
    ASSERT_NE(h, nullptr);
    const uint64_t before = state().SystemReads();
    EXPECT_EQ(ReadAll(h).size(), 100000u);
    EXPECT_LE(state().SystemReads() - before, content.size() / vh::kFileBlockSize + 3);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Files, OpenReportsTheEffectiveRecordLengthAndFormat) {
    WriteFile(In("x"), "");
    ASSERT_EQ(state().Assign("X", In("x")), 0);
    struct Case {
        int32_t format, lrecl, wantLrecl, wantFormat;
    };
    const Case cases[] = {{1, 0, vh::kDefaultLreclVariable, 32}, {32, 0, vh::kDefaultLreclVariable, 32},
                          {8, 0, vh::kDefaultLreclFixed, 8},      {2, 0, vh::kDefaultLreclBinary, 2},
                          {17, 0, vh::kDefaultLreclVariable, 17}, {2, 100, 100, 2}};
    for (const Case& c : cases) {
        vak::OpenParams used{};
        void* h = Open("X", vak::kModeInput, c.format, c.lrecl, nullptr, &used);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(used.recordLength, c.wantLrecl);
        vak::FileInfo info{};
        ASSERT_EQ(E<InfoFn>(204)(h, nullptr, task, vak::kInfoOpen, 0, &info), 0);
        EXPECT_EQ(info.recordLength, c.wantLrecl);
        EXPECT_EQ(info.positionSize, vh::kFilePositionSize);
        vak::FileInfo kind2{};
        ASSERT_EQ(E<InfoFn>(204)(h, nullptr, task, vak::kInfoFormat, used.infoExtra, &kind2), 0);
        EXPECT_EQ(kind2.format, c.wantFormat);
        EXPECT_EQ(Close(h), 0);
    }
}

TEST_F(Files, OpenRefusals) {
    WriteFile(In("x"), "");
    ASSERT_EQ(state().Assign("X", In("x")), 0);
    ASSERT_EQ(state().Assign("MISSING", In("missing")), 0);
    ASSERT_EQ(state().Assign("DIR", dir), 0);
    struct Case {
        const char* fref;
        int32_t mode, format, lrecl, status;
    };
    const Case cases[] = {
        {"NOPE", vak::kModeInput, 1, 0, vh::kStatusFilerefUnassigned},
        {"X", 0x1099, 1, 0, vh::kStatusBadFileMode},
        {"X", vak::kModeInput, 4, 0, vh::kStatusBadFileFormat},
        {"X", vak::kModeInput, 1, -1, vh::kStatusBadFileRecordLength},
        {"MISSING", vak::kModeInput, 1, 0, vh::kStatusFileExplained},
        {"MISSING", vak::kModeUpdate, 1, 0, vh::kStatusFileExplained},
        {"DIR", vak::kModeInput, 1, 0, vh::kStatusFileExplained},
        {"DIR", vak::kModeOutput, 1, 0, vh::kStatusFileExplained},
    };
    for (const Case& c : cases) {
        vak::OpenParams p{};
        p.mode = c.mode;
        p.format = c.format;
        p.recordLength = c.lrecl;
        void* h = reinterpret_cast<void*>(1);
        const int32_t status = E<OpenFn>(207)(&h, Fref(c.fref).data(), task, &p);
        EXPECT_EQ(h, nullptr) << c.fref;
        EXPECT_EQ(status, c.status) << c.fref << " " << c.mode;
    }
    EXPECT_EQ(state().OpenFiles(), 0u);
}

// ---- writing -----------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    int32_t format;
    int32_t lrecl;
    std::vector<std::pair<std::string, int32_t>> records;  // bytes, carriage-control code
    std::string file;
    std::vector<int32_t> statuses;
};
void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class FileWrites : public Files, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(FileWrites, FileHoldsTheRecords) {
    const WriteCase& c = GetParam();
    ASSERT_EQ(state().Assign("OUT", In("out file.txt")), 0);
    void* h = OpenSized("OUT", vak::kModeOutput, c.format, c.lrecl);
    ASSERT_NE(h, nullptr);
    for (size_t i = 0; i < c.records.size(); ++i)
        EXPECT_EQ(Write(h, c.records[i].first, c.records[i].second), c.statuses.empty() ? 0 : c.statuses[i]) << i;
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFile(In("out file.txt")), c.file);
    // And it reads back.
    if (c.statuses.empty() && c.format != 2) {
        void* r = Open("OUT", vak::kModeInput, c.format, c.lrecl);
        ASSERT_NE(r, nullptr);
        std::vector<Record> back = ReadAll(r);
        ASSERT_EQ(back.size(), c.records.size());
        for (size_t i = 0; i < back.size(); ++i) {
            if (c.format == 17) {
                EXPECT_EQ(back[i].cc, c.records[i].second);
            }
            if (c.format != 8) {
                EXPECT_EQ(back[i].bytes, c.records[i].first);
            }
        }
        EXPECT_EQ(Close(r), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FileWrites,
    ::testing::Values(WriteCase{"V", 32, 0, {{"ab", 0}, {"", 0}, {"\xC3\xA9t\xC3\xA9", 3}}, "ab\n\n\xC3\xA9t\xC3\xA9\n", {}},
                      WriteCase{"F", 8, 4, {{"ab", 0}, {"abcd", 0}}, "ab  \nabcd\n", {}},
                      WriteCase{"P", 17, 0, {{"x", 0}, {"y", 3}, {"z", 6}, {"w", 5}}, " x\n1y\n=z\nPw\n", {}},
                      WriteCase{"P_CharacterAsCode", 17, 0, {{"x", '1'}, {"y", 99}}, "1x\n y\n", {0, 0}},
                      WriteCase{"B", 2, 4, {{"ab\n", 0}, {"cd", 0}}, "ab\ncd", {}},
                      WriteCase{"V_TooLong", 32, 3, {{"abcdef", 0}}, "abc\n", {vh::kStatusRecordTruncated}},
                      WriteCase{"F_TooLong", 8, 3, {{"abcdef", 0}}, "abc\n", {vh::kStatusRecordTruncated}}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST_F(Files, OutputReplacesTheTargetOnlyAtAGoodClose) {
    const std::string path = In("target.txt");
    WriteFile(path, "old\n");
    ASSERT_EQ(state().Assign("OUT", path), 0);
    void* h = Open("OUT", vak::kModeOutput);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Write(h, "new"), 0);
    EXPECT_EQ(ReadFile(path), "old\n");  // not yet
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFile(path), "new\n");
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(FsPath(dir))) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // no temporary left beside it
}

TEST_F(Files, OutputNeverClosedLeavesTheTargetAndNoTemporary) {
    const std::string path = In("kept.txt");
    WriteFile(path, "old\n");
    {
        vh::Host other;
        void* t = other.NewTask()->context();
        ASSERT_EQ(other.fileState().Assign("OUT", path), 0);
        vak::OpenParams p{};
        p.mode = vak::kModeOutput;
        p.format = 1;
        void* h = nullptr;
        ASSERT_EQ(vhtest::VectorEntry<OpenFn>(other, 39, 207)(&h, Fref("OUT").data(), t, &p), 0);
        EXPECT_EQ(reinterpret_cast<WriteFn>(FH(h)->ops[vak::kOpWrite])(FH(h)->object, "new", 3, 0), 0);
        other.ClearErrors();
    }
    host.Activate();
    EXPECT_EQ(ReadFile(path), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(FsPath(dir)), fs::directory_iterator()), 1);
}

#if !defined(_WIN32)
// A, U and W write the file a link names, as other tools do.
TEST_F(Files, AppendUpdateAndWriteFollowALink) {
    const std::string real = In("real.txt");
    const std::string link = In("link.txt");
    WriteFile(real, "real\n");
    fs::create_symlink(FsPath(real), FsPath(link));
    ASSERT_EQ(state().Assign("L", link), 0);
    void* a = Open("L", vak::kModeAppend);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Write(a, "added"), 0);
    EXPECT_EQ(Close(a), 0);
    for (int32_t mode : {vak::kModeUpdate, vak::kModeWrite}) {
        void* h = Open("L", mode);
        ASSERT_NE(h, nullptr) << mode;
        EXPECT_EQ(Read(h).bytes, mode == vak::kModeUpdate ? "real" : "REAL");
        EXPECT_EQ(Write(h, mode == vak::kModeUpdate ? "REAL" : "Real"), 0);
        EXPECT_EQ(Close(h), 0);
    }
    EXPECT_TRUE(fs::is_symlink(FsPath(link)));
    EXPECT_EQ(ReadFile(real), "Real\nadded\n");
}
#endif

TEST_F(Files, AppendAddsAtTheEndAndMakesAMissingFile) {
    const std::string path = In("log.txt");
    ASSERT_EQ(state().Assign("A", path), 0);
    for (const char* text : {"one", "two"}) {
        void* h = Open("A", vak::kModeAppend);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Write(h, text), 0);
        EXPECT_LT(Read(h).status, 0);  // appending only
        EXPECT_EQ(Close(h), 0);
    }
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
}

TEST_F(Files, InputRefusesWritesAndOutputRefusesReads) {
    WriteFile(In("x"), "a\n");
    ASSERT_EQ(state().Assign("X", In("x")), 0);
    for (int32_t mode : {vak::kModeInput, vak::kModeSequential}) {
        void* h = Open("X", mode);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Write(h, "b"), vh::kStatusFileExplained);
        EXPECT_EQ(Close(h), 0);
    }
    void* h = Open("X", vak::kModeOutput);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Read(h).status, vh::kStatusFileExplained);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFile(In("x")), "");
}

// Mode U as FREAD/FWRITE drive it: note, read, point back, write.
TEST_F(Files, UpdateRewritesTheRecordReadInPlace) {
    struct Case {
        const char* name;
        int32_t format;
        std::string before;
        std::string replacement;  // for the second record
        std::string after;
    };
    const Case cases[] = {
        {"same length", 32, "aa\nbb\ncc\n", "BB", "aa\nBB\ncc\n"},
        {"shorter", 32, "aa\nbbbb\ncc\n", "B", "aa\nB\ncc\n"},
        {"longer", 32, "aa\nb\ncc", "BBBB", "aa\nBBBB\ncc"},
        {"crlf line", 32, "aa\r\nbb\r\ncc\r\n", "XY", "aa\r\nXY\ncc\r\n"},
        {"binary", 2, "aabbcc", "BB", "aaBBcc"},
    };
    for (const Case& c : cases) {
        WriteFile(In("u"), c.before);
        ASSERT_EQ(state().Assign("U", In("u")), 0);
        void* h = Open("U", vak::kModeUpdate, c.format, c.format == 2 ? 2 : 0);
        ASSERT_NE(h, nullptr);
        uint8_t pos[16] = {};
        EXPECT_EQ(Read(h).status, 0);
        ASSERT_EQ(Note(h, pos), 0);
        EXPECT_EQ(Read(h).status, 0);
        ASSERT_EQ(Point(h, pos), 0);
        EXPECT_EQ(Write(h, c.replacement), 0) << c.name;
        EXPECT_EQ(Read(h).bytes, "cc") << c.name;  // reading goes on after it
        EXPECT_EQ(Close(h), 0);
        EXPECT_EQ(ReadFile(In("u")), c.after) << c.name;
    }
}

TEST_F(Files, SequentialUpdateReplacesTheRecordJustRead) {
    WriteFile(In("w"), "one\ntwo\nthree\n");
    ASSERT_EQ(state().Assign("W", In("w")), 0);
    void* h = Open("W", vak::kModeWrite);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Read(h).bytes, "one");
    EXPECT_EQ(Read(h).bytes, "two");
    EXPECT_EQ(Write(h, "2"), 0);
    EXPECT_EQ(Read(h).bytes, "three");
    EXPECT_EQ(Read(h).status, vh::kStatusEndOfFile);
    EXPECT_EQ(Write(h, "four"), 0);  // nothing read since: added at the end
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFile(In("w")), "one\n2\nthree\nfour\n");
}

// ---- positions ---------------------------------------------------------------------------

TEST_F(Files, NoteAndPointReturnToARecord) {
    WriteFile(In("p"), "r1\nr2\r\nr3");
    ASSERT_EQ(state().Assign("P", In("p")), 0);
    void* h = Open("P", vak::kModeInput);
    ASSERT_NE(h, nullptr);
    uint8_t start[16], second[16], third[16];
    ASSERT_EQ(Note(h, start), 0);
    EXPECT_EQ(Read(h).bytes, "r1");
    ASSERT_EQ(Note(h, second), 0);
    EXPECT_EQ(Read(h).bytes, "r2");
    ASSERT_EQ(Note(h, third), 0);
    EXPECT_EQ(ReadAll(h).size(), 1u);

    struct Step {
        const uint8_t* position;
        Record next;
    };
    uint8_t zero[16] = {}, end[16] = {};
    std::memset(end, 0xFF, 4);
    const Step steps[] = {{second, {0, "r2", kBlank}}, {third, {0, "r3", kBlank}}, {start, {0, "r1", kBlank}},
                          {end, {vh::kStatusEndOfFile, "", kBlank}}, {zero, {0, "r1", kBlank}}};
    for (const Step& s : steps) {
        ASSERT_EQ(Point(h, s.position), 0);
        Record r = Read(h);
        EXPECT_EQ(r.status, s.next.status);
        EXPECT_EQ(r.bytes, s.next.bytes);
    }
    uint8_t beyond[16] = {1};
    const int64_t pastTheEnd = 1000;
    std::memcpy(beyond + 8, &pastTheEnd, 8);
    EXPECT_EQ(Point(h, beyond), vh::kStatusFileExplained);
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Files, OutputMovesOnlyForward) {
    ASSERT_EQ(state().Assign("O", In("o")), 0);
    void* h = Open("O", vak::kModeOutput);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Write(h, "abc"), 0);
    uint8_t pos[16], zero[16] = {}, end[16] = {};
    std::memset(end, 0xFF, 4);
    ASSERT_EQ(Note(h, pos), 0);
    EXPECT_EQ(Point(h, pos), 0);
    EXPECT_EQ(Point(h, end), 0);
    EXPECT_EQ(Point(h, zero), vh::kStatusFileExplained);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFile(In("o")), "abc\n");
}

// ---- the alternative table ------------------------------------------------------------------

TEST_F(Files, TempFilesOfferTheAlternativeTable) {
    ASSERT_EQ(state().Assign("T", "", "TEMP"), 0);
    void* h = Open("T", vak::kModeOutput);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(FH(h)->alternative, nullptr);
    auto altWrite = reinterpret_cast<WriteFn>(FH(h)->alternative[vak::kAltWrite]);
    EXPECT_EQ(altWrite(h, "via handle", 10, 0), 0);
    EXPECT_EQ(Close(h), 0);
    h = Open("T", vak::kModeInput);
    ASSERT_NE(h, nullptr);
    auto altRead = reinterpret_cast<ReadFn>(FH(h)->alternative[vak::kAltRead]);
    char* p = nullptr;
    int32_t len = 0;
    uint8_t cc = ' ';
    ASSERT_EQ(altRead(h, &p, &len, &cc), 0);
    EXPECT_EQ(std::string(p, static_cast<size_t>(len)), "via handle");
    EXPECT_EQ(host.trace().Count(vh::kTraceFileMethod, vak::kAltRead), 1u);
    EXPECT_EQ(Close(h), 0);

    WriteFile(In("d"), "");
    ASSERT_EQ(state().Assign("D", In("d")), 0);
    h = Open("D", vak::kModeInput);
    EXPECT_EQ(FH(h)->alternative, nullptr);  // DISK: the operations table only
    EXPECT_EQ(Close(h), 0);
}

TEST_F(Files, AHandleIsNotAnObject) {
    vhtest::QuietHost quiet;
    void* t = quiet.NewTask()->context();
    WriteFile(In("x"), "a\n");
    ASSERT_EQ(quiet.fileState().Assign("X", In("x")), 0);
    vak::OpenParams p{};
    p.mode = vak::kModeInput;
    p.format = 1;
    void* h = nullptr;
    ASSERT_EQ(vhtest::VectorEntry<OpenFn>(quiet, 39, 207)(&h, Fref("X").data(), t, &p), 0);
    char* rec = nullptr;
    int32_t len = 0;
    uint8_t cc = 0;
    // The operations table wants the object pointer, not the handle.
    EXPECT_EQ(reinterpret_cast<ReadFn>(FH(h)->ops[vak::kOpRead])(h, &rec, &len, &cc), vh::kStatusBadArgument);
    EXPECT_EQ(quiet.errors().size(), 1u);
    EXPECT_EQ(vhtest::VectorEntry<CloseFn>(quiet, 39, 210)(h), 0);
    host.Activate();
}

// ---- information lists ------------------------------------------------------------------------

// Every item in the first block, the only one the functions read.
TEST_F(Files, InformationListOfAFileInOneBlock) {
    const std::string path = In("info \xC3\xA9.txt");
    WriteFile(path, "12345\n");
    ASSERT_EQ(state().Assign("I", Utf8(FsPath(dir) / "." / FsPath("info \xC3\xA9.txt"))), 0);
    void* h = Open("I", vak::kModeInput, 8, 5);
    ASSERT_NE(h, nullptr);
    void* raw = nullptr;
    ASSERT_EQ(E<ListFn>(205)(h, &raw), 0);
    auto* list = static_cast<vak::InfoList*>(raw);
    std::map<std::string, std::string> items;
    int blocks = 0;
    for (vak::InfoList* b = list; b != nullptr; b = b->next, ++blocks) {
        for (int32_t i = 0; i < b->count; ++i)
            items[std::string(b->items[i].name, static_cast<size_t>(b->items[i].nameLength))] =
                std::string(b->items[i].value, static_cast<size_t>(b->items[i].valueLength));
    }
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(list->count, 7);
    EXPECT_EQ(items["Filename"], path);  // from the root, without the "."
    EXPECT_EQ(items["Open Mode"], "I");
    EXPECT_EQ(items["RECFM"], "F");
    EXPECT_EQ(items["LRECL"], "5");
    EXPECT_EQ(items["File Size (bytes)"], "6");
    EXPECT_EQ(items["Last Modified"].size(), 19u);
    EXPECT_EQ(items.count("Access Permission"), 1u);
    EXPECT_EQ(state().LiveInfoLists(), 1u);
    EXPECT_EQ(E<ListReleaseFn>(206)(h, raw), 0);
    EXPECT_EQ(state().LiveInfoLists(), 0u);
    // A list left at the close goes with the handle.
    ASSERT_EQ(E<ListFn>(205)(h, &raw), 0);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(state().LiveInfoLists(), 0u);
}

// ---- directories ----------------------------------------------------------------------------

TEST_F(Files, DirectoryMembersInNameOrderAndAsFiles) {
    const std::vector<std::string> names = {"b file.txt", "a.txt", "\xC3\xA9t\xC3\xA9.txt", "sub"};
    for (const std::string& n : names) {
        if (n == "sub")
            fs::create_directory(FsPath(In(n)));
        else
            WriteFile(In(n), "member " + n + "\n");
    }
    ASSERT_EQ(state().Assign("D", dir), 0);
    void* d = nullptr;
    ASSERT_EQ(E<DirOpenFn>(215)(&d, Fref("D").data(), task), 0);
    void* reader = nullptr;
    ASSERT_EQ(E<ListFn>(212)(d, &reader), 0);
    auto* r = static_cast<vak::InfoList*>(reader);
    ASSERT_GE(r->count, 1);
    EXPECT_EQ(std::string(r->items[0].value, static_cast<size_t>(r->items[0].valueLength)), dir);

    std::vector<std::string> got;
    uint64_t cursor = 0;
    for (;;) {
        char name[260];
        int16_t len = 0;
        uint64_t value = 0;
        int32_t st = E<DirEntryFn>(214)(&cursor, d, name, &len, &value, 1, 0);
        if ((static_cast<uint32_t>(st) & 0x3FFFFF) == 0x802) {
            EXPECT_GE(st, 0);
            break;
        }
        ASSERT_EQ(st, 0);
        got.emplace_back(name, static_cast<size_t>(len));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b file.txt", "sub", "\xC3\xA9t\xC3\xA9.txt"}));

    // A member opens as a file under a generated fileref, cleared at its close.
    char fref[9] = "        ";
    vak::OpenParams p{};
    p.mode = vak::kModeInput;
    p.format = 1;
    void* m = nullptr;
    const std::string member = "\xC3\xA9t\xC3\xA9.txt";
    ASSERT_EQ(E<MemberOpenFn>(218)(&m, d, member.c_str(), static_cast<int32_t>(member.size()), fref, &p), 0);
    const std::string generated(fref, 8);
    EXPECT_NE(generated, Fref(""));
    EXPECT_EQ(state().PathOf(generated), In(member));
    EXPECT_EQ(Read(m).bytes, "member " + member);
    EXPECT_EQ(E<CloseFn>(216)(m), 0);
    EXPECT_FALSE(state().Assigned(generated));

    for (const std::string bad : {"../x", "a/b", "..", "", "sub"}) {
        char f[9] = "        ";
        void* none = nullptr;
        EXPECT_LT(E<MemberOpenFn>(218)(&none, d, bad.c_str(), static_cast<int32_t>(bad.size()), f, &p), 0) << bad;
        EXPECT_EQ(none, nullptr);
    }

    E<ReaderReleaseFn>(213)(d, reader);
    EXPECT_EQ(E<CloseFn>(211)(d), 0);
    EXPECT_EQ(state().OpenDirectories(), 0u);
}

TEST_F(Files, DirectoryOpenRefusals) {
    WriteFile(In("file"), "");
    ASSERT_EQ(state().Assign("F", In("file")), 0);
    ASSERT_EQ(state().Assign("M", In("missing")), 0);
    for (const char* f : {"F", "M", "NOPE"}) {
        void* d = reinterpret_cast<void*>(1);
        EXPECT_LT(E<DirOpenFn>(215)(&d, Fref(f).data(), task), 0) << f;
        EXPECT_EQ(d, nullptr);
    }
}

// ---- injected failures -------------------------------------------------------------------------

TEST_F(Files, InjectedFailuresAnswerAndDoNothing) {
    WriteFile(In("x"), "a\nb\n");
    ASSERT_EQ(state().Assign("X", In("x")), 0);
    host.FailEntryAt(39, 207, 1, -77);
    int32_t status = 0;
    EXPECT_EQ(Open("X", vak::kModeInput, 1, 0, &status), nullptr);
    EXPECT_EQ(status, -77);
    EXPECT_EQ(state().OpenFiles(), 0u);

    void* h = Open("X", vak::kModeInput);
    ASSERT_NE(h, nullptr);
    host.FailEntryAt(vh::kTraceFileMethod, vak::kOpRead, 1, -9);
    EXPECT_EQ(Read(h).status, -9);
    EXPECT_EQ(Read(h).bytes, "a");  // the failed read consumed nothing
    host.FailEntryAt(vh::kTraceFileMethod, vak::kOpNote, 1, 5);
    uint8_t pos[16];
    EXPECT_EQ(Note(h, pos), 5);
    EXPECT_EQ(Close(h), 0);
    host.ClearInjection();
}

TEST_F(Files, EveryEntryIsTraced) {
    WriteFile(In("x"), "a\n");
    ASSERT_EQ(state().Assign("X", In("x")), 0);
    host.trace().Clear();
    void* h = Open("X", vak::kModeInput);
    ASSERT_NE(h, nullptr);
    Read(h);
    uint8_t pos[16];
    Note(h, pos);
    Point(h, pos);
    EXPECT_EQ(Close(h), 0);
    EXPECT_TRUE(host.trace().InOrder({{39, 207},
                                      {vh::kTraceFileMethod, vak::kOpRead},
                                      {vh::kTraceFileMethod, vak::kOpNote},
                                      {vh::kTraceFileMethod, vak::kOpPoint},
                                      {39, 210}}));
}

#if !defined(_WIN32)
// Mode O keeps what the target is: the file a link names is replaced (the
// link stays), permissions stay, every hard link sees the new content, a
// read-only file is refused, devices are written in place.
TEST_F(Files, OutputKeepsWhatTheTargetIs) {
    const std::string real = In("real.txt"), link = In("link.txt"), priv = In("private.txt"), ro = In("ro.txt"),
                      hard = In("hard.txt"), other = In("other name.txt");
    WriteFile(real, "old\n");
    fs::create_symlink(FsPath(real), FsPath(link));
    WriteFile(priv, "old\n");
    fs::permissions(FsPath(priv), fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(ro, "old\n");
    fs::permissions(FsPath(ro), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WriteFile(hard, "old\n");
    fs::create_hard_link(FsPath(hard), FsPath(other));
    struct Case {
        std::string path;
        int32_t openStatus, closeStatus;
        std::string error;  // the ERROR line's message, if any
    };
    const Case cases[] = {
        {link, 0, 0, ""},
        {priv, 0, 0, ""},
        {hard, 0, 0, ""},
        {ro, vh::kStatusFileExplained, 0, ""},
        {"/dev/null", 0, 0, ""},
        {"/dev/full", 0, vh::kStatusFileExplained, std::strerror(ENOSPC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(state().Assign("OUT", c.path), 0);
        int32_t status = 0;
        void* h = Open("OUT", vak::kModeOutput, 1, 0, &status);
        EXPECT_EQ(status, c.openStatus);
        if (h == nullptr) continue;
        EXPECT_EQ(Write(h, "new"), 0);
        Reports("");
        EXPECT_EQ(Close(h), c.closeStatus);
        const std::vector<std::string> errors = Reports("ERROR: ");
        EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{"ERROR: " + c.path + ": " + c.error});
    }
    EXPECT_TRUE(fs::is_symlink(FsPath(link)));
    EXPECT_EQ(ReadFile(real), "new\n");
    EXPECT_EQ(fs::status(FsPath(priv)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(priv), "new\n");
    EXPECT_EQ(ReadFile(other), "new\n");
    EXPECT_EQ(ReadFile(ro), "old\n");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    host.ClearErrors();
}

// A temporary file of a writer that is gone goes when the directory is
// listed; a live writer's is never listed.
TEST_F(Files, DirectoryListingsNeverShowTemporaries) {
    WriteFile(In("a.txt"), "a\n");
    WriteFile(In(".a.txt.vaktmp-999999999-1"), "left by a dead writer\n");
    ASSERT_EQ(state().Assign("OUT", In("b.txt")), 0);
    void* out = Open("OUT", vak::kModeOutput);  // its temporary is there while it is open
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(state().Assign("D", dir), 0);
    void* d = nullptr;
    ASSERT_EQ(E<DirOpenFn>(215)(&d, Fref("D").data(), task), 0);
    std::vector<std::string> names;
    uint64_t cursor = 0;
    char name[260];
    int16_t len = 0;
    uint64_t value = 0;
    while (E<DirEntryFn>(214)(&cursor, d, name, &len, &value, 1, 0) == 0) names.emplace_back(name, size_t(len));
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
    EXPECT_FALSE(fs::exists(FsPath(In(".a.txt.vaktmp-999999999-1"))));
    EXPECT_EQ(E<CloseFn>(211)(d), 0);
    EXPECT_EQ(Close(out), 0);
    EXPECT_TRUE(fs::exists(FsPath(In("b.txt"))));
}
#endif

// ---- failures, the end of a step, names, mode W -------------------------------------------

#if !defined(_WIN32)
// 10^5 records to a device that takes none: one ERROR, a failure for every
// write after the buffer filled, and no memory held for them.
TEST_F(Files, FailedWritesAreReportedOnceAndHoldNoMemory) {
    ASSERT_EQ(state().Assign("FULL", "/dev/full"), 0);
    void* h = OpenSized("FULL", vak::kModeAppend);
    ASSERT_NE(h, nullptr);
    const std::string record(1700, 'r');
    size_t failures = 0, most = 0;
    for (int i = 0; i < 100000; ++i) {
        failures += Write(h, record) == vh::kStatusFileExplained ? 1 : 0;
        most = std::max(most, state().BufferedBytes());
    }
    EXPECT_GE(failures, 100000u - vh::kFileBlockSize / record.size());
    EXPECT_LE(most, vh::kFileBlockSize);
    EXPECT_EQ(Close(h), vh::kStatusFileExplained);
    EXPECT_EQ(Reports("ERROR: "), std::vector<std::string>{"ERROR: /dev/full: " + std::string(std::strerror(ENOSPC))});
}

// Mode O over the file-size limit: the write fails (no signal ends the
// process), the target keeps its old content and no temporary stays.
TEST_F(Files, OutputOverTheSizeLimitKeepsTheTarget) {
    const std::string path = In("limited.txt");
    WriteFile(path, "old\n");
    ASSERT_EQ(state().Assign("OUT", path), 0);
    void* h = OpenSized("OUT", vak::kModeOutput);  // the signal is ignored from here on
    ASSERT_NE(h, nullptr);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int32_t last = 0;
    for (int i = 0; i < 2000 && last == 0; ++i) last = Write(h, std::string(100, 'n'));
    const int32_t closed = Close(h);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(last, vh::kStatusFileExplained);
    EXPECT_EQ(closed, vh::kStatusFileExplained);
    EXPECT_EQ(ReadFile(path), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(FsPath(dir)), fs::directory_iterator()), 1);
    EXPECT_EQ(Reports("ERROR: "), std::vector<std::string>{"ERROR: " + path + ": " + std::strerror(EFBIG)});
}
#endif

// The end of a step closes what the task left open, newest first, keeps the
// output as a good close does and names each in a NOTE.
TEST_F(Files, EndOfStepClosesWhatTheTaskLeftOpen) {
    WriteFile(In("in.txt"), "a\nb\n");
    WriteFile(In("upd.txt"), "u\n");
    WriteFile(In("w.txt"), "w\n");
    WriteFile(In("app.txt"), "first\n");
    struct Case {
        const char* fref;
        const char* name;
        int32_t mode;
        const char* write;  // null: read a record
        const char* after;  // the file after the step
    };
    const Case cases[] = {
        {"I", "in.txt", vak::kModeInput, nullptr, "a\nb\n"},
        {"S", "in.txt", vak::kModeSequential, nullptr, "a\nb\n"},
        {"O", "out.txt", vak::kModeOutput, "new", "new\n"},
        {"A", "app.txt", vak::kModeAppend, "second", "first\nsecond\n"},
        {"U", "upd.txt", vak::kModeUpdate, "U", "U\n"},
        {"W", "w.txt", vak::kModeWrite, "W", "w\nW\n"},
    };
    std::vector<std::string> notes;
    for (const Case& c : cases) {
        ASSERT_EQ(state().Assign(c.fref, In(c.name)), 0);
        void* h = OpenSized(c.fref, c.mode);
        ASSERT_NE(h, nullptr) << c.fref;
        if (c.mode == vak::kModeUpdate) Read(h);
        if (c.write) {
            EXPECT_EQ(Write(h, c.write), 0) << c.fref;
        } else {
            EXPECT_EQ(Read(h).bytes, "a");
        }
        notes.insert(notes.begin(), "NOTE: The file " + In(c.name) +
                                         " was still open at the end of the step and has been closed.");
    }
    ASSERT_EQ(state().Assign("D", dir), 0);
    void* d = nullptr;
    ASSERT_EQ(E<DirOpenFn>(215)(&d, Fref("D").data(), task), 0);
    void* reader = nullptr;
    ASSERT_EQ(E<ListFn>(212)(d, &reader), 0);
    char fref[9] = "        ";
    vak::OpenParams p{};
    p.mode = vak::kModeInput;
    p.format = 1;
    void* m = nullptr;
    ASSERT_EQ(E<MemberOpenFn>(218)(&m, d, "in.txt", 6, fref, &p), 0);
    notes.insert(notes.begin(), "NOTE: The directory " + dir + " was still open at the end of the step and has been closed.");
    notes.insert(notes.begin(), "NOTE: The file " + In("in.txt") + " was still open at the end of the step and has been closed.");
    // Another task's file stays open.
    vh::Task* other = host.NewTask();
    ASSERT_EQ(state().Assign("OTHER", In("in.txt")), 0);
    vak::OpenParams q{};
    q.mode = vak::kModeInput;
    q.format = 1;
    void* kept = nullptr;
    ASSERT_EQ(E<OpenFn>(207)(&kept, Fref("OTHER").data(), other->context(), &q), 0);

    Reports("");
    host.CloseStep(host.FindTask(task));
    EXPECT_EQ(Reports("NOTE: "), notes);
    EXPECT_TRUE(host.TakeReports().empty());
    for (const Case& c : cases) EXPECT_EQ(ReadFile(In(c.name)), c.after) << c.fref;
    EXPECT_EQ(state().OpenFiles(), 1u);
    EXPECT_EQ(state().OpenDirectories(), 0u);
    EXPECT_EQ(state().LiveInfoLists(), 0u);
    EXPECT_FALSE(state().Assigned(std::string(fref, 8)));
    EXPECT_EQ(Close(kept), 0);
    host.EndTask(other);
}

// Trailing blanks of a physical name are padding: gone before the name
// reaches the system; leading and inner blanks are part of the name.
TEST_F(Files, TrailingBlanksOfPhysicalNamesAreDropped) {
    WriteFile(In("in file.txt"), "x\n");
    WriteFile(In(" lead.txt"), "y\n");
    ASSERT_EQ(state().Assign("D", dir), 0);
    struct Case {
        const char* fref;
        std::string path;  // 197; or, starting with '@', a name within D by 220
        std::string want;
    };
    const Case cases[] = {
        {"A", In("in file.txt") + std::string(40, ' '), In("in file.txt")},
        {"B", In(" lead.txt") + "   ", In(" lead.txt")},
        {"C", "@in file.txt      ", In("in file.txt")},
        {"E", "@ lead.txt ", In(" lead.txt")},
    };
    for (const Case& c : cases) {
        std::string f = Fref(c.fref);
        if (c.path[0] == '@') {
            const std::string name = c.path.substr(1);
            ASSERT_EQ(E<AssignInFn>(220)(f.data(), task, "        ", Fref("D").data(), 1, name.data(),
                                         static_cast<int32_t>(name.size()), 1, nullptr, "        "),
                      0);
        } else {
            ASSERT_EQ(Assign(&f, c.path), 0);
        }
        EXPECT_EQ(state().PathOf(c.fref), c.want);
        EXPECT_EQ(OnFref(200, c.fref), 0) << c.fref;
        void* h = Open(c.fref, vak::kModeInput);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Close(h), 0);
    }
    // Output makes the name without the blanks; a blank-only name is none.
    std::string f = Fref("OUT");
    ASSERT_EQ(Assign(&f, In("out.txt") + "     "), 0);
    void* h = Open("OUT", vak::kModeOutput);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Close(h), 0);
    EXPECT_TRUE(fs::exists(FsPath(In("out.txt"))));
    std::string blank = Fref("BL");
    EXPECT_EQ(Assign(&blank, "    "), vh::kStatusFileExplained);
    host.ClearErrors();
}

// Mode W writes the record just read; with nothing read (FAPPEND, or a
// second write) it adds a record at the end.
TEST_F(Files, WriteModeAddsWhereNoRecordWasRead) {
    const std::string path = In("w.txt");
    WriteFile(path, "one\ntwo\n");
    ASSERT_EQ(state().Assign("W", path), 0);
    void* h = OpenSized("W", vak::kModeWrite);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Write(h, "end1"), 0);
    EXPECT_EQ(Read(h).bytes, "one");
    EXPECT_EQ(Write(h, "ONE"), 0);
    EXPECT_EQ(Write(h, "end2"), 0);
    EXPECT_EQ(Read(h).bytes, "two");
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFile(path), "ONE\ntwo\nend1\nend2\n");
}

#if defined(_WIN32)
// A file another program holds without sharing: the delete and the close
// that puts output in place say the same, in the words Linux uses.
TEST_F(Files, AHeldFileGivesOneMessageEverywhere) {
    const std::string path = In("held.txt");
    WriteFile(path, "old\n");
    const fs::path p = FsPath(path);
    HANDLE held = CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(state().Assign("H", path), 0);
    EXPECT_EQ(OnFref(221, "H"), vh::kStatusFileExplained);
    const std::vector<std::string> deleted = host.PendingInserts();
    void* h = Open("H", vak::kModeOutput);
    int32_t closed = 0;
    if (h != nullptr) {
        EXPECT_EQ(Write(h, "new"), 0);
        closed = Close(h);
    }
    CloseHandle(held);
    EXPECT_EQ(closed, vh::kStatusFileExplained);
    const std::string denied = std::strerror(EACCES);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_NE(deleted[0].find(denied), std::string::npos) << deleted[0];
    EXPECT_EQ(Reports("ERROR: "), std::vector<std::string>{"ERROR: " + path + ": " + denied});
    EXPECT_EQ(ReadFile(path), "old\n");
    host.ClearErrors();
}
#endif

}  // namespace

}  // namespace vh_files_test
