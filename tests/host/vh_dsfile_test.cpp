// Member files: round trips, names and generations, library operations,
// damaged files and the write-then-rename rule.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/dataset/vh_dsfile.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vh_dsfile_test {

namespace {

namespace fs = std::filesystem;
using namespace vh::dsfile;

// A path built from char8_t text is read as UTF-8 on every platform. Built from a plain
// std::string it would go through the narrow code page on Windows, and the non-ASCII directory
// name could change.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
// The reverse of PathOf. In C++20 u8string() returns char8_t text, so the bytes are copied into an
// ordinary string for comparison with file names and messages.
std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A fresh library directory whose path has a space and a non-ASCII letter.
class Library : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // create_directory returns false when the name is already there, so a name is accepted
        // just when this test created the directory. The loop ends at the first success or after
        // 100 tries, and the ASSERT below catches the second case.
        for (int i = 0; i < 100 && dir_.empty(); ++i) {
            fs::path p = fs::temp_directory_path() / PathOf("vh dsfile \xC3\xA9-" + std::to_string(rd()));
            if (fs::create_directory(p)) dir_ = Utf8(p);
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        // A test may stop while the directory is still read-only, and remove_all could then not
        // delete its files. Owner rights are added first. The error_code overloads keep cleanup
        // from throwing.
        fs::permissions(PathOf(dir_), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(PathOf(dir_), ec);
    }
    std::string Path(const std::string& file) const { return Utf8(PathOf(dir_) / PathOf(file)); }
    // Lists every entry, directories and temporary files included, so comparing the result with an
    // exact list also proves that nothing was left behind. Sorting is needed because
    // directory_iterator has no defined order.
    std::vector<std::string> Files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(PathOf(dir_))) out.push_back(Utf8(e.path().filename()));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Goes through MemberFile::Open, so the file must be a valid member; raw or damaged files
    // cannot be fetched this way. The bytes are copied out because f closes on return.
    std::vector<uint8_t> ReadAll(const std::string& file) const {
        MemberFile f;
        Error e;
        EXPECT_TRUE(f.Open(Path(file), &e, MemberFile::ReadMode::kRead)) << e.message;
        return std::vector<uint8_t>(f.bytes().begin(), f.bytes().end());
    }

    std::string dir_;
};

// Comparing bit patterns tells -0.0 from 0.0 and lets a NaN equal itself, neither of which == on
// doubles does.
uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// Type and length stay at the defaults of Variable, which make it an eight-byte numeric.
Variable Num(const char* name) {
    Variable v;
    v.name = name;
    return v;
}
// The length counts bytes, not characters, and values are cut or blank-padded to it.
Variable Char(const char* name, uint32_t length) {
    Variable v;
    v.name = name;
    v.type = VarType::kCharacter;
    v.length = length;
    return v;
}

// Two variables (A numeric, B $3), three observations, the second deleted,
// sorted by A: the small file the damage table works on.
std::vector<uint8_t> SmallDataSet() {
    DataSetWriter w;
    EXPECT_TRUE(w.AddVariable(Num("a")));
    EXPECT_TRUE(w.AddVariable(Char("b", 3)));
    // Sort keys number variables from 1, so this is A ascending. MarkDeleted below counts
    // observations from 0, so its 1 is the second observation.
    w.attributes().sortKeys = {{1, false}};
    // A group with GENMAX 2 and NEXTGEN 5 lets the damage table clear either field alone and
    // obtain a contradictory pair.
    w.attributes().genmax = 2;
    w.attributes().nextgen = 5;
    EXPECT_TRUE(w.Append({1.0, std::string_view("x")}));
    EXPECT_TRUE(w.Append({2.0, std::string_view("yy")}));
    EXPECT_TRUE(w.Append({3.0, std::string_view("zzz")}));
    EXPECT_TRUE(w.MarkDeleted(1));
    std::vector<uint8_t> b;
    Error e;
    EXPECT_TRUE(w.Bytes(&b, &e)) << e.message;
    return b;
}

// Only WHERE and KEEP carry text, 5 and 3 bytes, so the file ends 8 bytes after the start of its
// text area. The view damage table depends on these lengths.
std::vector<uint8_t> SmallView() {
    ViewDefinition v;
    v.libref = "src";
    v.member = "base";
    v.where = "a > 1";
    v.keep = "a b";
    std::vector<uint8_t> b;
    EXPECT_TRUE(ViewBytes(v, &b));
    return b;
}

// The two names sort as ONE, TWO, which fixes which entry comes first in the file. The catalog
// damage table patches the entries by position.
std::vector<uint8_t> SmallCatalog() {
    Catalog c;
    EXPECT_TRUE(c.Put({"one", "source", "first", 1, 2}));
    EXPECT_TRUE(c.Put({"two", "macro", "second", 3, 4}));
    std::vector<uint8_t> b;
    EXPECT_TRUE(CatalogBytes(c, &b));
    return b;
}

// These helpers overwrite bytes in place in the machine's own byte order. memcpy is used because
// an offset need not be aligned for the type. The vector must already reach past the field, as
// operator[] does not check.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// ---- data sets ---------------------------------------------------------------

