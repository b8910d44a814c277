// talvexor-host: a small host program. It loads an io description the way a host does and prints what the
// library made of it: one entry per io with its names, channels, register-init list and template, and, when
// given readings, the value frames they produce. Before loading it numbers the SENS_LIN slots, and the report
// says whether that changed the description.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "talvexor/map.h"
#include "talvexor/p7helper/p7helper.h"
#include "talvexor/preprocessors/preprocess_sens_lin.h"

namespace brelund {
// The host decides what cleaning up the template cache means; this host keeps the cache for its lifetime.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

const char* kUsage =
    "usage: talvexor-host [--trace OPTIONS] [--only-stored] [--readings FILE] [DESCRIPTION|-]\n"
    "  DESCRIPTION  io description (JSON); '-' or nothing reads standard input\n"
    "  --trace      trace client options, default \"/P7.Sink=Console\"\n"
    "  --only-stored  build only the ios whose \"store\" is true\n"
    "  --readings   JSON array of {\"io\", \"channel\", \"avg\", \"max\", \"min\"} fed through "
    "processValue\n";

// The defaults describe a run without arguments: the description comes from standard input and the
// trace goes to the console. An empty readings path means the option was not given, and run() then
// leaves "frames" out of the report.
struct Options {
    std::string trace = "/P7.Sink=Console";
    std::string description = "-";
    std::string readings;
    bool onlyStored = false;
};

// Keeps command-line mistakes apart from other failures: main() answers this type with the usage
// text and exit code 2, other standard exceptions with code 1. It derives from std::exception, so
// its handler has to stay ahead of the general one.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Options parseArguments(int argc, char** argv) {
    Options options;
    bool haveDescription = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the value of the current option. It advances the loop's own
        // i, so for "--trace X in.json" i goes from 1 to 2 here and the loop resumes at 3 with the
        // description. The value's form is not checked, so a following option name would be taken
        // as the value too.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw UsageError(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--trace") {
            options.trace = value();
        } else if (arg == "--readings") {
            options.readings = value();
        } else if (arg == "--only-stored") {
            options.onlyStored = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            // A lone "-" passes this test and falls through to the description, where it stands
            // for standard input.
            throw UsageError("unknown option " + arg);
        } else if (haveDescription) {
            throw UsageError("more than one description given");
        } else {
            options.description = arg;
            haveDescription = true;
        }
    }
    return options;
}

// Reads the whole source before parsing. Empty input therefore ends as a parse error, rethrown
// with the source named; the argument what serves only to word the messages.
json readJson(const std::string& path, const char* what) {
    std::stringstream text;
    if (path == "-") {
        text << std::cin.rdbuf();
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            throw std::runtime_error(
                fmt::format("cannot open {} '{}': {}", what, path, std::strerror(errno)));
        }
        text << file.rdbuf();
    }
    try {
        return json::parse(text.str());
    } catch (const json::parse_error& e) {
        throw std::runtime_error(fmt::format("{} '{}' is not valid JSON: {}", what, path, e.what()));
    }
}

json describe(const brelund::IoInfo& object) {
    json cells = json::object();
    for (const std::string& channel : object.getSortedCells()) {
        cells[channel] = object.getServerCellName(channel);
    }
    json entry = {
        {"device_type", object.deviceType}, {"source_kind", object.sourceKind},    {"name", object.name},
        {"mqtt_device", object.mqttDevice}, {"address", object.address},           {"port", object.port},
        {"io_type", object.ioType},         {"ping_topic", object.getPingTopic()}, {"cells", cells},
        {"init_list", object.initList},
    };
    // The pointer form of the cast gives null for an io that is not a Serial, so its entry simply
    // has no "template" key.
    if (const auto* serial = dynamic_cast<const brelund::Serial*>(&object)) {
        entry["template"] = serial->getTemplate();
    }
    return entry;
}

// Applies the readings in array order and returns one frame per io that had a reading. The first
// bad reading throws, and since run() prints only at its end, no partial report appears.
json feedReadings(const brelund::IoObjectMap<brelund::IoInfo>& objects, const json& readings) {
    if (!readings.is_array()) {
        throw std::runtime_error("readings must be a JSON array");
    }
    json frames = json::object();
    for (const json& reading : readings) {
        if (!reading.is_object()) {
            throw std::runtime_error("each reading must be an object: " + reading.dump());
        }
        const std::string id = reading.at("io").get<std::string>();
        auto object = objects.find(id);
        if (object == objects.end()) {
            throw std::runtime_error(fmt::format("reading for unknown io '{}'", id));
        }
        // frames[id] creates a null entry on the first reading of an io; later readings of the
        // same io are handed that same entry. The at() calls throw when a key is absent, which
        // ends the program through main().
        object->second->processValue(frames[id], reading.at("channel").get<std::string>(),
                                     reading.at("avg").get<double>(), reading.at("max").get<double>(),
                                     reading.at("min").get<double>());
    }
    return frames;
}

int run(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);
    if (P7::LoggerInit("talvexor-host", std::string(options.trace)) == nullptr) {
        std::fprintf(stderr, "talvexor-host: trace not available with options \"%s\"; going on without it\n",
                     options.trace.c_str());
    }
    json description = readJson(options.description, "description");
    json report = json::object();

    bool sensLinChanged = false;
    // Edits the description in place, so it has to run before parseIoStructure, which would
    // otherwise build the ios from the slots as they were given.
    brelund::preprocessors::sens_lin::process(description, sensLinChanged);
    report["preprocessed"] = {{"sens_lin", sensLinChanged}};

    brelund::TemplateCacheCleanupGuard guard;
    const auto objects = brelund::parseIoStructure<brelund::IoInfo>(description, guard, options.onlyStored);
    report["ios"] = json::object();
    for (const auto& [id, object] : objects) {
        report["ios"][id] = describe(*object);
    }
    if (!options.readings.empty()) {
        report["frames"] = feedReadings(objects, readJson(options.readings, "readings"));
    }
    // With the default handler dump() throws on a string that is not valid UTF-8; replace writes a
    // substitute character, so one odd name does not cost the whole report.
    std::cout << report.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "talvexor-host: %s\n%s", e.what(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvexor-host: %s\n", e.what());
        return 1;
    }
}
