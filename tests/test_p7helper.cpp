/*
 * Checks the logger helper from its options to the lines it writes. Options come from the first
 * line of a configuration file, or from given defaults when that file can't be read; an init with
 * them sets the global client and trace and writes a version line, and later trace points and
 * backtrace stamps follow it. The globals are shared by the whole process, so a test has to
 * release what it set up before the next one starts. Options that fail must leave the globals
 * null.
 */
#include "talvexor/p7helper/p7helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trace_capture.h"

namespace {

const char* const kVersionLine = "Logger initialised! VERSION talvexor-v0.1-175-gc98a9f5";

// The stream is a temporary, so it is closed before the path is returned. Opening truncates an
// earlier file of the same name, and binary mode keeps line ends byte for byte.
std::string writeFile(const TraceDir& dir, const std::string& name, const std::string& content) {
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

}  // namespace

// Every test here leaves the logger released, so the globals are null as in a fresh process.
TEST(P7Helper, NoTraceBeforeInit) {
    EXPECT_EQ(P7::getTrace(), nullptr);
    EXPECT_EQ(P7::l_pTrace, nullptr);
    EXPECT_EQ(P7::l_pClient, nullptr);
    // A trace point without a trace is skipped.
    P7::detail::trace(4, 574, "map.cpp", "parseIoStructure", "%s", "nowhere");
    EXPECT_STREQ(P7::MainTrace, "MainTrace");
}

TEST(P7Helper, ReadOptionsTakesTheFirstLine) {
    TraceDir dir;
    struct Case {
        const char* content;
        const char* expected;
    };
    // The text up to the first line feed is taken as it stands, so blanks and a carriage return
    // stay. An empty file or an empty first line gives an empty string, not the defaults.
    const std::vector<Case> cases = {
        {"/P7.Sink=Null\n/P7.Sink=Bogus\n", "/P7.Sink=Null"},
        {"/P7.Sink=Null", "/P7.Sink=Null"},
        {"", ""},
        {"\n/P7.Sink=Null\n", ""},
        {" /P7.Sink=Null  /P7.Verb=2\r\nrest", " /P7.Sink=Null  /P7.Verb=2\r"},
    };
    for (const auto& c : cases) {
        const std::string path = writeFile(dir, "p7.cfg", c.content);
        EXPECT_EQ(P7::detail::readOptions(path.c_str(), "defaults"), c.expected) << c.content;
    }
    EXPECT_EQ(P7::detail::readOptions((dir.path() + "/missing.cfg").c_str(), "defaults"), "defaults");
    // A folder in place of the file is no configuration.
    EXPECT_EQ(P7::detail::readOptions(dir.path().c_str(), "defaults"), "defaults");
}

TEST(P7Helper, ConfigFileFirstLineWinsOverDefaults) {
    TraceDir dir;
    // Defaults that would fail: only the file's first line can make the client.
    const std::string path =
        writeFile(dir, "p7.cfg", "/P7.Sink=FileTxt /P7.Dir=" + dir.path() + "\n/P7.Sink=Bogus\n");
    releaseLogger();
    IP7_Trace* trace = P7::detail::loggerInitFrom(path.c_str(), "cfg", "/P7.Sink=Bogus");
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace, P7::getTrace());
    releaseLogger();
    const auto lines = readTraceLines(dir.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, kVersionLine);
}

TEST(P7Helper, NullSinkFromConfigFile) {
    TraceDir dir;
    const std::string path = writeFile(dir, "p7.cfg", "/P7.Sink=Null\nanything at all\n");
    releaseLogger();
    // The defaults would write a file; the Null sink from the configuration writes none.
    IP7_Trace* trace =
        P7::detail::loggerInitFrom(path.c_str(), "null", "/P7.Sink=FileTxt /P7.Dir=" + dir.path());
    ASSERT_NE(trace, nullptr);
    // The client exists although the folder stays empty, which tells a working Null sink from a
    // failed init.
    EXPECT_NE(P7::l_pClient, nullptr);
    releaseLogger();
    EXPECT_TRUE(readTraceLines(dir.path()).empty());
}

// The empty string from the file is used as the options; the Bogus defaults would have given a
// null trace. Capturing starts before the init and ends before the first assertion that can leave
// the test, so a failure does not keep standard error captured.
TEST(P7Helper, EmptyConfigFileWritesToStandardError) {
    TraceDir dir;
    const std::string path = writeFile(dir, "p7.cfg", "");
    releaseLogger();
    testing::internal::CaptureStderr();
    IP7_Trace* trace = P7::detail::loggerInitFrom(path.c_str(), "empty", "/P7.Sink=Bogus");
    releaseLogger();
    const auto lines = parseTraceText(testing::internal::GetCapturedStderr());
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, kVersionLine);
}