TEST_F(Library, DataSetRoundTripKeepsEveryVariableAttributeValueAndMark) {
    DataSetWriter w;
    Variable n = Num("amount");
    n.label = "Amount in \xE2\x82\xAC";
    n.format = "comma";
    n.formatWidth = 12;
    n.formatDecimals = 2;
    n.informat = "best";
    n.informatWidth = 32;
    n.informatDecimals = 0;
    ASSERT_TRUE(w.AddVariable(n));
    ASSERT_TRUE(w.AddVariable(Char("flag", 1)));
    Variable mid = Char("Text_200", 200);
    mid.notTranscoded = true;
    mid.format = "$";
    mid.formatWidth = 200;
    ASSERT_TRUE(w.AddVariable(mid));
    Variable big = Char("_big", 32767);
    // Label limits count bytes: 254 letters plus one two-byte letter make exactly 256, the longest
    // accepted. A label of 257 bytes is rejected in the writer test below.
    big.label = std::string(254, 'L') + "\xC3\xA9";  // 256 bytes
    ASSERT_TRUE(w.AddVariable(big));
    // Variables are packed with no padding between them: 8 + 1 + 200 + 32767 = 32976 bytes.
    ASSERT_EQ(w.recordLength(), 8u + 1 + 200 + 32767);

    DataSetAttributes& a = w.attributes();
    a.label = std::string(256, 'x');
    a.type = "DATA";
    a.created = 1700000000.25;
    a.modified = 1700003600.5;
    a.encoding = "utf-8";
    a.representation = "X64_LE";
    // Variable 3 descending comes first, then variable 1 ascending. The order of the keys carries
    // meaning and must survive the round trip, not just the set of them.
    a.sortKeys = {{3, true}, {1, false}};
    a.sortSequence = "LINGUISTIC";
    a.sortLevel = SortLevel::kStrong;
    a.charset = CharSet::kAnsi;
    a.compression = "CHAR";
    // Both values are the highest accepted: GENMAX 1001 and NEXTGEN 1000 are rejected below.
    a.genmax = 1000;
    a.nextgen = 999;
    a.passwordFlags = kPasswordRead | kPasswordAlter;
    a.auditFlags = kAuditEnabled | kAuditBeforeImage | kAuditErrorImage;

    // This is a NaN whose payload holds the meaning, so the value has to be stored as bits; any
    // arithmetic or replacement by a standard NaN would lose it.
    const double nanPayload = std::bit_cast<double>(0xFFFF2E0000000001ull);  // a special missing
    const std::string longText(40000, 'q');
    // The explicit length keeps the leading NUL, which would otherwise end the string at once.
    // Character values are plain bytes and may hold any of them.
    const std::string binary("\0\xFF\x01 ", 4);
    // Values of the wrong size are accepted and fitted: the 40000-byte text is cut to 200 for
    // variable 3, and "end" is padded with blanks to 32767 for variable 4.
    ASSERT_TRUE(w.Append({-0.0, std::string_view("Y"), std::string_view(longText), std::string_view("end")}));
    ASSERT_TRUE(w.Append({nanPayload, std::string_view(""), std::string_view(binary), std::string_view(longText)}));
    ASSERT_TRUE(w.AddObservation());  // all missing and blank
    ASSERT_TRUE(w.Append({1e308, std::string_view("toolong"), std::string_view("x"), std::string_view("")}));
    // Observations 1 and 3 are marked, 3 is unmarked again, then 2 is marked. That leaves 1 and 2,
    // so the stored count must be 2 and not the number of marking calls.
    ASSERT_TRUE(w.MarkDeleted(1));
    ASSERT_TRUE(w.MarkDeleted(3));
    ASSERT_TRUE(w.MarkDeleted(3, false));
    ASSERT_TRUE(w.MarkDeleted(2));
    Error e;
    ASSERT_TRUE(w.Write(dir_, "Sales", &e)) << e.message;
    EXPECT_EQ(Files(), std::vector<std::string>{"sales.vhd"});

    // The same checks run on a mapped file and on one read into memory, so the two ways of opening
    // cannot drift apart.
    for (MemberFile::ReadMode mode : {MemberFile::ReadMode::kMap, MemberFile::ReadMode::kRead}) {
        MemberFile f;
        ASSERT_TRUE(f.Open(Path("sales.vhd"), &e, mode)) << e.message;
        EXPECT_EQ(f.mapped(), mode == MemberFile::ReadMode::kMap);
        EXPECT_EQ(f.type(), MemberType::kData);
        const std::vector<Variable>& vars = f.variables();
        ASSERT_EQ(vars.size(), 4u);
        EXPECT_EQ(vars[0].name, "AMOUNT");
        EXPECT_EQ(vars[0].label, n.label);
        EXPECT_EQ(vars[0].format, "COMMA");
        EXPECT_EQ(vars[0].formatWidth, 12);
        EXPECT_EQ(vars[0].formatDecimals, 2);
        EXPECT_EQ(vars[0].informat, "BEST");
        EXPECT_EQ(vars[0].informatWidth, 32);
        EXPECT_EQ(vars[0].type, VarType::kNumeric);
        EXPECT_EQ(vars[1].length, 1u);
        EXPECT_EQ(vars[2].name, "TEXT_200");
        EXPECT_TRUE(vars[2].notTranscoded);
        EXPECT_FALSE(vars[1].notTranscoded);
        EXPECT_EQ(vars[2].format, "$");
        EXPECT_EQ(vars[3].length, 32767u);
        EXPECT_EQ(vars[3].label, big.label);
        // An offset is the sum of the lengths before it: 8 + 1 + 200 = 209.
        EXPECT_EQ(vars[3].offset, 209u);
        EXPECT_EQ(f.FindVariable("text_200"), 2);
        EXPECT_EQ(f.FindVariable("nope"), -1);

        const DataSetAttributes& r = f.attributes();
        EXPECT_EQ(r.label, a.label);
        EXPECT_EQ(r.type, "DATA");
        EXPECT_EQ(r.created, a.created);
        EXPECT_EQ(r.modified, a.modified);
        EXPECT_EQ(r.encoding, "utf-8");
        EXPECT_EQ(r.representation, "X64_LE");
        ASSERT_EQ(r.sortKeys.size(), 2u);
        EXPECT_EQ(r.sortKeys[0].varnum, 3u);
        EXPECT_TRUE(r.sortKeys[0].descending);
        EXPECT_EQ(r.sortKeys[1].varnum, 1u);
        EXPECT_FALSE(r.sortKeys[1].descending);
        EXPECT_EQ(r.sortSequence, "LINGUISTIC");
        EXPECT_EQ(r.sortLevel, SortLevel::kStrong);
        EXPECT_EQ(r.charset, CharSet::kAnsi);
        EXPECT_EQ(r.compression, "CHAR");
        EXPECT_EQ(r.genmax, 1000u);
        EXPECT_EQ(r.nextgen, 999u);
        EXPECT_EQ(r.passwordFlags, a.passwordFlags);
        EXPECT_EQ(r.auditFlags, a.auditFlags);

        ASSERT_EQ(f.observations(), 4u);
        EXPECT_EQ(f.deletedObservations(), 2u);
        EXPECT_FALSE(f.IsDeleted(0));
        EXPECT_TRUE(f.IsDeleted(1));
        EXPECT_TRUE(f.IsDeleted(2));
        EXPECT_FALSE(f.IsDeleted(3));
        // Valid indexes are 0 to 3, and one past the last gives null, not a pointer beyond the
        // records.
        EXPECT_EQ(f.Record(4), nullptr);

        const uint8_t* r0 = f.Record(0);
        const uint8_t* r1 = f.Record(1);
        const uint8_t* r2 = f.Record(2);
        const uint8_t* r3 = f.Record(3);
        // Records follow each other without padding, so the distance between neighbours is the
        // record length.
        EXPECT_EQ(r1 - r0, static_cast<ptrdiff_t>(f.recordLength()));
        EXPECT_EQ(Bits(MemberFile::Number(r0, vars[0])), Bits(-0.0));
        EXPECT_EQ(Bits(MemberFile::Number(r1, vars[0])), Bits(nanPayload));
        // AddObservation without values leaves numerics at the standard missing bit pattern and
        // characters blank, not zero bytes.
        EXPECT_EQ(Bits(MemberFile::Number(r2, vars[0])), kMissingBits);
        EXPECT_EQ(MemberFile::Number(r3, vars[0]), 1e308);
        EXPECT_EQ(MemberFile::Chars(r0, vars[1]), "Y");
        // An empty string comes back as one blank: stored values have the variable's full length,
        // so the original length is not kept.
        EXPECT_EQ(MemberFile::Chars(r1, vars[1]), " ");
        EXPECT_EQ(MemberFile::Chars(r3, vars[1]), "t");
        EXPECT_EQ(MemberFile::Chars(r0, vars[2]), std::string(200, 'q'));
        // The NUL and 0xFF bytes come back as they were, followed by 196 blanks to fill 200.
        EXPECT_EQ(MemberFile::Chars(r1, vars[2]), binary + std::string(196, ' '));
        EXPECT_EQ(MemberFile::Chars(r2, vars[2]), std::string(200, ' '));
        EXPECT_EQ(MemberFile::Chars(r0, vars[3]), "end" + std::string(32764, ' '));
        EXPECT_EQ(MemberFile::Chars(r1, vars[3]), std::string(32767, 'q'));
        EXPECT_EQ(MemberFile::Chars(r3, vars[3]), std::string(32767, ' '));
    }
}

TEST_F(Library, DataSetWithoutVariablesOrObservations) {
    DataSetWriter none;
    // Nine observations need nine deletion bits, so the bitmap runs into a second byte. The mark
    // goes on index 8, the first bit of that byte.
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(none.AddObservation());
    ASSERT_TRUE(none.MarkDeleted(8));
    ASSERT_TRUE(none.Write(dir_, "none"));
    DataSetWriter empty;
    ASSERT_TRUE(empty.AddVariable(Char("c", 5)));
    ASSERT_TRUE(empty.Write(dir_, "empty"));

    MemberFile f;
    Error e;
    ASSERT_TRUE(OpenMember(dir_, "none", MemberType::kData, &f, &e)) << e.message;
    EXPECT_EQ(f.observations(), 9u);
    EXPECT_EQ(f.recordLength(), 0u);
    // A record of length zero still has a non-null pointer. Null from Record means "no such
    // observation", so callers can test for it even when there are no variables.
    EXPECT_NE(f.Record(8), nullptr);
    EXPECT_TRUE(f.IsDeleted(8));
    EXPECT_FALSE(f.IsDeleted(7));
    // The same MemberFile is opened again without Close, so opening has to replace the earlier
    // contents. The upper-case name finds empty.vhd because member names ignore case.
    ASSERT_TRUE(OpenMember(dir_, "EMPTY", MemberType::kData, &f, &e)) << e.message;
    EXPECT_EQ(f.observations(), 0u);
    EXPECT_EQ(f.Record(0), nullptr);
    EXPECT_EQ(f.variables().size(), 1u);
}

TEST_F(Library, HundredThousandObservationsReadBackByIndex) {
    constexpr uint64_t kCount = 100000;
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("i")));
    ASSERT_TRUE(w.AddVariable(Char("s", 7)));
    ASSERT_TRUE(w.AddVariable(Num("half")));
    for (uint64_t i = 0; i < kCount; ++i) {
        std::string s = std::to_string(i);
        ASSERT_TRUE(w.Append({static_cast<double>(i), std::string_view(s), i * 0.5}));
        // Marks observations 3, 10, 17 and so on, a pattern that does not line up with the
        // bitmap's bytes, so a shifted bit shows up quickly.
        if (i % 7 == 3) {
            ASSERT_TRUE(w.MarkDeleted(i));
        }
    }
    Error e;
    ASSERT_TRUE(w.Write(dir_, "big", &e)) << e.message;

    MemberFile f;
    ASSERT_TRUE(OpenMember(dir_, "big", MemberType::kData, &f, &e)) << e.message;
    ASSERT_EQ(f.observations(), kCount);
    // Counts the indexes with remainder 3: (100000 + 3) / 7 = 14286 in integer division, the last
    // of them being 99998.
    EXPECT_EQ(f.deletedObservations(), (kCount + 3) / 7);
    const Variable& vi = f.variables()[0];
    const Variable& vs = f.variables()[1];
    const Variable& vh = f.variables()[2];
    // Backwards and by stride, so the index is the only way to the record.
    for (uint64_t k = 0; k < kCount; ++k) {
        // 7919 shares no factor with 100000, so each index is visited exactly once. The walk
        // starts at 99999 * 7919 % 100000 = 92081, then goes to 84162. The product stays below
        // 2^30, far from overflow.
        uint64_t i = (kCount - 1 - k) * 7919 % kCount;
        const uint8_t* r = f.Record(i);
        ASSERT_EQ(MemberFile::Number(r, vi), static_cast<double>(i)) << i;
        std::string s = std::to_string(i);
        // The number has at most five digits, and the stored value is padded with blanks to the
        // variable's seven bytes.
        s.resize(7, ' ');
        ASSERT_EQ(MemberFile::Chars(r, vs), s) << i;
        ASSERT_EQ(MemberFile::Number(r, vh), i * 0.5) << i;
        ASSERT_EQ(f.IsDeleted(i), i % 7 == 3) << i;
    }
}

