// The entry point's arguments and its lines on standard error, as the
// system has them: on Windows the arguments come as UTF-16 and are handed
// on in UTF-8, and a line goes to a console as UTF-16 and elsewhere in the
// console's code page; on POSIX systems both are the bytes as they are.
#ifndef KESTRANE_SUPPORT_PROGRAM_IO_H_
#define KESTRANE_SUPPORT_PROGRAM_IO_H_

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// The arguments after the program's name, in UTF-8 on Windows (whatever
// the code page: taken from the system's UTF-16 command line), as given
// elsewhere.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Sets standard output's buffering before anything is printed, where the
// system's default costs a call per byte: on Windows the C library writes
// to a character device other than a console (NUL, where a scheduled task's
// output often goes) one byte at a time; such a device gets a buffer, as a
// file or a pipe has, flushed before each line on standard error and at
// the end. A console keeps its own. Nothing to do on POSIX systems.
void PrepareStandardOutput();

// Sets how the C library hands out memory, before anything is allocated,
// where its default costs a short run system calls: on Linux each stream
// buffer of half a megabyte would be a mapping of its own, made and undone
// again; the heap serves them instead, and keeps what they free for the
// next (a pass that starts over). Nothing to do on Windows.
void PrepareMemory();

// Tells the platform that this process runs once and ends, so that what
// the end of the process closes at less cost than the program can is left
// to it: on Linux the record of renames around a replace, whose instance a
// close would keep waiting 10 to 20 ms. Nothing to do on Windows. Only the
// entry point calls it; a process that runs on closes everything as it goes.
void PrepareForOneRun();

// What a line on standard error tells, for a log that sorts by priority.
enum class ErrorLine { Note, Warning, Failure };

// Writes `line` (UTF-8, without its line end) and a line end to standard
// error. Standard output is flushed first, so that the two keep their
// order when they go to one file (>log 2>&1). When standard error is
// systemd's journal (JOURNAL_STREAM names its device and inode), a warning
// starts with the syslog priority "<4>" and a failure with "<3>", which the
// journal takes off and keeps as the line's priority; a note keeps the
// journal's default, and anywhere else every line is written as it is.
void WriteErrorLine(std::string_view line, ErrorLine kind = ErrorLine::Note);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_PROGRAM_IO_H_
