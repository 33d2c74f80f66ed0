// vh_dsfile_library.cpp - member files of a library: names, listing, opening,
// deleting and renaming members, and generation groups.
#include "host/dataset/vh_dsfile_internal.h"

#include <algorithm>
#include <cerrno>

#include "host/files/vh_replace.h"

namespace vh::dsfile {

using namespace detail;

// ---- library ---------------------------------------------------------------

std::string MemberName::text() const {
    try {
        // Generation 0 is the base itself and gets no suffix; 2 gives HIST#002, with the three
        // digits ParseMemberName asks for.
        if (generation == 0) return base;
        char buf[16];
        std::snprintf(buf, sizeof buf, "#%03d", static_cast<int>(generation));
        return base + buf;
    } catch (...) {
        return {};
    }
}

// Folds the base to upper case and splits off the generation: "hist#012" gives HIST and 12, "hist"
// gives HIST and 0. out is written only once the whole text has been accepted.
bool ParseMemberName(std::string_view text, MemberName* out) {
    // Also bounds the array upper below, which has kMaxNameLength elements.
    if (text.size() > kMaxNameLength) return false;
    std::string_view base = text;
    int32_t gen = 0;
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        base = text.substr(0, hash);
        std::string_view digits = text.substr(hash + 1);
        // Exactly three digits, so that a generation has one spelling: "HIST#2" is refused. With
        // the test for gen < 1 the range is 1 to 999.
        if (digits.size() != 3) return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            gen = gen * 10 + (c - '0');
        }
        if (gen < 1 || base.size() > kMaxGroupNameLength) return false;
    }
    if (base.empty()) return false;
    char upper[kMaxNameLength];
    for (size_t i = 0; i < base.size(); ++i) upper[i] = Upper(base[i]);
    if (!IsUpperName(std::string_view(upper, base.size()))) return false;
    try {
        out->base.assign(upper, base.size());
    } catch (...) {
        return false;
    }
    out->generation = gen;
    return true;
}

std::string MemberFileName(std::string_view member, MemberType type) {
    try {
        MemberName m;
        if (!ParseMemberName(member, &m)) return {};
        // Only data sets have generations: "HIST#002" gives hist#002.vhd as a data set and an
        // empty string as a view or catalog.
        if (m.generation != 0 && type != MemberType::kData) return {};
        std::string s = m.text();
        for (char& c : s) c = Lower(c);
        return s + Extension(type);
    } catch (...) {
        return {};
    }
}

std::string MemberPath(const std::string& dir, std::string_view member, MemberType type) {
    try {
        std::string file = MemberFileName(member, type);
        if (file.empty()) return {};
        return Join(dir, file);
    } catch (...) {
        return {};
    }
}

namespace {

// The member a file name stands for: only the exact names MemberFileName gives.
bool MemberOfFile(const std::string& file, MemberInfo* out) {
    if (file.size() < 5) return false;
    std::string_view ext = std::string_view(file).substr(file.size() - 4);
    MemberType type;
    if (ext == ".vhd") {
        type = MemberType::kData;
    } else if (ext == ".vhv") {
        type = MemberType::kView;
    } else if (ext == ".vhc") {
        type = MemberType::kCatalog;
    } else {
        return false;
    }
    std::string_view stem = std::string_view(file).substr(0, file.size() - 4);
    MemberName m;
    // Going back from the member to its file name and comparing refuses other spellings:
    // "Hist.vhd" parses as HIST, but the file name for HIST is hist.vhd.
    if (!ParseMemberName(stem, &m) || MemberFileName(m.text(), type) != file) return false;
    out->name = m.text();
    out->type = type;
    out->fileName = file;
    return true;
}

bool FileExists(const std::string& path) {
    os::Info info;
    return os::Stat(path, false, &info) && info.kind != os::Kind::kDirectory;
}

bool BadMember(Error* error, std::string_view member, MemberType type) {
    return Fail(error, Status::kBadName, "\"" + std::string(member) + "\" is not a " + TypeWord(type) + " name");
}

}  // namespace

