/*
 * Update throttles reports by steady-clock time since the last one and builds the text only when
 * it will be shown; Finish must follow terminal updates so later output starts on a line of its
 * own.
 */
#include "tools/Progress.h"

#include <cstdio>

namespace kavrin::host {

Progress::Progress(std::ostream& out, bool terminal, std::chrono::milliseconds interval)
    : out_(out), terminal_(terminal), interval_(interval), last_(Clock::now()) {}

void Progress::Update(const std::function<std::string()>& text) {
  const Clock::time_point now = Clock::now();
  if (now - last_ < interval_) return;
  last_ = now;
  if (terminal_) {
    out_ << "\r" << text() << "\033[K" << std::flush;
    lineOpen_ = true;
  } else {
    out_ << text() << "\n" << std::flush;
  }
}

void Progress::Finish() {
  if (lineOpen_) out_ << "\n";
  lineOpen_ = false;
}

std::string Mebibytes(std::uint64_t bytes) {
  char text[32];
  // 1048576 is 2 to the 20th, so 1572864 bytes prints "1.5 MiB".
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace kavrin::host
