// vh_libraries.h - the host's libraries: directories assigned to library
// references, the WORK directory of this host's own, the path texts handed
// to the module, and the libraries and option scanners the module has open.
// The vector 48 entries are in vh_library.cpp, the scanner's in
// vh_scanner.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

class Host;
class Scanner;
struct LibraryHandle;

class Libraries {
public:
    explicit Libraries(Host* host);
    ~Libraries();
    Libraries(const Libraries&) = delete;
    Libraries& operator=(const Libraries&) = delete;

    // WORK is a new directory, made on first use and removed with the host.
    const std::string& WorkDirectory();
    void RemoveWorkDirectory();
    // Statuses as the assign and clear services answer them.
    int32_t Assign(std::string_view libref, const std::vector<std::string>& paths, std::string_view engine = {});
    int32_t Clear(std::string_view libref);
    // The directories of a library (several for a concatenation); none when
    // it is not assigned.
    std::vector<std::string> Paths(std::string_view libref);
    std::vector<std::string> Names() const;  // WORK included, in name order
    // The library of a physical name's directory: one hidden reference per
    // directory, made on first use; empty when none can be made.
    std::string Physical(const std::string& directory);

    // The text of a path handed to the module under `name`: it lives until
    // the same name is handed out again.
    std::string& Text(const std::string& name) { return texts_[name]; }

    // Libraries and scanners the module has open, by the handle it holds.
    void* Open(std::unique_ptr<LibraryHandle> library);
    bool IsOpen(const void* library) const { return open_.count(library) != 0; }
    void Close(const void* library);
    void* AddScanner(std::unique_ptr<Scanner> scanner);
    Scanner* FindScanner(const void* scanner) const;  // null when unknown
    void RemoveScanner(const void* scanner);

private:
    struct Library {
        std::vector<std::string> paths;
        bool concatenation = false;
    };
    Host* host_;
    std::map<std::string, Library> libraries_;
    std::string workDir_;
    std::map<std::string, std::string> texts_;
    std::map<const void*, std::unique_ptr<LibraryHandle>> open_;
    std::map<const void*, std::unique_ptr<Scanner>> scanners_;
};

}  // namespace vh
