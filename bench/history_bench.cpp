// The history file's text for a long list: writing and reading 1,000 entries, each beside the
// JSON library's own pretty-printer and reader on the same data as the floor; one whole save
// (temporary file, flush to disk, rename) for scale; and a finish recorded by the host's store
// onto 1,000 / 50,000 / 260,000 entries, beside the bare atomic replace of the same bytes (the
// floor) and the page's old way (the whole list as JSON text from the page, read and written),
// with the heap the store holds against the file's size.
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "files/file_ops.h"
#include "history/history_file.h"
#include "history/history_store.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace tolvane::history;

// Entries as the page keeps them: Chinese titles, sizes, local times, Windows folders and paths.
Json realistic_entries(int count) {
  static const char* const titles[] = {"【4K60帧】城市夜景延时摄影合集", "《三体》动画第一集·正片",
                                       "原神 4.0 枫丹 全剧情实况 P1", "【中字】纪录片：我们的星球…",
                                       "猫咪的一天🐱（超治愈）"};
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    const std::string file = std::string(titles[i % 5]) + " 第" + std::to_string(i) + "集.mp4";
    const std::string folder = "D:\\下载\\哔哩哔哩视频\\" + std::to_string(2020 + i % 5) + "年";
    list.push_back(Json::object(
        {{"file", file},
         {"size", std::to_string(10 + i % 900) + "." + std::to_string(i % 10) + " MB"},
         {"time", "2024-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 12:3" +
                      std::to_string(i % 10) + ":05"},
         {"folder", folder},
         {"path", folder + "\\" + file}}));
  }
  return list;
}

const Json& entries() {
  static const Json list = realistic_entries(1000);
  return list;
}

const std::string& entries_text() {
  static const std::string text = write_history_text(entries());
  return text;
}

void BM_write_history_text(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(write_history_text(entries()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entries_text().size()));
}
BENCHMARK(BM_write_history_text);

void BM_floor_library_dump_indent1(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(entries().dump(1, ' ', false));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entries_text().size()));
}
BENCHMARK(BM_floor_library_dump_indent1);

void BM_parse_history_text(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(parse_history_text(entries_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entries_text().size()));
}
BENCHMARK(BM_parse_history_text);

void BM_floor_library_parse(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Json::parse(entries_text()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(entries_text().size()));
}
BENCHMARK(BM_floor_library_parse);

void BM_save_history_file(benchmark::State& state) {
  std::string folder = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
  if (!::mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = folder + "/history.json";
  for (auto _ : state)
    save_history_file(path, entries());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_save_history_file)->Unit(benchmark::kMillisecond);

// A folder of its own holding a history.json of count entries, removed at the end.
class HistoryFolder {
public:
  explicit HistoryFolder(int count) {
    folder_ = (std::filesystem::temp_directory_path() / "tolvane-bench-XXXXXX").string();
    if (!::mkdtemp(folder_.data())) {
      folder_.clear();
      return;
    }
    text_ = write_history_text(large_entries(count));
    tolvane::files::replace_file_contents(file(), text_);
  }
  ~HistoryFolder() {
    if (!folder_.empty())
      std::filesystem::remove_all(folder_);
  }
  bool ok() const { return !folder_.empty(); }
  std::string file() const { return folder_ + "/history.json"; }
  const std::string& text() const { return text_; }

  static const Json& large_entries(int count) {
    static std::map<int, Json> lists;
    auto [it, added] = lists.try_emplace(count);
    if (added)
      it->second = realistic_entries(count);
    return it->second;
  }

private:
  std::string folder_;
  std::string text_;
};

Json finish(int i) {
  return finished_entry("新下载 " + std::to_string(i) + ".mp4", "12.3 MB", "21:30:00", "D:\\下载",
                        "D:\\下载\\新下载 " + std::to_string(i) + ".mp4", "2026-12-21");
}

// In use from the arenas and in blocks of their own (a large buffer is one mapping).
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_store_finish(benchmark::State& state) {
  HistoryFolder folder(static_cast<int>(state.range(0)));
  if (!folder.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::size_t heap_before = heap_in_use();
  Store store(folder.file());
  benchmark::DoNotOptimize(store.has_path("")); // reads the file
  const std::size_t held = heap_in_use() - heap_before;
  int i = 0;
  for (auto _ : state)
    store.add(finish(i++));
  state.counters["file_MB"] = static_cast<double>(folder.text().size()) / 1e6;
  state.counters["heap_per_file_byte"] =
      static_cast<double>(held) / static_cast<double>(folder.text().size());
}
BENCHMARK(BM_store_finish)
    ->Arg(1000)
    ->Arg(50000)
    ->Arg(260000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The floor: the same bytes put in place the same way, nothing else.
void BM_floor_replace_file(benchmark::State& state) {
  HistoryFolder folder(static_cast<int>(state.range(0)));
  if (!folder.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (auto _ : state)
    tolvane::files::replace_file_contents(folder.file(), folder.text());
}
BENCHMARK(BM_floor_replace_file)
    ->Arg(1000)
    ->Arg(50000)
    ->Arg(260000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Before: each finish, the page sent its whole list as JSON text, which the host read and wrote.
void BM_before_page_list_save(benchmark::State& state) {
  HistoryFolder folder(static_cast<int>(state.range(0)));
  if (!folder.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string sent = HistoryFolder::large_entries(static_cast<int>(state.range(0))).dump();
  for (auto _ : state)
    save_history_for_user(folder.file(), Json::parse(sent));
}
BENCHMARK(BM_before_page_list_save)
    ->Arg(1000)
    ->Arg(50000)
    ->Arg(260000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
