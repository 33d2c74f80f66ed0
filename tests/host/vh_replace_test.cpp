// Replacing a file: what each kind of target is afterwards, where the data
// went, refusals, aborts, temporary names and the removal of dead writers'
// temporaries, and writers killed at random moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/files/vh_replace.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vh_replace_test {

namespace {

namespace fs = std::filesystem;

// Goes through u8string so that the bytes are taken as UTF-8 on Windows too, where a plain narrow
// string would be read in the local code page. Utf8 is the way back.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The span borrows the string's memory, so the string must outlive its use.
std::span<const uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A file that cannot be opened reads as an empty string, without an error. On a FIFO this blocks
// until the writer has closed its end.
std::string ReadAll(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and writes the existing file itself, so its mode and its other hard links stay as they
// were.
void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out << text;
}

// Root passes permission checks that stop other users, so some expectations depend on this. The
// Windows build has no caller, hence the attribute.
[[maybe_unused]] bool RunningAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

// A fresh directory whose path has a space and a non-ASCII letter.
class Replace : public ::testing::Test {
protected:
    void SetUp() override {
        // create_directory returns false when the name is already taken, and the loop then tries
        // another random number, up to 100 times.
        std::random_device rd;
        for (int i = 0; i < 100 && dir_.empty(); ++i) {
            fs::path p = fs::temp_directory_path() / PathOf("vh replace \xC3\xA9-" + std::to_string(rd()));
            if (fs::create_directory(p)) dir_ = Utf8(p);
        }
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        // A test may leave a directory without write permission (0555), and its entries could then
        // not be deleted by an ordinary user. The owner's rights are given back before the
        // removal. Errors go to ec, so cleaning up does not throw.
        for (const auto& e : fs::recursive_directory_iterator(PathOf(dir_), ec)) {
            if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(PathOf(dir_), ec);
    }

public:
    // Public, together with the members below, because the lambdas in the target table reach them
    // through a Replace reference.
    std::string Path(const std::string& file) const { return Utf8(PathOf(dir_) / PathOf(file)); }
    // Looks at one directory without descending, so a test that uses a subdirectory has to ask for
    // it by name. An empty sub means the test directory itself.
    std::vector<std::string> Temporaries(const std::string& sub = "") const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(PathOf(sub.empty() ? dir_ : Path(sub)))) {
            std::string name = Utf8(e.path().filename());
            if (vh::IsTemporaryName(name)) out.push_back(name);
        }
        return out;
    }
    std::string dir_;
};

// Longer than kNew on purpose: a write in place that forgot to cut the file would leave a visible
// tail of the old text.
const std::string kOld = "the old content, longer than the new one\n";
const std::string kNew = "new content\n";

#ifndef _WIN32

struct Inode {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    // Two values are equal when they name the same file; mode and link count are left out, since
    // they can change while the file stays the same one.
    bool operator==(const Inode& o) const { return dev == o.dev && ino == o.ino; }
};
// A path that cannot be examined gives all zeroes, for which the S_IS... tests are false. With
// follow = false a symbolic link is described itself, not what it points to.
Inode Stat(const std::string& path, bool follow = true) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_mode, st.st_nlink};
}

