// vh_files_io.cpp - records of the file services: the system layer, the
// buffered reader and the writer of each record format, positions, and the
// close that puts an output file in place.
//
// Formats (docs/files.md): V records end at LF (a CR before it is dropped),
// F are V lines blank-padded to the record length, P are V lines whose first
// byte is an ASA carriage-control character, B are raw blocks of the record
// length.  A record longer than the record length is cut to it and answered
// with 0x1009; the rest of the line is skipped.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/vh_files_internal.h"
#include "host/vh_internal.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vh::files {

fs::path FsPath(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// ---- system calls -------------------------------------------------------------------

std::string SysError() { return std::strerror(errno); }

int SysOpen(const fs::path& path, OpenHow how, std::string* why) {
#ifdef _WIN32
    // No O_NOFOLLOW: refuse a link by looking first.
    if (how != OpenHow::kRead) {
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(path, ec))) {
            *why = "it is a symbolic link";
            return -1;
        }
    }
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (how) {
    case OpenHow::kRead: flags |= _O_RDONLY; break;
    case OpenHow::kUpdate: flags |= _O_RDWR; break;
    case OpenHow::kAppend: flags |= _O_WRONLY | _O_APPEND | _O_CREAT; break;
    case OpenHow::kCreateExclusive: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
    }
    int fd = _wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
#else
    int flags = O_CLOEXEC;
    switch (how) {
    case OpenHow::kRead: flags |= O_RDONLY; break;
    case OpenHow::kUpdate: flags |= O_RDWR | O_NOFOLLOW; break;
    case OpenHow::kAppend: flags |= O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW; break;
    case OpenHow::kCreateExclusive: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
#endif
    if (fd < 0) {
        *why = errno == ELOOP ? std::string("it is a symbolic link") : SysError();
        return -1;
    }
    // A directory opens for reading on POSIX: refuse it here.
#ifdef _WIN32
    struct _stat64 st;
    if (_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR) {
#else
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
#endif
        SysClose(fd);
        *why = "it is a directory";
        return -1;
    }
    return fd;
}

int64_t SysRead(int fd, void* buffer, size_t n) {
#ifdef _WIN32
    return _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
#else
    for (;;) {
        ssize_t r = ::read(fd, buffer, n);
        if (r >= 0 || errno != EINTR) return r;
    }
#endif
}

