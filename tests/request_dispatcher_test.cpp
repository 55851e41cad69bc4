// HostState::handleRequest: each request against each state of the configuration file,
// with the exact reply, the file afterwards, the queued work and the companion launch.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "companion_link/message/MessageParse.h"
#include "controller/ConfigStore.h"
#include "controller/DeviceId.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/TempAppData.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// writeFile removes any existing file when given this value and writes nothing.
const char* const kAbsent = nullptr;  // no configuration file
// No real reply equals this sentinel. answer returns it only when handleRequest throws.
const std::string kFails = "<fails>"; // handleRequest throws: no reply
// When fileAfter holds this marker, the file's text must match its text from before the request.
const std::string kUnchanged = "<unchanged>";

// dataMember must be a whole "key":value member, or empty to leave out "data". For example,
// request("get_key", "\"data\":{\"key\":\"tools\"}") puts that member between action_type and
// from.
std::string request(const std::string& type, const std::string& dataMember = "") {
    return "{\"action_type\":\"" + type + "\"," + dataMember + (dataMember.empty() ? "" : ",") +
           "\"from\":\"kavelo_main\",\"to\":\"ps_native\"}";
}

// Written with keys in sorted order and with from and to swapped, which is the exact text the
// dispatcher is expected to produce.
std::string reply(const std::string& body) {
    return "{\"action_type\":\"return\",\"data\":" + body +
           ",\"from\":\"ps_native\",\"to\":\"kavelo_main\"}";
}

// Every test shares the single HostState instance. SetUp marks it started and empties its queue,
// and TearDown empties the queue and marks it stopped again, so work queued by one test never
// reaches the next.
class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::unsetEnvironment(L"Kavelo");
        state->started = true;
        clearQueue();
    }
    void TearDown() override {
        clearQueue();
        state->started = false;
    }

    fs::path configFile() const {
        return appData.folder() / "Kavelo" / "Usr" / "plugin_config.json";
    }
    // The earlier file is always removed first, so kAbsent really leaves none. Binary mode writes
    // the text byte for byte, including an empty file.
    void writeFile(const char* text) {
        std::error_code ignored;
        fs::remove(configFile(), ignored);
        if (text == kAbsent)
            return;
        fs::create_directories(configFile().parent_path());
        std::ofstream(configFile(), std::ios::binary) << text;
    }
    // Returns "<absent>" so that a missing file can be told apart from an empty one.
    std::string fileText() const {
        if (!fs::exists(configFile()))
            return "<absent>";
        std::ifstream in(configFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The reply, or kFails when the request raised.
    std::string answer(const std::string& text) {
        try {
            return state->handleRequest(text);
        } catch (...) {
            return kFails;
        }
    }
    // Copies and clears workQueue while holding queueMutex, so the fixture and any other thread
    // using that lock do not race on the deque.
    std::vector<WorkItem> takeQueue() {
        std::lock_guard<std::mutex> lock(state->queueMutex);
        std::vector<WorkItem> items(state->workQueue.begin(), state->workQueue.end());
        state->workQueue.clear();
        return items;
    }
    void clearQueue() { takeQueue(); }

    HostState* state = HostState::instance();
    testsupport::TempAppData appData;
};

// A launch counts only when a whole output line is exactly "Kavelo". A line with more text around
// that word does not count.
bool launchedCompanion(const std::string& output) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line == "Kavelo")
            return true;
    return false;
}

struct ConfigCase {
    const char* config; // file content, or kAbsent
    std::string request;
    std::string reply;     // exact reply, "" for none, kFails
    std::string fileAfter; // JSON the file holds afterwards, or kUnchanged
    bool launches;
};

