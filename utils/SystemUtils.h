#pragma once
// A string list filled by splitting a text on one delimiter character.
#include <string>
#include <vector>

class TDivStrings : public std::vector<std::string> {
public:
    // An empty list that splits on ','.
    TDivStrings() = default;
    // A list that splits on Delimiter, filled at once with the fields of S.
    TDivStrings(const std::string& S, char Delimiter);

    // Appends the fields of S after the items already present. Every delimiter
    // ends a field, empty fields stay, the text after the last delimiter is
    // always a field (so the empty text gives one empty item); nothing is
    // trimmed, quoted or unescaped.
    void Split(const std::string& S);

    char Delimiter = ',';
};
