// test_vr_csv - the runner's CSV reader and writer, and the data tools on
// top of them: import (types, lengths, values), export (round trip), describe
// and their errors, against a stand-in host with a temporary library.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/core/vh_host.h"
#include "host/dataset/vh_dsfile.h"
#include "host/dataset/vh_services.h"
#include "host/os/vh_os.h"
#include "runner/vr_csv.h"
#include "runner/vr_data.h"

namespace test_vr_csv {

namespace {

namespace fs = std::filesystem;
namespace ds = vh::dsfile;
using Rows = std::vector<std::vector<std::string>>;

// ---- reader ---------------------------------------------------------------------

struct ReadCase {
    // Names the case in failure messages, since the texts themselves hold line ends and quotes
    // that are hard to read there.
    const char* what;
    std::string text;
    Rows rows;
};

TEST(VrCsvReader, ReadsRows) {
    using namespace std::string_literals;
    // Rules these cases fix: a line end after the last row adds no row, an empty line is a row of
    // one empty field, and an empty text has no rows. CRLF ends a row outside quotes but is data
    // inside them. The byte-order mark is dropped at the very start and is data anywhere else.
    const ReadCase cases[] = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no line end at the end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"CRLF line ends", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"CRLF, none at the end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"quoted separator", "a,b\n\"x,y\",2\n", {{"a", "b"}, {"x,y", "2"}}},
        {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n", {{"a"}, {"say \"hi\""}}},
        {"only a quote", "a\n\"\"\"\"\n", {{"a"}, {"\""}}},
        {"embedded LF", "a,b\n\"l1\nl2\",2\n", {{"a", "b"}, {"l1\nl2", "2"}}},
        {"embedded CRLF kept", "a,b\r\n\"l1\r\nl2\",2\r\n", {{"a", "b"}, {"l1\r\nl2", "2"}}},
        {"CR inside quotes", "a\n\"x\ry\"\n", {{"a"}, {"x\ry"}}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"empty fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
        {"quoted empty field", "a,b\n\"\",x\n", {{"a", "b"}, {"", "x"}}},
        {"separator at the end", "a,b\n1,\n", {{"a", "b"}, {"1", ""}}},
        {"quoted field last, no line end", "a,b\n1,\"2\"", {{"a", "b"}, {"1", "2"}}},
        {"blanks kept", "a\n x \n", {{"a"}, {" x "}}},
        {"empty line is one empty field", "a\n\n1\n", {{"a"}, {""}, {"1"}}},
        {"empty text", "", {}},
        {"only a mark", "\xEF\xBB\xBF", {}},
        {"one line end", "\n", {{""}}},
        {"mark only at the start", "a\n\xEF\xBB\xBF\n", {{"a"}, {"\xEF\xBB\xBF"}}},
        {"bytes above 127", "a\n\xC3\xA9t\xC3\xA9\n", {{"a"}, {"\xC3\xA9t\xC3\xA9"}}},
    };
    for (const ReadCase& c : cases) {
        Rows rows;
        vr::csv::Error error;
        EXPECT_TRUE(vr::csv::ReadAll(c.text, &rows, &error)) << c.what << ": " << error.Text();
        EXPECT_EQ(rows, c.rows) << c.what;
    }
}

// Line and column count from 1. The text is a std::string and not a C string, because some cases
// contain a NUL byte that would end a C string early.
struct ErrorCase {
    const char* what;
    std::string text;
    uint64_t line, column;
    const char* message;  // a part of it
};

TEST(VrCsvReader, ErrorsPointAtTheProblem) {
    using namespace std::string_literals;
    // Where an error points: a short row at the place just after its last field ("7,8" gives
    // column 4), a long row at its first extra field ("1,2,3,4" under two names gives column 5),
    // an unclosed field at its opening quote. The found count covers the whole row, so a long row
    // is read to its end first. A byte-order mark takes no column, and line feeds inside quotes do
    // count as lines.
    const ErrorCase cases[] = {
        {"quote in unquoted field", "a,b\n1,x\"y\n", 2, 4, "a quote inside an unquoted field"},
        {"text after closing quote", "a\n\"x\"y\n", 2, 4, "text after a closing quote"},
        {"blank after closing quote", "a,b\n\"x\" ,1\n", 2, 4, "text after a closing quote"},
        {"unterminated quote", "a,b\n1,\"open\nmore\n", 2, 3, "quoted field that is not closed"},
        {"unterminated after doubled quote", "a\n\"x\"\"", 2, 1, "not closed"},
        {"short row", "a,b,c\n1,2,3\n4,5,6\n7,8\n", 4, 4, "expected 3 fields as in the header, found 2"},
        {"short row at the end", "a,b,c\n7,8", 2, 4, "expected 3 fields as in the header, found 2"},
        {"long row", "a,b\n1,2,3,4\n", 2, 5, "expected 2 fields as in the header, found 4"},
        {"empty line in a wide file", "a,b\n1,2\n\n", 3, 1, "expected 2 fields as in the header, found 1"},
        {"one-field header", "a\n1,2\n", 2, 3, "expected 1 field as in the header, found 2"},
        {"lines counted inside quotes", "a,b\n\"x\ny\",2\n3\n", 4, 2, "found 1"},
        {"NUL unquoted", "a\nx"s + '\0' + "y\n", 2, 2, "NUL"},
        {"NUL quoted", "a\n\"x\ny"s + '\0' + "\"\n", 3, 2, "NUL"},
        {"NUL after closing quote", "a\n\"x\""s + '\0', 2, 4, "NUL"},
        {"lone CR", "a\rb\n", 1, 2, "carriage return without a line feed"},
        {"CR at the end", "a\r", 1, 2, "carriage return"},
        {"CR after closing quote", "a\n\"x\"\ry\n", 2, 4, "carriage return"},
        {"columns after a mark", "\xEF\xBB\xBF\"a\"x\n", 1, 4, "text after a closing quote"},
        {"columns on a CRLF line", "a,b\r\n1,x\"\r\n", 2, 4, "a quote"},
    };
    for (const ErrorCase& c : cases) {
        Rows rows;
        vr::csv::Error error;
        EXPECT_FALSE(vr::csv::ReadAll(c.text, &rows, &error)) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.Text();
        EXPECT_EQ(error.column, c.column) << c.what << ": " << error.Text();
        // Compares a part of the message, so the cases stay valid when its wording around that
        // part changes; line and column are compared exactly above.
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.Text();
    }
}

