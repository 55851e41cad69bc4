// Captures what the plug-in code linked into a test writes to std::cout.
#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>

namespace testsupport {

class CaptureStdout {
  public:
    CaptureStdout() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(previous_); }
    std::string text() const { return buffer_.str(); }

  private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

// Captures std::cout keeping at most the first `keep` bytes of each line, for tests that
// relay messages of many megabytes (the plug-in logs each one whole). Safe to write from
// several threads.
class CaptureLogLineStarts : private std::streambuf {
  public:
    explicit CaptureLogLineStarts(size_t keep = 200)
        : keep_(keep), previous_(std::cout.rdbuf(this)) {}
    ~CaptureLogLineStarts() override { std::cout.rdbuf(previous_); }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    int overflow(int c) override {
        if (c != traits_type::eof()) {
            char byte = char(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::streamsize i = 0; i < n; ++i) {
            if (s[i] == '\n') {
                text_ += '\n';
                column_ = 0;
            } else if (column_++ < keep_) {
                text_ += s[i];
            }
        }
        return n;
    }

    size_t keep_;
    size_t column_ = 0;
    std::mutex mutex_;
    std::string text_;
    std::streambuf* previous_;
};

} // namespace testsupport
