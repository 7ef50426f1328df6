// A temporary directory for one test, removed with everything in it.
#ifndef KESTRANE_TOOLS_NODEX_TEMP_DIR_H_
#define KESTRANE_TOOLS_NODEX_TEMP_DIR_H_

#include <string>

namespace kestrane::nodex {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers; they abort the test program on failure.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);
// Dates the file's last modification an hour back, as a nodelist that a
// compiler finished long ago: Kestrane reads a nodelist only once it has
// stood still.
void DateBack(const std::string& path);
// WriteFile, then DateBack.
void WriteStillFile(const std::string& path, const std::string& contents);
bool Exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::string ListDir(const std::string& path);

}  // namespace kestrane::nodex

#endif  // KESTRANE_TOOLS_NODEX_TEMP_DIR_H_
