#pragma once
// Windows-1251 is the code page of every file whose bytes the system defines
// (scenarios, language and settings files, the log, reports). Text is UTF-8 in
// memory and converted here, at the file boundary.
#include <string>
#include <string_view>

// Each byte becomes its character; the one byte the code page leaves undefined
// (0x98) becomes '?'.
std::string Cp1251ToUtf8(std::string_view Cp1251);

// Each character becomes its byte; a character the code page lacks, and every
// byte of an invalid UTF-8 sequence, becomes '?'.
std::string Utf8ToCp1251(std::string_view Utf8);

// Compares two UTF-8 texts with the letter case of Latin and Cyrillic letters
// ignored, as names in settings and language files are compared.
bool SameTextIgnoringCase(std::string_view A, std::string_view B);

// The text with the letter case of Latin and Cyrillic letters folded: two
// texts are the same by SameTextIgnoringCase exactly when their folds are
// equal, so a fold serves as the key of a lookup table of names.
std::string FoldTextCase(std::string_view Text);

// A file name's bytes as text: valid UTF-8 as it stands; any other name (one
// made on Windows and copied over) read as Windows-1251.
std::string FileNameToUtf8(std::string_view Name);
