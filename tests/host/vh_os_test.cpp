// vh_os_test.cpp - the system layer: injected failures, the calls whose
// behaviour the host relies on, and the host's I/O error paths with each
// system call failing in turn (vt::FaultLoop::EachOsCall): every failure
// gives the status and the ERROR line it is meant to, and loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "contract/vc_files.h"
#include "host/core/vh_host.h"
#include "host/dataset/vh_dsfile.h"
#include "host/files/vh_files.h"
#include "host/files/vh_fsadmin.h"
#include "host/os/vh_os.h"
#include "tests/harness/vt_fault.h"
#include "tests/host/vh_test_util.h"

namespace vh_os_test {

namespace {

namespace fs = std::filesystem;
namespace os = vh::os;
namespace ds = vh::dsfile;
using vt::FaultLoop;
using vt::FaultRun;
using vt::World;

using OpenFn = int32_t (*)(void**, const char*, void*, void*);
using CloseFn = int32_t (*)(void*);
using ReadFn = int32_t (*)(void*, char**, int32_t*, uint8_t*);
using WriteFn = int32_t (*)(void*, const char*, int32_t, int32_t);
using DirOpenFn = int32_t (*)(void**, const char*, void*);
using DirCreateFn = int32_t (*)(char*, int32_t*, const char*, int32_t, const char*, int32_t, const char*, void*);
using FileRenameFn = int32_t (*)(const char*, int32_t, const char*, int32_t, void*);

// Gives the path as UTF-8 on each platform, whatever the narrow encoding there. The char8_t units
// are copied one by one because u8string does not convert to std::string.
std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}
// The way back from Utf8: the bytes are taken as UTF-8, where a path built from a plain
// std::string would use the platform's narrow encoding.
fs::path FsPath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Goes through a standard stream rather than the os layer, so setting up files neither counts as a
// system call of that layer nor meets an injected failure.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}
// A file that cannot be opened reads as an empty string, so comparing with text that is not empty
// also proves that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Subdirectories are listed too. A set makes the comparison independent of the order in which the
// file system returns the names.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(FsPath(dir))) out.insert(Utf8(e.path().filename()));
    return out;
}

// A directory of its own for a test, removed at the end.
class Scratch {
public:
    // The process id keeps test processes running side by side apart. The blank and the accented
    // letters in the name put both into each path a test builds here. Leftovers of a process that
    // had the same id are removed first, so the directory starts empty.
    explicit Scratch(const std::string& name) {
        path_ = Utf8(fs::temp_directory_path() /
                     ("vh-os-" + name + "-" + std::to_string(os::ProcessId()) + " d\xC3\xA9j\xC3\xA0"));
        fs::remove_all(FsPath(path_));
        fs::create_directories(FsPath(path_));
    }
    // The error_code form is used because an exception leaving a destructor would end the process.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(FsPath(path_), ec);
    }
    const std::string& path() const { return path_; }
    std::string In(const std::string& name) const { return Utf8(FsPath(path_) / FsPath(name)); }

private:
    std::string path_;
};

// Filerefs are passed as eight characters padded with blanks and no length: OUT becomes OUT and
// five blanks. A longer name is cut to eight.
std::string Fref(std::string name) {
    name.resize(8, ' ');
    return name;
}

// Fn appears in no argument, so each caller has to name it, and it must match the signature of the
// entry whose number is given.
template <class Fn>
Fn Entry(vh::Host& host, int32_t entry) {
    return vhtest::VectorEntry<Fn>(host, 39, entry);
}

// Valid for a pointer that the file open entry has stored; the tests reach the read and write
// operations and their object through it.
vak::FileHandle* FH(void* h) { return static_cast<vak::FileHandle*>(h); }

// What a run of the file services ended with.
struct Outcome {
    // Zero means success throughout. Each run assigns a fresh Outcome before its first call, so a
    // failure of one run cannot show up in the next.
    int32_t open = 0;
    int32_t write = 0;  // the first write that failed, else 0
    int32_t read = 0;   // the first read that failed, else 0
    int32_t close = 0;
    std::vector<std::string> errors;  // ERROR lines
    std::string inserts;              // the explained status's text
};

// Lines count when the prefix stands at their very start; other reports, such as notes, are left
// out of the result.
std::vector<std::string> Errors(vh::Host& host) {
    std::vector<std::string> out;
    for (std::string& line : host.TakeReports())
        if (line.rfind("ERROR: ", 0) == 0) out.push_back(std::move(line));
    return out;
}

