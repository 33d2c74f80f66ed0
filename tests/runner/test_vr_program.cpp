// test_vr_program.cpp - vakrun as a user meets it: bad programs and bad
// command lines, and programs that run in both caller kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/os/vh_os.h"
#include "runner/vr_cli.h"
#include "runner/vr_data.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace test_vr_program {

namespace fs = std::filesystem;

namespace {

// Keeps program output and messages apart in two strings. Each call adds one newline, so a test
// can compare a whole run with a single literal, and an extra or repeated line makes the
// comparison fail.
class StringConsole final : public vr::Console {
public:
    void Out(std::string_view line) override { out.append(line).append("\n"); }
    void Log(std::string_view line) override { log.append(line).append("\n"); }
    std::string out, log;
};

// Runs vakrun inside the test process through vr::Main. Every test gets its own directory for
// programs, data and libraries, and the outcome of the latest run stays in console_ until the next
// one replaces it.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process in the name: other builds' tests may run at the same time.
        dir_ = fs::temp_directory_path() /
               ("vr_program_" + std::string(info->name()) + "_" + std::to_string(vh::os::ProcessId()));
        // A process id can come round again, and a run that died would have left its directory
        // behind, so old content is cleared before the directory is made.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps "\r\n" and raw bytes as given, on which the tests of columns and line ends
    // depend. The temporary stream closes at the end of its statement, so the file is complete
    // before its path is returned. An existing file of that name is replaced, and a name such as
    // "dir/a.txt" needs its directory to exist already.
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    // Takes the arguments without a program name and returns the exit status. vr::Main wants a C
    // stream for standard input, so the input text goes through stdin.txt; by default that file is
    // empty.
    int Run(std::vector<std::string> args, const std::string& input = {}) {
        // A fresh console for each run: expectations on out and log must stand before the next Run
        // or RunText, which discards them.
        console_ = StringConsole{};
        const std::string stdinPath = Write("stdin.txt", input);
        std::FILE* in = std::fopen(stdinPath.c_str(), "rb");
        const int status = vr::Main(args, console_, in, stdout);
        std::fclose(in);
        return status;
    }
    // Puts the program's path after the extra options. It reuses p.vak, so a second call in the
    // same test overwrites the first program.
    int RunText(const std::string& program, std::vector<std::string> extra = {}) {
        extra.push_back(Write("p.vak", program));
        return Run(extra);
    }

    // A file that can't be opened reads as an empty string, so comparing with non-empty content
    // also shows that the file exists.
    static std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    StringConsole console_;
};

// Each bad program: nothing runs (no PUT output), the message names the
// place and what was expected, and the exit status is 1.
struct BadProgram {
    // Starts with put 'x' as a marker: if any statement ran before the error was found, an "x"
    // would show up in the output.
    const char* text;
    const char* where;    // ":LINE:COLUMN:"
    const char* message;  // a part of the message
};

// Columns count from 1. The marker "put 'x'; " fills columns 1 to 9, so the statement under test
// starts at column 10, and in "x = SYSRC(1,2,3);" the function name is at 14. Something absent at
// the end of the text is reported one past the last byte: "put 'x'; x = 1" has 14 bytes and gives
// 15. An unclosed comment or literal is reported where it opens. An empty message checks the place
// alone.
const BadProgram kBadPrograms[] = {
    {"put 'x'; x = SYSRC(1,2,3,4,5,6,7);", ":1:14:", "SYSRC takes no arguments, found 7"},
    {"put 'x'; x = SYSRC(1,2,3);", ":1:14:", "SYSRC takes no arguments, found 3"},
    {"put 'x'; x = CLOSE();", ":1:14:", "CLOSE needs 1 argument, found 0"},
    {"put 'x'; x = FGET(1);", ":1:14:", "FGET needs 2 or 3 arguments, found 1"},
    {"put 'x'; x = CLOSE(1abc);", ":1:20:", "expected a blank or an operator after the number 1"},
    {"put 'x'; x y = SYSRC();", ":1:12:", "expected '=' after the variable name 'x', found 'y'"},
    {"put 'x'; x = 'abc;", ":1:14:", "unterminated character literal"},
    {"put 'x'; x = \"abc;\n", ":1:14:", "unterminated"},
    {"put 'x'; x = SYSRC() +;", ":1:23:", "expected an operand"},
    {"put 'x'; SYSRC();", ":1:15:", "expected '=' after 'SYSRC' (a function's result must be assigned"},
    {"put 'x'; call fetch(1);", ":1:15:", "CALL needs a routine; FETCH is a function"},
    {"put 'x'; x = set(1);", ":1:14:", "SET is a routine"},
    {"put 'x'; x = nosuch(1);", ":1:14:", "unknown function 'NOSUCH'"},
    {"put 'x'; x = fget(1, 2);", ":1:14:", "argument 2 of FGET must be character, found a numeric value"},
    {"put 'x'; x = open(1);", ":1:14:", "argument 1 of OPEN must be character"},
    {"put 'x'; x = substr(1, 1);", ":1:14:", "argument 1 of SUBSTR must be character"},
    {"put 'x'; do i = 1 to 3; put i;", ":1:31:", "expected END for the DO at line 1 column 10"},
    {"put 'x'; end;", ":1:10:", "END without a matching DO"},
    {"put 'x'; if 1 then put 'a'; else put 'b'; else put 'c';", ":1:43:", "ELSE without a matching IF"},
    {"put 'x'; if 1 put 'a';", ":1:15:", "expected THEN"},
    {"put 'x'; if 'a' then put 'a';", ":1:10:", "the IF condition must be numeric, found a character expression"},
    {"put 'x'; x = 1 put x;", ":1:16:", "expected ';' after the assigned expression, found 'put'"},
    {"put 'x'; x = 1", ":1:15:", "expected ';'"},
    {"put 'x'; length a $ 0;", ":1:21:", "a character length must be from 1 to 32767"},
    {"put 'x'; length a;", ":1:18:", "expected a length"},
    {"put 'x'; length a .;", ":1:19:", "expected '$' or a length after 'a', found '.'"},
    {"put 'x'; a = 1; length a $ 4;", ":1:24:", "LENGTH of A must come before its first use"},
    {"put 'x'; length a $ 4; length a $ 4;", ":1:31:", "A is declared twice in LENGTH"},
    {"put 'x'; a = 1; a = 'x';", ":1:17:", "type mismatch: A is numeric, the value is character"},
    {"put 'x'; and = 1;", ":1:10:", "AND is an operator"},
    {"put 'x'; /* not closed", ":1:10:", "comment not closed"},
    {"put 'x'; * comment without end", ":1:10:", "comment statement not ended"},
    {"put 'x'; put 1;", ":1:14:", "expected a variable, a quoted text or ';' in PUT"},
    {"put 'x'; do while x < 1; end;", ":1:19:", "expected '(' after WHILE"},
    {"put 'x'; do i = 1 3; end;", ":1:19:", "expected TO"},
    {"put 'x'; x = 1 + 'a';", ":1:16:", "type mismatch"},
    {"put 'x'; x = 1;\n  y = ((1);", ":2:11:", "expected ')'"},
    {"put 'x'; ~ = 1;", ":1:10:", "expected a statement"},
    {"put 'x'; x = 1; \x01", ":1:17:", ""},
    {"put 'x'; then = 1; then put 'x';", ":1:20:", "THEN without IF"},
};

