// Reads back what the library writes to its trace, through the trace client's FileTxt sink.
//
//   TraceCapture capture;               // fresh temp dir, logger initialised (module "test") to write there
//   ... run the code under test ...
//   std::vector<TraceLine> lines = capture.lines();   // every line written so far, parsed
//   EXPECT_EQ(lines.back().line, 574);
//
// A capture releases the trace and client of any earlier initialisation first, and its destructor releases
// its own and removes the dir, so P7::getTrace() is null again afterwards. Death tests (default fork style)
// may trace in the child: it writes to the file it inherited, and the parent reads capture.lines() once the
// child has exited. TraceDir alone is a temp dir for tests that create clients themselves;
// readTraceLines(dir) parses every trace file in a dir, file by file in name order.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "talvexor/p7helper/p7helper.h"

struct TraceLine {
    std::string time;
    int level = -1;  // 0 trace .. 5 critical
    std::string thread;
    std::string module;
    std::string unit;
    int line = 0;
    std::string function;
    std::string message;  // may hold newlines
};

inline int traceLevelFromName(const std::string& name) {
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i]) {
            return i;
        }
    }
    return -1;
}

// A physical line that starts a trace line: time, level, thread, module, unit:line, function, message.
inline bool parseTraceHeader(const std::string& text, TraceLine& out) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (fields.size() < 6) {
        const size_t tab = text.find('\t', pos);
        if (tab == std::string::npos) {
            return false;
        }
        fields.push_back(text.substr(pos, tab - pos));
        pos = tab + 1;
    }
    const std::string& time = fields[0];
    const bool timeShape = time.size() == 26 && time[4] == '-' && time[10] == ' ' && time[19] == '.';
    const size_t colon = fields[4].rfind(':');
    if (!timeShape || traceLevelFromName(fields[1]) < 0 || colon == std::string::npos ||
        colon + 1 == fields[4].size() ||
        !std::all_of(fields[4].begin() + colon + 1, fields[4].end(),
                     [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    out = TraceLine{};
    out.time = time;
    out.level = traceLevelFromName(fields[1]);
    out.thread = fields[2];
    out.module = fields[3];
    out.unit = fields[4].substr(0, colon);
    out.line = std::stoi(fields[4].substr(colon + 1));
    out.function = fields[5];
    out.message = text.substr(pos);
    return true;
}

// Physical lines that do not start a trace line continue the message of the one before.
inline std::vector<TraceLine> parseTraceText(const std::string& text) {
    std::vector<TraceLine> lines;
    std::istringstream in(text);
    std::string physical;
    while (std::getline(in, physical)) {
        TraceLine parsed;
        if (parseTraceHeader(physical, parsed)) {
            lines.push_back(std::move(parsed));
        } else if (!lines.empty()) {
            lines.back().message += '\n';
            lines.back().message += physical;
        } else {
            throw std::runtime_error("trace file does not start with a trace line: " + physical);
        }
    }
    return lines;
}

inline std::vector<TraceLine> readTraceLines(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("p7-", 0) == 0 && entry.path().extension() == ".txt") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<TraceLine> lines;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        for (auto& line : parseTraceText(text.str())) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

class TraceDir {
  public:
    TraceDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvexor-trace-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temp dir from " + pattern);
        }
        m_path = pattern;
    }
    ~TraceDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TraceDir(const TraceDir&) = delete;
    TraceDir& operator=(const TraceDir&) = delete;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Releases what the last initialisation left in the globals (the wrapper itself never does).
inline void releaseLogger() {
    if (P7::l_pTrace != nullptr) {
        P7::l_pTrace->Release();
        P7::l_pTrace = nullptr;
    }
    if (P7::l_pClient != nullptr) {
        P7::l_pClient->Release();
        P7::l_pClient = nullptr;
    }
}

class TraceCapture {
  public:
    explicit TraceCapture(const std::string& module = "test") {
        // Options are blank-separated, so the dir must not hold blanks.
        if (std::any_of(m_dir.path().begin(), m_dir.path().end(),
                        [](unsigned char c) { return std::isspace(c); })) {
            throw std::runtime_error("temp dir path holds blanks: " + m_dir.path());
        }
        releaseLogger();
        const std::string noConfig = m_dir.path() + "/p7.cfg";
        if (P7::detail::loggerInitFrom(noConfig.c_str(), module,
                                       "/P7.Sink=FileTxt /P7.Dir=" + m_dir.path()) == nullptr) {
            throw std::runtime_error("cannot initialise the logger in " + m_dir.path());
        }
    }
    ~TraceCapture() { releaseLogger(); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::string& dir() const { return m_dir.path(); }
    // Lines written since the capture began, or since the last clear().
    std::vector<TraceLine> lines() const {
        std::vector<TraceLine> all = readTraceLines(m_dir.path());
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(m_skip, all.size())));
        return all;
    }
    // Forgets what was written so far (the logger's own start line included).
    void clear() { m_skip = readTraceLines(m_dir.path()).size(); }

  private:
    TraceDir m_dir;
    std::size_t m_skip = 0;
};
