/*
 * Performs create, write and close steps in the order they are handed in: directly inside Hand, or
 * queued for Work on a writer thread. All steps share one failure. Once it is set, Perform does
 * nothing, and Create and Finish return it. Write buffers return through spare_ to TakeBuffer, and
 * the queued bytes are capped so the caller blocks when the writer falls behind. Finish waits for
 * an empty queue and a sleeping writer, and names of closed files collect for TakeWritten.
 */
#include "package/TargetWriter.h"

namespace kavrin {
namespace {

WriteFailure Failure(WriteFault fault, const std::string& path, ErrorCode code) {
  WriteFailure failure;
  failure.fault = fault;
  failure.path = path;
  failure.systemError = code;
  return failure;
}

}  // namespace

TargetWriter::TargetWriter(FileSystem& files, bool background, ChangeJournal* journal, bool flushEachFile)
    : files_(files), journal_(journal), flushEachFile_(flushEachFile) {
  // Without a thread, every step runs on the caller's thread inside Hand.
  if (background && files.AllowsConcurrentUse()) worker_ = std::thread([this] { Work(); });
}

// Stop lets the writer perform everything queued before it exits, then closes any file left open.
TargetWriter::~TargetWriter() { Stop(); }

WriteFailure TargetWriter::Create(const std::string& path) {
  Hand({Step::Kind::kCreate, path, {}, 0});
  const std::lock_guard<std::mutex> lock(mutex_);
  // With the writer thread, this create may still be queued, so the failure returned may be an
  // earlier one; its own failure shows at a later Create or at Finish.
  return failure_;
}

std::vector<std::uint8_t> TargetWriter::TakeBuffer(std::size_t size) {
  std::vector<std::uint8_t> buffer;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // resize only grows the buffer, so a larger spare keeps its size; the byte count travels
  // separately in Write.
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

void TargetWriter::Write(std::vector<std::uint8_t> buffer, std::size_t count) {
  Hand({Step::Kind::kWrite, {}, std::move(buffer), count});
}

void TargetWriter::Close() { Hand({Step::Kind::kClose, {}, {}, 0}); }

WriteFailure TargetWriter::Finish() {
  if (worker_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough, because a swapped-out batch may still be in progress.
    // writerAsleep_ is set only when Work is about to sleep, and Work signals idle_ at that point.
    idle_.wait(lock, [this] { return waiting_.empty() && writerAsleep_; });
  }
  // A file begun and never closed (the caller stopped halfway) is closed now.
  current_.reset();
  const std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::vector<std::string> TargetWriter::TakeWritten() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> written;
  written.swap(written_);
  return written;
}

void TargetWriter::Hand(Step step) {
  // On the synchronous path, the failure is copied out, the step runs without the lock, and the
  // result is stored back.
  if (!worker_.joinable()) {
    WriteFailure failed;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      failed = failure_;
    }
    std::vector<std::string> written;
    Perform(step, failed, written);
    const std::lock_guard<std::mutex> lock(mutex_);
    failure_ = failed;
    written_.insert(written_.end(), written.begin(), written.end());
    if (step.kind == Step::Kind::kWrite) spare_.push_back(std::move(step.buffer));
    return;
  }
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (step.kind == Step::Kind::kWrite) {
      callerWaiting_ = true;
      // Only writes wait for room; creates and closes never block. The test is made before the
      // buffer is added, so one buffer may carry the total past the cap: 1 MiB minus one byte
      // queued, plus a 1 MiB buffer, comes to almost 2 MiB.
      room_.wait(lock, [this] { return queuedBytes_ < kMostQueuedBytes; });
      callerWaiting_ = false;
      queuedBytes_ += step.buffer.size();  // the memory it holds, whatever part of it is written
    }
    waiting_.push_back(std::move(step));
    wake = writerAsleep_;
  }
  if (wake) work_.notify_one();
}

void TargetWriter::Perform(Step& step, WriteFailure& failed, std::vector<std::string>& written) {
  // Once a step fails, later closes are skipped too, so a file can stay open until Finish or Stop
  // resets current_.
  if (!failed.ok()) return;  // after a failure nothing more is made
  switch (step.kind) {
    case Step::Kind::kCreate: {
      // The file's announcement, and every one made since the last creation, reach the disk first.
      if (journal_ != nullptr) {
        if (const ChangeResult durable = journal_->MakeDurable(); !durable.ok()) {
          failed = Failure(WriteFault::kJournal, step.path, durable.error);
          break;
        }
      }
      ErrorCode opened = error::kSuccess;
      // kCreateNew is used, so a path that already exists becomes a kCreate failure.
      current_ = files_.Open(step.path, FileMode::kCreateNew, &opened);
      currentPath_ = step.path;
      if (!current_) failed = Failure(WriteFault::kCreate, step.path, opened);
      break;
    }
    case Step::Kind::kWrite: {
      // current_ is set here: a failed create sets failed, and Perform then returns early for
      // every step after it.
      const IoResult put = current_->Write(step.buffer.data(), step.count);
      if (!put.ok() || put.count != step.count) {
        // A short write with no error is reported as kDiskFull.
        failed = Failure(WriteFault::kWrite, currentPath_, put.ok() ? error::kDiskFull : put.error);
        current_.reset();
      }
      break;
    }
    case Step::Kind::kClose: {
      // The file's data reaches the disk before the install can be made final (here, or by the
      // caller's one flush of the volume).
      const ErrorCode flushed = flushEachFile_ ? current_->Flush() : error::kSuccess;
      // If the flush fails, its error is kept and Close is not called; the reset below still
      // destroys the handle.
      const ErrorCode closed = flushed != error::kSuccess ? flushed : current_->Close();
      current_.reset();
      if (closed != error::kSuccess)
        failed = Failure(WriteFault::kWrite, currentPath_, closed);
      else
        written.push_back(currentPath_);
      break;
    }
  }
}

void TargetWriter::Work() {
  std::deque<Step> batch;
  std::vector<std::string> written;
  for (;;) {
    WriteFailure failed;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (waiting_.empty() && !stopping_) {
        writerAsleep_ = true;
        // Signalled before each sleep, so Finish sees the queue drained.
        idle_.notify_all();
        work_.wait(lock);
        writerAsleep_ = false;
      }
      if (waiting_.empty()) {
        writerAsleep_ = true;
        return;
      }
      batch.swap(waiting_);
      // The failure is copied so the batch can run without the lock, just as Hand does.
      failed = failure_;
    }
    std::size_t bytes = 0;
    for (Step& step : batch) {
      Perform(step, failed, written);
      // Counts the full buffer size, matching what Hand added to queuedBytes_.
      bytes += step.kind == Step::Kind::kWrite ? step.buffer.size() : 0;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    // An earlier failure is kept over one from this batch.
    if (failure_.ok()) failure_ = failed;
    written_.insert(written_.end(), written.begin(), written.end());
    written.clear();
    for (Step& step : batch) {
      if (step.kind == Step::Kind::kWrite) spare_.push_back(std::move(step.buffer));
    }
    batch.clear();
    // Releases the batch's bytes from the cap, then wakes a caller blocked in Hand.
    queuedBytes_ -= bytes;
    if (callerWaiting_) room_.notify_one();
  }
}

void TargetWriter::Stop() {
  if (worker_.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_one();
    worker_.join();
  }
  // Closes a file that was begun but never closed, on either path.
  current_.reset();
}

}  // namespace kavrin
