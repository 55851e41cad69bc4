// What it costs to resolve a program path, form by form, and what each form names: the
// honest spellings of a path (plain, verbatim, 8.3, past MAX_PATH, a share, relative) and
// the verbatim and device forms that name no program file.
//
//   program_path_bench.exe [rounds] > build/paths.table
//
// Each form is resolved `rounds` times (500); the table gives p50 and p99 in microseconds
// and the file it resolved to ("-" for none). The share is served from the Wine prefix
// (dosdevices\unc) while the benchmark runs; without one its rows say so.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "controller/ProgramFile.h"
#include "tests/support/StandInPrograms.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const std::wstring& text) {
    return fs::path(text).u8string();
}

// The file's name, or "-" when the form resolved to none.
std::string shown(const std::string& resolved) {
    return resolved.empty() ? "-" : fs::u8path(resolved).filename().u8string();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    std::wstring folder = testsupport::freshTempFolder(L"program_path_bench");
    std::wstring plainFolder = folder + L"\\a long folder name";
    fs::create_directories(plainFolder);
    std::wstring plain = testsupport::prepareTool(plainFolder, L"kvpb plain tool.exe", {});
    std::wstring longFolder =
        folder + L"\\" + std::wstring(120, L'l') + L"\\" + std::wstring(120, L'm');
    fs::create_directories(longFolder);
    std::wstring longPath = testsupport::prepareTool(longFolder, L"kvpb_long.exe", {});
    wchar_t shortPath[MAX_PATH] = {0};
    GetShortPathNameW(plain.c_str(), shortPath, MAX_PATH);
    std::wstring share = testsupport::wineShareFolder(L"kvpb_server", L"kvpb_share");
    fs::path unc = share.empty() ? fs::path() : fs::path(share).parent_path().parent_path();
    bool uncExisted = !share.empty() && fs::exists(unc);
    if (!share.empty()) {
        fs::create_directories(share);
        testsupport::prepareTool(share, L"kvpb_shared.exe", {});
    }
    SetCurrentDirectoryW(folder.c_str());

    struct Form {
        const char* name;
        std::string path;
    } forms[] = {
        {"plain", utf8(plain)},
        {"verbatim drive", "\\\\?\\" + utf8(plain)},
        {"8.3", utf8(shortPath)},
        {"verbatim 8.3", "\\\\?\\" + utf8(shortPath)},
        {"past MAX_PATH", utf8(longPath)},
        {"verbatim past MAX_PATH", "\\\\?\\" + utf8(longPath)},
        {"share", "\\\\kvpb_server\\kvpb_share\\kvpb_shared.exe"},
        {"verbatim share", "\\\\?\\UNC\\kvpb_server\\kvpb_share\\kvpb_shared.exe"},
        {"relative", "a long folder name\\kvpb plain tool.exe"},
        {"verbatim GLOBALROOT", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume9\\kvpb.exe"},
        {"verbatim bare name", "\\\\?\\a long folder name\\kvpb plain tool.exe"},
        {"device", "\\\\.\\" + utf8(plain)},
    };
    std::fprintf(stdout, "%-24s %6s %10s %10s  %s\n", "form", "rounds", "p50 us", "p99 us",
                 "resolves to");
    for (const Form& form : forms) {
        if (share.empty() && form.path.find("kvpb_server") != std::string::npos) {
            std::fprintf(stdout, "%-24s (no Wine prefix to serve a share from)\n", form.name);
            continue;
        }
        std::vector<double> us;
        std::string resolved;
        for (int i = 0; i < rounds; ++i) {
            auto start = benchsupport::Clock::now();
            resolved = resolveProgramFile(form.path);
            us.push_back(benchsupport::msSince(start) * 1000.0);
        }
        std::fprintf(stdout, "%-24s %6d %10.1f %10.1f  %s\n", form.name, rounds,
                     benchsupport::rank(us, 0.5), benchsupport::rank(us, 0.99),
                     shown(resolved).c_str());
    }

    SetCurrentDirectoryW(L"C:\\");
    std::error_code ignored;
    fs::remove_all(L"\\\\?\\" + folder, ignored);
    if (!share.empty()) {
        fs::remove_all(unc / L"kvpb_server", ignored);
        if (!uncExisted)
            fs::remove(unc, ignored);
    }
    return 0;
}
