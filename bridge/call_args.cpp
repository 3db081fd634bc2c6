/*
 * Wraps one operation's JSON argument list and turns positions into typed values. The constructor
 * settles that the list is an array, so later reads can index it; the typed readers go through at,
 * which rejects a missing position before they look at the type. Failures are thrown as BadCall
 * naming the operation, which dispatch turns into the error reply.
 */
#include "bridge/call_args.h"

#include <cmath>

#include "text/name_bytes.h"

namespace tolvane::bridge {

using Json = nlohmann::ordered_json;

// Both op and args are kept by reference, not copied, so they must outlive this object.
CallArgs::CallArgs(std::string_view op, const Json& args) : op_(op), args_(args) {
  if (!args_.is_array()) {
    throw BadCall(std::string(op_) + ": arguments must be a list");
  }
}

void CallArgs::expect_at_most(std::size_t n) const {
  if (args_.size() > n) {
    throw BadCall(std::string(op_) + ": takes at most " + std::to_string(n) + " argument" +
                  (n == 1 ? "" : "s") + ", got " + std::to_string(args_.size()));
  }
}

// An explicit null counts as present: it passes here and fails later in string_at as a wrong type.
const Json& CallArgs::at(std::size_t i, const char* name) const {
  if (!has(i)) {
    throw BadCall(std::string(op_) + ": missing argument '" + name + "'");
  }
  return args_[i];
}

std::string CallArgs::string_at(std::size_t i, const char* name) const {
  const Json& v = at(i, name);
  if (!v.is_string()) {
    throw BadCall(std::string(op_) + ": argument '" + name + "' must be a string");
  }
  // Names on disk that are not UTF-8 reach the page escaped; here they are bytes again.
  return text::unescape_name_bytes(v.get_ref<const std::string&>());
}

long long CallArgs::whole_number_at(std::size_t i, const char* name) const {
  const Json& v = at(i, name);
  if (v.is_number_integer()) {
    return v.get<long long>();
  }
  // The page's numbers are doubles: 3.0 is the whole number 3, within the range it holds exactly.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2.5 fails the first test, infinity the second and NaN both, so the cast only sees values
    // that fit a long long.
    if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
      return static_cast<long long>(d);
    }
  }
  throw BadCall(std::string(op_) + ": argument '" + name + "' must be a whole number");
}

bool truth_value(const Json& v) {
  switch (v.type()) {
  case Json::value_t::null:
    return false;
  case Json::value_t::boolean:
    return v.get<bool>();
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
  case Json::value_t::number_float:
    // -0.0 counts as false, NaN as true.
    return v.get<double>() != 0.0;
  case Json::value_t::string:
    return !v.get_ref<const std::string&>().empty();
  case Json::value_t::array:
  case Json::value_t::object:
    return !v.empty();
  default:
    return false;
  }
}

} // namespace tolvane::bridge
