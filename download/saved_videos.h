// Which video each file this program saved is: a small JSON file among the program's own files
// (beside history.json), never in the user's folder. yt-dlp names a file after its title alone, so
// when it finds a file of that name already there, only this record tells whether that file is
// this video (已存在) or another one that happens to share its title (saved under another name).
// It is the download engine's own: clearing the history leaves it, and the page never sees it.
#pragma once

#include <optional>
#include <string>

#include "download/identity.h"

namespace tolvane::download {

// The video recorded for the file at path; nothing when the file is not one this program saved
// (or the record cannot be read). store "" stands for no record at all.
std::optional<VideoIdentity> saved_video(const std::string& store, const std::string& path);

// Records that the file at path is this video; entries whose file is gone are dropped meanwhile.
// A record that cannot be written is left as it was: the file is downloaded all the same, and a
// later download of the same title is then saved under its own name rather than taken for it.
void record_saved_video(const std::string& store, const std::string& path,
                        const VideoIdentity& video);

} // namespace tolvane::download