TEST(P7Helper, FailingClientLeavesGlobalsNull) {
    TraceDir dir;
    const std::string missing = dir.path() + "/missing.cfg";
    releaseLogger();
    for (const std::string options :
         {"/P7.Sink=Bogus", "Sink=Null", "/P7.Sink=FileTxt /P7.Dir=/no/such/dir"}) {
        // A failed init after a good one: the globals no longer name the earlier trace.
        ASSERT_NE(P7::detail::loggerInitFrom(missing.c_str(), "fail", "/P7.Sink=Null"), nullptr);
        // The failing init nulls the globals without releasing what they named, so the test keeps
        // both pointers and releases them itself.
        IP7_Trace* earlierTrace = P7::l_pTrace;
        IP7_Client* earlierClient = P7::l_pClient;
        EXPECT_EQ(P7::detail::loggerInitFrom(missing.c_str(), "fail", options), nullptr) << options;
        EXPECT_EQ(P7::l_pTrace, nullptr);
        EXPECT_EQ(P7::l_pClient, nullptr);
        EXPECT_EQ(P7::getTrace(), nullptr);
        EXPECT_FALSE(P7::l_bTID1);
        earlierTrace->Release();
        earlierClient->Release();
    }
    EXPECT_TRUE(readTraceLines(dir.path()).empty());
}

TEST(P7Helper, InitWritesVersionLineAndSharesTheTrace) {
    TraceCapture capture("hostmodule");
    EXPECT_FALSE(P7::l_bTID1);
    ASSERT_NE(P7::l_pClient, nullptr);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].unit, "p7helper/p7helper.cpp");
    EXPECT_EQ(lines[0].line, 114);
    EXPECT_EQ(lines[0].function, "LoggerInit");
    EXPECT_EQ(lines[0].message, kVersionLine);
    EXPECT_EQ(lines[0].thread, "Application");

    // The capture's name is also the key of the shared trace. The lookup hands out a reference of
    // its own, which has to be released here.
    IP7_Trace* shared = P7_Get_Shared_Trace("hostmodule");
    EXPECT_EQ(shared, P7::getTrace());
    if (shared != nullptr) {
        shared->Release();
    }
}

TEST(P7Helper, TracePointsGoToTheTrace) {
    TraceCapture capture;
    // The arguments are level, line, unit and function, then a printf-style format with its
    // values. Entry 0 is the version line, so this one is entry 1.
    P7::detail::trace(4, 282, "map.cpp", "operator()", "Parse structure error! Check address of %s", "dev");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].level, 4);
    EXPECT_EQ(lines[1].unit, "map.cpp");
    EXPECT_EQ(lines[1].line, 282);
    EXPECT_EQ(lines[1].function, "operator()");
    EXPECT_EQ(lines[1].message, "Parse structure error! Check address of dev");
}

// With signal 0 the stamp is written at level 2, starts with a bare line break instead of the
// SIGCODE head, and control comes back to the caller.
TEST(P7Helper, StampWithoutSignalIsInfoAndReturns) {
    TraceCapture capture;
    P7::pushBacktraceStamp(0);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    const TraceLine& stamp = lines[1];
    EXPECT_EQ(stamp.level, 2);
    EXPECT_EQ(stamp.line, 54);
    EXPECT_EQ(stamp.unit, "p7helper/p7helper.cpp");
    EXPECT_EQ(stamp.function, "pushBacktraceStamp");
    ASSERT_GE(stamp.message.size(), 2u);
    EXPECT_EQ(stamp.message[0], '\n');
    EXPECT_EQ(stamp.message.find("SIGCODE"), std::string::npos);
    // The stamping function is among the frames (a sanitizer may add its own innermost one).
    EXPECT_NE(stamp.message.find("pushBacktraceStamp"), std::string::npos) << stamp.message;
}

TEST(P7HelperDeathTest, StampWithSignalWritesAndExits) {
    // The fast style forks without running the test again from its start, so the child stamps into
    // the trace opened here and the parent can read that entry afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        int signal;
        int level;
        int line;
    };
    // Signals 11, 8, 4 and 6 are stamped at level 5, while 2 and 15 get level 3 from another trace
    // point. The signal number is also the exit code: 11 gives exit code 11 and the head "SIGCODE
    // 11".
    const std::vector<Case> cases = {{11, 5, 51}, {8, 5, 51}, {4, 5, 51},
                                     {6, 5, 51},  {2, 3, 57}, {15, 3, 57}};
    for (const auto& c : cases) {
        TraceCapture capture;
        EXPECT_EXIT(P7::pushBacktraceStamp(c.signal), testing::ExitedWithCode(c.signal), "") << c.signal;
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 2u) << c.signal;
        const TraceLine& stamp = lines[1];
        EXPECT_EQ(stamp.level, c.level) << c.signal;
        EXPECT_EQ(stamp.line, c.line) << c.signal;
        EXPECT_EQ(stamp.unit, "p7helper/p7helper.cpp");
        EXPECT_EQ(stamp.function, "pushBacktraceStamp");
        const std::string head = "SIGCODE " + std::to_string(c.signal) + "\n";
        EXPECT_EQ(stamp.message.compare(0, head.size(), head), 0) << stamp.message;
        EXPECT_NE(stamp.message.find("pushBacktraceStamp", head.size()), std::string::npos);
    }
}

TEST(P7Helper, TelemetryCallbacksPrint) {
    testing::internal::CaptureStdout();
    P7::Telemetry_Enable(nullptr, 3, 1);
    P7::Connect(nullptr, 0);
    // The largest 16-bit and 32-bit values must print unsigned; read as signed they would come out
    // as -1.
    P7::Telemetry_Enable(nullptr, 65535, 4294967295u);
    P7::Connect(nullptr, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Id=3, Enable=1\nConnect=0\nId=65535, Enable=4294967295\nConnect=1\n");
}
