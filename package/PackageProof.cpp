/*
 * Proves that a package's SHA-256 equals the digest the executable carries, in one of two ways.
 * CheckProvenPackage hashes the file while the package check reads it: a DigestingReader passes
 * each byte it reads to a BackgroundDigest, which hashes it at once or queues it for its own
 * thread. The digest is taken only after the check succeeds and the reader reports that it read
 * the whole file. CheckManifestPackage reads the file itself after the manifest bytes, and plans
 * from the manifest only once the digest matches.
 */
#include "package/PackageProof.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "package/DigestingReader.h"
#include "package/Sha256.h"

namespace kavrin {
namespace {

// Hands the bytes to sha: on a thread of its own where asked, so that the digest is taken while
// the check inflates (two cores do both at once), else at once. On the thread, Add copies the
// bytes and returns at once unless a few pieces already wait; Finish waits for the last. Every
// wait and wake costs the system a call: the thread takes all that waits at once, and is woken
// only when it sleeps.
class BackgroundDigest {
 public:
  BackgroundDigest(Sha256& sha, bool background) : sha_(sha) {
    // worker_ is the last member, so the mutex, condition variables and queues are all constructed
    // before Work starts using them.
    if (background) worker_ = std::thread([this] { Work(); });
  }
  // The destructor joins the thread before any member is destroyed, so Work never touches a queue
  // or sha_ that is gone.
  ~BackgroundDigest() { Stop(); }

  void Add(std::span<const std::uint8_t> bytes) {
    // An empty span would take one of the kMostWaiting slots and add nothing.
    if (bytes.empty()) return;
    if (!worker_.joinable()) {
      sha_.Add(bytes);
      return;
    }
    bool wake;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // callerWaiting_ tells Work to signal room_ when it takes a batch. Without it, a caller
      // blocked with 16 pieces queued would never be woken.
      callerWaiting_ = true;
      room_.wait(lock, [this] { return waiting_.size() < kMostWaiting; });
      callerWaiting_ = false;
      // The pieces' buffers go round: none is taken from the heap and given back per piece.
      std::vector<std::uint8_t> piece;
      if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
      }
      // assign reuses the capacity of a spare buffer, so once pieces of a given size circulate, no
      // allocation is needed.
      piece.assign(bytes.begin(), bytes.end());
      waiting_.push_back(std::move(piece));
      // Read under the lock, but the notify happens after the lock is released, so the woken
      // thread does not block on the mutex at once.
      wake = workerAsleep_;
    }
    if (wake) work_.notify_one();
  }

  std::optional<Sha256Digest> Finish() {
    // Work returns only when nothing is waiting, so every piece queued before Stop is hashed
    // before sha_.Finish. A second Finish gets nullopt from sha_.
    Stop();
    return sha_.Finish();
  }

 private:
  static constexpr std::size_t kMostWaiting = 16;

  void Work() {
    std::deque<std::vector<std::uint8_t>> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The previous batch's buffers go back to spare_ under the lock, before the thread may
        // sleep, so Add can reuse them.
        for (std::vector<std::uint8_t>& piece : batch) spare_.push_back(std::move(piece));
        batch.clear();
        while (waiting_.empty() && !stopping_) {
          workerAsleep_ = true;
          work_.wait(lock);
          workerAsleep_ = false;
        }
        // Reached only when stopping_ is set and the queue is empty.
        if (waiting_.empty()) return;
        // The swap empties waiting_ in one step, so the caller can queue up to 16 more pieces
        // while this batch is hashed.
        batch.swap(waiting_);
        if (callerWaiting_) room_.notify_one();
      }
      // Hashing happens outside the lock, which is what lets the caller inflate and queue in
      // parallel.
      for (const std::vector<std::uint8_t>& piece : batch) sha_.Add(piece);
    }
  }

  void Stop() {
    if (!worker_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // Setting stopping_ under the lock keeps Work from testing it just before it waits and then
      // missing the notify.
      stopping_ = true;
    }
    work_.notify_one();
    worker_.join();
  }

  Sha256& sha_;
  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<std::vector<std::uint8_t>> waiting_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool workerAsleep_ = false;
  bool callerWaiting_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

PackageCheck CheckProvenPackage(File& file, const Sha256Digest& expected, const ProgressReport& progress,
                                bool concurrent) {
  // sha is declared before background, so it is destroyed after background's destructor has joined
  // the thread that uses it.
  const std::unique_ptr<Sha256> sha = StartSha256();
  BackgroundDigest background(*sha, concurrent);
  DigestingReader<BackgroundDigest> reader(file, background);
  PackageCheck check = CheckPackage(reader, progress);
  // A failed check returns unchanged; leaving scope stops the hashing thread.
  if (!check.ok()) return check;
  // If the reader did not take in the whole file, no digest is taken, and the verdict becomes
  // kUnreadable.
  const std::optional<Sha256Digest> digest = reader.ReadWhole() ? background.Finish() : std::nullopt;
  if (!digest) {
    check.verdict = PackageVerdict::kUnreadable;
    check.message = "the package's digest could not be computed";
  } else if (*digest != expected) {
    check.verdict = PackageVerdict::kStreamDamaged;
    check.streamFault = PackageFault::kDataDamaged;
    check.message = "the package is not the one this installer was built with: its SHA-256 differs";
  }
  return check;
}

PackageCheck CheckManifestPackage(File& file, std::span<const std::uint8_t> manifest,
                                  const Sha256Digest& expected, const ProgressReport& progress) {
  // Chunks of 1 MiB.
  constexpr std::size_t kProofChunk = std::size_t{1} << 20;
  PackageCheck check;
  const std::unique_ptr<Sha256> sha = StartSha256();
  // The manifest bytes are hashed first, so expected must be the digest of the manifest
  // immediately followed by the package.
  sha->Add(manifest);
  const std::uint64_t size = file.Size();
  std::uint64_t done = 0;
  if (!file.Seek(0)) {
    check.verdict = PackageVerdict::kUnreadable;
    check.message = "the package cannot be read";
    return check;
  }
  try {
    // The buffer is one byte larger than the expected size, capped at 1 MiB plus one. For example,
    // a 100-byte file gets a 101-byte buffer: the first read returns 100 and the next returns 0.
    // An empty file gets a 1-byte buffer.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kProofChunk)) +
                                     1);
    for (;;) {
      const IoResult read = file.Read(buffer.data(), buffer.size());
      if (!read.ok()) {
        check.verdict = PackageVerdict::kUnreadable;
        check.systemError = read.error;
        check.message = "the package cannot be read";
        return check;
      }
      if (read.count == 0) break;
      sha->Add(std::span<const std::uint8_t>(buffer.data(), read.count));
      done += read.count;
      // The clamp keeps the reported progress at or below size if the file yields more bytes than
      // Size gave.
      if (progress) progress(std::min(done, size), size);
    }
  } catch (const std::bad_alloc&) {
    check.verdict = PackageVerdict::kOutOfMemory;
    check.systemError = error::kNotEnoughMemory;
    check.message = "not enough memory to check the package";
    return check;
  }
  // A length that differs from Size counts as damage. The || short-circuits, so the digest is not
  // finished in that case.
  if (done != size || sha->Finish() != expected) {
    check.verdict = PackageVerdict::kStreamDamaged;
    check.streamFault = PackageFault::kDataDamaged;
    check.message = "the package is not the one this installer was built with: its SHA-256 differs";
    return check;
  }
  // Only the bytes just proven are parsed for the plan.
  return CheckFromManifest(std::make_shared<const Manifest>(ReadManifest(manifest)));
}

}  // namespace kavrin