// The mask can be read only by setting it, so it is 0 for a moment and then put back. A file made
// by another thread in between would get too wide a mode.
mode_t Umask() {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

// One kind of target: how it is made, the path written to, and what must
// hold afterwards.
struct TargetCase {
    const char* name;
    // The path returned here is also the one handed to check, so a case about a link is checked by
    // the link's name.
    std::function<std::string(Replace&)> make;  // returns the path to write
    const char* error;                          // nullptr: the write succeeds
    std::function<void(Replace&, const std::string& path)> check;
    bool rootDiffers = false;  // root may write where others are refused
};

class ReplaceTargets : public Replace {};

TEST_F(ReplaceTargets, EachKindOfTargetKeepsWhatItIs) {
    // The cases run one after another in the same directory, so a new case needs file names that
    // the others do not use.
    const std::vector<TargetCase> cases = {
        {"missing file", [](Replace& r) { return r.Path("new.txt"); }, nullptr,
         [](Replace&, const std::string& p) {
             EXPECT_TRUE(S_ISREG(Stat(p).mode));
             // A new file gets what an ordinary creation would give: with a mask of 022, 0666
             // becomes 0644.
             EXPECT_EQ(Stat(p).mode & 07777, 0666 & ~Umask());
             EXPECT_EQ(ReadAll(p), kNew);
         }},
        {"regular 0600 file",
         [](Replace& r) {
             WriteAll(r.Path("private.txt"), kOld);
             ::chmod(r.Path("private.txt").c_str(), 0600);
             return r.Path("private.txt");
         },
         nullptr,
         [](Replace&, const std::string& p) {
             EXPECT_EQ(Stat(p).mode & 07777, 0600u);
             EXPECT_EQ(ReadAll(p), kNew);
         }},
        {"regular 0640 file",
         [](Replace& r) {
             WriteAll(r.Path("group.txt"), kOld);
             ::chmod(r.Path("group.txt").c_str(), 0640);
             return r.Path("group.txt");
         },
         nullptr,
         [](Replace&, const std::string& p) {
             EXPECT_EQ(Stat(p).mode & 07777, 0640u);
             EXPECT_EQ(ReadAll(p), kNew);
         }},
        {"read-only 0444 file",
         [](Replace& r) {
             // Renaming over a file needs write permission on the directory, not on the file, so
             // the system alone would allow this replacement. The writer has to look at the
             // target's own mode to refuse it.
             WriteAll(r.Path("ro.txt"), kOld);
             ::chmod(r.Path("ro.txt").c_str(), 0444);
             return r.Path("ro.txt");
         },
         "Permission denied",
         [](Replace&, const std::string& p) {
             EXPECT_EQ(Stat(p).mode & 07777, 0444u);
             EXPECT_EQ(ReadAll(p), kOld);
         }},
        {"symbolic link",
         [](Replace& r) {
             WriteAll(r.Path("real.txt"), kOld);
             ::chmod(r.Path("real.txt").c_str(), 0600);
             fs::create_symlink("real.txt", PathOf(r.Path("link.txt")));
             return r.Path("link.txt");
         },
         nullptr,
         [](Replace& r, const std::string& p) {
             // Examined without following: the link must survive, and the new content must arrive
             // in the file it points to, with that file's mode.
             EXPECT_TRUE(S_ISLNK(Stat(p, false).mode));
             EXPECT_EQ(fs::read_symlink(PathOf(p)).string(), "real.txt");
             EXPECT_EQ(ReadAll(r.Path("real.txt")), kNew);
             EXPECT_EQ(Stat(r.Path("real.txt")).mode & 07777, 0600u);
         }},
        {"chain of relative links through a subdirectory",
         [](Replace& r) {
             fs::create_directory(PathOf(r.Path("sub")));
             WriteAll(r.Path("end.txt"), kOld);
             // A relative link is resolved from the directory that holds it: first leads to
             // sub/second, whose ../end.txt is then taken from sub and ends at end.txt beside
             // first. Resolving it from the starting directory would miss the file.
             fs::create_symlink("../end.txt", PathOf(r.Path("sub/second")));
             fs::create_symlink("sub/second", PathOf(r.Path("first")));
             return r.Path("first");
         },
         nullptr,
         [](Replace& r, const std::string& p) {
             EXPECT_TRUE(S_ISLNK(Stat(p, false).mode));
             EXPECT_TRUE(S_ISLNK(Stat(r.Path("sub/second"), false).mode));
             EXPECT_EQ(ReadAll(r.Path("end.txt")), kNew);
             EXPECT_TRUE(r.Temporaries("sub").empty());
         }},
        {"dangling link",
         [](Replace& r) {
             // The link's target does not exist yet; the write must create made.txt and leave the
             // link a link.
             fs::create_symlink("made.txt", PathOf(r.Path("dangling")));
             return r.Path("dangling");
         },
         nullptr,
         [](Replace& r, const std::string& p) {
             EXPECT_TRUE(S_ISLNK(Stat(p, false).mode));
             EXPECT_EQ(ReadAll(r.Path("made.txt")), kNew);
         }},
        {"link loop",
         [](Replace& r) {
             // Each link points to the other, so following them has no end and must stop with the
             // system's message for it.
             fs::create_symlink("loop2", PathOf(r.Path("loop1")));
             fs::create_symlink("loop1", PathOf(r.Path("loop2")));
             return r.Path("loop1");
         },
         "Too many levels of symbolic links", [](Replace&, const std::string&) {}},
        {"hard link",
         [](Replace& r) {
             WriteAll(r.Path("one.txt"), kOld);
             ::chmod(r.Path("one.txt").c_str(), 0604);
             // A rename would give one.txt a new file and leave two.txt with the old content. Both
             // names must show the new text, so the file has to be written in place.
             fs::create_hard_link(PathOf(r.Path("one.txt")), PathOf(r.Path("two.txt")));
             return r.Path("one.txt");
         },
         nullptr,
         [](Replace& r, const std::string& p) {
             EXPECT_EQ(ReadAll(p), kNew);
             EXPECT_EQ(ReadAll(r.Path("two.txt")), kNew);
             EXPECT_EQ(Stat(p), Stat(r.Path("two.txt")));
             EXPECT_EQ(Stat(p).links, 2u);
             EXPECT_EQ(Stat(p).mode & 07777, 0604u);
         }},
        {"directory", [](Replace& r) { return r.dir_; }, "Is a directory",
         [](Replace& r, const std::string& p) {
             // The target is the test directory itself, so a temporary wrongly made inside it
             // would be found here.
             EXPECT_TRUE(S_ISDIR(Stat(p).mode));
             EXPECT_TRUE(r.Temporaries().empty());
         }},
        {"/dev/null", [](Replace&) { return std::string("/dev/null"); }, nullptr,
         [](Replace&, const std::string& p) { EXPECT_TRUE(S_ISCHR(Stat(p).mode)); }},
        {"/dev/full", [](Replace&) { return std::string("/dev/full"); }, "No space left on device",
         [](Replace&, const std::string& p) { EXPECT_TRUE(S_ISCHR(Stat(p).mode)); }},
        {"writable file in a read-only directory",
         [](Replace& r) {
             // The file is made and given its mode first; once the directory is 0555, an ordinary
             // user can no longer create anything in it. The same rule keeps such a user from
             // making a temporary there, which leaves writing in place.
             fs::create_directory(PathOf(r.Path("locked")));
             WriteAll(r.Path("locked/f.txt"), kOld);
             ::chmod(r.Path("locked/f.txt").c_str(), 0620);
             ::chmod(r.Path("locked").c_str(), 0555);
             return r.Path("locked/f.txt");
         },
         nullptr,
         [](Replace& r, const std::string& p) {
             EXPECT_EQ(ReadAll(p), kNew);
             EXPECT_EQ(Stat(p).mode & 07777, 0620u);
             EXPECT_TRUE(r.Temporaries("locked").empty());
         }},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(*this);
        // Taken after make and before the write, for the comparison at the end of the loop. A
        // missing target gives zeroes.
        const Inode before = Stat(path);
        vh::ReplaceError error;
        const bool ok = vh::WriteFileReplacing(path, Bytes(kNew), &error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << error.Text();
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.message, c.error);
            EXPECT_EQ(error.Text(), path + ": " + c.error);
        }
        c.check(*this, path);
        // Covers the top directory after both successes and refusals; cases with a subdirectory
        // check that one themselves.
        EXPECT_TRUE(Temporaries().empty());
        // Written in place: the same file, for every other name it has.
        if (ok && (before.links > 1 || (std::string(c.name).find("read-only directory") != std::string::npos &&
                                        !RunningAsRoot()))) {
            // A rename would show up as a different inode. Root is left out of the read-only
            // directory case because it can create a temporary there and rename it.
            EXPECT_EQ(Stat(path), before);
        }
    }
}

