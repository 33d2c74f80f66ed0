// vh_files_io.cpp - records of the file services: the system layer, the
// buffered reader and the writer of each record format, positions, and the
// close that puts an output file in place.
//
// Formats (docs/files.md): V records end at LF (a CR before it is dropped),
// F are V lines blank-padded to the record length, P are V lines whose first
// byte is an ASA carriage-control character, B are raw blocks of the record
// length.  A caller with a record buffer gets lines longer than the record
// length cut to it (the rest of the line is skipped, the cut counted and
// reported once at the close); a caller that takes records by pointer gets
// V and P lines whole.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>

#include "host/core/vh_internal.h"
#include "host/files/vh_files_internal.h"
#include "host/os/vh_os.h"

namespace vh::files {

// ---- system calls -------------------------------------------------------------------

std::string SysError() { return SystemMessage(errno); }

void IgnoreFileSizeSignal() { os::IgnoreFileSizeSignal(); }

int SysOpen(const fs::path& path, OpenHow how, std::string* why) {
    uint32_t flags = 0;
    switch (how) {
    case OpenHow::kRead: flags = os::kReadOnly; break;
    case OpenHow::kUpdate: flags = os::kReadWrite; break;
    case OpenHow::kAppend: flags = os::kWriteOnly | os::kAppend | os::kCreate; break;
    case OpenHow::kCreateExclusive: flags = os::kWriteOnly | os::kCreate | os::kExclusive | os::kNoFollow; break;
    }
    int fd = os::Open(Utf8(path), flags);
    if (fd < 0) {
        *why = SysError();
        return -1;
    }
    // A directory opens for reading on POSIX: refuse it here.
    os::Info info;
    if (os::StatOf(fd, &info) && info.kind == os::Kind::kDirectory) {
        SysClose(fd);
        *why = "it is a directory";
        return -1;
    }
    return fd;
}

int64_t SysRead(int fd, void* buffer, size_t n) { return os::Read(fd, buffer, n); }

bool SysWriteAll(int fd, const void* bytes, size_t n) { return os::WriteAll(fd, bytes, n); }

bool SysSeek(int fd, int64_t offset) { return os::Seek(fd, offset); }

int64_t SysSize(int fd) {
    os::Info info;
    return os::StatOf(fd, &info) ? static_cast<int64_t>(info.size) : -1;
}

bool SysTruncate(int fd, int64_t size) { return os::Truncate(fd, size); }

bool SysClose(int fd) { return os::Close(fd); }

// ---- information lists -------------------------------------------------------------

InfoChain::InfoChain(const std::vector<Items>& blocks) {
    for (const Items& items : blocks) {
        const size_t bytes = offsetof(vak::InfoList, items) + sizeof(vak::InfoItem) * std::max<size_t>(items.size(), 1);
        auto raw = std::make_unique<uint64_t[]>((bytes + 7) / 8);  // zeroed
        auto* list = reinterpret_cast<vak::InfoList*>(raw.get());
        list->count = static_cast<int32_t>(items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            texts_.push_back(std::make_unique<std::string>(items[i].first));
            list->items[i].name = texts_.back()->data();
            list->items[i].nameLength = static_cast<int32_t>(texts_.back()->size());
            texts_.push_back(std::make_unique<std::string>(items[i].second));
            list->items[i].value = texts_.back()->data();
            list->items[i].valueLength = static_cast<int32_t>(texts_.back()->size());
        }
        if (!blocks_.empty()) reinterpret_cast<vak::InfoList*>(blocks_.back().get())->next = list;
        blocks_.push_back(std::move(raw));
    }
}

// ---- formats -------------------------------------------------------------------------

int32_t EffectiveFormat(int32_t code) {
    switch (code) {
    case vak::kFormatDefault:
    case vak::kFormatVariable: return vak::kFormatVariable;
    case vak::kFormatBinary: return vak::kFormatBinary;
    case vak::kFormatFixed: return vak::kFormatFixed;
    case vak::kFormatPrint: return vak::kFormatPrint;
    default: return 0;
    }
}

int32_t DefaultLrecl(int32_t format) {
    switch (format) {
    case vak::kFormatFixed: return kDefaultLreclFixed;
    case vak::kFormatBinary: return kDefaultLreclBinary;
    default: return kDefaultLreclVariable;
    }
}

namespace {

constexpr uint32_t kPositionStart = 0;
constexpr uint32_t kPositionEnd = 0xFFFFFFFFu;
constexpr uint32_t kPositionOffset = 1;

int8_t CarriageCode(char c) {
    const char* at = std::strchr(vak::kCarriageControl, c);
    return c != '\0' && at != nullptr ? static_cast<int8_t>(at - vak::kCarriageControl) : -1;
}

char CarriageChar(int32_t code) {
    if (code >= 0 && code <= 6) return vak::kCarriageControl[code];
    if (code > 0 && code < 256 && CarriageCode(static_cast<char>(code)) >= 0) return static_cast<char>(code);
    return ' ';
}

}  // namespace

// ---- the open file --------------------------------------------------------------------

bool OpenFile::Reads() const {
    return mode == vak::kModeInput || mode == vak::kModeSequential || mode == vak::kModeUpdate ||
           mode == vak::kModeWrite;
}
bool OpenFile::Writes() const { return mode != vak::kModeInput && mode != vak::kModeSequential; }

int32_t OpenFile::Fail(const std::string& what) {
    host->SetStatusInserts({what});
    return kStatusFileExplained;
}

void OpenFile::ReportTrouble(Trouble kind, const std::string& why) {
    if ((reported & kind) != 0) return;
    reported |= kind;
    host->Report("ERROR: " + path + ": " + why);
}

int32_t OpenFile::ReadFailed() {
    const std::string why = SysError();
    ReportTrouble(kTroubleRead, why);
    return Fail("File " + path + " cannot be read: " + why + ".");
}

// A write the system refused: reported once; mode O keeps the target as it
// was, and nothing more is buffered for this file.
int32_t OpenFile::WriteFailed(const std::string& why) {
    if (!failed) {
        failed = true;
        failWhy = why;
        ReportTrouble(kTroubleWrite, why);
    }
    pending.clear();
    pending.shrink_to_fit();
    return Fail("File " + path + " cannot be written: " + failWhy + ".");
}

void OpenFile::ReportCuts() {
    if (cutRecords == 0) return;
    host->Report("WARNING: " + path + ": " + std::to_string(cutRecords) +
                 (cutRecords == 1 ? " record was" : " records were") + " longer than the record length " +
                 std::to_string(lrecl) + " and cut to it; the longest had " + std::to_string(longestCut) +
                 " bytes.");
    cutRecords = 0;
}

int64_t OpenFile::Position() const {
    if (mode == vak::kModeOutput || mode == vak::kModeAppend) return written + static_cast<int64_t>(pending.size());
    return bufOffset + static_cast<int64_t>(pos);
}

int64_t OpenFile::Size() {
    if (mode == vak::kModeOutput || mode == vak::kModeAppend) return written + static_cast<int64_t>(pending.size());
    return SysSize(fd);
}

// Bytes to the end of the output (modes O and A); false after a failure,
// which is reported.
bool OpenFile::WriteOut(const char* bytes, size_t n) {
    if (writes) ++*writes;
    if (replacing) {  // it counts what it holds
        ReplaceError error;
        if (!replacing->Write(std::string_view(bytes, n), &error)) {
            WriteFailed(error.message);
            return false;
        }
    } else if (!SysWriteAll(fd, bytes, n)) {
        WriteFailed(SysError());
        return false;
    }
    written += static_cast<int64_t>(n);
    return true;
}

bool OpenFile::Flush() {
    if (pending.empty()) return true;
    if (!WriteOut(pending.data(), pending.size())) return false;
    pending.clear();
    return true;
}

// Moves [pos, end) to the front and reads more after it; false on error.
// The buffer is made on the first read as large as the rest of the file
// needs (at most a block), grows towards a block as the file is read, grows
// past it while one line fills it and goes back to a block after that line.
bool OpenFile::Fill() {
    if (pos > 0) {
        std::memmove(buf.data(), buf.data() + pos, end - pos);
        bufOffset += static_cast<int64_t>(pos);
        end -= pos;
        pos = 0;
    }
    const int64_t at = bufOffset + static_cast<int64_t>(end);
    constexpr size_t kSmallest = 1024;
    if (buf.empty()) {
        const int64_t size = SysSize(fd);
        const int64_t rest = size > at ? size - at + 1 : 1;
        buf.resize(static_cast<size_t>(std::clamp<int64_t>(rest, kSmallest, kFileBlockSize)));
    } else if (end == buf.size()) {
        buf.resize(buf.size() * 2);
    } else if (buf.size() < kFileBlockSize) {
        buf.resize(std::min(buf.size() * 2, kFileBlockSize));
    } else if (buf.size() > kFileBlockSize && end <= kFileBlockSize / 4) {
        buf.resize(kFileBlockSize);
        buf.shrink_to_fit();
    }
    if (fdOffset != at) {
        if (!SysSeek(fd, at)) return false;
        fdOffset = at;
    }
    if (reads) ++*reads;
    int64_t got = SysRead(fd, buf.data() + end, buf.size() - end);
    if (got < 0) return false;
    if (got == 0) eof = true;
    end += static_cast<size_t>(got);
    fdOffset += got;
    return true;
}

bool OpenFile::Reposition(int64_t offset) {
    bufOffset = offset;
    pos = end = 0;
    eof = false;
    return true;
}

// Skips to the next line after a line's head was taken; `*full` counts the
// line's bytes (without its end) as they go by.
int32_t OpenFile::SkipRestOfLine(size_t* full) {
    bool cr = *full > 0 && buf[end - 1] == '\r';
    pos = end;
    for (;;) {
        if (!Fill()) return ReadFailed();
        if (end == 0) break;
        const void* lf = std::memchr(buf.data(), '\n', end);
        if (lf != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - buf.data());
            *full += at;
            cr = at > 0 ? buf[at - 1] == '\r' : cr;
            pos = at + 1;
            break;
        }
        *full += end;
        cr = buf[end - 1] == '\r';
        pos = end;
    }
    if (cr) --*full;
    return 0;
}

