// What is checked on disk when a download is asked for, before anything runs: the chosen
// cookies.txt still there and readable, the folder writable. Each answers with the refusal the
// user reads, or nothing when all is well.
#pragma once

#include <optional>
#include <string>

#include "config/settings.h"

namespace tolvane::download {

// The chosen cookies.txt, when the choices use one (no browser named): it must exist, be a
// regular file and open for reading. A file moved since it was chosen would otherwise fail deep
// inside yt-dlp.
std::optional<std::string> cookies_file_refusal(const DownloadChoices& choices);

// The folder (existing) must take a new file: a read-only disk or a folder without the right to
// write would otherwise fail only once yt-dlp has fetched the video.
std::optional<std::string> folder_write_refusal(const std::string& folder);

// The refusal for a folder that a new file could not be written into, by the C library's error
// number (read-only disk, no permission, full disk, anything else).
std::string write_refusal(const std::string& folder, int error);

} // namespace tolvane::download