TEST_F(ReplaceTargets, HowEachTargetIsReached) {
    WriteAll(Path("plain"), kOld);
    WriteAll(Path("linked"), kOld);
    fs::create_hard_link(PathOf(Path("linked")), PathOf(Path("linked2")));
    const struct {
        std::string path;
        vh::ReplaceHow how;
    } cases[] = {
        {Path("plain"), vh::ReplaceHow::kRename},
        {Path("absent"), vh::ReplaceHow::kRename},
        {Path("linked"), vh::ReplaceHow::kInPlace},
        {"/dev/null", vh::ReplaceHow::kDirect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        vh::ReplacingWriter w;
        vh::ReplaceError error;
        ASSERT_TRUE(w.Begin(c.path, &error)) << error.Text();
        EXPECT_EQ(w.how(), c.how);
        // A temporary name exists exactly when the target is reached by renaming; the other two
        // ways write to the target itself.
        EXPECT_EQ(w.temporary().empty(), c.how != vh::ReplaceHow::kRename);
        // Nothing was written, and the abort has to clear away the temporary of the rename cases,
        // which the check after the loop confirms.
        w.Abort();
    }
    EXPECT_TRUE(Temporaries().empty());
}

// Callers that write through the descriptor themselves: every way of
// reaching the target commits what they wrote.
TEST_F(ReplaceTargets, WritesThroughTheDescriptor) {
    WriteAll(Path("plain"), kOld);
    WriteAll(Path("linked"), kOld);
    fs::create_hard_link(PathOf(Path("linked")), PathOf(Path("linked2")));
    // plain and absent are reached by a rename and linked is written in place, so the same caller
    // code is tried on both ways.
    for (const std::string& target : {Path("plain"), Path("linked"), Path("absent")}) {
        SCOPED_TRACE(target);
        vh::ReplacingWriter w;
        vh::ReplaceError error;
        ASSERT_TRUE(w.Begin(target, &error)) << error.Text();
        // These 12 bytes bypass Write, so Commit must not depend on the writer having seen the
        // data.
        ASSERT_EQ(::write(w.fd(), kNew.data(), kNew.size()), static_cast<ssize_t>(kNew.size()));
        ASSERT_TRUE(w.Commit(&error)) << error.Text();
        EXPECT_EQ(ReadAll(target), kNew);
    }
    // The other name of the hard link shows that the bytes went into the shared file.
    EXPECT_EQ(ReadAll(Path("linked2")), kNew);
}

TEST_F(ReplaceTargets, FifoIsWrittenToItsReader) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening one end of a FIFO normally waits for the other, so the reader needs a thread of its
    // own. It ends when the writer closes, which a successful write must therefore do.
    std::thread reader([&] { received = ReadAll(fifo); });
    std::string big(300000, 'x');  // more than a pipe holds at once
    vh::ReplaceError error;
    EXPECT_TRUE(vh::WriteFileReplacing(fifo, Bytes(big), &error)) << error.Text();
    // The string is filled by the other thread without a lock, so it may be read only after the
    // join.
    reader.join();
    EXPECT_EQ(received, big);
    EXPECT_TRUE(S_ISFIFO(Stat(fifo, false).mode));
    EXPECT_TRUE(Temporaries().empty());
}

