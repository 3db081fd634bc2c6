// The call-text writer on what it writes most: a progress report while a stream downloads, once
// per yt-dlp progress line; and, once per download, the finished item. The floor is building the
// same text by plain concatenation without any quoting or escaping, which is what the channel
// would cost if the writer were free.
#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "bridge/script_call.h"

namespace {

using tolvane::DownloadItem;
using tolvane::Fractional;
using tolvane::bridge::ScriptArg;
using tolvane::bridge::write_call;

// A report the line rules made from a recorded yt-dlp progress line
// (transcripts/2023.03.04/video.expected).
const std::array<ScriptArg, 5>& progress_args() {
  static const std::array<ScriptArg, 5> args = {
      ScriptArg{Fractional{35.55500000000001}}, ScriptArg{std::string("⬇ 下载视频… 36%")},
      ScriptArg{std::string("整体进度 36%")}, ScriptArg{std::string("1.13MiB/s")},
      ScriptArg{std::string("00:00")}};
  return args;
}

const DownloadItem& item() {
  static const DownloadItem value{
      "【4K60帧】城市夜景延时摄影合集 第12集.mp4", "286.4 MB", "14:03:59", "D:\\下载\\哔哩哔哩视频",
      "D:\\下载\\哔哩哔哩视频\\【4K60帧】城市夜景延时摄影合集 第12集.mp4"};
  return value;
}

void BM_WriteCall_Progress(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_call("setProgress", progress_args()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteCall_Progress);

void BM_WriteCall_Item(benchmark::State& state) {
  const std::array<ScriptArg, 1> args = {ScriptArg{item()}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_call("addItem", args));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteCall_Item);

// Floor: the same progress call's text, glued together with its quotes but nothing examined.
void BM_Floor_ConcatProgress(benchmark::State& state) {
  const auto& args = progress_args();
  const std::string pct = "35.55500000000001";
  for (auto _ : state) {
    std::string out;
    out.reserve(128);
    out += "setProgress(";
    out += pct;
    for (std::size_t i = 1; i < args.size(); ++i) {
      out += ",'";
      out += std::get<std::string>(args[i]);
      out += '\'';
    }
    out += ')';
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Floor_ConcatProgress);

} // namespace