TEST(DataSetWriter, RejectsWhatTheFormatCannotHold) {
    // act does the refused step on a prepared writer and returns that step's result, so the loop
    // below can demand false together with a filled-in Error.
    struct Case {
        const char* what;
        std::function<bool(DataSetWriter&, Error*)> act;
    };
    // The variable is captured by value because the returned function runs later, from the table.
    auto addVar = [](Variable v) { return [v](DataSetWriter& w, Error* e) { return w.AddVariable(v, e); }; };
    // attributes() hands out a plain reference, so an assignment to it cannot be refused. The
    // values are checked when the bytes are built, which is why these cases end with Bytes and
    // return its result.
    auto attrs = [](std::function<void(DataSetAttributes&)> f) {
        return [f](DataSetWriter& w, Error* e) {
            f(w.attributes());
            std::vector<uint8_t> b;
            return w.Bytes(&b, e);
        };
    };
    Variable v33 = Num("a");
    v33.name = std::string(33, 'A');
    Variable digit = Num("1abc");
    Variable dash = Num("a-b");
    Variable empty = Num("");
    Variable shortNum = Num("n");
    // Numerics are stored in eight bytes, so a shorter length is refused, not rounded up.
    shortNum.length = 4;
    Variable zero = Char("c", 0);
    Variable huge = Char("c", 40000);
    Variable longLabel = Num("n");
    longLabel.label = std::string(257, 'l');
    Variable nulLabel = Num("n");
    // The length of 3 keeps the NUL inside the label; without it the label would be a harmless
    // "a".
    nulLabel.label = std::string("a\0b", 3);
    Variable badFormat = Num("n");
    badFormat.format = "best 12";
    Variable wide = Num("n");
    wide.formatWidth = 40000;
    Variable decimals = Num("n");
    decimals.informatDecimals = 100;
    const Case cases[] = {
        {"name of 33 characters", addVar(v33)},
        {"name starting with a digit", addVar(digit)},
        {"name with a dash", addVar(dash)},
        {"empty name", addVar(empty)},
        {"numeric of length 4", addVar(shortNum)},
        {"character of length 0", addVar(zero)},
        {"character of length 40000", addVar(huge)},
        {"label of 257 bytes", addVar(longLabel)},
        {"label with NUL", addVar(nulLabel)},
        {"format name with a blank", addVar(badFormat)},
        {"format width 40000", addVar(wide)},
        {"informat decimals 100", addVar(decimals)},
        {"same name in another case", addVar(Num("X"))},
        {"variable after an observation",
         [](DataSetWriter& w, Error* e) {
             // Once an observation exists the record layout is fixed, so another variable must be
             // refused.
             w.AddObservation();
             return w.AddVariable(Num("late"), e);
         }},
        {"sort key on variable 0", attrs([](DataSetAttributes& a) { a.sortKeys = {{0, false}}; })},
        {"sort key past the variables", attrs([](DataSetAttributes& a) { a.sortKeys = {{3, false}}; })},
        {"sort key twice", attrs([](DataSetAttributes& a) { a.sortKeys = {{1, false}, {1, true}}; })},
        {"GENMAX 1001", attrs([](DataSetAttributes& a) { a.genmax = 1001, a.nextgen = 1; })},
        {"NEXTGEN without GENMAX", attrs([](DataSetAttributes& a) { a.nextgen = 3; })},
        {"NEXTGEN 1000", attrs([](DataSetAttributes& a) { a.genmax = 5, a.nextgen = 1000; })},
        {"unknown password bit", attrs([](DataSetAttributes& a) { a.passwordFlags = 8; })},
        {"unknown audit bit", attrs([](DataSetAttributes& a) { a.auditFlags = 16; })},
        {"type of 9 characters", attrs([](DataSetAttributes& a) { a.type = "ABCDEFGHI"; })},
        {"encoding with a tab", attrs([](DataSetAttributes& a) { a.encoding = "utf\t8"; })},
        {"data set label of 257 bytes", attrs([](DataSetAttributes& a) { a.label = std::string(257, 'l'); })},
        {"unknown sort level", attrs([](DataSetAttributes& a) { a.sortLevel = static_cast<SortLevel>(3); })},
        {"cell of a missing observation",
         [](DataSetWriter& w, Error* e) { return w.SetNumber(0, 0, 1.0, e); }},
        {"number into a character variable",
         [](DataSetWriter& w, Error* e) {
             // SetNumber counts from 0, unlike sort keys: (0, 1) is the first observation's Y, a
             // character variable. The observation has to exist first, or the case would fail for
             // the reason tested just before it.
             w.AddObservation();
             return w.SetNumber(0, 1, 1.0, e);
         }},
        {"too few values", [](DataSetWriter& w, Error* e) { return w.Append({1.0}, e); }},
        {"values of the wrong type",
         [](DataSetWriter& w, Error* e) { return w.Append({std::string_view("a"), 1.0}, e); }},
    };
    // Each case starts from a new writer holding X numeric and Y of length 2, so no case sees what
    // another did. The cases rely on this: the repeated name is "X", and sort key 3 is the first
    // past the end.
    for (const Case& c : cases) {
        DataSetWriter w;
        ASSERT_TRUE(w.AddVariable(Num("x")));
        ASSERT_TRUE(w.AddVariable(Char("y", 2)));
        Error e;
        EXPECT_FALSE(c.act(w, &e)) << c.what;
        EXPECT_EQ(e.status, Status::kBadArgument) << c.what << ": " << e.message;
        EXPECT_FALSE(e.message.empty()) << c.what;
    }
}

TEST_F(Library, InvalidDataSetIsNotWritten) {
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("x")));
    // 2000 exceeds the limit of 1000. Write has to find this out before it creates anything: the
    // library stays empty, without even a temporary file, and the message names the file it would
    // have made.
    w.attributes().genmax = 2000;
    Error e;
    EXPECT_FALSE(w.Write(dir_, "bad", &e));
    EXPECT_EQ(e.status, Status::kBadArgument);
    EXPECT_NE(e.message.find("bad.vhd"), std::string::npos) << e.message;
    EXPECT_TRUE(Files().empty());
}

// ---- views and catalogs ------------------------------------------------------

TEST_F(Library, ViewRoundTripAndNoObservations) {
    ViewDefinition v;
    v.libref = "Work";
    // A view may refer to a generation of a data set, although a view's own name cannot have a
    // generation suffix.
    v.member = "hist#002";
    v.created = 1.5e9;
    v.modified = 1.6e9;
    // Expression text is kept byte for byte, with its quotes, line break and UTF-8 letters. Only
    // the libref and member are folded to upper case, as the checks below show.
    v.where = "name = 'O''Brien' and\ncity in (\"K\xC3\xB6ln\", 'x')";
    v.keep = "name city";
    v.drop = "";
    v.rename = "city=town";
    Error e;
    ASSERT_TRUE(WriteView(dir_, "recent", v, &e)) << e.message;
    MemberFile f;
    ASSERT_TRUE(OpenMember(dir_, "RECENT", MemberType::kView, &f, &e)) << e.message;
    EXPECT_EQ(f.type(), MemberType::kView);
    const ViewDefinition& r = f.view();
    EXPECT_EQ(r.libref, "WORK");
    EXPECT_EQ(r.member, "HIST#002");
    EXPECT_EQ(r.created, 1.5e9);
    EXPECT_EQ(r.modified, 1.6e9);
    EXPECT_EQ(r.where, v.where);
    EXPECT_EQ(r.keep, v.keep);
    EXPECT_EQ(r.drop, "");
    EXPECT_EQ(r.rename, v.rename);
    // Not addressable by observation number.
    EXPECT_EQ(f.observations(), 0u);
    // f is a valid open file here, yet it has no records of its own, so asking for the first one
    // gives null.
    EXPECT_EQ(f.Record(0), nullptr);
    EXPECT_TRUE(f.variables().empty());

    // The view's file opened as a data set is refused as such.
    ASSERT_TRUE(fs::copy_file(PathOf(Path("recent.vhv")), PathOf(Path("recent.vhd"))));
    EXPECT_FALSE(OpenMember(dir_, "recent", MemberType::kData, &f, &e));
    // The type comes from the file's contents, not its extension: the copy is called .vhd but
    // still says it is a view.
    EXPECT_EQ(e.status, Status::kWrongType);
    // f held the view before this call. A failed open leaves it closed, so stale contents cannot
    // be taken for the new member's.
    EXPECT_FALSE(f.isOpen());

    const std::pair<const char*, std::function<void(ViewDefinition&)>> bad[] = {
        {"libref of 9", [](ViewDefinition& x) { x.libref = "ABCDEFGHI"; }},
        {"member of 33", [](ViewDefinition& x) { x.member = std::string(33, 'M'); }},
        {"member with a dot", [](ViewDefinition& x) { x.member = "a.b"; }},
        {"WHERE with NUL", [](ViewDefinition& x) { x.where = std::string("a\0", 2); }},
        {"KEEP over 1 MiB", [](ViewDefinition& x) { x.keep = std::string(kMaxViewText + 1, 'k'); }},
    };
    for (const auto& [what, change] : bad) {
        // Each case changes one field of a copy of the valid view, so the refusal can come from
        // that field alone. All are written to "other", which must not exist afterwards.
        ViewDefinition x = v;
        change(x);
        EXPECT_FALSE(WriteView(dir_, "other", x, &e)) << what;
        EXPECT_EQ(e.status, Status::kBadArgument) << what;
    }
    EXPECT_FALSE(fs::exists(PathOf(Path("other.vhv"))));
}

