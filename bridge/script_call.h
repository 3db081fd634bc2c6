// Writes calls of page functions as script text: setProgress(5,'⬇ 下载视频…','','','').
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "download/records.h"

namespace tolvane::bridge {

using ScriptArg = std::variant<long long, Fractional, std::string, DownloadItem>;

// fn(arg,arg,...) with every argument written as a script literal.
std::string write_call(std::string_view fn, std::span<const ScriptArg> args);

void write_whole(std::string& out, long long value);
// Shortest text that reads back as the same double, always with a decimal point or an exponent.
void write_fractional(std::string& out, double value);
// A quoted string literal; see the .cpp for the quoting and escaping rules.
void write_string(std::string& out, std::string_view utf8);
void write_item(std::string& out, const DownloadItem& item);

} // namespace tolvane::bridge