TEST_F(DispatcherTest, ConfigurationRequestsTable) {
    const std::string getTools = request("get_tool_list");
    const std::string setTools = request("set_tool_list", "\"data\":[1,2]");
    const std::string getKey = request("get_key", "\"data\":{\"key\":\"tools\"}");
    const std::string setUser = request("set_user_info", "\"data\":{\"name\":\"张三\"}");
    const std::string getUser = request("get_user_info");
    // Failure replies carry code -1 with null data, except "not login", which uses -10 and has no
    // data member. The success reply used by setters has no data member either.
    const std::string notSetTool = reply("{\"code\":-1,\"data\":null,\"msg\":\"not set tool\"}");
    const std::string noKey = reply("{\"code\":-1,\"data\":null,\"msg\":\"not found key\"}");
    const std::string noUser = reply("{\"code\":-1,\"data\":null,\"msg\":\"not found user info\"}");
    const std::string notLogin = reply("{\"code\":-10,\"msg\":\"not login\"}");
    const std::string success = reply("{\"code\":1,\"msg\":\"success\"}");
    auto found = [](const std::string& data) {
        return reply("{\"code\":1,\"data\":" + data + ",\"msg\":\"success\"}");
    };
    // Each request meets the same shapes of file: absent, empty, "null", an array, malformed text,
    // an object without the key and an object with it. Arrays and malformed text always throw and
    // change nothing. set_tool_list merges into an existing object and keeps its other keys.
    // get_key treats a null value as not found and matches "Tools" by exact case. get_tool_list
    // launches the companion whenever no list is stored. get_user_info answers "not login" only
    // when there is no file or an empty one.
    const ConfigCase cases[] = {
        // get_tool_list
        {kAbsent, getTools, notSetTool, kUnchanged, true},
        {"", getTools, notSetTool, kUnchanged, true},
        {"null", getTools, found("null"), kUnchanged, true},
        {"[1]", getTools, kFails, kUnchanged, false},
        {"{bad", getTools, kFails, kUnchanged, false},
        {"{\"other\":1}", getTools, found("null"), kUnchanged, true},
        {"{\"tools\":[{\"a\":1}]}", getTools, found("[{\"a\":1}]"), kUnchanged, false},
        {"{\"tools\":null}", getTools, found("null"), kUnchanged, true},
        // set_tool_list
        {kAbsent, setTools, success, "{\"tools\":[1,2]}", false},
        {"", setTools, success, "{\"tools\":[1,2]}", false},
        {"null", setTools, success, "{\"tools\":[1,2]}", false},
        {"[1]", setTools, kFails, kUnchanged, false},
        {"{bad", setTools, kFails, kUnchanged, false},
        {"{\"other\":1}", setTools, success, "{\"other\":1,\"tools\":[1,2]}", false},
        {"{\"tools\":null}", setTools, success, "{\"tools\":[1,2]}", false},
        {"{\"other\":1}", request("set_tool_list"),
         "{\"action_type\":\"return\",\"from\":\"ps_native\",\"to\":\"kavelo_main\"}", kUnchanged,
         false},
        // get_key
        {kAbsent, getKey, noKey, kUnchanged, false},
        {"", getKey, noKey, kUnchanged, false},
        {"null", getKey, noKey, kUnchanged, false},
        {"[1]", getKey, kFails, kUnchanged, false},
        {"{bad", getKey, kFails, kUnchanged, false},
        {"{\"other\":1}", getKey, noKey, kUnchanged, false},
        {"{\"tools\":false}", getKey, found("false"), kUnchanged, false},
        {"{\"tools\":null}", getKey, noKey, kUnchanged, false},
        {"{\"Tools\":1}", getKey, noKey, kUnchanged, false},
        {"{\"tools\":1}", request("get_key", "\"data\":{\"key\":1}"), kFails, kUnchanged, false},
        // set_user_info
        {kAbsent, setUser, success, "{\"user_info\":{\"name\":\"张三\"}}", false},
        {"null", setUser, success, "{\"user_info\":{\"name\":\"张三\"}}", false},
        {"[1]", setUser, kFails, kUnchanged, false},
        {"{bad", setUser, kFails, kUnchanged, false},
        {"{\"other\":1}", setUser, success, "{\"other\":1,\"user_info\":{\"name\":\"张三\"}}",
         false},
        {"{\"user_info\":1}", request("set_user_info"), success, "{\"user_info\":null}", false},
        // get_user_info
        {kAbsent, getUser, notLogin, kUnchanged, false},
        {"", getUser, notLogin, kUnchanged, false},
        {"null", getUser, noUser, kUnchanged, false},
        {"[1]", getUser, kFails, kUnchanged, false},
        {"{bad", getUser, kFails, kUnchanged, false},
        {"{\"other\":1}", getUser, noUser, kUnchanged, false},
        {"{\"user_info\":{\"name\":\"张三\"}}", getUser, found("{\"name\":\"张三\"}"), kUnchanged,
         false},
        {"{\"user_info\":null}", getUser, noUser, kUnchanged, false},
    };
    // SCOPED_TRACE tags any failure with the case's file and request. Stdout is captured afresh
    // for each case so the launch check sees only this request's output.
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(std::string(c.config ? c.config : "<absent>") + " | " + c.request);
        writeFile(c.config);
        std::string before = fileText();
        testsupport::CaptureStdout out;
        EXPECT_EQ(answer(c.request), c.reply);
        // An unchanged file is compared as raw text, so even reformatting it would fail the check.
        // Changed files are compared as parsed JSON, so key order and spacing do not matter.
        if (c.fileAfter == kUnchanged)
            EXPECT_EQ(fileText(), before);
        else
            EXPECT_EQ(json::parse(fileText()), json::parse(c.fileAfter));
        EXPECT_EQ(launchedCompanion(out.text()), c.launches);
        // Configuration requests must never queue work for the main thread.
        EXPECT_TRUE(takeQueue().empty());
    }
}

