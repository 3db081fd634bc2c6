// history.json: its exact text form, what loads and what does not, and that no save -- failed,
// concurrent or killed halfway -- ever leaves a file that does not hold one complete list.
#include "history/history_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace tolvane::history;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string golden(const std::string& name) {
  return read_bytes(fs::path(TOLVANE_FIXTURES_DIR) / "history" / name);
}

std::string with_line_end(std::string text, std::string_view line_end) {
  std::string out;
  for (char c : text)
    c == '\n' ? out.append(line_end) : out.append(1, c);
  return out;
}

class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-history-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path history() const { return path_ / "history.json"; }

private:
  fs::path path_;
};

std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos)
      names.push_back(entry.path().filename().string());
  return names;
}

// Every name under folder with its content ("<folder>" for folders): equal snapshots mean that
// nothing was created, removed or changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    all[fs::relative(entry.path(), folder).string()] =
        entry.is_directory() ? "<folder>" : read_bytes(entry.path());
  return all;
}

// A list holding a list ... levels deep, as text and as a value.
std::string nested_text(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

Json nested_value(int levels) {
  Json value = Json::array();
  for (int i = 1; i < levels; ++i)
    value = Json::array({std::move(value)});
  return value;
}

// ---- The text form ----------------------------------------------------------------------------

struct FormatCase {
  std::string name;
  std::string input; // compact JSON, as the page would send it
  std::string golden_file;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(HistoryFormat, WritesTheGoldenTextAndReadsItBack) {
  const FormatCase& c = GetParam();
  const Json value = Json::parse(c.input);
  const std::string expected = golden(c.golden_file);
  ASSERT_FALSE(expected.empty()) << c.golden_file;

  EXPECT_EQ(write_history_text(value, "\n"), expected);
  EXPECT_EQ(write_history_text(value, "\r\n"), with_line_end(expected, "\r\n"));

  const auto back = parse_history_text(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, value); // ordered: member order counts
}

INSTANTIATE_TEST_SUITE_P(
    Golden, HistoryFormat,
    testing::Values(
        FormatCase{"example_record", R"([{"file":"a.mp4","size":"1.0 MB"}])",
                   "example_record.json"},
        FormatCase{"empty_list", "[]", "empty_list.json"},
        FormatCase{"empty_object", "{}", "empty_object.json"},
        FormatCase{"nested", R"({"list":[1,[2,[]],{}],"object":{"a":{"b":{}},"c":[]}})",
                   "nested.json"},
        FormatCase{"chinese",
                   R"([{"file":"测试视频【官方】🎬.mp4","folder":"D:\\下载\\视频",)"
                   R"("note":"替换字符\ufffd\u00b7\u2026"}])",
                   "chinese.json"},
        FormatCase{"quotes_backslashes", R"(["say \"hi\"","C:\\dir\\","\\\"","/a/b"])",
                   "quotes_backslashes.json"},
        FormatCase{"control_characters",
                   R"(["\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u0009\u000a)"
                   R"(\u000b\u000c\u000d\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016)"
                   R"(\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f\u007f",)"
                   R"({"key\u0001\n":"tab\there"}])",
                   "control_characters.json"},
        FormatCase{"integers",
                   "[0,7,-1,9223372036854775807,-9223372036854775808,18446744073709551615,"
                   "3.0,-0.0,-42.0,1e20,9007199254740993]",
                   "integers.json"},
        FormatCase{"fractions",
                   "[0.1,-2.5,0.30000000000000004,0.0001,0.00001,1.5e-7,4503599627370495.5,"
                   "1e21,1e300,-1.7976931348623157e308,5e-324]",
                   "fractions.json"},
        FormatCase{"literals", R"([true,false,null,{"yes":true,"no":false,"none":null}])",
                   "literals.json"},
        FormatCase{"member_order", R"({"zeta":1,"alpha":{"z":[],"a":"x"},"mid":2})",
                   "member_order.json"}),
    [](const auto& info) { return info.param.name; });