TEST_F(Library, CatalogEntriesAddReplaceRemove) {
    Error e;
    // The first put creates the catalog; later ones read it, change one entry and write it back.
    ASSERT_TRUE(CatalogPut(dir_, "cat", {"zeta", "source", "last by name", 1, 2}, &e)) << e.message;
    ASSERT_TRUE(CatalogPut(dir_, "cat", {"alpha", "macro", "first", 3, 4}, &e)) << e.message;
    // An entry is identified by name and type together, so this is added next to ALPHA's macro and
    // does not replace it.
    ASSERT_TRUE(CatalogPut(dir_, "cat", {"alpha", "format", "same name, other type", 5, 6}, &e)) << e.message;
    // Name and type are matched without regard to case, so this replaces the first entry entirely,
    // its creation time included: 1 becomes 7.
    ASSERT_TRUE(CatalogPut(dir_, "cat", {"Zeta", "Source", "replaced", 7, 8}, &e)) << e.message;
    ASSERT_TRUE(CatalogPut(dir_, "cat", {"mid", "list", std::string(256, 'd'), 9, 10}, &e)) << e.message;
    EXPECT_TRUE(CatalogRemove(dir_, "cat", "mid", "LIST", &e)) << e.message;
    EXPECT_FALSE(CatalogRemove(dir_, "cat", "mid", "list", &e));
    EXPECT_EQ(e.status, Status::kNotFound);
    // A missing catalog and a missing entry give the same status, and the removal does not create
    // the catalog.
    EXPECT_FALSE(CatalogRemove(dir_, "absent", "mid", "list", &e));
    EXPECT_EQ(e.status, Status::kNotFound);

    MemberFile f;
    ASSERT_TRUE(OpenMember(dir_, "cat", MemberType::kCatalog, &f, &e)) << e.message;
    const Catalog& c = f.catalog();
    // Five puts, one of which replaced an entry, and one removal leave three. They are kept sorted
    // by name and then type: ALPHA FORMAT, ALPHA MACRO, ZETA SOURCE.
    ASSERT_EQ(c.entries.size(), 3u);
    EXPECT_EQ(c.entries[0].name, "ALPHA");
    EXPECT_EQ(c.entries[0].type, "FORMAT");
    EXPECT_EQ(c.entries[1].type, "MACRO");
    EXPECT_EQ(c.entries[2].name, "ZETA");
    EXPECT_EQ(c.entries[2].description, "replaced");
    EXPECT_EQ(c.entries[2].created, 7);
    EXPECT_EQ(c.entries[2].modified, 8);
    ASSERT_NE(c.Find("alpha", "macro"), nullptr);
    EXPECT_EQ(c.Find("alpha", "macro")->description, "first");
    EXPECT_EQ(c.Find("alpha", "list"), nullptr);
    // The catalog's own times were never passed in, so CatalogPut has to set them.
    EXPECT_GT(c.created, 0);
    EXPECT_GE(c.modified, c.created);

    Catalog twice;
    // Filling entries directly skips Put and its replacement of equal keys. CatalogBytes must
    // therefore find duplicates itself, including two that differ only in case.
    twice.entries = {{"A", "T", "", 0, 0}, {"a", "t", "", 0, 0}};
    std::vector<uint8_t> b;
    EXPECT_FALSE(CatalogBytes(twice, &b, &e));
    EXPECT_EQ(e.status, Status::kBadArgument);
    EXPECT_FALSE(CatalogPut(dir_, "cat", {"ok", "9type", "", 0, 0}, &e));
    EXPECT_EQ(e.status, Status::kBadArgument);
}

// ---- names -------------------------------------------------------------------

TEST(MemberNames, ParseAndFileNames) {
    struct Case {
        const char* text;
        MemberType type;
        const char* file;  // "" when not valid
    };
    // The 32-character limit covers the generation suffix: 28 letters plus "#001" is exactly 32
    // and valid, 29 letters makes 33 and is not.
    const std::string n32(32, 'n'), n33(33, 'n'), g28 = std::string(28, 'g') + "#001",
                                                  g29 = std::string(29, 'g') + "#001";
    const Case cases[] = {
        {"hist", MemberType::kData, "hist.vhd"},
        {"Hist#007", MemberType::kData, "hist#007.vhd"},
        {"HIST#999", MemberType::kData, "hist#999.vhd"},
        {"_x1", MemberType::kView, "_x1.vhv"},
        {"Cat", MemberType::kCatalog, "cat.vhc"},
        {n32.c_str(), MemberType::kData, ""},  // filled below
        {n33.c_str(), MemberType::kData, ""},
        {g28.c_str(), MemberType::kData, ""},  // filled below
        {g29.c_str(), MemberType::kData, ""},
        {"hist#000", MemberType::kData, ""},
        {"hist#1000", MemberType::kData, ""},
        {"hist#01", MemberType::kData, ""},
        {"hist#", MemberType::kData, ""},
        {"#001", MemberType::kData, ""},
        {"hist#002", MemberType::kView, ""},
        {"hist#002", MemberType::kCatalog, ""},
        {"1abc", MemberType::kData, ""},
        {"", MemberType::kData, ""},
        {"../x", MemberType::kData, ""},
        {"a/b", MemberType::kData, ""},
        {"a\\b", MemberType::kData, ""},
        {"a.b", MemberType::kData, ""},
        {"caf\xC3\xA9", MemberType::kData, ""},
        {"a b", MemberType::kData, ""},
    };
    // The table holds string literals, so the expected names of the two computed 32-character
    // cases are put in here. Comparing with a std::string compares the text, not the pointer.
    for (const Case& c : cases) {
        std::string expected = c.file;
        if (c.text == n32) expected = n32 + ".vhd";
        if (c.text == g28) expected = std::string(28, 'g') + "#001.vhd";
        // An invalid name gives an empty file name, so separators, dots and ".." never become part
        // of a path.
        EXPECT_EQ(MemberFileName(c.text, c.type), expected) << c.text;
    }
    MemberName m;
    ASSERT_TRUE(ParseMemberName("hist#042", &m));
    EXPECT_EQ(m.base, "HIST");
    // The suffix is read as a decimal number and text() pads it back to three digits: "#042" gives
    // 42 and then "#042" again. Valid numbers run from 1 to 999.
    EXPECT_EQ(m.generation, 42);
    EXPECT_EQ(m.text(), "HIST#042");
}

// ---- library operations ------------------------------------------------------

TEST_F(Library, ListRenameDelete) {
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("x")));
    w.Append({1.0});
    ASSERT_TRUE(w.Write(dir_, "one"));
    // A member with a generation suffix can be written directly, without a base member called TWO.
    ASSERT_TRUE(w.Write(dir_, "two#003"));
    // A data set and a view may share the name ONE because their files have different extensions.
    // Rename and delete therefore need the type as well.
    ASSERT_TRUE(WriteView(dir_, "one", ViewDefinition{"lib", "one", 0, 0, "", "", "", ""}));
    ASSERT_TRUE(CatalogPut(dir_, "cat", {"e", "t", "", 0, 0}));
    // Files that are not members: other names, a temporary file, a
    // directory with a member's name, and (where case matters) upper case.
    std::vector<std::string> others = {"README.txt", "bad-name.vhd", ".vh0123456789abcdef.tmp", "x#01.vhd"};
#if !defined(_WIN32)
    // Windows ignores case in file names, so there this would overwrite the real one.vhd written
    // above.
    others.push_back("One.vhd");
