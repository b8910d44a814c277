/*
 * Pins the factory tables that map device-type keys to builders, one table per family type, and
 * the cache of parsed templates that builders use. Tests fetch a table and look keys up in it or,
 * for the cache, build objects and then inspect or alter the cache storage. That storage is shared
 * by the process and guarded by one mutex, which is held for direct access and must be let go
 * before calling a helper that locks it, because std::mutex is not recursive.
 */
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
    // The key must start with BL_, followed by at least one non-digit and then a single run of
    // digits; non-digits after it are ignored. BL_EM_12_E gives 12, while BL_12 has nothing in
    // between and BL_EM_12_3 has two runs, so both give -1. A line break counts as a non-digit.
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
    // A number too large for int throws instead of giving the -1 of a key that does not match.
    EXPECT_THROW(brelund::extractNumber("BL_EM_99999999999"), std::out_of_range);
    // A very long key is no problem either.
    EXPECT_EQ(brelund::extractNumber("BL_" + std::string(1 << 20, 'x') + "42"), 42);
}

TEST(Registry, TablesBuildOnceAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> sizes(8);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Each thread writes its own element of a vector that is not resized meanwhile, so no lock
        // is needed; i is copied because the loop goes on while threads run.
        threads.emplace_back([&sizes, i] { sizes[i] = GetFactoryMap<brelund::Serial>().size(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (std::size_t s : sizes) {
        EXPECT_EQ(s, sizes[0]);
    }
}

namespace {

using CacheEntry = std::shared_ptr<const brelund::TemplateCacheEntry>;

// The cache entry whose template has the given device "id", or null.
CacheEntry cachedByDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
    for (const auto& [text, entry] : brelund::detail::templateCacheStorage()) {
        // An entry may be null or have no "device", like those the cache test adds, so both are
        // checked before the id is read.
        if (entry && entry->root.contains("device") && entry->root["device"].value("id", "") == id) {
            return entry;
        }
    }
    return nullptr;
}

std::size_t cacheSize() {
    std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
    return brelund::detail::templateCacheStorage().size();
}

template <typename T>
std::vector<std::string> keysOf() {
    std::vector<std::string> keys;
    for (const auto& entry : GetFactoryMap<T>()) {
        keys.push_back(entry.first);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

// Every device-type key and the family tables that list it.
TEST(Registry, KeyTable) {
    struct Row {
        const char* key;
        const char* tables;  // I S M E Z R
    };
    const Row rows[] = {
        {"CAREL_MPXPRO", "ISM"},   {"EASTRON_SDM630_MCT", "ISM"},
        {"ELECTROTEST", "ISM"},    {"ELIWELL_ID_Plus_974", "ISM"},
        {"BL_EM_12", "ISM"},       {"BL_EM_12_E", "ISM"},
        {"BL_EM_3", "ISM"},        {"BL_EM_3_E", "ISM"},
        {"BL_EM_6S", "ISM"},       {"BL_EM_6S_SMART", "ISM"},
        {"BL_IR", "ISM"},          {"BL_IR_v2", "ISM"},
        {"BL_MAO_4", "ISM"},       {"BL_MRM_2m", "ISM"},
        {"BL_MR_3", "ISM"},        {"BL_MR_6", "ISM"},
        {"BL_MR_6_NC", "ISM"},     {"BL_MS", "ISM"},
        {"BL_MS_v3", "ISM"},       {"BL_PC_16", "ISM"},
        {"BL_PC_8", "ISM"},        {"BL_T_2", "ISM"},
        {"SHUFT", "ISM"},          {"ARIA", "ISM"},
        {"C_PCO", "ISM"},          {"VERTRO", "ISM"},
        {"BL_MAI11", "ISM"},       {"PIXEL", "ISM"},
        {"GTC5", "ISM"},           {"BL_PH_CL", "ISM"},
        {"LKDS_OB", "ISM"},        {"DANFOSS", "ISM"},
        {"SCH_M168_RIO", "ISM"},   {"SCH_M172", "ISM"},
        {"SYS_AIR", "ISM"},        {"ZENTEK", "ISM"},
        {"ATLAS", "ISM"},          {"SENS_GA", "ISM"},
        {"SENS_LIN", "ISM"},       {"STRUNA_PPP", "ISM"},
        {"STRUNA_DUT", "ISM"},     {"STRUNA_DPUC", "ISM"},
        {"STRUNA_DD1", "ISM"},     {"STRUNA_DZO", "ISM"},
        {"WHEIL_ORION_HT", "ISM"}, {"BL_MIO", "ISM"},
        {"LLKZMK11LM", "IZ"},      {"WSDCGQ01LM", "IZ"},
        {"SJCGQ11LM", "IZ"},       {"TS011F_PLUG_1", "IZ"},
        {"BL_KUTz_3", "IZ"},       {"NEIGHBOURS_DEFAULT", "IR"},
        {"DI_HVD_16", "I"},        {"MERCURY230", "ISE"},
    };
    const auto expected = [&rows](char table) {
        std::vector<std::string> keys;
        for (const Row& row : rows) {
            if (std::string(row.tables).find(table) != std::string::npos) {
                keys.push_back(row.key);
            }
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    EXPECT_EQ(keysOf<brelund::IoInfo>(), expected('I'));
    EXPECT_EQ(keysOf<brelund::Serial>(), expected('S'));
    EXPECT_EQ(keysOf<brelund::Modbus>(), expected('M'));
    EXPECT_EQ(keysOf<brelund::Mercury>(), expected('E'));
    EXPECT_EQ(keysOf<brelund::ZigBeeIoInfo>(), expected('Z'));
    EXPECT_EQ(keysOf<brelund::RemoteSource>(), expected('R'));
    // All 54 rows have I; 46 have M, and MERCURY230 brings S to 47. The literal counts also catch
    // a row lost from the list and the tables alike.
    EXPECT_EQ(expected('I').size(), 54u);
    EXPECT_EQ(expected('S').size(), 47u);
    EXPECT_EQ(expected('M').size(), 46u);
}

// Objects built from an embedded template find its entry however the host has grown, rehashed, thinned or
// cleared the cache, and parse the text again once the host has removed its entry.
TEST(Registry, EmbeddedTemplatesFollowTheCacheTheHostLeaves) {
    const auto table = GetFactoryMap<brelund::Serial>();
    // build refers into the local copy of the table, so that copy has to live as long as build is
    // used.
    const auto& build = table.at("BL_MS");
    const json device = {{"type", "BL_MS"}, {"address", 12}};
    const json io = {{"id", "t"}, {"type", "meter_temperature"}, {"port", 0}};
    const std::string expected = build(device, io)->getTemplate().dump();
    const CacheEntry first = cachedByDeviceId("wb-msw2");
    ASSERT_NE(first, nullptr);

    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        auto& cache = brelund::detail::templateCacheStorage();
        for (int i = 0; i < 100; ++i) {
            cache.emplace("host text " + std::to_string(i), std::make_shared<brelund::TemplateCacheEntry>());
        }
        // A rehash invalidates iterators into the cache, so an iterator kept from the first build
        // could not be used to find the entry again.
        cache.rehash(1000);
    }
    const std::size_t grown = cacheSize();
    EXPECT_EQ(build(device, io)->getTemplate().dump(), expected);
    EXPECT_EQ(cachedByDeviceId("wb-msw2"), first);
    EXPECT_EQ(cacheSize(), grown);

    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        auto& cache = brelund::detail::templateCacheStorage();
        for (auto it = cache.begin(); it != cache.end();) {
            // Only this template's entry goes, matched by pointer; erase returns the next
            // iterator, which keeps the loop valid.
            it = it->second == first ? cache.erase(it) : std::next(it);
        }
    }
    EXPECT_EQ(build(device, io)->getTemplate().dump(), expected);
    const CacheEntry second = cachedByDeviceId("wb-msw2");
    ASSERT_NE(second, nullptr);
    // first is still held, so a new entry can't reuse its address and the inequality proves that
    // the text was parsed again.
    EXPECT_NE(second, first);
    EXPECT_EQ(cacheSize(), grown);

    {
        std::lock_guard<std::mutex> lock(brelund::detail::templateCacheMutex());
        brelund::detail::templateCacheStorage().clear();
    }
    EXPECT_EQ(build(device, io)->getTemplate().dump(), expected);
    EXPECT_NE(cachedByDeviceId("wb-msw2"), second);
    // The cache was empty before the last build, so the single entry is the one that build put
    // back.
    EXPECT_EQ(cacheSize(), 1u);
}