struct StateCase {
    std::string request;
    std::string reply;
    std::string queuedAction; // "" for none
    std::string queuedPayload;
};

// Fixing the host version at "24.1.0" makes the get_ps_version reply exact. A jsx string is queued
// as sent, while a non-string or a string holding NUL throws. update_float_stat keeps extra keys
// but always queues temp_path as "", even when one was sent. An unknown type echoes its data back.
// A missing "to", a non-string action_type, a non-object and truncated text all throw.
TEST_F(DispatcherTest, StateAndWorkRequestsTable) {
    state->setHostVersion("24.1.0");
    state->autoTopmost = false;
    const std::string success = reply("{\"code\":1,\"msg\":\"success\"}");
    const StateCase cases[] = {
        {request("get_ps_version"), reply("{\"code\":1,\"data\":\"24.1.0\",\"msg\":\"success\"}"),
         "", ""},
        {request("jsx", "\"data\":\"alert('你好')\""), success, "jsx", "alert('你好')"},
        {request("jsx", "\"data\":7"), kFails, "", ""},
        {request("jsx", "\"data\":\"a\\u0000b\""), kFails, "", ""},
        {request("jsx", "\"data\":\"\\u0000\""), kFails, "", ""},
        {request("update_float_stat", "\"data\":{\"stat\":false,\"temp_path\":\"C:\\\\x\"}"),
         success, "update_float_stat", "{\"stat\":false,\"temp_path\":\"\"}"},
        {request("update_float_stat", "\"data\":{\"stat\":true,\"extra\":1}"), success,
         "update_float_stat", "{\"extra\":1,\"stat\":true,\"temp_path\":\"\"}"},
        {request("update_float_stat"), success, "update_float_stat", "{\"temp_path\":\"\"}"},
        {request("update_float_stat", "\"data\":[true]"), kFails, "", ""},
        {request("update_auto_topmost_stat", "\"data\":{\"stat\":\"yes\"}"), kFails, "", ""},
        {request("unknown_type", "\"data\":5"),
         "{\"action_type\":\"return\",\"data\":5,\"from\":\"ps_native\",\"to\":\"kavelo_main\"}",
         "", ""},
        {"{\"action_type\":\"get_ps_version\",\"from\":\"kavelo_main\"}", kFails, "", ""},
        {"{\"action_type\":1,\"from\":\"kavelo_main\",\"to\":\"ps_native\"}", kFails, "", ""},
        {"[\"get_ps_version\"]", kFails, "", ""},
        {"{\"action_type\":", kFails, "", ""},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(answer(c.request), c.reply);
        // Every case must leave either nothing queued or exactly one item with the expected action
        // and payload.
        auto queued = takeQueue();
        if (c.queuedAction.empty()) {
            EXPECT_TRUE(queued.empty());
        } else {
            ASSERT_EQ(queued.size(), 1u);
            EXPECT_EQ(queued[0].action, c.queuedAction);
            EXPECT_EQ(queued[0].payload, c.queuedPayload);
        }
    }
}