// One line without its end in [*p, *p + *n), and its full length.  Where
// lines are cut, no more than the line limit is kept: the head of a longer
// line goes to `record` and the rest is skipped, so memory stays within the
// record length whatever the line.
int32_t OpenFile::ReadLine(const char** p, size_t* n, size_t* full) {
    const size_t limit = CutsLines() ? LineLimit() : SIZE_MAX;
    size_t scanned = 0;  // bytes after pos known to hold no LF
    for (;;) {
        const void* lf = end > pos + scanned ? std::memchr(buf.data() + pos + scanned, '\n', end - pos - scanned)
                                             : nullptr;
        if (lf != nullptr) {
            size_t lineEnd = static_cast<size_t>(static_cast<const char*>(lf) - buf.data());
            size_t len = lineEnd - pos;
            if (len > 0 && buf[lineEnd - 1] == '\r') --len;
            *p = buf.data() + pos;
            *n = *full = len;
            pos = lineEnd + 1;
            break;
        }
        scanned = end - pos;
        if (eof) {
            if (scanned == 0) return kStatusEndOfFile;
            size_t len = scanned;
            if (buf[end - 1] == '\r') --len;
            *p = buf.data() + pos;
            *n = *full = len;
            pos = end;
            break;
        }
        if (scanned > limit && scanned - limit > 1) {  // longer than the limit even without a CR
            record.assign(buf.data() + pos, buf.data() + pos + limit);
            *full = scanned;
            if (int32_t status = SkipRestOfLine(full); status != 0) return status;
            *p = record.data();
            *n = limit;
            return 0;
        }
        if (!Fill()) return ReadFailed();
    }
    *n = std::min(*n, limit);
    return 0;
}

