// make_nodex: compiles a nodelist text, and optionally a point list, into a
// version 7 nodelist index <base>.DAT and <base>.NDX, for the example and
// for trying Kestrane out.
//
// Usage: make_nodex <nodelist> [<pointlist>] <base>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "nodex/index_writer.h"
#include "nodex/nodelist_text.h"

namespace {

// Reads in binary mode, so that the parsers get the line ends as they are in the file. False means
// that the file could not be opened, and *text is then unchanged.
bool ReadText(const char* name, std::string* text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  std::ostringstream contents;
  // An empty file sets the fail bit of `contents` here, but str() still gives an empty text and
  // the result stays true.
  contents << in.rdbuf();
  *text = contents.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrane::nodex;
  if (argc != 3 && argc != 4) {
    std::fputs("usage: make_nodex <nodelist> [<pointlist>] <base>\n", stderr);
    return 1;
  }
  std::string nodelist_text;
  std::string point_text;
  if (!ReadText(argv[1], &nodelist_text) || (argc == 4 && !ReadText(argv[2], &point_text))) {
    std::fputs("make_nodex: cannot read the nodelist\n", stderr);
    return 2;
  }
  std::string error;
  auto nodelist = ParseNodelistText(nodelist_text, &error);
  if (!error.empty()) std::fprintf(stderr, "make_nodex: %s: %s\n", argv[1], error.c_str());
  auto points = ParsePointListText(point_text, &error);
  if (argc == 4 && !error.empty())
    std::fprintf(stderr, "make_nodex: %s: %s\n", argv[2], error.c_str());

  IndexWriterOptions options;
  options.shuffle_keys = false;
  options.junk = false;
  // New files, as a compiler leaves them: a run right after it waits until
  // they have stood still.
  options.stood_still = false;
  const char* base = argv[argc - 1];
  int levels = WriteIndexPair(base, CompileEntries(nodelist, points), options);
  if (levels < 0) {
    std::fprintf(stderr, "make_nodex: cannot write %s.DAT and %s.NDX\n", base, base);
    return 2;
  }
  std::printf("%s.DAT, %s.NDX: %zu entries, %zu points, %d levels\n", base, base, nodelist.size(),
              points.size(), levels);
  return 0;
}
