#pragma once
// Number, time, file-name and version texts shared by all three programs. No
// routine keeps state or reads the process locale.
#include <cstdint>
#include <string>

// The decimal text of Value. With Width > 0 it is zero-padded on the left to
// Width characters, but to at most 15 (a minus sign counts among them: -5 with
// Width 3 gives "0-5"); a text longer than that comes out whole.
std::string IntToStrZero(int64_t Value, int Width);

// X truncated toward zero after moving it 0.00001 away from zero, so a value a
// hair below a whole number counts as that number. NaN gives 0; values beyond
// the 64-bit range give its nearest end.
int64_t TruncEps(long double X);

// MSec as a time of day ("H:mm:ss"; 24 hours and more wrap) followed by a
// fraction of Digits digits (1, 2 or 3; any other Digits: none).
std::string MSecToTimeStr(int MSec, int Digits);

// X rounded to four decimals (ties to even), then to a whole number with halves
// away from zero: 2.49999 gives 3, -2.5 gives -3. NaN gives 0; values beyond
// the 64-bit range give its nearest end.
int64_t RoundHalfUp(long double X);

// FileName with Ext appended unless its extension already equals Ext (letter
// case ignored).
std::string ForceFileExt(const std::string& FileName, const std::string& Ext);

// S as an integer the way the class library's integer conversion reads it, or
// 0 for any text it rejects: leading blanks, an optional sign, then decimal
// digits (the value must fit in 32 signed bits), or hexadecimal digits after
// '$', 'x', 'X', "0x" or "0X" (up to 32 bits, taken as signed: "$FFFFFFFF" is
// -1). Nothing may follow.
int StrToIntZero(const std::string& S);

// The version text stamped into a file of ours, or "0.0.0.0".
std::string GetFileVersionStr(const std::string& FileName);

// GetFileVersionStr of the running program's own file.
std::string GetProgramVersionStr();

// S as a floating-point number with ',' or '.' as the decimal separator:
// optional blanks, sign, digits with at most one separator, an optional
// exponent, optional blanks. Empty, invalid, infinite or NaN text gives 0.
long double StrToFloatAnySep(const std::string& S);

// The value of the hexadecimal digits of S (either case). Each digit's value
// times its power of 16 is formed in 32-bit arithmetic, so an eighth digit from
// the right of 8 or more makes the sum negative ("FFFFFFFF" is -1) and digits
// beyond the eighth add nothing; a character that is no hexadecimal digit
// counts as -1.
int64_t HexToInt(const std::string& S);
