// The project's own trace client: the calls the logging wrapper makes, with real sinks on this machine.
// Options use the "/P7.Name=value" form, blank-separated:
//   /P7.Sink=Null | Console | FileTxt     where lines go (FileTxt needs /P7.Dir=DIR)
//   /P7.Dir=DIR                           folder of the FileTxt sink
//   /P7.Verb=N                            lowest level written (0 trace .. 5 critical)
// Unknown options are ignored; a malformed option string makes P7_Create_Client return null: a token not of
// the form /P7.Name=value, an unknown Sink, FileTxt without a folder it can create a file in, a Verb not 0-5.
// Options are separated by any white space, so a line read from a CRLF file still parses. Without a Sink
// option lines go to standard error.
//
// FileTxt writes DIR/p7-<pid>-<n>.txt, n counting the FileTxt clients of the process from 1.
// One line per Trace call, fields separated by tabs (a newline inside the message is written as is):
//   2024-05-17 14:03:07.125093<TAB>INFO<TAB>Application<TAB>module<TAB>unit.cpp:114<TAB>function<TAB>message
// The level is TRACE, DEBUG, INFO, WARNING, ERROR or CRITICAL; the thread is its registered name, else its
// kernel thread id; the module is "-" for a null handle. Each line is one write(2) under the sink's lock, so
// lines of concurrent writers never mix and nothing waits in a buffer.
#pragma once

#include <cstdint>

enum eP7Trace_Level : int {
    EP7TRACE_LEVEL_TRACE = 0,
    EP7TRACE_LEVEL_DEBUG = 1,
    EP7TRACE_LEVEL_INFO = 2,
    EP7TRACE_LEVEL_WARNING = 3,
    EP7TRACE_LEVEL_ERROR = 4,
    EP7TRACE_LEVEL_CRITICAL = 5,
};

class IP7_Client {
  public:
    // Drops one reference; the client is destroyed with the last one.
    virtual int32_t Release() = 0;

  protected:
    virtual ~IP7_Client() = default;
};

class IP7_Trace {
  public:
    using hModule = void*;

    // Names a thread in the lines it writes; thread id 0 means the calling thread.
    virtual bool Register_Thread(const char* name, uint32_t threadId) = 0;
    // Registers a module name; *module (when not null) receives its handle.
    virtual bool Register_Module(const char* name, hModule* module) = 0;
    // Makes the trace reachable in the process under the name (P7_Get_Shared_Trace).
    virtual bool Share(const char* name) = 0;
    // Writes one line: time, level, thread, module, file:line, function and the printf-formatted message.
    virtual bool Trace(uint16_t traceId, eP7Trace_Level level, hModule module, uint16_t line,
                       const char* file, const char* function, const char* format, ...)
        __attribute__((format(printf, 8, 9))) = 0;
    // Drops one reference; the trace is destroyed with the last one.
    virtual int32_t Release() = 0;

  protected:
    virtual ~IP7_Trace() = default;
};

// Installs a handler for fatal signals that flushes every sink and lets the signal end the process.
void P7_Set_Crash_Handler();
// Creates a client from an option string; null when the string is malformed or the sink cannot be opened.
IP7_Client* P7_Create_Client(const char* options);
// Creates a trace channel on a client; null on failure. The configuration may be null.
IP7_Trace* P7_Create_Trace(IP7_Client* client, const char* name, const char* configuration);
// The trace shared under a name, with one more reference, or null.
IP7_Trace* P7_Get_Shared_Trace(const char* name);