TEST_F(Runner, BadProgramsStopBeforeAnythingRuns) {
    for (const BadProgram& c : kBadPrograms) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RunText(c.text), vr::kExitProgramError);
        EXPECT_EQ(console_.out, "");
        // The place is checked by itself first, so a failure shows whether the position or the
        // wording is off. The second check needs both side by side in one message.
        EXPECT_NE(console_.log.find(c.where), std::string::npos) << console_.log;
        EXPECT_NE(console_.log.find(std::string(c.where) + " error: " + c.message), std::string::npos)
            << console_.log;
    }
}

// Names that merely begin with a keyword, such as putx, are variables, and a keyword followed by
// '=' is one too: put = 2 assigns, while the later Put, in another case, is the statement.
TEST_F(Runner, KeywordsAreWholeWordsAndAssignmentsWin) {
    EXPECT_EQ(RunText("streamcount = SYSRC(); put = 2; putx = 3; Put streamcount= put= putx=;"), 0);
    EXPECT_EQ(console_.out, "streamcount=0 put=2 putx=3\n");
    // Pins the operator rules. Power binds tighter than the leading minus, so -2 ** 2 is -(2 ** 2)
    // = -4, and subtraction groups from the left, so 10 - 4 - 3 is 3 and not 9.
    EXPECT_EQ(RunText("x = SYSRC() + 1; y = -2 ** 2; z = 10 - 4 - 3; put x y z;"), 0);
    EXPECT_EQ(console_.out, "1 -4 3\n");
}

// The byte order mark must be skipped before the first name, and "\r\n" must count as blank space.
// The block comment spans two lines and is followed directly by a comment statement, which runs to
// its semicolon with quotes inside it.
TEST_F(Runner, ByteOrderMarkCommentsAndLineEnds) {
    EXPECT_EQ(RunText("\xEF\xBB\xBFx = 1;\r\n/* two\r\nlines */ * a 'quoted' comment;\r\nput x=;\r\n"), 0);
    EXPECT_EQ(console_.out, "x=1\n");
}

// The index ends one step past the bound: 1, 4, 7 are printed and i is left at 10. WHILE tests
// before the body and takes n from 0 to 2. UNTIL tests after it, so until (1) still runs once, and
// n goes on from 2 to 5. STOP ends the program before the last PUT.
TEST_F(Runner, ControlFlow) {
    EXPECT_EQ(RunText("do i = 1 to 7 by 3; put i; end; put i=;"
                      "do j = 3 to 1 by -1; put j; end;"
                      "n = 0; do while (n < 2); n = n + 1; end; put n=;"
                      "do until (n >= 5); n = n + 1; end; put n=;"
                      "do until (1); put 'once'; end;"
                      "if n = 5 then do; put 'five'; end; else put 'other';"
                      "if n = 4 then put 'four'; else if n = 5 then put 'five again';"
                      "stop; put 'never';"),
              0);
    EXPECT_EQ(console_.out, "1\n4\n7\ni=10\n3\n2\n1\nn=2\nn=5\nonce\nfive\nfive again\n");
}

// Loop bounds are checked when the loop starts, not when the program is read. So "a" is already
// printed here, unlike with the bad programs above, though the exit status is the same.
TEST_F(Runner, LoopControlErrorsStopTheProgram) {
    EXPECT_EQ(RunText("put 'a'; do i = 1 to 3 by 0; end; put 'b';"), vr::kExitProgramError);
    EXPECT_EQ(console_.out, "a\n");
    EXPECT_NE(console_.log.find(":1:10: error: the DO loop's step is 0"), std::string::npos);
    EXPECT_EQ(RunText("do i = . to 3; end;"), vr::kExitProgramError);
    EXPECT_NE(console_.log.find("the DO loop's start is missing"), std::string::npos);
}

// s is 10 wide, holding "  ab" and trailing blanks. TRIM drops the trailing blanks, while LEFT
// moves the leading ones to the end and keeps the width, giving "ab" and eight blanks before the
// bar. LENGTH ignores trailing blanks, hence 4, but gives 1 for an all-blank text. CATS strips
// each argument and writes the missing number as ".", giving a1.5.b.
TEST_F(Runner, BuiltinsAndValues) {
    EXPECT_EQ(RunText("length s $ 10; s = '  ab  '; t = trim(s) || '|'; l = left(s) || '|';"
                      "u = upcase('aBc'); n = length(s); m = length('   '); b = substr('hello', 2, 3);"
                      "e = substr('hello', 4); c = cats(' a ', 1.5, ., 'b '); big = 1e15; third = 1/3;"
                      "miss = .; put t l u n m b e c big third miss;"),
              0);
    EXPECT_EQ(console_.out, "  ab| ab        | ABC 4 1 ell lo a1.5.b 1E15 0.3333333333 .\n");
    // Position 5 lies beyond the three characters of 'abc'. That is a note naming the argument and
    // the call's place, and the run still ends with status 0.
    EXPECT_EQ(RunText("x = substr('abc', 5);"), 0);
    EXPECT_NE(console_.log.find("NOTE: Invalid argument 2 to function SUBSTR at line 1 column 5."),
              std::string::npos);
}

