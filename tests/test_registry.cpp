#include <gtest/gtest.h>

#include <thread>

#include "talvexor/map.h"

TEST(Registry, CopiesAreIndependentAndLookupsExact) {
    auto copy = GetFactoryMap<brelund::IoInfo>();
    ASSERT_EQ(copy.count("NEIGHBOURS_DEFAULT"), 1u);
    EXPECT_EQ(copy.count("neighbours_default"), 0u);
    EXPECT_EQ(copy.count("NEIGHBOURS_DEFAULT "), 0u);
    const std::size_t size = copy.size();
    copy.erase("NEIGHBOURS_DEFAULT");
    copy.clear();
    EXPECT_EQ(GetFactoryMap<brelund::IoInfo>().size(), size);
    EXPECT_EQ(GetFactoryMap<brelund::IoInfo>().count("NEIGHBOURS_DEFAULT"), 1u);
}

TEST(Registry, ExtractNumber) {
    struct Case {
        const char* key;
        int number;
    } cases[] = {
        {"BL_EM_12", 12},   {"BL_EM_3_E", 3}, {"BL_PC_16", 16},  {"BL_PC_8", 8},
        {"BL_EM_12_E", 12}, {"BL_MRM_2m", 2}, {"BL_MS_v3", 3},   {"BL_EM_6S", 6},
        {"BL_MIO", -1},     {"BL_12", -1},    {"XBL_EM_12", -1}, {"bl_EM_12", -1},
        {"BL_EM_12_3", -1}, {"BL_", -1},      {"", -1},          {"BL_\n7\n", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brelund::extractNumber(c.key), c.number) << c.key;
    }
    EXPECT_THROW(brelund::extractNumber("BL_EM_99999999999"), std::out_of_range);
    // A very long key is no problem either.
    EXPECT_EQ(brelund::extractNumber("BL_" + std::string(1 << 20, 'x') + "42"), 42);
}

TEST(Registry, TablesBuildOnceAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> sizes(8);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        threads.emplace_back([&sizes, i] { sizes[i] = GetFactoryMap<brelund::Serial>().size(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t s : sizes) {
        EXPECT_EQ(s, sizes[0]);
    }
}
