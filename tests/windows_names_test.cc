// Names as Windows has them: UTF-8 and UTF-16 both ways, the names that
// Windows takes as one, and the reserved device names.
#include <gtest/gtest.h>

#include <string>

#include "support/windows/names.h"

namespace kestrane {
namespace {

TEST(WindowsNames, Utf8AndUtf16BothWays) {
  // Seven Cyrillic letters of two bytes each and ".cfg" make 18 bytes here, but 11 UTF-16 units
  // once widened.
  const std::string utf8 =
      "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x88\xD1\x80\xD1\x83\xD1\x82.cfg";  // Маршрут.cfg
  std::wstring wide;
  ASSERT_TRUE(ToWide(utf8, &wide));
  EXPECT_EQ(wide, L"\u041C\u0430\u0440\u0448\u0440\u0443\u0442.cfg");
  EXPECT_EQ(ToUtf8(wide), utf8);
  // Bytes that are no UTF-8 name no file.
  wide = L"kept";
  // The byte FF occurs nowhere in UTF-8. The dot after it also ends the hex escape, which would
  // swallow a following hex digit such as "c". A refused conversion must leave the caller's string
  // as it was, hence the preset "kept".
  EXPECT_FALSE(ToWide("route\xFF.cfg", &wide));
  EXPECT_EQ(wide, L"kept");
}

TEST(WindowsNames, DotsAndBlanksAtTheEndAreNoPartOfAName) {
  EXPECT_EQ(WithoutTrailingDotsAndBlanks(L"ROUTE.TMP "), L"ROUTE.TMP");
  // Dots and blanks go in whatever order they are mixed: the four characters ". . " are all
  // dropped.
  EXPECT_EQ(WithoutTrailingDotsAndBlanks(L"ROUTE.TMP. . "), L"ROUTE.TMP");
  EXPECT_EQ(WithoutTrailingDotsAndBlanks(L" ROUTE.TMP"), L" ROUTE.TMP");
  // A name of dots alone stays whole; stripped, it would be empty and no longer mean the parent
  // directory.
  EXPECT_EQ(WithoutTrailingDotsAndBlanks(L".."), L"..");
}

TEST(WindowsNames, NamesThatWindowsTakesAsOne) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } rows[] = {
      {L"ROUTE.TMP", L"ROUTE.TMP", true},   {L"route.tmp", L"ROUTE.TMP", true},
      {L"Route.Tmp", L"ROUTE.TMP", true},   {L"ROUTE.TMP ", L"ROUTE.TMP", true},
      {L"ROUTE.TMP.", L"route.tmp", true},  {L"\u0416.TMP", L"\u0436.tmp", true},  // Ж and ж
      {L"ROUTE.TMP", L"ROUTE.TM", false},   {L"ROUTE.CFG", L"ROUTE.TMP", false},
      {L" ROUTE.TMP", L"ROUTE.TMP", false},
  };
  for (const Row& row : rows) {
    // The rows share one source line, so the message has to tell which pair failed.
    EXPECT_EQ(SameWindowsName(row.a, row.b), row.same) << ToUtf8(row.a) << " / " << ToUtf8(row.b);
  }
}

TEST(WindowsNames, ReservedDeviceNamesWithAndWithoutAnExtension) {
  for (const wchar_t* name :
       {L"CON",  L"PRN",     L"AUX",     L"NUL",      L"nul",       L"Con",
        L"COM0", L"COM1",    L"COM9",    L"com5",     L"LPT0",      L"LPT1",
        L"LPT9", L"PRN.BSY", L"NUL.txt", L"nul .cfg", L"LPT1.DAT",  L"COM9.NDX",
        L"NUL.", L"AUX..",   L"CONIN$",  L"CONOUT$",  L"COM\u00B9", L"LPT\u00B3.txt"}) {
    EXPECT_TRUE(IsDeviceName(name)) << ToUtf8(name);
  }
  // Near misses: COM and LPT need exactly one digit after them, so "COM", "COM10" and "COMA" are
  // ordinary names, and ".NUL" has nothing before its dot.
  for (const wchar_t* name : {L"CONFIG", L"NULL", L"COM", L"COM10", L"LPT", L"PRNX.BSY",
                              L"ROUTE.CFG", L"NODEX", L"XNUL", L".NUL", L"COMA"}) {
    EXPECT_FALSE(IsDeviceName(name)) << ToUtf8(name);
  }
}

}  // namespace
}  // namespace kestrane
