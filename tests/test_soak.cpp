// Load-and-destroy soak: the sample installation's devices many times over, loaded and destroyed repeatedly
// in several threads at once (CI runs it under the address and thread sanitizers).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "talvexor/map.h"

namespace brelund {
// The class is empty, so a guard carries no state; the test needs one as the second argument of
// parseIoStructure.
class TemplateCacheCleanupGuard {};
}  // namespace brelund

namespace {

// Resets ioCount, then counts the ios of every copy. Each io id gets the copy number as a suffix,
// so "a" becomes "a#0", "a#1" and so on, which keeps the ids of different copies apart.
json largeInstallation(std::size_t copies, std::size_t& ioCount) {
    std::ifstream in(TALVEXOR_EXAMPLES "/installation.json");
    const json sample = json::parse(in);
    json ports = json::array();
    ioCount = 0;
    for (std::size_t copy = 0; copy < copies; ++copy) {
        for (const json& port : sample["ports"]) {
            json devices = json::array();
            // Taken by value because its ids are edited, while sample is const and is read again
            // for the next copy.
            for (json device : port["devices"]) {
                for (json& io : device["ios"]) {
                    io["id"] = fmt::format("{}#{}", io["id"].get<std::string>(), copy);
                    ++ioCount;
                }
                devices.push_back(std::move(device));
            }
            ports.push_back({{"devices", std::move(devices)}});
        }
    }
    return {{"ports", std::move(ports)}};
}

}  // namespace

TEST(Soak, ConcurrentLoadAndDestroy) {
    std::size_t ioCount = 0;
    const json cfg = largeInstallation(20, ioCount);
    ASSERT_GT(ioCount, 0u);
    brelund::TemplateCacheCleanupGuard guard;
    const std::size_t expected = brelund::parseIoStructure<brelund::IoInfo>(cfg, guard, false).size();
    // Not every io has to load, but more than half must, or the threads would have little to do.
    EXPECT_GT(expected, ioCount / 2);

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    // Sized before any thread starts. Thread 2 in round 1 writes slot 2 * 3 + 1 = 7, so no two
    // threads share a slot.
    std::vector<std::size_t> sizes(kThreads * kRounds);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            brelund::TemplateCacheCleanupGuard own;
            for (int round = 0; round < kRounds; ++round) {
                auto objects = brelund::parseIoStructure<brelund::IoInfo>(cfg, own, false);
                json frame;
                for (const auto& [id, object] : objects) {
                    for (const std::string& channel : object->getSortedCells()) {
                        // An exception that left the thread function would end the whole program
                        // through std::terminate.
                        try {
                            object->processValue(frame[id], channel, 1, 2, 0);
                        } catch (const std::exception&) {
                        }
                    }
                }
                sizes[t * kRounds + round] = objects.size();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t size : sizes) {
        EXPECT_EQ(size, expected);
    }
}
