// The change texts listed under one signature: each once, in the order
// found, the first few in full and the rest counted.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hoststandin::pdf {

// The change texts of one signature, each once, in order.
class ChangeList {
public:
    // Changes listed per signature; more are counted.
    static constexpr std::size_t shown = 20;

    void add(const std::string& change)
    {
        if (seen_.insert(change).second)
            changes_.push_back(change);
    }
    std::vector<std::string> take()
    {
        if (changes_.size() > shown) {
            const std::size_t more = changes_.size() - shown;
            changes_.resize(shown);
            changes_.push_back("and " + std::to_string(more) + " more change" + (more == 1 ? "" : "s"));
        }
        return std::move(changes_);
    }

private:
    std::vector<std::string> changes_;
    std::set<std::string> seen_;
};

} // namespace hoststandin::pdf
