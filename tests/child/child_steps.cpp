/*
 * Runs a small script given as command-line words, so that a test can tell a child process what to
 * do. run_command_line_steps reads a step name, finds it in the table or else asks
 * run_platform_step, and the step takes its own arguments from the same StepReader. That shared
 * position is what links the steps: each must take exactly its own words, or the next name is read
 * from the wrong place. Steps run from left to right, and an unknown name or a missing argument
 * throws after the earlier ones have taken effect.
 */
#include "tests/child/child_steps.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "history/history_file.h"
#include "tests/child/child_os.h"
#include "tests/support/history_entries.h"
#include "text/path_utf8.h"

namespace tolvane::test_child {

namespace {

namespace fs = std::filesystem;

// A position moving through the argument list. It refers to the caller's vector and hands out
// references into it, so that vector must outlive the reader and stay unchanged.
class StepReader {
public:
  StepReader(const std::vector<std::string>& args, std::size_t next) : args_(args), next_(next) {}

  bool done() const { return next_ >= args_.size(); }
  const std::string& word() { return take("a step"); }
  const std::string& take(const char* what) {
    if (done()) {
      throw std::invalid_argument(std::string("test child: missing ") + what);
    }
    return args_[next_++];
  }
  // stoull throws when the word does not start with a number, and stops at the first character
  // that is no digit: "12ab" counts as 12.
  unsigned long long number(const char* what) { return std::stoull(take(what)); }
  // Takes all that is left, so a step using it is the last one on the command line.
  std::vector<std::string> rest() {
    std::vector<std::string> out(args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
    next_ = args_.size();
    return out;
  }
  const std::vector<std::string>& args() const { return args_; }
  // Given out by reference so that a platform step can move the position past the words it takes.
  std::size_t& next() { return next_; }

private:
  const std::vector<std::string>& args_;
  std::size_t next_;
};

Stream stream_named(const std::string& name) {
  if (name == "out") {
    return Stream::out;
  }
  if (name == "err") {
    return Stream::err;
  }
  throw std::invalid_argument("test child: no stream " + name);
}

void print(std::string_view text) {
  write_stream(Stream::out, std::string(text) + "\n");
}

// Round 0 adds "0中" to standard output and "文0" to standard error; by round 7 the digits differ, 7
// and 0. Standard output is written whole before standard error, so a parent that reads only the
// latter can leave this blocked on a full pipe.
void numbered(unsigned long long rounds) {
  std::string out;
  std::string err;
  for (unsigned long long i = 0; i < rounds; ++i) {
    out += static_cast<char>('0' + i % 10);
    out += "中";
    err += "文";
    err += static_cast<char>('0' + i % 7);
  }
  write_stream(Stream::out, out);
  write_stream(Stream::err, err);
}

// Saves one list after another until it is killed; says "saved" after the first.
[[noreturn]] void save_history_forever(const std::string& path, long writer) {
  for (long round = 0;; ++round) {
    history::save_history_file(path, testing_support::history_entry(writer, round));
    // Printed once the save has returned, so a parent that reads it knows that one complete save
    // came before any kill it sends.
    if (round == 0) {
      print("saved");
    }
  }
}

void wait_for(const std::string& path, unsigned long long ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The time is tested before the file, so a wait of 0 ms gives up without looking. A wait of 25
  // ms looks at about 0, 10 and 20.
  while (std::chrono::steady_clock::now() < deadline) {
    if (file_exists(path)) {
      print("saw go");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  print("gave up");
}

using Step = std::function<void(StepReader&)>;

const std::map<std::string, Step, std::less<>>& steps() {
  static const std::map<std::string, Step, std::less<>> table{
      {"args", [](StepReader& r) { print(nlohmann::json(r.rest()).dump()); }},
      {"out", [](StepReader& r) { write_stream(Stream::out, r.take("text")); }},
      {"err", [](StepReader& r) { write_stream(Stream::err, r.take("text")); }},
      {"out-hex", [](StepReader& r) { write_stream(Stream::out, from_hex(r.take("bytes"))); }},
      {"err-hex", [](StepReader& r) { write_stream(Stream::err, from_hex(r.take("bytes"))); }},
      {"numbered", [](StepReader& r) { numbered(r.number("rounds")); }},
      {"fill",
       [](StepReader& r) {
         const Stream stream = stream_named(r.take("stream"));
         const auto bytes = r.number("byte count");
         // "fill out 3 x" writes "xxx". An empty character word makes at(0) throw.
         write_stream(stream, std::string(bytes, r.take("character").at(0)));
       }},
      {"flood", [](StepReader& r) { flood(r.take("streams")); }},
      {"close", [](StepReader&) { close_output(); }},
      {"sleep",
       [](StepReader& r) {
         std::this_thread::sleep_for(std::chrono::milliseconds(r.number("milliseconds")));
       }},
      {"exit", [](StepReader& r) { std::_Exit(static_cast<int>(r.number("exit code"))); }},
      {"pidfile",
       [](StepReader& r) { write_file(r.take("path"), std::to_string(own_process_id())); }},
      {"grandchild",
       [](StepReader& r) {
         const std::string& path = r.take("path");
         // The first argument is the program itself, which the grandchild runs again. Both ids are
         // written after the start has succeeded, so the file never names a grandchild that failed
         // to start.
         const auto grandchild = start_sleeping_grandchild(r.args().front());
         write_file(path, std::to_string(own_process_id()) + " " + std::to_string(grandchild));
       }},
      {"touch", [](StepReader& r) { write_file(r.take("path"), ""); }},
      {"wait-for",
       [](StepReader& r) {
         // Taken in a statement of its own: C++ does not fix the order in which call arguments are
         // evaluated, so two reads inside one call could swap the path and the number.
         const std::string& path = r.take("path");
         wait_for(path, r.number("milliseconds"));
       }},
      {"stdin",
       [](StepReader&) { print("stdin: " + std::to_string(read_input().size()) + " bytes"); }},
      {"cwd", [](StepReader&) { print(text::utf8_from_path(fs::current_path())); }},
      {"env", [](StepReader& r) { print(environment(r.take("name")).value_or("(unset)")); }},
      {"isolation", [](StepReader& r) { print(isolation(r.number("parent id"))); }},
      {"save-history",
       [](StepReader& r) {
         const std::string& path = r.take("path");
         save_history_forever(path, static_cast<long>(r.number("writer")));
       }},
      {"holds",
       [](StepReader& r) {
         const auto number = r.number("descriptor");
         print(holds(number, r.take("path")));
       }},
  };
  return table;
}

} // namespace

std::string from_hex(std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time, so "e4b8ad" gives the three bytes of "中". A single digit left at
  // the end is not used.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Any word other than "out" or "err" floods both streams. write_stream returns quietly on a closed
// stream, so even that does not end the loop; the process has to be killed.
[[noreturn]] void flood(const std::string& which) {
  const std::string block(64 * 1024, 'x');
  for (;;) {
    if (which != "err") {
      write_stream(Stream::out, block);
    }
    if (which != "out") {
      write_stream(Stream::err, block);
    }
  }
}

void run_command_line_steps(const std::vector<std::string>& args, std::size_t first) {
  StepReader reader(args, first);
  while (!reader.done()) {
    const std::string& name = reader.word();
    // The table is asked first, so a platform step with the same name as one of its entries would
    // not be reached.
    if (const auto step = steps().find(name); step != steps().end()) {
      step->second(reader);
    } else if (!run_platform_step(name, args, reader.next())) {
      throw std::invalid_argument("test child: no step " + name);
    }
  }
}

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is handed over before the
  // next step runs. Binary mode keeps line ends as given.
  std::ofstream(text::path_from_utf8(path), std::ios::binary) << text;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be examined counts as not there, and
  // wait_for goes on trying.
  return fs::exists(text::path_from_utf8(path), ec);
}

} // namespace tolvane::test_child
