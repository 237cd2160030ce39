// Creates the extraction's files and writes their data, in the order it is given: at once on the
// caller's thread, or, where the file system allows it, on a thread of its own while the caller
// inflates the next bytes and writes the next records (two cores do both at once). Every record
// and journal line of a file is written before the file is handed over, so a file that exists is
// always listed. A failure stops every later write; the next Create or Finish gives it back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "package/ChangeJournal.h"
#include "package/WriteFailure.h"
#include "platform/seam/Files.h"

namespace kavrin {

class TargetWriter {
 public:
  // background: write on a thread of its own (only when files.AllowsConcurrentUse()). journal,
  // when given, is made durable right before each file is created. flushEachFile: each file's data
  // is flushed before it is closed; without it the caller makes the data durable (its volume whole).
  TargetWriter(FileSystem& files, bool background, ChangeJournal* journal = nullptr,
               bool flushEachFile = true);
  ~TargetWriter();
  TargetWriter(const TargetWriter&) = delete;
  TargetWriter& operator=(const TargetWriter&) = delete;

  // Begins the file at path, created new. The first failure met so far, if any.
  WriteFailure Create(const std::string& path);
  // A buffer of at least size bytes to fill for Write: one that a finished write gave back, when
  // there is one.
  std::vector<std::uint8_t> TakeBuffer(std::size_t size);
  // The next count bytes of the file begun last, from buffer (which the writer takes).
  void Write(std::vector<std::uint8_t> buffer, std::size_t count);
  // The file begun last has all its bytes: it is closed.
  void Close();
  // Waits until every file is written; the first failure, or none.
  WriteFailure Finish();
  // The files written and closed since the last call, in their order.
  std::vector<std::string> TakeWritten();

 private:
  struct Step {
    enum class Kind : std::uint8_t { kCreate, kWrite, kClose } kind;
    std::string path;
    std::vector<std::uint8_t> buffer;
    std::size_t count = 0;
  };
  // The buffers queued for writing at once: what memory the writer costs at most, beside one.
  static constexpr std::size_t kMostQueuedBytes = 1 << 20;

  void Hand(Step step);
  // Makes one step on the writing thread (or the caller's), with the lock not held; what it
  // met goes into failed and written.
  void Perform(Step& step, WriteFailure& failed, std::vector<std::string>& written);
  void Work();
  void Stop();

  FileSystem& files_;
  ChangeJournal* journal_;
  bool flushEachFile_;
  std::unique_ptr<File> current_;
  std::string currentPath_;

  // Between the threads, under mutex_. Every wait and wake costs the system a call, so the writer
  // takes all that waits at once and the caller wakes it only when it sleeps.
  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<Step> waiting_;
  std::size_t queuedBytes_ = 0;
  bool writerAsleep_ = false;
  bool callerWaiting_ = false;
  bool stopping_ = false;
  WriteFailure failure_;
  std::vector<std::string> written_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::thread worker_;
};

}  // namespace kavrin
