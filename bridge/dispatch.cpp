#include "bridge/dispatch.h"

#include <exception>
#include <stdexcept>

#include "bridge/api.h"

namespace tolvane::bridge {

namespace {

using Json = nlohmann::ordered_json;

class BadCall : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The page's arguments, checked by position.
class Args {
public:
  Args(std::string_view op, const Json& args) : op_(op), args_(args) {
    if (!args_.is_array()) {
      throw BadCall(std::string(op_) + ": arguments must be a list");
    }
  }

  void expect_at_most(std::size_t n) const {
    if (args_.size() > n) {
      throw BadCall(std::string(op_) + ": takes at most " + std::to_string(n) + " argument" +
                    (n == 1 ? "" : "s") + ", got " + std::to_string(args_.size()));
    }
  }

  bool has(std::size_t i) const { return i < args_.size(); }

  const Json& at(std::size_t i, const char* name) const {
    if (!has(i)) {
      throw BadCall(std::string(op_) + ": missing argument '" + name + "'");
    }
    return args_[i];
  }

  std::string string_at(std::size_t i, const char* name) const {
    const Json& v = at(i, name);
    if (!v.is_string()) {
      throw BadCall(std::string(op_) + ": argument '" + name + "' must be a string");
    }
    return v.get<std::string>();
  }

private:
  std::string_view op_;
  const Json& args_;
};

} // namespace

bool truth_value(const Json& v) {
  switch (v.type()) {
  case Json::value_t::null:
    return false;
  case Json::value_t::boolean:
    return v.get<bool>();
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
  case Json::value_t::number_float:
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

namespace {

Json start_result_json(const StartResult& r) {
  Json out = Json::object();
  out["ok"] = r.ok;
  out["msg"] = r.msg;
  return out;
}

void run(Api& api, std::string_view op, const Json& raw, const Reply& reply) {
  const Args args(op, raw);
  const auto done = [&reply](Json value) { reply(Outcome{true, std::move(value), {}}); };
  if (op == "download") {
    args.expect_at_most(3);
    const std::string url = args.string_at(0, "url");
    const bool audio = truth_value(args.at(1, "audio"));
    const std::string outdir = args.string_at(2, "outdir");
    done(start_result_json(api.download(url, audio, outdir)));
  } else if (op == "pickFolder") {
    args.expect_at_most(0);
    // The chooser answers later, on the main loop.
    api.pickFolder([reply](std::string folder) { reply(Outcome{true, Json(std::move(folder)), {}}); });
  } else if (op == "openFolder") {
    args.expect_at_most(1);
    // An omitted path, or null, means the default folder.
    const bool given = args.has(0) && !args.at(0, "path").is_null();
    api.openFolder(given ? args.string_at(0, "path") : std::string());
    done(nullptr);
  } else if (op == "openFile") {
    args.expect_at_most(1);
    api.openFile(args.string_at(0, "path"));
    done(nullptr);
  } else if (op == "saveHistory") {
    args.expect_at_most(1);
    api.saveHistory(args.at(0, "items"));
    done(nullptr);
  } else if (op == "loadHistory") {
    args.expect_at_most(0);
    done(api.loadHistory());
  } else {
    throw BadCall("unknown operation: " + std::string(op));
  }
}

} // namespace

void dispatch(Api& api, std::string_view op, const nlohmann::ordered_json& args, Reply reply) {
  try {
    run(api, op, args, reply);
  } catch (const std::exception& e) {
    reply(Outcome{false, nullptr, e.what()});
  } catch (...) {
    reply(Outcome{false, nullptr, std::string(op) + ": failed"});
  }
}

} // namespace tolvane::bridge