int32_t OpenFile::ReadBlock(const char** p, size_t* n) {
    const size_t want = static_cast<size_t>(lrecl);
    while (end - pos < want && !eof) {
        if (!Fill()) return ReadFailed();
    }
    if (end == pos) return kStatusEndOfFile;
    *p = buf.data() + pos;
    *n = std::min(want, end - pos);
    pos += *n;
    return 0;
}

// A line of `full` bytes was cut to the record length: counted for the
// close's WARNING.  A caller with a record buffer reads on as if nothing
// happened (it has no other way to go on); a copy is told, to count it.
int32_t OpenFile::Cut(size_t full) {
    ++cutRecords;
    longestCut = std::max<uint64_t>(longestCut, full);
    return sizedBuffer ? 0 : kStatusRecordTruncated;
}

int32_t OpenFile::Read(char** bytes, int32_t* len, uint8_t* cc) {
    if (bytes == nullptr || len == nullptr || cc == nullptr) {
        host->Error("file read: null record, length or carriage-control argument");
        return kStatusBadArgument;
    }
    if (!Reads()) return Fail("File " + path + " is open for output and cannot be read.");
    const char* p = nullptr;
    size_t n = 0;
    size_t full = 0;
    const int64_t start = Position();
    lastRead = -1;
    int32_t status = format == vak::kFormatBinary ? ReadBlock(&p, &n) : ReadLine(&p, &n, &full);
    if (status != 0) return status;
    lastRead = start;
    if (format == vak::kFormatPrint) {
        int8_t code = n > 0 ? CarriageCode(p[0]) : -1;
        if (code >= 0) {
            ++p;
            --n;
            --full;
        }
        *cc = static_cast<uint8_t>(code >= 0 ? code : 0);
    }
    if (format != vak::kFormatBinary && CutsLines() && full > static_cast<size_t>(lrecl)) {
        n = std::min(n, static_cast<size_t>(lrecl));
        status = Cut(full);
    }
    if (format == vak::kFormatFixed && n < static_cast<size_t>(lrecl)) {
        if (p != record.data()) record.assign(p, p + n);
        record.resize(static_cast<size_t>(lrecl), ' ');
        p = record.data();
        n = record.size();
    }
    if (n > static_cast<size_t>(INT32_MAX)) {  // a line of 2 GiB and more: its head
        n = static_cast<size_t>(INT32_MAX);
        status = Cut(full);
    }
    *bytes = const_cast<char*>(p);
    *len = static_cast<int32_t>(n);
    return status;
}

