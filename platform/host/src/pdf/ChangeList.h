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
        if (!seen_.insert(change).second)
            return;
        if (changes_.size() < shown)
            changes_.push_back(change);
        else
            ++more_;
    }
    // The changes of `other` after these: those it lists, then those it counted.
    void addAll(const ChangeList& other)
    {
        for (const auto& change : other.changes_)
            add(change);
        more_ += other.more_;
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> taken = std::move(changes_);
        if (more_ != 0)
            taken.push_back("and " + std::to_string(more_) + " more change" + (more_ == 1 ? "" : "s"));
        changes_.clear();
        seen_.clear();
        more_ = 0;
        return taken;
    }

private:
    std::vector<std::string> changes_;
    std::set<std::string> seen_;
    std::size_t more_ = 0;  // changes past the first `shown`, counted
};

} // namespace hoststandin::pdf