// Files that readers map are always replaced by a new file: nothing is
// written into the old one.
TEST_F(ReplaceTargets, NeverInPlaceReplacesLinksAndHardLinks) {
    // With followLinks off the link itself is replaced, not its target; with writeInPlace off a
    // file with several names gets a new inode under the one name written.
    const vh::ReplaceOptions options{.followLinks = false, .writeInPlace = false};
    WriteAll(Path("real"), kOld);
    fs::create_symlink("real", PathOf(Path("link")));
    WriteAll(Path("one"), kOld);
    ::chmod(Path("one").c_str(), 0640);
    fs::create_hard_link(PathOf(Path("one")), PathOf(Path("two")));
    WriteAll(Path("ro"), kOld);
    ::chmod(Path("ro").c_str(), 0444);
    vh::ReplaceError error;
    ASSERT_TRUE(vh::WriteFileReplacing(Path("link"), Bytes(kNew), options, &error)) << error.Text();
    // The link has become a regular file, and the file it pointed to keeps the old content.
    EXPECT_TRUE(S_ISREG(Stat(Path("link"), false).mode));
    EXPECT_EQ(ReadAll(Path("link")), kNew);
    EXPECT_EQ(ReadAll(Path("real")), kOld);

    const Inode before = Stat(Path("one"));
    ASSERT_TRUE(vh::WriteFileReplacing(Path("one"), Bytes(kNew), options, &error)) << error.Text();
    // A new inode under this name is the point: whoever has the old file mapped, or opens it as
    // two, still sees the old bytes. The mode is carried over to the new file all the same.
    EXPECT_FALSE(Stat(Path("one")) == before);
    EXPECT_EQ(Stat(Path("one")).mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(Path("one")), kNew);
    EXPECT_EQ(ReadAll(Path("two")), kOld);

    // The options change how a target is replaced, not whether it may be: a read-only file is
    // still refused.
    EXPECT_FALSE(vh::WriteFileReplacing(Path("ro"), Bytes(kNew), options, &error));
    EXPECT_EQ(error.message, "Permission denied");
    EXPECT_EQ(ReadAll(Path("ro")), kOld);
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(Replace, TemporaryIsNeverWiderThanTheTarget) {
    const std::string target = Path("secret");
    WriteAll(target, kOld);
    ::chmod(target.c_str(), 0600);
    ::umask(Umask());
    vh::ReplacingWriter w;
    vh::ReplaceError error;
    ASSERT_TRUE(w.Begin(target, &error)) << error.Text();
    // Checked before anything is written. With a mask of 022 a plain creation would give 0644, and
    // others could read the secret content while it is being written.
    EXPECT_EQ(Stat(w.temporary()).mode & 07777, 0600u);
    EXPECT_TRUE(w.Commit(&error)) << error.Text();
}

#endif  // !_WIN32

TEST_F(Replace, StreamedWritesAppearOnlyAtCommit) {
    const std::string target = Path("out.txt");
    WriteAll(target, kOld);
    vh::ReplacingWriter w;
    vh::ReplaceError error;
    ASSERT_TRUE(w.Begin(target, &error)) << error.Text();
    ASSERT_EQ(Temporaries().size(), 1u);
    const std::string temp = Temporaries()[0];
    // rfind with position 0 tests for a prefix: a dot, the target's own name, then the marker.
    EXPECT_EQ(temp.rfind(".out.txt.vaktmp-", 0), 0u) << temp;
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(w.Write("line " + std::to_string(i) + "\n", &error));
    // Still the old content after 1000 writes; the new text is so far in the temporary.
    EXPECT_EQ(ReadAll(target), kOld);
    ASSERT_TRUE(w.Commit(&error)) << error.Text();
    EXPECT_FALSE(w.active());
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(ReadAll(target), expected);
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(Replace, AbortAndDestructionLeaveTheTargetAsItWas) {
    const std::string target = Path("keep.txt");
    WriteAll(target, kOld);
    // Round 0 aborts by hand and then also runs the destructor; round 1 relies on the destructor
    // alone. The inner block ends the writer's life before the checks.
    for (int how = 0; how < 2; ++how) {
        vh::ReplaceError error;
        {
            vh::ReplacingWriter w;
            ASSERT_TRUE(w.Begin(target, &error)) << error.Text();
            ASSERT_TRUE(w.Write(kNew, &error));
            if (how == 0) w.Abort();
        }
        EXPECT_EQ(ReadAll(target), kOld);
        EXPECT_TRUE(Temporaries().empty());
    }
    // Nothing was there: nothing is left.
    {
        // The target did not exist, so dropping the writer must remove the temporary without
        // creating the target.
        vh::ReplacingWriter w;
        vh::ReplaceError error;
        ASSERT_TRUE(w.Begin(Path("never.txt"), &error));
        ASSERT_TRUE(w.Write(kNew, &error));
    }
    EXPECT_FALSE(fs::exists(PathOf(Path("never.txt"))));
    EXPECT_TRUE(Temporaries().empty());
}

TEST_F(Replace, RefusalsNameTheFileAndTheSystemMessage) {
    vh::ReplaceError error;
    EXPECT_FALSE(vh::WriteFileReplacing(Path("no such dir/x.txt"), Bytes(kNew), &error));
    EXPECT_EQ(error.Text(), Path("no such dir/x.txt") + ": No such file or directory");
    EXPECT_FALSE(vh::WriteFileReplacing("", Bytes(kNew), &error));
    EXPECT_EQ(error.message, "No such file or directory");
    // A writer without a successful Begin has no target; both calls must report failure.
    vh::ReplacingWriter idle;
    EXPECT_FALSE(idle.Write(kNew, &error));
    EXPECT_FALSE(idle.Commit(&error));
}

#ifndef _WIN32
TEST_F(Replace, FailedWriteMakesCommitRefuse) {
    vh::ReplacingWriter w;
    vh::ReplaceError error;
    // Opening /dev/full works; it is the write that fails, with the message for a full disk.
    ASSERT_TRUE(w.Begin("/dev/full", &error));
    EXPECT_FALSE(w.Write(kNew, &error));
    EXPECT_EQ(error.Text(), "/dev/full: No space left on device");
    EXPECT_EQ(error.action, "cannot write");
    // A fresh error object, so the message found in it must come from the writer remembering the
    // failed write and not from the earlier call's result.
    vh::ReplaceError closing;
    EXPECT_FALSE(w.Commit(&closing));
    EXPECT_EQ(closing.message, "No space left on device");
    // A refused Commit ends the writer's work too; it does not stay open for another try.
    EXPECT_FALSE(w.active());
}
#endif

TEST(ReplaceNames, TemporaryNames) {
    // Two shapes count: a dot, a name, .vaktmp-, a process id and a counter; or .vh, 16 lower-case
    // hex digits and .tmp. In .x.vaktmp-7-3.vaktmp-8-4 the last marker decides, because after the
    // first one the counter would read 3.vaktmp-8-4, which is no number. The .vh name ending in
    // abcde has 15 digits and fails.
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".out.txt.vaktmp-123-0", true},
        {".a.vaktmp-1-99", true},
        {".x.vaktmp-7-3.vaktmp-8-4", true},
        {".vh0123456789abcdef.tmp", true},
        {"out.txt.vaktmp-123-0", false},      // no leading dot
        {"..vaktmp-123-0", false},            // no name
        {".out.vaktmp-123", false},           // no counter
        {".out.vaktmp--0", false},            // no pid
        {".out.vaktmp-0-0", false},           // pid 0 is no process
        {".out.vaktmp-12a-0", false},
        {".out.vaktmp-123-0.bak", false},
        {".vh0123456789ABCDEF.tmp", false},   // the old names were lower case
        {".vh0123456789abcde.tmp", false},
        {"people.vhd", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(vh::IsTemporaryName(c.name), c.temporary) << c.name;
}

#ifndef _WIN32
// (Windows limits the whole path, not the name.)
TEST_F(Replace, LongTargetNamesGetAShortenedTemporaryName) {
    // With the leading dot and .vaktmp- this would already be 1 + 250 + 8 = 259 bytes before the
    // process id, over the usual limit of 255 for one name. The temporary must be shortened while
    // the target keeps its full name.
    const std::string name(250, 'n');
    vh::ReplaceError error;
    ASSERT_TRUE(vh::WriteFileReplacing(Path(name), Bytes(kNew), &error)) << error.Text();
    EXPECT_EQ(ReadAll(Path(name)), kNew);
}
#endif

#ifdef _WIN32
// What the system has of the target kinds: the same outcomes and messages
// as on Linux.
TEST_F(Replace, WindowsTargets) {
    WriteAll(Path("plain.txt"), kOld);
    WriteAll(Path("ro.txt"), kOld);
    // On Windows, taking away the write permissions sets the read-only attribute of the file.
    fs::permissions(PathOf(Path("ro.txt")), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    vh::ReplaceError error;
    {
        vh::ReplacingWriter w;
        ASSERT_TRUE(w.Begin(Path("plain.txt"), &error)) << error.Text();
        EXPECT_EQ(w.how(), vh::ReplaceHow::kRename);
        ASSERT_TRUE(w.Write(kNew, &error));
        ASSERT_TRUE(w.Commit(&error)) << error.Text();
        EXPECT_EQ(ReadAll(Path("plain.txt")), kNew);
    }
    EXPECT_FALSE(vh::WriteFileReplacing(Path("ro.txt"), Bytes(kNew), &error));
    EXPECT_EQ(error.Text(), Path("ro.txt") + ": Permission denied");
    EXPECT_EQ(ReadAll(Path("ro.txt")), kOld);
    EXPECT_FALSE(vh::WriteFileReplacing(dir_, Bytes(kNew), &error));
    EXPECT_EQ(error.message, "Is a directory");
    {
        vh::ReplacingWriter w;
        // NUL is the null device of Windows, so it is written directly, as /dev/null is elsewhere.
        ASSERT_TRUE(w.Begin("NUL", &error)) << error.Text();
        EXPECT_EQ(w.how(), vh::ReplaceHow::kDirect);
        EXPECT_TRUE(w.Write(kNew, &error));
        EXPECT_TRUE(w.Commit(&error)) << error.Text();
    }
    EXPECT_TRUE(Temporaries().empty());
    // TearDown widens directories only, and Windows ordinarily refuses to delete a read-only file,
    // so the attribute is cleared here.
    fs::permissions(PathOf(Path("ro.txt")), fs::perms::owner_write, fs::perm_options::add);
}

// No process has an id this large; this process's own file stays.
TEST_F(Replace, WindowsStaleTemporaries) {
    // Both names have the proper form and differ in the process id, so that alone must decide
    // which one goes.
    const std::string dead = ".a.txt.vaktmp-2000000000-0", live = ".a.txt.vaktmp-" + std::to_string(_getpid()) + "-0";
    WriteAll(Path(dead), "x");
    WriteAll(Path(live), "x");
    WriteAll(Path("a.txt"), "x");
    vh::RemoveStaleTemporaries(dir_);
    EXPECT_FALSE(fs::exists(PathOf(Path(dead))));
    EXPECT_TRUE(fs::exists(PathOf(Path(live))));
    EXPECT_TRUE(fs::exists(PathOf(Path("a.txt"))));
}
#endif

#ifndef _WIN32

// Another user's files, seen by an unprivileged writer: one it may write
// (it cannot give a new file that owner, so it writes in place) and one it
// may only read (refused, although the mode has write bits).  Needs root to
// set up.
TEST_F(Replace, AnotherUsersFiles) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to make files of another user";
    constexpr uid_t kNobody = 65534;
    ::chmod(dir_.c_str(), 0777);
    // The directory has just been opened to everyone with 0777, so the child could create a
    // temporary there; what it may do has to follow from the files' own owner and mode.
    const std::string shared = Path("shared.txt"), theirs = Path("theirs.txt");
    WriteAll(shared, kOld);
    WriteAll(theirs, kOld);
    ::chmod(shared.c_str(), 0666);
    ::chmod(theirs.c_str(), 0644);
    const Inode before = Stat(shared);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // do so. 100 lies outside the values 0 to 7 used for the results below.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(100);
        vh::ReplaceError e1, e2;
        bool first = vh::WriteFileReplacing(shared, Bytes(kNew), &e1);
        bool second = vh::WriteFileReplacing(theirs, Bytes(kNew), &e2);
        // A failed expectation in the child would not reach the parent's test, so the results
        // travel as bits: 1 for shared written, 2 for theirs written, 4 for the expected refusal
        // message. The parent wants 1 | 4 = 5. _exit skips the cleanup of the test state copied by
        // fork.
        _exit((first ? 1 : 0) | (second ? 2 : 0) | (e2.message == "Permission denied" ? 4 : 0));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1 | 4);
    EXPECT_EQ(ReadAll(shared), kNew);
    EXPECT_EQ(Stat(shared), before);  // the same file, still root's
    struct stat st {};
    ::stat(shared.c_str(), &st);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(ReadAll(theirs), kOld);
    EXPECT_TRUE(Temporaries().empty());
}

// A process id that is certainly not running: a child that has exited and
// been reaped.
int64_t DeadPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    // An exited child keeps its process id until it is waited for, and would still look like an
    // existing process.
    waitpid(child, &status, 0);
    return child;
}

