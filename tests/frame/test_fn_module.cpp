// The load-time surface of the real library, read byte for byte as a host
// reads it: image information, version block, module descriptor, catalogue,
// provider and implementation table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "host/core/vh_host.h"

namespace test_fn_module {

namespace {

// Copies the bytes out instead of casting the pointer, so neither the alignment of the offset nor
// the aliasing rules matter. T must be trivially copyable.
template <class T>
T At(const uint8_t* base, size_t offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

// The offset holds a pointer to the text, not the text itself.
const char* TextAt(const uint8_t* base, size_t offset) { return At<const char*>(base, offset); }

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// True when the text is exactly n characters long and has no blank or control character. The
// length is checked first, which keeps the loop inside the string.
bool Printable(const char* text, size_t n) {
    if (std::strlen(text) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] < 0x21 || text[i] > 0x7E) return false;
    return true;
}

// Loads the real library and attaches it to a host of its own. A failed assertion in SetUp keeps
// the test body from running, so image is valid in each test. The host is declared before the
// module and so outlives it on destruction.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << module.error();
        ASSERT_TRUE(module.Attach(host));
        image = module.image();
    }
    vh::Host host;
    vh::Module module;
    const uint8_t* image = nullptr;
};

TEST_F(ModuleTest, ImageInformationBlock) {
    // The length is given because the label is 22 characters followed by two NULs, and the NULs
    // are part of what is compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), 24),
              std::string("VAK_Image_Information=\0\0", 24));
    EXPECT_EQ(At<uint32_t>(image, 24), 0xB0BDEBEDu);
    EXPECT_EQ(At<uint32_t>(image, 28), 8u);

    std::string version(reinterpret_cast<const char*>(image + 32));
    // Must be fatal: a longer text would leave no room for the terminator, and 6 - version.size()
    // below would wrap round to a huge length.
    ASSERT_LT(version.size(), 6u);
    EXPECT_FALSE(version.empty());
    EXPECT_TRUE(AllZero(image + 32 + version.size(), 6 - version.size()));

    std::string release(reinterpret_cast<const char*>(image + 38));
    ASSERT_LT(release.size(), 20u);
    EXPECT_TRUE(AllZero(image + 38 + release.size(), 20 - release.size()));

    std::string date(reinterpret_cast<const char*>(image + 58));
    // The form is "Mmm dd yyyy", 11 characters, and a one-digit day has a blank at index 4. The
    // assertion guards the indexing that follows.
    ASSERT_EQ(date.size(), 11u) << date;
    EXPECT_NE(std::string(kMonths).find(date.substr(0, 3)), std::string::npos) << date;
    EXPECT_TRUE(date[3] == ' ' && date[6] == ' ' && (date[4] == ' ' || IsDigit(date[4])) &&
                IsDigit(date[5]))
        << date;
    for (int i = 7; i < 11; ++i) EXPECT_TRUE(IsDigit(date[i])) << date;
    EXPECT_EQ(image[58 + 11], 0);

    EXPECT_TRUE(AllZero(image + 70, 18));
    // The block points into itself at offset 112, so the pointer must already hold the address at
    // which the library was loaded.
    EXPECT_EQ(At<const uint8_t*>(image, 88), image + 112);
    EXPECT_GT(std::strlen(TextAt(image, 96)), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 104), 8), std::string("001\0\0\0\0\0", 8));
    // One pointer followed by a null. Together they fill the 16 bytes up to the version block at
    // 128.
    EXPECT_NE(At<const void*>(image, 112), nullptr);
    EXPECT_EQ(At<const void*>(image, 120), nullptr);
    // The version block takes 208 bytes from offset 128, so these 16 bytes follow directly after
    // its end at 336.
    EXPECT_TRUE(AllZero(image + 336, 16));

    // Version word 0 is the release text of the image block.
    EXPECT_EQ(std::string(TextAt(image, 128)), release);
}

