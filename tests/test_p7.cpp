/*
 * Exercises the P7 client through its public calls: an option string makes a client, the client
 * makes traces, and traces write lines to a file, to standard error or nowhere. File tests write
 * into a TraceDir and compare what readTraceLines returns; console output is captured and goes
 * through parseTraceText. Clients and traces are counted references, and Release returns the count
 * left, which several tests check. Shared names and signal handlers belong to the whole process,
 * so the crash test installs its handlers in a child process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "P7_Trace.h"
#include "trace_capture.h"

namespace {

// A client and one trace on it, released together.
struct Channel {
    // A refused option string leaves both pointers null, so tests check trace before using it.
    explicit Channel(const std::string& options) {
        client = P7_Create_Client(options.c_str());
        if (client != nullptr) {
            trace = P7_Create_Trace(client, "channel", nullptr);
        }
    }
    // Null members are skipped, so a test that releases the trace itself must reset the member, or
    // it would be released twice. The destructor also runs when a failed ASSERT leaves the test
    // early.
    ~Channel() {
        if (trace != nullptr) {
            trace->Release();
        }
        if (client != nullptr) {
            client->Release();
        }
    }
    IP7_Client* client = nullptr;
    IP7_Trace* trace = nullptr;
};

// extra is appended as it stands, so it must bring its own leading space, as in " /P7.Verb=3".
std::string fileOptions(const TraceDir& dir, const std::string& extra = "") {
    return "/P7.Sink=FileTxt /P7.Dir=" + dir.path() + extra;
}

// 'd' in the shape stands for a digit; every other character stands for itself.
bool fitsShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // isdigit is undefined for negative char values, hence the cast.
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        // The shape "dd:d" accepts "12:3" and rejects "12-3" and "1a:3".
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Counts the direct entries of any kind without descending into subdirectories. The empty braces
// make a default iterator, which marks the end.
size_t fileCount(const std::string& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

// One bad part spoils the whole string: a valid Null sink does not rescue "/P7.Verb=9" beside it.
// Keys and values are case-sensitive, and the verbosity must be a single digit, so "02" is refused
// although 2 is in range.
TEST(P7Client, MalformedOptionsGiveNoClient) {
    TraceDir dir;
    const std::string plainFile = dir.path() + "/plain";
    // Makes a regular file to offer as a directory. The temporary stream closes at the end of this
    // statement, so the file is complete before the cases run.
    std::ofstream(plainFile) << "x";
    const std::vector<std::string> cases = {
        "P7.Sink=Null",
        "/P7.Sink",
        "/P7.=Null",
        "/p7.Sink=Null",
        "-P7.Sink=Null",
        "/P7.Sink=Null junk",
        "/P7.Sink=Bogus",
        "/P7.Sink=",
        "/P7.Sink=null",
        "/P7.Sink=FileTxt",
        "/P7.Sink=FileTxt /P7.Dir=",
        "/P7.Sink=FileTxt /P7.Dir=" + dir.path() + "/missing",
        "/P7.Sink=FileTxt /P7.Dir=" + plainFile,
        "/P7.Verb=6",
        "/P7.Verb=-1",
        "/P7.Verb=x",
        "/P7.Verb=",
        "/P7.Verb=02",
        "/P7.Sink=Null /P7.Verb=9",
    };
    for (const auto& options : cases) {
        IP7_Client* client = P7_Create_Client(options.c_str());
        EXPECT_EQ(client, nullptr) << options;
        if (client != nullptr) {
            client->Release();
        }
    }
    // Only the plain file may remain, since a refused option string must not leave a trace file
    // behind.
    EXPECT_EQ(fileCount(dir.path()), 1u);
}

// Unknown keys, extra blanks, a trailing carriage return and an empty string are all tolerated. A
// missing directory does not matter to the Null sink, though FileTxt refuses one.
TEST(P7Client, AcceptedOptions) {
    const std::vector<std::string> cases = {
        "",
        "/P7.Sink=Null",
        "/P7.Sink=Console",
        "/P7.Sink=Null /P7.Unknown=5 /P7.Pool=",
        "  /P7.Sink=Null\t/P7.Verb=5  ",
        "/P7.Sink=Null\r",
        "/P7.Sink=Null /P7.Dir=/no/such/dir",
        "/P7.Verb=0 /P7.Sink=Null",
    };
    for (const auto& options : cases) {
        IP7_Client* client = P7_Create_Client(options.c_str());
        EXPECT_NE(client, nullptr) << options;
        if (client != nullptr) {
            // No trace was created, so the creator holds the only reference and the count drops to
            // 0.
            EXPECT_EQ(client->Release(), 0);
        }
    }
}

TEST(P7Client, FileLineCarriesEveryField) {
    TraceDir dir;
    Channel channel(fileOptions(dir));
    ASSERT_NE(channel.trace, nullptr);
    IP7_Trace::hModule module = nullptr;
    // Thread id 0 stands for the calling thread, so the line written below carries the name
    // "Worker".
    ASSERT_TRUE(channel.trace->Register_Thread("Worker", 0));
    ASSERT_TRUE(channel.trace->Register_Module("loader", &module));
    ASSERT_NE(module, nullptr);
    // The format %5.2f pads 2.50 to five characters, so the expected message has two spaces after
    // port=7: one from the format text and one from the padding.
    EXPECT_TRUE(channel.trace->Trace(0, EP7TRACE_LEVEL_ERROR, module, 574, "map.cpp", "parseIoStructure",
                                     "id=%s port=%d %5.2f", "io1", 7, 2.5));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 1u);
    const std::string prefix = "p7-" + std::to_string(getpid()) + "-";
    // The 4 is the length of ".txt". Asking for strictly more leaves at least one character for
    // the counter and keeps the unsigned subtraction below from wrapping around.
    ASSERT_GT(names[0].size(), prefix.size() + 4) << names[0];
    const std::string counter = names[0].substr(prefix.size(), names[0].size() - prefix.size() - 4);
    EXPECT_EQ(names[0], prefix + counter + ".txt");
    // The shape is made as long as the counter, so its characters are checked but not its width.
    EXPECT_TRUE(fitsShape(counter, std::string(counter.size(), 'd'))) << names[0];

    // The channel is still open, so the line must be readable without waiting for a release.
    const auto lines = readTraceLines(dir.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(fitsShape(lines[0].time, "dddd-dd-dd dd:dd:dd.dddddd")) << lines[0].time;
    EXPECT_EQ(lines[0].level, EP7TRACE_LEVEL_ERROR);
    EXPECT_EQ(lines[0].thread, "Worker");
    EXPECT_EQ(lines[0].module, "loader");
    EXPECT_EQ(lines[0].unit, "map.cpp");
    EXPECT_EQ(lines[0].line, 574);
    EXPECT_EQ(lines[0].function, "parseIoStructure");
    EXPECT_EQ(lines[0].message, "id=io1 port=7  2.50");
}

TEST(P7Client, UnnamedThreadAndNullModule) {
    TraceDir dir;
    Channel channel(fileOptions(dir));
    ASSERT_NE(channel.trace, nullptr);
    IP7_Trace::hModule module = nullptr;
    channel.trace->Register_Module("first", &module);
    IP7_Trace::hModule again = nullptr;
    // Registering a known name again must hand back the same handle.
    channel.trace->Register_Module("first", &again);
    EXPECT_EQ(again, module);
    // A null module is allowed and reads back as "-".
    channel.trace->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, 1, "a.cpp", "f", "%s", "no module");
    // A thread named by its id from elsewhere.
    std::thread worker([&] {
        channel.trace->Trace(0, EP7TRACE_LEVEL_INFO, module, 2, "a.cpp", "g", "%s", "before");
        // gettid runs inside the worker, so the thread passes its own kernel id instead of 0. The
        // name counts from the next line on; the line already written keeps the number.
        channel.trace->Register_Thread("Named", static_cast<uint32_t>(gettid()));
        channel.trace->Trace(0, EP7TRACE_LEVEL_INFO, module, 3, "a.cpp", "g", "%s", "after");
    });
    // Joining before the read ensures both worker lines are written. They follow the first line
    // because the worker started after it.
    worker.join();

    const auto lines = readTraceLines(dir.path());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].thread, std::to_string(gettid()));
    EXPECT_EQ(lines[0].module, "-");
    EXPECT_NE(lines[1].thread, lines[0].thread);
    EXPECT_TRUE(std::all_of(lines[1].thread.begin(), lines[1].thread.end(), ::isdigit)) << lines[1].thread;
    EXPECT_EQ(lines[1].module, "first");
    EXPECT_EQ(lines[2].thread, "Named");
}

// A message may start with a newline, contain several, hold a tab or run to 10002 characters, and
// must come back unchanged as one record.
TEST(P7Client, MessageKeepsNewlinesAndLength) {
    TraceDir dir;
    Channel channel(fileOptions(dir));
    ASSERT_NE(channel.trace, nullptr);
    const std::string longText(10000, 'x');
    channel.trace->Trace(0, EP7TRACE_LEVEL_CRITICAL, nullptr, 51, "u.cpp", "f", "%s",
                         "SIGCODE 11\nframe a\nframe b");
    channel.trace->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, 54, "u.cpp", "f", "%s", "\nframe a");
    channel.trace->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, 60, "u.cpp", "f", "<%s>", longText.c_str());
    channel.trace->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, 61, "u.cpp", "f", "tab\there");

    const auto lines = readTraceLines(dir.path());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, "SIGCODE 11\nframe a\nframe b");
    EXPECT_EQ(lines[1].message, "\nframe a");
    EXPECT_EQ(lines[2].message, "<" + longText + ">");
    EXPECT_EQ(lines[3].message, "tab\there");
}

TEST(P7Client, VerbSetsLowestLevelWritten) {
    for (int verb = 0; verb <= 5; ++verb) {
        // A new directory for each verbosity keeps the lines of earlier passes out of the result.
        TraceDir dir;
        Channel channel(fileOptions(dir, " /P7.Verb=" + std::to_string(verb)));
        ASSERT_NE(channel.trace, nullptr);
        for (int level = 0; level <= 5; ++level) {
            // Trace returns true for suppressed levels as well, so its result does not tell
            // whether a line was written. With Verb 3, six calls succeed and levels 3, 4 and 5 are
            // written.
            EXPECT_TRUE(channel.trace->Trace(0, static_cast<eP7Trace_Level>(level), nullptr, 10, "v.cpp", "f",
                                             "level %d", level));
        }
        std::vector<int> written;
        for (const auto& line : readTraceLines(dir.path())) {
            written.push_back(line.level);
            EXPECT_EQ(line.message, "level " + std::to_string(line.level));
        }
        std::vector<int> expected;
        for (int level = verb; level <= 5; ++level) {
            expected.push_back(level);
        }
        EXPECT_EQ(written, expected) << "Verb " << verb;
    }
}

TEST(P7Client, LevelOutsideRangeIsRefused) {
    TraceDir dir;
    Channel channel(fileOptions(dir));
    ASSERT_NE(channel.trace, nullptr);
    // Values outside 0 to 5 are refused with false, unlike a valid level that the verbosity merely
    // suppresses.
    EXPECT_FALSE(channel.trace->Trace(0, static_cast<eP7Trace_Level>(6), nullptr, 1, "u.cpp", "f", "x"));
    EXPECT_FALSE(channel.trace->Trace(0, static_cast<eP7Trace_Level>(-1), nullptr, 1, "u.cpp", "f", "x"));
    EXPECT_TRUE(readTraceLines(dir.path()).empty());
}

TEST(P7Client, NullSinkWritesNothing) {
    TraceDir dir;
    testing::internal::CaptureStderr();
    {
        // The inner scope releases the channel before the capture ends, so output written during
        // release would be caught too.
        Channel channel("/P7.Sink=Null /P7.Dir=" + dir.path());
        ASSERT_NE(channel.trace, nullptr);
        EXPECT_TRUE(channel.trace->Trace(0, EP7TRACE_LEVEL_CRITICAL, nullptr, 1, "u.cpp", "f", "dropped"));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fileCount(dir.path()), 0u);
}

TEST(P7Client, ConsoleSinkWritesToStandardError) {
    // An empty option string must behave like an explicit Console sink.
    for (const std::string options : {"/P7.Sink=Console", ""}) {
        testing::internal::CaptureStderr();
        {
            Channel channel(options);
            ASSERT_NE(channel.trace, nullptr);
            channel.trace->Register_Thread("Main", 0);
            channel.trace->Trace(0, EP7TRACE_LEVEL_WARNING, nullptr, 57, "p.cpp", "fn", "to %s", "stderr");
        }
        const auto lines = parseTraceText(testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 1u) << options;
        EXPECT_EQ(lines[0].level, EP7TRACE_LEVEL_WARNING);
        EXPECT_EQ(lines[0].thread, "Main");
        EXPECT_EQ(lines[0].unit, "p.cpp");
        EXPECT_EQ(lines[0].line, 57);
        EXPECT_EQ(lines[0].message, "to stderr");
    }
}

TEST(P7Client, ClientLivesWhileTracesReferToIt) {
    TraceDir dir;
    IP7_Client* client = P7_Create_Client(fileOptions(dir).c_str());
    ASSERT_NE(client, nullptr);
    IP7_Trace* first = P7_Create_Trace(client, "one", nullptr);
    IP7_Trace* second = P7_Create_Trace(client, "two", nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each trace holds a reference to the client, so giving up the creator's own leaves 2.
    EXPECT_EQ(client->Release(), 2);
    EXPECT_TRUE(first->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, 1, "u.cpp", "f", "first"));
    // This 0 is the count of the first trace alone. The client lives on through the second, which
    // must still be able to write.
    EXPECT_EQ(first->Release(), 0);
    EXPECT_TRUE(second->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, 2, "u.cpp", "f", "second"));
    EXPECT_EQ(second->Release(), 0);

    const auto lines = readTraceLines(dir.path());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "first");
    EXPECT_EQ(lines[1].message, "second");
    EXPECT_EQ(P7_Create_Trace(nullptr, "x", nullptr), nullptr);
}

TEST(P7Client, SharedTraceByName) {
    Channel channel("/P7.Sink=Null");
    Channel other("/P7.Sink=Null");
    ASSERT_NE(channel.trace, nullptr);
    ASSERT_NE(other.trace, nullptr);
    EXPECT_EQ(P7_Get_Shared_Trace("shared-test"), nullptr);
    EXPECT_TRUE(channel.trace->Share("shared-test"));
    // Sharing again under the same name is fine for the trace that holds it, but another trace
    // cannot take the name meanwhile.
    EXPECT_TRUE(channel.trace->Share("shared-test"));
    EXPECT_FALSE(other.trace->Share("shared-test"));

    IP7_Trace* found = P7_Get_Shared_Trace("shared-test");
    EXPECT_EQ(found, channel.trace);
    ASSERT_NE(found, nullptr);
    // A successful lookup adds a reference that the caller must release. The 1 left belongs to
    // channel, so sharing itself holds no reference.
    EXPECT_EQ(found->Release(), 1);

    // The last release withdraws the name.
    channel.trace->Release();
    // Cleared because the trace was released by hand just above; the destructor would otherwise
    // release it again.
    channel.trace = nullptr;
    EXPECT_EQ(P7_Get_Shared_Trace("shared-test"), nullptr);
    EXPECT_TRUE(other.trace->Share("shared-test"));
    found = P7_Get_Shared_Trace("shared-test");
    EXPECT_EQ(found, other.trace);
    if (found != nullptr) {
        found->Release();
    }
}

TEST(P7Client, ConcurrentWritersNeitherTearNorLose) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    TraceDir dir;
    Channel channel(fileOptions(dir));
    ASSERT_NE(channel.trace, nullptr);
    // A second trace on the same client shares its file.
    IP7_Trace* second = P7_Create_Trace(channel.client, "second", nullptr);
    ASSERT_NE(second, nullptr);
    const std::string padding(300, 'p');

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads are starting.
        // Everything else is shared by reference and outlives the joins.
        threads.emplace_back([&, t] {
            // Even writers use the first trace and odd ones the second, which covers threads
            // sharing a trace and threads sharing only the client.
            IP7_Trace* trace = t % 2 == 0 ? channel.trace : second;
            trace->Register_Thread(("writer-" + std::to_string(t)).c_str(), 0);
            for (int n = 0; n < kLines; ++n) {
                // The writer number appears in the thread name, the line field and the text, and
                // the newline splits the message, so a mix of two records would show up in the
                // comparisons below.
                trace->Trace(0, EP7TRACE_LEVEL_INFO, nullptr, static_cast<uint16_t>(t), "t.cpp", "writer",
                             "t=%d n=%d %s\nend %d", t, n, padding.c_str(), n);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Released only after the joins, because the odd writers use this pointer until they finish.
    second->Release();

    const auto lines = readTraceLines(dir.path());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::set<std::pair<int, int>> seen;
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        int t = -1;
        int n = -1;
        int end = -1;
        char rest[400] = {};
        // %399[p] takes only the letter p and leaves room for the terminator in the 400 bytes.
        // sscanf ignores trailing text, so the whole message is also rebuilt and compared below.
        ASSERT_EQ(sscanf(line.message.c_str(), "t=%d n=%d %399[p]\nend %d", &t, &n, rest, &end), 4)
            << line.message;
        // Must hold before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(line.message, "t=" + std::to_string(t) + " n=" + std::to_string(n) + " " + padding +
                                    "\nend " + std::to_string(n));
        EXPECT_EQ(line.thread, "writer-" + std::to_string(t));
        EXPECT_EQ(line.line, t);
        // Lines of one thread keep their order.
        EXPECT_EQ(n, next[t]);
        next[t] = n + 1;
        seen.emplace(t, n);
    }
    // The set drops duplicates, so 16000 distinct pairs mean that no line was lost and replaced by
    // a copy.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(P7ClientDeathTest, CrashHandlerKeepsLinesAndEndsWithTheSignal) {
    // In the fast style the child is a fork that carries on from this point, so it has the same
    // dir and the parent can read the file it leaves.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGBUS}) {
        TraceDir dir;
        EXPECT_EXIT(
            {
                struct sigaction before {};
                sigaction(signal, nullptr, &before);
                P7_Set_Crash_Handler();
                struct sigaction after {};
                sigaction(signal, nullptr, &after);
                if (after.sa_handler == SIG_DFL || after.sa_handler == before.sa_handler) {
                    // Reached when the handler is still the default or the one found before the
                    // call. _exit ends the child at once, without running exit handlers copied
                    // from the parent, and a normal exit with any code fails the KilledBySignal
                    // check.
                    _exit(100);  // no handler of the client's own
                }
                IP7_Client* client = P7_Create_Client(fileOptions(dir).c_str());
                IP7_Trace* trace = client != nullptr ? P7_Create_Trace(client, "crash", nullptr) : nullptr;
                if (trace == nullptr) {
                    _exit(101);
                }
                trace->Trace(0, EP7TRACE_LEVEL_CRITICAL, nullptr, 9, "c.cpp", "crash", "about to raise %d",
                             signal);
                raise(signal);
                _exit(102);  // the signal did not end the process
            },
            testing::KilledBySignal(signal), "")
            << "signal " << signal;
        // The child released nothing before the signal, so the line had to reach the file without
        // an orderly shutdown.
        const auto lines = readTraceLines(dir.path());
        ASSERT_EQ(lines.size(), 1u) << "signal " << signal;
        EXPECT_EQ(lines[0].message, "about to raise " + std::to_string(signal));
    }
}