TEST_F(Replace, StaleTemporariesOfDeadWritersOnly) {
    const std::string dead = std::to_string(DeadPid());
    const std::string self = std::to_string(getpid());
    const std::vector<std::string> removed = {".a.txt.vaktmp-" + dead + "-0", ".b.vaktmp-" + dead + "-17",
                                              ".vh00000000000000aa.tmp"};
    // Kept for different reasons: this process is running, and so is process 1, even where an
    // ordinary user may not signal it; the bb file is fresh; the last three do not have the form
    // of a temporary name.
    const std::vector<std::string> kept = {".c.vaktmp-" + self + "-0", ".d.vaktmp-1-0", ".vh00000000000000bb.tmp",
                                           "a.txt", "e.vaktmp-" + dead + "-0", ".f.vaktmp-" + dead};
    for (const auto& n : removed) WriteAll(Path(n), "x");
    for (const auto& n : kept) WriteAll(Path(n), "x");
    // The older names carry no process id: removed once a day old.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    fs::last_write_time(PathOf(Path(".vh00000000000000aa.tmp")), old);
    // Not a regular file: left alone.
    fs::create_directory(PathOf(Path(".dir.vaktmp-" + dead + "-0")));
    // The link points to an existing regular file, so a check that followed it would take it for
    // one and delete it.
    fs::create_symlink("a.txt", PathOf(Path(".sym.vaktmp-" + dead + "-0")));

    vh::RemoveStaleTemporaries(dir_);
    // symlink_status looks at the name itself and does not follow a link.
    for (const auto& n : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(PathOf(Path(n))))) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(PathOf(Path(n)))) << n;
    EXPECT_TRUE(fs::is_directory(PathOf(Path(".dir.vaktmp-" + dead + "-0"))));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(PathOf(Path(".sym.vaktmp-" + dead + "-0")))));
    vh::RemoveStaleTemporaries(Path("no such directory"));  // quietly nothing
}

