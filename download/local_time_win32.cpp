#include "download/report_texts.h"

namespace tolvane::download {

// localtime_s: the worker threads must not share localtime's static result.
std::tm local_time(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

} // namespace tolvane::download
