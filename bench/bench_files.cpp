// bench_files.cpp - the external file functions against plain C loops over
// the same files in the same process.
//
//  1. Reading a 200 MB text file (VAK_BENCH_MB sets another size) of 80-byte records: FOPEN, then FREAD and
//     one FGET per record, beside a POSIX getline loop over the same file
//     (goal: 1.0 of its rate or better), and beside a block reader that
//     splits records with memchr.
//  2. Writing the same file: FPUT and FWRITE per record, beside an fputs
//     loop (goal: 1.0).
//  3. DREAD over a directory of 10^5 entries against one of 10^2, per entry
//     (goal: within 2 times).
//  4. Small files: FOPEN, FREAD and FCLOSE of a 40-byte file with the default
//     record length and with 2^20 (the host's part must not grow with the
//     record length; the module's record buffer is the record length by
//     definition), and the host's buffers per open file after one FREAD
//     (goal: 4 KiB or less for a small file).
//
// Call frames are built once and reused, as a compiled step does; the host's
// call trace is off.  Every figure is the best of three runs.  Files go to a
// scratch directory (VAK_BENCH_DIR, else the system's temporary directory)
// and are removed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "contract/vc_call.h"
#include "frame/fn_catalog.h"
#include "host/files/vh_files.h"

namespace {

using namespace vak;
namespace fs = std::filesystem;

constexpr int kRecordBytes = 80;  // the line end included
// 200 MB unless VAK_BENCH_MB says otherwise.
int64_t kFileBytes = 200LL * 1000 * 1000;
int64_t kRecords = kFileBytes / kRecordBytes;

// One record's text: 79 characters, no blanks (so FGET's token is all of it).
std::string RecordText(int64_t i) {
    char head[32];
    std::snprintf(head, sizeof head, "%010lld,", static_cast<long long>(i));
    std::string text(head);
    text.resize(kRecordBytes - 1, 'x');
    return text;
}

bool WriteTextFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    for (int64_t i = 0; i < kRecords; ++i) {
        std::string line = RecordText(i);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
            std::fclose(f);
            return false;
        }
    }
    return std::fclose(f) == 0;
}

// Best of three runs of `body()`, in seconds.
template <class F>
double BestSeconds(F body) {
    return vb::BestSeconds(3, body);
}

// A reusable call frame with numeric and character argument storage.
struct Call {
    CallFrame frame{};
    double nums[kMaxArgs]{};
    CharValue chars[kMaxArgs]{};
    std::string texts[kMaxArgs];
    explicit Call(void* task) {
        frame.task = task;
        frame.callerKind = kCallerDataStep;
    }
    Call& Num(double x) {
        nums[frame.argCount] = x;
        frame.args[frame.argCount].value = &nums[frame.argCount];
        ++frame.argCount;
        return *this;
    }
    // A character argument of `capacity` bytes holding `text`.
    Call& Char(const std::string& text, size_t capacity = 0) {
        const int32_t k = frame.argCount++;
        texts[k] = text;
        if (capacity > text.size()) texts[k].resize(capacity, ' ');
        chars[k] = CharValue{static_cast<int64_t>(texts[k].size()), static_cast<int64_t>(text.size()),
                             texts[k].data()};
        frame.args[k].value = &chars[k];
        return *this;
    }
    void SetChar(int32_t k, const std::string& text) {
        texts[k] = text;
        chars[k] = CharValue{static_cast<int64_t>(texts[k].size()), static_cast<int64_t>(text.size()),
                             texts[k].data()};
    }
    double Run(NumericImpl fn) {
        double r = 0;
        fn(&frame, &r);
        return r;
    }
};

struct Bench : vb::Session {
    bool Assign(const char* fileref, const std::string& path) {
        Call c(ctx());
        c.Char(fileref).Char(path);
        return c.Run(FnFilename) == 0;
    }
    double Open(const char* fileref, const char* mode, int32_t lrecl) {
        Call c(ctx());
        c.Char(fileref).Char(mode).Num(lrecl);
        return c.Run(FnFopen);
    }
    void Close(double fid) {
        Call c(ctx());
        c.Num(fid);
        c.Run(FnFclose);
    }
};

// ---- 1. reading -------------------------------------------------------------

int64_t ReadModule(Bench& b, uint64_t* sum) {
    const double fid = b.Open("BIGIN", "i", kRecordBytes);
    if (fid <= 0) return -1;
    Call read(b.ctx());
    read.Num(fid);
    Call get(b.ctx());
    get.Num(fid).Char("", kRecordBytes);
    int64_t n = 0;
    while (read.Run(FnFread) == 0) {
        get.chars[1].length = 0;
        get.Run(FnFget);
        *sum += static_cast<uint8_t>(get.texts[1][9]);
        ++n;
    }
    b.Close(fid);
    return n;
}