// X is read twice but noted once; comparing the whole log proves it. An uninitialized number is
// missing, and missing + 1 stays missing, so both variables print as ".".
TEST_F(Runner, UninitializedVariablesAreNamedOnce) {
    EXPECT_EQ(RunText("y = x + 1; z = x; put y= z=;"), 0);
    EXPECT_EQ(console_.log, "NOTE: Variable X is uninitialized.\n");
    EXPECT_EQ(console_.out, "y=. z=.\n");
}

TEST_F(Runner, CallsReportWhatAHostReports) {
    // A rejected argument is a note; so is a failure the program sees
    // through the result and SYSRC, and the exit status stays 0.
    EXPECT_EQ(RunText("length w $ 5; x = fget(99, w); put 'after';"), 0);
    EXPECT_EQ(console_.out, "after\n");
    EXPECT_NE(console_.log.find("NOTE: Invalid argument 1 to function FGET at line 1 column 19."),
              std::string::npos)
        << console_.log;
    // A failed OPEN returns 0 and leaves its text for SYSMSG, so the program and the log give the
    // same reason.
    EXPECT_EQ(RunText("dsid = open('nolib.nodata'); msg = sysmsg(); put dsid= msg=;"), 0);
    EXPECT_EQ(console_.out, "dsid=0 msg=Library reference NOLIB is not assigned.\n");
    EXPECT_EQ(console_.log, "NOTE: OPEN at line 1 column 8: Library reference NOLIB is not assigned.\n");
}

// CALL SET ties the data set's columns to program variables of the same names, so each FETCH that
// returns 0 has filled name and age. A blank fref makes FILENAME generate a name and store it in
// the variable, which is why fref is declared 8 wide; the later call with one argument blanks it
// again. Each FREAD brings in one record, and FGET hands out its words until it returns non-zero.
TEST_F(Runner, SetFetchAndFilesInBothCallerKinds) {
    const std::string lib = (dir_ / "lib").string();
    fs::create_directories(lib);
    Write("class.csv", "name,age\nAlfred,14\nAlice,13.5\n");
    Write("words.txt", "alpha beta\ngamma\n");
    // The path goes into a quoted literal with forward slashes, so the program text has the same
    // form on each platform.
    const std::string program = Write("both.vak",
                                      "length name $ 8 age 8 fref $ 8 word $ 12;\n"
                                      "dsid = open('s.class'); call set(dsid);\n"
                                      "do while (fetch(dsid) = 0); put name= age=; end;\n"
                                      "rc = close(dsid);\n"
                                      "fref = ' '; rc = filename(fref, '" +
                                          (dir_ / "words.txt").generic_string() +
                                          "'); put rc= fref=;\n"
                                          "fid = fopen(fref);\n"
                                          "do while (fread(fid) = 0); do while (fget(fid, word) = 0); put word; end; end;\n"
                                          "rc = fclose(fid); rc = filename(fref); put fref=;\n");
    const std::string csv = (dir_ / "class.csv").string();
    // The empty string stands for the default caller kind and adds no argument; "--named" selects
    // the other. Both must give the same output and an empty log. The second pass imports into the
    // same library, so the import also has to cope with a data set that is already there.
    for (const char* kind : {"", "--named"}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> args = {"--lib", "s=" + lib, "--import-csv", "s.class=" + csv, program};
        if (*kind) args.insert(args.begin(), kind);
        EXPECT_EQ(Run(args), 0) << console_.log;
        EXPECT_EQ(console_.out,
                  "name=Alfred age=14\nname=Alice age=13.5\nrc=0 fref=#LN00001\nalpha\nbeta\ngamma\nfref=\n");
        EXPECT_EQ(console_.log, "");
    }
}

// The program declares NAME but does not mention AGE, so in the default caller kind SET has no
// variable to fill. FETCH then returns 10005 and SYSMSG names the variable.
// OutcomeRuleInBothCallerKinds shows that the named kind differs here.
TEST_F(Runner, SetNeedsTheStepVariablesDeclared) {
    const std::string lib = (dir_ / "lib").string();
    fs::create_directories(lib);
    Write("class.csv", "name,age\nAlfred,14\n");
    EXPECT_EQ(Run({"--lib", "s=" + lib, "--import-csv", "s.class=" + (dir_ / "class.csv").string(),
                   Write("p.vak", "length name $ 8; dsid = open('s.class'); call set(dsid); rc = fetch(dsid);"
                                  "m = sysmsg(); put rc= m=; rc = close(dsid);")}),
              0);
    EXPECT_EQ(console_.out, "rc=10005 m=DATA step variable AGE not defined.\n");
    EXPECT_EQ(console_.log, "NOTE: FETCH at line 1 column 63: DATA step variable AGE not defined.\n");
}