bool SysWriteAll(int fd, const void* bytes, size_t n) {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
#ifdef _WIN32
        int w = _write(fd, p, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
#else
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
#endif
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool SysSeek(int fd, int64_t offset) {
#ifdef _WIN32
    return _lseeki64(fd, offset, SEEK_SET) == offset;
#else
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset;
#endif
}

int64_t SysSize(int fd) {
#ifdef _WIN32
    struct _stat64 st;
    return _fstat64(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
#else
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
#endif
}

bool SysTruncate(int fd, int64_t size) {
#ifdef _WIN32
    return _chsize_s(fd, size) == 0;
#else
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

void SysClose(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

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

int64_t OpenFile::Position() const {
    if (mode == vak::kModeOutput || mode == vak::kModeAppend) return written + static_cast<int64_t>(pending.size());
    return bufOffset + static_cast<int64_t>(pos);
}

int64_t OpenFile::Size() {
    if (mode == vak::kModeOutput || mode == vak::kModeAppend) return written + static_cast<int64_t>(pending.size());
    return SysSize(fd);
}

bool OpenFile::Flush() {
    if (pending.empty()) return true;
    if (writes) ++*writes;
    if (!SysWriteAll(fd, pending.data(), pending.size())) {
        failed = true;
        return false;
    }
    written += static_cast<int64_t>(pending.size());
    pending.clear();
    return true;
}

// Moves [pos, end) to the front and reads more after it; false on error.
bool OpenFile::Fill() {
    if (pos > 0) {
        std::memmove(buf.data(), buf.data() + pos, end - pos);
        bufOffset += static_cast<int64_t>(pos);
        end -= pos;
        pos = 0;
    }
    const int64_t at = bufOffset + static_cast<int64_t>(end);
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

// One line without its end; 0x1009 when it was cut to the record length.
int32_t OpenFile::ReadLine(const char** p, size_t* n) {
    size_t scanned = 0;  // bytes after pos known to hold no LF
    for (;;) {
        const char* from = buf.data() + pos + scanned;
        const void* lf = std::memchr(from, '\n', end - pos - scanned);
        if (lf != nullptr) {
            size_t lineEnd = static_cast<size_t>(static_cast<const char*>(lf) - buf.data());
            size_t len = lineEnd - pos;
            if (len > 0 && buf[lineEnd - 1] == '\r') --len;
            *p = buf.data() + pos;
            *n = len;
            pos = lineEnd + 1;
            break;
        }
        scanned = end - pos;
        if (eof) {
            if (scanned == 0) return kStatusEndOfFile;
            size_t len = scanned;
            if (buf[end - 1] == '\r') --len;
            *p = buf.data() + pos;
            *n = len;
            pos = end;
            break;
        }
        if (scanned == buf.size() && buf.size() < LineLimit() + 2) {
            // Grown only as far as records need: a large record length alone costs nothing.
            buf.resize(std::min(buf.size() * 2, LineLimit() + 2));
        } else if (scanned == buf.size()) {
            // A line longer than the buffer (and so than the record length):
            // keep its head, skip to the next line.
            record.assign(buf.data() + pos, buf.data() + pos + LineLimit());
            pos = end;
            for (;;) {
                if (!Fill()) return Fail("File " + path + " cannot be read: " + SysError() + ".");
                if (end == 0) break;
                const void* next = std::memchr(buf.data(), '\n', end);
                if (next != nullptr) {
                    pos = static_cast<size_t>(static_cast<const char*>(next) - buf.data()) + 1;
                    break;
                }
                pos = end;
            }
            *p = record.data();
            *n = record.size();
            return kStatusRecordTruncated;
        }
        if (!Fill()) return Fail("File " + path + " cannot be read: " + SysError() + ".");
    }
    if (*n > LineLimit()) {
        *n = LineLimit();
        return kStatusRecordTruncated;
    }
    return 0;
}

int32_t OpenFile::ReadBlock(const char** p, size_t* n) {
    const size_t want = static_cast<size_t>(lrecl);
    if (buf.size() < want) buf.resize(want);
    while (end - pos < want && !eof) {
        if (!Fill()) return Fail("File " + path + " cannot be read: " + SysError() + ".");
    }
    if (end == pos) return kStatusEndOfFile;
    *p = buf.data() + pos;
    *n = std::min(want, end - pos);
    pos += *n;
    return 0;
}

int32_t OpenFile::Read(char** bytes, int32_t* len, uint8_t* cc) {
    if (bytes == nullptr || len == nullptr || cc == nullptr) {
        host->Error("file read: null record, length or carriage-control argument");
        return kStatusBadArgument;
    }
    if (!Reads()) return Fail("File " + path + " is open for output and cannot be read.");
    const char* p = nullptr;
    size_t n = 0;
    const int64_t start = Position();
    lastRead = -1;
    int32_t status = format == vak::kFormatBinary ? ReadBlock(&p, &n) : ReadLine(&p, &n);
    if (status != 0 && status != kStatusRecordTruncated) return status;
    lastRead = start;
    if (format == vak::kFormatPrint) {
        int8_t code = n > 0 ? CarriageCode(p[0]) : -1;
        if (code >= 0) {
            ++p;
            --n;
        }
        *cc = static_cast<uint8_t>(code >= 0 ? code : 0);
        if (n > static_cast<size_t>(lrecl)) {  // no control byte: the line limit was one too many
            n = static_cast<size_t>(lrecl);
            status = kStatusRecordTruncated;
        }
    } else if (format == vak::kFormatFixed && n < static_cast<size_t>(lrecl)) {
        if (p != record.data()) record.assign(p, p + n);
        record.resize(static_cast<size_t>(lrecl), ' ');
        p = record.data();
        n = record.size();
    }
    *bytes = const_cast<char*>(p);
    *len = static_cast<int32_t>(n);
    return status;
}

// Modes U and W: the record at the position gives way to `out`.
int32_t OpenFile::Replace(const std::string& out) {
    const int64_t at = Position();
    const int64_t size = SysSize(fd);
    if (size < 0) return Fail("File " + path + " cannot be written: " + SysError() + ".");
    // The extent of the record there, its line end included.
    int64_t old = 0;
    if (at < size) {
        if (format == vak::kFormatBinary) {
            old = std::min<int64_t>(lrecl, size - at);
        } else {
            Reposition(at);
            // Measured by the reader: the line's bytes up to the next record.
            const char* p = nullptr;
            size_t n = 0;
            int32_t status = ReadLine(&p, &n);
            if (status != 0 && status != kStatusRecordTruncated) return status;
            old = Position() - at;
        }
    }
    std::string tail;
    if (at + old < size && old != static_cast<int64_t>(out.size())) {
        tail.resize(static_cast<size_t>(size - at - old));
        if (!SysSeek(fd, at + old)) return Fail("File " + path + " cannot be written: " + SysError() + ".");
        size_t got = 0;
        while (got < tail.size()) {
            if (reads) ++*reads;
            int64_t r = SysRead(fd, tail.data() + got, tail.size() - got);
            if (r <= 0) return Fail("File " + path + " cannot be read: " + SysError() + ".");
            got += static_cast<size_t>(r);
        }
    }
    if (writes) ++*writes;
    bool ok = SysSeek(fd, std::min(at, size)) && SysWriteAll(fd, out.data(), out.size()) &&
              SysWriteAll(fd, tail.data(), tail.size());
    const int64_t newSize = size - old + static_cast<int64_t>(out.size());
    if (ok && newSize < size) ok = SysTruncate(fd, newSize);
    fdOffset = -1;
    Reposition(std::min(at, size) + static_cast<int64_t>(out.size()));
    if (!ok) {
        failed = true;
        return Fail("File " + path + " cannot be written: " + SysError() + ".");
    }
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
    if (n > static_cast<size_t>(lrecl)) {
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
        pending.insert(pending.end(), out.begin(), out.end());
        if (pending.size() >= kFileBlockSize && !Flush())
            return Fail("File " + path + " cannot be written: " + SysError() + ".");
        return status;
    }
    // Modes U and W: the record read last gives way, else the one here.
    if (lastRead >= 0) Reposition(lastRead);
    lastRead = -1;
    int32_t replaced = Replace(out);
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
    bool ok = Flush();
    std::string why = ok ? std::string() : SysError();
    SysClose(fd);
    fd = -1;
    if (temp.empty()) return ok ? 0 : Fail("File " + path + " cannot be written: " + why + ".");
    std::error_code ec;
    if (ok && !failed) {
        fs::rename(temp, target, ec);
        if (!ec) {
            temp.clear();
            return 0;
        }
        why = ec.message();
    }
    fs::remove(temp, ec);
    temp.clear();
    return Fail("File " + path + " was not written: " + (why.empty() ? std::string("a write failed") : why) + ".");
}

void OpenFile::Abandon() {
    if (fd >= 0) SysClose(fd);
    fd = -1;
    if (!temp.empty()) {
        std::error_code ec;
        fs::remove(temp, ec);
        temp.clear();
    }
}

}  // namespace vh::files
