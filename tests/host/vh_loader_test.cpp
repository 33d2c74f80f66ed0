// The loader against the real library in the binary directory.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/host/vh_test_util.h"

namespace vh_loader_test {

namespace {

// The image block and descriptor are read after a successful Attach; the fatal ASSERTs stop the
// test before a null pointer could be dereferenced.
TEST(Loader, LoadsTheModuleAndReadsTheImageBlock) {
    vh::Module module;
    ASSERT_TRUE(module.ok()) << module.error();
    vh::Host host;
    ASSERT_TRUE(module.Attach(host));
    ASSERT_NE(module.image(), nullptr);
    // The prefix is taken as exactly 22 bytes, so the check does not depend on a terminator
    // following the equals sign.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(module.image()), 22), "VAK_Image_Information=");
    const uint8_t* descriptor = module.descriptor();
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(descriptor + 12)), "vakfnlib");
    EXPECT_EQ(module.Provider(0), nullptr);
}

TEST(Loader, VersionBlockCopy) {
    vh::Module module;
    ASSERT_TRUE(module.ok()) << module.error();
    uint8_t dest[216];
    std::memset(dest, 0xEE, sizeof dest);
    EXPECT_EQ(module.Kwvercn1(dest), 0);
    // The fill value surviving at offset 208 shows that the copy stops before that byte.
    EXPECT_EQ(dest[208], 0xEE);
}

TEST(Loader, MissingLibraryIsReported) {
    vh::Module module(vh::Module::ExecutableDir() + "/no-such-library.bin");
    EXPECT_FALSE(module.ok());
    EXPECT_NE(module.error().find("no-such-library"), std::string::npos);
    vh::Host host;
    // A module that failed to load still accepts an Attach call and must answer false.
    EXPECT_FALSE(module.Attach(host));
}

TEST(Loader, DefaultPathIsNextToTheExecutable) {
    std::string path = vh::Module::DefaultPath();
    std::string dir = vh::Module::ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(path.compare(0, dir.size(), dir), 0);
#if defined(_WIN32)
    // A path shorter than 12 characters would wrap the subtraction and make substr throw.
    EXPECT_EQ(path.substr(path.size() - 12), "vakfnlib.dll");
#else
    EXPECT_EQ(path.substr(path.size() - 14), "libvakfnlib.so");
#endif
}

}  // namespace

}  // namespace vh_loader_test
