// SPDX-License-Identifier: MIT
// A windowed-sinc resampler for the render's output rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quavlo {

// Converts a stream of stereo float frames from one sample rate to another with a
// windowed-sinc kernel (Kaiser window, about 80 dB of stopband, cut off at 45% of the lower
// rate). Output frame k is the input at the time k / outRate exactly: an event at input frame
// inRate * t / 1000 lands at the output time t ms, with no rounding and no drift. The input
// rate may be a fraction, inNum / inDen frames a second (64000 * 5 / 7 Hz, say). The two rates
// must have a ratio whose reduced denominator is at most 4410 (any two of the usual rates).
class Resampler {
 public:
  Resampler(int inRate, int outRate) : Resampler(inRate, 1, outRate) {}
  Resampler(std::int64_t inNum, std::int64_t inDen, int outRate);

  // Takes count input frames, one array a channel, and appends every output frame that they
  // complete to out, interleaved.
  void Push(const float* left, const float* right, std::size_t count, std::vector<float>& out);

  // Output frames so far.
  std::int64_t produced() const { return produced_; }
  int rate() const { return outRate_; }

  // Makes room for pushes of up to count frames, so that pushing allocates nothing.
  void Reserve(std::size_t count);

  static bool Supports(int inRate, int outRate) { return Supports(inRate, 1, outRate); }
  static bool Supports(std::int64_t inNum, std::int64_t inDen, int outRate);

 private:
  static constexpr int kHalf = 32;        // taps on each side of the output time
  static constexpr int kDropStep = 8192;  // input frames dropped at once, at the least

  std::int64_t step_;          // input frames per output frame: step_ / phases_
  std::int64_t phases_;        // reduced denominator
  std::vector<float> kernel_;  // phases_ rows of 2 * kHalf taps, in the order of use
  std::int64_t phase_ = 0;     // the row of the next output frame
  std::vector<float> left_;    // the input frames from frame base_ on
  std::vector<float> right_;
  std::int64_t base_;
  std::int64_t produced_ = 0;
  int outRate_;
};

}  // namespace quavlo
