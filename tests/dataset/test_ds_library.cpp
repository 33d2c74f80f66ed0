// LIBREF and LIBNAME against the stand-in host's libraries: real directories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frame/fn_args.h"
#include "frame/fn_catalog.h"
#include "host/core/vh_internal.h"
#include "tests/harness/vt_fault.h"
#include "tests/harness/vt_frame.h"

namespace test_ds_library {

namespace {

namespace fs = std::filesystem;
using namespace vak;
using vt::FaultLoop;
using vt::FaultRun;
using vt::Frame;
using vt::World;

std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Two library directories, one with a space and a non-ASCII letter.
class Dirs {
public:
    Dirs() {
        static int serial = 0;
        root_ = fs::temp_directory_path() /
                fs::path(u8"vak lib tést " + std::u8string(reinterpret_cast<const char8_t*>(
                                                  std::to_string(vh::ProcessId() * 1000 + ++serial).c_str())));
        fs::remove_all(root_);
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / fs::path(u8"b dïr"));
    }
    ~Dirs() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string A() const { return Utf8(root_ / "a"); }
    std::string B() const { return Utf8(root_ / fs::path(u8"b dïr")); }
    std::string Missing() const { return Utf8(root_ / "none"); }

private:
    fs::path root_;
};

class LibraryTest : public ::testing::Test {
protected:
    double Libref(const std::string& name) {
        Frame f(w.ctx());
        f.Char(name);
        double result = -99;
        EXPECT_EQ(FnLibref(f.get(), &result), kStatusOk);
        EXPECT_EQ(result, GetStatusBlock(w.ctx())->sysrc);
        return result;
    }
    // LIBNAME with the given arguments; nullptr stands for an omitted one.
    double Libname(std::initializer_list<const char*> args) {
        Frame f(w.ctx());
        for (const char* a : args) a ? f.Char(a) : f.Omit();
        double result = -99;
        EXPECT_EQ(FnLibname(f.get(), &result), kStatusOk);
        return result;
    }
    std::string Sysmsg() {
        std::string text(300, ' ');
        CharValue r{300, 0, text.data()};
        Frame f(w.ctx());
        FnSysmsg(f.get(), &r);
        return text.substr(0, static_cast<size_t>(r.length));
    }

