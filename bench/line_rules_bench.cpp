// Throughput of the line rules over recorded yt-dlp output, and of identifier resolution.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "download/resolve.h"
#include "download/ytdlp/line_rules.h"

namespace {

std::vector<std::string> transcript_lines(const char* name) {
  // The 2023.03.04 recordings, which the figures in bench/README.md were measured on.
  const std::string path = std::string(TOLVANE_FIXTURES_DIR) + "/transcripts/2023.03.04/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A whole video download and a whole audio download, as yt-dlp printed them.
const std::vector<std::string>& realistic_lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> all = transcript_lines("video.txt");
    for (std::string& line : transcript_lines("audio.txt")) {
      all.push_back(std::move(line));
    }
    return all;
  }();
  return lines;
}

void run_lines(benchmark::State& state, const std::vector<std::string>& lines) {
  for (auto _ : state) {
    int stream_idx = 0;
    for (const std::string& line : lines) {
      auto report = tolvane::download::ytdlp::interpret_line(line, "⬇ 下载视频", stream_idx);
      benchmark::DoNotOptimize(report);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines.size()));
}

void BM_LineRules_Transcript(benchmark::State& state) {
  run_lines(state, realistic_lines());
}
BENCHMARK(BM_LineRules_Transcript);

// The commonest line, which always yields a report.
void BM_LineRules_ProgressLine(benchmark::State& state) {
  run_lines(state, {"[download]  45.3% of ~  10.00MiB at    1.50MiB/s ETA 00:06 (frag 3/11)"});
}
BENCHMARK(BM_LineRules_ProgressLine);

// A line that yields nothing.
void BM_LineRules_OtherLine(benchmark::State& state) {
  run_lines(state, {"Deleting original file /tmp/dl/clip.f1.m4a (pass -k to keep)"});
}
BENCHMARK(BM_LineRules_OtherLine);

// Floor: what the reader spends on each line anyway, copying it into a string of its own.
void BM_Floor_CopyLines(benchmark::State& state) {
  const std::vector<std::string>& lines = realistic_lines();
  for (auto _ : state) {
    for (const std::string& line : lines) {
      std::string copy(line);
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(lines.size()));
}
BENCHMARK(BM_Floor_CopyLines);

void BM_Resolve(benchmark::State& state) {
  const std::vector<std::string> inputs = {
      "  BV1ab2cd3ef4  ",     "\"av170001\"",
      "\u3000av１２３\u3000", "https://www.bilibili.com/video/BV1ab2cd3ef4?p=1",
      "bv1ab2cd3ef4",         "not an id at all",
  };
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      auto address = tolvane::download::_resolve(input, "www.bilibili.com");
      benchmark::DoNotOptimize(address);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(inputs.size()));
}
BENCHMARK(BM_Resolve);

} // namespace