// Each insert is followed by a bar, so two of them give a|b| and a searched text cannot match
// across the border between them.
std::string Inserts(vh::Host& host) {
    std::string out;
    for (const std::string& s : host.PendingInserts()) out += s + "|";
    return out;
}

// ---- the layer ---------------------------------------------------------------------

class OsLayer : public ::testing::Test {
protected:
    // The failure plan belongs to the process, not to an object. It is cleared before a test
    // against leftovers and after it so that the next test does not meet this one's failures.
    void SetUp() override { os::ClearFailures(); }
    void TearDown() override { os::ClearFailures(); }
    Scratch scratch{"layer"};
};

TEST_F(OsLayer, TheNthCallOfAKindFailsWithTheCodeAndOthersRun) {
    const int fd = os::Open(scratch.In("f"), os::kWriteOnly | os::kCreate);
    ASSERT_GE(fd, 0);
    // Counting starts anew here: the open above is not among the calls counted at the end of the
    // test.
    os::FailAt(os::Call::kWrite, 2, ENOSPC);
    EXPECT_EQ(os::Write(fd, "a", 1), 1);
    // Set to zero first, so that the code read afterwards can come from the failing call alone.
    errno = 0;
    EXPECT_EQ(os::Write(fd, "b", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(os::LastInjected(), os::Call::kWrite);
    // The offset is already 1, since the failed write put nothing in the file. The seek therefore
    // moves nothing, and c lands right after a.
    EXPECT_TRUE(os::Seek(fd, 1));  // another kind: not counted against writes
    EXPECT_EQ(os::Write(fd, "c", 1), 1);
    // A failed call counts as well: writes a, b and c make three, and the seek brings the total
    // over all kinds to four.
    EXPECT_EQ(os::CallCount(os::Call::kWrite), 3u);
    EXPECT_EQ(os::CallCount(os::Call::kAny), 4u);
    EXPECT_EQ(os::InjectedCount(), 1u);
    EXPECT_TRUE(os::Close(fd));
    EXPECT_EQ(ReadFile(scratch.In("f")), "ac");
}

TEST_F(OsLayer, AnyKindCountsEveryCallAndEveryFailsUntilCleared) {
    os::FailAt(os::Call::kAny, 3, EIO);
    const int fd = os::Open(scratch.In("g"), os::kWriteOnly | os::kCreate);  // 1
    ASSERT_GE(fd, 0);
    // The whole transfer counts as one call here; were it two, the failure would strike this line
    // and not the close.
    EXPECT_TRUE(os::WriteAll(fd, "xy", 2));  // 2
    errno = 0;
    EXPECT_FALSE(os::Close(fd));  // 3: fails, the descriptor goes all the same
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ReadFile(scratch.In("g")), "xy");

    os::FailEvery(os::Call::kRename, EXDEV);
    // Several rounds tell this mode from FailAt, which strikes once. The listing after the loop
    // shows that a refused rename has not touched the files.
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        EXPECT_FALSE(os::Rename(scratch.In("g"), scratch.In("h")));
        EXPECT_EQ(errno, EXDEV);
    }
    EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"g"});
    os::ClearFailures();
    EXPECT_TRUE(os::Rename(scratch.In("g"), scratch.In("h")));
    EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"h"});
}

