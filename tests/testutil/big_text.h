// A text file of about a megabyte with lines of tens of kilobytes, made from
// known lines by the inverse of the input rules, for the text streams' tests
// and for the pass that copies a routing file through them.
#ifndef KESTRANE_TESTS_TESTUTIL_BIG_TEXT_H_
#define KESTRANE_TESTS_TESTUTIL_BIG_TEXT_H_

#include <string>
#include <vector>

namespace kestrane::test {

struct BigText {
  std::vector<std::string> lines;  // as the input rules deliver them
  std::string raw;                 // the file's bytes
};

// 2000 lines from a fixed seed: mostly short, some about as long as a line
// buffer, a few much longer; carriage returns that reach the line, line
// ends of LF and of CR LF. With `lone_carriage_returns`, also carriage
// returns that the input drops, before many characters (a routing file of
// those is refused by the pass, whose lines would be joined).
BigText MakeBigText(bool lone_carriage_returns = true);

}  // namespace kestrane::test

#endif  // KESTRANE_TESTS_TESTUTIL_BIG_TEXT_H_
