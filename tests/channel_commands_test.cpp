// SPDX-License-Identifier: MIT
// Channel, velocity, program, bank, pan, sustain, modulation and any controller, through the
// trace (start-up and the final silencing left out, the end line kept).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song/song_file.h"
#include "tests/test_support.h"

namespace quavlo::test {
namespace {

using Lines = std::vector<std::string>;

class ChannelCommands : public testing::TestWithParam<BodyCase> {};

TEST_P(ChannelCommands, Trace) {
  EXPECT_EQ(CompareTraces(GetParam().expected, Body(GetParam().text)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelCommands,
    testing::Values(
        // Each operand ends in a note letter that must not start a note, and each command
        // without an operand is followed directly by a note.
        BodyCase{"operands_and_advances",
                 "L01$4CD%2BE(FEF)8DC=4CD^0AE&3EF[C]D{E}F@CD",
                 {"1 0 128 0 0",    "1 0 144 62 76",    "1 0 192 43 0",  "1 0 128 62 0",
                  "1 0 144 64 76",  "1 0 176 0 254",    "1 0 128 64 0",  "1 0 144 65 76",
                  "1 0 176 32 141", "1 0 128 65 0",     "1 0 144 60 76", "1 0 176 10 76",
                  "1 0 128 60 0",   "1 0 144 62 76",    "1 0 128 62 0",  "1 0 144 64 76",
                  "1 0 176 10 62",  "1 0 128 64 0",     "1 0 144 65 76", "1 0 176 64 127",
                  "1 0 128 65 0",   "1 0 144 60 76",    "1 0 176 64 0",  "1 0 128 60 0",
                  "1 0 144 62 76",  "1 0 176 1 127",    "1 0 128 62 0",  "1 0 144 64 76",
                  "1 0 176 1 0",    "1 0 128 64 0",     "1 0 144 65 76", "1 0 128 65 0",
                  "1 0 156 62 76",  "1 10 end finished"}},
        // "$" above 127 gives 127; 0 is kept.
        BodyCase{"velocity_limit",
                 "L01 $00 C $40 D $80 E $FF F",
                 {"1 0 128 0 0", "1 0 144 60 0", "1 0 128 60 0", "1 0 144 62 64", "1 0 128 62 0",
                  "1 0 144 64 127", "1 0 128 64 0", "1 0 144 65 127", "1 10 end finished"}},
        // "%" above 127 selects program 0, not 127.
        BodyCase{
            "program_above_127_is_0",
            "%05 %7F %80 %FF",
            {"1 0 192 5 0", "1 0 192 127 0", "1 0 192 0 0", "1 0 192 0 0", "1 10 end finished"}},
        // Bank select sends its value as it stands, up to 255.
        BodyCase{"bank_select_unlimited",
                 "(FF )80 (7F )00",
                 {"1 0 176 0 255", "1 0 176 32 128", "1 0 176 0 127", "1 0 176 32 0",
                  "1 10 end finished"}},
        // Pan and "&" stop at 127; "&" before any "^" uses controller 0; "^" stops at 127.
        BodyCase{"pan_and_controller_limits",
                 "=00 =40 =7F =80 =FF &40 ^07 &64 ^C8 &FF ^4A &80",
                 {"1 0 176 10 0", "1 0 176 10 64", "1 0 176 10 127", "1 0 176 10 127",
                  "1 0 176 10 127", "1 0 176 0 64", "1 0 176 7 100", "1 0 176 127 127",
                  "1 0 176 74 127", "1 10 end finished"}},
        // Messages go to the voice's current channel; "@" itself sends nothing.
        BodyCase{
            "messages_on_the_current_channel",
            "@5 =20 %10 [ ] { } ^07 &50 @F (01",
            {"1 0 181 10 32", "1 0 197 16 0", "1 0 181 64 127", "1 0 181 64 0", "1 0 181 1 127",
             "1 0 181 1 0", "1 0 181 7 80", "1 0 191 0 1", "1 10 end finished"}},
        // After «@3», the note started on channel 0 is still switched off there, by the rest
        // and by its gate; the next note starts on channel 3 and its gate ends it there.
        BodyCase{"note_ends_on_its_own_channel",
                 "L03 X02 C @3 / D",
                 {"1 0 128 0 0", "1 0 144 60 127", "3 20 128 60 0", "4 30 128 60 0",
                  "5 40 128 60 0", "6 50 128 60 0", "7 60 128 60 0", "7 60 147 62 127",
                  "9 80 131 62 0", "10 100 end finished"}},
        // Channel 9 takes neither transposition, for notes and repeats; back on channel 0
        // both apply again.
        BodyCase{"channel_9_untransposed",
                 "L01 I8C U82 C @9 C \\ @0 C",
                 {"1 0 128 0 0", "1 0 144 74 127", "1 0 128 74 0", "1 0 153 60 127", "1 0 137 60 0",
                  "1 0 153 60 127", "1 0 137 60 0", "1 0 144 74 127", "1 10 end finished"}},
        // Channel, velocity and controller hold on into the next section.
        BodyCase{"settings_carry_into_the_next_section",
                 "@3 $40 ^07 L01" + std::string(1, kSectionSeparator) + "C &10",
                 {"2 10 128 0 0", "2 10 147 60 64", "2 10 179 7 16", "2 20 end finished"}}),
    [](const testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quavlo::test