// The refusal has to leave both files with their own content; with a free target name the same
// call is a plain rename.
TEST_F(OsLayer, RenameNoReplaceKeepsAnExistingTarget) {
    WriteFile(scratch.In("a"), "A");
    WriteFile(scratch.In("b"), "B");
    errno = 0;
    EXPECT_FALSE(os::RenameNoReplace(scratch.In("a"), scratch.In("b")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(scratch.In("a")), "A");
    EXPECT_EQ(ReadFile(scratch.In("b")), "B");
    EXPECT_TRUE(os::RenameNoReplace(scratch.In("a"), scratch.In("c")));
    EXPECT_EQ(Names(scratch.path()), (std::set<std::string>{"b", "c"}));
}

TEST_F(OsLayer, ListingStatAndDirectories) {
    WriteFile(scratch.In("file"), "12345");
    ASSERT_TRUE(os::MakeDirectory(scratch.In("sub")));
    errno = 0;
    EXPECT_FALSE(os::MakeDirectory(scratch.In("sub")));
    EXPECT_EQ(errno, EEXIST);
    std::vector<os::Entry> entries;
    ASSERT_TRUE(os::ListDirectory(scratch.path(), &entries));
    // The order of a listing is not relied on, so it is sorted before entries are looked at by
    // index. A size of two also shows that the dot entries are left out.
    std::sort(entries.begin(), entries.end(), [](const os::Entry& a, const os::Entry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "file");
    EXPECT_EQ(entries[1].name, "sub");
    os::Info info;
    ASSERT_TRUE(os::Stat(scratch.In("file"), true, &info));
    EXPECT_EQ(info.kind, os::Kind::kRegular);
    EXPECT_EQ(info.size, 5u);
    ASSERT_TRUE(os::Stat(scratch.In("sub"), false, &info));
    EXPECT_EQ(info.kind, os::Kind::kDirectory);
    errno = 0;
    EXPECT_FALSE(os::Stat(scratch.In("missing"), false, &info));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(os::ListDirectory(scratch.In("missing"), &entries));
    EXPECT_EQ(errno, ENOENT);
    // The directory goes through its own call and the file through another; both were created
    // above, so the scratch directory must end empty.
    EXPECT_TRUE(os::RemoveEmptyDirectory(scratch.In("sub")));
    EXPECT_TRUE(os::Remove(scratch.In("file")));
    EXPECT_TRUE(Names(scratch.path()).empty());
}

// The content is written and read back through the one descriptor. The directory is looked at
// after the close, so the test leaves open whether the name can be seen while the file is in use.
TEST_F(OsLayer, AFileOpenedToGoWithItsDescriptorGoes) {
    const std::string path = scratch.In("staged");
    const int fd = os::Open(path, os::kReadWrite | os::kCreate | os::kExclusive | os::kDeleteOnClose);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(os::WriteAll(fd, "abc", 3));
    char back[3] = {};
    // The read names its offset, so no seek back to the start is needed after the write.
    EXPECT_EQ(os::ReadAt(fd, back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    EXPECT_TRUE(os::Close(fd));
    EXPECT_TRUE(Names(scratch.path()).empty());
}

#if !defined(_WIN32)
// The chain is a to b to d/c, where c does not exist. Each relative target is resolved against the
// directory holding the link, which gives the scratch path plus /d/c. The link named loop points
// to itself and has to end in ELOOP instead of running on.
TEST_F(OsLayer, FinalPathFollowsAChainOfRelativeLinksToADanglingEnd) {
    fs::create_symlink("b", FsPath(scratch.In("a")));
    fs::create_directory(FsPath(scratch.In("d")));
    fs::create_symlink("d/c", FsPath(scratch.In("b")));
    std::string out;
    ASSERT_TRUE(os::FinalPath(scratch.In("a"), &out));
    EXPECT_EQ(out, scratch.path() + "/d/c");
    fs::create_symlink("loop", FsPath(scratch.In("loop")));
    errno = 0;
    EXPECT_FALSE(os::FinalPath(scratch.In("loop"), &out));
    EXPECT_EQ(errno, ELOOP);
}
#endif

// ---- the host's I/O paths, each system call failing in turn ---------------------------

// The codes a system call fails with in the loops: a device error and a full disk.
const int kCodes[] = {EIO, ENOSPC};

class OsFaults : public ::testing::TestWithParam<int> {
protected:
    int code() const { return GetParam(); }
    // The host's messages are compared with this text, so they must carry the system's wording for
    // the code unchanged.
    std::string Why() const { return std::strerror(code()); }
};

// Mode O: open, records, close.  Either the new content is in place and
// every status is 0, or the target is as it was, a status says why in the
// system's words, and no temporary file is left.
TEST_P(OsFaults, OutputReplacesTheTargetOrLeavesItAsItWas) {
    // One directory serves all runs of the loop; the preparation puts the old content back,
    // because a run that succeeds has replaced it.
    Scratch scratch("output");
    const std::string target = scratch.In("out.txt");
    Outcome out;
    uint64_t failedRuns = 0;
    FaultLoop loop;
    loop.Prepare([&](World& w) {
            WriteFile(target, "old\n");
            ASSERT_EQ(w.host.fileState().Assign("OUT", target), 0);
        })
        .Operation([&](World& w) {
            out = Outcome{};
            vak::OpenParams p{};
            p.mode = vak::kModeOutput;
            p.format = 1;
            void* h = nullptr;
            out.open = Entry<OpenFn>(w.host, 207)(&h, Fref("OUT").data(), w.ctx(), &p);
            // A refused open gives no handle, so there is nothing to write to or to close. The
            // reason is fetched here from the inserts, as no ERROR line is expected in this case.
            if (out.open != 0) {
                out.inserts = Inserts(w.host);
                return;
            }
            // Writing stops at the first refusal, as a program would, but the close below still
            // runs because the handle is open.
            for (int i = 0; i < 3 && out.write == 0; ++i) {
                const std::string record = "new " + std::to_string(i);
                out.write = reinterpret_cast<WriteFn>(FH(h)->ops[vak::kOpWrite])(
                    FH(h)->object, record.data(), static_cast<int32_t>(record.size()), 0);
            }
            out.close = Entry<CloseFn>(w.host, 210)(h);
            // Collected after the close, so that lines it writes are counted together with those
            // of the writes.
            out.errors = Errors(w.host);
        })
        .Check([&](World& w, const FaultRun& run) {
            EXPECT_TRUE(w.host.OpenHandles().empty()) << run.Describe();
            EXPECT_TRUE(w.host.errors().empty()) << run.Describe() << ": " << w.host.errors().front();
            const std::string now = ReadFile(target);
            // A run counts as a success even if a call was made to fail, provided the host could
            // do without that call. The new content must then be complete and nothing reported.
            if (out.open == 0 && out.write == 0 && out.close == 0) {
                EXPECT_EQ(now, "new 0\nnew 1\nnew 2\n") << run.Describe();
                EXPECT_TRUE(out.errors.empty()) << run.Describe() << ": " << out.errors.front();
            } else {
                ++failedRuns;
                // The one failure after the rename: the directory cannot be
                // flushed, so the new content may not survive a crash.
                if (now != "old\n") {
                    EXPECT_EQ(run.failed, os::Call::kSync) << run.Describe();
                }
                // Either text has to be whole. A mixture or a shortened file would mean that the
                // target itself was written to before all was ready.
                EXPECT_TRUE(now == "old\n" || now == "new 0\nnew 1\nnew 2\n") << run.Describe() << ": " << now;
                // An error in a run where nothing was made to fail would be the host's own doing.
                EXPECT_TRUE(run.injected) << run.Describe();
                if (out.open != 0) {
                    EXPECT_EQ(out.open, vh::kStatusFileExplained) << run.Describe();
                    EXPECT_NE(out.inserts.find(Why()), std::string::npos) << run.Describe() << ": " << out.inserts;
                } else {
                    // One ERROR line, naming the file and the reason.
                    ASSERT_EQ(out.errors.size(), 1u) << run.Describe();
                    EXPECT_EQ(out.errors[0], "ERROR: " + target + ": " + Why()) << run.Describe();
                    // A failed write has to make the close fail too, since the program could
                    // otherwise take the output for complete. Even so the single line above is all
                    // that may be reported.
                    EXPECT_EQ(out.close, vh::kStatusFileExplained) << run.Describe();
                }
            }
            // A staged file left behind would show up here as a second name.
            EXPECT_EQ(Names(scratch.path()), std::set<std::string>{"out.txt"}) << run.Describe();
        });
    // The floors here and below keep the test from passing when the loop met hardly any system
    // call or no run failed.
    EXPECT_GT(loop.EachOsCall(code()), 5u);
    EXPECT_GT(failedRuns, 3u);  // open, write, flush, close and rename at least
}

// Mode I: a read the system refuses is an error status and one ERROR line.
TEST_P(OsFaults, AFailedReadIsReportedOnce) {
    Scratch scratch("input");
    const std::string source = scratch.In("in.txt");
    // Written once, outside the loop, because reading must not change it; the last line of the
    // test checks that.
    WriteFile(source, "one\ntwo\n");
    Outcome out;
    std::vector<std::string> lines;
    FaultLoop loop;
    loop.Prepare([&](World& w) { ASSERT_EQ(w.host.fileState().Assign("IN", source), 0); })
        .Operation([&](World& w) {
            out = Outcome{};
            lines.clear();
            vak::OpenParams p{};
            p.mode = vak::kModeInput;
            p.format = 1;
            void* h = nullptr;
            out.open = Entry<OpenFn>(w.host, 207)(&h, Fref("IN").data(), w.ctx(), &p);
            if (out.open != 0) return;
            // There are two records, so the third round is there to meet the end of file. Any
            // other status that is not zero is kept and ends the reading.
            for (int i = 0; i < 3; ++i) {
                char* bytes = nullptr;
                int32_t len = 0;
                uint8_t cc = 0;
                int32_t st = reinterpret_cast<ReadFn>(FH(h)->ops[vak::kOpRead])(FH(h)->object, &bytes, &len, &cc);
                if (st == vh::kStatusEndOfFile) break;
                if (st != 0) {
                    out.read = st;
                    break;
                }
                // Copied at once, so nothing depends on how long the bytes behind the returned
                // pointer stay valid.
                lines.emplace_back(bytes, static_cast<size_t>(len));
            }
            out.close = Entry<CloseFn>(w.host, 210)(h);
            out.errors = Errors(w.host);
        })
        .Check([&](World& w, const FaultRun& run) {
            EXPECT_TRUE(w.host.OpenHandles().empty()) << run.Describe();
            if (out.open != 0) {
                EXPECT_EQ(out.open, vh::kStatusFileExplained) << run.Describe();
                return;
            }
            if (out.read == 0) {
                EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"})) << run.Describe();
                EXPECT_TRUE(out.errors.empty()) << run.Describe();
                return;
            }
            EXPECT_EQ(out.read, vh::kStatusFileExplained) << run.Describe();
            // The close after the failed read must not report the same failure again, hence
            // exactly one line.
            ASSERT_EQ(out.errors.size(), 1u) << run.Describe();
            EXPECT_EQ(out.errors[0], "ERROR: " + source + ": " + Why()) << run.Describe();
        });
    EXPECT_GT(loop.EachOsCall(code()), 2u);
    EXPECT_EQ(ReadFile(source), "one\ntwo\n");
}

// A member written over an old one: the old member stays whole when any
// system call fails, and the error names the file and the reason.
TEST_P(OsFaults, AMemberIsReplacedWholeOrNotAtAll) {
    Scratch scratch("member");
    // Builds a member with the one variable X and one observation. The old member holds 1 and the
    // new one 2, so the value alone tells which of them is on disk.
    auto fill = [](ds::DataSetWriter* writer, double value) {
        ds::Error e;
        ds::Variable v;
        v.name = "X";
        EXPECT_TRUE(writer->AddVariable(v, &e)) << e.message;
        EXPECT_TRUE(writer->Append({value}, &e)) << e.message;
    };
    ds::DataSetWriter old;
    fill(&old, 1);
    std::vector<uint8_t> oldBytes;
    ds::Error e;
    ds::Error result;
    bool written = false;
    FaultLoop loop;
    loop.Prepare([&](World&) {
            ASSERT_TRUE(old.Write(scratch.path(), "M", &e)) << e.message;
            // Read again after each write of the old member, so that a failed run is compared with
            // the very bytes it started from.
            const std::string bytes = ReadFile(scratch.In(ds::MemberFileName("M", ds::MemberType::kData)));
            oldBytes.assign(bytes.begin(), bytes.end());
        })
        .Operation([&](World&) {
            // A new writer for each run, so nothing is carried over from a run that broke off
            // halfway.
            ds::DataSetWriter fresh;
            fill(&fresh, 2);
            result = ds::Error{};
            written = fresh.Write(scratch.path(), "M", &result);
        })
        .Check([&](World&, const FaultRun& run) {
            ds::MemberFile f;
            ds::Error re;
            // The member has to open after each run, failed or not, which already rules out a
            // missing or damaged file.
            ASSERT_TRUE(ds::OpenMember(scratch.path(), "M", ds::MemberType::kData, &f, &re)) << re.message;
            const uint8_t* rec = f.Record(0);
            double x = 0;
            // X is the sole variable, so its eight bytes open the record. Copying them avoids
            // reading a double through a byte pointer that may not be aligned for it.
            std::memcpy(&x, rec, 8);
            if (written) {
                EXPECT_EQ(x, 2) << run.Describe();
            } else {
                EXPECT_TRUE(run.injected) << run.Describe();
                // As for files: a directory not flushed after the rename.
                if (x != 1) {
                    EXPECT_EQ(run.failed, os::Call::kSync) << run.Describe();
                } else {
                    // With the old value in place the whole file is compared, so a change in the
                    // header alone would be found too.
                    EXPECT_EQ(std::vector<uint8_t>(f.bytes().begin(), f.bytes().end()), oldBytes) << run.Describe();
                }
                EXPECT_NE(result.status, ds::Status::kOk) << run.Describe();
                EXPECT_NE(result.message.find(Why()), std::string::npos) << run.Describe() << ": " << result.message;
            }
            EXPECT_EQ(Names(scratch.path()).size(), 1u) << run.Describe();
        });
    EXPECT_GT(loop.EachOsCall(code()), 4u);
}

// Opening and listing members: a refusal is an error with the path and the
// reason, never a crash, a leak or a half-open member.
TEST_P(OsFaults, OpeningAndListingMembersSayWhy) {
    Scratch scratch("open");
    ds::DataSetWriter writer;
    ds::Error e;
    ds::Variable v;
    v.name = "X";
    ASSERT_TRUE(writer.AddVariable(v, &e));
    ASSERT_TRUE(writer.Append({7.0}, &e));
    ASSERT_TRUE(writer.Write(scratch.path(), "M", &e)) << e.message;
    // Both services share the body of the loop. The objects declared inside start afresh for each
    // of the two rounds but live through all runs of one.
    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "list" : "open");
        bool ok = false;
        ds::Error result;
        ds::MemberFile f;
        std::vector<ds::MemberInfo> members;
        FaultLoop loop;
        loop.Operation([&](World&) {
                result = ds::Error{};
                ok = list ? ds::ListMembers(scratch.path(), &members, &result)
                          : ds::OpenMember(scratch.path(), "M", ds::MemberType::kData, &f, &result);
            })
            .Check([&](World&, const FaultRun& run) {
                if (ok) {
                    if (list) {
                        ASSERT_EQ(members.size(), 1u) << run.Describe();
                        EXPECT_EQ(members[0].name, "M") << run.Describe();
                    } else {
                        ASSERT_TRUE(f.isOpen()) << run.Describe();
                        // 7.0 is 0x401C000000000000, and its highest byte, 0x40, is stored last,
                        // at index 7.
                        EXPECT_EQ(f.Record(0)[7], 0x40) << run.Describe();  // 7.0, little-endian
                    }
                    return;
                }
                EXPECT_TRUE(run.injected) << run.Describe();
                // Since f outlives a single run, a refused open must also leave it closed if an
                // earlier run had opened a member in it.
                EXPECT_FALSE(f.isOpen()) << run.Describe();
                EXPECT_NE(result.message.find(scratch.path()), std::string::npos) << result.message;
                EXPECT_NE(result.message.find(Why()), std::string::npos) << run.Describe() << ": " << result.message;
            });
        EXPECT_GT(loop.EachOsCall(code()), 1u);
    }
}

// DCREATE and RENAME: a refusal of the system is one ERROR line and the
// file-system status; nothing is moved or made half.
TEST_P(OsFaults, DirectoryCreateAndRenameReportRefusals) {
    Scratch scratch("admin");
    const std::string from = scratch.In("from"), to = scratch.In("to");
    int32_t created = 0, renamed = 0;
    std::vector<std::string> lines;
    FaultLoop loop;
    loop.Prepare([&](World&) {
            // An earlier run may have made the directory and moved the file, so both results are
            // cleared away and the source is written anew.
            fs::remove_all(FsPath(scratch.In("made")));
            fs::remove_all(FsPath(to));
            WriteFile(from, "keep");
        })
        .Operation([&](World& w) {
            char out[vh::kMaxPathBytes];
            int32_t len = 0;
            created = Entry<DirCreateFn>(w.host, 237)(out, &len, scratch.path().data(),
                                                      static_cast<int32_t>(scratch.path().size()), "made", 4,
                                                      "DISK    ", w.ctx());
            // The rename is tried whatever became of the directory, so one run covers both
            // services and the failure can strike either.
            renamed = Entry<FileRenameFn>(w.host, 245)(from.data(), static_cast<int32_t>(from.size()), to.data(),
                                                       static_cast<int32_t>(to.size()), w.ctx());
            lines = Errors(w.host);
        })
        .Check([&](World&, const FaultRun& run) {
            const bool made = fs::is_directory(FsPath(scratch.In("made")));
            const bool moved = fs::exists(FsPath(to));
            // Status and file system have to agree both ways: no success without the directory,
            // and no directory after an error.
            EXPECT_EQ(made, created == 0) << run.Describe();
            EXPECT_EQ(moved, renamed == 0) << run.Describe();
            EXPECT_EQ(ReadFile(moved ? to : from), "keep") << run.Describe();
            // Each refused service adds one line: a failed create with a good rename makes one,
            // two good calls none.
            EXPECT_EQ(lines.size(), (created != 0 ? 1u : 0u) + (renamed != 0 ? 1u : 0u)) << run.Describe();
            for (const std::string& line : lines)
                EXPECT_NE(line.find(": " + Why() + "."), std::string::npos) << run.Describe() << ": " << line;
            if (created != 0) {
                EXPECT_EQ(created, vh::kStatusFileSystem) << run.Describe();
                // The create runs first, so its line is the first one and that of the rename the
                // last. With a single line both are the same, and the statuses tell whose it is.
                EXPECT_EQ(lines.at(0).rfind("ERROR: The directory " + scratch.In("made") + " could not be created", 0),
                          0u);
            }
            if (renamed != 0) {
                EXPECT_EQ(renamed, vh::kStatusFileSystem) << run.Describe();
                EXPECT_EQ(lines.back().rfind("ERROR: " + from + " could not be renamed to " + to, 0), 0u);
            }
        });
    EXPECT_GT(loop.EachOsCall(code()), 2u);
}

// DOPEN: a directory the system cannot list is an explained status.
TEST_P(OsFaults, ADirectoryThatCannotBeReadIsExplained) {
    Scratch scratch("dir");
    WriteFile(scratch.In("a.txt"), "a");
    int32_t opened = 0;
    std::string inserts;
    FaultLoop loop;
    loop.Prepare([&](World& w) { ASSERT_EQ(w.host.fileState().Assign("D", scratch.path()), 0); })
        .Operation([&](World& w) {
            void* d = nullptr;
            opened = Entry<DirOpenFn>(w.host, 215)(&d, Fref("D").data(), w.ctx());
            // Read before the close, so that nothing the close does can alter what the open left
            // behind.
            inserts = Inserts(w.host);
            if (opened == 0) Entry<CloseFn>(w.host, 211)(d);
        })
        .Check([&](World& w, const FaultRun& run) {
            EXPECT_TRUE(w.host.OpenHandles().empty()) << run.Describe();
            if (opened == 0) return;
            // A refused listing is the one failure that may stop this open.
            EXPECT_EQ(run.failed, os::Call::kListDir) << run.Describe();
            EXPECT_EQ(opened, vh::kStatusFileExplained) << run.Describe();
            EXPECT_NE(inserts.find("Directory " + scratch.path() + " cannot be read: " + Why() + "."),
                      std::string::npos)
                << run.Describe() << ": " << inserts;
        });
    // The loop is limited to listing calls, so other kinds are left to run.
    EXPECT_GT(loop.EachOsCall(code(), os::Call::kListDir), 1u);
}

// The suffix makes the code readable in the test names. Whatever is not EIO is called ENOSPC, so a
// third code needs a name of its own here; test names within a suite must differ.
INSTANTIATE_TEST_SUITE_P(Codes, OsFaults, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == EIO ? std::string("EIO") : std::string("ENOSPC");
                         });

// The module library: a load the system refuses leaves no half-loaded
// module and says why.
TEST(OsLoad, ARefusedLoadSaysWhyAndTheNextLoadWorks) {
    // This test has no fixture to clear the failure plan, so it does so itself before and after
    // the refused load.
    os::ClearFailures();
    os::FailAt(os::Call::kLoad, 1, ENOENT);
    {
        // The inner block destroys the refused module before the second load, so that one starts
        // without it.
        vh::Module module;
        EXPECT_FALSE(module.ok());
        EXPECT_EQ(module.error().rfind("cannot load " + vh::Module::DefaultPath() + ": ", 0), 0u) << module.error();
        // After the fixed start with the path, the message has to give the system's reason, here
        // the text for ENOENT.
        EXPECT_NE(module.error().find(std::strerror(ENOENT)), std::string::npos) << module.error();
    }
    os::ClearFailures();
    vh::Module module;
    EXPECT_TRUE(module.ok()) << module.error();
}

}  // namespace

}  // namespace vh_os_test
