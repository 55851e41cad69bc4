// Captures what the plug-in code linked into a test writes to std::cout.
#pragma once

#include <iostream>
#include <sstream>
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

} // namespace testsupport
