// One download run to its end on the calling thread: the probe, the download with its progress,
// and the finished file, each step told to the sink. The bridge starts it on a thread of its own
// with the page's sink; tests give it a recording one.
#pragma once

#include <stop_token>
#include <string>

#include "config/settings.h"
#include "download/report_sink.h"

namespace tolvane::download {

// Takes the settings by value: a download keeps the choices of the moment it started.
void _worker(Settings settings, std::string address, std::string outdir, bool audio,
             ReportSink& sink);

// The same, with a stop: one requested ends the download as cancelled, its child group stopped
// and its partial files removed. With a part (from 1) it takes only that item of the address;
// without, an address of several items is listed (the sink's listed()) and nothing is
// downloaded.
void _stoppable_worker(Settings settings, std::string address, std::string outdir, bool audio,
                       ReportSink& sink, std::stop_token stop, long long part = 0);

} // namespace tolvane::download
