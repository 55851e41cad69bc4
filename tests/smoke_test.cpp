// The program that scripts/run starts, run as a user runs it: the host simulator loads and
// starts the plug-in, a client's "jsx" request is answered and its script runs in the
// host, and "quit" on standard input tells the companion and shuts the plug-in down.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ChildProgram.h"
#include "tests/support/PluginFixture.h"
#include "tests/support/StandInPrograms.h"
#include "tests/support/TempAppData.h"
#include "tests/support/WsTestClient.h"

namespace {

namespace fs = std::filesystem;

// The host simulator program with its standard input on a pipe and its output in a file.
class SimulatorProgram {
  public:
    explicit SimulatorProgram(const fs::path& outputFile) : outputFile_(outputFile) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE inputRead = nullptr;
        if (!CreatePipe(&inputRead, &input_, &inherit, 0)) {
            whyNotStarted_ = "no pipe for its input";
            return;
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        testsupport::ChildStart start;
        start.exe = testsupport::programFolder() + L"host_simulator.exe";
        start.input = inputRead;
        start.output = output;
        if (output != INVALID_HANDLE_VALUE)
            process_ = testsupport::startChild(start, &whyNotStarted_);
        CloseHandle(inputRead);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
    }
    ~SimulatorProgram() {
        if (process_ != nullptr && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
            TerminateProcess(process_, 1);
        if (process_ != nullptr)
            CloseHandle(process_);
        if (input_ != nullptr)
            CloseHandle(input_);
    }
    bool started() const { return process_ != nullptr; }
    const std::string& whyNotStarted() const { return whyNotStarted_; }
    void type(const std::string& line) {
        DWORD written = 0;
        std::string text = line + "\n";
        WriteFile(input_, text.data(), DWORD(text.size()), &written, nullptr);
    }
    std::string output() const {
        std::ifstream in(outputFile_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits, a bounded time, for the text to appear in the program's output.
    bool prints(const std::string& text, DWORD timeoutMs = 10000) const {
        return testsupport::waitUntil([&] { return output().find(text) != std::string::npos; },
                                      timeoutMs);
    }
    bool exits(DWORD timeoutMs) const {
        return WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0;
    }

  private:
    fs::path outputFile_;
    HANDLE input_ = nullptr;
    HANDLE process_ = nullptr;
    std::string whyNotStarted_ = "no output file";
};

// The next frame that is not a focus notification (the host's window may send those).
std::string nextReply(testsupport::WsTestClient& client) {
    for (int frames = 0; frames < 10; ++frames) {
        std::string frame = client.receive(3000).value_or("<none>");
        if (frame.rfind(R"({"action_type":"update_active_stat",)", 0) != 0)
            return frame;
    }
    return "<none>";
}

TEST(Smoke, TheSimulatorProgramServesAClientRunsItsScriptAndQuits) {
    testsupport::TempAppData appData;
    SimulatorProgram program(appData.folder() / L"host_simulator.out");
    ASSERT_TRUE(program.started()) << program.whyNotStarted();
    ASSERT_TRUE(program.prints("host simulator ready")) << program.output();

    testsupport::WsTestClient companion;
    ASSERT_TRUE(companion.connectOnceListening("ws://127.0.0.1:6701/?id=kavelo_main"));
    companion.send(R"x({"action_type":"jsx","data":"app.beep()","from":"kavelo_main",)x"
                   R"("to":"ps_native"})");
    EXPECT_EQ(nextReply(companion), R"({"action_type":"return","data":{"code":1,)"
                                    R"("msg":"success"},"from":"ps_native","to":"kavelo_main"})");
    EXPECT_TRUE(program.prints("host runs jsx script: app.beep()")) << program.output();

    // A script with control characters and line ends is shown as one line of escapes:
    // nothing of it reaches the terminal raw.
    companion.send(R"x({"action_type":"jsx","data":"a\u001b[2J\u0007\r\n\u007f\u0085\tb",)x"
                   R"("from":"kavelo_main","to":"ps_native"})");
    EXPECT_EQ(nextReply(companion), R"({"action_type":"return","data":{"code":1,)"
                                    R"("msg":"success"},"from":"ps_native","to":"kavelo_main"})");
    EXPECT_TRUE(program.prints(R"(host runs jsx script: a\x1b[2J\x07\r\n\x7f\xc2\x85\tb)"))
        << program.output();
    for (char raw : {'\x1b', '\x07', '\x7f'})
        EXPECT_EQ(program.output().find(raw), std::string::npos) << int(raw);

    program.type("help");
    EXPECT_TRUE(program.prints("  exit  the same as quit")) << program.output();

    program.type("quit");
    EXPECT_EQ(nextReply(companion),
              R"({"action_type":"ps_close","from":"kavelo_main","to":"ps_native"})");
    ASSERT_TRUE(program.exits(10000)) << program.output();
    const std::string output = program.output();
    EXPECT_NE(output.find("Startup: 0"), std::string::npos) << output;
    EXPECT_NE(output.find("Shutdown: 0"), std::string::npos) << output;
    EXPECT_EQ(output.find("main-thread violation"), std::string::npos) << output;
}

} // namespace