// The program itself is valid and ends with 0, so a usage status can come only from the option or
// setting under test.
TEST_F(Runner, StartUpOptionsAndSettings) {
    const std::string p = Write("p.vak", "rc = sysrc();");
    // Covers text, numbers out of range, an empty value, an unknown name and an option without
    // '='. 2147483648 is one more than the largest signed 32-bit integer.
    for (const char* bad : {"RNGSEED=abc", "RNGSEED=1e30", "RNGSEED=2147483648", "RNGSEED=", "YEARCUTOFF=99",
                            "NOSUCH=1", "RNGSEED"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run({"--option", bad, p}), vr::kExitUsage);
        EXPECT_NE(console_.log.find("vakrun: "), std::string::npos);
    }
    for (const char* bad : {"OSENV.VAK_RNG_MESSAGES=lots", "OSENV.VAK_RNG_NOTE_LIMIT=x", "OSENV.VAK_RNG_METHOD=",
                            "kwbug.RNGSEED=1.5", "key with blank=1", "=1", "novalue"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run({"--setting", bad, p}), vr::kExitUsage);
        EXPECT_NE(console_.log.find("vakrun: "), std::string::npos);
    }
    // A key that vakrun does not know is accepted with any text as its value, blanks included,
    // while the known keys above have their values checked at start-up.
    EXPECT_EQ(Run({"--setting", "OSENV.VAK_RNG_MESSAGES=notes", "--setting", "MY.KEY=any thing", p}), 0);
    // A negative seed is allowed, and the option's value may follow as its own argument or after
    // '='.
    EXPECT_EQ(Run({"--option", "RNGSEED=-7", "--option=YEARCUTOFF=1950", p}), 0) << console_.log;
    // A method name that isn't known gets through start-up, unlike the empty one above: the run
    // warns, uses another method and still ends with 0. A known name, in lower case here, leaves
    // the log empty.
    EXPECT_EQ(Run({"--setting", "OSENV.VAK_RNG_METHOD=nosuch", p}), 0);
    EXPECT_EQ(console_.log,
              "WARNING: the task's random stream reports status 0x8C7FE80B (The random number method is not "
              "known.); the method asked for is 'nosuch'; the method in use is MTHYBRID.\n");
    EXPECT_EQ(Run({"--setting", "OSENV.VAK_RNG_METHOD=threefry", p}), 0);
    EXPECT_EQ(console_.log, "");
}

// Help and version end with 0 and print through Out, while mistakes go to Log with the usage
// status. A file or directory that cannot be used counts as a usage error, not as a program error.
TEST_F(Runner, CommandLine) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(console_.out.find("usage: vakrun"), std::string::npos);
    EXPECT_EQ(Run({"-h"}), 0);
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_NE(console_.out.find("vakrun (vakfnlib) "), std::string::npos);
    EXPECT_EQ(Run({}), vr::kExitUsage);
    EXPECT_EQ(Run({"--bogus"}), vr::kExitUsage);
    EXPECT_NE(console_.log.find("unknown option '--bogus'"), std::string::npos);
    EXPECT_EQ(Run({"--lib"}), vr::kExitUsage);
    EXPECT_EQ(Run({"--named=1", "x"}), vr::kExitUsage);
    EXPECT_EQ(Run({dir_.string()}), vr::kExitUsage);
    EXPECT_NE(console_.log.find("is a directory"), std::string::npos);
    EXPECT_EQ(Run({(dir_ / "missing.vak").string()}), vr::kExitUsage);
    EXPECT_EQ(Run({"--lib", "s=" + (dir_ / "nodir").string(), Write("p.vak", "x=1;")}), vr::kExitUsage);
    // The directory exists here, so it is the library name that is refused.
    EXPECT_EQ(Run({"--lib", "toolongname=" + dir_.string(), Write("p.vak", "x=1;")}), vr::kExitUsage);
    // Standard input, and several programs in order.
    EXPECT_EQ(Run({"-", Write("b.vak", "put 'b';")}, "put 'a';"), 0);
    // The order on the command line decides the order of running: "-" comes first, so the text
    // from standard input prints before b.vak does.
    EXPECT_EQ(console_.out, "a\nb\n");
    // Standard input can be read once, so naming it twice is refused.
    EXPECT_EQ(Run({"-", "-"}), vr::kExitUsage);
    // A bad second program stops the first from running too.
    EXPECT_EQ(Run({Write("a.vak", "put 'a';"), Write("b.vak", "put;x")}), vr::kExitProgramError);
    // Empty output shows that every program is checked before the first one starts.
    EXPECT_EQ(console_.out, "");
}

TEST_F(Runner, ProgramAndLineLimits) {
    // One byte over the limit. A file that is too large is a usage error, while a line that is too
    // long, below, is an error in the program and has a place.
    EXPECT_EQ(RunText(std::string(vr::kMaxProgramBytes + 1, ' ')), vr::kExitUsage);
    EXPECT_NE(console_.log.find("larger than 1048576 bytes"), std::string::npos);
    EXPECT_EQ(RunText("x = 1;\n" + std::string(vr::kMaxLineBytes + 1, ' ') + "\n"), vr::kExitProgramError);
    EXPECT_NE(console_.log.find(":2:32768: error: line longer than 32767 bytes"), std::string::npos);
    EXPECT_EQ(RunText(std::string(100, 'x') + " = 1;"), vr::kExitProgramError);
    // Deep nesting is an error, not a crash.
    std::string deep;
    // A hundred nested IFs take 1000 bytes, far below the line limit, so it is the depth that is
    // refused. The same holds for the 1000 parentheses further down, which take about 2000 bytes.
    for (int i = 0; i < 100; ++i) deep += "if 1 then ";
    EXPECT_EQ(RunText(deep + "x = 1;"), vr::kExitProgramError);
    EXPECT_NE(console_.log.find("nested too deeply"), std::string::npos);
    EXPECT_EQ(RunText("x = " + std::string(1000, '(') + "1" + std::string(1000, ')') + ";"), vr::kExitProgramError);
}

