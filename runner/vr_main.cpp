// vr_main.cpp - vakrun: runs data-step programs through the stand-in host.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "runner/vr_cli.h"

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

#if defined(_WIN32)
std::string Utf8(const wchar_t* wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminating NUL
    return out;
}
#endif

// The arguments as UTF-8.  Windows hands argv over in the ANSI code page,
// which cannot hold every name; the wide command line can.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(SIGXFSZ)
    // Over the file size limit a write fails with EFBIG and is reported,
    // instead of the process dying silently.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        const std::vector<std::string> args = Arguments(argc, argv);
        vr::FileConsole console(stdout, stderr);
        return vr::Main(args, console, stdin, stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vakrun: internal error: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vakrun: internal error\n");
    }
    return vr::kExitProgramError;
}
