// The page's arguments to one operation, checked by position, and the page's sense of truth.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::bridge {

// A call the page got wrong; its message says how, and rejects the page's Promise.
class BadCall : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class CallArgs {
public:
  // Throws BadCall unless args is a list.
  CallArgs(std::string_view op, const nlohmann::ordered_json& args);

  void expect_at_most(std::size_t n) const;
  bool has(std::size_t i) const { return i < args_.size(); }
  const nlohmann::ordered_json& at(std::size_t i, const char* name) const;
  std::string string_at(std::size_t i, const char* name) const;
  // A whole number, written as one (3 or 3.0); throws BadCall otherwise.
  long long whole_number_at(std::size_t i, const char* name) const;

private:
  std::string_view op_;
  const nlohmann::ordered_json& args_;
};

// Truth value as the page means it: false, 0, "", null, [] and {} are false, the rest true.
bool truth_value(const nlohmann::ordered_json& value);

} // namespace tolvane::bridge
