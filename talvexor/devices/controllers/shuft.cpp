/*
 * Builds the alarm table once, during static initialization, from three named alarms and eight
 * ranges of error numbers.
 */
#include "talvexor/devices/controllers/shuft.h"

#include <utility>
#include <vector>

namespace brelund {

namespace {

// The general alarms, then E<n> -> 100 + n for the error numbers the controller has.
std::unordered_map<std::string, int> makeShuftErrors() {
    std::vector<std::pair<std::string, int>> rows{
        {"Non-critical alarm", 97}, {"Signal of an alarm", 98}, {"Critical alarm", 99}};
    // Both ends are inclusive, so {93, 93} is the single number 93.
    const std::pair<int, int> ranges[] = {{1, 33},  {35, 77},   {79, 83},   {89, 91},
                                          {93, 93}, {103, 104}, {114, 126}, {133, 141}};
    for (const auto& range : ranges) {
        for (int n = range.first; n <= range.second; ++n) {
            // Pads to two digits: 5 gives E05 and 105, 114 gives E114 and 214.
            rows.emplace_back(fmt::format("E{:02}", n), 100 + n);
        }
    }
    return std::unordered_map<std::string, int>(rows.begin(), rows.end());
}

}  // namespace

const std::unordered_map<std::string, int> shuft::m_errors = makeShuftErrors();

}  // namespace brelund
