// vh_engine.cpp - the data set engine: open and close (vector 212 entries
// 53 and 11), attributes and variables (212/50, 59, 60, 48/42), and the
// engine's state.  Reading, positioning and SET bindings are in
// vh_engine_read.cpp, data set options in vh_engine_options.cpp.
#include "host/dataset/vh_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>

#include "host/dataset/vh_engine_internal.h"

namespace vh {

// ---- state -------------------------------------------------------------------------

Host::EngineState::EngineState() : impl(std::make_unique<Impl>()) {}

Host::EngineState::~EngineState() {
    // The host is going: what the module left open goes with it.
    impl->bindings.clear();
    // The bindings were cleared first because they point at their data sets; by now none is left
    // that could refer to a handle being destroyed.
    impl->handles.clear();
    impl->options.clear();
}

size_t Host::EngineState::OpenDataSets() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->handles.size();
}

size_t Host::EngineState::LiveBindings() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->bindings.size();
}

size_t Host::EngineState::LiveOptionSets() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->options.size();
}

// Remembers the data set that an open with a blank member name falls back to. The three fields
// change under one lock, so another thread cannot see the library of one and the member of
// another.
void Host::EngineState::SetLast(std::string_view libref, std::string_view member) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->hasLast = true;
    impl->lastLib = std::string(libref);
    impl->lastMember = std::string(member);
}

void Host::EngineState::ClearLast() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->hasLast = false;
    impl->lastLib.clear();
    impl->lastMember.clear();
}

// Returns false and leaves both outputs alone when nothing is remembered; OpenInto turns that into
// its own status.
bool Host::EngineState::Last(std::string* libref, std::string* member) const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->hasLast) return false;
    *libref = impl->lastLib;
    *member = impl->lastMember;
    return true;
}

void Host::EngineState::SetDirectCopy(bool offered) { impl->direct = offered; }
bool Host::EngineState::directCopy() const { return impl->direct; }

Host::EngineState& Host::engineState() {
    // Made at the first use, which tasks on several threads may make at once.
    std::call_once(engineOnce_, [this] { engine_ = std::make_shared<EngineState>(); });
    return *engine_;
}