bool ListMembers(const std::string& dir, std::vector<MemberInfo>* out, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        out->clear();
        SweepOnce(dir);
        std::vector<os::Entry> entries;
        if (!os::ListDirectory(dir, &entries)) return SysFail(error, "cannot list", dir, errno);
        for (const os::Entry& e : entries) {
            if (e.kind == os::Kind::kDirectory || IsTemporaryName(e.name)) continue;
            // A file system that ignores case: HIST.VHD is what opening hist finds.
            std::string key = e.name;
            if (os::NamesIgnoreCase())
                for (char& c : key) c = Lower(c);
            MemberInfo info;
            if (!MemberOfFile(key, &info)) continue;
            // A listing may not tell the kind, so the file itself is examined. This comes after
            // the name test, so unrelated names cost no extra call.
            if (e.kind == os::Kind::kUnknown && !FileExists(Join(dir, e.name))) continue;
            // MemberOfFile has stored the folded key; callers get the name as it is on disk.
            info.fileName = e.name;
            out->push_back(std::move(info));
        }
        std::sort(out->begin(), out->end(), [](const MemberInfo& a, const MemberInfo& b) {
            return a.name != b.name ? a.name < b.name : a.type < b.type;
        });
        Ok(error);
        return true;
    });
}

bool OpenMember(const std::string& dir, std::string_view member, MemberType type, MemberFile* file, Error* error,
                MemberFile::ReadMode mode) {
    return Guard(error, dir, [&]() -> bool {
        file->Close();
        std::string path = MemberPath(dir, member, type);
        if (path.empty()) return BadMember(error, member, type);
        SweepOnce(dir);
        // Filled apart from file and handed over only after the checks below pass; on an early
        // return its destructor drops the mapping.
        auto s = std::make_unique<MemberFile::State>();
        // The true is noFollow: a symbolic link in the place of a member is refused, while
        // MemberFile::Open asks for links to be followed.
        if (!OpenImpl(s.get(), path, mode, true, error)) return false;
        // The extension only says what the member should be; the type found by parsing decides. A
        // view copied to hist.vhd ends here as kWrongType.
        if (s->type != type) {
            return Fail(error, Status::kWrongType,
                        path + ": holds a " + TypeWord(s->type) + ", not a " + TypeWord(type));
        }
        file->s_ = std::move(s);
        Ok(error);
        return true;
    });
}

bool DeleteMember(const std::string& dir, std::string_view member, MemberType type, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        std::string path = MemberPath(dir, member, type);
        if (path.empty()) return BadMember(error, member, type);
        // The file is not opened or parsed first, so a damaged member can be deleted too.
        if (!os::Remove(path)) return SysFail(error, "cannot delete", path, errno);
        Ok(error);
        return true;
    });
}

bool RenameMember(const std::string& dir, std::string_view from, std::string_view to, MemberType type,
                  Error* error) {
    return Guard(error, dir, [&]() -> bool {
        std::string src = MemberPath(dir, from, type), dst = MemberPath(dir, to, type);
        if (src.empty()) return BadMember(error, from, type);
        if (dst.empty()) return BadMember(error, to, type);
        // Both names give the same path when they differ only in case, such as hist and HIST. A
        // rename would then meet the member itself as the existing target, so only its presence is
        // checked.
        if (src == dst) {
            if (FileExists(src)) {
                Ok(error);
                return true;
            }
            return Fail(error, Status::kNotFound, src + ": no such member");
        }
        // The target is not looked up beforehand, since another process could create it between
        // the look and the rename; the call itself reports an existing one with EEXIST.
        if (!os::RenameNoReplace(src, dst)) {
            if (errno == EEXIST) return Fail(error, Status::kExists, dst + ": member exists");
            return SysFail(error, "cannot rename to " + dst, src, errno);
        }
        Ok(error);
        return true;
    });
}