// A heading with a blank can't be a variable name, so "Zip Code" becomes Zip_Code and the log says
// so. The value 007 is taken as character, which keeps its zeros. An import name without a library
// goes to WORK, so "c" is opened as work.c.
TEST_F(Runner, CsvImportOptionsOnTheCommandLine) {
    const std::string csv = Write("c.csv", "Zip Code,n\n007,1\n");
    const std::string p = Write("p.vak", "length zip_code $ 3 n 8; d = open('work.c'); call set(d); rc = fetch(d); put zip_code n;");
    EXPECT_EQ(Run({"--import-csv", "c=" + csv, p}), 0);
    EXPECT_EQ(console_.out, "007 1\n");
    EXPECT_NE(console_.log.find("\"Zip Code\" -> Zip_Code"), std::string::npos) << console_.log;
    EXPECT_NE(console_.log.find("NOTE: data set WORK.C is in WORK"), std::string::npos) << console_.log;

    // --describe is enough without a program. The --csv-types option comes before the import it
    // belongs to; after the last import, as in the next run, it has nothing to apply to and is
    // refused instead of being ignored.
    EXPECT_EQ(Run({"--csv-types", "n=char", "--import-csv", "work.c=" + csv, "--describe", "work.c"}), 0);
    EXPECT_EQ(Run({"--import-csv", "work.c=" + csv, "--csv-types", "n=char", p}), vr::kExitUsage);
    EXPECT_EQ(console_.log,
              "vakrun: --csv-types applies to the --import-csv after it, and none follows\n"
              "Try 'vakrun --help' for more information.\n");
    EXPECT_EQ(Run({"--csv-types", "n=text", "--import-csv", "work.c=" + csv}), vr::kExitUsage);
    EXPECT_NE(console_.log.find("unknown column type 'text' for n"), std::string::npos) << console_.log;
}

// The text contains no assignment to age, but FETCH fills it through SET, so it must not be noted.
// Naming it in PUT is enough to define it, without LENGTH. zz is neither assigned nor a column, so
// it gets the one note, which shows that the check isn't simply turned off by SET.
TEST_F(Runner, VariablesThatSetFillsAreNotUninitialized) {
    const std::string lib = (dir_ / "lib").string();
    fs::create_directories(lib);
    const std::string csv = Write("c.csv", "age\n14\n");
    const std::string p = Write("p.vak", "d = open('s.c'); call set(d); rc = fetch(d); y = zz; put age; rc = close(d);");
    for (const char* kind : {"", "--named"}) {
        SCOPED_TRACE(kind);
        std::vector<std::string> args = {"--lib", "s=" + lib, "--import-csv", "s.c=" + csv, p};
        if (*kind) args.insert(args.begin(), kind);
        EXPECT_EQ(Run(args), 0);
        EXPECT_EQ(console_.out, "14\n");
        EXPECT_EQ(console_.log, "NOTE: Variable ZZ is uninitialized.\n");
    }
}

TEST_F(Runner, UpcaseKeepsUtf8TextAndItsByteLength) {
    // Each pair has equal byte lengths. The sharp s stays as it is: its single capital letter
    // takes three bytes in UTF-8 against two. The lone \xC3 must pass through without taking the
    // closing quote with it. Literals are split before a letter such as e, because a hex escape
    // would otherwise read it as another digit.
    const std::pair<const char*, const char*> cases[] = {
        {"abc xyz 09", "ABC XYZ 09"},
        {"\xC3\xA9t\xC3\xA9 \xC3\xBF \xC2\xB5", "\xC3\x89T\xC3\x89 \xC5\xB8 \xCE\x9C"},    // été ÿ µ
        {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                                          // ß stays
        {"\xC4\x81\xC4\xBC\xC5\xBE\xC5\x91", "\xC4\x80\xC4\xBB\xC5\xBD\xC5\x90"},          // āļžő
        {"\xCF\x89\xCF\x82\xCE\xAC\xCF\x8D", "\xCE\xA9\xCE\xA3\xCE\x86\xCE\x8E"},          // ωςάύ
        {"\xD0\xB6\xD1\x91\xD1\x8F", "\xD0\x96\xD0\x81\xD0\xAF"},                          // жёя
        {"\xE6\x97\xA5 \xC3", "\xE6\x97\xA5 \xC3"},                                        // 日, a cut sequence
    };
    for (const auto& [in, up] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(RunText(std::string("x = upcase('") + in + "'); put x;"), 0);
        EXPECT_EQ(console_.out, std::string(up) + "\n");
    }
    // A fixed-width variable holds the same bytes after as before.
    EXPECT_EQ(RunText("length s $ 3; s = '\xC3\xA9" "a\xC3\xA9'; s = upcase(s); put s;"), 0);
    EXPECT_EQ(console_.out, "\xC3\x89" "A\n");
}

TEST_F(Runner, LibraryPathsGiveTheSystemsReason) {
    const std::string p = Write("p.vak", "x = 1;");
    EXPECT_EQ(Run({"--lib", "l=" + (dir_ / "nonexist").string(), p}), vr::kExitUsage);
    // The POSIX wording is compared in full. With a backslash path just the path and the colon are
    // checked, since that system words its reason differently.
    EXPECT_TRUE(console_.log.find("/nonexist: No such file or directory\n") != std::string::npos ||
                console_.log.find("\\nonexist: ") != std::string::npos)
        << console_.log;
    // The program file serves as a path that exists but is not a directory.
    EXPECT_EQ(Run({"--lib", "l=" + p, p}), vr::kExitUsage);
    EXPECT_NE(console_.log.find("p.vak: not a directory\n"), std::string::npos) << console_.log;
#if !defined(_WIN32)
    // One path component of 5036 characters is beyond what common POSIX file systems take, so the
    // system's own message for that case must come through.
    EXPECT_EQ(Run({"--lib", "l=" + std::string(5036, 'a'), p}), vr::kExitUsage);
    EXPECT_NE(console_.log.find(": File name too long\n"), std::string::npos) << console_.log;
#endif
}

// n has exactly 12 digits and fits. big and pi both lose digits in the first row, but just the
// first of them, big, is noted, and the note is not repeated for pi.
TEST_F(Runner, NamedEnvironmentNotesTheFirstRoundedNumber) {
    const std::string csv = Write("r.csv", "n,big,pi\n123456789012,123456789012345678,3.14159265358979\n7,8,9\n");
    const std::string p = Write("p.vak",
                                "length n 8 big 8 pi 8; d = open('work.r'); call set(d);\n"
                                "do while (fetch(d) = 0); put n big pi; end; rc = close(d);");
    EXPECT_EQ(Run({"--named", "--import-csv", "work.r=" + csv, p}), 0);
    EXPECT_EQ(console_.out, "123456789012 1.2345679E17 3.1415926536\n7 8 9\n");
    EXPECT_EQ(console_.log,
              "NOTE: FETCH at line 2 column 11 gave big the number 1.2345679E17: in the named-variable environment "
              "SET hands numbers over as text of 12 characters, so numbers that need more digits arrive rounded.\n");
    // The compiled data step binds the numbers themselves: nothing rounds.
    EXPECT_EQ(Run({"--import-csv", "work.r=" + csv, p}), 0);
    // The printed text is the same in both kinds, because PUT also shows these numbers in at most
    // 12 characters. The empty log is what tells the two runs apart.
    EXPECT_EQ(console_.out, "123456789012 1.2345679E17 3.1415926536\n7 8 9\n");
    EXPECT_EQ(console_.log, "");
}

// The outcome rule: what a program can see through the result and SYSRC is
// a NOTE naming the function and the place, once per call site, and leaves
// the exit status alone; an ERROR line in the log and exit status 1 go
// together.
struct Outcome {
    // Shown when a case fails, and also compared in the test below to pick out the one case where
    // the caller kinds differ; change both together.
    const char* name;
    const char* program;
    const char* log;  // the first log line the call gives
    int status;
};

TEST_F(Runner, OutcomeRuleInBothCallerKinds) {
    const std::string lib = (dir_ / "lib").string();
    fs::create_directories(lib);
    Write("class.csv", "name,city\nAda,Oslo\n");
    const Outcome cases[] = {
        {"open of a missing member", "d = open('s.nosuch'); put d;",
         "NOTE: OPEN at line 1 column 5: The member does not exist.", 0},
        {"varnum of an absent name", "d = open('s.class'); v = varnum(d, 'x'); put v;",
         "NOTE: VARNUM at line 1 column 26: Variable X is not in data set S.CLASS.", 0},
        {"fetch with an undeclared variable",
         "length name $ 8; d = open('s.class'); call set(d); rc = fetch(d); put rc;",
         "NOTE: FETCH at line 1 column 57: DATA step variable CITY not defined.", 0},
        {"close twice", "d = open('s.class'); rc = close(d); rc = close(d); put rc;",
         "NOTE: CLOSE at line 1 column 42: Invalid identifier.", 0},
        {"a program error", "do i = 1 to 2 by 0; end;", "p.vak:1:1: error: the DO loop's step is 0", 1},
    };
    for (const char* kind : {"", "--named"}) {
        for (const Outcome& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + kind);
            std::vector<std::string> args = {"--lib", "s=" + lib, "--import-csv",
                                             "s.class=" + (dir_ / "class.csv").string(), Write("p.vak", c.program)};
            if (*kind) args.insert(args.begin(), kind);
            EXPECT_EQ(Run(args), c.status) << console_.log;
            // Here FETCH succeeds, so the first note the default kind gives does not appear. The
            // program leaves the data set open, and that note must be the whole log.
            if (*kind && std::string(c.name) == "fetch with an undeclared variable") {
                // The named environment assigns every value by name: nothing is missing.
                EXPECT_EQ(console_.log, "NOTE: The data set S.CLASS was still open at the end of the step and has been closed.\n");
                continue;
            }
            // Just the first line is compared, since programs that leave a data set open add a
            // closing note after it. Matching the end of the line allows for the test directory's
            // path in front of p.vak in the program error.
            const std::string first = console_.log.substr(0, console_.log.find('\n'));
            EXPECT_TRUE(first.ends_with(c.log)) << first;
        }
    }
}

