#include "preferences/preferences.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "files/file_ops.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane::preferences {

namespace {

bool is_text(const Json& v) {
  return v.is_string();
}

bool one_of(const Json& v, std::initializer_list<std::string_view> allowed) {
  return v.is_string() && std::find(allowed.begin(), allowed.end(),
                                    v.get_ref<const std::string&>()) != allowed.end();
}

bool is_mode(const Json& v) {
  return one_of(v, {"video", "audio"});
}

// The browsers as yt-dlp names them for --cookies-from-browser, or "none" or "file".
bool is_cookie_source(const Json& v) {
  return one_of(v, {"none", "firefox", "chromium", "chrome", "edge", "brave", "file"});
}

// A cookies.txt chosen with the file chooser: an absolute path, or "" for none.
bool is_cookies_file(const Json& v) {
  return v.is_string() && (v.get_ref<const std::string&>().empty() ||
                           text::path_from_utf8(v.get<std::string>()).is_absolute());
}

// A yt-dlp version, or "" for none: the one whose age warning the user closed for good.
bool is_version_text(const Json& v) {
  return v.is_string() && v.get_ref<const std::string&>().size() <= 64;
}

// "best", or the highest video height wanted.
bool is_quality(const Json& v) {
  return one_of(v, {"best", "4320", "2160", "1080", "720", "480", "360"});
}

// AVC first (every player takes it), the smallest file first, or yt-dlp's own order.
bool is_codec(const Json& v) {
  return one_of(v, {"avc", "small", "auto"});
}

bool is_flag(const Json& v) {
  return v.is_boolean();
}

Codec codec_of(const std::string& value) {
  if (value == "small") {
    return Codec::small;
  }
  return value == "auto" ? Codec::automatic : Codec::compatible;
}

// How many downloads may run at once: a whole number in the queue's range.
bool is_parallel_limit(const Json& v) {
  return v.is_number_integer() && v.get<long long>() >= min_parallel &&
         v.get<long long>() <= max_parallel;
}

// Seconds between the starts of a list's items: 0 (none) to a minute.
bool is_start_pace(const Json& v) {
  return v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 60;
}

// none, SRT files beside the video, or inside the MP4.
bool is_subtitles(const Json& v) {
  return one_of(v, {"none", "srt", "embed"});
}

// none, the danmaku's XML beside the video, or an ASS subtitle file made from it.
bool is_danmaku(const Json& v) {
  return one_of(v, {"none", "xml", "ass"});
}

// The keywords that keep a comment out of the danmaku's subtitles: a list of texts, of a size a
// person types.
constexpr std::size_t max_blocked_words = 500;
constexpr std::size_t max_blocked_word_bytes = 200;
bool is_word_list(const Json& v) {
  return v.is_array() && v.size() <= max_blocked_words &&
         std::all_of(v.begin(), v.end(), [](const Json& word) {
           return word.is_string() &&
                  word.get_ref<const std::string&>().size() <= max_blocked_word_bytes;
         });
}

// How much of the picture's height the danmaku's subtitles may cover, in percent.
bool is_danmaku_area(const Json& v) {
  return v.is_number_integer() && (v == 25 || v == 50 || v == 75 || v == 100);
}

// none, a JPG beside the file, or the file's own picture.
bool is_cover(const Json& v) {
  return one_of(v, {"none", "jpg", "embed"});
}

// The main window's last size and position (x, y, width, height in whole pixels, and whether it
// was maximised where the host keeps that), or null.
bool is_window_place(const Json& v) {
  if (v.is_null()) {
    return true;
  }
  if (!v.is_object()) {
    return false;
  }
  const auto maximized = v.find("maximized");
  const bool has_maximized = maximized != v.end();
  if ((has_maximized && !maximized->is_boolean()) || v.size() != (has_maximized ? 5u : 4u)) {
    return false;
  }
  for (const char* key : {"x", "y", "width", "height"}) {
    const auto found = v.find(key);
    if (found == v.end() || !found->is_number_integer() || found->get<long long>() < -100000 ||
        found->get<long long>() > 100000) {
      return false;
    }
  }
  return v["width"].get<long long>() > 0 && v["height"].get<long long>() > 0;
}

Extra extra_of(const std::string& value, std::string_view beside) {
  if (value == "embed") {
    return Extra::embedded;
  }
  return value == beside ? Extra::beside : Extra::none;
}

struct Key {
  std::string_view name;
  std::string_view default_json;
  bool (*valid)(const Json&);
};

// One more setting is one more row.
constexpr std::array keys{
    Key{"folder", R"("")", is_text},
    Key{"mode", R"("video")", is_mode},
    Key{"cookies", R"("none")", is_cookie_source},
    Key{"cookiesFile", R"("")", is_cookies_file},
    Key{"quality", R"("best")", is_quality},
    Key{"maxParallel", "3", is_parallel_limit},
    Key{"subtitles", R"("none")", is_subtitles},
    Key{"danmaku", R"("none")", is_danmaku},
    Key{"danmakuFilter", "[]", is_word_list},
    Key{"danmakuArea", "75", is_danmaku_area},
    Key{"cover", R"("none")", is_cover},
    // The yt-dlp program: "" for 自动, else the file chosen with the chooser (never the page's).
    Key{"ytdlpFile", R"("")", is_cookies_file},
    Key{"ytdlpDismissed", R"("")", is_version_text},
    // A few seconds: a list's items then start about as fast as a person clicking through them,
    // which the site takes without its 412; more only slows a long list for nothing.
    Key{"startPace", "3", is_start_pace},
    Key{"window", "null", is_window_place},
    Key{"codec", R"("avc")", is_codec},
    Key{"hdr", "false", is_flag},
};

static_assert(default_parallel == 3, "maxParallel's default above");

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

// A key whose default is null (the window's place) is there only once it holds a value: the
// page's preferences and the file read as before it existed.
void put(Json& out, const Key& key, const Json& value) {
  if (!value.is_null()) {
    out[std::string(key.name)] = value;
  }
}

// Each known key's stored value when valid, else its default.
Json known_values(const Json& stored) {
  Json out = Json::object();
  for (const Key& key : keys) {
    const Json* v = member(stored, key.name);
    put(out, key, v && key.valid(*v) ? *v : Json::parse(key.default_json));
  }
  return out;
}

} // namespace

