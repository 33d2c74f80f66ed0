// vh_dsfile_read.cpp - member files: opening, mapping or reading, and the reader.
#include "host/dataset/vh_dsfile_internal.h"

#include <cerrno>
#include <chrono>
#include <new>

namespace vh::dsfile {

using namespace detail;

// ---- MemberFile ------------------------------------------------------------

MemberFile::MemberFile() = default;
// Defaulted here and not in the class, because destroying s_ needs the complete State, which the
// internal header defines.
MemberFile::~MemberFile() = default;
MemberFile::MemberFile(MemberFile&&) noexcept = default;
MemberFile& MemberFile::operator=(MemberFile&&) noexcept = default;

namespace detail {

// ENOENT and ENOTDIR become kNotFound, other codes kIo. WriteGeneration relies on this split: a
// missing base starts a new group, other failures stop it.
bool SysFail(Error* error, const std::string& what, const std::string& path, int code) {
    return Fail(error, code == ENOENT || code == ENOTDIR ? Status::kNotFound : Status::kIo,
                path + ": " + what + ": " + std::strerror(code));
}

// Maps or reads a whole file into `s`.
bool LoadFile(MemberFile::State* s, const std::string& path, MemberFile::ReadMode mode, bool noFollow,
              Error* error) {
    int fd = os::Open(path, os::kReadOnly | os::kShareDelete | (noFollow ? uint32_t{os::kNoFollow} : 0u));
    if (fd < 0) {
        // Saved at once, since building the message strings could change errno.
        int code = errno;
        if (code == ELOOP && noFollow) return Fail(error, Status::kIo, path + ": is a symbolic link");
        return SysFail(error, "cannot open", path, code);
    }
    // Closes the descriptor on every return below. A mapping kept in s->view has to stay valid
    // after that.
    struct Closer {
        int fd;
        ~Closer() { os::Close(fd); }
    } closer{fd};
    os::Info info;
    // Asks the open descriptor and not the path, so kind and size belong to the file being read
    // even if the path is replaced meanwhile.
    if (!os::StatOf(fd, &info)) return SysFail(error, "cannot examine", path, errno);
    if (info.kind != os::Kind::kRegular) return Fail(error, Status::kIo, path + ": not a regular file");
    // Matters where size_t has 32 bits: the cast below would cut the size.
    if (info.size > SIZE_MAX) return Fail(error, Status::kIo, path + ": too large to read");
    const size_t size = static_cast<size_t>(info.size);
    // An empty file is not mapped and ends with an empty buffer. A mapping that fails also falls
    // through to plain reading.
    if (mode == MemberFile::ReadMode::kMap && size > 0) {
        // Writers replace files and never change them in place, so the
        // mapping cannot shrink under the reader.
        if (const void* v = os::Map(fd, size)) {
            s->view = v;
            s->viewSize = size;
            s->data = static_cast<const uint8_t*>(v);
            s->size = size;
            return true;
        }
    }
    try {
        s->buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return Fail(error, Status::kIo, path + ": no memory for " + Num(size) + " bytes");
    }
    size_t got = 0;
    // One read may return fewer bytes than asked for, so it goes on until the buffer is full or
    // the file ends.
    while (got < s->buffer.size()) {
        int64_t k = os::Read(fd, s->buffer.data() + got, s->buffer.size() - got);
        if (k < 0) return SysFail(error, "cannot read", path, errno);
        if (k == 0) break;
        got += static_cast<size_t>(k);
    }
    s->buffer.resize(got);  // a file that shrank since it was examined is judged as it is now
    // Taken after the last resize; a later one could move the buffer and leave data pointing at
    // freed memory.
    s->data = s->buffer.data();
    s->size = s->buffer.size();
    return true;
}

bool OpenImpl(MemberFile::State* s, const std::string& path, MemberFile::ReadMode mode, bool noFollow,
              Error* error) {
    s->name = path;
    if (!LoadFile(s, path, mode, noFollow, error)) return false;
    return Parse(s, Reporter{s->name, error});
}

}  // namespace detail

namespace {

// The getters return references, so these stand in when the file is closed or holds another type.
const std::vector<Variable> kNoVariables;
const DataSetAttributes kNoAttributes;
const ViewDefinition kNoView;
const Catalog kNoCatalog;
const std::string kNoName;

}  // namespace

bool MemberFile::Open(const std::string& path, Error* error, ReadMode mode) {
    return Guard(error, path, [&]() -> bool {
        Close();
        auto s = std::make_unique<State>();
        if (!OpenImpl(s.get(), path, mode, false, error)) return false;
        s_ = std::move(s);
        Ok(error);
        return true;
    });
}

// The bytes are not copied: the caller keeps them alive and unchanged for as long as the file is
// open.
bool MemberFile::OpenBytes(std::span<const uint8_t> bytes, std::string name, Error* error) {
    return Guard(error, name, [&]() -> bool {
        Close();
        auto s = std::make_unique<State>();
        // Copied and not moved, because Guard still refers to name for its error text.
        s->name = name;
        s->data = bytes.data();
        s->size = bytes.size();
        if (!Parse(s.get(), Reporter{s->name, error})) return false;
        s_ = std::move(s);
        Ok(error);
        return true;
    });
}

// Ends the life of what the getters gave out: record pointers, text views, and references to
// variables and attributes.
void MemberFile::Close() { s_.reset(); }
bool MemberFile::isOpen() const { return s_ != nullptr; }
// A closed file answers kData as well, so isOpen is needed to tell the two apart.
MemberType MemberFile::type() const { return s_ ? s_->type : MemberType::kData; }
const std::string& MemberFile::name() const { return s_ ? s_->name : kNoName; }
bool MemberFile::mapped() const { return s_ && s_->view != nullptr; }
std::span<const uint8_t> MemberFile::bytes() const {
    return s_ ? std::span<const uint8_t>(s_->data, s_->size) : std::span<const uint8_t>();
}

bool MemberFile::IsData() const { return s_ && s_->type == MemberType::kData; }

const std::vector<Variable>& MemberFile::variables() const { return IsData() ? s_->vars : kNoVariables; }
const DataSetAttributes& MemberFile::attributes() const { return IsData() ? s_->attrs : kNoAttributes; }
int32_t MemberFile::FindVariable(std::string_view name) const {
    // A longer name cannot match and would overrun the array below.
    if (!IsData() || name.size() > kMaxNameLength) return -1;
    char upper[kMaxNameLength];
    for (size_t i = 0; i < name.size(); ++i) upper[i] = Upper(name[i]);
    try {
        auto it = s_->varIndex.find(std::string(upper, name.size()));
        return it == s_->varIndex.end() ? -1 : it->second;
    } catch (...) {
        return -1;
    }
}
uint64_t MemberFile::observations() const { return IsData() ? s_->nobs : 0; }
uint64_t MemberFile::deletedObservations() const { return IsData() ? s_->ndel : 0; }
uint32_t MemberFile::recordLength() const { return IsData() ? s_->reclen : 0; }
const uint8_t* MemberFile::Record(uint64_t i) const {
    if (!IsData() || i >= s_->nobs) return nullptr;
    return s_->records + i * s_->reclen;
}
bool MemberFile::IsDeleted(uint64_t i) const {
    if (!IsData() || i >= s_->nobs) return false;
    // Observation 10 is bit 2 of byte 1.
    return (s_->bitmap[i / 8] >> (i % 8)) & 1;
}
// Bounds are not checked here: record has to be a non-null result of Record from the same file as
// v.
double MemberFile::Number(const uint8_t* record, const Variable& v) { return GetF64(record + v.offset); }
// A view into the record with the full declared length, padding included; it is not a copy and
// ends with the record's memory.
std::string_view MemberFile::Chars(const uint8_t* record, const Variable& v) {
    return std::string_view(reinterpret_cast<const char*>(record + v.offset), v.length);
}
const ViewDefinition& MemberFile::view() const {
    return s_ && s_->type == MemberType::kView ? s_->viewDef : kNoView;
}
const Catalog& MemberFile::catalog() const {
    return s_ && s_->type == MemberType::kCatalog ? s_->catalog : kNoCatalog;
}

bool ValidateBytes(std::span<const uint8_t> bytes, const std::string& name, Error* error) {
    return Guard(error, name, [&]() -> bool {
        // A temporary reader, so validation runs the same Parse as a real open and keeps nothing
        // afterwards.
        MemberFile f;
        return f.OpenBytes(bytes, name, error);
    });
}

double NowSeconds() {
    // The system clock counts from the Unix epoch, and the double keeps the fraction of a second.
    auto d = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(d).count();
}

const char* StatusName(Status status) {
    switch (status) {
        case Status::kOk: return "ok";
        case Status::kNotFound: return "not found";
        case Status::kExists: return "exists";
        case Status::kBadName: return "bad name";
        case Status::kBadArgument: return "bad argument";
        case Status::kIo: return "i/o error";
        case Status::kNotMember: return "not a member file";
        case Status::kVersion: return "unknown format version";
        case Status::kTruncated: return "truncated";
        case Status::kCorrupt: return "corrupt";
        case Status::kWrongType: return "wrong member type";
    }
    return "unknown status";
}

}  // namespace vh::dsfile