// The main thread runs one item a tick: a client that sends work faster meets a bound on
// the items and on their bytes, and what is refused gets no reply, not a success.
TEST_F(DispatcherTest, WorkForTheMainThreadIsBoundedAndRefusedWorkIsNotAnswered) {
    const std::string success = reply("{\"code\":1,\"msg\":\"success\"}");
    // The first 1000 items are accepted, so the limit on the count of items lies between 1000 and
    // 1001.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(answer(request("jsx", "\"data\":\"s\"")), success) << i;
    // Both refused requests get an empty reply and a drop line in the log, and the queue still
    // holds 1000 items.
    testing::internal::CaptureStdout();
    EXPECT_EQ(answer(request("jsx", "\"data\":\"s\"")), "");
    EXPECT_EQ(answer(request("update_float_stat", "\"data\":{\"stat\":true}")), "");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("main thread queue full, dropped:jsx\n"), std::string::npos) << log;
    EXPECT_EQ(takeQueue().size(), 1000u);

    // The queue was just emptied, so only the byte bound can refuse here. Two 30,000,000-byte
    // scripts total 60,000,000 bytes. The third would bring the total to 90,000,000, past the
    // 64,000,000 limit, so it is refused while the first two stay queued.
    const std::string large(30 * 1000 * 1000, 'x');
    EXPECT_EQ(answer(request("jsx", "\"data\":\"" + large + "\"")), success);
    EXPECT_EQ(answer(request("jsx", "\"data\":\"" + large + "\"")), success);
    testing::internal::CaptureStdout();
    EXPECT_EQ(answer(request("jsx", "\"data\":\"" + large + "\"")), ""); // past 64,000,000 bytes
    // Throws away the captured drop log so it does not reach the test output.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(takeQueue().size(), 2u);
    // Work of the plug-in's own is never refused.
    for (int i = 0; i < 1001; ++i)
        state->postToMainThread("kavelo", "");
    // 1001 items from postToMainThread are kept, one past the count that refused client work.
    EXPECT_EQ(takeQueue().size(), 1001u);
}

// The flag follows each request's stat. The reply to the second request is not checked.
TEST_F(DispatcherTest, AutoTopmostFollowsTheRequest) {
    EXPECT_EQ(answer(request("update_auto_topmost_stat", "\"data\":{\"stat\":true}")),
              reply("{\"code\":1,\"msg\":\"success\"}"));
    EXPECT_TRUE(state->autoTopmost);
    answer(request("update_auto_topmost_stat", "\"data\":{\"stat\":false}"));
    EXPECT_FALSE(state->autoTopmost);
}

// Extra keys, zz_id and the nested aa, survive in the reply. All keys, nested ones included, come
// back sorted, and the input's spacing and newline are gone. Backslashes in the path are escaped,
// while non-ASCII text stays as UTF-8.
TEST_F(DispatcherTest, ReplyKeepsExtraKeysSortedAndSwapsTheEnvelope) {
    {
        // appPath is written under stateMutex, the same lock the other tests take to touch
        // HostState fields.
        std::lock_guard<std::mutex> lock(state->stateMutex);
        state->appPath = "C:\\Program Files\\Adobe\\Photoshop 图像\\Photoshop.exe";
    }
    std::string text = "{ \"to\" : \"ps_native\", \"zz_id\": 7, \"from\": \"kavelo_main\",\n"
                       "  \"action_type\": \"get_app_path\", \"aa\": {\"b\":2,\"a\":1} }";
    EXPECT_EQ(answer(text),
              "{\"aa\":{\"a\":1,\"b\":2},\"action_type\":\"return\",\"data\":{\"code\":1,"
              "\"data\":\"C:\\\\Program Files\\\\Adobe\\\\Photoshop 图像\\\\Photoshop.exe\","
              "\"msg\":\"success\"},\"from\":\"ps_native\",\"to\":\"kavelo_main\",\"zz_id\":7}");
    // A listed request addressed to another client is answered in that client's name.
    EXPECT_EQ(answer("{\"action_type\":\"get_ps_version\",\"from\":\"tool_a\",\"to\":\"tool_b\"}"),
              "{\"action_type\":\"return\",\"data\":{\"code\":1,\"data\":\"" +
                  state->getHostVersion() +
                  "\",\"msg\":\"success\"},\"from\":\"tool_b\",\"to\":\"tool_a\"}");
}

// `entries` tools of six values each, as a companion stores them.
std::string toolList(size_t entries) {
    // Each entry is one object with five members: id, name, path, process and function. That makes
    // six values per entry, so toolList(2) holds 12 values inside the array.
    std::string text = "[";
    for (size_t i = 0; i < entries; ++i) {
        std::string n = std::to_string(i);
        text += std::string(i == 0 ? "" : ",") + "{\"id\":" + n + ",\"name\":\"工具 " + n +
                "\",\"windows_app_path\":\"C:\\\\tools\\\\t" + n + ".exe\",\"process\":\"t" + n +
                ".exe\",\"function\":\"menu#t" + n + "\"}";
    }
    return text + "]";
}