int64_t ReadGetline(const std::string& path, uint64_t* sum) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    char* line = nullptr;
    size_t cap = 0;
    int64_t n = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, f)) > 0) {
        *sum += static_cast<uint8_t>(line[9]);
        ++n;
    }
    std::free(line);
    std::fclose(f);
    return n;
}

int64_t ReadBlocks(const std::string& path, uint64_t* sum) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<char> buffer(1 << 20);
    size_t kept = 0;
    int64_t n = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data() + kept, buffer.size() - kept);
        if (got <= 0) break;
        const char* p = buffer.data();
        const char* end = p + kept + static_cast<size_t>(got);
        while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) {
            *sum += static_cast<uint8_t>(p[9]);
            ++n;
            p = nl + 1;
        }
        kept = static_cast<size_t>(end - p);
        std::memmove(buffer.data(), p, kept);
    }
    close(fd);
    return n;
}

// ---- 2. writing -------------------------------------------------------------

int64_t WriteModule(Bench& b, const std::vector<std::string>& records) {
    const double fid = b.Open("BIGOUT", "o", kRecordBytes);
    if (fid <= 0) return -1;
    Call put(b.ctx());
    put.Num(fid).Char("");
    Call write(b.ctx());
    write.Num(fid);
    int64_t n = 0;
    for (const std::string& r : records) {
        put.chars[1] = CharValue{static_cast<int64_t>(r.size()), static_cast<int64_t>(r.size()),
                                 const_cast<char*>(r.data())};
        put.Run(FnFput);
        if (write.Run(FnFwrite) != 0) break;
        ++n;
    }
    b.Close(fid);
    return n;
}

int64_t WriteFputs(const std::string& path, const std::vector<std::string>& lines) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return -1;
    int64_t n = 0;
    for (const std::string& l : lines) {
        if (std::fputs(l.c_str(), f) < 0) break;
        ++n;
    }
    std::fclose(f);
    return n;
}

// ---- 3. directories -----------------------------------------------------------

// Seconds per DREAD over every member of a directory of `count` files.
double DreadPerEntry(Bench& b, const fs::path& dir, int64_t count) {
    fs::create_directories(dir);
    for (int64_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%06lld.txt", static_cast<long long>(i));
        const int fd = open((dir / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) close(fd);
    }
    if (!b.Assign("BIGDIR", dir.string())) return -1;
    Call open(b.ctx());
    open.Char("BIGDIR");
    const double did = open.Run(FnDopen);
    if (did <= 0) return -1;
    Call dread(b.ctx());
    dread.Num(did).Num(1);
    CharValue result{300, 0, nullptr};
    std::string text(300, ' ');
    result.text = text.data();
    int64_t reps = std::max<int64_t>(1, 100000 / count);
    const double seconds = BestSeconds([&] {
        for (int64_t r = 0; r < reps; ++r)
            for (int64_t i = 1; i <= count; ++i) {
                dread.nums[1] = double(i);
                FnDread(&dread.frame, &result);
            }
    });
    Call close(b.ctx());
    close.Num(did);
    close.Run(FnDclose);
    fs::remove_all(dir);
    return seconds / double(reps * count);
}

// ---- 4. small files -------------------------------------------------------------

// Seconds per FOPEN, FREAD and FCLOSE of the file behind SMALL.
double OpenReadClose(Bench& b, int32_t lrecl, int reps) {
    return BestSeconds([&] {
               for (int i = 0; i < reps; ++i) {
                   const double fid = b.Open("SMALL", "i", lrecl);
                   Call read(b.ctx());
                   read.Num(fid);
                   read.Run(FnFread);
                   b.Close(fid);
               }
           }) /
           reps;
}

// Bytes of the host's buffers per open file, with `count` files open and one
// record read from each.
double BufferedPerOpenFile(Bench& b, int count) {
    std::vector<double> fids;
    for (int i = 0; i < count; ++i) {
        fids.push_back(b.Open("SMALL", "i", 0));
        Call read(b.ctx());
        read.Num(fids.back());
        read.Run(FnFread);
    }
    const double bytes = double(b.host.fileState().BufferedBytes()) / count;
    for (double fid : fids) b.Close(fid);
    return bytes;
}

}  // namespace

