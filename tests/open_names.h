// What the test build's fault layers have open, by handle, so that their records name it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace faults {

template <typename Handle>
class OpenNames {
 public:
  OpenNames(Handle output, Handle error) : output_(output), error_(error) {}

  void add(Handle handle, std::string name) { open_.emplace_back(handle, std::move(name)); }
  void forget(Handle handle) {
    std::erase_if(open_, [handle](const auto& entry) { return entry.first == handle; });
  }
  /// "standard output", "standard error", the name it was opened by, or "?".
  std::string of(Handle handle) const {
    if (handle == output_) {
      return "standard output";
    }
    if (handle == error_) {
      return "standard error";
    }
    for (const auto& [open, name] : open_) {
      if (open == handle) {
        return name;
      }
    }
    return "?";
  }

 private:
  Handle output_;
  Handle error_;
  std::vector<std::pair<Handle, std::string>> open_;
};

}  // namespace faults