Json defaults() {
  Json out = Json::object();
  for (const Key& key : keys) {
    put(out, key, Json::parse(key.default_json));
  }
  return out;
}

Json merged(const Json& current, const Json& changes) {
  if (!changes.is_object()) {
    throw std::invalid_argument("preferences must be an object");
  }
  Json out = Json::object();
  for (const Key& key : keys) {
    const std::string name(key.name);
    if (const Json* v = member(changes, key.name)) {
      if (!key.valid(*v)) {
        throw std::invalid_argument("preference " + name + " cannot be " + v->dump());
      }
      put(out, key, *v);
    } else if (const Json* kept = member(current, key.name); kept && key.valid(*kept)) {
      put(out, key, *kept);
    } else {
      put(out, key, Json::parse(key.default_json));
    }
  }
  return out;
}

Json load_file(const std::string& path) {
  Json stored;
  try {
    stored = Json::parse(files::read_whole_file(path));
  } catch (...) {
    return defaults();
  }
  return known_values(stored);
}

Opened open_file(const std::string& path, std::chrono::system_clock::time_point now) {
  Opened opened{defaults(), {}, {}};
  std::optional<Json> stored;
  try {
    stored = Json::parse(files::read_whole_file(path));
  } catch (const std::system_error& e) {
    if (files::no_file_there(e))
      return opened;
  } catch (const Json::exception&) {
    // not JSON: moved aside below
  }
  if (stored && stored->is_object()) {
    opened.values = known_values(*stored);
    return opened;
  }
  auto [moved_to, unmovable] = files::set_aside(path, now);
  opened.moved_to = std::move(moved_to);
  opened.unmovable = std::move(unmovable);
  return opened;
}

void save_file(const std::string& path, const Json& preferences) {
  files::replace_file_contents(path, preferences.dump(2) + "\n");
}

DownloadChoices download_choices(const Json& preferences) {
  const Json p = merged(preferences, Json::object());
  DownloadChoices choices;
  const std::string cookies = p["cookies"].get<std::string>();
  if (cookies == "file") {
    // Kept as the page and the file hold names; the download needs the bytes on disk.
    choices.cookies_file =
        text::unescape_name_bytes(p["cookiesFile"].get_ref<const std::string&>());
  } else if (cookies != "none") {
    choices.cookies_browser = cookies;
  }
  const std::string quality = p["quality"].get<std::string>();
  choices.max_height = quality == "best" ? 0 : std::stoi(quality);
  choices.subtitles = extra_of(p["subtitles"].get<std::string>(), "srt");
  const std::string danmaku = p["danmaku"].get<std::string>();
  choices.danmaku = danmaku != "none";
  choices.danmaku_ass = danmaku == "ass";
  choices.danmaku_blocked = p["danmakuFilter"].get<std::vector<std::string>>();
  choices.danmaku_area = p["danmakuArea"].get<int>();
  choices.cover = extra_of(p["cover"].get<std::string>(), "jpg");
  choices.start_pace_seconds = p["startPace"].get<int>();
  choices.codec = codec_of(p["codec"].get<std::string>());
  choices.hdr = p["hdr"].get<bool>();
  return choices;
}

} // namespace tolvane::preferences
