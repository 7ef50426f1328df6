// plain_copy: the simplest correct replacement of a file by a copy of
// itself, the floor that run.sh sets beside Kestrane: a new file beside it
// with the old one's permission bits, 128 KiB reads and writes, its data
// synced, then renamed over the old name (which frees the old file, as
// Kestrane's replace does). No share modes, no checks, no line rules.
//
//   plain_copy <file>
//
// It is built like kestrane (same compiler, flags and linking), so that its
// start-up costs the same system calls and a comparison of the two counts
// shows what Kestrane's own checks and opens add. Linux only, as run.sh is:
// the calls are the system's own, since a platform layer is exactly what it
// leaves out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Fail(const std::string& what, const std::string& name) {
  std::fprintf(stderr, "plain_copy: %s %s: %s\n", what.c_str(), name.c_str(), std::strerror(errno));
  return 2;
}

// Every byte of `from` into `to`, through one buffer.
bool CopyAll(int from, int to) {
  static std::array<char, std::size_t{128} * 1024> buffer;
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: plain_copy <file>\n", stderr);
    return 1;
  }
  const std::string name = argv[1];
  const std::string temporary = name + ".plain-copy";
  const int from = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return Fail("cannot open", name);
  struct stat status {};
  if (fstat(from, &status) != 0) return Fail("cannot stat", name);
  const int to =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 0777);
  if (to < 0) return Fail("cannot create", temporary);
  const bool copied = CopyAll(from, to);
  const bool synced = copied && fdatasync(to) == 0;
  const bool closed = close(to) == 0;
  close(from);
  if (!copied || !synced || !closed) {
    unlink(temporary.c_str());
    return Fail("cannot write", temporary);
  }
  if (rename(temporary.c_str(), name.c_str()) != 0) {
    unlink(temporary.c_str());
    return Fail("cannot rename over", name);
  }
  return 0;
}
