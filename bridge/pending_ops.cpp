// Operations whose subsystems have not landed yet: they refuse, so that nothing pretends to work.
#include <stdexcept>

#include "bridge/api.h"

namespace tolvane {

namespace {
[[noreturn]] void not_available() { throw std::runtime_error("not available yet"); }
} // namespace

StartResult Api::download(const std::string&, bool, const std::string&) { not_available(); }

} // namespace tolvane
