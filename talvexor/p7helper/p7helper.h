// Logging wrapper: creates the trace client and the trace once and hands the trace to every writer.
#pragma once

#include <cstdint>
#include <string>

#include "P7_Trace.h"

namespace P7 {

extern IP7_Trace* l_pTrace;
extern IP7_Client* l_pClient;
extern bool l_bTID1;
extern const char* const MainTrace;

// Creates the client (options from the first line of /etc/p7.cfg, else defaultArgs) and the trace
// "Trace channel 1"; returns the trace, or null when either cannot be created.
IP7_Trace* LoggerInit(const std::string& module, const std::string&& defaultArgs);
IP7_Trace* getTrace();
// Writes the calling thread's stack to the trace; for a non-zero signal then ends the process with it.
void pushBacktraceStamp(int signal);
void Telemetry_Enable(void* context, uint16_t id, uint32_t enable);
void Connect(void* context, uint32_t connected);

namespace detail {

// LoggerInit with the configuration file given by path (the public function passes "/etc/p7.cfg").
IP7_Trace* loggerInitFrom(const char* configPath, const std::string& module, const std::string& defaultArgs);

// The option string: the first line of the file at path when it opens, else defaultArgs.
std::string readOptions(const char* configPath, const std::string& defaultArgs);

// One trace point: skipped while there is no trace. unit is the source path inside talvexor/.
template <typename... Args>
inline void trace(int level, uint16_t line, const char* unit, const char* function, const char* format,
                  Args... args) {
    if (IP7_Trace* t = getTrace()) {
        t->Trace(0, static_cast<eP7Trace_Level>(level), nullptr, line, unit, function, format, args...);
    }
}

}  // namespace detail
}  // namespace P7
