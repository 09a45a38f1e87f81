// SPDX-License-Identifier: MIT
// A windowed-sinc resampler for the render's output rate.
#include "tools/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace quavlo {

namespace {

constexpr std::int64_t kMaxPhases = 4410;
constexpr double kBeta = 7.86;  // Kaiser window for about 80 dB
constexpr double kPi = 3.14159265358979323846;

// The modified Bessel function of the first kind, order 0.
double BesselI0(double x) {
  double sum = 1;
  double term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

struct Sums {
  float left;
  float right;
};

#if defined(__GNUC__)
// Four lanes of floats, which GCC and Clang keep in vector registers on every target.
typedef float Lanes __attribute__((vector_size(16)));

Lanes Load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

float Total(Lanes a, Lanes b) {
  const Lanes s = a + b;
  return (s[0] + s[1]) + (s[2] + s[3]);
}
#endif

// The kernel row's taps times the frames of each channel, summed in one fixed order (the same
// for both channels, so that a channel and its negation give negated sums).
template <int kTaps>
Sums Dot(const float* row, const float* l, const float* r) {
#if defined(__GNUC__)
  static_assert(kTaps % 8 == 0);
  Lanes l0{}, l1{}, r0{}, r1{};
  for (int j = 0; j < kTaps; j += 8) {
    const Lanes h0 = Load(row + j);
    const Lanes h1 = Load(row + j + 4);
    l0 += h0 * Load(l + j);
    l1 += h1 * Load(l + j + 4);
    r0 += h0 * Load(r + j);
    r1 += h1 * Load(r + j + 4);
  }
  return {Total(l0, l1), Total(r0, r1)};
#else
  float sumL = 0;
  float sumR = 0;
  for (int j = 0; j < kTaps; ++j) {
    sumL += row[j] * l[j];
    sumR += row[j] * r[j];
  }
  return {sumL, sumR};
#endif
}

}  // namespace

bool Resampler::Supports(std::int64_t inNum, std::int64_t inDen, int outRate) {
  if (inNum <= 0 || inDen <= 0 || outRate <= 0) return false;
  const std::int64_t out = inDen * outRate;
  return out / std::gcd(inNum, out) <= kMaxPhases;
}

Resampler::Resampler(std::int64_t inNum, std::int64_t inDen, int outRate) : outRate_(outRate) {
  // Input frames per output frame: inNum / (inDen * outRate), reduced.
  const std::int64_t g = std::gcd(inNum, inDen * outRate);
  step_ = inNum / g;
  phases_ = inDen * outRate / g;
  const double inRate = static_cast<double>(inNum) / static_cast<double>(inDen);
  constexpr int taps = 2 * kHalf;
  kernel_.assign(static_cast<std::size_t>(phases_ * taps), 0.0f);
  if (step_ == 1 && phases_ == 1) {
    kernel_[kHalf - 1] = 1.0f;  // the same rate: the frame itself
  } else {
    // Cut-off in cycles per input frame.
    const double fc = 0.45 * std::min<double>(inRate, outRate) / inRate;
    const double norm = BesselI0(kBeta);
    for (std::int64_t k = 0; k < phases_; ++k) {
      // Row k serves output frame k, at the phase p of its time between two input frames.
      const std::int64_t p = k * step_ % phases_;
      float* row = &kernel_[static_cast<std::size_t>(k * taps)];
      double sum = 0;
      for (int j = 0; j < taps; ++j) {
        // Distance in input frames from the output time to input frame i - kHalf + 1 + j.
        const double d = (j - kHalf + 1) - static_cast<double>(p) / static_cast<double>(phases_);
        const double r = d / kHalf;
        const double window = r * r < 1 ? BesselI0(kBeta * std::sqrt(1 - r * r)) / norm : 0.0;
        const double x = 2 * fc * d;
        const double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double h = 2 * fc * sinc * window;
        row[j] = static_cast<float>(h);
        sum += h;
      }
      // Every phase passes a constant unchanged.
      for (int j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);
    }
  }
  // The frames before the first are silence.
  base_ = -(kHalf - 1);
  left_.assign(static_cast<std::size_t>(kHalf - 1), 0.0f);
  right_ = left_;
}

void Resampler::Reserve(std::size_t count) {
  // What is kept between pushes (less than the step that drops it, the taps and a frame's
  // step) and the push itself.
  const auto room = static_cast<std::size_t>(kDropStep + 2 * kHalf + step_ / phases_ + 2) + count;
  left_.reserve(room);
  right_.reserve(room);
}

void Resampler::Push(const float* left, const float* right, std::size_t count,
                     std::vector<float>& out) {
  left_.insert(left_.end(), left, left + count);
  right_.insert(right_.end(), right, right + count);
  const auto available = static_cast<std::int64_t>(left_.size());
  constexpr int taps = 2 * kHalf;
  for (;;) {
    const std::int64_t at = produced_ * step_;
    const std::int64_t i = at / phases_;
    const std::int64_t first = i - kHalf + 1 - base_;  // index of the first tap's frame
    if (first + taps > available) break;
    // The rows are stored in the order of use: output frame k takes row k % phases_.
    const float* row = &kernel_[static_cast<std::size_t>(phase_ * taps)];
    if (++phase_ == phases_) phase_ = 0;
    const Sums sums = Dot<taps>(row, &left_[static_cast<std::size_t>(first)],
                                &right_[static_cast<std::size_t>(first)]);
    out.push_back(sums.left);
    out.push_back(sums.right);
    ++produced_;
  }
  // Drop the frames that no later output needs, in large steps.
  const std::int64_t needed = (produced_ * step_) / phases_ - kHalf + 1;
  if (needed - base_ >= kDropStep) {
    const auto drop = static_cast<std::ptrdiff_t>(needed - base_);
    left_.erase(left_.begin(), left_.begin() + drop);
    right_.erase(right_.begin(), right_.begin() + drop);
    base_ = needed;
  }
}

}  // namespace quavlo
