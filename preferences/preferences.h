// The user's preferences: the last folder, the mode, the cookie source, the quality, how many
// downloads run at once, and what is saved with a download (subtitles, danmaku, cover), kept in
// preferences.json beside the history file. Only known keys with valid values are kept; a
// damaged or unreadable file gives the defaults and is replaced at the next save.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "config/settings.h"

namespace tolvane::preferences {

using Json = nlohmann::ordered_json;

// Every known key with its default.
Json defaults();

// current with the known keys of changes put in; unknown keys are dropped. Throws
// std::invalid_argument naming the key when a known key's value is not one it can take.
Json merged(const Json& current, const Json& changes);

// The file's preferences: each known key's stored value when valid, else its default. Never
// throws: a missing, unreadable or damaged file gives the defaults.
Json load_file(const std::string& path);

// The preferences at start, from the file at path.
struct Opened {
  Json values;
  // Where a file that is not one JSON object was moved (files::move_aside); empty when it
  // read whole or there was none.
  std::string moved_to;
  // Such a file that could not be moved aside either (why, in words): it must not be saved over.
  std::string unmovable;
};

// load_file's values, and a file that does not read whole as an object moved aside instead of
// being replaced at the next save.
Opened open_file(const std::string& path,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Writes the preferences atomically (files/file_ops). Throws std::system_error on failure.
void save_file(const std::string& path, const Json& preferences);

// The cookie source, quality, subtitles, danmaku and cover the preferences ask every probe and
// download for.
DownloadChoices download_choices(const Json& preferences);

} // namespace tolvane::preferences
