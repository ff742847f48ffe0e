/*
 * Builds the status line that names the sources still starting, using a singular or plural verb to
 * match their count.
 */
#include "controller/arming_status.hpp"

#include "controller/source_status.hpp"
#include "text/join.hpp"

namespace kestrune {

std::string starting_status_text(const std::vector<SourceSpec>& starting) {
    if (starting.empty())
        return {};
    std::vector<std::string> names;
    for (const SourceSpec& spec : starting)
        names.push_back(source_label(spec));
    return join_list(names) + (starting.size() == 1 ? " is" : " are") + " starting...";
}

}  // namespace kestrune