TEST(VrCsvReader, ErrorTextAndStopping) {
    // The first row fixes the number of fields for all later ones, here three. The row after the
    // short one is well formed, so reading on would succeed if the reader did not stay failed.
    vr::csv::Reader reader("a,b,c\n1,2,3\n7,8\n9,9,9\n");
    std::vector<std::string> fields;
    EXPECT_TRUE(reader.Next(&fields));
    EXPECT_TRUE(reader.Next(&fields));
    EXPECT_EQ(reader.rowLine(), 2u);
    EXPECT_FALSE(reader.Next(&fields));
    ASSERT_TRUE(reader.failed());
    EXPECT_EQ(reader.error().Text(), "3:4: expected 3 fields as in the header, found 2");
    EXPECT_FALSE(reader.Next(&fields));  // stays failed: no row after an error
    // The second failing call must leave the first error in place, with its position.
    EXPECT_EQ(reader.error().line, 3u);
}

TEST(VrCsvReader, FieldStarts) {
    vr::csv::Reader reader("a,\"b\nc\",d\n");
    std::vector<std::string> fields;
    ASSERT_TRUE(reader.Next(&fields));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(reader.fieldColumn(0), 1u);
    EXPECT_EQ(reader.fieldColumn(1), 3u);
    EXPECT_EQ(reader.fieldLine(2), 2u);
    EXPECT_EQ(reader.fieldColumn(2), 4u);
}

TEST(VrCsvReader, Limits) {
    const std::string max(vr::csv::kMaxFieldBytes, 'x');
    Rows rows;
    vr::csv::Error error;
    // A field of exactly the limit is accepted, plain or quoted. The enclosing quotes are not part
    // of the length.
    EXPECT_TRUE(vr::csv::ReadAll("a\n" + max + "\n\"" + max + "\"\n", &rows, &error)) << error.Text();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0].size(), vr::csv::kMaxFieldBytes);

    EXPECT_FALSE(vr::csv::ReadAll("a\n" + max + "y\n", &rows, &error));
    EXPECT_EQ(error.Text(), "2:1: a field longer than 32767 bytes");
    // The doubled quote counts as one byte of content, which makes the field one byte too long.
    // The error points at the field's start, column 3, not at the byte that went over.
    EXPECT_FALSE(vr::csv::ReadAll("a,b\n1,\"" + max + "\"\"\"\n", &rows, &error));
    EXPECT_EQ(error.Text(), "2:3: a field longer than 32767 bytes");

    vr::csv::Limits small;
    small.maxFieldBytes = 3;
    small.maxFields = 2;
    EXPECT_FALSE(vr::csv::ReadAll("ab,\"c\nde\"\n", &rows, &error, small));
    EXPECT_EQ(error.Text(), "1:4: a field longer than 3 bytes");
    // Six bytes in the file but two of content, a quote and d, so the limit of three is kept:
    // length is measured after unquoting.
    EXPECT_TRUE(vr::csv::ReadAll("ab,\"\"\"d\"\n", &rows, &error, small)) << error.Text();
    EXPECT_FALSE(vr::csv::ReadAll("a,b,c\n", &rows, &error, small));
    EXPECT_EQ(error.Text(), "1:5: more than 2 fields in a row");
}

// ---- writer ---------------------------------------------------------------------

TEST(VrCsvWriter, QuotesOnlyWhenNeeded) {
    // Quotes are needed for a separator, a quote, a line feed or carriage return, a blank or tab
    // at either end, and a byte-order mark at the start. A blank in the middle needs none. An
    // unquoted mark in the first field of a text would be skipped by the reader as the file's own.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"mid dle", "mid dle"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"l1\nl2", "\"l1\nl2\""},
        {"cr\r", "\"cr\r\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"\tx", "\"\tx\""},
        {"\xEF\xBB\xBFx", "\"\xEF\xBB\xBFx\""},
    };
    for (const auto& [field, written] : cases) {
        std::string out;
        vr::csv::AppendField(&out, field);
        EXPECT_EQ(out, written) << field;
    }
    std::string row;
    // AppendRow ends the row with a plain line feed on every platform, and an empty field is
    // written as nothing, not as a pair of quotes.
    vr::csv::AppendRow(&row, std::vector<std::string>{"a", "", "b,c"});
    EXPECT_EQ(row, "a,,\"b,c\"\n");
}

TEST(VrCsvWriter, ReadsBackWhatItWrote) {
    // The first field begins with a byte-order mark and is the start of the whole text. It
    // survives because the writer quotes it, so the text starts with a quote instead of a mark.
    const Rows rows = {
        {"\xEF\xBB\xBF" "first", "b", "c"},
        {"", "", ""},
        {"x,y", "\"", "line\nbreak"},
        {"crlf\r\ninside", " blank ", "\r"},
        {"\"quoted\"", "a\"\"b", ","},
    };
    std::string text;
    for (const auto& r : rows) vr::csv::AppendRow(&text, r);
    Rows back;
    vr::csv::Error error;
    ASSERT_TRUE(vr::csv::ReadAll(text, &back, &error)) << error.Text();
    EXPECT_EQ(back, rows);

    // With one column an empty field is written as an empty line. That reads back correctly
    // because an empty line counts as one empty field; in a wider file the same line would be a
    // short row.
    const Rows single = {{"A"}, {""}, {""}};
    text.clear();
    for (const auto& r : single) vr::csv::AppendRow(&text, r);
    EXPECT_EQ(text, "A\n\n\n");
    back.clear();
    ASSERT_TRUE(vr::csv::ReadAll(text, &back, &error)) << error.Text();
    EXPECT_EQ(back, single);
}