// The first failure is noted when it happens, and the total of 3 follows as a second line. Later
// failures at the same place add no lines of their own, so a long loop can't flood the log.
TEST_F(Runner, OutcomesAtOneCallSiteAreNotedOnceAndCounted) {
    EXPECT_EQ(RunText("do i = 1 to 3; rc = close(99); end;"), 0);
    EXPECT_EQ(console_.log,
              "NOTE: CLOSE at line 1 column 21: Invalid identifier.\n"
              "NOTE: CLOSE at line 1 column 21: 3 such outcomes in this step (the first is shown above).\n");
}

// What a step leaves open is closed when it ends, however it ends: output
// reaches the disk as at a good close, and a NOTE names each file, directory
// and data set, newest first (files before data sets).
struct LeftOpen {
    const char* name;
    const char* program;                              // opens and writes, closes nothing
    std::vector<std::pair<const char*, const char*>> after;  // file under the test directory, its content
    std::vector<const char*> notes;                   // "F:name" file, "D:name" directory, or a data set line
};

// One way for a step to end. The test combines each of these with each LeftOpen program and both
// caller kinds, 10 x 3 x 2 = 60 runs.
struct StepEnd {
    const char* name;
    const char* text;  // appended on a line of its own
    int status;
    const char* error;  // the log line before the notes ("" none)
};

