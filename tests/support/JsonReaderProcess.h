// A second process that reads and parses a JSON file in a tight loop while a test writes
// it, as the companion reads the configuration file.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace testsupport {

struct JsonReads {
    long long judged = -1;    // reads made between two changes; -1: the reader did not report
    long long broken = 0;     // judged reads that did not parse
    long long overlapped = 0; // reads that overlapped a change, not judged
    long long torn = 0;       // overlapping reads that did not parse
    long long unopened = 0;
    std::string firstBroken; // the first judged text that did not parse
};

class JsonReaderProcess {
  public:
    // Starts the reader and waits until it has read the file once; running() tells
    // whether it has.
    explicit JsonReaderProcess(const std::filesystem::path& file);
    ~JsonReaderProcess(); // stops the reader if it still runs
    JsonReaderProcess(const JsonReaderProcess&) = delete;
    JsonReaderProcess& operator=(const JsonReaderProcess&) = delete;
    bool running() const { return running_; }
    // Why the reader is not running, for a test's failure message.
    const std::string& whyNotRunning() const { return whyNotRunning_; }

    // Around each system call that changes the file: the system does not keep a read
    // whole against a write made at the same moment, so the reader does not judge a read
    // that overlaps one. Any read between two changes must parse. endChange waits until
    // the reader has read and judged the file as the change left it (5 s at most), so
    // every state the writer leaves the file in is read.
    void beginChange();
    void endChange();
    // Changes whose result the reader did not read within that time.
    int unreadChanges() const { return unreadChanges_; }

    // Stops the reader and returns what it found.
    JsonReads stop();

  private:
    std::filesystem::path resultFile_;
    HANDLE ready_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE mapping_ = nullptr;
    volatile LONG* counters_ = nullptr; // changes, then the counter seen by the last judged read
    int unreadChanges_ = 0;
    HANDLE process_ = nullptr;
    bool running_ = false;
    std::string whyNotRunning_;
};

} // namespace testsupport