// ---- numbers --------------------------------------------------------------------

TEST(VrData, NumbersOfACsvColumn) {
    // A leading plus, leading zeros and a point without digits on one side are accepted. Whether a
    // column with leading zeros should be numeric at all is decided elsewhere, by
    // KeepsLeadingZeros.
    const std::pair<const char*, double> numbers[] = {
        {"1", 1},       {"+1", 1},       {"-0.5", -0.5}, {".5", 0.5},        {"5.", 5},
        {"1e3", 1000},  {"1E-3", 0.001}, {"-1e+2", -100}, {"007", 7},        {"0.1", 0.1},
        {"1.7976931348623157e308", 1.7976931348623157e308},
    };
    for (const auto& [text, expected] : numbers) {
        double v = 0;
        EXPECT_TRUE(vr::ParseCsvNumber(text, &v)) << text;
        EXPECT_EQ(v, expected) << text;
    }
    double v = 0;
    EXPECT_TRUE(vr::ParseCsvNumber("-0", &v));
    // The sign needs its own check because -0.0 == 0.0 is true.
    EXPECT_TRUE(std::signbit(v));
    for (const char* missing : {"", "."}) {
        v = 0;
        EXPECT_TRUE(vr::ParseCsvNumber(missing, &v)) << missing;
        // Missing values are NaNs, and a NaN does not equal itself, so the bits are compared. The
        // value is reset to 0 before each call to show that it was really written.
        EXPECT_EQ(std::bit_cast<uint64_t>(v), ds::kMissingBits) << missing;
    }
    // The whole text has to be a number: no blanks around it, no hexadecimal, no words for
    // infinity or NaN, no comma as decimal sign. A value too large for a double, such as 1e999, is
    // refused and does not become infinity.
    for (const char* text : {"1e", "--1", "+-1", "-+1", "0x10", "inf", "-inf", "nan", "Infinity", "1e999",
                             "-1e999", " 1", "1 ", "1,5", "e3", "+", "-", "1.2.3", "..", "1d3", "x", "1_000"}) {
        EXPECT_FALSE(vr::ParseCsvNumber(text, &v)) << text;
    }
}

TEST(VrData, NumbersAsExported) {
    // Both the ordinary and a special missing value are written as an empty field. Which special
    // one it was is therefore lost, and an import reads it back as the ordinary missing value.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},          {-0.0, "-0"},     {42, "42"},          {-7, "-7"},
        {1e15, "1000000000000000"},          {1e17, "1e+17"},     {0.1, "0.1"},
        {-2.5, "-2.5"},    {1e-7, "1e-07"},  {1.0 / 3, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {std::bit_cast<double>(ds::kMissingBits), ""},
        {vh::SpecialMissing('A'), ""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(vr::FormatCsvNumber(value), text) << value;

    // Every finite double reads back as itself.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bits reach all exponents, including subnormal numbers; infinities and NaNs are
        // skipped because they have no text form to read back.
        double x = std::bit_cast<double>(rng());
        if (!std::isfinite(x)) continue;
        // Odd rounds use everyday sizes instead: 53 random bits, which a double holds exactly,
        // scaled by a power of two from -40 to 39.
        if (i % 2) x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 40);
        const std::string text = vr::FormatCsvNumber(x);
        double back = 0;
        ASSERT_TRUE(vr::ParseCsvNumber(text, &back)) << text;
        // Compared by bits so that a lost sign of zero would also be noticed.
        ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(x)) << text;
    }
}

// ---- import, export, describe ---------------------------------------------------

class VrDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id, a running number and part of the fixture's address together keep test
        // processes and the tests within one from sharing a directory. Whatever an earlier run
        // left under the same name is removed before the directories are made.
        static int counter = 0;
        root_ = fs::temp_directory_path() /
                ("vr-csv-test-" + std::to_string(vh::os::ProcessId()) + "-" +
                 std::to_string(counter++) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF));
        fs::remove_all(root_);
        fs::create_directories(root_ / "lib");
        fs::create_directories(root_ / "lib2");
        // tlib is the library most tests write to. lib2 stays unassigned until a test joins it to
        // lib.
        ASSERT_EQ(host_.AssignLibrary("tlib", {Path("lib")}), 0);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail the test.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string Path(const std::string& name) const {
        // In C++20 u8string returns a string of char8_t, so it is copied into a plain string. The
        // result is UTF-8 whatever the platform's own path encoding is.
        const std::u8string s = (root_ / name).u8string();
        return std::string(s.begin(), s.end());
    }
    std::string WriteCsv(const std::string& name, const std::string& text) const {
        // Binary mode keeps the bytes as given. In text mode Windows would turn each line feed
        // into CRLF and change what the tests on line ends read.
        std::ofstream out(root_ / name, std::ios::binary);
        out << text;
        return Path(name);
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Open(const std::string& dir, const std::string& member, ds::MemberFile* file) {
        ds::Error err;
        // A failing ASSERT leaves this helper only, so the calling test goes on with a file that
        // was not opened.
        ASSERT_TRUE(ds::OpenMember(dir, member, ds::MemberType::kData, file, &err)) << err.message;
    }
    std::string Import(const std::string& target, const std::string& csv) {
        std::string error;
        // Writes to in.csv each time, replacing the last input; this is also the name that the
        // expected messages contain.
        EXPECT_TRUE(vr::ImportCsv(host_, target, WriteCsv("in.csv", csv), &error)) << error;
        return error;
    }
    // The import's error, with the temporary directory cut off.
    std::string ImportError(const std::string& target, const std::string& csv) {
        std::string error;
        EXPECT_FALSE(vr::ImportCsv(host_, target, WriteCsv("in.csv", csv), &error));
        return Cut(error);
    }
    std::string Cut(std::string text) const {
        // Joining an empty name leaves a separator at the end of the directory, so cutting it
        // turns a full path into just in.csv. All occurrences are removed, since one message can
        // name several paths.
        const std::string dir = Path("");
        for (size_t at; (at = text.find(dir)) != std::string::npos;) text.erase(at, dir.size());
        return text;
    }
    std::string Export(const std::string& source) {
        std::string error;
        // The stream argument may be null here because the target is a real path; it is used when
        // the target is "-".
        EXPECT_TRUE(vr::ExportCsv(host_, source, Path("out.csv"), nullptr, &error)) << error;
        return ReadFile("out.csv");
    }
    // A stream like standard output, in the test's directory (tmpfile()
    // wants the drive's root on Windows).
    std::FILE* OpenStream(const std::string& name) const {
        // Opened for writing and reading, so that Contents can read back what was written through
        // the same stream.
        return std::fopen((root_ / name).string().c_str(), "w+b");
    }
    static std::string Contents(std::FILE* f) {
        // Going back to the start is also what C requires between writing and reading on one
        // stream. The stream is closed below, so the caller must not use it afterwards.
        std::rewind(f);
        std::string text;
        for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
        std::fclose(f);
        return text;
    }
    std::string Describe(const std::string& source) {
        std::FILE* f = OpenStream("describe.txt");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        std::string error;
        EXPECT_TRUE(vr::DescribeDataSet(host_, source, f, &error)) << error;
        return Contents(f);
    }

    vh::Host host_;
    fs::path root_;
};

// Holds for the ordinary missing value and for the special ones alike, since they are all NaNs.
// Tests that need to know which one it is compare bits.
bool IsMissing(double v) { return std::isnan(v); }

ds::Variable Var(const char* name, uint32_t charLength = 0) {
    // Without a character length the variable keeps the defaults, which the Describe test shows as
    // numeric with length 8.
    ds::Variable v;
    v.name = name;
    if (charLength > 0) {
        v.type = ds::VarType::kCharacter;
        v.length = charLength;
    }
    return v;
}

TEST_F(VrDataTest, ImportInfersTypesAndLengths) {
    // One value that is no number makes a whole column character: x turns the 10 below it into
    // text. Empty fields and points do not count against a numeric column, and a column with
    // nothing else is numeric. A character column is as long as its longest value after unquoting:
    // a,"bc" has 6 bytes, the accented word 5.
    Import("tlib.Mixed",
           "num,chr,Sparse,empty,dots,word\n"
           "1,x,,,.,caf\xC3\xA9\n"
           "2.5,10,3,,,\n"
           "-1e3,,.,,,\"a,\"\"bc\"\"\"\n");
    ds::MemberFile f;
    Open(Path("lib"), "MIXED", &f);
    ASSERT_EQ(f.variables().size(), 6u);
    const char* names[] = {"NUM", "CHR", "SPARSE", "EMPTY", "DOTS", "WORD"};
    const ds::VarType types[] = {ds::VarType::kNumeric,   ds::VarType::kCharacter, ds::VarType::kNumeric,
                                 ds::VarType::kNumeric,   ds::VarType::kNumeric,   ds::VarType::kCharacter};
    const uint32_t lengths[] = {8, 2, 8, 8, 8, 6};  // bytes, not characters
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(f.variables()[k].name, names[k]);
        EXPECT_EQ(f.variables()[k].type, types[k]) << names[k];
        EXPECT_EQ(f.variables()[k].length, lengths[k]) << names[k];
    }
    ASSERT_EQ(f.observations(), 3u);
    const auto& v = f.variables();
    auto num = [&](uint64_t i, size_t k) { return ds::MemberFile::Number(f.Record(i), v[k]); };
    auto chr = [&](uint64_t i, size_t k) { return std::string(ds::MemberFile::Chars(f.Record(i), v[k])); };
    EXPECT_EQ(num(0, 0), 1);
    EXPECT_EQ(num(1, 0), 2.5);
    EXPECT_EQ(num(2, 0), -1000);
    // Shorter values are padded with blanks to the variable's length, and an empty field becomes
    // all blanks, as the next checks show.
    EXPECT_EQ(chr(0, 1), "x ");
    EXPECT_EQ(chr(1, 1), "10");
    EXPECT_EQ(chr(2, 1), "  ");
    EXPECT_TRUE(IsMissing(num(0, 2)));
    EXPECT_EQ(num(1, 2), 3);
    EXPECT_TRUE(IsMissing(num(2, 2)));
    for (uint64_t i = 0; i < 3; ++i) {
        // An empty field and a point give the very same missing value, so the bits must match and
        // not merely be some NaN.
        EXPECT_EQ(std::bit_cast<uint64_t>(num(i, 3)), ds::kMissingBits);
        EXPECT_EQ(std::bit_cast<uint64_t>(num(i, 4)), ds::kMissingBits);
    }
    EXPECT_EQ(chr(0, 5), "caf\xC3\xA9 ");
    EXPECT_EQ(chr(1, 5), "      ");
    EXPECT_EQ(chr(2, 5), "a,\"bc\"");
}

