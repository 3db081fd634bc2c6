#include "download/report_texts.h"

#include <charconv>

namespace tolvane::download {

// to_chars with a precision rounds the exact binary value, ties to even, as printf does in the
// C locale; it never looks at the locale that gtk_init sets.
std::string size_text(std::uintmax_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, megabytes, std::chars_format::fixed, 1);
  return std::string(buf, result.ptr) + " MB";
}

std::string local_time_text() {
  const std::tm local = local_time(std::time(nullptr));
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return std::string(buf, n);
}

std::string local_day_text() {
  const std::tm local = local_time(std::time(nullptr));
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return std::string(buf, n);
}

} // namespace tolvane::download
