/*
 * Turns what the disk answers into a refusal text, or nothing. The cookies check goes from missing
 * to not a file to unreadable and reports the first that holds. The folder check creates and
 * removes an empty file, and passes the error of a failed open to write_refusal, which picks the
 * words.
 */
#include "download/start_checks.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "text/path_utf8.h"

namespace tolvane::download {

namespace fs = std::filesystem;

namespace {

const char* const cookies_advice =
    "请在「使用浏览器登录信息」中重新选择 cookies.txt，或从浏览器重新导出后再选择";

} // namespace

std::optional<std::string> cookies_file_refusal(const DownloadChoices& choices) {
  // A named browser wins: with both set, the file is not looked at.
  if (!choices.cookies_browser.empty() || choices.cookies_file.empty()) {
    return std::nullopt;
  }
  const std::string& file = choices.cookies_file;
  std::error_code ec;
  const fs::file_status status = fs::status(text::path_from_utf8(file), ec);
  if (!fs::exists(status)) {
    return "找不到所选的 cookies.txt：" + file + "（可能已被移动或删除）。" + cookies_advice;
  }
  if (!fs::is_regular_file(status)) {
    return "所选的 cookies.txt 不是文件：" + file + "。" + cookies_advice;
  }
  if (!std::ifstream(text::path_from_utf8(file)).is_open()) {
    return "无法读取所选的 cookies.txt：" + file + "（没有读取权限）。" + cookies_advice;
  }
  return std::nullopt;
}

std::optional<std::string> folder_write_refusal(const std::string& folder) {
  // Writing a file is the only test every platform and file system agrees on (permissions,
  // ACLs, read-only mounts); the file is gone again at once.
  static std::atomic<unsigned> counter{0};
  // The counter gives each call its own name, -0.tmp then -1.tmp, so checks on several threads do
  // not share a probe file.
  const fs::path probe =
      text::path_from_utf8(folder) / (".tolvane-write-check-" + std::to_string(counter++) + ".tmp");
  // An errno left by an earlier call could otherwise pick the wrong text.
  errno = 0;
  std::ofstream out(probe);
  if (!out.is_open()) {
    return write_refusal(folder, errno); // the C library's reason, which the stream leaves
  }
  // Closed before the removal, since Windows will not normally delete an open file.
  out.close();
  std::error_code ignored;
  fs::remove(probe, ignored);
  return std::nullopt;
}

std::string write_refusal(const std::string& folder, int error) {
  const std::string advice = "请换一个保存文件夹";
  if (error == EROFS) {
    return "保存文件夹在只读的磁盘上，无法写入：" + folder + "。" + advice;
  }
  if (error == EACCES || error == EPERM) {
    return "没有写入保存文件夹的权限：" + folder + "。" + advice + "，或修改这个文件夹的权限";
  }
  if (error == ENOSPC) {
    return "保存文件夹所在的磁盘已满：" + folder + "。请清理磁盘，或换一个保存文件夹";
  }
  // Error 0, from an open that failed without setting errno, ends here too.
  return "无法在保存文件夹中写入文件：" + folder + "。" + advice;
}

} // namespace tolvane::download
