// vh_file_rooms.h - the state the host holds for its file rooms: filerefs,
// files and directories (vh_files.h) and the administration services
// (vh_fsadmin.h), each made on first use.
#pragma once

#include <memory>
#include <mutex>

#include "host/core/vh_host.h"

namespace vh {

class FileRooms {
public:
    explicit FileRooms(Host* host) : host_(host) {}

    Host::FileState& files();   // vh_files.cpp
    Host::AdminState& admin();  // vh_fsadmin.cpp

private:
    Host* host_;
    // Shared pointers: their deleters are bound where the state is made.
    std::shared_ptr<Host::FileState> files_;
    std::shared_ptr<Host::AdminState> admin_;
    std::once_flag filesOnce_, adminOnce_;  // made at the first use, once
};

}  // namespace vh