TEST_F(VrDataTest, ImportHeaderOnlyAndDefaultLibrary) {
    Import("WORK.EMPTY", "A,B\n");
    ds::MemberFile f;
    Open(host_.WorkDirectory(), "empty", &f);
    EXPECT_EQ(f.observations(), 0u);
    ASSERT_EQ(f.variables().size(), 2u);
    // With no rows there is no value that speaks against a number, so both columns are numeric.
    EXPECT_EQ(f.variables()[1].type, ds::VarType::kNumeric);

    Import("one", "\xEF\xBB\xBF" "X\r\n\"a\"\r\n");  // no library: WORK
    ds::MemberFile g;
    Open(host_.WorkDirectory(), "ONE", &g);
    ASSERT_EQ(g.variables().size(), 1u);
    // The byte-order mark must not become part of the first name. If it did, the header cell would
    // no longer be the plain X.
    EXPECT_EQ(g.variables()[0].name, "X");
    EXPECT_EQ(g.variables()[0].type, ds::VarType::kCharacter);
    EXPECT_EQ(g.variables()[0].length, 1u);
}

TEST_F(VrDataTest, ImportReplacesAndFailedImportKeepsTheOld) {
    Import("tlib.t", "A\n1\n2\n");
    // The target differs from the first in case alone and still names the same member, which is
    // replaced as a whole: variable A is gone, not merged with B.
    Import("TLIB.T", "B\nx\n");
    ds::MemberFile f;
    Open(Path("lib"), "T", &f);
    ASSERT_EQ(f.variables().size(), 1u);
    EXPECT_EQ(f.variables()[0].name, "B");
    EXPECT_EQ(f.observations(), 1u);
    // Closed before the next import, which aims at the same member, and so that the object can be
    // opened again below.
    f.Close();

    // The error comes on the last line, after a valid header and row. The import must therefore
    // not touch the old member until the whole input has proved good.
    EXPECT_EQ(ImportError("tlib.t", "C,D\n1,2\n3\n"), "in.csv:3:2: expected 2 fields as in the header, found 1");
    Open(Path("lib"), "T", &f);
    EXPECT_EQ(f.variables()[0].name, "B");
    // Nothing but the member in the library: no temporary file left behind.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(root_ / "lib")) files.push_back(e.path().filename().string());
    // Members are stored under lower-case file names, however the target was written.
    EXPECT_EQ(files, std::vector<std::string>{"t.vhd"});
}

TEST_F(VrDataTest, ConcatenatedLibraryWritesFirstReadsAny) {
    ASSERT_EQ(host_.AssignLibrary("both", {Path("lib"), Path("lib2")}), 0);
    ds::DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Var("Q")));
    ASSERT_TRUE(w.Append({4.0}));
    // Written straight into the second directory, past the library, so the export finds it only if
    // it looks beyond the first directory.
    ASSERT_TRUE(w.Write(Path("lib2"), "ONLY2"));
    EXPECT_EQ(Export("both.only2"), "Q\n4\n");
    Import("both.new", "Z\n1\n");
    // A new member goes to the first directory of the library, even though the second one already
    // holds data.
    EXPECT_TRUE(fs::exists(root_ / "lib" / "new.vhd"));
    EXPECT_FALSE(fs::exists(root_ / "lib2" / "new.vhd"));
}

TEST_F(VrDataTest, ImportThenExportGivesTheSameFile) {
    // The text is already in the form the exporter writes: names in upper case, numbers in its
    // notation, quotes only where needed, plain line feeds. Other spellings, such as lower-case
    // names or 1e20 without the plus, would import well but come back changed.
    const std::string csv =
        "ID,NAME,SCORE,NOTE\n"
        "1,Ann,0.1,\n"
        "2,\"Smith, Bob\",-2.5,\"said \"\"no\"\"\"\n"
        "3,,,\"two\nlines\"\n"
        "-4,\" lead\",1e+20,caf\xC3\xA9\n"
        "1000000000000000,x,1e-07,\"crlf\r\ninside\"\n"
        "0,\"\"\"\",123456.789,a\n";
    Import("tlib.round", csv);
    EXPECT_EQ(Export("tlib.round"), csv);
    // And once more through the exported file.
    Import("tlib.round2", ReadFile("out.csv"));
    // The second round starts from the exported file, which shows that the exporter's own output
    // is valid input and does not drift.
    EXPECT_EQ(Export("TLIB.ROUND2"), csv);
}

TEST_F(VrDataTest, ExportTrimsSkipsDeletedAndWritesToStdout) {
    ds::DataSetWriter w;
    ASSERT_TRUE(w.AddVariable(Var("c", 6)));
    ASSERT_TRUE(w.AddVariable(Var("n")));
    ASSERT_TRUE(w.Append({std::string_view("ab"), 1.5}));
    ASSERT_TRUE(w.Append({std::string_view("gone"), 2.0}));
    ASSERT_TRUE(w.Append({std::string_view(" x y"), vh::SpecialMissing('B')}));
    ASSERT_TRUE(w.Append({std::string_view(""), std::bit_cast<double>(ds::kMissingBits)}));
    // Observations are numbered from 0 here, so this deletes the row with "gone". It stays in the
    // file but must not appear in the export.
    ASSERT_TRUE(w.MarkDeleted(1));
    ASSERT_TRUE(w.Write(Path("lib"), "W"));

    std::FILE* f = OpenStream("stdout.txt");
    ASSERT_NE(f, nullptr);
    std::string error;
    // A target of "-" writes to the stream passed in. The export leaves it open, which the reading
    // below depends on.
    EXPECT_TRUE(vr::ExportCsv(host_, "tlib.w", "-", f, &error)) << error;
    const std::string text = Contents(f);
    // Blanks that pad a value to its length of 6 are cut, while the leading blank is data and is
    // kept inside quotes. The last row is all empty, so its separator alone remains.
    EXPECT_EQ(text, "C,N\nab,1.5\n\" x y\",\n,\n");

    // An existing file is replaced.
    WriteCsv("out.csv", "old contents that are longer than the new ones\n");
    // The old file is longer than the new text; if it were overwritten without being cut, its tail
    // would still be there.
    EXPECT_EQ(Export("tlib.w"), text);
}

