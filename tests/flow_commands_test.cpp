// SPDX-License-Identifier: MIT
// Flow commands: loops, labels and calls, "M", "!" and "Y", each as a small song text and
// the trace it must give. All notes below are in octave 3 (C 60 ... B 71) on channel 0;
// «L00» lets a whole read happen in one tick.
#include <gtest/gtest.h>

#include <initializer_list>

#include "tests/test_support.h"

namespace quavlo::test {
namespace {

using Lines = std::vector<std::string>;

Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The end of play: all channels silenced at the stamp of the end line, then the end line.
Lines End(const std::string& stamp, const std::string& kind) {
  Lines out;
  for (int c = 0; c < 16; ++c) {
    for (int controller : {120, 121, 123}) {
      out.push_back(stamp + ' ' + std::to_string(176 + c) + ' ' + std::to_string(controller) +
                    " 0");
    }
  }
  out.push_back(stamp + " end " + kind);
  return out;
}

struct Case {
  const char* name;
  std::string song;
  Lines expected;
};

void ExpectTraces(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTraces(c.expected, PlayLines(c.song)), "") << c.name << ": «" << c.song << "»";
  }
}

const std::string kFinished = "1 10";  // a song read whole in tick 1 ends after its wait

TEST(FlowCommands, Loops) {
  ExpectTraces({
      {"a count of 2 reads the passage three times", "L00KJ02C*D",
       Join({Notes("1 0", 0, {60, 60, 60, 62}), End(kFinished, "finished")})},
      {"the count may come ahead of the K", "L00J02KC*D",
       Join({Notes("1 0", 0, {60, 60, 60, 62}), End(kFinished, "finished")})},
      {"a count of 0 reads it once", "L00KJ00C*D",
       Join({Notes("1 0", 0, {60, 62}), End(kFinished, "finished")})},
      {"a * with no count is passed", "L00KC*D",
       Join({Notes("1 0", 0, {60, 62}), End(kFinished, "finished")})},
      {"a * after the count is used up is passed", "L00KJ01C*C*D",
       Join({Notes("1 0", 0, {60, 60, 60, 62}), End(kFinished, "finished")})},
      {"with no K the loop starts at offset 0", "L00J01C*D",
       Join({Notes("1 0", 0, {60, 60, 62}), End(kFinished, "finished")})},
      {"loop B", "L00`Z02C~D",
       Join({Notes("1 0", 0, {60, 60, 60, 62}), End(kFinished, "finished")})},
      {"loop A around loop B: B gets its count again on each pass of A", "L00KJ01`Z01C~*D",
       Join({Notes("1 0", 0, {60, 60, 60, 60, 62}), End(kFinished, "finished")})},
      {"M arms the voice that reads it when it is one of voices 0 to 15", "L00M01KC*D",
       Join({Notes("1 0", 0, {60, 60, 62}), End(kFinished, "finished")})},
  });
}

// «M02» read by voice 20 in tick 1 arms loop A of voices 0 and 15, not 16, not voice 1 whose
// loop A runs already, and not its own. The armed voices read their loops in tick 13.
TEST(FlowCommands, MArmsVoicesZeroToFifteenByNumber) {
  std::vector<std::string> voices(21);
  voices[0] = voices[15] = voices[16] = "/L00KE*F";
  voices[1] = "J01/L00KE*F";
  voices[20] = "M02L00KC*D";
  std::string song = voices[0];
  for (std::size_t v = 1; v < voices.size(); ++v) song += "|" + voices[v];
  const Lines expected = Join({
      {"1 0 128 0 0", "1 0 128 0 0", "1 0 128 0 0", "1 0 128 0 0"},  // the rests
      {"1 0 224 127 63"},  // voices from 16 on start with bend 0: their first note centres it
      Notes("1 0", 0, {60, 62}),
      Notes("13 120", 0, {64, 64, 64, 65}),  // voice 0: two repeats
      Notes("13 120", 0, {64, 64, 65}),      // voice 1: its own count of 1
      Notes("13 120", 0, {64, 64, 64, 65}),  // voice 15
      {"13 120 224 127 63"},
      Notes("13 120", 0, {64, 65}),  // voice 16: no count
      End("13 130", "finished"),
  });
  EXPECT_EQ(CompareTraces(expected, PlayLines(song)), "");
}

TEST(FlowCommands, LabelsAndCalls) {
  ExpectTraces({
      {"R outside a call is passed; W calls, R returns after the W", "L00Q00CRW00D",
       Join({Notes("1 0", 0, {60, 60, 62}), End(kFinished, "finished")})},
      {"a label never set is offset 0", "L00ERCW05D",
       Join({Notes("1 0", 0, {64, 60, 64, 62}), End(kFinished, "finished")})},
  });
}

TEST(FlowCommands, Bang) {
  ExpectTraces({
      {"!S first: silent for the section", "!SL00C", End(kFinished, "finished")},
      {"!S elsewhere is skipped", "L00C!SD",
       Join({Notes("1 0", 0, {60, 62}), End(kFinished, "finished")})},
      {"! first with another character skips it", "!AL00C",
       Join({Notes("1 0", 0, {60}), End(kFinished, "finished")})},
      {"!M first shows its message", "!MHI*L00C",
       Join({{"1 0 message HI"}, Notes("1 0", 0, {60}), End(kFinished, "finished")})},
      {"the message is the loaded text: capitals, spaces kept", "l00c!mHello World*d",
       Join({Notes("1 0", 0, {60}),
             {"1 0 message HELLO WORLD"},
             Notes("1 0", 60, {62}),
             End(kFinished, "finished")})},
      {"the * after the message ends a pass of loop A", "L00KJ01C!MHI*D",
       Join({Notes("1 0", 0, {60}),
             {"1 0 message HI"},
             Notes("1 0", 60, {60}),
             {"1 0 message HI"},
             Notes("1 0", 60, {62}),
             End(kFinished, "finished")})},
      {"!M with no * fails where it stands, showing nothing", "L00C!MABC",
       Join({Notes("1 0", 0, {60}),
             End("1 0",
                 "failure section 0, voice 0, offset 4: \"!M\" message has no closing "
                 "\"*\"")})},
      // Control characters, the backslash and bytes the code page leaves undefined are
      // escaped, so that a song cannot drive a terminal.
      {"control characters in a message are escaped",
       std::string("L00!MA\tB\n") + "\x1b" + "\\" + "\x81" + "\x85*",
       Join({{"1 0 message A\\x09B\\x0A\\x1B\\\\\\x81\xE2\x80\xA6"}, End(kFinished, "finished")})},
  });
}

TEST(FlowCommands, Version) {
  ExpectTraces({
      {"Y05 is skipped", "L00Y05C", Join({Notes("1 0", 0, {60}), End(kFinished, "finished")})},
      {"Y06 ends the voice and play after the tick", "L00CY06D|E",
       Join({Notes("1 0", 0, {60}), Notes("1 0", 0, {64}), End("1 10", "newer-version")})},
  });
}

}  // namespace
}  // namespace quavlo::test
