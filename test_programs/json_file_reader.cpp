// Reads and parses a JSON file in a tight loop, as the companion reads the configuration
// file while the plug-in writes it. Usage:
//   kavelo_json_reader <path> <result file> <ready event> <stop event> <shared counters>
// Each round opens the file (sharing reading, writing and deleting, so that it never
// stands in a writer's way), reads it whole and parses it. The shared counters are two
// LONGs in a named mapping. The writer makes the first odd for the length of each system
// call by which it changes the file: a read that overlaps such a call is counted apart and
// not judged, as the system does not keep a read whole against a write made at the same
// moment. Every other read finds the file between two changes and must parse; the reader
// puts the first counter's value of each such read in the second, so the writer can wait
// until the file as a change left it has been read.
// The ready event is signalled after the first round; the loop ends when the stop event
// is signalled, or after a minute at most. The result file then holds one line
// "judged <n> broken <m> overlapped <o> torn <t> unopened <k>" (torn: overlapping reads
// that did not parse), followed by the first judged text that did not parse, if any.
// Exit code 0 when every judged text parsed, 1 when one did not, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// The whole file in one read where it fits, so that the text is one moment's contents.
bool readWhole(const wchar_t* path, std::string& text) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    static char buffer[1 << 20];
    text.clear();
    for (;;) {
        DWORD done = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &done, nullptr) || done == 0)
            break;
        text.append(buffer, done);
    }
    CloseHandle(file);
    return true;
}

// The parser takes a NUL byte for the end of its input; JSON has none outside strings,
// and strings hold them escaped.
bool isJson(const std::string& text) {
    return text.find('\0') == std::string::npos &&
           !nlohmann::json::parse(text, nullptr, false).is_discarded();
}

LONG current(volatile LONG* counter) {
    return InterlockedCompareExchange(counter, 0, 0);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    constexpr ULONGLONG kLifetimeMs = 60000;
    if (argc != 6)
        return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, argv[5]);
    if (ready == nullptr || stop == nullptr || mapping == nullptr)
        return 2;
    auto* counters = static_cast<volatile LONG*>(
        MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 2 * sizeof(LONG)));
    if (counters == nullptr)
        return 2;
    volatile LONG* changes = &counters[0];
    volatile LONG* lastJudged = &counters[1];
    long long judged = 0, broken = 0, overlapped = 0, torn = 0, unopened = 0;
    std::string text, firstBroken;
    ULONGLONG deadline = GetTickCount64() + kLifetimeMs;
    while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 && GetTickCount64() < deadline) {
        LONG before = current(changes);
        bool opened = readWhole(argv[1], text);
        bool duringChange = (before & 1) != 0 || current(changes) != before;
        bool parsed = opened && isJson(text);
        if (!opened) {
            ++unopened;
        } else if (duringChange) {
            ++overlapped;
            torn += parsed ? 0 : 1;
        } else {
            ++judged;
            if (!parsed && broken++ == 0)
                firstBroken = text;
            InterlockedExchange(lastJudged, before);
        }
        if (judged + overlapped + unopened == 1)
            SetEvent(ready);
    }
    FILE* result = _wfopen(argv[2], L"wb");
    if (result == nullptr)
        return 2;
    std::fprintf(result, "judged %lld broken %lld overlapped %lld torn %lld unopened %lld\n",
                 judged, broken, overlapped, torn, unopened);
    std::fwrite(firstBroken.data(), 1, firstBroken.size(), result);
    std::fclose(result);
    return broken == 0 ? 0 : 1;
}
