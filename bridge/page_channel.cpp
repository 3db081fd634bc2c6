#include "bridge/page_channel.h"

#include <atomic>

namespace tolvane::bridge {

namespace {
// A plain pointer with static storage: nothing to destroy at exit while workers still run.
std::atomic<PageChannel*> current{nullptr};
} // namespace

void set_page_channel(PageChannel* channel) { current.store(channel, std::memory_order_release); }

PageChannel* page_channel() { return current.load(std::memory_order_acquire); }

} // namespace tolvane::bridge