TEST_F(VrDataTest, ExportWithoutVariablesIsEmpty) {
    ds::DataSetWriter w;
    ASSERT_TRUE(w.Write(Path("lib"), "NOVARS"));
    // Not even a header line is written. An import of such a file would be refused, since it has
    // no header row.
    EXPECT_EQ(Export("tlib.novars"), "");
}

TEST_F(VrDataTest, Describe) {
    ds::DataSetWriter w;
    w.attributes().label = "Pupils of one class";
    ds::Variable name = Var("name", 12);
    name.label = "Given name";
    name.format = "$char";
    name.formatWidth = 12;
    ds::Variable weight = Var("weight_in_kilograms");
    weight.format = "comma";
    weight.formatWidth = 10;
    weight.formatDecimals = 2;
    ds::Variable d = Var("d");
    d.informat = "date";
    d.informatWidth = 9;
    ASSERT_TRUE(w.AddVariable(name));
    ASSERT_TRUE(w.AddVariable(weight));
    ASSERT_TRUE(w.AddVariable(d));
    // Adds three observations without giving values; the counts are all that this test needs from
    // them.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.AddObservation());
    ASSERT_TRUE(w.MarkDeleted(0));
    ASSERT_TRUE(w.Write(Path("lib"), "CLASS"));
    // Observations counts those not deleted: three added, one marked, two left. The name column is
    // as wide as the longest name, and a format is shown as name, width, point and decimals, so
    // comma with 10 and 2 gives COMMA10.2. Lines carry no blanks at their end.
    EXPECT_EQ(Describe("Tlib.Class"),
              "Data set:     TLIB.CLASS\n"
              "Label:        Pupils of one class\n"
              "Observations: 2\n"
              "Deleted:      1\n"
              "Variables:    3\n"
              "\n"
              "# Name                Type Length Format    Informat Label\n"
              "1 NAME                Char     12 $CHAR12.           Given name\n"
              "2 WEIGHT_IN_KILOGRAMS Num       8 COMMA10.2\n"
              "3 D                   Num       8           DATE9.\n");

    Import("work.plain", "A,B\n1,xyz\n");
    // Parts with nothing to show are left out: the label and deleted lines, and the Format,
    // Informat and Label columns.
    EXPECT_EQ(Describe("plain"),
              "Data set:     WORK.PLAIN\n"
              "Observations: 1\n"
              "Variables:    2\n"
              "\n"
              "# Name Type Length\n"
              "1 A    Num       8\n"
              "2 B    Char      3\n");
}

TEST_F(VrDataTest, NameErrors) {
    std::string error;
    // A valid input file, so that each refusal below can come from the target's name alone.
    const std::string csv = WriteCsv("in.csv", "A\n1\n");
    EXPECT_FALSE(vr::ImportCsv(host_, "nope.x", csv, &error));
    EXPECT_EQ(Cut(error), "cannot import in.csv into nope.x: library NOPE is not assigned");
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.1bad", csv, &error));
    EXPECT_NE(error.find("\"1bad\" is not a member name"), std::string::npos) << error;
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.", csv, &error));
    EXPECT_NE(error.find("\"\" is not a member name"), std::string::npos) << error;
    // The first point separates library and member and the rest belongs to the member. The message
    // therefore quotes "a.b", which is no valid name.
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.a.b", csv, &error));
    EXPECT_NE(error.find("\"a.b\" is not a member name"), std::string::npos) << error;
    EXPECT_FALSE(vr::ImportCsv(host_, "toolonglib.x", csv, &error));
    EXPECT_NE(error.find("\"toolonglib\" is not a library reference"), std::string::npos) << error;
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.hist#002", csv, &error));
    EXPECT_NE(error.find("generation"), std::string::npos) << error;

    EXPECT_FALSE(vr::ExportCsv(host_, "tlib.absent", Path("out.csv"), nullptr, &error));
    EXPECT_EQ(Cut(error), "cannot export tlib.absent to out.csv: data set TLIB.ABSENT does not exist");
    // The source is looked up before the output is created, so a misspelt name leaves no empty
    // file behind.
    EXPECT_FALSE(fs::exists(root_ / "out.csv"));
    EXPECT_FALSE(vr::ExportCsv(host_, "nope.x", Path("out.csv"), nullptr, &error));
    EXPECT_NE(error.find("library NOPE is not assigned"), std::string::npos) << error;
    EXPECT_FALSE(vr::DescribeDataSet(host_, "tlib.absent", stdout, &error));
    EXPECT_EQ(error, "cannot describe tlib.absent: data set TLIB.ABSENT does not exist");
    EXPECT_FALSE(vr::DescribeDataSet(host_, "bad-name.x", stdout, &error));
    EXPECT_NE(error.find("not a library reference"), std::string::npos) << error;
}

