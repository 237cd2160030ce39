/*
 * Computes SHA-256 in process. ProcessSha256 gathers bytes into 64-byte blocks and hands runs of
 * whole blocks to a compression function fixed at construction: either the portable one or one on
 * the x86 SHA instructions, each updating the same eight-word state. StartSha256 picks the
 * instruction path only for kFastest and only when the processor reports the instructions, a test
 * made once per process. Finish pads the tail with the bit length and emits the state big-endian.
 * It works once; afterwards Add is ignored and Finish gives nullopt.
 */
#include "package/Sha256.h"

#include <array>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only for x86 targets, so the instruction path and the cpuid test compile nowhere else.
#define KAVRIN_SHA_INSTRUCTIONS 1
#endif

namespace kavrin {
namespace {

constexpr std::size_t kBlock = 64;

// The 16-byte alignment is needed because the instruction path loads four entries at a time with
// the aligned _mm_load_si128, at offsets that are multiples of 16 bytes.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

using State = std::array<std::uint32_t, 8>;
using Compress = void (*)(State& state, const std::uint8_t* data, std::size_t blocks);

// n must be between 1 and 31, because n of 0 would shift by 32, which is undefined; every call
// here uses 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Reads a word big-endian whatever the host order: bytes 01 02 03 04 give 0x01020304.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The compression function of the standard, one block after another.
void CompressPortable(State& state, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += kBlock) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = BigEndian32(data + 4 * t);
    // The remaining 48 schedule words are expanded from earlier ones; unsigned addition wraps mod
    // 2^32 as the algorithm requires.
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
      const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added back onto the state it started from.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef KAVRIN_SHA_INSTRUCTIONS
// The compression function on the processor's SHA instructions: the state is kept as the two
// halves the instructions take (ABEF and CDGH), four rounds a step.
__attribute__((target("sha,sse4.1"))) void CompressWithShaInstructions(State& state, const std::uint8_t* data,
                                                                       std::size_t blocks) {
  // The mask reverses the bytes within each 32-bit lane, turning the block's big-endian words into
  // numbers. _mm_shuffle_epi8 is an SSSE3 instruction, which is why the processor test requires
  // SSSE3.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The a..h words are rearranged into the two registers the round instruction works on; the
  // shuffles after the loop undo this into a..h order.
  __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
  for (; blocks > 0; --blocks, data += kBlock) {
    // Saved so the block's result can be added back, as in the portable path.
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    // Unrolled, the message words stay in registers and the rounds interleave.
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      // w is a ring of four registers: group g overwrites group g-4's words, which the message
      // step reads before replacing them.
      __m128i& words = w[group & 3];
      if (group < 4) {
        words =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
      } else {
        // Groups 4 to 15 are derived from the four groups before: msg1 combines groups g-4 and
        // g-3, the alignr supplies the words four groups back, and msg2 with group g-1 completes
        // them.
        const __m128i& last = w[(group - 1) & 3];
        const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group - 3) & 3]),
                                              _mm_alignr_epi8(last, w[(group - 2) & 3], 4));
        words = _mm_sha256msg2_epu32(partial, last);
      }
      __m128i message =
          _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * group])));
      // Each rnds2 performs two rounds with the low two words of message. The 0x0E shuffle moves
      // the upper two words down for the next two rounds, so each group covers four rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

// One computation: whole blocks go straight to the compression function, the rest waits in pending_.
class ProcessSha256 final : public Sha256 {
 public:
  explicit ProcessSha256(Compress compress) : compress_(compress) {}

  void Add(std::span<const std::uint8_t> bytes) override {
    // finished_ makes Add after Finish a no-op, so a finished state is never disturbed.
    if (finished_ || bytes.empty()) return;
    length_ += bytes.size();
    const std::uint8_t* data = bytes.data();
    std::size_t count = bytes.size();
    // A partly filled block is topped up first. For example, 60 pending bytes plus an Add of 10
    // bytes takes 4 bytes, compresses the block, and leaves 6 bytes to handle below.
    if (pendingCount_ > 0) {
      const std::size_t take = std::min(count, kBlock - pendingCount_);
      std::memcpy(pending_.data() + pendingCount_, data, take);
      pendingCount_ += take;
      data += take;
      count -= take;
      if (pendingCount_ < kBlock) return;
      compress_(state_, pending_.data(), 1);
      pendingCount_ = 0;
    }
    // Whole blocks are compressed directly from the caller's memory, without copying.
    if (count >= kBlock) {
      compress_(state_, data, count / kBlock);
      data += count / kBlock * kBlock;
      count %= kBlock;
    }
    // At most 63 bytes remain, possibly none; they wait for the next Add or Finish.
    std::memcpy(pending_.data(), data, count);
    pendingCount_ = count;
  }

  std::optional<Sha256Digest> Finish() override {
    if (finished_) return std::nullopt;
    finished_ = true;
    const std::uint64_t bits = length_ * 8;
    // pendingCount_ is below 64 here, so the 0x80 byte always fits.
    pending_[pendingCount_++] = 0x80;
    // Past 56 bytes there is no room left for the 8-byte length. For example, 60 pending bytes
    // become 61 with the 0x80; the rest is zeroed and compressed, and the length goes into a block
    // of zeros.
    if (pendingCount_ > kBlock - 8) {
      std::memset(pending_.data() + pendingCount_, 0, kBlock - pendingCount_);
      compress_(state_, pending_.data(), 1);
      pendingCount_ = 0;
    }
    std::memset(pending_.data() + pendingCount_, 0, kBlock - 8 - pendingCount_);
    // The bit length fills the last 8 bytes big-endian.
    for (int i = 0; i < 8; ++i) pending_[kBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress_(state_, pending_.data(), 1);
    Sha256Digest digest{};
    for (std::size_t i = 0; i < state_.size(); ++i)
      for (int byte = 0; byte < 4; ++byte)
        digest[4 * i + byte] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * byte));
    return digest;
  }

 private:
  Compress compress_;
  State state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::array<std::uint8_t, kBlock> pending_{};
  std::size_t pendingCount_ = 0;
  std::uint64_t length_ = 0;
  bool finished_ = false;
};

}  // namespace

bool ProcessorHasShaInstructions() {
#ifdef KAVRIN_SHA_INSTRUCTIONS
  // The static local runs the cpuid test once; its initialization is thread-safe under C++11
  // rules.
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 7 is queried only when the processor reports it as supported.
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool sse41 = (ecx & (1u << 19)) != 0, ssse3 = (ecx & (1u << 9)) != 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    // All three features are required: the instruction path also uses SSSE3 and SSE4.1
    // instructions.
    return sse41 && ssse3 && (ebx & (1u << 29)) != 0;
  }();
  return has;
#else
  return false;
#endif
}

std::unique_ptr<Sha256> StartSha256(Sha256Path path) {
#ifdef KAVRIN_SHA_INSTRUCTIONS
  // kPortable, and any build without the instruction path, always gets CompressPortable.
  if (path == Sha256Path::kFastest && ProcessorHasShaInstructions())
    return std::make_unique<ProcessSha256>(CompressWithShaInstructions);
#else
  (void)path;
#endif
  return std::make_unique<ProcessSha256>(CompressPortable);
}

}  // namespace kavrin
