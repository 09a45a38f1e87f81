// SPDX-License-Identifier: MIT
// The Windows command line: the song path after the program's name, and options.
#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quavlo {
namespace {

// Runs each raw command line through CommandTail and then TailArguments and compares the result
// with the expected list, one test per table row. The rows pin two readings of the text after the
// program: as one path, kept whole with its inner spaces, or, where it starts with two dashes, as
// separate words with quotes and backslashes resolved. Rows share no state, so a new case needs
// only a new row.
struct TailCase {
  const char* name;
  std::wstring commandLine;  // as GetCommandLineW gives it
  std::vector<std::wstring> args;
};
// Cases show as their names in test listings.
void PrintTo(const TailCase& c, std::ostream* os) {
  *os << c.name;
}

class Tail : public testing::TestWithParam<TailCase> {};

TEST_P(Tail, GivesTheArguments) {
  const TailCase& c = GetParam();
  // Both steps are checked as one; comparing the vectors also covers the number and order of the
  // arguments.
  EXPECT_EQ(TailArguments(CommandTail(c.commandLine)), c.args);
}

// An empty list means no argument at all, while OptionsEmptyQuoted expects one empty argument. In
// OptionsBackslashesBeforeQuote the two backslashes before the closing quote come out as one; in
// OptionsBackslashesKept the two before a letter both stay.
const TailCase kTailCases[] = {
    {"NoTail", L"quavlo.exe", {}},
    {"OnlyBlanks", L"quavlo.exe  \t ", {}},
    {"QuotedProgramAlone", L"\"C:\\Program Files\\quavlo\\quavlo.exe\"", {}},
    // A host passes the path as it stands: spaces inside are part of it.
    {"PathWithSpaces", L"quavlo.exe C:\\my songs\\a b.dat", {L"C:\\my songs\\a b.dat"}},
    {"QuotedProgram", L"\"C:\\Program Files\\q.exe\" song.dat", {L"song.dat"}},
    {"ProgramQuoteOpenToTheEnd", L"\"C:\\q.exe song.dat", {}},
    {"QuotedPath", L"q.exe \"C:\\my songs\\a.dat\"", {L"C:\\my songs\\a.dat"}},
    {"QuotedPathTrailingBlank", L"q.exe \"C:\\my songs\\a.dat\" ", {L"C:\\my songs\\a.dat"}},
    {"OnlyOnePairRemoved", L"q.exe \"\"a.dat\"\"", {L"\"a.dat\""}},
    {"QuoteOnlyAtTheStart", L"q.exe \"C:\\a.dat", {L"\"C:\\a.dat"}},
    {"QuotesInside", L"q.exe C:\\a \"b\".dat", {L"C:\\a \"b\".dat"}},
    {"TrailingBlanksKeptUnquoted", L"q.exe a.dat  ", {L"a.dat  "}},
    {"BlanksBeforeThePath", L"q.exe \t  a.dat", {L"a.dat"}},
    {"TabEndsTheProgram", L"q.exe\ta.dat", {L"a.dat"}},
    {"SingleDashIsAPath", L"q.exe -trace a.dat", {L"-trace a.dat"}},
    {"Options", L"q.exe --trace --ticks 5 a.dat", {L"--trace", L"--ticks", L"5", L"a.dat"}},
    {"OptionsQuotedPath",
     L"q.exe --trace \"C:\\my songs\\a.dat\"",
     {L"--trace", L"C:\\my songs\\a.dat"}},
    {"OptionsQuoteMidWord", L"q.exe --log=\"C:\\x y.log\" a", {L"--log=C:\\x y.log", L"a"}},
    {"OptionsBackslashesKept",
     L"q.exe --trace C:\\dir\\\\a.dat",
     {L"--trace", L"C:\\dir\\\\a.dat"}},
    {"OptionsEscapedQuote", L"q.exe --trace a\\\"b", {L"--trace", L"a\"b"}},
    {"OptionsBackslashesBeforeQuote", L"q.exe --trace \"C:\\dir\\\\\"", {L"--trace", L"C:\\dir\\"}},
    {"OptionsEmptyQuoted", L"q.exe --trace \"\"", {L"--trace", L""}},
    {"OptionsDoubledQuoteInside", L"q.exe --trace \"a\"\"b\"", {L"--trace", L"a\"b"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Tail, testing::ValuesIn(kTailCases),
                         [](const testing::TestParamInfo<TailCase>& p) {
                           // The name becomes part of the test's name, so it must be unique and
                           // hold no blanks or punctuation.
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace quavlo