#endif
    for (const std::string& other : others) {
        ASSERT_TRUE(WriteFileReplacing(Path(other), std::vector<uint8_t>{1, 2, 3}, nullptr));
    }
    ASSERT_TRUE(fs::create_directory(PathOf(Path("dir.vhd"))));

    std::vector<MemberInfo> list;
    Error e;
    ASSERT_TRUE(ListMembers(dir_, &list, &e)) << e.message;
    std::vector<std::string> names;
    for (const MemberInfo& m : list) names.push_back(m.name + "/" + m.fileName);
    // Names come back in upper case, sorted by name; for the two members called ONE the data set
    // precedes the view.
    EXPECT_EQ(names, (std::vector<std::string>{"CAT/cat.vhc", "ONE/one.vhd", "ONE/one.vhv", "TWO#003/two#003.vhd"}));

    // A rename on POSIX silently replaces an existing target, so an existing member has to be
    // detected and reported. The source must stay where it was.
    EXPECT_FALSE(RenameMember(dir_, "one", "two#003", MemberType::kData, &e));
    EXPECT_EQ(e.status, Status::kExists);
    EXPECT_TRUE(fs::exists(PathOf(Path("one.vhd"))));
    // Only the data set moves. The view ONE keeps its name and is deleted separately further down.
    ASSERT_TRUE(RenameMember(dir_, "ONE", "three", MemberType::kData, &e)) << e.message;
    EXPECT_FALSE(fs::exists(PathOf(Path("one.vhd"))));
    MemberFile f;
    ASSERT_TRUE(OpenMember(dir_, "three", MemberType::kData, &f, &e)) << e.message;
    EXPECT_EQ(f.observations(), 1u);
    f.Close();
    EXPECT_FALSE(RenameMember(dir_, "absent", "four", MemberType::kData, &e));
    EXPECT_EQ(e.status, Status::kNotFound);
    // The new name is checked like any member name, so a rename cannot move a file out of the
    // library.
    EXPECT_FALSE(RenameMember(dir_, "three", "../four", MemberType::kData, &e));
    EXPECT_EQ(e.status, Status::kBadName);

    ASSERT_TRUE(DeleteMember(dir_, "one", MemberType::kView, &e)) << e.message;
    EXPECT_FALSE(DeleteMember(dir_, "one", MemberType::kView, &e));
    EXPECT_EQ(e.status, Status::kNotFound);
    EXPECT_FALSE(DeleteMember(dir_, "..", MemberType::kView, &e));
    EXPECT_EQ(e.status, Status::kBadName);
    EXPECT_FALSE(OpenMember(dir_, "one", MemberType::kView, &f, &e));
    EXPECT_EQ(e.status, Status::kNotFound);
    // The message holds the directory, because a member name alone would not tell which library
    // was searched.
    EXPECT_NE(e.message.find(dir_), std::string::npos) << e.message;
}

// ---- generations -------------------------------------------------------------

class Generations : public Library {
protected:
    // A version of HIST told apart by its one value.
    bool Put(double version, uint32_t genmax = 0) {
        // Each version is a whole new data set with one observation, so reading that value later
        // tells which write a file came from. Failures are reported here, and the result lets
        // callers stop with ASSERT_TRUE.
        DataSetWriter w;
        EXPECT_TRUE(w.AddVariable(Num("v")));
        w.Append({version});
        w.attributes().genmax = genmax;
        Error e;
        bool ok = WriteGeneration(dir_, "hist", w, &e);
        EXPECT_TRUE(ok) << e.message;
        return ok;
    }
    // A member that cannot be opened is recorded as a failure and gives -1, a value no test
    // writes, so the comparison in the caller fails as well.
    double Version(const std::string& member) {
        MemberFile f;
        Error e;
        if (!OpenMember(dir_, member, MemberType::kData, &f, &e)) {
            ADD_FAILURE() << e.message;
            return -1;
        }
        return MemberFile::Number(f.Record(0), f.variables()[0]);
    }
    // "name:number:relative" youngest first.
    std::vector<std::string> List() {
        std::vector<Generation> gens;
        Error e;
        EXPECT_TRUE(ListGenerations(dir_, "hist", &gens, &e)) << e.message;
        std::vector<std::string> out;
        for (const Generation& g : gens) {
            out.push_back(g.name + ":" + std::to_string(g.number) + ":" + std::to_string(g.relative));
        }
        return out;
    }
    // Zero and negative numbers count back from the base, positive ones are absolute generation
    // numbers. A failure comes back as the status name, so one comparison covers both outcomes.
    std::string Find(int32_t n) {
        MemberName m;
        Error e;
        if (!FindGeneration(dir_, "hist", n, &m, &e)) return StatusName(e.status);
        return m.text();
    }
};

TEST_F(Generations, RollOverKeepsGenmaxMembers) {
    // GENMAX counts the base too, so 3 allows the base and two older generations. The first write
    // into an empty library becomes generation 1.
    ASSERT_TRUE(Put(1, 3));
    EXPECT_EQ(List(), std::vector<std::string>{"HIST:1:0"});
    ASSERT_TRUE(Put(2));  // GENMAX carried over from the base
    ASSERT_TRUE(Put(3));
    ASSERT_TRUE(Put(4));
    // The fourth write turns generation 3 into HIST#003 and removes HIST#001. The youngest version
    // has the plain name, although its number is 4.
    EXPECT_EQ(List(), (std::vector<std::string>{"HIST:4:0", "HIST#003:3:-1", "HIST#002:2:-2"}));
    EXPECT_EQ(Version("hist"), 4);
    EXPECT_EQ(Version("hist#003"), 3);
    EXPECT_EQ(Version("hist#002"), 2);
    EXPECT_FALSE(fs::exists(PathOf(Path("hist#001.vhd"))));

    MemberFile f;
    ASSERT_TRUE(OpenMember(dir_, "hist", MemberType::kData, &f));
    EXPECT_EQ(f.attributes().genmax, 3u);
    // NEXTGEN is the number the next write will receive: 5 after generations 1 to 4.
    EXPECT_EQ(f.attributes().nextgen, 5u);
    f.Close();

    EXPECT_EQ(Find(0), "HIST");
    EXPECT_EQ(Find(-1), "HIST#003");
    EXPECT_EQ(Find(-2), "HIST#002");
    EXPECT_EQ(Find(-3), "not found");
    // Positive 2 names generation 2 itself, the same file that -2 reaches by counting back.
    // Generation 1 was pruned, so asking for it finds nothing.
    EXPECT_EQ(Find(2), "HIST#002");
    EXPECT_EQ(Find(1), "not found");

    // A smaller GENMAX prunes at the next write.
    ASSERT_TRUE(Put(5, 1));
    EXPECT_EQ(List(), std::vector<std::string>{"HIST:5:0"});
}

TEST_F(Generations, NumbersWrapFrom999To1) {
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("v")));
    w.Append({998.0});
    w.attributes().genmax = 4;
    w.attributes().nextgen = 999;  // the base is generation 998
    ASSERT_TRUE(w.Write(dir_, "hist"));
    // The base becomes HIST#998 and the new version is 999. The number after that is 1, since 0 is
    // not a valid generation.
    ASSERT_TRUE(Put(999));
    ASSERT_TRUE(Put(1));
    ASSERT_TRUE(Put(2));
    // Age follows the order of writing, not the size of the number: 1 is younger than 999. Sorting
    // by number would list 999 and 998 first.
    EXPECT_EQ(List(), (std::vector<std::string>{"HIST:2:0", "HIST#001:1:-1", "HIST#999:999:-2", "HIST#998:998:-3"}));
    EXPECT_EQ(Version("hist#999"), 999);
    ASSERT_TRUE(Put(3));
    // A fifth version exceeds GENMAX 4, so the oldest, 998, is removed. Pruning by lowest number
    // would have deleted generation 1 instead.
    EXPECT_EQ(List(), (std::vector<std::string>{"HIST:3:0", "HIST#002:2:-1", "HIST#001:1:-2", "HIST#999:999:-3"}));
    EXPECT_EQ(Find(-3), "HIST#999");
}

TEST_F(Generations, RejectsNamesThatCannotHoldGenerations) {
    DataSetWriter w;
    Error e;
    // The base needs room for a four-character suffix: 29 + 4 = 33 exceeds 32. This is refused at
    // the first write, before any generation has to be renamed.
    EXPECT_FALSE(WriteGeneration(dir_, std::string(29, 'g'), w, &e));
    EXPECT_EQ(e.status, Status::kBadName);
    EXPECT_FALSE(WriteGeneration(dir_, "hist#002", w, &e));
    EXPECT_EQ(e.status, Status::kBadName);
    MemberName m;
    // 1000 cannot be a generation number at all, so it is a bad argument and not a missing
    // generation.
    EXPECT_FALSE(FindGeneration(dir_, "hist", 1000, &m, &e));
    EXPECT_EQ(e.status, Status::kBadArgument);
}

// ---- damaged files -----------------------------------------------------------