// ---- generations -----------------------------------------------------------

namespace {

// Numbers run in a ring from 1 to 999, without 0: 999 follows 998, and 1 follows 999.
int32_t PreviousGeneration(int32_t g) { return g == 1 ? kMaxGeneration : g - 1; }
int32_t FollowingGeneration(int32_t g) { return g == kMaxGeneration ? 1 : g + 1; }

bool GroupBase(std::string_view base, MemberName* m, Error* error) {
    // "HIST#002" parses as a member name but is refused here, because it names one generation and
    // not the group.
    if (!ParseMemberName(base, m) || m->generation != 0 || m->base.size() > kMaxGroupNameLength) {
        return Fail(error, Status::kBadName, "\"" + std::string(base) + "\" is not a generation group name");
    }
    return true;
}

}  // namespace

// The result starts with the base as relative 0, if it exists, followed by the history from newest
// to oldest as -1, -2 and so on.
bool ListGenerations(const std::string& dir, std::string_view base, std::vector<Generation>* out, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        out->clear();
        MemberName group;
        if (!GroupBase(base, &group, error)) return false;
        std::vector<MemberInfo> members;
        if (!ListMembers(dir, &members, error)) return false;
        bool haveBase = false;
        std::vector<int32_t> history;
        for (const MemberInfo& m : members) {
            MemberName n;
            if (m.type != MemberType::kData || !ParseMemberName(m.name, &n) || n.base != group.base) continue;
            if (n.generation == 0) {
                haveBase = true;
            } else {
                history.push_back(n.generation);
            }
        }
        // The base's own number orders the rest: counting down from it,
        // wrapping from 1 to 999.
        int32_t baseNumber = 0;
        if (haveBase) {
            MemberFile f;
            if (!OpenMember(dir, group.base, MemberType::kData, &f, error)) return false;
            // nextgen is the number after the base's own: 5 makes the base 4, and 1 makes it 999.
            // With 0 the base carries no number, and baseNumber stays 0.
            uint32_t next = f.attributes().nextgen;
            if (next != 0) baseNumber = PreviousGeneration(static_cast<int32_t>(next));
            out->push_back(Generation{baseNumber, 0, group.base});
        }
        // Counts the steps back from the base on the ring. With base 2, generation 1 has age 1 and
        // 999 has age 2, as (2 - 999) % 999 is -997 and adding 999 gives 2. Without the added 999
        // the age would be negative.
        auto age = [&](int32_t g) {
            // With no number to count from, the higher one is taken as newer: 999 has age 1.
            if (baseNumber == 0) return 1000 - g;
            int32_t d = ((baseNumber - g) % kMaxGeneration + kMaxGeneration) % kMaxGeneration;
            return d == 0 ? kMaxGeneration : d;  // a copy of the base left by an interrupted write: oldest
        };
        std::sort(history.begin(), history.end(), [&](int32_t a, int32_t b) { return age(a) < age(b); });
        int32_t rel = 0;
        for (int32_t g : history) out->push_back(Generation{g, --rel, MemberName{group.base, g}.text()});
        Ok(error);
        return true;
    });
}

bool FindGeneration(const std::string& dir, std::string_view base, int32_t n, MemberName* out, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        MemberName group;
        if (!GroupBase(base, &group, error)) return false;
        // Positive numbers name a history file, 0 names the base, and negative numbers count back
        // from the base. Only the last kind needs the whole group listed.
        if (n >= 0) {
            if (n > kMaxGeneration) {
                return Fail(error, Status::kBadArgument, "generation " + std::to_string(n) + " is above 999");
            }
            MemberName m{group.base, n};
            std::string path = MemberPath(dir, m.text(), MemberType::kData);
            if (!FileExists(path)) return Fail(error, Status::kNotFound, path + ": no such generation");
            *out = m;
            Ok(error);
            return true;
        }
        std::vector<Generation> gens;
        if (!ListGenerations(dir, group.base, &gens, error)) return false;
        for (const Generation& g : gens) {
            if (g.relative == n) {
                *out = MemberName{group.base, g.relative == 0 ? 0 : g.number};
                Ok(error);
                return true;
            }
        }
        return Fail(error, Status::kNotFound,
                    Join(dir, MemberFileName(group.base, MemberType::kData)) + ": no relative generation " +
                        std::to_string(n));
    });
}

