/*
 * Keeps one P7 client and one trace in namespace-wide pointers and sends log lines and stack dumps
 * through them. Initialisation reads the client options, creates the client and then the trace on
 * it, and registers thread and module. Trace points fetch the trace through getTrace() at the
 * moment of writing, so anything reported before the trace exists is dropped without an error. A
 * stack dump for a non-zero signal also ends the process.
 */
#include "p7helper.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace P7 {

IP7_Trace* l_pTrace = nullptr;
IP7_Client* l_pClient = nullptr;
bool l_bTID1 = false;
const char* const MainTrace = "MainTrace";

namespace {

constexpr const char* kUnit = "p7helper/p7helper.cpp";
constexpr const char* kVersion = "talvexor-v0.1-175-gc98a9f5";
constexpr int kMaxFrames = 100;

// Source lines the trace points report; tools reading the trace match on them.
constexpr uint16_t kLineInitialised = 114;
constexpr uint16_t kLineNoBacktrace = 39;
constexpr uint16_t kLineFatalStamp = 51;
constexpr uint16_t kLinePlainStamp = 54;
constexpr uint16_t kLineOtherStamp = 57;

}  // namespace

namespace detail {

std::string readOptions(const char* configPath, const std::string& defaultArgs) {
    // A null path goes the same way as a file that does not open. The "e" mode closes the
    // descriptor on exec, so a started program does not inherit it.
    std::FILE* file = configPath != nullptr ? std::fopen(configPath, "re") : nullptr;
    if (file == nullptr) {
        return defaultArgs;
    }
    std::string line;
    int c;
    // c stays an int so that a 0xFF byte is not taken for EOF. An empty file or an empty first
    // line yields an empty string, not defaultArgs.
    while ((c = std::getc(file)) != EOF && c != '\n') {
        line.push_back(static_cast<char>(c));
    }
    // A path that opens but cannot be read (a directory) counts as no configuration.
    const bool unreadable = std::ferror(file) != 0;
    std::fclose(file);
    return unreadable ? defaultArgs : line;
}

IP7_Trace* loggerInitFrom(const char* configPath, const std::string& module, const std::string& defaultArgs) {
    l_pClient = nullptr;
    l_pTrace = nullptr;
    l_bTID1 = false;

    P7_Set_Crash_Handler();

    const std::string options = readOptions(configPath, defaultArgs);
    l_pClient = P7_Create_Client(options.c_str());
    if (l_pClient == nullptr) {
        return nullptr;
    }
    l_pTrace = P7_Create_Trace(l_pClient, "Trace channel 1", nullptr);
    // A client without a trace is of no use here, so it is given back and both globals end up
    // null, as before initialisation.
    if (l_pTrace == nullptr) {
        l_pClient->Release();
        l_pClient = nullptr;
        return nullptr;
    }

    IP7_Trace::hModule moduleHandle = nullptr;
    l_pTrace->Register_Thread("Application", 0);
    l_pTrace->Register_Module(module.c_str(), &moduleHandle);
    l_pTrace->Share(module.c_str());

    trace(EP7TRACE_LEVEL_INFO, kLineInitialised, kUnit, "LoggerInit", "Logger initialised! VERSION %s",
          kVersion);
    return l_pTrace;
}

}  // namespace detail

IP7_Trace* LoggerInit(const std::string& module, const std::string&& defaultArgs) {
    return detail::loggerInitFrom("/etc/p7.cfg", module, defaultArgs);
}

IP7_Trace* getTrace() {
    return l_pTrace;
}

void pushBacktraceStamp(int signal) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    char** names = backtrace_symbols(frames, count);
    if (names == nullptr) {
        detail::trace(EP7TRACE_LEVEL_CRITICAL, kLineNoBacktrace, kUnit, "pushBacktraceStamp", "%s",
                      "Get backtrace error");
        if (signal != 0) {
            std::exit(signal);
        }
        return;
    }

    // Each frame brings its own leading newline: signal 11 gives "SIGCODE 11" and then one frame
    // per line, signal 0 a text that opens with an empty line.
    std::string stamp = signal != 0 ? fmt::format("SIGCODE {}", signal) : std::string();
    for (int i = 0; i < count; ++i) {
        stamp += '\n';
        stamp += names[i];
    }

    switch (signal) {
        case 0:
            detail::trace(EP7TRACE_LEVEL_INFO, kLinePlainStamp, kUnit, "pushBacktraceStamp", "%s",
                          stamp.c_str());
            break;
        // On Linux these are SIGILL, SIGABRT, SIGFPE and SIGSEGV.
        case 4:
        case 6:
        case 8:
        case 11:
            detail::trace(EP7TRACE_LEVEL_CRITICAL, kLineFatalStamp, kUnit, "pushBacktraceStamp", "%s",
                          stamp.c_str());
            break;
        default:
            detail::trace(EP7TRACE_LEVEL_WARNING, kLineOtherStamp, kUnit, "pushBacktraceStamp", "%s",
                          stamp.c_str());
            break;
    }

    // backtrace_symbols() returns one block holding the pointers and the texts, so a single free
    // releases it; names[i] must not be freed.
    std::free(names);
    if (signal != 0) {
        std::exit(signal);
    }
}

// Both values are unsigned; %u prints what %d would for every value an int can hold, and the true value
// above.
void Telemetry_Enable(void*, uint16_t id, uint32_t enable) {
    std::printf("Id=%d, Enable=%u\n", id, enable);
}

void Connect(void*, uint32_t connected) {
    std::printf("Connect=%u\n", connected);
}

}  // namespace P7
