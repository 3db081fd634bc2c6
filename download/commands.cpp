#include "download/commands.h"

namespace tolvane::download {

std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address) {
  return {ytdlp, "--skip-download", "--print", std::string(probe_template), address};
}

std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio) {
  if (audio) {
    return {ytdlp,        "-x", "--audio-format", "mp3",  "--audio-quality", "0", "--newline",
            "--progress", "-o", output,           address};
  }
  return {ytdlp,
          "-f",
          "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b",
          "--merge-output-format",
          "mp4",
          "--no-mtime",
          "--windows-filenames",
          "--newline",
          "--progress",
          "-o",
          output,
          address};
}

std::string output_argument(std::string_view folder) {
  std::string out = folder_with_separator(folder);
  out.append(output_name_template);
  return out;
}

} // namespace tolvane::download
