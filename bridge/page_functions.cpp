/*
 * Lists the host's page functions in one constexpr array and lends it out as a span, valid as long
 * as the program runs.
 */
#include "bridge/page_functions.h"

#include <array>

namespace tolvane::bridge {

namespace {

constexpr std::array functions{
    page::setProgress,    page::setRowState,    page::addItem,    page::showParts,
    page::explainFailure, page::showHealth,     page::showUpdate, page::askQuit,
    page::readyToQuit,    page::closeWhenSaved, page::quitNow,    page::historyNotSaved,
};

} // namespace

std::span<const PageFunction> page_functions() {
  return functions;
}

} // namespace tolvane::bridge