TEST_F(VrDataTest, CsvErrorsNameFileLineAndColumn) {
    // An empty file points at 1:1, where the header should have been. The long field has 32768
    // bytes, one more than allowed.
    const std::pair<std::string, std::string> cases[] = {
        {"", "in.csv:1:1: no header row"},
        {"A,B\n1,2\n3,4,5\n", "in.csv:3:5: expected 2 fields as in the header, found 3"},
        {"A\n\"x\n", "in.csv:2:1: a quoted field that is not closed"},
        {"A\n" + std::string(32768, 'x') + "\n", "in.csv:2:1: a field longer than 32767 bytes"},
    };
    for (const auto& [csv, message] : cases) {
        const std::string error = ImportError("tlib.bad", csv);
        // Compares only the beginning, so text that follows the expected message does not matter.
        EXPECT_EQ(error.substr(0, message.size()), message) << error;
    }
    EXPECT_FALSE(fs::exists(root_ / "lib" / "bad.vhd"));
}

// Header cells that are not variable names become ones; a NOTE lists each
// change, and the import goes on.
TEST_F(VrDataTest, HeaderCellsBecomeVariableNames) {
    // names holds the stored names, in upper case. The NOTE shows the new name in the header's own
    // case, so the two differ for "b-c": B_C is stored and b_c is shown.
    struct Case {
        std::string header;
        std::vector<std::string> names;
        std::string changes;  // the NOTE's list, empty: no NOTE
    };
    // How names are made: blanks at the ends go, a character that cannot stand in a name becomes
    // one underscore however many bytes it has, a leading digit gets an underscore before it, and
    // an empty cell becomes VAR with its column number. Names are cut to 32 characters. Duplicates
    // are found without regard to case and get _2, _3 and so on, cutting the name to make room: 30
    // letters and _2. A change of case alone is not reported.
    const Case cases[] = {
        {"A,1B", {"A", "_1B"}, "\"1B\" -> _1B"},
        {"A,,C", {"A", "VAR2", "C"}, "\"\" -> VAR2"},
        {"A,\"B \"", {"A", "B"}, "\"B \" -> B"},
        {"A, B", {"A", "B"}, "\" B\" -> B"},
        {"A,b-c", {"A", "B_C"}, "\"b-c\" -> b_c"},
        {"City Name,x,X,x", {"CITY_NAME", "X", "X_2", "X_3"}, "\"City Name\" -> City_Name, \"X\" -> X_2, \"x\" -> x_3"},
        {std::string(33, 'V'), {std::string(32, 'V')}, "\"" + std::string(33, 'V') + "\" -> " + std::string(32, 'V')},
        {std::string(32, 'W') + "," + std::string(32, 'W'), {std::string(32, 'W'), std::string(30, 'W') + "_2"},
         "\"" + std::string(32, 'W') + "\" -> " + std::string(30, 'W') + "_2"},
        {"Gr\xC3\xB6\xC3\x9F" "e,\xCE\xB1", {"GR__E", "_"}, "\"Gr\xC3\xB6\xC3\x9F" "e\" -> Gr__e, \"\xCE\xB1\" -> _"},
        {"name,age", {"NAME", "AGE"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::vector<std::string> notes;
        std::string error;
        // A header without rows is enough. The target names its library, so the note about WORK
        // for one-part targets cannot get into the list.
        ASSERT_TRUE(vr::ImportCsv(host_, "tlib.named", WriteCsv("in.csv", c.header + "\n"), {}, &notes, &error))
            << error;
        ds::MemberFile f;
        Open(Path("lib"), "NAMED", &f);
        std::vector<std::string> names;
        for (const ds::Variable& v : f.variables()) names.push_back(v.name);
        EXPECT_EQ(names, c.names);
        if (c.changes.empty()) {
            EXPECT_TRUE(notes.empty());
        } else {
            // All changes of one header are gathered in a single note, so the size is 1 even for
            // three renamed columns.
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(Cut(notes[0]), "NOTE: in.csv: header names made variable names (column \"header\" -> name): " +
                                         c.changes + ".");
        }
    }
}

TEST(VrData, LeadingZerosMakeACode) {
    // A code has a zero directly followed by another digit, after an optional sign. One zero
    // before a point, an exponent or the end is an ordinary number.
    const std::pair<const char*, bool> cases[] = {
        {"007", true}, {"00", true}, {"-01", true}, {"+012.5", true}, {"0", false}, {"0.5", false},
        {"-0", false}, {"0e3", false}, {"10", false}, {".", false},   {"", false},
    };
    for (const auto& [text, zeros] : cases) EXPECT_EQ(vr::KeepsLeadingZeros(text), zeros) << text;
}

// "007" is a code: its column is character; "." stays a missing value of a
// numeric column.
TEST_F(VrDataTest, CodesWithLeadingZerosAreCharacterAndDotIsMissing) {
    // One code decides for its whole column, so 120 below 007 becomes text too. Quotes around a
    // value make no difference: the second column is character because of its zeros and not
    // because it was quoted.
    Import("tlib.codes", "zip,quoted,n,small\n007,\"007\",.,0\n120,\"12\",4,0.5\n");
    ds::MemberFile f;
    Open(Path("lib"), "CODES", &f);
    const auto& v = f.variables();
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].type, ds::VarType::kCharacter);
    EXPECT_EQ(v[1].type, ds::VarType::kCharacter);
    EXPECT_EQ(v[2].type, ds::VarType::kNumeric);
    EXPECT_EQ(v[3].type, ds::VarType::kNumeric);
    EXPECT_EQ(std::string(ds::MemberFile::Chars(f.Record(0), v[0])), "007");
    EXPECT_EQ(std::string(ds::MemberFile::Chars(f.Record(0), v[1])), "007");
    EXPECT_TRUE(IsMissing(ds::MemberFile::Number(f.Record(0), v[2])));
    EXPECT_EQ(ds::MemberFile::Number(f.Record(1), v[2]), 4);
}