// Text that would not load again is refused rather than written.
struct UnwritableCase {
  std::string name;
  Json value;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryUnwritable : public testing::TestWithParam<UnwritableCase> {};

TEST_P(HistoryUnwritable, IsRefused) {
  EXPECT_THROW(write_history_text(GetParam().value), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HistoryUnwritable,
    testing::Values(UnwritableCase{"latin1_value", Json::array({"caf\xE9"})},
                    UnwritableCase{"latin1_key", Json::object({{"caf\xE9", 1}})},
                    UnwritableCase{"cut_sequence_at_end", Json::array({"ab\xE6\xB5"})},
                    UnwritableCase{"overlong_slash", Json::array({"\xC0\xAF"})},
                    UnwritableCase{"encoded_surrogate", Json::array({"\xED\xA0\x80"})},
                    UnwritableCase{"binary", Json::array({Json::binary({1, 2, 3})})},
                    UnwritableCase{"nested_too_deeply", nested_value(max_nesting + 1)}),
    [](const auto& info) { return info.param.name; });

// ---- Loading ----------------------------------------------------------------------------------

struct LoadCase {
  std::string name;
  // Lays out the folder and returns the history path to load.
  std::function<fs::path(const TempFolder&)> prepare;
  std::string expected; // JSON text of the value the page gets
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

std::function<fs::path(const TempFolder&)> file_holding(std::string bytes) {
  return [bytes](const TempFolder& t) {
    write_bytes(t.history(), bytes);
    return t.history();
  };
}

class HistoryLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(HistoryLoad, GivesTheFilesValueOrAnEmptyList) {
  TempFolder folder;
  const fs::path path = GetParam().prepare(folder);
  const Json loaded = load_history_file(path.string());
  const Json expected = Json::parse(GetParam().expected);
  EXPECT_EQ(loaded, expected);
  EXPECT_EQ(loaded.type(), expected.type());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLoad,
    testing::Values(LoadCase{"no_file", [](const TempFolder& t) { return t.history(); }, "[]"},
                    LoadCase{"empty_file", file_holding(""), "[]"},
                    LoadCase{"byte_order_mark", file_holding("\xEF\xBB\xBF[1]"), "[]"},
                    LoadCase{"utf16_with_byte_order_mark",
                             file_holding(std::string("\xFF\xFE[\0001\0]\0", 8)), "[]"},
                    LoadCase{"invalid_json", file_holding("[1,"), "[]"},
                    LoadCase{"trailing_garbage", file_holding("[1] x"), "[]"},
                    LoadCase{"two_values", file_holding("[1][2]"), "[]"},
                    LoadCase{"comment", file_holding("// list\n[1]"), "[]"},
                    LoadCase{"latin1_text", file_holding("[\"caf\xE9\"]"), "[]"},
                    LoadCase{"overlong_utf8", file_holding("[\"\xC0\xAF\"]"), "[]"},
                    LoadCase{"encoded_surrogate", file_holding("[\"\xED\xA0\x80\"]"), "[]"},
                    LoadCase{"nested_too_deeply", file_holding(nested_text(100000)), "[]"},
                    LoadCase{"nested_as_deeply_as_allowed", file_holding(nested_text(max_nesting)),
                             nested_text(max_nesting)},
                    LoadCase{"brackets_inside_strings_do_not_count",
                             file_holding("[\"" + nested_text(2000) + "\\\"[\"]"),
                             "[\"" + nested_text(2000) + "\\\"[\"]"},
                    LoadCase{"single_object", file_holding(R"({"b": 1, "a": [true]})"),
                             R"({"b": 1, "a": [true]})"},
                    LoadCase{"single_string", file_holding(R"("x")"), R"("x")"},
                    LoadCase{"windows_line_ends",
                             file_holding("[\r\n {\r\n  \"f\": \"\xE8\xA7\x86.mp4\"\r\n }\r\n]"),
                             R"([{"f": "视.mp4"}])"},
                    LoadCase{"folder_in_place",
                             [](const TempFolder& t) {
                               fs::create_directory(t.history());
                               return t.history();
                             },
                             "[]"},
                    LoadCase{"parent_is_a_file",
                             [](const TempFolder& t) {
                               write_bytes(t.path() / "plain", "[1]");
                               return t.path() / "plain" / "history.json";
                             },
                             "[]"}),
    [](const auto& info) { return info.param.name; });

// ---- Saving -----------------------------------------------------------------------------------

const Json example_items = Json::parse(R"([{"file":"a.mp4","size":"1.0 MB"}])");

struct ReplaceCase {
  std::string name;
  std::optional<std::string> old_bytes; // nothing: no file yet
  std::optional<fs::perms> old_mode;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class HistorySaveReplaces : public testing::TestWithParam<ReplaceCase> {};

TEST_P(HistorySaveReplaces, WhateverWasThere) {
  const ReplaceCase& c = GetParam();
  TempFolder folder;
  if (c.old_bytes)
    write_bytes(folder.history(), *c.old_bytes);
  if (c.old_mode)
    fs::permissions(folder.history(), *c.old_mode);

  save_history_file(folder.history().string(), example_items);

  EXPECT_EQ(read_bytes(folder.history()), golden("example_record.json"));
  EXPECT_EQ(load_history_file(folder.history().string()), example_items);
  EXPECT_TRUE(temporaries(folder.path()).empty());
  if (c.old_mode) {
    EXPECT_EQ(fs::status(folder.history()).permissions(), *c.old_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistorySaveReplaces,
    testing::Values(ReplaceCase{"no_file", std::nullopt, std::nullopt},
                    ReplaceCase{"byte_order_mark", "\xEF\xBB\xBF[1]", std::nullopt},
                    ReplaceCase{"invalid_json", "[1,", std::nullopt},
                    ReplaceCase{"longer_old_list", std::string(10000, ' ') + "[1]", std::nullopt},
                    ReplaceCase{"keeps_permissions", "[]",
                                fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read}),
    [](const auto& info) { return info.param.name; });

// Runs fn in a child process whose files may not grow beyond limit bytes; gives the exit code.
int in_child_with_file_size_limit(rlim_t limit, const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN); // so that the write fails with EFBIG instead of killing us
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct FailedSaveCase {
  std::string name;
  std::function<fs::path(const TempFolder&)> prepare; // returns the history path
  Json items;
  bool disk_full; // the write itself fails halfway
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryFailedSave : public testing::TestWithParam<FailedSaveCase> {};

TEST_P(HistoryFailedSave, LeavesEverythingAsItWas) {
  const FailedSaveCase& c = GetParam();
  TempFolder folder;
  const fs::path path = c.prepare(folder);
  const auto before = snapshot(folder.path());

  const auto save = [&] {
    try {
      save_history_file(path.string(), c.items);
      return 0;
    } catch (const std::system_error&) {
      return 1;
    } catch (const std::invalid_argument&) {
      return 2;
    }
  };
  const int outcome = c.disk_full ? in_child_with_file_size_limit(16 * 1024, save) : save();

  EXPECT_NE(outcome, 0) << "the save was expected to fail";
  EXPECT_EQ(snapshot(folder.path()), before);
}

std::function<fs::path(const TempFolder&)> old_history_file() {
  return file_holding(R"(["old"])");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFailedSave,
    testing::Values(FailedSaveCase{"history_path_is_a_folder",
                                   [](const TempFolder& t) {
                                     fs::create_directory(t.history());
                                     write_bytes(t.history() / "inside", "x");
                                     return t.history();
                                   },
                                   example_items, false},
                    FailedSaveCase{"parent_is_a_file",
                                   [](const TempFolder& t) {
                                     write_bytes(t.path() / "plain", "keep");
                                     return t.path() / "plain" / "history.json";
                                   },
                                   example_items, false},
                    FailedSaveCase{"text_not_utf8", old_history_file(), Json::array({"caf\xE9"}),
                                   false},
                    FailedSaveCase{"disk_full_while_writing", old_history_file(),
                                   Json::array({std::string(256 * 1024, 'x')}), true}),
    [](const auto& info) { return info.param.name; });

// ---- Saves that meet: threads and kills ---------------------------------------------------------

// One complete list per (writer, round), of a size that differs from its neighbours so that a
// cut or a mix of two lists cannot pass for a whole one.
std::string padding(long writer, long round) {
  std::string pad;
  const long characters = 50 + (writer * 7919 + round * 104729) % 3000;
  for (long i = 0; i < characters; ++i)
    pad += "字";
  return pad;
}

Json entry(long writer, long round) {
  return Json::array({Json::object(
      {{"writer", writer}, {"round", round}, {"pad", padding(writer, round)}, {"end", "…"}})});
}

// The (writer, round) of a complete entry, or nothing.
std::optional<std::pair<long, long>> complete_entry(const std::optional<Json>& value) {
  if (!value || !value->is_array() || value->size() != 1)
    return std::nullopt;
  const Json& e = (*value)[0];
  if (!e.is_object() || e.size() != 4 || !e["writer"].is_number_integer() ||
      !e["round"].is_number_integer())
    return std::nullopt;
  const long writer = e["writer"].get<long>();
  const long round = e["round"].get<long>();
  if (*value != entry(writer, round))
    return std::nullopt;
  return std::pair(writer, round);
}

TEST(HistoryConcurrentSaves, EveryReadFindsOneWholeSavedList) {
  TempFolder folder;
  const std::string path = folder.history().string();
  constexpr long writers = 4;
  constexpr long rounds = 40;
  save_history_file(path, entry(-1, 0));

  std::atomic<bool> writing{true};
  std::atomic<long> failed_saves{0};
  std::atomic<long> reads{0};
  std::atomic<long> bad_reads{0};
  std::thread reader([&] {
    while (writing) {
      if (!complete_entry(parse_history_text(read_bytes(folder.history()))))
        ++bad_reads;
      ++reads;
    }
  });
  std::vector<std::thread> threads;
  for (long w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (long r = 0; r < rounds; ++r) {
        try {
          save_history_file(path, entry(w, r));
        } catch (const std::exception&) {
          ++failed_saves;
        }
      }
    });
  for (auto& t : threads)
    t.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  // Each writer's last save came after its others, so the file ends with one of those.
  const auto last = complete_entry(parse_history_text(read_bytes(folder.history())));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->second, rounds - 1);
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

TEST(HistoryCrashSafety, KilledSaverLeavesAWholeEarlierOrLaterList) {
  TempFolder folder;
  const std::string path = folder.history().string();
  constexpr long kills = 200;
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  save_history_file(path, entry(-1, 0));

  long previous = -1;
  for (long k = 0; k < kills; ++k) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      for (long round = 0;; ++round) {
        save_history_file(path, entry(k, round));
        if (round == 0 && ::write(ready[1], "s", 1) != 1)
          ::_exit(1);
      }
    }
    ::close(ready[1]);
    char signal_byte = 0;
    const bool first_save_done = ::read(ready[0], &signal_byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(first_save_done) << "saver " << k << " died before its first save";

    const auto found = complete_entry(parse_history_text(read_bytes(folder.history())));
    ASSERT_TRUE(found.has_value()) << "after kill " << k;
    // The saver of this round finished at least one save, so the file moved on, and only forward.
    EXPECT_EQ(found->first, k);
    EXPECT_GT(found->first, previous);
    previous = found->first;
  }
  // A kill between creating and renaming the temporary file leaves it behind: at most one each,
  // and the next save of a live program sweeps them all.
  const auto left = temporaries(folder.path());
  EXPECT_LE(static_cast<long>(left.size()), kills);
  testing::Test::RecordProperty("temporaries_left", static_cast<int>(left.size()));
  save_history_file(path, entry(kills, 0));
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

} // namespace
