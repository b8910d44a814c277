// A minimal host: loads an io description and prints, per io, its id, device type and ping topic.
#include <fstream>
#include <iostream>
#include <map>

#include <talvexor/map.h>
#include <talvexor/p7helper/p7helper.h>

namespace brelund {
// The host decides what cleaning up the template cache means; this one keeps the cache while it runs.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer DESCRIPTION\n";
        return 2;
    }
    try {
        P7::LoggerInit("consumer", "/P7.Sink=Null");
        std::ifstream file(argv[1]);
        if (!file) {
            std::cerr << "consumer: cannot open " << argv[1] << '\n';
            return 1;
        }
        const json description = json::parse(file);
        brelund::TemplateCacheCleanupGuard guard;
        const auto objects = brelund::parseIoStructure<brelund::IoInfo>(description, guard, false);
        // The library keeps no order among ios; sort them so the output is the same on every run.
        std::map<std::string, const brelund::IoInfo*> sorted;
        for (const auto& [id, object] : objects) {
            sorted.emplace(id, object.get());
        }
        for (const auto& [id, object] : sorted) {
            std::cout << fmt::format("{} {} {}\n", id, object->deviceType, object->getPingTopic());
        }
        std::cout << objects.size() << " ios\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "consumer: " << e.what() << '\n';
        return 1;
    }
}