struct Damage {
    const char* what;
    // Changes a valid file's bytes in place. The prefix test passes null here, which works because
    // ExpectRejected uses just the description and the status.
    std::function<void(std::vector<uint8_t>&)> patch;
    Status status;
};

void ExpectRejected(const std::vector<uint8_t>& bytes, const Damage& d) {
    MemberFile f;
    Error e;
    // The name has a blank and a non-ASCII letter, so the check below also shows that messages
    // carry it unchanged.
    const std::string name = "dam aged\xC3\xA9.vhd";
    EXPECT_FALSE(f.OpenBytes(bytes, name, &e)) << d.what;
    EXPECT_FALSE(f.isOpen()) << d.what;
    EXPECT_EQ(e.status, d.status) << d.what << ": " << e.message;
    // rfind with start position 0 can match only at the beginning, so this requires the message to
    // start with the name and a colon.
    EXPECT_EQ(e.message.rfind(name + ": ", 0), 0u) << d.what << ": " << e.message;
}

TEST(DamagedFiles, EveryPrefixIsTruncated) {
    for (const auto& whole : {SmallDataSet(), SmallView(), SmallCatalog()}) {
        MemberFile f;
        // The complete bytes must open first; otherwise the prefixes could be refused for some
        // fault that has nothing to do with their length.
        ASSERT_TRUE(f.OpenBytes(whole, "whole", nullptr));
        for (size_t n = 0; n < whole.size(); ++n) {
            std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
            // An empty file has nothing to identify it and is not a member. From one byte on, the
            // prefix matches the start of a real member, so it counts as truncated even when it
            // ends inside the magic.
            ExpectRejected(prefix, {"prefix", nullptr, n == 0 ? Status::kNotMember : Status::kTruncated});
            // Stops at the first wrong length and reports it, instead of repeating the failure for
            // hundreds of longer prefixes.
            if (HasFailure()) {
                ADD_FAILURE() << "at length " << n;
                return;
            }
        }
    }
}

TEST(DamagedFiles, DataSetDamageTable) {
    // SmallDataSet's layout: descriptor 0..536, variables at 536 (A) and 920
    // (B), the sort key at 1304, the bitmap at 1312, records at 1320..1353.
    const size_t kA = 536, kB = 920, kKey = 1304, kBitmap = 1312;
    // Entries of 384 bytes put B at 536 + 384 = 920 and the sort key at 1304. Its 8 bytes lead to
    // the bitmap, padded to 8, and then three records of 11 bytes end at 1353. A patch makes one
    // statement in the file untrue: a deleted count of 2 disagrees with the single mark, and
    // GENMAX 0 contradicts NEXTGEN 5. Counts and offsets near 2^64 are there because a plain sum
    // or product would wrap and could pass a bounds check.
    const Damage table[] = {
        {"wrong magic", [](auto& b) { b[1] = 'X'; }, Status::kNotMember},
        {"a foreign file", [](auto& b) { std::memcpy(b.data(), "PK\3\4 some archive", 18); }, Status::kNotMember},
        {"format version 2", [](auto& b) { Put16(b, 10, 2); }, Status::kVersion},
        {"unknown member kind", [](auto& b) { Put16(b, 8, 9); }, Status::kCorrupt},
        {"other byte order", [](auto& b) { Put32(b, 12, 0x0D0C0B0A); }, Status::kCorrupt},
        {"header claims more bytes", [](auto& b) { Put64(b, 16, b.size() + 1); }, Status::kTruncated},
        {"trailing byte", [](auto& b) { b.push_back(0); }, Status::kCorrupt},
        {"reserved header word", [](auto& b) { b[28] = 1; }, Status::kCorrupt},
        {"descriptor size", [](auto& b) { Put32(b, 24, 100); }, Status::kCorrupt},
        {"variable count 2^32-1", [](auto& b) { Put32(b, 48, 0xFFFFFFFFu); }, Status::kCorrupt},
        {"variable count past the end", [](auto& b) { Put32(b, 48, 1000); }, Status::kCorrupt},
        {"observations times length overflow", [](auto& b) { Put64(b, 32, 1ull << 62); }, Status::kCorrupt},
        {"observation count 2^64-1", [](auto& b) { Put64(b, 32, ~0ull); }, Status::kCorrupt},
        {"observation count past the end", [](auto& b) { Put64(b, 32, 4); }, Status::kCorrupt},
        {"records offset 2^63", [](auto& b) { Put64(b, 88, 1ull << 63); }, Status::kCorrupt},
        {"records offset 2^64-1", [](auto& b) { Put64(b, 88, ~0ull); }, Status::kCorrupt},
        {"records offset inside the bitmap", [](auto& b) { Put64(b, 88, 1312); }, Status::kCorrupt},
        {"variable table past the end", [](auto& b) { Put64(b, 56, b.size() + 8); }, Status::kCorrupt},
        {"variable table over the header", [](auto& b) { Put64(b, 56, 0); }, Status::kCorrupt},
        {"sort key table past the end", [](auto& b) { Put64(b, 72, ~0ull - 4); }, Status::kCorrupt},
        {"bitmap past the end", [](auto& b) { Put64(b, 80, b.size()); }, Status::kCorrupt},
        {"variable entry size", [](auto& b) { Put32(b, 52, 383); }, Status::kCorrupt},
        {"variable length 0", [kB](auto& b) { Put32(b, kB + 4, 0); }, Status::kCorrupt},
        {"variable length 40000", [kB](auto& b) { Put32(b, kB + 4, 40000); }, Status::kCorrupt},
        {"numeric length 4", [kA](auto& b) { Put32(b, kA + 4, 4); }, Status::kCorrupt},
        {"variable type 3", [kA](auto& b) { b[kA + 1] = 3; }, Status::kCorrupt},
        {"unknown variable flag", [kA](auto& b) { b[kA + 2] = 2; }, Status::kCorrupt},
        {"name of 33 characters", [kA](auto& b) { b[kA] = 33; }, Status::kCorrupt},
        {"name of 0 characters", [kA](auto& b) { b[kA] = 0, b[kA + 24] = 0; }, Status::kCorrupt},
        {"lower-case name", [kA](auto& b) { b[kA + 24] = 'a'; }, Status::kCorrupt},
        {"bytes after a name", [kA](auto& b) { b[kA + 24 + 5] = 'Z'; }, Status::kCorrupt},
        {"repeated name", [kB](auto& b) { b[kB + 24] = 'A'; }, Status::kCorrupt},
        {"label length 257", [kA](auto& b) { Put16(b, kA + 22, 257); }, Status::kCorrupt},
        {"format name length 40", [kA](auto& b) { b[kA + 3] = 40; }, Status::kCorrupt},
        {"record offset out of line", [kB](auto& b) { Put32(b, kB + 8, 9); }, Status::kCorrupt},
        {"record length off by one", [](auto& b) { Put32(b, 64, 10); }, Status::kCorrupt},
        {"reserved variable bytes", [kA](auto& b) { b[kA + 380] = 1; }, Status::kCorrupt},
        {"data set label length 300", [](auto& b) { Put16(b, 130, 300); }, Status::kCorrupt},
        {"type with a control byte", [](auto& b) { b[132] = 1, b[144] = 7; }, Status::kCorrupt},
        {"deleted count 2", [](auto& b) { Put64(b, 40, 2); }, Status::kCorrupt},
        {"deleted count above observations", [](auto& b) { Put64(b, 40, 4); }, Status::kCorrupt},
        {"bitmap bit past the last observation", [kBitmap](auto& b) { b[kBitmap] |= 0x80; }, Status::kCorrupt},
        {"padding after the bitmap", [kBitmap](auto& b) { b[kBitmap + 3] = 1; }, Status::kCorrupt},
        {"sort key count above variables", [](auto& b) { Put32(b, 68, 3); }, Status::kCorrupt},
        {"sort key on variable 0", [kKey](auto& b) { Put32(b, kKey, 0); }, Status::kCorrupt},
        {"sort key on variable 3", [kKey](auto& b) { Put32(b, kKey, 3); }, Status::kCorrupt},
        {"sort direction 2", [kKey](auto& b) { b[kKey + 4] = 2; }, Status::kCorrupt},
        {"sort level 3", [](auto& b) { b[128] = 3; }, Status::kCorrupt},
        {"character set 9", [](auto& b) { b[129] = 9; }, Status::kCorrupt},
        {"GENMAX 1001", [](auto& b) { Put32(b, 112, 1001); }, Status::kCorrupt},
        {"NEXTGEN 0 in a group", [](auto& b) { Put32(b, 116, 0); }, Status::kCorrupt},
        {"NEXTGEN without GENMAX", [](auto& b) { Put32(b, 112, 0); }, Status::kCorrupt},
        {"unknown password bit", [](auto& b) { Put32(b, 120, 8); }, Status::kCorrupt},
        {"unknown audit bit", [](auto& b) { Put32(b, 124, 0x100); }, Status::kCorrupt},
        {"reserved descriptor bytes", [](auto& b) { b[140] = 1; }, Status::kCorrupt},
    };
    const std::vector<uint8_t> good = SmallDataSet();
    // These checks tie the offsets to the real layout. If a field moved, the patches would hit
    // other bytes and might still be rejected, and the table would pass without testing what it
    // says.
    ASSERT_EQ(good.size(), 1353u);
    ASSERT_EQ(good[kA + 24], 'A');
    ASSERT_EQ(good[kB + 24], 'B');
    ASSERT_TRUE(ValidateBytes(good, "good", nullptr));
    for (const Damage& d : table) {
        // Damage is applied to a new copy, so patches never add up.
        std::vector<uint8_t> b = good;
        d.patch(b);
        ExpectRejected(b, d);
    }
}