// Modes U and W: the record at the position gives way to `out`.
int32_t OpenFile::Replace(const std::string& out) {
    const int64_t at = Position();
    const int64_t size = SysSize(fd);
    if (size < 0) return WriteFailed(SysError());
    // The extent of the record there, its line end included.
    int64_t old = 0;
    if (at < size) {
        if (format == vak::kFormatBinary) {
            old = std::min<int64_t>(lrecl, size - at);
        } else {
            Reposition(at);
            // Measured by the reader: the line's bytes up to the next record.
            const char* p = nullptr;
            size_t n = 0, full = 0;
            int32_t status = ReadLine(&p, &n, &full);
            if (status != 0) return status;
            old = Position() - at;
        }
    }
    std::string tail;
    if (at + old < size && old != static_cast<int64_t>(out.size())) {
        tail.resize(static_cast<size_t>(size - at - old));
        if (!SysSeek(fd, at + old)) return ReadFailed();
        size_t got = 0;
        while (got < tail.size()) {
            if (reads) ++*reads;
            int64_t r = SysRead(fd, tail.data() + got, tail.size() - got);
            if (r <= 0) return ReadFailed();
            got += static_cast<size_t>(r);
        }
    }
    if (writes) ++*writes;
    bool ok = SysSeek(fd, std::min(at, size)) && SysWriteAll(fd, out.data(), out.size()) &&
              SysWriteAll(fd, tail.data(), tail.size());
    const int64_t newSize = size - old + static_cast<int64_t>(out.size());
    if (ok && newSize < size) ok = SysTruncate(fd, newSize);
    const std::string why = ok ? std::string() : SysError();
    fdOffset = -1;
    Reposition(std::min(at, size) + static_cast<int64_t>(out.size()));
    if (!ok) return WriteFailed(why);
    return 0;
}