TEST_F(Runner, WhatAStepLeavesOpenIsClosedAndNamed) {
    // The existing text files start as "one" and "two", so the content afterwards shows what each
    // mode did: O replaces, A adds at the end, U rewrites the record just read, and W with FAPPEND
    // adds a record. In the last case the data set is opened first and the directory last, and the
    // notes come in the reverse order.
    const LeftOpen programs[] = {
        {"input", "f = fopen('in', 'i'); rc = fread(f);", {{"in.txt", "one\ntwo\n"}}, {"F:in.txt"}},
        {"output over a file", "f = fopen('out', 'o'); rc = fput(f, 'new'); rc = fwrite(f);",
         {{"out.txt", "new\n"}}, {"F:out.txt"}},
        {"append", "f = fopen('app', 'a'); rc = fput(f, 'three'); rc = fwrite(f);",
         {{"app.txt", "one\ntwo\nthree\n"}}, {"F:app.txt"}},
        {"append to a new file", "f = fopen('fresh', 'a'); rc = fput(f, 'first'); rc = fwrite(f);",
         {{"fresh.txt", "first\n"}}, {"F:fresh.txt"}},
        {"update", "f = fopen('upd', 'u'); rc = fread(f); rc = fput(f, 'ONE'); rc = fwrite(f);",
         {{"upd.txt", "ONE\ntwo\n"}}, {"F:upd.txt"}},
        {"mode W", "f = fopen('w', 'w'); rc = fput(f, 'three'); rc = fappend(f);",
         {{"w.txt", "one\ntwo\nthree\n"}}, {"F:w.txt"}},
        {"directory", "d = dopen('dir'); n = dnum(d);", {{"dir/a.txt", "a\n"}}, {"D:dir"}},
        {"member of a directory", "d = dopen('dir'); m = mopen(d, 'm.txt', 'o'); rc = fput(m, 'member'); rc = fwrite(m);",
         {{"dir/m.txt", "member\n"}}, {"F:dir/m.txt", "D:dir"}},
        {"data set", "d = open('s.class'); rc = fetchobs(d, 1);", {},
         {"NOTE: The data set S.CLASS was still open at the end of the step and has been closed."}},
        {"all at once",
         "d = open('s.class'); i = fopen('in', 'i'); rc = fread(i);"
         "o = fopen('out', 'o'); rc = fput(o, 'new'); rc = fwrite(o);"
         "a = fopen('app', 'a'); rc = fput(a, 'three'); rc = fwrite(a);"
         "u = fopen('upd', 'u'); rc = fread(u); rc = fput(u, 'ONE'); rc = fwrite(u);"
         "w = fopen('w', 'w'); rc = fput(w, 'three'); rc = fappend(w); dd = dopen('dir');",
         {{"out.txt", "new\n"}, {"app.txt", "one\ntwo\nthree\n"}, {"upd.txt", "ONE\ntwo\n"}, {"w.txt", "one\ntwo\nthree\n"}},
         {"D:dir", "F:w.txt", "F:upd.txt", "F:app.txt", "F:out.txt", "F:in.txt",
          "NOTE: The data set S.CLASS was still open at the end of the step and has been closed."}},
    };
    const StepEnd ends[] = {
        {"the end", "", 0, ""},
        {"stop", "stop; put 'never';", 0, ""},
        {"a runtime error", "do i = 1 to 2 by 0; end; put 'never';", vr::kExitProgramError,
         ":2:1: error: the DO loop's step is 0"},
    };
    const std::string lib = (dir_ / "lib").string();
    // Builds the path in the form the notes use: absolute, without "." or ".." parts and with the
    // platform's own separators. It works on the text alone and does not need the file to exist.
    const auto full = [&](const std::string& name) {
        return fs::absolute(dir_ / name).lexically_normal().make_preferred().string();
    };
    for (const char* kind : {"", "--named"}) {
        for (const LeftOpen& p : programs) {
            for (const StepEnd& e : ends) {
                SCOPED_TRACE(std::string(p.name) + ", ended by " + e.name + " " + kind);
                // Every combination starts from the same files, because the run before has changed
                // them and made fresh.txt and dir/m.txt. The library lies inside this directory,
                // so it has to be made again as well.
                fs::remove_all(dir_);
                fs::create_directories(dir_ / "dir");
                fs::create_directories(lib);
                Write("dir/a.txt", "a\n");
                for (const char* f : {"in.txt", "out.txt", "app.txt", "upd.txt", "w.txt"}) Write(f, "one\ntwo\n");
                Write("class.csv", "name\nAda\n");
                std::vector<std::string> args = {"--lib", "s=" + lib, "--import-csv", "s.class=" + (dir_ / "class.csv").string()};
                // "fresh" gets a file reference but no file, so that append has to create it.
                for (const char* f : {"in", "out", "app", "fresh", "upd", "w"})
                    args.push_back("--fileref=" + std::string(f) + "=" + (dir_ / (std::string(f) + ".txt")).string());
                args.push_back("--fileref=dir=" + (dir_ / "dir").string());
                if (*kind) args.push_back(kind);
                // The program must stay the last argument: the expected error line below takes its
                // path from args.back().
                args.push_back(Write("p.vak", std::string(p.program) + "\n" + e.text + "\n"));

                EXPECT_EQ(Run(args), e.status) << console_.log;
                EXPECT_EQ(console_.out, "");
                std::string log;
                // A runtime error is logged before anything is closed, so its line comes ahead of
                // the closing notes.
                if (*e.error) log = args.back() + e.error + "\n";
                for (const std::string_view n : p.notes) {
                    if (n.starts_with("F:"))
                        log += "NOTE: The file " + full(std::string(n.substr(2))) + " was still open at the end of the step and has been closed.\n";
                    else if (n.starts_with("D:"))
                        log += "NOTE: The directory " + full(std::string(n.substr(2))) + " was still open at the end of the step and has been closed.\n";
                    else
                        log += std::string(n) + "\n";
                }
                // Comparing the whole log checks the order of the notes and that nothing is
                // reported twice or in addition.
                EXPECT_EQ(console_.log, log);
                for (const auto& [file, content] : p.after) EXPECT_EQ(ReadFile(dir_ / file), content) << file;
                // Nothing beside the files: no writer's temporary left behind.
                for (const fs::path& d : {dir_, dir_ / "dir"})
                    for (const auto& entry : fs::directory_iterator(d))
                        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
            }
        }
    }
}

#if !defined(_WIN32)
// Output the system refuses, on a full device and over a file size limit,
// closed by FCLOSE or by the end of the step: one ERROR line naming the file
// and the system's message, exit status 1 in both caller kinds, the program
// still runs to its end, and a replaced target keeps its old content.
struct RefusedOutput {
    const char* name;
    bool limited;        // under a file size limit of 16 KiB, the target a regular file
    std::string program;
    std::vector<std::string> lines;  // in the log, in this order ("<P>": the target's path)
};

