// Member names as programs write them, and where the host's name parser
// puts their parts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "contract/vc_dataset.h"
#include "host/core/vh_host.h"
#include "host/dataset/vh_names.h"

namespace vh_names_test {

namespace {

using vh::names::NameError;
using vh::names::ParsedName;
using vh::names::ParseName;

// Unquoted parts are folded to upper case and blanks around the whole name are dropped. A quoted
// part followed by N, in either case, keeps its own case and blanks, and a doubled quote inside it
// stands for one, so 'O''Brien'n gives the single part O'Brien.
TEST(Names, Parts) {
    struct Case {
        const char* text;
        std::vector<std::string> parts;
    } cases[] = {
        {"class", {"CLASS"}},
        {"  work.class  ", {"WORK", "CLASS"}},
        {"Lib.Cat.Entry", {"LIB", "CAT", "ENTRY"}},
        {"l.c.e.program", {"L", "C", "E", "PROGRAM"}},
        {"_x1.'my data'n", {"_X1", "my data"}},
        {"lib.\"it's\"N", {"LIB", "it's"}},
        {"'O''Brien'n", {"O'Brien"}},
        {"a234567890123456789012345678901b", {"A234567890123456789012345678901B"}},
        {"librarylonger.x", {"LIBRARYLONGER", "X"}},  // the caller limits references to 8
    };
    for (const Case& c : cases) {
        ParsedName name;
        NameError error;
        ASSERT_TRUE(ParseName(c.text, &name, &error)) << c.text << ": " << error.message;
        EXPECT_EQ(name.parts, c.parts) << c.text;
        EXPECT_FALSE(name.physical);
    }
}

TEST(Names, PhysicalNames) {
    // Without a trailing N a quoted text is a path. The second text shows that double quotes serve
    // as well, that blanks outside them are skipped, and that blanks, backslashes and parentheses
    // inside are taken as they are.
    for (const char* text : {"'/data/x/class.vhd'", " \"C:\\dir (1)\\a b.vhd\" "}) {
        ParsedName name;
        NameError error;
        ASSERT_TRUE(ParseName(text, &name, &error)) << text;
        EXPECT_TRUE(name.physical);
        EXPECT_TRUE(name.parts.empty());
    }
    ParsedName name;
    NameError error;
    ASSERT_TRUE(ParseName("'it''s.vhd'", &name, &error));
    EXPECT_EQ(name.path, "it's.vhd");
}

// Offsets count from zero. In a.b.c.d.e the dot at 7 announces a fifth part, so the error sits
// there; a name that is too long is reported at its first character, and a quoted part without its
// N at the opening quote.
TEST(Names, Errors) {
    struct Case {
        const char* text;
        size_t offset;
        const char* message;
    } cases[] = {
        {"", 0, "expected a name"},
        {"   ", 3, "expected a name"},
        {"1abc", 0, "expected a name"},
        {"lib.", 4, "expected a name after '.'"},
        {".mem", 0, "expected a name"},
        {"lib..mem", 4, "expected a name"},
        {"lib . mem", 3, "expected '.' between"},
        {"a.b.c.d.e", 7, "at most 4 parts"},
        {"lib.mem(x)", 7, "expected '.' between"},
        {"a2345678901234567890123456789012b", 0, "at most 32 characters"},
        {"lib.'unterminated", 4, "unterminated"},
        {"lib.'path'", 4, "expected N after a quoted name"},
        {"''n", 0, "1 to 32 characters"},
        {"''", 0, "empty physical name"},
        {"'x'n.", 5, "expected a name after '.'"},
    };
    for (const Case& c : cases) {
        ParsedName name;
        NameError error;
        EXPECT_FALSE(ParseName(c.text, &name, &error)) << c.text;
        EXPECT_EQ(error.offset, c.offset) << c.text;
        EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << ": " << error.message;
    }
}

// The entry: where the parts land for two and four buffers, and physical
// names as a library of their directory.
using ParseFn = int32_t (*)(int32_t, const char*, int32_t, int32_t*, int32_t, vak::NamePart*, vak::NamePart*,
                            vak::NamePart*, vak::NamePart*);

// A part of length zero yields an empty string without its text pointer being read, so unused
// buffers compare like filled ones.
std::string Text(const vak::NamePart& p) { return p.length > 0 ? std::string(p.text, static_cast<size_t>(p.length)) : ""; }

TEST(Names, TheHostEntryPlacesParts) {
    vh::Host host;
    auto parse = reinterpret_cast<ParseFn>(host.Entry(39, 182));
    struct Case {
        const char* text;
        int32_t buffers;
        int32_t count;
        std::vector<std::string> want;  // each buffer's text
    } cases[] = {
        {"class", 2, 1, {"WORK", "CLASS"}},  // a one-part name means WORK
        {"work.class", 2, 2, {"WORK", "CLASS"}},
        {"class", 4, 1, {"", "", "CLASS", ""}},
        {"lib.mem", 4, 2, {"", "", "LIB", "MEM"}},
        {"lib.cat.ent", 4, 3, {"LIB", "CAT", "ENT", ""}},
        {"lib.cat.ent.type", 4, 4, {"LIB", "CAT", "ENT", "TYPE"}},
    };
    for (const Case& c : cases) {
        vak::NamePart parts[4] = {};
        int32_t count = -1;
        ASSERT_EQ(parse(4, c.text, static_cast<int32_t>(std::strlen(c.text)), &count, c.buffers, &parts[0], &parts[1],
                        c.buffers == 4 ? &parts[2] : nullptr, c.buffers == 4 ? &parts[3] : nullptr),
                  0)
            << c.text;
        // The count is of the parts written in the text, not of the buffers filled: class with two
        // buffers gives 1 although WORK is filled in as well.
        EXPECT_EQ(count, c.count);
        // With four buffers a name of one or two parts starts at the third, so lib.mem leaves the
        // first two empty; three parts or more start at the first.
        for (size_t k = 0; k < c.want.size(); ++k) EXPECT_EQ(Text(parts[k]), c.want[k]) << c.text << " " << k;
    }
    vak::NamePart parts[4] = {};
    int32_t count = -1;
    // The count still holds -1 here, so the 0 checked next proves that the refusal itself sets it.
    EXPECT_NE(parse(4, "a.b.c", 5, &count, 2, &parts[0], &parts[1], nullptr, nullptr), 0);  // too many for two
    EXPECT_EQ(count, 0);
    EXPECT_NE(parse(4, "a..b", 4, &count, 2, &parts[0], &parts[1], nullptr, nullptr), 0);
    // The insert is passed in by hand. Column 3 is one more than offset 2, where the second dot of
    // a..b stands.
    EXPECT_EQ(vh::Host::StatusText(static_cast<int32_t>(0x80003874u), {"expected a name at column 3"}),
              "Invalid name: expected a name at column 3.");
    // A name the program got wrong is told through the status and adds nothing to the host's own
    // error list.
    EXPECT_TRUE(host.errors().empty());

    // A physical name: its directory becomes a library of its own, reused.
    const std::string dir = host.WorkDirectory();
    const std::string quoted = "'" + dir + "/Class.vhd'";
    // The test never creates Class.vhd; it is the directory that has to exist, as the last call
    // shows with one that does not.
    ASSERT_EQ(parse(4, quoted.c_str(), static_cast<int32_t>(quoted.size()), &count, 2, &parts[0], &parts[1], nullptr,
                    nullptr),
              0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Text(parts[1]), "CLASS");
    const std::string lib = Text(parts[0]);
    // The host makes up the library name, so just its prefix is checked, and the whole name is
    // kept to compare with the second parse.
    EXPECT_EQ(lib.rfind("_PH", 0), 0u);
    EXPECT_EQ(host.LibraryPaths(lib), std::vector<std::string>{dir});
    ASSERT_EQ(parse(4, quoted.c_str(), static_cast<int32_t>(quoted.size()), &count, 2, &parts[0], &parts[1], nullptr,
                    nullptr),
              0);
    EXPECT_EQ(Text(parts[0]), lib);
    const std::string nodir = "'/no/such/dir/x.vhd'";
    EXPECT_NE(parse(4, nodir.c_str(), static_cast<int32_t>(nodir.size()), &count, 2, &parts[0], &parts[1], nullptr,
                    nullptr),
              0);
}

}  // namespace

}  // namespace vh_names_test