TEST_F(ModuleTest, VersionBlockTexts) {
    const uint8_t* v = image + 128;
    // Word k sits at byte 8 * k and is read as a pointer to text. Word 3 must not go through this
    // helper, because it holds a number of seconds.
    auto word = [&](int k) { return TextAt(v, 8 * k); };
    EXPECT_GT(std::strlen(word(1)), 0u);
    EXPECT_STREQ(word(2), "");
    EXPECT_STREQ(word(4), "base");
    EXPECT_TRUE(Printable(word(5), 8));
    EXPECT_STREQ(word(6), "fnc");
    EXPECT_TRUE(Printable(word(7), 19));
    EXPECT_STREQ(word(8), "");
    EXPECT_STREQ(word(9), "version");
    EXPECT_STREQ(word(10), "::");
    EXPECT_STREQ(word(11), "");
    EXPECT_TRUE(Printable(word(13), 45));
    EXPECT_EQ(std::strlen(word(15)), 5u);

    // The label is 26 characters and the blanks are 39, so 65 bytes are text. The remaining 31 of
    // the 96 bytes must be zero.
    const std::string hotfix = "VAK_VERSION_HOTFIX_NUMBER=" + std::string(39, ' ');
    EXPECT_EQ(std::string(word(12)), hotfix);
    EXPECT_TRUE(AllZero(reinterpret_cast<const uint8_t*>(word(12)) + hotfix.size(), 96 - hotfix.size()));
    EXPECT_EQ(std::string(word(14)), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
    // Words 17 to 25 are unused and zero. With them the block has 26 words, or 208 bytes.
    EXPECT_TRUE(AllZero(v + 17 * 8, 9 * 8));
}

// Word 3 (seconds) and word 16 (text) describe the same instant.
TEST_F(ModuleTest, BuildTimeTextMatchesSeconds) {
    const uint8_t* v = image + 128;
    // Word 3 is at byte 24 and holds the seconds themselves, not a pointer.
    int64_t seconds = At<int64_t>(v, 24);
    std::string text = TextAt(v, 16 * 8);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#if defined(_WIN32)
    // The Windows function takes the result first and the time second, the reverse of gmtime_r.
    // Both give UTC, which the text names, so the test does not depend on the local time zone.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char expected[64];
    // The day is padded with a blank and the time fields with zeros. tm_mon counts from 0 and so
    // indexes the table directly, while tm_year counts from 1900.
    std::snprintf(expected, sizeof expected, "%s %s %2d %02d:%02d:%02d UTC %d", kDays[tm.tm_wday],
                  kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    EXPECT_EQ(text, expected);
}

TEST_F(ModuleTest, Kwvercn1CopiesExactly208Bytes) {
    uint8_t dest[224];
    // The 16 bytes beyond the 208 act as a guard: any that lose the 0xEE fill show that the copy
    // ran too far. The same fill proves that the zero words at the end were really written.
    std::memset(dest, 0xEE, sizeof dest);
    EXPECT_EQ(module.Kwvercn1(dest), 0);
    EXPECT_EQ(std::memcmp(dest, image + 128, 208), 0);
    for (size_t i = 208; i < sizeof dest; ++i) EXPECT_EQ(dest[i], 0xEE);
    EXPECT_TRUE(AllZero(dest + 17 * 8, 9 * 8));
}

// Does not use the fixture, because that would attach a host. The version copy has to work on a
// library that has only been loaded.
TEST(ModuleLoad, Kwvercn1WorksBeforeMcnMain) {
    vh::Module module;
    ASSERT_TRUE(module.ok()) << module.error();
    uint8_t dest[208] = {};
    EXPECT_EQ(module.Kwvercn1(dest), 0);
    EXPECT_STREQ(At<const char*>(dest, 4 * 8), "base");
}

TEST_F(ModuleTest, McnMainReturnsTheSameBlockAndCallsNoHost) {
    // Attaching in SetUp may have left records behind, so the trace and the usage map are cleared
    // before the calls under test.
    host.trace().Clear();
    host.ResetUsageMap();
    vh::Host other;
    // A repeated call gives back the same block even when it comes with the anchor of a different
    // host.
    EXPECT_EQ(module.McnMain(other.anchor(), nullptr), image);
    EXPECT_EQ(module.McnMain(host.anchor(), nullptr), image);
    EXPECT_TRUE(host.trace().records().empty());
    for (int v = 0; v < vh::kVectorCount; ++v) EXPECT_FALSE(host.VectorUsed(v)) << v;
    EXPECT_EQ(host.ModulePool().AllocationCount(), 0u);
}

TEST_F(ModuleTest, ModuleDescriptor) {
    const uint8_t* d = module.descriptor();
    ASSERT_NE(d, nullptr);
    // Compared as raw bytes, since the first byte is zero and a string comparison would stop
    // there.
    EXPECT_EQ(std::memcmp(d, "\x00\x00\xFF\xFF", 4), 0);
    EXPECT_EQ(At<uint32_t>(d, 4), 1024u);
    EXPECT_EQ(At<uint32_t>(d, 8), 1024u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 12), 12), std::string("vakfnlib\0\0\0\0", 12));
    EXPECT_NE(At<const void*>(d, 24), nullptr);
    EXPECT_EQ(At<uint32_t>(d, 32), 1u);
    EXPECT_EQ(At<uint32_t>(d, 36), 9683u);
    EXPECT_EQ(At<uint32_t>(d, 40), 0x2003E459u);
    EXPECT_EQ(At<uint32_t>(d, 44), 15u);
}

