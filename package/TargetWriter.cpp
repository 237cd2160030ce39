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

TargetWriter::TargetWriter(FileSystem& files, bool background) : files_(files) {
  if (background && files.AllowsConcurrentUse()) worker_ = std::thread([this] { Work(); });
}

TargetWriter::~TargetWriter() { Stop(); }

WriteFailure TargetWriter::Create(const std::string& path) {
  Hand({Step::Kind::kCreate, path, {}, 0});
  const std::lock_guard<std::mutex> lock(mutex_);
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
    idle_.wait(lock, [this] { return waiting_.empty() && !busy_; });
  }
  // A file begun and never closed (the caller stopped halfway) is closed now.
  if (current_) current_.reset();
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
  if (!worker_.joinable()) {
    Perform(step);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (step.kind == Step::Kind::kWrite) {
    room_.wait(lock, [this] { return writesWaiting_ < kMostWaiting; });
    ++writesWaiting_;
  }
  waiting_.push_back(std::move(step));
  work_.notify_one();
}

void TargetWriter::Perform(Step& step) {
  bool failed;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    failed = !failure_.ok();
  }
  WriteFailure met;
  if (!failed) {
    switch (step.kind) {
      case Step::Kind::kCreate: {
        ErrorCode opened = error::kSuccess;
        current_ = files_.Open(step.path, FileMode::kCreateNew, &opened);
        currentPath_ = step.path;
        if (!current_) met = Failure(WriteFault::kCreate, step.path, opened);
        break;
      }
      case Step::Kind::kWrite: {
        const IoResult written = current_->Write(step.buffer.data(), step.count);
        if (!written.ok() || written.count != step.count)
          met = Failure(WriteFault::kWrite, currentPath_, written.ok() ? error::kDiskFull : written.error);
        break;
      }
      case Step::Kind::kClose: {
        const ErrorCode closed = current_->Close();
        current_.reset();
        if (closed != error::kSuccess) met = Failure(WriteFault::kWrite, currentPath_, closed);
        break;
      }
    }
  }
  if (!failed && !met.ok()) current_.reset();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!met.ok() && failure_.ok()) failure_ = met;
  if (step.kind == Step::Kind::kClose && !failed && met.ok()) written_.push_back(currentPath_);
  if (step.kind == Step::Kind::kWrite) spare_.push_back(std::move(step.buffer));
}

void TargetWriter::Work() {
  for (;;) {
    Step step;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
      if (waiting_.empty()) return;
      step = std::move(waiting_.front());
      waiting_.pop_front();
      busy_ = true;
    }
    Perform(step);
    const std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    if (step.kind == Step::Kind::kWrite) {
      --writesWaiting_;
      room_.notify_one();
    }
    if (waiting_.empty()) idle_.notify_all();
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
  current_.reset();
}

}  // namespace kavrin
