#pragma once
// The engine writes the base floor's log by its short names.

#include "base/log.hpp"

namespace wm {

using logfile::append_refused;
using logfile::append_to_log;
using logfile::log;
using logfile::log_path;
using logfile::say_untaken_lines;
using logfile::set_log_path;
using logfile::stamp;
using logfile::tell;
using logfile::today;

}  // namespace wm
