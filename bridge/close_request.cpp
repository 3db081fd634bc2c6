/*
 * Decides how a request to close the window proceeds and sends the page the matching call, leaving
 * the host to act on the returned step.
 */
#include "bridge/close_request.h"

#include "bridge/api.h"

namespace tolvane::bridge {

CloseStep close_step(bool page_said_close, std::size_t active, bool page_loaded) {
  // Tested before the count: with 2 downloads still active, a page that has already called
  // closeWindow would otherwise be sent askQuit again.
  if (page_said_close) {
    return CloseStep::close_now;
  }
  if (active > 0) {
    return CloseStep::ask_user;
  }
  return page_loaded ? CloseStep::wait_for_save : CloseStep::close_now;
}

CloseStep answer_close_request(const Api& api, bool page_said_close, bool page_loaded) {
  const std::size_t active = api.active_downloads();
  const CloseStep step = close_step(page_said_close, active, page_loaded);
  switch (step) {
  case CloseStep::ask_user:
    api._js(page::askQuit, {static_cast<long long>(active)});
    break;
  case CloseStep::wait_for_save:
    api._js(page::closeWhenSaved, {});
    break;
  case CloseStep::close_now:
    break;
  }
  return step;
}

} // namespace tolvane::bridge