// An ordinary large request is answered exactly as any other; one whose tree holds more
// than a request may build is refused like one nested too deep, and stores nothing.
TEST_F(DispatcherTest, ALargeToolListIsStoredAndReadBackExactlyAndOnePastTheBoundIsRefused) {
    // kMaxBuiltValues / 6 + 1 entries of six values each always exceed kMaxBuiltValues. For
    // example, a limit of 60 gives 11 entries and 66 values. "stored" is the list re-serialised by
    // nlohmann, which is what both the file and the get_tool_list reply must hold.
    struct Case {
        size_t entries;
        bool answered;
    } cases[] = {{5000, true}, {kMaxBuiltValues / 6 + 1, false}};
    for (const Case& c : cases) {
        writeFile("{}");
        std::string list = toolList(c.entries);
        std::string stored = json::parse(list).dump();
        if (c.answered) {
            EXPECT_EQ(answer(request("set_tool_list", "\"data\":" + list)),
                      reply("{\"code\":1,\"msg\":\"success\"}"))
                << c.entries;
            EXPECT_EQ(json::parse(fileText()), json::parse("{\"tools\":" + stored + "}"));
            EXPECT_EQ(answer(request("get_tool_list")),
                      reply("{\"code\":1,\"data\":" + stored + ",\"msg\":\"success\"}"))
                << c.entries;
        } else {
            EXPECT_EQ(answer(request("set_tool_list", "\"data\":" + list)), kFails) << c.entries;
            // The refused request leaves the file as the exact text "{}".
            EXPECT_EQ(fileText(), "{}");
        }
    }
}

// While the state is not started, valid requests get no reply. They also change no file, queue no
// work and log no action_type. Malformed text still throws.
TEST_F(DispatcherTest, NotStartedAnswersNothingButMalformedStillFails) {
    state->started = false;
    writeFile("{\"tools\":[1]}");
    testsupport::CaptureStdout out;
    for (const std::string& text :
         {request("get_ps_version"), request("set_tool_list", "\"data\":[9]"),
          request("jsx", "\"data\":\"x\""), request("get_tool_list")})
        EXPECT_EQ(answer(text), "") << text;
    EXPECT_EQ(answer("{not json"), kFails);
    EXPECT_EQ(fileText(), "{\"tools\":[1]}");
    EXPECT_TRUE(takeQueue().empty());
    EXPECT_EQ(out.text().find("action_type:"), std::string::npos);
}

TEST_F(DispatcherTest, LogsTheActionType) {
    testsupport::CaptureStdout out;
    answer(request("get_ps_version"));
    EXPECT_NE(out.text().find("action_type:get_ps_version\n"), std::string::npos);
}

// The attempt count and time are seeded first, so any change the run_tool request makes would
// show. The request itself gets an empty reply, and waitForLaunchesIdle waits until the launch
// thread has finished the attempt.
TEST_F(DispatcherTest, RunToolHasNoReplyAndAnsweredAtOnceChangesNoCount) {
    {
        std::lock_guard<std::mutex> lock(state->stateMutex);
        state->toolAttempts = 7;
        state->lastToolAttempt = {};
    }
    std::string text = "{\"action_type\":\"run_tool\",\"data\":{\"process\":\"t.exe\","
                       "\"windows_app_path\":\"C:\\\\missing\\\\t.exe\"},\"from\":\"kavelo_main\","
                       "\"to\":\"tool\"}";
    EXPECT_EQ(answer(text), "");
    ASSERT_TRUE(waitForLaunchesIdle(20000)); // the attempt runs on the launch thread
    std::lock_guard<std::mutex> lock(state->stateMutex);
    // Neither the tool nor the companion exists: answered "app not found", nothing is
    // pending, and the count and time stay as they were.
    EXPECT_EQ(state->lastToolAttempt, std::chrono::steady_clock::time_point{});
    EXPECT_EQ(state->toolAttempts, 7);
    EXPECT_EQ(state->pendingToolRequest, nullptr);
}