namespace engine {
namespace {

namespace fs = dsfile;

// Bounds the chain of views in OpenInto. It is also what ends a view that leads back to itself,
// since no list of visited views is kept.
constexpr int32_t kMaxViewDepth = 16;
// Seconds from 1960-01-01 (the language's date-times) to 1970-01-01.
constexpr double kEpochShift = 315619200.0;

// Changes the ASCII letters a to z only, whatever the locale, so bytes of multi-byte characters
// pass through untouched.
std::string Upper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// For fixed-size name fields, which may be filled up with blanks or with NUL bytes. Leading blanks
// stay.
std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    return std::string(text);
}

// Unlike Trimmed it leaves NUL bytes in place, so that OpenInto can refuse a path that holds one.
// The result points into the argument and copies nothing.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Returns the status so that a caller can report and leave in one statement; the sentence itself
// travels as the insert of that status.
int32_t Explained(Host* h, std::string text) {
    h->SetStatusInserts({std::move(text)});
    return kStatusDsExplained;
}

// A member file that exists but cannot be used: the file and why.
int32_t Unreadable(Host* h, const std::string& path, const fs::Error& err) {
    std::string why = err.message;
    // The path is an insert of its own, so a message that begins with it is shortened: for the
    // path "d/a", "d/a: too short" becomes "too short". An empty message falls back to the name of
    // the status.
    if (why.rfind(path + ": ", 0) == 0) why = why.substr(path.size() + 2);
    if (why.empty()) why = fs::StatusName(err.status);
    h->SetStatusInserts({path, why});
    return kStatusDsUnreadable;
}

// Spreads each input bit over the whole word. Every step can be undone, the multiplications
// because their factors are odd, so different inputs give different results; zero stays zero.
uint64_t Mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// A fingerprint of a data set from its size, its dates and its variable names. Each value is mixed
// into the result of the previous one, so their order counts. Cell contents are not read.
uint64_t Identity(const fs::MemberFile& file) {
    uint64_t id = Mix(file.observations() ^ (uint64_t{file.recordLength()} << 40));
    // Takes the bits of the double as they are, so dates that differ by less than a second still
    // count as different.
    id = Mix(id ^ std::bit_cast<uint64_t>(file.attributes().created));
    id = Mix(id ^ std::bit_cast<uint64_t>(file.attributes().modified));
    id = Mix(id ^ file.variables().size());
    for (const fs::Variable& v : file.variables())
        for (char c : v.name) id = Mix(id ^ static_cast<uint8_t>(c));
    return id;
}

enum class Want { kDataOrView, kView };

// Finds a member in the directories of a library: the first directory that
// has it; a data set before a view of the same name.  A file that is there
// but cannot be read stops the search.
int32_t Locate(Host* h, const std::string& libref, const std::string& member, Want want, fs::MemberFile* file,
               std::string* dir) {
    // Both kinds are tried in one directory before the next is looked at, so a view in the first
    // directory wins over a data set of the same name in the second.
    std::vector<std::string> paths = h->LibraryPaths(libref);
    if (paths.empty()) {
        h->SetStatusInserts({libref});
        return kStatusDsLibrary;
    }
    fs::MemberName parsed;
    if (!fs::ParseMemberName(member, &parsed)) return Explained(h, member + " is not a valid member name.");
    const bool generation = parsed.generation != 0;
    for (const std::string& d : paths) {
        fs::Error err;
        if (want == Want::kDataOrView) {
            if (fs::OpenMember(d, member, fs::MemberType::kData, file, &err)) {
                *dir = d;
                return 0;
            }
            // Only "not found" lets the search go on. Skipping a damaged file would quietly open a
            // member of the same name from a later directory.
            if (err.status != fs::Status::kNotFound)
                return Unreadable(h, fs::MemberPath(d, member, fs::MemberType::kData), err);
        }
        if (generation) continue;  // views have no generations
        if (fs::OpenMember(d, member, fs::MemberType::kView, file, &err)) {
            *dir = d;
            return 0;
        }
        if (err.status != fs::Status::kNotFound)
            return Unreadable(h, fs::MemberPath(d, member, fs::MemberType::kView), err);
    }
    return kStatusDsMissing;
}

// Resolves WHERE names to the physical variables behind the columns.
struct ColumnResolver final : expr::Resolver {
    // Both pointers are borrowed and must be set before the resolver is used. The answer is the
    // physical index and not the column position, so a compiled WHERE keeps working when a later
    // layer drops or renames the column.
    const std::vector<Column>* columns;
    const std::vector<fs::Variable>* vars;
    std::optional<expr::VariableInfo> Variable(std::string_view name) override {
        for (const Column& c : *columns) {
            if (c.name == name) {
                const fs::Variable& v = (*vars)[static_cast<size_t>(c.source)];
                return expr::VariableInfo{c.source, v.type == fs::VarType::kNumeric ? expr::Type::kNumeric
                                                                                   : expr::Type::kCharacter};
            }
        }
        return std::nullopt;
    }
    std::optional<expr::FunctionInfo> Function(std::string_view, std::span<const expr::Type>,
                                               std::string*) override {
        // Offers no functions, so a function name in a WHERE text finds nothing here.
        return std::nullopt;
    }
};

// KEEP=/DROP= on the incoming names, then RENAME=, then WHERE= on the names
// that are left.
int32_t ApplyLayer(Host* h, const LayerOptions& o, const std::string& what, DataSet* d) {
    // Looks names up in the columns as they are at the time of the call, which matters below:
    // before KEEP= and DROP= it sees the incoming names, after them only what is left.
    auto find = [&](const std::string& name) -> int32_t {
        for (size_t i = 0; i < d->columns.size(); ++i)
            if (d->columns[i].name == name) return static_cast<int32_t>(i);
        return -1;
    };
    // Both lists are checked before either is applied, so a name given in KEEP= and DROP= is not
    // an error; the column is then dropped.
    for (const auto* list : {&o.keep, &o.drop}) {
        for (const std::string& n : *list)
            if (find(n) < 0)
                return Explained(h, "Variable " + n + " in the " + (list == &o.keep ? "KEEP" : "DROP") +
                                        "= option is not in " + what + ".");
    }
    if (o.hasKeep || o.hasDrop) {
        std::vector<Column> kept;
        for (Column& c : d->columns) {
            bool in = !o.hasKeep || std::find(o.keep.begin(), o.keep.end(), c.name) != o.keep.end();
            bool out = o.hasDrop && std::find(o.drop.begin(), o.drop.end(), c.name) != o.drop.end();
            // The columns are walked in their own order, so KEEP=B A still leaves A before B if
            // they came that way.
            if (in && !out) kept.push_back(std::move(c));
        }
        d->columns = std::move(kept);
    }
    if (!o.rename.empty()) {
        // New names are gathered apart while the columns keep the old ones, so every pair refers
        // to the names before the renaming. A=B with B=A therefore swaps the two.
        std::vector<std::string> names;
        for (const Column& c : d->columns) names.push_back(c.name);
        for (const auto& [from, to] : o.rename) {
            int32_t i = find(from);
            if (i < 0) return Explained(h, "Variable " + from + " in the RENAME= option is not in " + what + ".");
            names[static_cast<size_t>(i)] = to;
        }
        // Compared after all the pairs are in, and over all columns, so that a new name that
        // clashes with an untouched column is found too, while a swap passes. Only then are the
        // names written back.
        for (size_t i = 0; i < names.size(); ++i)
            for (size_t j = i + 1; j < names.size(); ++j)
                if (names[i] == names[j])
                    return Explained(h, "The RENAME= option gives two variables of " + what + " the name " +
                                            names[i] + ".");
        for (size_t i = 0; i < names.size(); ++i) d->columns[i].name = names[i];
    }
    if (!o.where.empty()) {
        ColumnResolver resolver;
        // The resolver sees the columns as this layer leaves them, so a WHERE= cannot use a
        // dropped variable or an old name.
        resolver.columns = &d->columns;
        resolver.vars = &d->file.variables();
        expr::Program program;
        expr::Error err;
        if (!expr::CompileWhere(o.where, resolver, &program, &err))
            return Explained(h, "The WHERE= option of " + what + " is not valid: " + err.message + " at column " +
                                    std::to_string(err.column) + ".");
        // Added to the list and not put in place of an earlier one: each view and the open itself
        // can contribute a condition.
        d->wheres.push_back(std::move(program));
    }
    return 0;
}

// Turns the texts of a view into the form that data set options have, so that ApplyLayer handles
// both. An empty text means the option is absent, but a text that yields no names is an error. The
// WHERE text is handed on as it is and compiled there.
int32_t LayerOfView(Host* h, const fs::ViewDefinition& v, const std::string& what, LayerOptions* o) {
    if (!v.keep.empty()) {
        o->hasKeep = true;
        if (!ParseNameList(v.keep, &o->keep) || o->keep.empty())
            return Explained(h, "The KEEP text of view " + what + " is not a list of names.");
    }
    if (!v.drop.empty()) {
        o->hasDrop = true;
        if (!ParseNameList(v.drop, &o->drop) || o->drop.empty())
            return Explained(h, "The DROP text of view " + what + " is not a list of names.");
    }
    if (!v.rename.empty() && !ParseRenameList(v.rename, &o->rename))
        return Explained(h, "The RENAME text of view " + what + " is not a list of old=new pairs.");
    o->where = v.where;
    return 0;
}

// Member names of a physical file: its stem in upper case.
std::string StemOf(const std::string& path) {
    // Cuts at the last dot only, so "lib/abc.v1.ext" gives "ABC.V1". A dot at the very beginning
    // is not taken for an extension, and ".abc" stays whole.
    size_t slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return Upper(file);
}

void Describe(DataSet* d) {
    const auto& vars = d->file.variables();
    // Sized once, before any pointer is taken. The descriptors below point into these strings, and
    // a later resize could move them and leave the pointers dangling.
    d->texts.resize(d->columns.size());
    d->descriptors.assign(d->columns.size(), vak::VarDescriptor{});
    for (size_t i = 0; i < d->columns.size(); ++i) {
        const fs::Variable& v = vars[static_cast<size_t>(d->columns[i].source)];
        DataSet::Texts& t = d->texts[i];
        // The name is the column's, after renaming; label, format, informat and lengths come from
        // the physical variable behind it.
        t.name = d->columns[i].name;
        t.label = v.label;
        t.format = v.format;
        t.informat = v.informat;
        vak::VarDescriptor& x = d->descriptors[i];
        x.formatWidth = static_cast<int16_t>(v.formatWidth);
        x.formatDecimals = static_cast<int16_t>(v.formatDecimals);
        x.informatWidth = static_cast<int16_t>(v.informatWidth);
        x.informatDecimals = static_cast<int16_t>(v.informatDecimals);
        x.flags = v.notTranscoded ? vak::kVarNotTranscoded : 0;
        x.length = static_cast<int32_t>(v.length);
        x.nameLength = static_cast<int16_t>(t.name.size());
        x.labelLength = static_cast<int16_t>(t.label.size());
        x.type = v.type == fs::VarType::kNumeric ? vak::kVarNumeric : vak::kVarCharacter;
        x.name = t.name.c_str();
        x.label = t.label.c_str();
        x.formatName = t.format.c_str();
        x.informatName = t.informat.c_str();
        x.formatNameLength = static_cast<int16_t>(t.format.size());
        x.informatNameLength = static_cast<int16_t>(t.informat.size());
    }
    // Sort keys: the leading keys whose variables are still shown.
    if (!d->view) {
        for (const fs::SortKey& k : d->file.attributes().sortKeys) {
            int32_t shown = -1;
            for (size_t i = 0; i < d->columns.size(); ++i)
                if (d->columns[i].source == static_cast<int32_t>(k.varnum) - 1) shown = static_cast<int32_t>(i) + 1;
            // A key behind a hidden one orders only within equal values of that hidden key. For
            // data sorted by A, B, C with B dropped, just A still describes the order.
            if (shown < 0) break;
            d->sortKeys.push_back(k.descending ? -shown : shown);
        }
    }
}

// Sequential input can neither go back nor address anything. In the other modes a data set can
// rewind, step back and be addressed by number, while a view can rewind and restart.
void SetCapabilities(DataSet* d) {
    const bool sequential = d->mode == vak::kOpenInputSequential;
    d->addressable = !d->view && !sequential;
    d->backward = !d->view && !sequential;
    d->rewind = !sequential;
    d->restart = d->view && !sequential;
    d->capabilities = (d->rewind ? kCapRewind : 0) | (d->restart ? kCapRestartRelative : 0) |
                      (d->backward ? kCapBackward : 0);
    // Absolute addressing is the default only where the open asked for
    // random access (I and V).
    const bool random = d->mode == vak::kOpenInput || d->mode == vak::kOpenUtility;
    // A data set opened with kOpenInputNoRandom is still addressable but gets the
    // kFurtherNotAbsolute flag, as views and sequential opens do.
    d->further = d->addressable && random ? 0 : kFurtherNotAbsolute;
}

// The name record of a physical open, as the module keeps it for DSNAME:
// the library of the file's directory, the stem and the member type.
void FillPhysicalName(Host* h, const std::string& path, DataSet* d, vak::NameRecord* name) {
    // The directory as the name parser takes it from a quoted physical
    // name, so that both name one directory with one library.
    const std::filesystem::path file(std::u8string(path.begin(), path.end()));
    const std::u8string dir = file.has_parent_path() ? file.parent_path().u8string() : u8".";
    d->libref = PhysicalLibraryOf(*h, std::string(dir.begin(), dir.end()));
    // The fields are padded with blanks and have no terminator. A name longer than its field is
    // cut here, while d->libref and d->member keep it whole.
    std::memset(name->library, ' ', sizeof name->library);
    std::memcpy(name->library, d->libref.data(), std::min(d->libref.size(), sizeof name->library));
    const size_t n = std::min(d->member.size(), sizeof name->member);
    std::memset(name->member, ' ', sizeof name->member);
    std::memcpy(name->member, d->member.data(), n);
    name->memberLength = static_cast<int16_t>(n);
    const std::string_view type = d->file.type() == fs::MemberType::kView ? "VIEW    " : "DATA    ";
    std::memcpy(name->memberType, type.data(), sizeof name->memberType);
}

// Everything of an open but registering the handle.
int32_t OpenInto(Host* h, vak::OpenRequest& req, DataSet* d) {
    // Fills `d` step by step: the mode, the options, the member, the views down to their data set,
    // the layers of names and conditions, and last what is derived from them. A failure can leave
    // it half filled, so the caller has to discard it.
    d->mode = req.modeFlags;
    if (d->mode != vak::kOpenInput && d->mode != vak::kOpenInputNoRandom && d->mode != vak::kOpenInputSequential &&
        d->mode != vak::kOpenUtility)
        return kStatusBadOpenMode;

    bool bad = false;
    // Looked up before any file is opened. A null result alone means that there are no options;
    // only `bad` marks an area whose set has been released.
    const OptionSet* options = AttachedOptions(h, req.optionArea, &bad);
    if (bad) {
        h->Error(EntryName(vak::kEntryDsOpen) + ": the request's option area holds a released option set");
        return kStatusBadArgument;
    }

    std::vector<fs::ViewDefinition> views;  // outermost first
    std::string dir;
    // A physical name takes precedence, and the library and member of the request are then not
    // read but filled in by FillPhysicalName.
    if (req.physicalName != nullptr && req.physicalLength > 0) {
        if (req.physicalLength > 32767) return Explained(h, "The physical name is too long.");
        // Character values come blank-padded: trailing blanks are not part of a path.
        std::string path(TrimBlanks(std::string_view(req.physicalName, static_cast<size_t>(req.physicalLength))));
        if (path.empty()) return Explained(h, "The physical name is blank.");
        if (path.find('\0') != std::string::npos) return Explained(h, "The physical name holds a NUL byte.");
        fs::Error err;
        if (!d->file.Open(path, &err)) {
            if (err.status == fs::Status::kNotFound) return kStatusDsMissing;
            return Unreadable(h, path, err);
        }
        // Opening by path accepts every kind of member file, so catalogs have to be turned away
        // here; Locate asks for data or a view from the start.
        if (d->file.type() == fs::MemberType::kCatalog)
            return Explained(h, path + " is a catalog, not a data set or view.");
        d->member = StemOf(path);
        d->dsname = path;
        FillPhysicalName(h, path, d, &req.name);
    } else {
        const int16_t len = req.name.memberLength;
        // Checked before the length is used to read the name field below; a negative value would
        // become a huge size.
        if (len < 0 || len > 32) return Explained(h, "The member name length " + std::to_string(len) + " is not valid.");
        std::string lib = Upper(Trimmed(std::string_view(req.name.library, 8)));
        std::string member = Upper(Trimmed(std::string_view(req.name.member, static_cast<size_t>(len))));
        std::string type = Upper(Trimmed(std::string_view(req.name.memberType, 8)));
        // A blank member means the last data set. Its library replaces whatever the request gave,
        // while the requested type still applies.
        if (member.empty()) {
            std::string lastLib, lastMember;
            if (!h->engineState().Last(&lastLib, &lastMember)) return kStatusNoLastDataSet;
            lib = Upper(lastLib);
            member = Upper(lastMember);
        }
        if (lib.empty()) lib = "WORK";
        Want want;
        if (type.empty() || type == "DATA") {
            want = Want::kDataOrView;
        } else if (type == "VIEW") {
            want = Want::kView;
        } else {
            return Explained(h, "A member of type " + type + " cannot be opened as a data set.");
        }
        if (int32_t st = Locate(h, lib, member, want, &d->file, &dir); st != 0) return st;
        d->libref = lib;
        d->member = member;
        d->dsname = lib + "." + member;
    }

    // Views: follow the chain of sources down to the data set.
    std::vector<std::string> viewNames;
    // Each round swaps the view in d->file for its source until a data set is reached. The source
    // may again be a view, and a data set is preferred where both exist.
    for (int32_t depth = 0; d->file.type() == fs::MemberType::kView; ++depth) {
        // Depths 0 to 15 pass, so a chain of 16 views opens and a 17th is refused.
        if (depth >= kMaxViewDepth)
            return Explained(h, "View " + d->dsname + " is nested deeper than " + std::to_string(kMaxViewDepth) +
                                    " views (or refers to itself).");
        // Copied out because d->file is replaced at the end of this round, while the texts are
        // still needed when the layers are applied.
        fs::ViewDefinition v = d->file.view();
        // The handle shows itself as the outermost view, so the flag and the dates come from the
        // first round only.
        if (depth == 0) {
            d->view = true;
            d->viewCreated = v.created;
            d->viewModified = v.modified;
        }
        viewNames.push_back(depth == 0 ? d->dsname : Upper(v.libref) + "." + Upper(v.member));
        std::string srcDir;
        fs::MemberFile source;
        int32_t st = Locate(h, Upper(v.libref), Upper(v.member), Want::kDataOrView, &source, &srcDir);
        // Given a text of its own, so that a missing source is not mistaken for the opened view
        // being missing.
        if (st == kStatusDsMissing)
            return Explained(h, "The source " + Upper(v.libref) + "." + Upper(v.member) + " of view " +
                                    viewNames.back() + " does not exist.");
        if (st != 0) return st;
        views.push_back(std::move(v));
        d->file = std::move(source);
    }

    // Generations: MAXGEN and NEXTGEN are the base member's.
    if (!d->view) {
        d->genmax = static_cast<int32_t>(d->file.attributes().genmax);
        d->nextgen = static_cast<int32_t>(d->file.attributes().nextgen);
        fs::MemberName name;
        // `dir` is empty after an open by physical name, and such a handle keeps the counts of its
        // own file.
        if (!dir.empty() && fs::ParseMemberName(d->member, &name) && name.generation != 0) {
            fs::MemberFile base;
            // A base member that is gone or cannot be opened is no error; the counts read from the
            // generation itself stay.
            if (fs::OpenMember(dir, name.base, fs::MemberType::kData, &base)) {
                d->genmax = static_cast<int32_t>(base.attributes().genmax);
                d->nextgen = static_cast<int32_t>(base.attributes().nextgen);
            }
        }
    }

    const auto& vars = d->file.variables();
    d->columns.clear();
    // Starts with one column for each physical variable. `source` keeps pointing at that variable
    // through all later dropping and renaming.
    for (size_t i = 0; i < vars.size(); ++i) d->columns.push_back(Column{static_cast<int32_t>(i), vars[i].name});
    // The views were collected from the outside in, so the walk goes backwards: the innermost is
    // applied first, and each outer one sees the names the inner ones left.
    for (size_t k = views.size(); k-- > 0;) {
        LayerOptions layer;
        if (int32_t st = LayerOfView(h, views[k], viewNames[k], &layer); st != 0) return st;
        if (int32_t st = ApplyLayer(h, layer, viewNames[k], d); st != 0) return st;
    }
    // The options of the open come last and so refer to the names the outermost view shows. The
    // limits are copied, so reading does not depend on the option set any more.
    if (options != nullptr) {
        if (int32_t st = ApplyLayer(h, options->layer, d->dsname, d); st != 0) return st;
        d->firstobs = options->firstobs;
        d->obsOption = options->obs;
    }

    const int64_t nobs = static_cast<int64_t>(d->file.observations());
    d->first = d->firstobs;
    // OBS= is the number of the last observation and not a count; a negative value means none was
    // given. With 100 observations, firstobs 5 and obs 10 give the range 5 to 10, and obs 200 ends
    // at 100.
    d->last = d->obsOption >= 0 ? std::min(d->obsOption, nobs) : nobs;
    d->next = d->first;
    d->current = 0;
    // Set only now because following the views replaces d->file. The data set must stay where it
    // is afterwards, which holds because Open allocates it once and hands on just the owning
    // pointer.
    d->env.vars = &d->file.variables();
    d->identity = Identity(d->file);
    SetCapabilities(d);
    // Last, because it takes pointers and positions from the final list of columns.
    Describe(d);
    return 0;
}

// ---- entries --------------------------------------------------------------------

int32_t ReadNextMethod(vak::EngineRequest* request);
int32_t ReadAbsoluteMethod(vak::EngineRequest* request);
// Every handle's method table: entry 0 reads the next observation, entry 1
// the one whose number the request holds.
vak::EngineMethod gMethods[2] = {&ReadNextMethod, &ReadAbsoluteMethod};

struct OpenEntries {
    static int32_t Open(void** out, vak::OpenRequest* req) {
        constexpr EntryAt at = vak::kEntryDsOpen;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            // Traced before anything is checked, so this line copes with a null request itself and
            // limits the still unchecked member length to 0 to 32.
            TraceCall(h, at, {I(out), I(req), req ? static_cast<int64_t>(req->modeFlags) : 0, 0},
                      req ? Trimmed(std::string_view(req->name.library, 8)) + "." +
                                Trimmed(std::string_view(req->name.member,
                                                         static_cast<size_t>(std::clamp<int16_t>(
                                                             req->name.memberLength, 0, 32))))
                          : std::string());
            if (out == nullptr || req == nullptr) {
                h->Error(EntryName(at) + ": null handle address or request");
                return kStatusBadArgument;
            }
            *out = nullptr;
            auto d = std::make_unique<DataSet>();
            // On failure the data set is destroyed here and the caller's handle stays null, as
            // nothing has been registered yet.
            if (int32_t st = OpenInto(h, *req, d.get()); st != 0) return st;
            const uint64_t tag = kHandleTag;
            DataSet* self = d.get();
            // Marks the handle with a tag and the address of its data set, 16 bytes that
            // CloseHandle clears again.
            std::memcpy(d->head.host0, &tag, 8);
            std::memcpy(d->head.host0 + 8, &self, 8);
            d->head.methods = gMethods;
            d->task = req->task;
            auto& impl = *h->engineState().impl;
            // Taken only after OpenInto has finished: that may ask for the last data set, which
            // locks the same mutex, and a std::mutex must not be locked twice by one thread.
            std::lock_guard<std::mutex> lock(impl.mutex);
            d->serial = ++impl.opens;
            h->TrackHandle(&d->head, "data set " + d->dsname);
            *out = &d->head;
            // Ownership passes to the table here, so the tracking text and the caller's handle are
            // set first. The key is the address of `head`, the very pointer the caller passes
            // back.
            impl.handles[&d->head] = std::move(d);
            return 0;
        });
    }

    static int32_t Close(void* handle, int32_t zero) {
        constexpr EntryAt at = vak::kEntryDsClose;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), zero, 0, 0});
            return CloseHandle(h, handle, false);
        });
    }

    // Closes an open handle; `dropBindings` releases its SET bindings too
    // (the end of a step), else they outlive it as empty shells.
    static int32_t CloseHandle(Host* h, const void* handle, bool dropBindings) {
        // Declared outside the locked block, so that the data set is destroyed after the mutex is
        // free and other threads do not wait for it.
        std::unique_ptr<DataSet> doomed;
        {
            auto& impl = *h->engineState().impl;
            std::lock_guard<std::mutex> lock(impl.mutex);
            // The handle is looked up as a plain address and not read through, so closing the same
            // one twice ends in an error and not in an access to freed memory.
            auto it = impl.handles.find(handle);
            if (it == impl.handles.end()) {
                h->Error(EntryName(vak::kEntryDsClose) + ": not an open data set " + Ptr(handle));
                return kStatusBadArgument;
            }
            doomed = std::move(it->second);
            impl.handles.erase(it);
            h->UntrackHandle(handle);
            if (dropBindings) DropBindings(h, doomed.get());
            // Bindings outlive their data set only as empty shells.
            static vak::BindingSource none{};
            // Owners of these bindings may still hold them. Their source is set to an empty static
            // one, so the pointer stays valid after the data set is gone.
            for (Binding* b : doomed->bindings) {
                b->ds = nullptr;
                b->head.source = &none;
                b->head.flags = 0;
            }
        }
        std::memset(doomed->head.host0, 0, 16);
        return 0;
    }

    template <class T>
    static void Put(void* value, T v) {
        // Copied bytewise because the caller's area is untyped and may not be aligned. T sets how
        // many bytes are written, so the type at each call is part of the interface.
        std::memcpy(value, &v, sizeof v);
    }
    static void Put8(void* value, std::string_view text) {
        // Eight characters, padded with blanks and without a terminator; longer text is cut.
        char out[8];
        std::memset(out, ' ', 8);
        std::memcpy(out, text.data(), std::min<size_t>(text.size(), 8));
        std::memcpy(value, out, 8);
    }
    // An int16 length, then the text in an area of `capacity` bytes.
    static void PutCounted(void* value, std::string_view text, size_t capacity) {
        auto* p = static_cast<uint8_t*>(value);
        std::memset(p, ' ', capacity);
        // The capacity includes the two length bytes, so an area of 40 holds at most 38
        // characters. Longer text is cut, and the length gives what was really stored.
        size_t n = std::min(text.size(), capacity - 2);
        int16_t len = static_cast<int16_t>(n);
        std::memcpy(p, &len, 2);
        std::memcpy(p + 2, text.data(), n);
    }

    static int64_t Logical(const DataSet* d) {
        return static_cast<int64_t>(d->file.observations() - d->file.deletedObservations());
    }

    // The code picks both the value and the size of what is written to `value`, so the caller has
    // to supply an area that fits the code. For a view, several attributes give a neutral answer,
    // since those of the underlying file do not describe it.
    static int32_t Attribute(void* handle, int32_t code, void* value) {
        constexpr EntryAt at = vak::kEntryDsAttr;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), code, I(value), 0});
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            // Answered before the test for a null area, so this code may be asked without one.
            if (code == 39) return 0;  // prepares: nothing to do
            if (value == nullptr) {
                h->Error(EntryName(at) + ": null value area for attribute " + std::to_string(code));
                return kStatusBadArgument;
            }
            const fs::DataSetAttributes& a = d->file.attributes();
            const bool view = d->view;
            switch (code) {
            case 2:  // NOBS: observations, deleted ones included
                // For a view the physical count would mislead, because conditions may hide
                // observations; -1 is given instead.
                Put<int64_t>(value, view ? -1 : static_cast<int64_t>(d->file.observations()));
                return 0;
            case 3:  // NLOBS
                Put<int64_t>(value, view ? -1 : Logical(d));
                return 0;
            case 5:  // NDEL
                Put<int64_t>(value, view ? -1 : static_cast<int64_t>(d->file.deletedObservations()));
                return 0;
            case 24:  // NLOBSF: what a read through this handle would deliver
                // Goes through the whole range of the handle and tests each observation, so it
                // costs time in proportion to the data, and it works for views as well.
                Put<int64_t>(value, CountSelected(d, -1));
                return 0;
            case 41:
                Put<int64_t>(value, d->obsOption);
                return 0;
            case 42:
                Put<int64_t>(value, d->firstobs);
                return 0;
            case 8:
                Put<int32_t>(value, static_cast<int32_t>(d->file.recordLength()));
                return 0;
            case 9:
                Put<int32_t>(value, kEngineNoteSize);
                return 0;
            case 10:  // MAXRC
            case 29:  // ARWU: this engine never writes
            case 34:  // INDEX
            case 37:  // TAPE
            case 38:  // ISINDEX
            case 50:  // REUSE
            case 86:  // ICONST
                Put<int32_t>(value, 0);
                return 0;
            case 17:  // RADIX
            case 30:  // ARAND
                Put<int32_t>(value, d->addressable ? 1 : 0);
                return 0;
            case 23:  // ANY: -1 no variables, 0 no observations, 1 both
                // The limit of 1 stops the count at the first hit, so a large data set is not read
                // through just to learn that something is there.
                Put<int32_t>(value, d->columns.empty() ? -1 : CountSelected(d, 1) > 0 ? 1 : 0);
                return 0;
            case 28:  // ANOBS: the observation count is known
                Put<int32_t>(value, view ? 0 : 1);
                return 0;
            case 35:  // WHSTMT
                Put<int32_t>(value, static_cast<int32_t>(d->wheres.size()));
                return 0;
            case 40:  // ISSUBSET
                // Covers conditions and observation limits. Dropped or renamed variables do not
                // make a subset here.
                Put<int32_t>(value, !d->wheres.empty() || d->firstobs != 1 || d->obsOption >= 0 ? 1 : 0);
                return 0;
            case 76:
                Put<int32_t>(value, d->genmax);
                return 0;
            case 77:
                Put<int32_t>(value, d->nextgen);
                return 0;
            case 97:
                Put<int32_t>(value, static_cast<int32_t>(d->columns.size()));
                return 0;
            case 15:
                Put<uint32_t>(value, d->capabilities);
                return 0;
            case 32:
                Put<uint32_t>(value, d->further);
                return 0;
            case 26:  // input only: the engine never writes
                Put<uint16_t>(value, 0x2);
                return 0;
            case 11:
                Put8(value, d->libref);
                return 0;
            case 13:
                Put8(value, view ? std::string() : a.type);
                return 0;
            case 16:
                Put8(value, "VAK");
                return 0;
            case 46:
                Put8(value, view ? "VIEW" : "DATA");
                return 0;
            case 49:
                // An uncompressed file stores an empty text, which is reported as "NO"; so is a
                // view.
                Put8(value, view || a.compression.empty() ? std::string("NO") : a.compression);
                return 0;
            case 72:
                Put8(value, "NO");
                return 0;
            case 12:
                PutCounted(value, d->member, 40);
                return 0;
            case 54:
                PutCounted(value, a.representation.empty() ? std::string("NATIVE") : a.representation, 40);
                return 0;
            case 14:
                PutCounted(value, view ? std::string() : a.label, 258);
                return 0;
            case 115:
                PutCounted(value, a.encoding, 258);
                return 0;
            case 110:
                std::memset(value, ' ', 40);
                return 0;
            case 52: {
                uint32_t f = a.passwordFlags;
                Put<int32_t>(value, ((f & fs::kPasswordRead) ? 0x1000 : 0) | ((f & fs::kPasswordWrite) ? 0x2000 : 0) |
                                        ((f & fs::kPasswordAlter) ? 0x4000 : 0));
                return 0;
            }
            case 56: {
                // Built locally and copied in one go. The sequence name is in bytes 0 to 7, the
                // sort level in 8, the character set in 10 and 11, the number of keys in 12 to 15
                // and the address of the keys in 16 to 23.
                uint8_t rec[24] = {};
                std::string seq = view ? std::string() : a.sortSequence;
                std::memset(rec, ' ', 8);
                std::memcpy(rec, seq.data(), std::min<size_t>(seq.size(), 8));
                rec[8] = view ? 0 : static_cast<uint8_t>(a.sortLevel);
                uint16_t cs = 0;
                if (!view) {
                    switch (a.charset) {
                    case fs::CharSet::kEbcdic: cs = 1; break;
                    case fs::CharSet::kAscii: cs = 2; break;
                    case fs::CharSet::kAnsi: cs = 5; break;
                    default: cs = 0; break;
                    }
                }
                std::memcpy(rec + 10, &cs, 2);
                int32_t keys = static_cast<int32_t>(d->sortKeys.size());
                std::memcpy(rec + 12, &keys, 4);
                // The address leads into the handle's own list, so it holds until the data set is
                // closed. Without keys it is null.
                const int32_t* array = keys ? d->sortKeys.data() : nullptr;
                std::memcpy(rec + 16, &array, 8);
                std::memcpy(value, rec, 24);
                return 0;
            }
            case 90: {
                uint32_t f = view ? 0 : a.auditFlags;
                uint8_t bits = 0;
                // A suspended audit does not count as enabled, but the image bits are reported
                // either way: enabled with before images gives 2 + 4 = 6, and once suspended 4.
                if ((f & fs::kAuditEnabled) && !(f & fs::kAuditSuspended)) bits |= 2;
                if (f & fs::kAuditBeforeImage) bits |= 4;
                if (f & fs::kAuditErrorImage) bits |= 8;
                Put<uint8_t>(value, bits);
                return 0;
            }
            case 116: {
                auto* p = static_cast<uint8_t*>(value);
                // Room for a count and 16 entries of 34 bytes, 548 bytes in all. One entry is
                // filled; the others stay zero.
                std::memset(p, 0, 4 + 16 * 34);
                int32_t count = 1;
                std::memcpy(p, &count, 4);
                PutCounted(p + 4, a.representation.empty() ? std::string("NATIVE") : a.representation, 34);
                return 0;
            }
            case 150:
                // Moves a time counted from 1970 to the language's start in 1960: a stored 0
                // becomes 315619200, which is 3653 days of 86400 seconds.
                Put<double>(value, (view ? d->viewCreated : a.created) + kEpochShift);
                return 0;
            case 151:
                Put<double>(value, (view ? d->viewModified : a.modified) + kEpochShift);
                return 0;
            default:
                return Explained(h, "Attribute " + std::to_string(code) + " is not known to the VAK engine.");
            }
        });
    }

    // Observations a read through the handle would deliver; stops at `limit`
    // when it is not negative.
    static int64_t CountSelected(DataSet* d, int64_t limit);

    static int32_t VarCount(void* handle, int32_t* count) {
        constexpr EntryAt at = vak::kEntryDsVarCount;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), I(count), 0, 0});
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            if (count == nullptr) {
                h->Error(EntryName(at) + ": null count");
                return kStatusBadArgument;
            }
            *count = static_cast<int32_t>(d->columns.size());
            return 0;
        });
    }

    static int32_t VarFind(void* handle, const char* name, int32_t len, int32_t* out, int32_t zero) {
        constexpr EntryAt at = vak::kEntryVarFind;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            // At most 256 bytes are taken from the caller, whatever length is claimed, and a null
            // name or a length below 1 gives an empty text that can still be traced.
            std::string text = name != nullptr && len > 0 ? std::string(name, static_cast<size_t>(std::min(len, 256))) : "";
            TraceCall(h, at, {I(handle), len, I(out), zero}, text);
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            if (out == nullptr || len < 0 || (name == nullptr && len > 0)) {
                h->Error(EntryName(at) + ": bad arguments");
                return kStatusBadArgument;
            }
            std::string key = Upper(Trimmed(text));
            for (size_t i = 0; i < d->columns.size(); ++i) {
                // A longer name was cut to 256 bytes above, and after trimming the rest could
                // equal a column name, so such lengths are kept from matching.
                if (len <= 256 && d->columns[i].name == key) {
                    *out = static_cast<int32_t>(i) + 1;
                    return 0;
                }
            }
            h->SetStatusInserts({key, d->dsname});
            return kStatusNoSuchVariable;
        });
    }

    // Hands out the address of a descriptor owned by the handle, so it is valid until the data set
    // is closed. Numbers count from 1 in the order of the shown columns, as VarFind returns them.
    static int32_t VarInfo(void* handle, int32_t varnum, vak::VarDescriptor** out) {
        constexpr EntryAt at = vak::kEntryVarInfo;
        return RunEntry(at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(handle), varnum, I(out), 0});
            DataSet* d = HandleOf(h, handle, EntryName(at).c_str());
            if (d == nullptr) return kStatusBadArgument;
            if (out == nullptr) {
                h->Error(EntryName(at) + ": null descriptor address");
                return kStatusBadArgument;
            }
            if (varnum < 1 || static_cast<size_t>(varnum) > d->descriptors.size()) {
                h->SetStatusInserts({std::to_string(varnum), d->dsname});
                return kStatusNoSuchVariable;
            }
            *out = &d->descriptors[static_cast<size_t>(varnum) - 1];
            return 0;
        });
    }
};

}  // namespace