int main() {
    if (const char* mb = std::getenv("VAK_BENCH_MB"); mb && std::atoll(mb) > 0) {
        kFileBytes = std::atoll(mb) * 1000 * 1000;
        kRecords = kFileBytes / kRecordBytes;
    }
    const char* base = std::getenv("VAK_BENCH_DIR");
    const fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                         ("vak_bench_files_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string in = (dir / "records in.txt").string();
    const std::string out = (dir / "records out.txt").string();
    const std::string ref = (dir / "records ref.txt").string();
    if (!WriteTextFile(in)) {
        std::fprintf(stderr, "bench_files: cannot write %s\n", in.c_str());
        return 1;
    }
    Bench b;
    if (!b.Assign("BIGIN", in) || !b.Assign("BIGOUT", out)) {
        std::fprintf(stderr, "bench_files: FILENAME failed\n");
        return 1;
    }

    uint64_t sums[3] = {};
    int64_t counts[3] = {};
    const double module = BestSeconds([&] { counts[0] = ReadModule(b, &sums[0]); });
    const double getl = BestSeconds([&] { counts[1] = ReadGetline(in, &sums[1]); });
    const double blocks = BestSeconds([&] { counts[2] = ReadBlocks(in, &sums[2]); });
    if (counts[0] != kRecords || counts[1] != kRecords || counts[2] != kRecords) {
        std::fprintf(stderr, "bench_files: records read %lld/%lld/%lld of %lld\n", (long long)counts[0],
                     (long long)counts[1], (long long)counts[2], (long long)kRecords);
        return 1;
    }
    const double mb = double(kFileBytes) / 1e6;
    std::printf("reading %lld records of %d bytes (%.0f MB)\n", (long long)kRecords, kRecordBytes, mb);
    std::printf("  FOPEN/FREAD/FGET       %8.1f MB/s  %6.1f ns/record\n", mb / module, module * 1e9 / kRecords);
    std::printf("  getline loop           %8.1f MB/s  %6.1f ns/record\n", mb / getl, getl * 1e9 / kRecords);
    std::printf("  read + memchr blocks   %8.1f MB/s  %6.1f ns/record\n", mb / blocks, blocks * 1e9 / kRecords);
    std::printf("  rate against getline %.2f (goal 1.0 or better), against blocks %.2f\n", getl / module,
                blocks / module);
    std::fflush(stdout);

    std::vector<std::string> records;
    std::vector<std::string> lines;
    records.reserve(size_t(kRecords));
    lines.reserve(size_t(kRecords));
    for (int64_t i = 0; i < kRecords; ++i) {
        records.push_back(RecordText(i));
        lines.push_back(records.back() + "\n");
    }
    int64_t written[2] = {};
    const double wmodule = BestSeconds([&] { written[0] = WriteModule(b, records); });
    const double wfputs = BestSeconds([&] { written[1] = WriteFputs(ref, lines); });
    if (written[0] != kRecords || written[1] != kRecords || fs::file_size(out) != fs::file_size(ref)) {
        std::fprintf(stderr, "bench_files: records written %lld/%lld, sizes differ\n", (long long)written[0],
                     (long long)written[1]);
        return 1;
    }
    std::printf("writing the same records\n");
    std::printf("  FPUT/FWRITE            %8.1f MB/s  %6.1f ns/record\n", mb / wmodule, wmodule * 1e9 / kRecords);
    std::printf("  fputs loop             %8.1f MB/s  %6.1f ns/record\n", mb / wfputs, wfputs * 1e9 / kRecords);
    std::printf("  rate against fputs %.2f (goal 1.0 or better)\n", wfputs / wmodule);
    std::fflush(stdout);
    records.clear();
    lines.clear();

    const double small = DreadPerEntry(b, dir / "dir small", 100);
    const double large = DreadPerEntry(b, dir / "dir large", 100000);
    if (small < 0 || large < 0) {
        std::fprintf(stderr, "bench_files: DOPEN failed\n");
        return 1;
    }
    std::printf("DREAD per entry: %.1f ns with 10^2 entries, %.1f ns with 10^5: %.2f times (goal within 2)\n",
                small * 1e9, large * 1e9, large / small);

    const std::string tiny = (dir / "small.txt").string();
    if (FILE* f = std::fopen(tiny.c_str(), "wb")) {
        std::fputs("a small file of forty bytes, one line..\n", f);
        std::fclose(f);
    }
    if (!b.Assign("SMALL", tiny)) return 1;
    const double plain = OpenReadClose(b, 0, 2000);
    const double wide = OpenReadClose(b, 1 << 20, 200);
    std::printf("FOPEN/FREAD/FCLOSE of a 40-byte file: %.1f us (default LRECL), %.1f us (LRECL=2^20)\n",
                plain * 1e6, wide * 1e6);
    std::printf("host buffers per open file after one FREAD: %.0f bytes (goal 4096 or less)\n",
                BufferedPerOpenFile(b, 1000));
    fs::remove_all(dir);
    return 0;
}
