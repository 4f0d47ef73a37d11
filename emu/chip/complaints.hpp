#pragma once
// What a model saw the image do that silicon would not take well (a converter clocked beyond
// its limit, too few flash wait states): recorded once each, printed with the run's results.
#include <set>
#include <string>

namespace emu {

class complaints {
  public:
    void add(const std::string& what) { seen_.insert(what); }
    const std::set<std::string>& all() const { return seen_; }

  private:
    std::set<std::string> seen_;
};

}  // namespace emu