// Turns a caller's handle into its data set, or reports the error in the name of `who` and returns
// null. The table keeps ownership, so the result must not be deleted or kept beyond the close.
DataSet* HandleOf(Host* h, const void* handle, const char* who) {
    if (handle == nullptr) {
        h->Error(std::string(who) + ": null data set handle");
        return nullptr;
    }
    // Looked up, not read through: a closed handle's memory is gone.
    DataSet* d = nullptr;
    {
        auto& impl = *h->engineState().impl;
        std::lock_guard<std::mutex> lock(impl.mutex);
        auto it = impl.handles.find(handle);
        if (it != impl.handles.end()) d = it->second.get();
    }
    if (d == nullptr) h->Error(std::string(who) + ": not an open data set " + Ptr(handle));
    return d;
}

// Defined with the reads.
int32_t ReadNext(Host* h, DataSet* d, vak::EngineRequest* r);
int32_t ReadAbsolute(Host* h, DataSet* d, vak::EngineRequest* r);
bool Selected(DataSet* d, int64_t k);
void InstallReadEntries(Vectors& vectors);

namespace {

// Gives the methods an entry identity like that of the vector entries, so that RunEntry can treat
// both alike.
constexpr EntryAt MethodAt(int32_t entry) { return {kTraceEngineMethod, entry, "engine method "}; }

int32_t ReadNextMethod(vak::EngineRequest* r) {
    return RunEntry(MethodAt(0), kStatusBadArgument, [&](Host* h) -> int32_t {
        // Traced before the null check, so the arguments test the request themselves.
        h->trace().Add(kTraceEngineMethod, 0, {I(r), r ? I(r->dataSet) : 0, 0, 0});
        if (r == nullptr) {
            h->Error("engine method 0: null request");
            return kStatusBadArgument;
        }
        // The request names its data set by handle, and that is checked on every call, so a
        // request used after the close gets an error status.
        DataSet* d = HandleOf(h, r->dataSet, "engine method 0");
        return d == nullptr ? kStatusBadArgument : ReadNext(h, d, r);
    });
}

int32_t ReadAbsoluteMethod(vak::EngineRequest* r) {
    return RunEntry(MethodAt(1), kStatusBadArgument, [&](Host* h) -> int32_t {
        h->trace().Add(kTraceEngineMethod, 1, {I(r), r ? I(r->dataSet) : 0, r ? r->obs : 0, 0});
        if (r == nullptr) {
            h->Error("engine method 1: null request");
            return kStatusBadArgument;
        }
        DataSet* d = HandleOf(h, r->dataSet, "engine method 1");
        return d == nullptr ? kStatusBadArgument : ReadAbsolute(h, d, r);
    });
}

// Counts from d->first to d->last, both included; an empty range gives 0. A limit of -1 never
// equals the count, so everything is counted, while 1 ends at the first observation selected.
int64_t OpenEntries::CountSelected(DataSet* d, int64_t limit) {
    int64_t n = 0;
    for (int64_t k = d->first; k <= d->last; ++k) {
        if (Selected(d, k) && ++n == limit) break;
    }
    return n;
}

}  // namespace
}  // namespace engine

