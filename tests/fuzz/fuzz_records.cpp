// fuzz_records - the input as the bytes of a file, read through the
// stand-in host's file handle in each record format with a record length
// from the input's first two bytes.  Each record must equal what a plain
// split of the bytes gives (V lines without LF and a CR before it, cut to
// the record length with status 0x1009, or 0 for a reader that asked for the
// record length as FOPEN does; F padded; P with the control byte turned into
// its code; B blocks), end of file must come once the bytes are used up and
// stay, a noted position must give the same record again, and the reader's
// buffers stay within two blocks and the record length.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contract/vc_entries.h"
#include "contract/vc_files.h"
#include "host/core/vh_host.h"
#include "host/files/vh_files.h"

namespace {

[[noreturn]] void Broken(const char* what, int line) {
    std::fprintf(stderr, "fuzz_records: invariant broken at line %d: %s\n", line, what);
    std::abort();
}
#define CHECK(c) ((c) ? (void)0 : Broken(#c, __LINE__))

struct World {
    vh::Host host;
    void* task = nullptr;
    std::string path;
    World() {
        host.SetErrorPrint(false);
        host.trace().Enable(false);
        task = host.NewTask()->context();
        path = host.fileState().WorkDirectory() + "/input.dat";
        CHECK(host.fileState().Assign("IN", path) == 0);
    }
};

World& TheWorld() {
    static World* w = new World();
    return *w;
}

struct Expected {
    int32_t status;
    std::string bytes;
    int cc;
};

std::vector<Expected> Split(const std::string& data, int32_t format, int32_t lrecl, bool sized) {
    std::vector<Expected> out;
    const size_t limit = static_cast<size_t>(lrecl);
    if (format == vak::kFormatBinary) {
        for (size_t at = 0; at < data.size(); at += limit) out.push_back({0, data.substr(at, limit), ' '});
        return out;
    }
    size_t at = 0;
    while (at < data.size()) {
        size_t lf = data.find('\n', at);
        size_t next = lf == std::string::npos ? data.size() : lf + 1;
        std::string line = data.substr(at, (lf == std::string::npos ? data.size() : lf) - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = next;
        Expected e{0, line, ' '};
        if (format == vak::kFormatPrint) {
            const char* hit = line.empty() || line[0] == 0 ? nullptr : std::strchr(vak::kCarriageControl, line[0]);
            e.cc = hit ? static_cast<int>(hit - vak::kCarriageControl) : 0;
            if (hit) e.bytes.erase(0, 1);
        }
        if (e.bytes.size() > limit) {
            e.bytes.resize(limit);
            e.status = sized ? 0 : vh::kStatusRecordTruncated;
        }
        if (format == vak::kFormatFixed) e.bytes.resize(limit, ' ');
        out.push_back(e);
    }
    return out;
}

using CloseFn = int32_t (*)(void*);
using ReadFn = int32_t (*)(void*, char**, int32_t*, uint8_t*);
using PosFn = int32_t (*)(void*, void*);
using PointFn = int32_t (*)(void*, const void*);

template <class Fn>
Fn Entry(vh::Host& host, int32_t e) {
    void** table = static_cast<void**>(static_cast<void**>(host.anchor())[0]);
    return reinterpret_cast<Fn>(static_cast<void**>(table[39])[e]);
}

// A listed entry, called through the type the entry list gives it.
template <auto Id>
auto Listed(vh::Host& host) {
    using E = decltype(Id);
    return Entry<typename E::Function*>(host, E::entry);
}

void ReadAs(World& w, const std::string& data, int32_t format, int32_t lrecl, size_t noteAt, bool sized) {
    vak::OpenParams p{};
    p.mode = vak::kModeInput;
    p.format = format;
    p.recordLength = lrecl;
    void* h = nullptr;
    CHECK(Listed<vak::kEntryFileOpen>(w.host)(&h, "IN      ", w.task, &p) == 0);
    CHECK(p.recordLength == lrecl);
    if (sized) {
        vak::FileInfo info{};
        CHECK(Listed<vak::kEntryFileInfo>(w.host)(h, nullptr, w.task, vak::kInfoOpen, 0, &info) == 0);
    }
    auto* fh = static_cast<vak::FileHandle*>(h);
    auto read = reinterpret_cast<ReadFn>(fh->ops[vak::kOpRead]);
    auto note = reinterpret_cast<PosFn>(fh->ops[vak::kOpNote]);
    auto point = reinterpret_cast<PointFn>(fh->ops[vak::kOpPoint]);

    const std::vector<Expected> want = Split(data, format, lrecl, sized);
    uint8_t pos[vh::kFilePositionSize] = {};
    std::string noted;
    bool haveNote = false;
    for (size_t i = 0; i <= want.size(); ++i) {
        if (i == noteAt % (want.size() + 1)) {
            CHECK(note(fh->object, pos) == 0);
            haveNote = true;
        }
        char* rec = nullptr;
        int32_t len = 0;
        uint8_t cc = ' ';
        int32_t st = read(fh->object, &rec, &len, &cc);
        if (i == want.size()) {
            CHECK(st == vh::kStatusEndOfFile);
            CHECK(read(fh->object, &rec, &len, &cc) == vh::kStatusEndOfFile);
            break;
        }
        CHECK(st == want[i].status);
        CHECK(len >= 0 && static_cast<size_t>(len) == want[i].bytes.size());
        CHECK(std::memcmp(rec, want[i].bytes.data(), want[i].bytes.size()) == 0);
        CHECK(cc == want[i].cc);
        CHECK(w.host.fileState().BufferedBytes() <= 2 * vh::kFileBlockSize + 2 * (static_cast<size_t>(lrecl) + 2));
        if (i == noteAt % (want.size() + 1)) noted = want[i].bytes;
    }
    if (haveNote) {
        CHECK(point(fh->object, pos) == 0);
        char* rec = nullptr;
        int32_t len = 0;
        uint8_t cc = ' ';
        int32_t st = read(fh->object, &rec, &len, &cc);
        if (noteAt % (want.size() + 1) == want.size()) {
            CHECK(st == vh::kStatusEndOfFile);
        } else {
            CHECK(st >= 0 && std::string(rec, static_cast<size_t>(len)) == noted);
        }
    }
    CHECK(Entry<CloseFn>(w.host, 210)(h) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    World& w = TheWorld();
    const int32_t lrecl = 1 + ((data[0] | (data[1] << 8)) % 300);
    const size_t noteAt = data[2];
    const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
    {
        std::ofstream out(std::filesystem::path(std::u8string(w.path.begin(), w.path.end())),
                          std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    for (int32_t format : {vak::kFormatVariable, vak::kFormatFixed, vak::kFormatPrint, vak::kFormatBinary})
        for (bool sized : {false, true}) ReadAs(w, bytes, format, lrecl, noteAt, sized);
    w.host.TakeReports();  // the WARNINGs of cut records
    CHECK(w.host.OpenHandles().empty());
    CHECK(w.host.errors().empty());
    return 0;
}