int32_t OpenFile::Write(const char* bytes, int32_t len, int32_t ccCode) {
    if (len < 0 || (bytes == nullptr && len > 0)) {
        host->Error("file write: record " + Ptr(bytes) + " length " + std::to_string(len));
        return kStatusBadArgument;
    }
    if (!Writes()) return Fail("File " + path + " is open for input and cannot be written.");
    int32_t status = 0;
    size_t n = static_cast<size_t>(len);
    if (n > static_cast<size_t>(lrecl) && (CutsLines() || format == vak::kFormatBinary)) {
        n = static_cast<size_t>(lrecl);
        status = kStatusRecordTruncated;
    }
    std::string out;
    out.reserve(n + 2);
    if (format == vak::kFormatPrint) out += CarriageChar(ccCode);
    out.append(bytes ? bytes : "", n);
    if (format == vak::kFormatFixed) out.resize(static_cast<size_t>(lrecl), ' ');
    if (format != vak::kFormatBinary) out += '\n';

    if (mode == vak::kModeOutput || mode == vak::kModeAppend) {
        // After a failure nothing is kept: the output will not be used.
        if (failed) return WriteFailed(failWhy);
        if (pending.size() + out.size() > kFileBlockSize && !Flush()) return WriteFailed(failWhy);
        if (out.size() >= kFileBlockSize) {  // a long record goes straight to the file
            if (!WriteOut(out.data(), out.size())) return WriteFailed(failWhy);
            return status;
        }
        pending.reserve(kFileBlockSize);  // exactly one block, never a doubling past it
        pending.insert(pending.end(), out.begin(), out.end());
        return status;
    }
    // Modes U and W: the record read last gives way.  Otherwise mode U
    // replaces the record at the position (FWRITE points back to the record
    // it read; FAPPEND points to the end) and mode W adds a record at the
    // end, reading going on where it stood.
    int64_t readOn = -1;
    if (lastRead >= 0) {
        Reposition(lastRead);
    } else if (mode == vak::kModeWrite) {
        const int64_t size = SysSize(fd);
        if (size < 0) return WriteFailed(SysError());
        readOn = Position();
        Reposition(size);
    }
    lastRead = -1;
    int32_t replaced = Replace(out);
    if (readOn >= 0) Reposition(readOn);
    return replaced != 0 ? replaced : status;
}

int32_t OpenFile::Note(uint8_t* position) {
    if (position == nullptr) {
        host->Error("file note: null position buffer");
        return kStatusBadArgument;
    }
    std::memset(position, 0, kFilePositionSize);
    const uint32_t tag = kPositionOffset;
    const int64_t at = Position();
    std::memcpy(position, &tag, 4);
    std::memcpy(position + 8, &at, 8);
    return 0;
}

int32_t OpenFile::Point(const uint8_t* position) {
    if (position == nullptr) {
        host->Error("file point: null position buffer");
        return kStatusBadArgument;
    }
    uint32_t tag = 0;
    std::memcpy(&tag, position, 4);
    int64_t at = 0;
    if (tag == kPositionEnd) {
        at = Size();
        if (at < 0) return Fail("File " + path + " cannot be positioned: " + SysError() + ".");
    } else if (tag == kPositionOffset) {
        std::memcpy(&at, position + 8, 8);
        const int64_t size = Size();
        if (at < 0 || at > size) return Fail("File " + path + " has no position " + std::to_string(at) + ".");
    } else if (tag != kPositionStart) {
        host->Error("file point: not a position of this host");
        return kStatusBadArgument;
    }
    lastRead = -1;
    if (mode == vak::kModeOutput || mode == vak::kModeAppend) {
        // Output only moves forward: the end is the one place to go.
        if (at != Position()) return Fail("File " + path + " is open for output and cannot be repositioned.");
        return 0;
    }
    Reposition(at);
    return 0;
}

int32_t OpenFile::Close() {
    ReportCuts();
    if (!failed) Flush();
    if (replacing) {
        fd = -1;  // the writer's own
        ReplaceError error;
        if (failed) {
            replacing->Abort();
        } else if (!replacing->Commit(&error)) {
            failed = true;
            failWhy = error.message;
            ReportTrouble(kTroubleCommit, failWhy);
        }
        replacing.reset();
        return failed ? Fail("File " + path + " was not written: " + failWhy + ".") : 0;
    }
    if (!SysClose(fd) && Writes() && !failed) {
        failed = true;
        failWhy = SysError();
        ReportTrouble(kTroubleCommit, failWhy);
    }
    fd = -1;
    return failed && Writes() ? Fail("File " + path + " cannot be written: " + failWhy + ".") : 0;
}

void OpenFile::Abandon() {
    if (replacing) {
        replacing->Abort();
        replacing.reset();
    } else if (fd >= 0) {
        SysClose(fd);
    }
    fd = -1;
}

}  // namespace vh::files
