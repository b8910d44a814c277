/*
 * Writes printf-style trace messages as tab-separated lines to standard error or to a new file per
 * client. P7_Create_Client turns an option string into a sink and a verbosity; a trace holds a
 * reference on its client, and Trace() builds the complete line before passing it through the
 * client to the sink, whose lock keeps lines from mixing. Clients and traces are reference counted
 * and delete themselves on the last Release(). Shared traces are found through a process-wide map
 * that owns no reference. Descriptors of trace files also sit in a table of atomics for the crash
 * handler.
 */
#include "P7_Trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// File descriptors the crash handler syncs, stored as fd + 1 so that a zero slot is free. Plain atomics
// because the handler may read them at any moment and can take no lock.
constexpr int kMaxSyncFiles = 64;
std::atomic<int> g_syncFiles[kMaxSyncFiles];

void addSyncFile(int fd) {
    for (auto& slot : g_syncFiles) {
        // A failed exchange overwrites expected with the slot's content, so it is set again for
        // each slot. Descriptor 5 is stored as 6, and descriptor 0 as 1, which keeps it distinct
        // from a free slot.
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1)) {
            return;
        }
    }
    // All slots taken: the lines are in the kernel already, the crash handler merely cannot fsync this one.
}

void removeSyncFile(int fd) {
    for (auto& slot : g_syncFiles) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

// Runs in signal context, so it keeps to calls that are allowed there: atomic loads, fsync,
// sigaction and raise. Allocating, locking or formatting here could deadlock if the signal
// interrupted the same operation.
void crashHandler(int signal) {
    for (auto& slot : g_syncFiles) {
        const int value = slot.load();
        if (value > 0) {
            fsync(value - 1);
        }
    }
    // The signal stays blocked until the handler returns; then the default action ends the process with it.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// Where lines go. Every line is handed to the kernel in one write(2) under the lock.
class Sink {
  public:
    // A sink that does not own its descriptor, as for standard error, neither enters it in the
    // sync table nor closes it.
    Sink(int fd, bool ownsFd) : m_fd(fd), m_ownsFd(ownsFd) {
        if (m_ownsFd) {
            addSyncFile(m_fd);
        }
    }
    ~Sink() {
        if (m_ownsFd) {
            // Leave the table before closing: once closed, the number can be reused for another
            // file, and the crash handler would sync that one instead.
            removeSyncFile(m_fd);
            close(m_fd);
        }
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    bool write(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const char* data = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, left);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            // The kernel may accept only part of a line, say 40 of 100 bytes. The loop then sends
            // the other 60 with the lock still held, so no other line gets in between.
            data += written;
            left -= static_cast<size_t>(written);
        }
        return true;
    }

  private:
    std::mutex m_mutex;
    int m_fd;
    bool m_ownsFd;
};

std::shared_ptr<Sink> consoleSink() {
    // One sink for all console clients, so their lines share one lock.
    static const std::shared_ptr<Sink> sink = std::make_shared<Sink>(STDERR_FILENO, false);
    return sink;
}

// Expects a non-empty dir, since it looks at the last character. For "logs" and pid 42 the first
// name is "logs/p7-42-1.txt". The counter is shared by the whole process, so each attempt tries a
// fresh number. Only an existing file leads to another attempt; other errors, such as a missing
// directory, return null at once.
std::shared_ptr<Sink> openFileSink(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    const std::string base = dir + (dir.back() == '/' ? "" : "/") + "p7-" + std::to_string(getpid()) + "-";
    // A file left by an earlier process with the same pid is skipped, never appended to.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string path = base + std::to_string(++counter) + ".txt";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return std::make_shared<Sink>(fd, true);
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

// Starts with one reference, which belongs to whoever called P7_Create_Client; each trace adds its
// own. The private destructor leaves Release() as the way to destroy it.
class Client final : public IP7_Client {
  public:
    Client(std::shared_ptr<Sink> sink, int verbosity) : m_sink(std::move(sink)), m_verbosity(verbosity) {}

    int32_t Release() override {
        // fetch_sub returns the count before the decrement, so this is the value this very call
        // produced. Reading m_refs again could see another thread's change, and two callers might
        // both find zero.
        const int32_t left = m_refs.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    void addRef() { m_refs.fetch_add(1); }
    // Has to be true before write() is called, because write() uses m_sink without a null test.
    // With verbosity 3, levels 0 to 2 are dropped.
    bool writes(int level) const { return m_sink && level >= m_verbosity; }
    bool write(const std::string& line) { return m_sink->write(line); }

  private:
    ~Client() override = default;

    std::atomic<int32_t> m_refs{1};
    std::shared_ptr<Sink> m_sink;  // null for the Null sink
    int m_verbosity;
};

class TraceChannel;

// Traces reachable by name. Never destroyed, so a trace released during static destruction still finds it.
struct SharedTraces {
    std::mutex mutex;
    // Plain pointers that hold no reference: a trace takes its entries out in Release() before it
    // is deleted.
    std::map<std::string, TraceChannel*> byName;
};

SharedTraces& sharedTraces() {
    static SharedTraces* shared = new SharedTraces;
    return *shared;
}

// Indexes without a range check; Trace() rejects levels outside the enum's range first.
const char* levelName(int level) {
    static const char* const names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    return names[level];
}

std::string timeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    const size_t length = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text + length, sizeof text - length, ".%06ld", static_cast<long>(now.tv_nsec / 1000));
    return text;
}

// Tries a stack buffer first and allocates only when the text is too long. vsnprintf reports the
// length without the terminator, so 511 characters still fit and 512 need the second pass. Each
// pass uses up its argument list, hence a fresh va_copy for both.
bool formatMessage(std::string& out, const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0) {
        return false;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        out.append(small, static_cast<size_t>(length));
        return true;
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    va_copy(copy, args);
    vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    out.append(large.data(), static_cast<size_t>(length));
    return true;
}

class TraceChannel final : public IP7_Trace {
  public:
    explicit TraceChannel(Client* client) : m_client(client) { m_client->addRef(); }

    bool Register_Thread(const char* name, uint32_t threadId) override {
        if (name == nullptr) {
            return false;
        }
        // An id of 0 means the calling thread. Trace() looks names up by gettid(), so an explicit
        // id has to be a kernel thread id as well. Registering the same id again replaces the
        // name.
        const uint32_t id = threadId != 0 ? threadId : static_cast<uint32_t>(gettid());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads[id] = name;
        return true;
    }

    bool Register_Module(const char* name, hModule* module) override {
        if (name == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string* found = nullptr;
        for (const auto& known : m_modules) {
            if (*known == name) {
                found = known.get();
            }
        }
        if (found == nullptr) {
            // Each name is allocated on its own so that its address, which is the handle, stays
            // valid when the vector grows. A name already registered gets its existing handle
            // back.
            m_modules.push_back(std::make_unique<std::string>(name));
            found = m_modules.back().get();
        }
        if (module != nullptr) {
            *module = found;
        }
        return true;
    }

    bool Share(const char* name) override {
        if (name == nullptr) {
            return false;
        }
        SharedTraces& shared = sharedTraces();
        std::lock_guard<std::mutex> lock(shared.mutex);
        // emplace never replaces an entry: a name held by another trace gives false, while sharing
        // the same trace again under its name gives true.
        const auto inserted = shared.byName.emplace(name, this);
        return inserted.second || inserted.first->second == this;
    }

    bool Trace(uint16_t traceId, eP7Trace_Level level, hModule module, uint16_t line, const char* file,
               const char* function, const char* format, ...) override __attribute__((format(printf, 8, 9)));

    int32_t Release() override {
        const int32_t left = m_refs.fetch_sub(1) - 1;
        if (left == 0) {
            // The count is already zero here, so a lookup that still finds the entry is refused by
            // addRefIfAlive(). unshare() waits for the map lock, which the lookup holds
            // throughout, so the object is not deleted while it is being examined.
            unshare();
            m_client->Release();
            delete this;
        }
        return left;
    }

    // A new reference unless the trace is already on its way out.
    bool addRefIfAlive() {
        int32_t refs = m_refs.load();
        while (refs > 0) {
            // On failure the exchange loads the current count into refs, so the loop condition
            // tests for zero again before the next try.
            if (m_refs.compare_exchange_weak(refs, refs + 1)) {
                return true;
            }
        }
        return false;
    }

  private:
    ~TraceChannel() override = default;

    void unshare() {
        SharedTraces& shared = sharedTraces();
        std::lock_guard<std::mutex> lock(shared.mutex);
        // A trace can be shared under several names, so the whole map is searched rather than
        // stopping at the first match.
        for (auto it = shared.byName.begin(); it != shared.byName.end();) {
            it = it->second == this ? shared.byName.erase(it) : std::next(it);
        }
    }

    std::atomic<int32_t> m_refs{1};
    Client* m_client;
    std::mutex m_mutex;
    std::unordered_map<uint32_t, std::string> m_threads;
    std::vector<std::unique_ptr<std::string>> m_modules;  // a handle is the address of its name
};

bool TraceChannel::Trace(uint16_t, eP7Trace_Level level, hModule module, uint16_t line, const char* file,
                         const char* function, const char* format, ...) {
    const int value = static_cast<int>(level);
    if (value < EP7TRACE_LEVEL_TRACE || value > EP7TRACE_LEVEL_CRITICAL || format == nullptr) {
        return false;
    }
    // A filtered message counts as success. Testing here skips the lock and the formatting for
    // dropped lines and keeps the Null sink's missing pointer from being used.
    if (!m_client->writes(value)) {
        return true;
    }
    const uint32_t tid = static_cast<uint32_t>(gettid());
    std::string thread;
    std::string moduleName = "-";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto named = m_threads.find(tid);
        thread = named != m_threads.end() ? named->second : std::to_string(tid);
        for (const auto& known : m_modules) {
            // Handles are compared by address and never followed, so a null or unknown one just
            // leaves the module as "-".
            if (known.get() == module) {
                moduleName = *known;
            }
        }
    }
    std::string text = timeStamp();
    text += '\t';
    text += levelName(value);
    text += '\t';
    text += thread;
    text += '\t';
    text += moduleName;
    text += '\t';
    text += file != nullptr ? file : "";
    text += ':';
    text += std::to_string(line);
    text += '\t';
    text += function != nullptr ? function : "";
    text += '\t';
    va_list args;
    va_start(args, format);
    const bool formatted = formatMessage(text, format, args);
    va_end(args);
    if (!formatted) {
        return false;
    }
    text += '\n';
    return m_client->write(text);
}

struct Options {
    std::string sink = "Console";
    std::string dir;
    int verbosity = EP7TRACE_LEVEL_TRACE;
};

// Splits the text at whitespace, so a value cannot contain any. Null or empty text keeps the
// defaults, a repeated option overrides the earlier one, and an unknown name in the right form is
// ignored.
bool parseOptions(const char* text, Options& options) {
    static const std::string prefix = "/P7.";
    const std::string all = text != nullptr ? text : "";
    size_t pos = 0;
    while (pos < all.size()) {
        if (std::isspace(static_cast<unsigned char>(all[pos]))) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < all.size() && !std::isspace(static_cast<unsigned char>(all[end]))) {
            ++end;
        }
        const std::string token = all.substr(pos, end - pos);
        pos = end;
        const size_t equals = token.find('=');
        // In "/P7.Sink=Null" the prefix takes 4 characters and '=' is at 8, so the name is the 4
        // characters between. An '=' directly after the prefix would mean an empty name and is
        // refused.
        if (token.compare(0, prefix.size(), prefix) != 0 || equals == std::string::npos ||
            equals == prefix.size()) {
            return false;
        }
        const std::string name = token.substr(prefix.size(), equals - prefix.size());
        const std::string value = token.substr(equals + 1);
        if (name == "Sink") {
            if (value != "Null" && value != "Console" && value != "FileTxt") {
                return false;
            }
            options.sink = value;
        } else if (name == "Dir") {
            options.dir = value;
        } else if (name == "Verb") {
            if (value.size() != 1 || value[0] < '0' || value[0] > '5') {
                return false;
            }
            options.verbosity = value[0] - '0';
        }
    }
    return true;
}

}  // namespace

