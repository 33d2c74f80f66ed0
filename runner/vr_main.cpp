// vr_main.cpp - vakrun: runs data-step programs through the stand-in host.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/os/vh_os.h"
#include "runner/vr_cli.h"

int main(int argc, char** argv) {
#if defined(SIGXFSZ)
    // Over the file size limit a write fails with EFBIG and is reported,
    // instead of the process dying silently.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        const std::vector<std::string> args = vh::os::Arguments(argc, argv);
        vr::FileConsole console(stdout, stderr);
        return vr::Main(args, console, stdin, stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vakrun: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vakrun: internal error\n");
    }
    return vr::kExitProgramError;
}