bool WriteGeneration(const std::string& dir, std::string_view base, const DataSetWriter& data, Error* error) {
    return Guard(error, dir, [&]() -> bool {
        MemberName group;
        if (!GroupBase(base, &group, error)) return false;
        const std::string basePath = MemberPath(dir, group.base, MemberType::kData);
        DataSetAttributes attrs = data.attributes();

        MemberFile old;
        // A separate error, because a missing base is no failure here and must not reach the
        // caller.
        Error e;
        // Read, not mapped: the old base is replaced while its bytes are held.
        bool haveOld = OpenMember(dir, group.base, MemberType::kData, &old, &e, MemberFile::ReadMode::kRead);
        // Only a missing base starts a new group. A damaged or unreadable one stops the write, so
        // it is not replaced.
        if (!haveOld && e.status != Status::kNotFound) {
            if (error) *error = e;
            return false;
        }
        uint32_t genmax = attrs.genmax;
        int32_t baseNumber = 1;  // the base of a new group is generation 1
        if (haveOld) {
            // The new data's GENMAX wins; 0 takes over the old one, so the group stays a group
            // when the writer sets none.
            if (genmax == 0) genmax = old.attributes().genmax;
            uint32_t next = old.attributes().nextgen;
            if (next != 0) baseNumber = PreviousGeneration(static_cast<int32_t>(next));
        }
        attrs.genmax = genmax;
        // An old base with nextgen 5 is number 4, so the new one is 5 and stores 6. At the end of
        // the ring, nextgen 999 gives 998, 999 and 1. A new group starts as 1 and stores 2.
        int32_t newNumber = haveOld ? FollowingGeneration(baseNumber) : baseNumber;
        attrs.nextgen = genmax == 0 ? 0 : static_cast<uint32_t>(FollowingGeneration(newNumber));

        std::vector<uint8_t> bytes;
        // Done before the base or its copy is written, so data that cannot be serialized leaves
        // both as they were.
        if (!data.Serialize(attrs, &bytes, error)) {
            if (error) error->message = basePath + ": " + error->message;
            return false;
        }
        // Copy first, then replace: at every point the group is complete; a
        // repeated call after an interruption overwrites the same copy.
        if (haveOld && genmax > 1) {
            // GENMAX counts the base as well, so with 1 there is no history and no copy. The old
            // bytes are written unchanged under the old base's number.
            std::string copy = MemberPath(dir, MemberName{group.base, baseNumber}.text(), MemberType::kData);
            if (!WriteMemberFile(copy, old.bytes(), error)) return false;
        }
        old.Close();
        if (!WriteMemberFile(basePath, bytes, error)) return false;
        if (genmax == 0) return true;

        std::vector<Generation> gens;
        // Listed after the write, so the relative numbers count from the new base and include the
        // copy just made.
        if (!ListGenerations(dir, group.base, &gens, error)) return false;
        for (const Generation& g : gens) {
            // With GENMAX 3 the base, -1 and -2 stay and -3 goes. A GENMAX lower than before can
            // remove several at once.
            if (g.relative < 0 && -g.relative > static_cast<int32_t>(genmax) - 1) {
                if (!DeleteMember(dir, g.name, MemberType::kData, error)) return false;
            }
        }
        Ok(error);
        return true;
    });
}

}  // namespace vh::dsfile
