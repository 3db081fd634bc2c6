// The one way into the page: script text handed to the web view for evaluation. The window
// implements the channel; tests install a recording one.
#pragma once

#include <string>

namespace tolvane::bridge {

class PageChannel {
public:
  // Called from any thread. Must not block on the page and must swallow every failure.
  virtual void evaluate(std::string script) = 0;

protected:
  ~PageChannel() = default;
};

// The global window handle: empty until the window exists. Written before the event loop starts;
// the channel object must then outlive every thread that may call into it.
void set_page_channel(PageChannel* channel);
PageChannel* page_channel();

} // namespace tolvane::bridge
