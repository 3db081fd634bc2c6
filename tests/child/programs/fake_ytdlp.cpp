// A stand-in for yt-dlp that records how it was called and replays a scripted run. The test copies
// it into a folder of its own, beside a scenario.json:
//
//   {
//     "record": "<path>/calls.jsonl",          every call appends its arguments as one JSON list
//     "probe":    {"steps": [...], "exit": 0},  used when the arguments hold "--skip-download"
//     "danmaku":  {"steps": [...], "exit": 0},  used when they hold "--skip-download" and
//                                               "--write-subs" (the danmaku's own run)
//     "version":  {"steps": [...], "exit": 0},  used when the arguments are just "--version" (the
//                                               program's health check); by default it prints
//                                               2099.01.01. These calls go to "record" +
//                                               ".version" instead, so that "record" holds the
//                                               downloads.
//     "download": {"steps": [...], "exit": 0}   used otherwise. A download that asks for its item's
//                                              line ("--print video:PREFIX%(...)...") replays the
//                                              "probe" first, as yt-dlp names the item before it
//                                              downloads: a probe that succeeds has each line of
//                                              its standard output printed after PREFIX; one that
//                                              fails is replayed as it is and ends the run with
//                                              its exit status. A download with
//                                              "names": false replays no probe: a yt-dlp that
//                                              resolved a list's items names none of them.
//     "by_address": {"KEY": {"probe": ..., "download": ...}, ...}
//                                              the runs for calls whose last argument (the
//                                              address) contains KEY, in place of the two above
//     "by_part": {"N": {"probe": ..., "download": ...}, ...}
//                                              the runs for calls that take item N alone
//                                              ("--playlist-items N"), before by_address
//   }
//
// Steps, in order:
//   {"out": "text"} / {"err": "text"}          write UTF-8 text (no line break added)
//   {"listing": ["甲", "乙", ...]}              write a flat listing as the program's probe asks
//                                              for it: one line per item, numbered from 1, its
//                                              duration 60 s, no resolution, the title as JSON
//   {"out_hex": "ff0a"} / {"err_hex": "..."}   write raw bytes
//   {"sleep": seconds}
//   {"create": "name", "size": bytes, "age": seconds}
//                                              a file in the output folder, its modification
//                                              time `age` seconds in the past (default 0)
//   {"create": "name", "text": "UTF-8 text"}   a file in the output folder holding the text
//   {"create_hex": "6100ff", "size": bytes}    the same, for a name given as its bytes
//   {"symlink": "name", "target": "path"}      a link in the output folder
//   {"fetch": "name", "size": bytes}           as yt-dlp fetches a file that it never overwrites:
//                                              when one of that name is there it says the file
//                                              "has already been downloaded"; otherwise it names
//                                              the destination, creates the file and says 100%
//   {"remove_folder": true}                    remove the output folder and all in it
//   {"close": true}                            close standard output and standard error
//   {"pidfile": "path"}                        write this process's id
//   {"wait_file": "path"}                      wait until the file exists (at most 120 s)
//   {"flood": "out" | "err" | "both"}          write without end
//   {"moved": "name"}                          what yt-dlp prints once the file of that name is in
//                                              its place, when the call asks for it ("--print
//                                              after_move:PREFIX%(filepath)j"): PREFIX and the
//                                              path in the output folder as a JSON string;
//                                              nothing when the call does not ask
//
// In every text, "{dir}" stands for the output folder: the "-o" argument up to its last path
// separator; "{dir}/" for the folder and the system's separator, as yt-dlp writes a path in it.
// "{file}" stands for the rest of the "-o" argument, the file's name, with the run's "fields"
// ({"title": "甲", "playlist_index": 1, ...}) put in as yt-dlp does for "%(name)s" and
// "%(name)02d".
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/program_paths.h"
#include "tests/child/child_os.h"
#include "tests/child/child_steps.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane::test_child {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The literal text a part of yt-dlp's output template stands for: "%%" is one "%". (The folder
// part holds no fields.)
std::string template_text(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    out += part[i];
    if (part[i] == '%' && i + 1 < part.size() && part[i + 1] == '%') {
      ++i;
    }
  }
  return out;
}

std::string output_folder(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-o") {
      const std::string& out = args[i + 1];
      const auto end = out.find_last_of(path_separators());
      return end == std::string::npos ? "." : template_text(out.substr(0, end));
    }
  }
  return ".";
}