void Host::BuildEngine() {
    using namespace engine;
    // Fills the vector table with the entries for opening, attributes and variables, then those
    // for options, and leaves the reading entries to InstallReadEntries.
    InstallEntry<vak::kEntryDsOpen>(vectors_, &OpenEntries::Open);
    InstallEntry<vak::kEntryDsClose>(vectors_, &OpenEntries::Close);
    InstallEntry<vak::kEntryDsAttr>(vectors_, &OpenEntries::Attribute);
    InstallEntry<vak::kEntryDsVarCount>(vectors_, &OpenEntries::VarCount);
    InstallEntry<vak::kEntryVarFind>(vectors_, &OpenEntries::VarFind);
    InstallEntry<vak::kEntryVarInfo>(vectors_, &OpenEntries::VarInfo);
    InstallEntry<vak::kEntryDsOptionParse>(vectors_, &OptionParseEntry);
    InstallEntry<vak::kEntryDsReleaseRequest>(vectors_, &ReleaseRequestEntry);
    InstallEntry<vak::kEntryReleaseOptionArea>(vectors_, &ReleaseOptionAreaEntry);
    InstallReadEntries(vectors_);
}

}  // namespace vh

namespace vh {

void CloseTaskDataSets(Host& host, const void* taskContext) {
    struct Open {
        uint64_t serial;
        const void* handle;
        std::string name;
    };
    // The handles are only noted under the lock and closed after it. CloseHandle locks the same
    // mutex and erases from the table, which would upset a loop still running over it.
    std::vector<Open> open;
    {
        auto& impl = *host.engineState().impl;
        std::lock_guard<std::mutex> lock(impl.mutex);
        for (const auto& [handle, d] : impl.handles)
            if (d->task == taskContext) open.push_back({d->serial, handle, d->dsname});
        // Options of an OPEN that a fatal stop cut short: never released.
        for (auto it = impl.options.begin(); it != impl.options.end();) {
            // Sets of other tasks are left alone, as their steps may still be running. Erasing
            // returns the next position, so the iterator moves on by hand only when a set is kept.
            if (it->second->task != taskContext) {
                ++it;
                continue;
            }
            host.UntrackHandle(it->first);
            it = impl.options.erase(it);
        }
    }
    // Closes the newest first, by the serial number each open was given; the table's own order
    // says nothing about when a data set was opened.
    std::sort(open.begin(), open.end(), [](const Open& a, const Open& b) { return a.serial > b.serial; });
    for (const Open& o : open) {
        // Guarded as the close entry is: a test can make it fail.
        constexpr EntryAt at = vak::kEntryDsClose;
        // Each close yields its own status, so one that fails is reported and the loop goes on to
        // the remaining data sets.
        const int32_t status = GuardEntry(&host, at, kStatusBadArgument, [&](Host* h) -> int32_t {
            TraceCall(h, at, {I(o.handle), 1, 0, 0});
            // At the end of the step the bindings are released with the data set, whereas the
            // close entry leaves them behind as empty shells.
            return engine::OpenEntries::CloseHandle(h, o.handle, true);
        });
        if (status == 0) {
            host.Report("NOTE: The data set " + o.name + " was still open at the end of the step and has been closed.");
        } else {
            host.Report("ERROR: The data set " + o.name + " could not be closed at the end of the step: " +
                        Host::StatusText(status, {}));
        }
    }
}

}  // namespace vh
