#pragma once
// The console status line of the control station's left column: 28 characters
// in fixed columns (the panel shows them in a fixed-pitch font), built when the
// device list changes and rewritten by every poll of the console.
//
//   columns 1-3   bus number, right-aligned        4      "."
//   columns 6-9   channel count, from column 6
//   columns 9-14  a blank and the supply voltage, two decimals; 15 "v"
//   columns 17-21 two blanks and the link quality; 22 "%"; 17 "+" when forcing is on
//   columns 23-28 high-voltage console: two blanks, output voltage, "v";
//                 firmware 0x36B and later: a blank, sign, temperature, "°C"
#include <string>

#include "utils/FormatSettings.h"

class TCommonControl;

inline constexpr int StatusLineLength = 28;
// The line every build starts from.
inline constexpr char StatusLineTemplate[] = "   .     ??.??v     0%      ";

// Writes Value into Text from the 1-based Column on, one character per column,
// without changing the length of Text: characters that would fall before the
// first or after the last column are dropped. Both are UTF-8; a character of
// any length takes one column.
void OverwriteStr(std::string& Text, int Column, const std::string& Value);

// Text's length in characters (UTF-8).
int CharCount(const std::string& Text);

// A fresh line for Console: the template with every field written.
std::string BuildStatusLine(const TCommonControl& Console, char DecimalSeparator = kv::DecimalSeparator);

// Rewrites the fields a poll refreshes (supply voltage, link quality, forcing
// mark, last field); the bus number and channel count stay as built.
void RefreshStatusLine(std::string& Line, const TCommonControl& Console, char DecimalSeparator = kv::DecimalSeparator);

// The colours of a status line.
enum class TStatusColor {
    ErrorRed,       // the last exchange failed: red, white text
    LaunchLime,     // launch mode
    TestWhite,      // test mode
    UnknownYellow,  // mode not reported
    Unchanged,      // any other mode value: the panel keeps its colour
};
TStatusColor StatusLineColor(const TCommonControl& Console);