TEST(DamagedFiles, ViewAndCatalogDamageTable) {
    // SmallView: texts from byte 160 (WHERE 5 bytes, KEEP 3); SmallCatalog:
    // entries at 64 (ONE) and 384 (TWO).
    const Damage views[] = {
        {"libref length 9", [](auto& b) { b[32] = 9; }, Status::kCorrupt},
        {"member length 33", [](auto& b) { b[33] = 33; }, Status::kCorrupt},
        {"member of a bad name", [](auto& b) { b[48] = '1'; }, Status::kCorrupt},
        {"WHERE offset past the end", [](auto& b) { Put64(b, 96, b.size() + 1); }, Status::kCorrupt},
        {"WHERE offset 2^64-1", [](auto& b) { Put64(b, 96, ~0ull); }, Status::kCorrupt},
        {"WHERE length past the end", [](auto& b) { Put32(b, 104, 100); }, Status::kCorrupt},
        {"WHERE length 2^32-1", [](auto& b) { Put32(b, 104, 0xFFFFFFFFu); }, Status::kCorrupt},
        {"KEEP overlapping WHERE", [](auto& b) { Put64(b, 112, 161); }, Status::kCorrupt},
        {"NUL in WHERE", [](auto& b) { b[161] = 0; }, Status::kCorrupt},
        {"reserved text word", [](auto& b) { b[108] = 1; }, Status::kCorrupt},
    };
    // With 320-byte entries a count of 3 would need 64 + 960 = 1024 bytes, but the file has 704.
    // Changing ONE to XNE puts it after TWO and breaks the sort order; copying the first entry
    // over the second makes ONE appear twice.
    const Damage catalogs[] = {
        {"entry count 2^32-1", [](auto& b) { Put32(b, 32, 0xFFFFFFFFu); }, Status::kCorrupt},
        {"entry count 3", [](auto& b) { Put32(b, 32, 3); }, Status::kCorrupt},
        {"entry size 0", [](auto& b) { Put32(b, 36, 0); }, Status::kCorrupt},
        {"entry table past the end", [](auto& b) { Put64(b, 40, ~0ull); }, Status::kCorrupt},
        {"entries out of order", [](auto& b) { b[64 + 24] = 'X'; }, Status::kCorrupt},
        {"entry repeated", [](auto& b) { std::memcpy(&b[384], &b[64], 320); }, Status::kCorrupt},
        {"entry type starting with a digit", [](auto& b) { b[64 + 56] = '9'; }, Status::kCorrupt},
        {"entry name of 33", [](auto& b) { b[64] = 33; }, Status::kCorrupt},
        {"description length 257", [](auto& b) { Put16(b, 64 + 2, 257); }, Status::kCorrupt},
    };
    const std::vector<uint8_t> view = SmallView(), catalog = SmallCatalog();
    // 160 + 5 + 3 = 168 for the view, and 64 + 2 * 320 = 704 for the catalog. KEEP normally starts
    // at 165, so the patched offset 161 falls inside WHERE's bytes 160 to 164.
    ASSERT_EQ(view.size(), 168u);
    ASSERT_EQ(catalog.size(), 704u);
    for (const Damage& d : views) {
        std::vector<uint8_t> b = view;
        d.patch(b);
        ExpectRejected(b, d);
    }
    for (const Damage& d : catalogs) {
        std::vector<uint8_t> b = catalog;
        d.patch(b);
        ExpectRejected(b, d);
    }
}

TEST_F(Library, DamagedFileOnDiskIsNamedInTheError) {
    std::vector<uint8_t> b = SmallDataSet();
    b.resize(b.size() - 1);
    // WriteFileReplacing stores bytes without checking that they form a member, so it can put a
    // damaged file on disk.
    ASSERT_TRUE(WriteFileReplacing(Path("cut.vhd"), b, nullptr));
    for (MemberFile::ReadMode mode : {MemberFile::ReadMode::kMap, MemberFile::ReadMode::kRead}) {
        MemberFile f;
        Error e;
        EXPECT_FALSE(f.Open(Path("cut.vhd"), &e, mode));
        EXPECT_EQ(e.status, Status::kTruncated);
        EXPECT_EQ(e.message.rfind(Path("cut.vhd") + ": ", 0), 0u) << e.message;
    }
    Error e;
    MemberFile f;
    // A file of zero bytes cannot be memory-mapped, so it needs its own path. It must still be
    // reported as not a member, the same answer OpenBytes gives for an empty prefix.
    ASSERT_TRUE(WriteFileReplacing(Path("empty.vhd"), std::vector<uint8_t>{}, nullptr));
    EXPECT_FALSE(OpenMember(dir_, "empty", MemberType::kData, &f, &e));
    EXPECT_EQ(e.status, Status::kNotMember);
    EXPECT_NE(e.message.find("empty.vhd"), std::string::npos) << e.message;
    // The name is that of a valid member but the entry is a directory. The check asks just for a
    // failure that names it, not for a particular status.
    ASSERT_TRUE(fs::create_directory(PathOf(Path("folder.vhd"))));
    EXPECT_FALSE(OpenMember(dir_, "folder", MemberType::kData, &f, &e));
    EXPECT_NE(e.message.find("folder.vhd"), std::string::npos) << e.message;
}

// ---- the write-then-rename rule ----------------------------------------------

TEST_F(Library, WritesLeaveNoTemporaryFiles) {
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("x")));
    for (int i = 0; i < 3; ++i) {
        // Write does not use up the writer: it keeps its observations and can be written again.
        // The third write therefore holds three, and the first two files have been replaced.
        w.Append({static_cast<double>(i)});
        ASSERT_TRUE(w.Write(dir_, "ds"));
    }
    ASSERT_TRUE(WriteView(dir_, "vw", ViewDefinition{"a", "ds", 0, 0, "x > 1", "", "", ""}));
    ASSERT_TRUE(CatalogPut(dir_, "ct", {"e", "t", "", 0, 0}));
    // The second put goes through reading and replacing an existing catalog, not just creating
    // one.
    ASSERT_TRUE(CatalogPut(dir_, "ct", {"f", "t", "", 0, 0}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"ct.vhc", "ds.vhd", "vw.vhv"}));
    MemberFile f;
    ASSERT_TRUE(OpenMember(dir_, "ds", MemberType::kData, &f));
    EXPECT_EQ(f.observations(), 3u);
}

TEST_F(Library, TargetThatIsADirectoryIsLeftAlone) {
    ASSERT_TRUE(fs::create_directory(PathOf(Path("t.vhd"))));
    // The file inside shows whether the directory was touched: an empty one could be removed and
    // put back without trace.
    ASSERT_TRUE(WriteFileReplacing(Path("t.vhd/inside"), std::vector<uint8_t>{7}, nullptr));
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("x")));
    Error e;
    EXPECT_FALSE(w.Write(dir_, "t", &e));
    EXPECT_EQ(e.status, Status::kIo);
    EXPECT_NE(e.message.find("t.vhd"), std::string::npos) << e.message;
    // The listing also proves that the temporary file was removed after the replacement failed.
    EXPECT_EQ(Files(), std::vector<std::string>{"t.vhd"});
    EXPECT_TRUE(fs::is_directory(PathOf(Path("t.vhd"))));
    EXPECT_TRUE(fs::exists(PathOf(Path("t.vhd/inside"))));
}

TEST_F(Library, MissingLibraryIsNotFound) {
    // A writer without variables is valid, so the failure can come only from the missing
    // directory, which Write must not create.
    DataSetWriter w;
    Error e;
    EXPECT_FALSE(w.Write(dir_ + "/absent", "x", &e));
    EXPECT_EQ(e.status, Status::kNotFound) << e.message;
    std::vector<MemberInfo> list;
    EXPECT_FALSE(ListMembers(dir_ + "/absent", &list, &e));
    EXPECT_EQ(e.status, Status::kNotFound) << e.message;
}