TEST_F(Runner, RefusedOutputIsAnErrorAndLeavesTheTargetAsItWas) {
    // 3000 records of 40 characters and a line end make 123000 bytes, well over the 16384-byte
    // limit. With this much data the refusal shows up in FWRITE, inside the loop; with a single
    // record it is not seen until the file is closed.
    const std::string lots =
        "do i = 1 to 3000; rc = fput(f, '0123456789012345678901234567890123456789'); rc = fwrite(f); end;\n";
    const std::string closeDevice = "File /dev/full cannot be written: No space left on device.";
    const RefusedOutput cases[] = {
        {"one record appended, closed", false, "f = fopen('t', 'a'); rc = fput(f, 'x'); rc = fwrite(f);\nrc = fclose(f);\n",
         {"ERROR: <P>: No space left on device", "NOTE: FCLOSE at line 2 column 6: " + closeDevice}},
        {"one record in mode O, left open", false, "f = fopen('t', 'o'); rc = fput(f, 'x'); rc = fwrite(f);\n",
         {"ERROR: <P>: No space left on device",
          "NOTE: The file <P> was still open at the end of the step and has been closed."}},
        {"many records appended, closed", false, "f = fopen('t', 'a');\n" + lots + "rc = fclose(f);\n",
         {"ERROR: <P>: No space left on device", "NOTE: FWRITE at line 2 column 82: " + closeDevice}},
        {"mode O over the limit, closed", true, "f = fopen('t', 'o');\n" + lots + "rc = fclose(f);\n",
         {"ERROR: <P>: File too large", "NOTE: FWRITE at line 2 column 82: File <P> cannot be written: File too large.",
          "NOTE: FCLOSE at line 3 column 6: File <P> was not written: File too large."}},
        {"mode O over the limit, left open", true, "f = fopen('t', 'o');\n" + lots,
         {"ERROR: <P>: File too large", "NOTE: FWRITE at line 2 column 82: File <P> cannot be written: File too large.",
          "NOTE: The file <P> was still open at the end of the step and has been closed."}},
    };
    const std::string target = (dir_ / "target.txt").string();
    for (const char* kind : {"", "--named"}) {
        for (const RefusedOutput& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + kind);
            // Cases without the limit write to the full device and leave target.txt alone; its
            // content is checked after them all the same.
            const std::string path = c.limited ? target : "/dev/full";
            Write("target.txt", "old content\n");
            // The closing put 'end' shows that a refused write does not stop the program, even
            // though the exit status becomes 1.
            std::vector<std::string> args = {"--fileref", "t=" + path, Write("p.vak", c.program + "put 'end';\n")};
            if (*kind) args.insert(args.begin(), kind);

            struct rlimit saved {};
            ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
            // Going over the file size limit raises SIGXFSZ, which by default ends the process.
            // With the signal ignored, the write fails with "File too large" instead, and that is
            // the message under test.
            void (*signal)(int) = std::signal(SIGXFSZ, SIG_IGN);
            if (c.limited) {
                struct rlimit limit = saved;
                // Lowers just the soft limit. The hard limit stays, so the saved value can be put
                // back without special rights.
                limit.rlim_cur = 16384;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            }
            const int status = Run(args);
            // The limit holds for the whole process, so it is lifted right after the run, before
            // any expectation reports or writes something.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, signal);

            EXPECT_EQ(status, vr::kExitProgramError) << console_.log;
            EXPECT_EQ(console_.out, "end\n");
            std::vector<std::string> log;
            for (size_t at = 0, end; (end = console_.log.find('\n', at)) != std::string::npos; at = end + 1)
                log.push_back(console_.log.substr(at, end - at));
            // Many FWRITE calls fail in the long cases, yet the file gets a single ERROR line.
            EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("ERROR"); }), 1)
                << console_.log;
            // The search for each line starts where the previous one was found, so the order
            // counts while other lines may stand between them.
            auto from = log.begin();
            for (std::string line : c.lines) {
                for (size_t at; (at = line.find("<P>")) != std::string::npos;) line.replace(at, 3, path);
                from = std::find(from, log.end(), line);
                EXPECT_NE(from, log.end()) << line << "\nin\n" << console_.log;
            }
            // In mode O the old content must survive a write that fails partway, so the target
            // can't be replaced until the new output is complete.
            EXPECT_EQ(ReadFile(target), "old content\n");
            for (const auto& entry : fs::directory_iterator(dir_))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }
}
#endif

#if !defined(_WIN32)
// The first run accepts any status that isn't negative and requires an FWRITE note. Whether its
// log has an ERROR line then fixes the status expected of the second run, which makes the same
// file calls without the PUTs.
TEST_F(Runner, AFailedWriteIsAnErrorAndTheExitStatusSaysSo) {
    // A file on a full device: the calls' outcomes are notes; whatever the
    // host reports as an ERROR makes the exit status 1, and only that.
    EXPECT_GE(RunText("f = fopen('full', 'a'); do i = 1 to 3000; rc = fput(f, '0123456789012345678901234567890123456789'); rc = fwrite(f); end;"
                      "put rc; rc = fclose(f); put rc;",
                      {"--fileref", "full=/dev/full"}),
              0);
    EXPECT_NE(console_.log.find("NOTE: FWRITE at line 1 column "), std::string::npos) << console_.log;
    const bool error = console_.log.find("ERROR:") != std::string::npos;
    EXPECT_EQ(RunText("f = fopen('full', 'a'); do i = 1 to 3000; rc = fput(f, '0123456789012345678901234567890123456789'); rc = fwrite(f); end;"
                      "rc = fclose(f);",
                      {"--fileref", "full=/dev/full"}),
              error ? vr::kExitProgramError : 0);

    // Standard output on a full device: the lines are lost, so the run fails.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    vr::FileConsole console(full, stderr);
    std::FILE* in = std::fopen(Write("stdin.txt", "").c_str(), "rb");
    const int status = vr::Main({Write("p.vak", "put 'lost';")}, console, in, full);
    std::fclose(in);
    std::fclose(full);
    // The program is correct and its PUT ran, so the status comes from the lost output alone.
    EXPECT_EQ(status, vr::kExitProgramError);
    // Read after the stream is closed: the console keeps the reason itself.
    EXPECT_NE(console.OutputError(), "");
}
#endif

}  // namespace

}  // namespace test_vr_program