TEST_F(VrDataTest, ColumnTypesByName) {
    vr::ImportOptions options;
    std::string error;
    // Types are read without regard to case and c is short for char. A column name may contain
    // blanks and is kept as typed, to be matched with the header later.
    ASSERT_TRUE(vr::ParseColumnTypes("id=char,Score=NUM,City Name=c", &options, &error)) << error;
    ASSERT_EQ(options.types.size(), 3u);
    EXPECT_EQ(options.types[2].first, "City Name");
    const std::string csv = WriteCsv("in.csv", "id,score,City Name\n1,007,Oslo\n2,.,Rome\n");
    ASSERT_TRUE(vr::ImportCsv(host_, "tlib.typed", csv, options, nullptr, &error)) << error;
    ds::MemberFile f;
    Open(Path("lib"), "TYPED", &f);
    const auto& v = f.variables();
    EXPECT_EQ(v[0].type, ds::VarType::kCharacter);
    // The values of id look like numbers, and without the option the column would be numeric. Here
    // 2 has to come back as text.
    EXPECT_EQ(std::string(ds::MemberFile::Chars(f.Record(1), v[0])), "2");
    EXPECT_EQ(v[1].type, ds::VarType::kNumeric);  // asked for: 007 is the number 7
    EXPECT_EQ(ds::MemberFile::Number(f.Record(0), v[1]), 7);
    EXPECT_TRUE(IsMissing(ds::MemberFile::Number(f.Record(1), v[1])));

    // A pair without an equals sign or without a name is refused, as are an unknown type and an
    // empty list. The message quotes the part at fault.
    const std::pair<const char*, const char*> bad[] = {
        {"id", "expected NAME=TYPE, found 'id'"},
        {"=num", "expected NAME=TYPE, found '=num'"},
        {"id=date", "unknown column type 'date' for id (known: char, num)"},
        {"", "expected NAME=TYPE,..."},
    };
    for (const auto& [text, message] : bad) {
        vr::ImportOptions o;
        EXPECT_FALSE(vr::ParseColumnTypes(text, &o, &error)) << text;
        EXPECT_EQ(error, message);
    }

    vr::ImportOptions numeric;
    // Written in lower case and with a blank, it still finds the header cell City Name.
    ASSERT_TRUE(vr::ParseColumnTypes("city name=num", &numeric, &error));
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.typed", csv, numeric, nullptr, &error));
    // A requested type is a demand and not a hint: the column does not fall back to character when
    // a value does not fit. The position is that of the value, column 7 of 1,007,Oslo, and the
    // column appears under the name made for it.
    EXPECT_EQ(Cut(error), "in.csv:2:7: column City_Name is numeric by the column types, but \"Oslo\" is not a number");
    vr::ImportOptions absent;
    ASSERT_TRUE(vr::ParseColumnTypes("nosuch=num", &absent, &error));
    // A type for a column the file does not have stops the import, so a misspelt name cannot go
    // unnoticed.
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.typed", csv, absent, nullptr, &error));
    EXPECT_EQ(Cut(error), "cannot import in.csv into tlib.typed: the column types name nosuch, which is not a column");
}

TEST_F(VrDataTest, AOnePartTargetIsNotedAsTemporary) {
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(vr::ImportCsv(host_, "tmp", WriteCsv("in.csv", "a\n1\n"), {}, &notes, &error)) << error;
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "NOTE: data set WORK.TMP is in WORK, which is removed when the run ends; name a library "
                        "(--lib NAME=DIR, then NAME.TMP) to keep it.");
    // Emptied first, so that the check below sees only what the second import adds. Its target
    // goes to the same place, but WORK is spelled out, so no note is given.
    notes.clear();
    ASSERT_TRUE(vr::ImportCsv(host_, "work.tmp", WriteCsv("in.csv", "a\n1\n"), {}, &notes, &error)) << error;
    EXPECT_TRUE(notes.empty());
}

TEST_F(VrDataTest, UnreadableFiles) {
    std::string error;
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.x", Path("missing.csv"), &error));
    EXPECT_EQ(Cut(error), "missing.csv: no such file");
    // A directory exists but cannot be read as a file, so it gets a message of its own, different
    // from the one for a missing file.
    EXPECT_FALSE(vr::ImportCsv(host_, "tlib.x", Path("lib"), &error));
    EXPECT_EQ(Cut(error), "lib: a directory, not a file");
    // Export into a directory that does not exist.
    Import("tlib.x", "A\n1\n");
    EXPECT_FALSE(vr::ExportCsv(host_, "tlib.x", Path("nodir/out.csv"), nullptr, &error));
    // The end of the message gives the reason for the failure and may differ between systems, so
    // only its beginning is compared.
    EXPECT_NE(Cut(error).find("cannot export tlib.x to nodir/out.csv: "), std::string::npos) << error;
}

TEST_F(VrDataTest, DataSetSizeIsBounded) {
    // One value of the longest length makes every observation that long:
    // the import refuses before it builds anything that large.
    std::string csv = "C\n" + std::string(vr::csv::kMaxFieldBytes, 'x') + "\n";
    // Enough rows to pass the limit by the smallest possible number. With 1024 MiB and 32767 bytes
    // per observation, 32769 observations fit, so 32770 are needed.
    const uint64_t rows = vr::kMaxDataSetBytes / vr::csv::kMaxFieldBytes + 1;
    // Starts at 1 because the long value is already the first row. The further rows take two bytes
    // each, so the text stays near 100 KB although the data set it describes would exceed a
    // gibibyte.
    for (uint64_t i = 1; i < rows; ++i) csv += "y\n";
    const std::string error = ImportError("tlib.huge", csv);
    EXPECT_NE(error.find("more than 1024 MiB"), std::string::npos) << error;
    // The refusal must also leave no member behind, complete or partial.
    EXPECT_FALSE(fs::exists(root_ / "lib" / "huge.vhd"));
}

}  // namespace

}  // namespace test_vr_csv
