// The history file's text for a long list: writing and reading 1,000 entries, each beside the
// JSON library's own pretty-printer and reader on the same data as the floor; and one whole save
// (temporary file, flush to disk, rename) for scale.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "history/history_file.h"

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

} // namespace
