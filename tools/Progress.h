// How far a long command has come. On a terminal one line is rewritten in place; otherwise (the
// log of a release pipeline) a new line is written every interval. Short commands show nothing:
// the first report waits for one interval.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace kavrin::host {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  // Reports to out; terminal says whether out is one. interval 0 reports at every update.
  Progress(std::ostream& out, bool terminal, std::chrono::milliseconds interval);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows text() when an interval has passed since the last report (or the start).
  void Update(const std::function<std::string()>& text);
  // Ends a line rewritten in place, so that what follows starts on a line of its own.
  void Finish();

 private:
  std::ostream& out_;
  bool terminal_;
  std::chrono::milliseconds interval_;
  Clock::time_point last_;
  bool lineOpen_ = false;
};

// "12.3 MiB": a size as a person reads it.
std::string Mebibytes(std::uint64_t bytes);

}  // namespace kavrin::host
