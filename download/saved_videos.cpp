#include "download/saved_videos.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files/file_ops.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane::download {

namespace {

using Json = nlohmann::json;

// Workers of this run record from their own threads: one read-change-write at a time.
std::mutex store_mutex;

// {"<path>": {"video": "<key>", "part": N}, ...}; anything unreadable counts as empty.
Json read_store(const std::string& store) {
  try {
    Json j = Json::parse(files::read_whole_file(store));
    // A store holding [] parses but becomes {} here, because j[path] on an array would throw.
    return j.is_object() ? j : Json::object();
  } catch (const std::exception&) {
    return Json::object();
  }
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(text::path_from_utf8(path), ec);
}

} // namespace

std::optional<VideoIdentity> saved_video(const std::string& store, const std::string& path) {
  if (store.empty()) {
    return std::nullopt;
  }
  std::lock_guard lock(store_mutex);
  const Json j = read_store(store);
  const auto found = j.find(text::escape_name_bytes(path));
  if (found == j.end() || !found->is_object() || !(*found)["video"].is_string() ||
      !(*found)["part"].is_number_integer()) {
    return std::nullopt;
  }
  return VideoIdentity{(*found)["video"].get<std::string>(), (*found)["part"].get<long long>()};
}

void record_saved_video(const std::string& store, const std::string& path,
                        const VideoIdentity& video) {
  if (store.empty()) {
    return;
  }
  std::lock_guard lock(store_mutex);
  Json j = read_store(store);
  for (auto it = j.begin(); it != j.end();) {
    it = file_exists(text::unescape_name_bytes(it.key())) ? std::next(it) : j.erase(it);
  }
  // The keys are the paths escaped where they are not UTF-8, as in the history.
  j[text::escape_name_bytes(path)] = Json{{"video", video.key}, {"part", video.part}};
  try {
    files::replace_file_contents(store, j.dump(1));
  } catch (const std::exception&) {
  }
}

} // namespace tolvane::download
