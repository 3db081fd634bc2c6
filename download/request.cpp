/*
 * Takes a download request through its checks to the registry and words the answers the page gets.
 * admit_request returns at the first check that fails, so the registry is asked only about a
 * request that passed the others. The remaining functions only build answers: they touch neither
 * disk nor registry.
 */
#include "download/request.h"

#include <exception>
#include <utility>

#include "download/folders.h"
#include "download/resolve.h"
#include "download/start_checks.h"

namespace tolvane::download {

std::string duplicate_refusal(const std::string& url) {
  return "这个视频已在下载或排队中（同一格式、同一文件夹）: " + url;
}

RequestOutcome admit_request(Registry& registry, const Settings& settings, const std::string& url,
                             bool audio, const std::string& outdir, long long part) {
  const SettledFolder settled = settle_folder(outdir, settings.default_out, settings.home_folder);
  if (!settled.ok()) {
    return {{false, settled.refusal, 0, "outdir"}, std::nullopt};
  }
  const std::string& folder = settled.folder;
  const auto address = _resolve(url, settings.site_host);
  if (!address) {
    return {{false, "无法识别的视频标识: " + url}, std::nullopt};
  }
  try {
    create_folder(folder);
  } catch (const std::exception& e) {
    return {{false, e.what(), 0, "outdir"}, std::nullopt};
  }
  // Needs the folder to exist, hence after create_folder.
  if (auto refusal = folder_write_refusal(folder)) {
    return {{false, *refusal, 0, "outdir"}, std::nullopt};
  }
  // The registry gets the resolved address, so a BV id pasted with or without surrounding quotes
  // reaches it as the same one.
  Registry::Admission admission = registry.admit({*address, audio, folder, part});
  switch (admission.kind) {
  case Registry::Admission::Kind::duplicate:
    return {{false, duplicate_refusal(url)}, std::nullopt};
  case Registry::Admission::Kind::closed:
    return {{false, "正在退出，不再开始新的下载"}, std::nullopt};
  // Both answer "started"; the admission handed back tells them apart.
  case Registry::Admission::Kind::queued:
  case Registry::Admission::Kind::started:
    break;
  }
  const long long id = admission.id;
  return {{true, "started", id}, std::move(admission)};
}

std::optional<StartResult> part_refusal(long long part) {
  // 0 is refused here, though admit_request takes it for a whole address.
  if (part < 1) {
    return StartResult{false, "没有这个分P（编号 " + std::to_string(part) + "）"};
  }
  return std::nullopt;
}

StartResult cancel_answer(Registry::CancelResult result, long long id) {
  switch (result) {
  case Registry::CancelResult::unknown:
    return {false, "没有这个正在进行或排队的下载（编号 " + std::to_string(id) + "）", id};
  case Registry::CancelResult::dequeued:
    return {true, "cancelled", id};
  // Also a success, told from dequeued only by its text.
  case Registry::CancelResult::stopping:
    break;
  }
  return {true, "stopping", id};
}

} // namespace tolvane::download