    World w;
    Dirs dirs;
};

TEST_F(LibraryTest, AssignCheckAndClear) {
    EXPECT_EQ(Libname({"mylib", dirs.A().c_str()}), 0);
    EXPECT_EQ(w.host.LibraryPaths("MYLIB"), std::vector<std::string>{dirs.A()});
    EXPECT_EQ(Libref("mylib"), 0);
    EXPECT_EQ(Libref("MyLib   "), 0);
    EXPECT_EQ(Libref("  mylib"), 70006);  // leading blanks stay part of the name
    EXPECT_EQ(Libname({"mylib"}), 0);  // one argument clears
    EXPECT_TRUE(w.host.LibraryPaths("MYLIB").empty());
    EXPECT_EQ(Libref("mylib"), SysrcOf(static_cast<int32_t>(0x80403806u)));
    EXPECT_EQ(Sysmsg(), "Library reference MYLIB is not assigned.");
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(LibraryTest, LibnameArgumentForms) {
    const std::string a = dirs.A(), quoted = "'" + dirs.B() + "'", missing = dirs.Missing();
    const std::string list = "( '" + dirs.A() + "' \"" + dirs.B() + "\" )";
    struct Case {
        std::vector<const char*> args;
        int32_t status;    // what is recorded
        bool assigned;     // LIBX afterwards
    } cases[] = {
        {{"libx", a.c_str()}, 0, true},
        {{"libx", quoted.c_str()}, 0, true},
        {{"libx", a.c_str(), "vak"}, 0, true},
        {{"libx", a.c_str(), "  "}, 0, true},
        {{"libx", a.c_str(), nullptr, "access=readonly"}, 0, true},
        {{"libx", list.c_str()}, 0, true},
        {{"libx", a.c_str(), "other"}, static_cast<int32_t>(0x80003872u), false},
        {{"libx", missing.c_str()}, static_cast<int32_t>(0x80003870u), false},
        {{"libx", a.c_str(), "", "bogus=1"}, static_cast<int32_t>(0x80001017u), false},
        {{"work", a.c_str()}, static_cast<int32_t>(0x80003873u), false},
        {{"1abc", a.c_str()}, static_cast<int32_t>(0x80003871u), false},
        {{"libx", "   "}, static_cast<int32_t>(0x80403806u), false},  // clears what is not assigned
        {{"libx", nullptr}, static_cast<int32_t>(0x80403806u), false},
        {{"libx", "  ", "vak"}, static_cast<int32_t>(0x80003870u), false},  // an engine: assigns
        {{"librarytoolong", a.c_str()}, static_cast<int32_t>(0x8001F857u), false},
    };
    for (const Case& c : cases) {
        w.host.ClearLibrary("LIBX");
        Frame f(w.ctx());
        for (const char* arg : c.args) arg ? f.Char(arg) : f.Omit();
        double result = -99;
        ASSERT_EQ(FnLibname(f.get(), &result), kStatusOk);
        std::string shown = c.args.size() > 1 && c.args[1] ? c.args[1] : "-";
        EXPECT_EQ(result, SysrcOf(c.status)) << c.args[0] << " " << shown;
        EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, SysrcOf(c.status));
        EXPECT_EQ(!w.host.LibraryPaths("LIBX").empty(), c.assigned) << c.args[0] << " " << shown;
    }
    EXPECT_EQ(Libname({"libx", "'"}), SysrcOf(static_cast<int32_t>(0x80003870u)));
    EXPECT_EQ(Libname({"toolongname", a.c_str()}), 630087);
    EXPECT_EQ(Sysmsg(), "Library reference toolongname is longer than 8 characters.");
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(LibraryTest, MissingFirstArgument) {
    Frame f(w.ctx());
    f.Omit().Char(dirs.A());
    double result = -99;
    EXPECT_EQ(FnLibname(f.get(), &result), kStatusOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, SysrcOf(static_cast<int32_t>(0x8001C803u)));
}

TEST_F(LibraryTest, LibrefOfWorkAndOfLongNames) {
    EXPECT_EQ(Libref("work"), 0);
    EXPECT_TRUE(fs::is_directory(fs::path(std::u8string(w.host.WorkDirectory().begin(), w.host.WorkDirectory().end()))));
    ASSERT_EQ(Libname({"mylibrar", dirs.A().c_str()}), 0);
    w.host.log().Clear();
    EXPECT_EQ(Libref("mylibrary"), 0);  // the first 8 are tested
    ASSERT_EQ(w.host.log().entries().size(), 1u);
    EXPECT_EQ(w.host.log().entries()[0].group, 744);
    EXPECT_EQ(w.host.log().entries()[0].number, 221);
    EXPECT_EQ(w.host.log().entries()[0].args, (std::vector<std::string>{"LIBREF", "9", "mylibrary", "8"}));
}

TEST_F(LibraryTest, ConcatenationsAndVanishedDirectories) {
    std::string list = "('" + dirs.A() + "' '" + dirs.B() + "')";
    ASSERT_EQ(Libname({"both", list.c_str()}), 0);
    EXPECT_EQ(w.host.LibraryPaths("BOTH").size(), 2u);
    EXPECT_EQ(Libref("both"), 0);
    EXPECT_TRUE(w.host.trace().Count(48, 83) >= 1);

    ASSERT_EQ(Libname({"gone", dirs.B().c_str()}), 0);
    const std::string b = dirs.B();
    fs::remove_all(fs::path(std::u8string(b.begin(), b.end())));
    EXPECT_EQ(Libref("gone"), SysrcOf(static_cast<int32_t>(0x80003870u)));
    EXPECT_NE(Sysmsg().find(dirs.B()), std::string::npos);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST_F(LibraryTest, PathsLoseTrailingBlanksOnly) {
    const std::string a = dirs.A(), b = dirs.B();
    struct Case {
        std::string path;  // as a blank-padded variable holds it
        std::vector<std::string> assigned;
    } cases[] = {
        {a + "          ", {a}},
        {"'" + b + "'      ", {b}},
        {"'" + b + "   '", {b}},
        {"( '" + a + "'  '" + b + "  ' )      ", {a, b}},
        {" " + a, {}},  // a leading blank is part of the path
    };
    for (const Case& c : cases) {
        w.host.ClearLibrary("PADDED");
        Frame f(w.ctx());
        f.Char("padded").Char(c.path);
        double result = -99;
        ASSERT_EQ(FnLibname(f.get(), &result), kStatusOk);
        EXPECT_EQ(result, c.assigned.empty() ? SysrcOf(static_cast<int32_t>(0x80003870u)) : 0) << c.path;
        EXPECT_EQ(w.host.LibraryPaths("PADDED"), c.assigned) << c.path;
    }
    EXPECT_EQ(w.host.AssignLibrary("direct", {a + "   "}), 0);
    EXPECT_EQ(w.host.LibraryPaths("DIRECT"), std::vector<std::string>{a});
}

std::string Pathname(World& w, const std::string& name) {
    Frame f(w.ctx());
    f.Char(name);
    std::string text(600, '#');
    CharValue r{600, 0, text.data()};
    EXPECT_EQ(FnPathname(f.get(), &r), kStatusOk);
    return text.substr(0, static_cast<size_t>(std::max<int64_t>(r.length, 0)));
}

TEST_F(LibraryTest, PathnameOfAConcatenationListsItsPathsAsLibnameTakesThem) {
    const std::string list = "('" + dirs.A() + "' '" + dirs.B() + "')";
    ASSERT_EQ(Libname({"both", ("  " + list + "  ").c_str()}), 0);
    const std::string shown = Pathname(w, "both");
    EXPECT_EQ(shown, list);
    EXPECT_EQ(GetStatusBlock(w.ctx())->sysrc, 0);
    ASSERT_EQ(Libname({"again", shown.c_str()}), 0);
    EXPECT_EQ(w.host.LibraryPaths("AGAIN"), w.host.LibraryPaths("BOTH"));
    // A quote inside a path is doubled, so the list still reads back.
    const std::string a = dirs.A();
    const fs::path quoted = fs::path(std::u8string(a.begin(), a.end())) / "it's";
    fs::create_directory(quoted);
    ASSERT_EQ(w.host.AssignLibrary("q", {Utf8(quoted), dirs.B()}), 0);
    ASSERT_EQ(Libname({"qagain", Pathname(w, "q").c_str()}), 0);
    EXPECT_EQ(w.host.LibraryPaths("QAGAIN"), w.host.LibraryPaths("Q"));
    EXPECT_EQ(Pathname(w, "again").find("it''s"), std::string::npos);
    EXPECT_NE(Pathname(w, "q").find("it''s"), std::string::npos);
    EXPECT_TRUE(w.host.OpenHandles().empty());
}

TEST(PathnameFaults, AConcatenation) {
    Dirs dirs;
    std::string shown;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            ASSERT_EQ(w.host.AssignLibrary("BOTH", {dirs.A(), dirs.B()}), 0);
            GetStatusBlock(w.ctx());
        })
        .Operation([&](World& w) { shown = Pathname(w, "both"); })
        .Check([&](World& w, const FaultRun& run) {
            vt::ExpectNoHostErrors(w, run);
            vt::ExpectNoHandleOpen(w, run);
            if (run.completed && GetStatusBlock(w.ctx())->sysrc == 0) {
                EXPECT_EQ(shown, "('" + dirs.A() + "' '" + dirs.B() + "')") << run.Describe();
            }
        });
    loop.EachAllocation();
    loop.EachEntryCalled(vh::kStatusUnexpected);
}

// Under the fault loop: whatever fails, the result is the recorded outcome,
// nothing stays open and nothing stays allocated.
TEST(LibraryFaults, EachAllocationAndEntry) {
    Dirs dirs;
    const std::string list = "('" + dirs.A() + "' '" + dirs.B() + "')";
    struct Call {
        const char* label;
        bool libref;
        std::vector<std::string> args;
    } calls[] = {
        {"LIBREF single", true, {"mine"}},
        {"LIBREF concatenation", true, {"both"}},
        {"LIBREF unassigned", true, {"nolib"}},
        {"LIBNAME assign with options", false, {"newlib", dirs.A(), "vak", "access=readonly"}},
        {"LIBNAME assign a blank-padded list", false, {"newlib", list + "      "}},
        {"LIBNAME clear", false, {"mine"}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.label);
        double result = 0;
        FaultLoop loop;
        loop.Prepare([&](World& w) {
                ASSERT_EQ(w.host.AssignLibrary("MINE", {dirs.A()}), 0);
                ASSERT_EQ(w.host.AssignLibrary("BOTH", {dirs.A(), dirs.B()}), 0);
                GetStatusBlock(w.ctx());
            })
            .Operation([&](World& w) {
                Frame f(w.ctx());
                for (const std::string& a : c.args) f.Char(a);
                result = -99;
                ASSERT_EQ(c.libref ? FnLibref(f.get(), &result) : FnLibname(f.get(), &result), kStatusOk);
            })
            .Check([&](World& w, const FaultRun& run) {
                vt::ExpectNoHostErrors(w, run);
                // A library whose close fails is the host's to clean up.
                if (!(run.injected && run.vector == 48 && run.entry == 72)) vt::ExpectNoHandleOpen(w, run);
                vt::ExpectOnlyKeptBlocks(w, run, {});
                ASSERT_TRUE(run.completed);
                EXPECT_EQ(result, GetStatusBlock(w.ctx())->sysrc);
                if (!run.injected) {
                    EXPECT_EQ(result, c.args[0] == "nolib" ? 70006 : 0);
                }
            });
        loop.Everything(vh::kStatusUnexpected);
    }
}

}  // namespace

}  // namespace test_ds_library