// Volume readers in the place of the system's, for both roads of "get_device_info".
bool readsPinnedSerial(const std::string&, uint32_t* serial) {
    *serial = 0x1A2B3C4D;
    return true;
}
// Fails without writing any serial.
bool readsNothing(const std::string&, uint32_t*) {
    return false;
}

// Readable volume: the first request stores device_info next to the existing keys, and the second
// returns the same reply without writing. Unreadable volume: both requests fail and the file keeps
// only its other key. The checks use only EXPECT, so the system reader is always put back before
// the test ends.
TEST_F(DispatcherTest, DeviceInfoIsStoredOnceAndOnlyWhenTheVolumeIsReadable) {
    struct Case {
        const char* what;
        VolumeSerialReader reader;
        std::string reply;     // to the first request and to the second
        std::string fileAfter; // after both
    } cases[] = {
        {"readable volume", readsPinnedSerial,
         reply("{\"code\":1,\"data\":{\"platform\":\"windows\",\"uuid\":"
               "\"2H2L2G2Q6G6I6OEEAKAGQERGXE4O3L2H\"},\"msg\":\"success\"}"),
         "{\"device_info\":{\"platform\":\"windows\",\"uuid\":"
         "\"2H2L2G2Q6G6I6OEEAKAGQERGXE4O3L2H\"},\"other\":1}"},
        // No identifier: nothing is stored and no success is claimed.
        {"unreadable volume", readsNothing,
         reply("{\"code\":-1,\"data\":null,\"msg\":\"not found device id\"}"), "{\"other\":1}"},
    };
    for (const Case& c : cases) {
        g_volumeSerialReader = c.reader;
        writeFile("{\"other\":1}");
        EXPECT_EQ(answer(request("get_device_info")), c.reply) << c.what;
        const std::string afterFirst = fileText();
        EXPECT_EQ(json::parse(afterFirst), json::parse(c.fileAfter)) << c.what;
        EXPECT_EQ(answer(request("get_device_info")), c.reply) << c.what;
        EXPECT_EQ(fileText(), afterFirst) << c.what; // the second request writes nothing
    }
    g_volumeSerialReader = readVolumeSerial;
}

// A stored device_info is returned exactly as stored, even one with a short uuid, and the file
// text stays byte-identical.
TEST_F(DispatcherTest, StoredDeviceInfoIsReturnedUnchanged) {
    writeFile("{\"device_info\":{\"platform\":\"windows\",\"uuid\":\"ABC\"}}");
    EXPECT_EQ(answer(request("get_device_info")),
              reply("{\"code\":1,\"data\":{\"platform\":\"windows\",\"uuid\":\"ABC\"},"
                    "\"msg\":\"success\"}"));
    EXPECT_EQ(fileText(), "{\"device_info\":{\"platform\":\"windows\",\"uuid\":\"ABC\"}}");
}

// Requests on two threads at once each keep their key: no write loses another's.
TEST_F(DispatcherTest, ConcurrentSettersKeepEachOthersKeys) {
    // The other thread sets float_info through setConfigKey while this thread sets user_info by
    // request. Each key must end with its thread's last value: user_info is 29, and float_info's
    // stat is false because 29 % 2 is 1.
    writeFile("{}");
    constexpr int kRounds = 30;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i)
            setConfigKey("float_info", json{{"stat", i % 2 == 0}, {"temp_path", ""}});
    });
    for (int i = 0; i < kRounds; ++i)
        answer(request("set_user_info", "\"data\":" + std::to_string(i)));
    other.join();
    json config = json::parse(fileText());
    EXPECT_EQ(config["user_info"], kRounds - 1);
    EXPECT_EQ(config["float_info"]["stat"], false);
}

// A write that cannot happen gets no success reply.
TEST_F(DispatcherTest, FailedWriteGetsNoReply) {
    // Putting a regular file where the Usr folder belongs means the configuration file cannot be
    // created or written. Both setters must then throw instead of replying success.
    writeFile(kAbsent);
    fs::remove_all(appData.folder() / "Kavelo");
    fs::create_directories(appData.folder() / "Kavelo");
    std::ofstream(appData.folder() / "Kavelo" / "Usr") << "a file where the folder belongs";
    for (const std::string& text :
         {request("set_tool_list", "\"data\":[1]"), request("set_user_info", "\"data\":1")})
        EXPECT_EQ(answer(text), kFails) << text;
}

} // namespace