#if defined(_WIN32)
// A target another process holds open without delete sharing cannot be
// replaced: the write fails and the old member stays as it was.
TEST_F(Library, FailedReplaceKeepsTheOldMember) {
    std::vector<uint8_t> old = SmallDataSet();
    ASSERT_TRUE(WriteFileReplacing(Path("keep.vhd"), old, nullptr));
    // The wide-character call is needed because the library path has a non-ASCII letter.
    std::wstring w = PathOf(Path("keep.vhd")).wstring();
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DataSetWriter other;
    ASSERT_TRUE(other.AddVariable(Num("x")));
    Error e;
    bool wrote = other.Write(dir_, "keep", &e);
    // The handle is closed before the checks, so it cannot get in the way of reading the file or
    // removing the directory, whatever the write did.
    CloseHandle(h);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(e.status, Status::kIo);
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.vhd"});
    EXPECT_EQ(ReadAll("keep.vhd"), old);
}
#else
// A write into a read-only library fails and leaves the old member as it
// was.  Root ignores directory permissions, so then the write runs in a
// child that has given up root.
TEST_F(Library, FailedReplaceKeepsTheOldMember) {
    std::vector<uint8_t> old = SmallDataSet();
    ASSERT_TRUE(WriteFileReplacing(Path("keep.vhd"), old, nullptr));
    // Without write permission on the directory no file can be created or renamed in it, whatever
    // the permissions of keep.vhd itself.
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    // Reports by number because it may run in a child process, whose test failures the parent
    // would not see: 0 is the expected refusal, 1 a write that succeeded, 2 a wrong error, 3 a
    // failed setup. The child adds 4 for not being able to give up root.
    auto attempt = [&]() -> int {
        DataSetWriter w;
        if (!w.AddVariable(Num("x"))) return 3;
        Error e;
        if (w.Write(dir_, "keep", &e)) return 1;
        if (e.status != Status::kIo || e.message.find("keep.vhd") == std::string::npos) return 2;
        return 0;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(attempt(), 0);
    } else {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The group is changed first, because a process that has given up its root user may no
            // longer change it. The child leaves through _exit, so it runs no exit handlers and
            // flushes none of the parent's buffered output.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
            ::_exit(attempt());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The exit code has a meaning only after a normal exit; a child killed by a signal is
        // caught here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.vhd"});
    EXPECT_EQ(ReadAll("keep.vhd"), old);
}

// A member that is a symbolic link to a file outside the library: writing
// replaces the link and leaves that file alone; opening refuses the link.
TEST_F(Library, SymbolicLinksAreNotFollowed) {
    const std::string lib = Path("lib"), outside = Path("outside.vhd");
    ASSERT_TRUE(fs::create_directory(PathOf(lib)));
    std::vector<uint8_t> original = SmallDataSet();
    ASSERT_TRUE(WriteFileReplacing(outside, original, nullptr));
    // The link leads to a valid data set, so the refusal below can only be about the link itself
    // and not about the contents.
    fs::create_symlink(PathOf(outside), PathOf(lib) / "link.vhd");
    MemberFile f;
    Error e;
    EXPECT_FALSE(OpenMember(lib, "link", MemberType::kData, &f, &e));
    EXPECT_NE(e.message.find("link.vhd"), std::string::npos) << e.message;

    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Char("c", 4)));
    // Renaming the finished file over the name replaces the link; opening the name for writing
    // would have followed it and overwritten outside.vhd.
    ASSERT_TRUE(w.Write(lib, "link", &e)) << e.message;
    EXPECT_FALSE(fs::is_symlink(PathOf(lib) / "link.vhd"));
    EXPECT_EQ(ReadAll("outside.vhd"), original);
    ASSERT_TRUE(OpenMember(lib, "link", MemberType::kData, &f, &e)) << e.message;
    // The new member has the variable C while the outside file starts with A, so this shows that
    // the new contents were opened.
    EXPECT_EQ(f.variables().at(0).name, "C");
}

// A rewritten member keeps the permissions its file had; a member whose file
// nobody may write is refused and left as it was; a member with another name
// (hard link) is replaced, not written into, so a reader holding the old
// file keeps a consistent copy.
TEST_F(Library, RewritesKeepTheMembersPermissions) {
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("x")));
    ASSERT_TRUE(w.Write(dir_, "private"));
    // The rewrite puts a new file in place, which would get default permissions unless the old
    // mode is carried over. A private member could then become readable to others.
    ASSERT_EQ(::chmod(Path("private.vhd").c_str(), 0600), 0);
    ASSERT_TRUE(w.Append({1.0}));
    Error e;
    ASSERT_TRUE(w.Write(dir_, "private", &e)) << e.message;
    struct stat st {};
    ASSERT_EQ(::stat(Path("private.vhd").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(::chmod(Path("private.vhd").c_str(), 0444), 0);
    const std::vector<uint8_t> kept = ReadAll("private.vhd");
    ASSERT_TRUE(w.Append({2.0}));
    // Renaming needs write permission on the directory, not on the file it replaces, so the rename
    // alone would succeed. The writer has to look at the old file's permissions itself.
    EXPECT_FALSE(w.Write(dir_, "private", &e));
    EXPECT_EQ(e.status, Status::kIo);
    EXPECT_EQ(e.message, Path("private.vhd") + ": cannot write: Permission denied");
    EXPECT_EQ(ReadAll("private.vhd"), kept);

    // Gives the same file a second name. Its mode belongs to the file, so the chmod on the next
    // line applies under both names.
    ASSERT_EQ(::link(Path("private.vhd").c_str(), Path("other name").c_str()), 0);
    ASSERT_EQ(::chmod(Path("private.vhd").c_str(), 0644), 0);
    MemberFile reader;
    ASSERT_TRUE(OpenMember(dir_, "private", MemberType::kData, &reader, &e)) << e.message;
    ASSERT_TRUE(w.Write(dir_, "private", &e)) << e.message;
    // The reader opened the file when it held one observation, while w now has two. After the
    // rename the old file lives on for as long as it is in use, so the reader still sees one
    // observation and the same bytes.
    EXPECT_EQ(reader.observations(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(reader.bytes().begin(), reader.bytes().end()), kept);
    MemberFile now;
    // Opening the name again finds the new file with both observations.
    ASSERT_TRUE(OpenMember(dir_, "private", MemberType::kData, &now, &e)) << e.message;
    EXPECT_EQ(now.observations(), 2u);
}

// An export (a plain file, not a member) follows a link to the file it names
// and keeps that file's permissions.
TEST_F(Library, PlainFilesFollowLinks) {
    const std::vector<uint8_t> first = {1, 2, 3}, second = {4, 5};
    ASSERT_TRUE(WriteFileReplacing(Path("data.csv"), first, nullptr));
    ASSERT_EQ(::chmod(Path("data.csv").c_str(), 0640), 0);
    // A relative link target is resolved from the link's own directory, so this points to the
    // data.csv beside it.
    fs::create_symlink("data.csv", PathOf(Path("latest.csv")));
    Error e;
    ASSERT_TRUE(WriteFileReplacing(Path("latest.csv"), second, &e)) << e.message;
    EXPECT_TRUE(fs::is_symlink(PathOf(Path("latest.csv"))));
    std::ifstream in(PathOf(Path("data.csv")), std::ios::binary);
    // The new contents are shorter than the old, so a leftover third byte would show if the file
    // were written over without being cut.
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), second);
    struct stat st {};
    ASSERT_EQ(::stat(Path("data.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // /dev/full is a Linux device on which writes fail for lack of space. The message has to name
    // the path the caller gave and the system's reason.
    EXPECT_FALSE(WriteFileReplacing("/dev/full", first, &e));
    EXPECT_EQ(e.message, "/dev/full: cannot write: No space left on device");
}

// Temporary files of writers that died are removed the first time the
// library is listed; a live writer's stays; none is ever listed.
TEST_F(Library, DeadWritersTemporariesGoWhenTheLibraryIsFirstListed) {
    // A child that exits at once supplies a process id whose owner is gone. It has to be waited
    // for: until then it stays in the process table and would still look alive.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The temporary name holds the writer's process id, which is how a later listing can tell an
    // abandoned file from one in use. The live one carries this test's own id.
    const std::string dead = ".ds.vhd.vaktmp-" + std::to_string(child) + "-0";
    const std::string live = ".ds.vhd.vaktmp-" + std::to_string(::getpid()) + "-0";
    DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Num("x")));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(w.Bytes(&bytes));
    // The three files get the same valid data set, so the temporaries can be left out of the list
    // only because of their names. The stream is a temporary object that closes at the end of its
    // statement, so the files are complete before the listing.
    for (const std::string& name : {dead, live, std::string("ds.vhd")}) {
        std::ofstream(PathOf(Path(name)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<MemberInfo> list;
    Error e;
    ASSERT_TRUE(ListMembers(dir_, &list, &e)) << e.message;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fileName, "ds.vhd");
    // The dead writer's file is gone and the live one remains. It sorts first because '.' comes
    // before 'd'.
    EXPECT_EQ(Files(), (std::vector<std::string>{live, "ds.vhd"}));
}
#endif

}  // namespace

}  // namespace vh_dsfile_test