void P7_Set_Crash_Handler() {
    struct sigaction action {};
    action.sa_handler = crashHandler;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGBUS}) {
        sigaction(signal, &action, nullptr);
    }
}

// Returns null for malformed options, for FileTxt without a directory, or when no file can be
// created. The Null sink is no failure: it gives a client whose sink pointer stays empty. The
// caller owns the one reference returned.
IP7_Client* P7_Create_Client(const char* options) {
    Options parsed;
    if (!parseOptions(options, parsed)) {
        return nullptr;
    }
    std::shared_ptr<Sink> sink;
    if (parsed.sink == "Console") {
        sink = consoleSink();
    } else if (parsed.sink == "FileTxt") {
        if (parsed.dir.empty()) {
            return nullptr;
        }
        sink = openFileSink(parsed.dir);
        if (!sink) {
            return nullptr;
        }
    }
    return new Client(std::move(sink), parsed.verbosity);
}

// The trace takes its own reference on the client, so the caller may release the client first. The
// name is only tested for null; lookup by name needs Share().
IP7_Trace* P7_Create_Trace(IP7_Client* client, const char* name, const char*) {
    if (client == nullptr || name == nullptr) {
        return nullptr;
    }
    // Every client comes from P7_Create_Client, so it is ours.
    return new TraceChannel(static_cast<Client*>(client));
}

IP7_Trace* P7_Get_Shared_Trace(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    SharedTraces& shared = sharedTraces();
    std::lock_guard<std::mutex> lock(shared.mutex);
    const auto found = shared.byName.find(name);
    // Finding the trace and taking the reference happen under one lock, so it cannot be deleted in
    // between. The caller has to Release() what it receives.
    if (found == shared.byName.end() || !found->second->addRefIfAlive()) {
        return nullptr;
    }
    return found->second;
}