TEST_F(ModuleTest, ProviderOtherModesReturnNullAndAllocateNothing) {
    // Modes 1 and 2 are the ones that return something. The lowest int is written as -2147483647 -
    // 1 because 2147483648 does not fit in an int, so it cannot simply be negated.
    for (int32_t mode : {0, 3, -1, -2147483647 - 1, 100}) EXPECT_EQ(module.Provider(mode), nullptr) << mode;
    EXPECT_EQ(host.ModulePool().AllocationCount(), 0u);
}

// One expected function. types has a letter for each argument up to max, 'n' for numeric and 'c'
// for character, and the test builds the type mask from it.
struct Row {
    const char* name;
    int min, max;
    uint32_t flags;
    const char* types;
};

// The catalogue as the language defines it, written out independently.
const Row kExpected[67] = {
    {"OPEN", 0, 4, 0x200, "ccnc"}, {"CLOSE", 1, 1, 0x0, "n"}, {"ATTRC", 2, 2, 0xA, "nc"},
    {"ATTRN", 2, 2, 0x0, "nc"}, {"EXIST", 0, 3, 0x200, "ccn"}, {"DSNAME", 1, 1, 0xA, "n"},
    {"FETCH", 1, 2, 0x200, "nc"}, {"FETCHOBS", 2, 3, 0x200, "nnc"}, {"GETVARC", 2, 2, 0xA, "nn"},
    {"GETVARN", 2, 2, 0x0, "nn"}, {"SET", 1, 1, 0x1, "n"}, {"REWIND", 1, 1, 0x0, "n"},
    {"NOTE", 1, 1, 0x0, "n"}, {"POINT", 2, 2, 0x0, "nn"}, {"DROPNOTE", 2, 2, 0x0, "nn"},
    {"CUROBS", 1, 1, 0x0, "n"}, {"VARFMT", 2, 2, 0xA, "nn"}, {"VARFORMAT", 2, 2, 0xA, "nn"},
    {"VARINFMT", 2, 2, 0xA, "nn"}, {"VARINFORMAT", 2, 2, 0xA, "nn"}, {"VARLABEL", 2, 2, 0xA, "nn"},
    {"VARLEN", 2, 2, 0x0, "nn"}, {"VARLENGTH", 2, 2, 0x0, "nn"}, {"VARTRANSCODE", 2, 2, 0x0, "nn"},
    {"VARNAME", 2, 2, 0xA, "nn"}, {"VARNUM", 2, 2, 0x0, "nc"}, {"VARTYPE", 2, 2, 0xA, "nn"},
    {"SYSRC", 0, 0, 0x0, ""}, {"SYSMSG", 0, 0, 0xA, ""}, {"LIBREF", 1, 1, 0x0, "c"},
    {"LIBNAME", 1, 4, 0x200, "cccc"}, {"CEXIST", 1, 2, 0x200, "cc"}, {"FOPEN", 1, 4, 0x200, "ccnc"},
    {"DOPEN", 1, 1, 0x0, "c"}, {"MOPEN", 2, 5, 0x200, "nccnc"}, {"DNUM", 1, 1, 0x0, "n"},
    {"FCLOSE", 1, 1, 0x0, "n"}, {"DCLOSE", 1, 1, 0x0, "n"}, {"FREAD", 1, 1, 0x0, "n"},
    {"DREAD", 2, 2, 0xA, "nn"}, {"FGET", 2, 3, 0x200, "ncn"}, {"FWRITE", 1, 2, 0x200, "nc"},
    {"FPUT", 2, 2, 0x0, "nc"}, {"FCOL", 1, 1, 0x0, "n"}, {"FPOS", 2, 2, 0x0, "nn"},
    {"FSEP", 2, 3, 0x0, "ncc"}, {"FREWIND", 1, 1, 0x0, "n"}, {"FNOTE", 1, 1, 0x0, "n"},
    {"FPOINT", 2, 2, 0x0, "nn"}, {"FRLEN", 1, 1, 0x0, "n"}, {"FAPPEND", 1, 2, 0x200, "nc"},
    {"FDELETE", 1, 1, 0x0, "c"}, {"FCOPY", 2, 2, 0x0, "cc"}, {"FINFO", 2, 2, 0xA, "nc"},
    {"DINFO", 2, 2, 0xA, "nc"}, {"FOPTNAME", 2, 2, 0xA, "nn"}, {"DOPTNAME", 2, 2, 0xA, "nn"},
    {"FOPTNUM", 1, 1, 0x0, "n"}, {"DOPTNUM", 1, 1, 0x0, "n"}, {"FEXIST", 1, 1, 0x0, "c"},
    {"FILENAME", 1, 5, 0x8200, "ccccc"}, {"FILEREF", 1, 1, 0x0, "c"}, {"FILEEXIST", 1, 1, 0x0, "c"},
    {"PATHNAME", 1, 2, 0xA, "cc"}, {"DCREATE", 1, 2, 0xA, "cc"}, {"RENAME", 2, 6, 0x200, "cccccn"},
    {"MODEXIST", 1, 1, 0x0, "c"},
};