// The file name part of the "-o" argument, its fields filled in.
std::string output_file(const std::vector<std::string>& args, const json& fields) {
  std::string name;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-o") {
      const std::string& out = args[i + 1];
      const auto end = out.find_last_of(path_separators());
      name = end == std::string::npos ? out : out.substr(end + 1);
    }
  }
  std::string filled;
  for (std::size_t at = 0; at < name.size();) {
    const auto open = name.find("%(", at);
    const auto close = open == std::string::npos ? open : name.find(')', open);
    if (close == std::string::npos || close + 1 >= name.size()) {
      filled += name.substr(at);
      break;
    }
    filled += name.substr(at, open - at);
    const std::string key = name.substr(open + 2, close - open - 2);
    const json value = fields.value(key, json("NA"));
    const auto kind = name.find_first_of("sd", close + 1);
    if (kind == std::string::npos) {
      filled += name.substr(open);
      break;
    }
    const std::string flags = name.substr(close + 1, kind - close - 1); // "02" in "%(n)02d"
    if (name[kind] == 'd' && value.is_number_integer()) {
      std::string digits = std::to_string(value.get<long long>());
      const std::size_t width = flags.empty() ? 0 : std::stoul(flags);
      filled += std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
    } else {
      filled += value.is_string() ? value.get<std::string>() : value.dump();
    }
    at = kind + 1;
  }
  return filled;
}

std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A flat listing's lines, as the program's probe asks for them: index, duration, resolution, title.
std::string listing_lines(const json& titles) {
  std::string lines;
  int n = 0;
  for (const auto& title : titles) {
    lines += std::to_string(++n) + "|60|NA|" + title.dump() + "\n";
  }
  return lines;
}

class Replay {
public:
  Replay(std::string folder, std::string file, std::optional<std::string> moved_prefix)
      : folder_(std::move(folder)), file_(std::move(file)), moved_prefix_(std::move(moved_prefix)) {
  }

  void step(const json& s) {
    if (s.contains("out")) {
      write_stream(Stream::out, fill(s["out"]));
    } else if (s.contains("listing")) {
      write_stream(Stream::out, listing_lines(s["listing"]));
    } else if (s.contains("err")) {
      write_stream(Stream::err, fill(s["err"]));
    } else if (s.contains("out_hex")) {
      write_stream(Stream::out, from_hex(s["out_hex"].get<std::string>()));
    } else if (s.contains("err_hex")) {
      write_stream(Stream::err, from_hex(s["err_hex"].get<std::string>()));
    } else if (s.contains("sleep")) {
      std::this_thread::sleep_for(std::chrono::duration<double>(s["sleep"].get<double>()));
    } else if (s.contains("create") && s.contains("text")) {
      std::ofstream(in_folder(fill(s["create"])), std::ios::binary) << s["text"].get<std::string>();
    } else if (s.contains("create")) {
      create(fill(s["create"]), s.value("size", std::uintmax_t{0}), s.value("age", 0.0));
    } else if (s.contains("create_hex")) {
      create(from_hex(s["create_hex"].get<std::string>()), s.value("size", std::uintmax_t{0}), 0.0);
    } else if (s.contains("fetch")) {
      const std::string name = fill(s["fetch"]);
      const std::string path = folder_ + static_cast<char>(fs::path::preferred_separator) + name;
      if (fs::exists(in_folder(name))) {
        write_stream(Stream::out, "[download] " + path + " has already been downloaded\n");
      } else {
        write_stream(Stream::out, "[download] Destination: " + path + "\n");
        create(name, s.value("size", std::uintmax_t{0}), 0.0);
        write_stream(Stream::out, "[download] 100% of 1.00MiB in 00:00:01\n");
      }
    } else if (s.contains("symlink")) {
      fs::create_symlink(text::path_from_utf8(fill(s["target"])), in_folder(fill(s["symlink"])));
    } else if (s.contains("remove_folder")) {
      fs::remove_all(text::path_from_utf8(folder_));
    } else if (s.contains("close")) {
      close_output();
    } else if (s.contains("pidfile")) {
      write_file(fill(s["pidfile"]), std::to_string(own_process_id()));
    } else if (s.contains("wait_file")) {
      const fs::path path = text::path_from_utf8(fill(s["wait_file"]));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (s.contains("flood")) {
      flood(s["flood"]);
    } else if (s.contains("moved")) {
      if (moved_prefix_) {
        const std::string path =
            folder_ + static_cast<char>(fs::path::preferred_separator) + fill(s["moved"]);
        write_stream(Stream::out, *moved_prefix_ + json(path).dump() + "\n");
      }
    }
  }

private:
  std::string fill(const json& text) const {
    const std::string in_folder = folder_ + static_cast<char>(fs::path::preferred_separator);
    return replace_all(replace_all(replace_all(text, "{dir}/", in_folder), "{dir}", folder_),
                       "{file}", file_);
  }
  fs::path in_folder(const std::string& name) const {
    return text::path_from_utf8(folder_) / text::path_from_utf8(name);
  }

  void create(const std::string& name, std::uintmax_t size, double age) const {
    const fs::path path = in_folder(name);
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
    const auto age_span = std::chrono::duration_cast<fs::file_time_type::duration>(
        std::chrono::duration<double>(age));
    fs::last_write_time(path, fs::file_time_type::clock::now() - age_span);
  }

  std::string folder_;
  std::string file_;
  std::optional<std::string> moved_prefix_;
};

json read_scenario() {
  const fs::path path = text::path_from_utf8(config::program_folder()) / "scenario.json";
  std::ifstream in(path, std::ios::binary);
  return json::parse(in);
}

void record(const std::string& path, const std::vector<std::string>& args) {
  std::ofstream out(text::path_from_utf8(path), std::ios::binary | std::ios::app);
  // A folder's name need not be UTF-8: it is noted escaped, as the program's own files hold it.
  json noted = json::array();
  for (auto it = args.begin() + 1; it != args.end(); ++it) {
    noted.push_back(text::escape_name_bytes(*it));
  }
  out << noted.dump() << "\n";
}

bool asks_version(const std::vector<std::string>& args) {
  return args.size() == 2 && args[1] == "--version";
}

json version_run(const json& scenario) {
  if (scenario.contains("version")) {
    return scenario["version"];
  }
  return json{{"steps", json::array({json{{"out", "2099.01.01\n"}}})}, {"exit", 0}};
}

bool holds(const std::vector<std::string>& args, std::string_view wanted) {
  for (const auto& arg : args) {
    if (arg == wanted) {
      return true;
    }
  }
  return false;
}

// The text before the first field of what a download asks to print at that time ("--print
// video:..."), or nothing when it asks for none.
std::optional<std::string> print_prefix(const std::vector<std::string>& args,
                                        const std::string& when) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--print" && args[i + 1].starts_with(when + ":")) {
      const std::string tmpl = args[i + 1].substr(when.size() + 1);
      return tmpl.substr(0, tmpl.find("%("));
    }
  }
  return std::nullopt;
}

