/*
 * Runs kavelo_json_reader.exe beside a test. Named events mark the reader ready and tell it to
 * stop, a named mapping of two LONG counters lets the writer announce changes and see which one
 * the reader has judged, and a temporary text file carries the reader's tallies back. beginChange
 * and endChange bracket each write, and stop ends the process and parses that file.
 */
#include "tests/support/JsonReaderProcess.h"

#include <fstream>
#include <sstream>

#include "tests/support/ChildProgram.h"
#include "tests/support/PluginFixture.h"

namespace testsupport {

namespace {

std::wstring uniqueName(const wchar_t* role) {
    return uniqueObjectName(L"kavelo_json_reader", role);
}

} // namespace

JsonReaderProcess::JsonReaderProcess(const std::filesystem::path& file) {
    std::wstring readyName = uniqueName(L"ready");
    std::wstring stopName = uniqueName(L"stop");
    std::wstring changesName = uniqueName(L"changes");
    // The destructor removes this file.
    resultFile_ = std::filesystem::temp_directory_path() / (uniqueName(L"result") + L".txt");
    ready_ = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    stop_ = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    // The mapping is backed by the page file: counters_[0] counts change marks, and the reader
    // writes counters_[1].
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  2 * sizeof(LONG), changesName.c_str());
    if (mapping_ != nullptr)
        counters_ = static_cast<volatile LONG*>(
            MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 2 * sizeof(LONG)));
    if (ready_ == nullptr || stop_ == nullptr || counters_ == nullptr) {
        whyNotRunning_ =
            "no events or shared counters (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    ChildStart start;
    start.exe = programFolder() + L"kavelo_json_reader.exe";
    start.arguments = L"\"" + file.wstring() + L"\" \"" + resultFile_.wstring() + L"\" " +
                      readyName + L" " + stopName + L" " + changesName;
    process_ = startChild(start, &whyNotRunning_);
    if (process_ == nullptr)
        return;
    // Reading, or ended before it could.
    HANDLE waits[] = {ready_, process_};
    running_ = WaitForMultipleObjects(2, waits, FALSE, 10000) == WAIT_OBJECT_0;
    if (!running_)
        whyNotRunning_ = "kavelo_json_reader.exe did not read the file within 10 s";
}

JsonReaderProcess::~JsonReaderProcess() {
    stop();
    if (ready_ != nullptr)
        CloseHandle(ready_);
    if (stop_ != nullptr)
        CloseHandle(stop_);
    if (counters_ != nullptr)
        UnmapViewOfFile(const_cast<LONG*>(counters_));
    if (mapping_ != nullptr)
        CloseHandle(mapping_);
    std::error_code ignored;
    std::filesystem::remove(resultFile_, ignored);
}

// Without the mapping, changes are not announced.
void JsonReaderProcess::beginChange() {
    if (counters_ != nullptr)
        InterlockedIncrement(&counters_[0]);
}

void JsonReaderProcess::endChange() {
    if (counters_ == nullptr)
        return;
    // begin and end each add one, so after the first change this is 2 and after the second 4. The
    // loop waits for the reader's counter to reach that value.
    LONG changed = InterlockedIncrement(&counters_[0]);
    ULONGLONG deadline = GetTickCount64() + 5000;
    // Comparing with 0 and swapping in 0 reads the value atomically without changing it.
    while (InterlockedCompareExchange(&counters_[1], 0, 0) != changed) {
        // Gives up and counts one unread change if the reader was stopped, has ended, or 5 s have
        // passed.
        if (process_ == nullptr || WaitForSingleObject(process_, 0) == WAIT_OBJECT_0 ||
            GetTickCount64() >= deadline) {
            ++unreadChanges_;
            return;
        }
        SwitchToThread();
    }
}

JsonReads JsonReaderProcess::stop() {
    JsonReads found;
    if (process_ == nullptr)
        return found;
    SetEvent(stop_);
    // Waits 10 s for the reader to write its results, then ends it with code 3.
    if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0)
        TerminateProcess(process_, 3);
    CloseHandle(process_);
    process_ = nullptr;
    running_ = false;
    std::ifstream in(resultFile_, std::ios::binary);
    std::string counts;
    // With no line, judged stays -1.
    if (!std::getline(in, counts))
        return found;
    std::istringstream fields(counts);
    std::string word;
    // The first line holds five label and number pairs; each label is read into word and dropped.
    fields >> word >> found.judged >> word >> found.broken >> word >> found.overlapped >> word >>
        found.torn >> word >> found.unopened;
    // Everything after the first line is the first broken text.
    found.firstBroken.assign(std::istreambuf_iterator<char>(in), {});
    return found;
}

} // namespace testsupport