TEST_F(ModuleTest, CatalogueByteForByte) {
    auto* record = static_cast<const uint8_t*>(module.Provider(1));
    ASSERT_NE(record, nullptr);
    // The record is 16 bytes: the count, a zero word and the pointer to the catalogue at offset 8.
    EXPECT_EQ(At<uint32_t>(record, 0), 67u);
    EXPECT_EQ(At<uint32_t>(record, 4), 0u);
    auto block = host.ModulePool().Find(record);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->size, 16);
    EXPECT_EQ(block->flags, 8198);

    const uint8_t* cat = At<const uint8_t*>(record, 8);
    for (int i = 0; i < 67; ++i) {
        // An entry is 40 bytes: 24 for the name, two 16-bit argument limits and three 32-bit
        // words.
        const uint8_t* d = cat + 40 * i;
        const Row& row = kExpected[i];
        // Zero-filled so that comparing all 24 bytes also checks the padding after the name.
        char name[24] = {};
        std::memcpy(name, row.name, std::strlen(row.name));
        EXPECT_EQ(std::memcmp(d, name, 24), 0) << row.name;
        EXPECT_EQ(At<uint16_t>(d, 24), row.min) << row.name;
        EXPECT_EQ(At<uint16_t>(d, 26), row.max) << row.name;
        EXPECT_EQ(At<uint32_t>(d, 28), 0x42u) << row.name;
        EXPECT_EQ(At<uint32_t>(d, 32), row.flags) << row.name;
        uint32_t mask = 0;
        // Each argument takes three bits, the first one lowest, with 1 for numeric and 2 for
        // character. OPEN has "ccnc", so 2 + 16 + 64 + 1024 = 1106, or 0x452.
        for (size_t k = 0; row.types[k]; ++k) mask |= (row.types[k] == 'n' ? 1u : 2u) << (3 * k);
        EXPECT_EQ(At<uint32_t>(d, 36), mask) << row.name;
    }
    EXPECT_EQ(At<uint32_t>(cat, 36), 0x452u);  // OPEN: char, char, numeric, char

    // The catalogue is the constant array itself: a second record points at it too.
    auto* again = static_cast<const uint8_t*>(module.Provider(1));
    ASSERT_NE(again, nullptr);
    // Each call allocates a new record, while the catalogue pointer inside stays the same.
    EXPECT_NE(again, record);
    EXPECT_EQ(At<const uint8_t*>(again, 8), cat);
}