// Content that checks itself: a header with the length and the generation,
// then bytes that depend on both.
std::string Generation(uint32_t gen, size_t size) {
    // The size includes the header; a size below the header's length gives just the header. For
    // generation 1 and size 50 the header has 14 bytes, so the first byte after it is 'a' + (14 *
    // 7 + 1) % 26 = 'a' + 21, which is v.
    std::string s = "gen " + std::to_string(gen) + " size " + std::to_string(size) + "\n";
    while (s.size() < size) s.push_back(static_cast<char>('a' + (s.size() * 7 + gen) % 26));
    return s;
}
// Reads generation and size from the header, builds the content again and compares the whole of
// it. A cut file, an empty one or a mix of two generations therefore fails.
bool IsWholeGeneration(const std::string& s) {
    unsigned gen = 0;
    size_t size = 0;
    if (std::sscanf(s.c_str(), "gen %u size %zu", &gen, &size) != 2) return false;
    return s == Generation(gen, size);
}

TEST_F(Replace, WriterKilledAtRandomMomentsLeavesOldOrNewContent) {
    const std::string target = Path("victim.dat");
    WriteAll(target, Generation(0, 1000));
    // The fixed seed repeats the same series of delays; where in the writer a kill lands still
    // depends on the machine.
    std::mt19937 rng(20261218);
    int leftovers = 0;
    constexpr int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        // The writer says when its first write has begun, so that on a busy
        // machine the kill does not come before it ever ran.
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(started[0]);
            // Streams each generation in pieces, so a kill lands mid-write too.
            for (uint32_t gen = 1;; ++gen) {
                // Sizes go up and down between 50000 and 449999: generation 50 has 445950 bytes
                // and generation 51 has 53869. A shorter content written over a longer one without
                // a cut would be noticed.
                const std::string content = Generation(gen, 50000 + (gen * 7919) % 400000);
                vh::ReplacingWriter w;
                vh::ReplaceError error;
                // The exit codes differ by step, so the status printed by the parent tells which
                // call failed.
                if (!w.Begin(target, &error)) _exit(2);
                // Sent after Begin has succeeded, so the temporary already exists when the parent
                // starts its delay. Once per child is enough, and the end is then closed.
                if (gen == 1 && (::write(started[1], "s", 1) != 1 || ::close(started[1]) != 0)) _exit(5);
                // substr cuts the last piece to what is left: 57919 bytes make 14 pieces of 4096
                // and one of 575.
                for (size_t at = 0; at < content.size(); at += 4096) {
                    if (!w.Write(std::string_view(content).substr(at, 4096), &error)) _exit(3);
                }
                if (!w.Commit(&error)) _exit(4);
            }
        }
        ::close(started[1]);
        // The parent has closed its own copy of the write end; otherwise a child that died early
        // would leave this read waiting forever.
        char byte = 0;
        (void)!::read(started[0], &byte, 1);  // 0 bytes: the writer ended; waitpid tells
        ::close(started[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Death by signal is the wanted end. A child that left through one of its _exit calls had
        // a failing step, and the round would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;
        // The child has been reaped, so nobody is writing any more: the target must hold one
        // complete generation, the old or the new.
        ASSERT_TRUE(IsWholeGeneration(ReadAll(target))) << "round " << round;
        // Counted before the removal, which can then clear the file because the process id in its
        // name is gone.
        if (!Temporaries().empty()) ++leftovers;
        vh::RemoveStaleTemporaries(dir_);
        EXPECT_TRUE(Temporaries().empty()) << "round " << round;
    }
    // Most kills land while a temporary exists; the test must have seen some.
    EXPECT_GT(leftovers, 0);
}

#endif  // !_WIN32

}  // namespace

}  // namespace vh_replace_test