std::optional<std::string> item_prefix(const std::vector<std::string>& args) {
  return print_prefix(args, "video");
}

// The probe's steps as the download's own run prints them: every line of standard output after
// the prefix.
// Each line after the prefix, and ended, as yt-dlp ends every line it prints.
std::string prefixed_lines(const std::string& out, const std::string& prefix) {
  std::string printed;
  for (std::size_t at = 0; at < out.size();) {
    const auto lf = out.find('\n', at);
    const auto end = lf == std::string::npos ? out.size() : lf + 1;
    printed += prefix + out.substr(at, end - at);
    at = end;
  }
  if (!printed.empty() && printed.back() != '\n') {
    printed += '\n';
  }
  return printed;
}

std::string to_hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

json printed_steps(const json& probe, const std::string& prefix) {
  json steps = json::array();
  for (json step : probe.value("steps", json::array())) {
    if (step.contains("listing")) {
      step = json{{"out", prefixed_lines(listing_lines(step["listing"]), prefix)}};
    } else if (step.contains("out")) {
      step["out"] = prefixed_lines(step["out"], prefix);
    } else if (step.contains("out_hex")) {
      step["out_hex"] =
          to_hex(prefixed_lines(from_hex(step["out_hex"].get<std::string>()), prefix));
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Which of the scenario's runs a call is.
const char* run_name(const std::vector<std::string>& args) {
  if (!holds(args, "--skip-download")) {
    return "download";
  }
  return holds(args, "--write-subs") ? "danmaku" : "probe";
}

// The item a call takes alone ("--playlist-items N"), or "".
std::string part_of(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--playlist-items") {
      return args[i + 1];
    }
  }
  return "";
}

// The scenario's runs for this item or this address, when it names some.
const json& runs_for(const json& scenario, const std::vector<std::string>& args) {
  if (const std::string part = part_of(args);
      !part.empty() && scenario.contains("by_part") && scenario["by_part"].contains(part)) {
    return scenario["by_part"][part];
  }
  if (scenario.contains("by_address") && args.size() > 1) {
    for (const auto& [key, runs] : scenario["by_address"].items()) {
      if (args.back().find(key) != std::string::npos) {
        return runs;
      }
    }
  }
  return scenario;
}

} // namespace

int program_main(const std::vector<std::string>& args) {
  try {
    const json scenario = read_scenario();
    if (asks_version(args)) {
      record(scenario["record"].get<std::string>() + ".version", args);
    } else {
      record(scenario["record"], args);
    }
    json run = asks_version(args) ? version_run(scenario)
                                  : runs_for(scenario, args).value(run_name(args), json::object());
    if (run.is_null()) {
      run = json::object(); // a run the scenario leaves out ends at once
    }
    Replay replay(output_folder(args), output_file(args, run.value("fields", json::object())),
                  print_prefix(args, "after_move"));
    if (const auto prefix = item_prefix(args);
        prefix && !asks_version(args) && run.value("names", true)) {
      const json probe = runs_for(scenario, args).value("probe", json::object());
      const int status = probe.value("exit", 0);
      for (const auto& step :
           status == 0 ? printed_steps(probe, *prefix) : probe.value("steps", json::array())) {
        replay.step(step);
      }
      if (status != 0) {
        std::_Exit(status);
      }
    }
    for (const auto& step : run.value("steps", json::array())) {
      replay.step(step);
    }
    std::_Exit(run.value("exit", 0));
  } catch (const std::exception& e) {
    write_stream(Stream::err, std::string("fake yt-dlp: ") + e.what() + "\n");
    return 100;
  }
}

} // namespace tolvane::test_child