TEST_F(ModuleTest, ImplementationTable) {
    auto* table = static_cast<void* const*>(module.Provider(2));
    ASSERT_NE(table, nullptr);
    auto block = host.ModulePool().Find(table);
    ASSERT_TRUE(block.has_value());
    // There are 68 pointers, 544 bytes in all. Entry 0 is null, so catalogue entry i is found at
    // table[i + 1]: VARFMT is entry 16 and its function is at 17.
    EXPECT_EQ(block->size, 8 * 67 + 8);
    EXPECT_EQ(block->flags, 8198);
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(table[17], table[18]);  // VARFMT, VARFORMAT
    EXPECT_EQ(table[19], table[20]);  // VARINFMT, VARINFORMAT
    EXPECT_EQ(table[22], table[23]);  // VARLEN, VARLENGTH
    std::set<void*> distinct;
    for (int i = 1; i <= 67; ++i) {
        EXPECT_NE(table[i], nullptr) << i;
        distinct.insert(table[i]);
    }
    // Three pairs of names share one function each, so 67 entries hold 64 different addresses. Any
    // other number means that two unrelated names were wired to the same function, or a pair was
    // split.
    EXPECT_EQ(distinct.size(), 64u);
}

TEST_F(ModuleTest, EmptyModulePoolStopsTheProvider) {
    for (int32_t mode : {1, 2}) {
        // Armed again for each mode, because the failure is used up by the one allocation it hits.
        host.ModulePool().FailAt(1);
        EXPECT_EQ(module.Provider(mode), nullptr);
        EXPECT_EQ(host.LastFatalStop(), 1016);
        // A provider call that was stopped must leave nothing behind in the module pool.
        EXPECT_EQ(host.ModulePool().LiveCount(), 0u);
    }
    // The count runs across both passes, one stop for each mode.
    EXPECT_EQ(host.FatalStopCount(), 2);
}

// Every function of the catalogue is in place: none answers with the
// placeholder's bare failure before it has looked at its arguments.
TEST_F(ModuleTest, NoPlaceholderRemains) {
    for (const vh::FunctionInfo& f : module.Catalogue()) {
        // A new task for each function, so that word 37 starts out empty. With a shared task, the
        // instance made by an earlier function would hide one that does nothing.
        vh::Task* task = host.NewTask();
        host.trace().Clear();
        vh::Call call(module, *task);
        // Passes as many arguments as the function accepts, each of the type its mask asks for, so
        // that no call falls short of the minimum count.
        for (int k = 0; k < f.maxArgs; ++k) {
            // Takes the three bits of argument k out of the mask. For OPEN, 0x452 gives 2, 2, 1,
            // 2, so the third argument is a number and the others are text.
            if (((f.typeMask >> (3 * k)) & 7) == 1)
                call.Num(1);
            else
                call.Char("x");
        }
        // A function is called in just one way, and the routine test comes first. What is neither
        // a routine nor a character function is called as numeric.
        vh::CallResult r = f.isRoutine() ? call.Routine(f.index)
                           : f.isCharacter() ? call.Character(f.index)
                                             : call.Numeric(f.index);
        EXPECT_TRUE(r.completed) << f.name;
        // A placeholder touches nothing: a real function at least creates the
        // instance to record its outcome.
        EXPECT_NE(task->ModuleWord(37), nullptr) << f.name;
    }
}

}  // namespace

}  // namespace test_fn_module
