// Names as Windows has them, for the Windows platform: Kestrane keeps names
// in UTF-8 and the system takes them in UTF-16; Windows treats names that
// differ in case, or in dots and blanks at their end, as one name; and some
// names, with any extension, are devices wherever they stand.
#ifndef KESTRANE_SUPPORT_WINDOWS_NAMES_H_
#define KESTRANE_SUPPORT_WINDOWS_NAMES_H_

#include <string>
#include <string_view>

namespace kestrane {

// UTF-8 to UTF-16. false, with *wide untouched, for bytes that are no UTF-8
// (the system could not name such a file).
[[nodiscard]] bool ToWide(std::string_view utf8, std::wstring* wide);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view wide);

// The name that Windows opens for `name`: dots and blanks at its end are
// not part of it ("ROUTE.TMP " and "ROUTE.TMP." open ROUTE.TMP). A name
// that is nothing but dots and blanks stays as it is.
std::wstring WithoutTrailingDotsAndBlanks(std::wstring_view name);

// Whether the last component `entry` is a reserved device name: CON, PRN,
// AUX, NUL, COM0 to COM9, LPT0 to LPT9 (also with the superscript digits
// ¹²³), CONIN$ and CONOUT$, in any case, with or without an extension, and
// with dots and blanks at the end or before the extension.
[[nodiscard]] bool IsDeviceName(std::wstring_view entry);

// Whether two names of entries in one directory name the same entry on
// Windows: compared without regard to case (as the file system does) once
// dots and blanks at their ends are gone.
[[nodiscard]] bool SameWindowsName(std::wstring_view a, std::wstring_view b);

}  // namespace kestrane

#endif  // KESTRANE_SUPPORT_WINDOWS_NAMES_H_
