/*
 * Appends the fields of a text to the list, one per stretch between delimiters, cutting with find
 * from just past each delimiter.
 */
#include "utils/SystemUtils.h"

TDivStrings::TDivStrings(const std::string& S, char Delimiter) : Delimiter(Delimiter) { Split(S); }

void TDivStrings::Split(const std::string& S) {
    size_t start = 0;
    for (;;) {
        const size_t end = S.find(Delimiter, start);
        if (end == std::string::npos) {
            push_back(S.substr(start));
            return;
        }
        push_back(S.substr(start, end - start));
        // Moving one past the delimiter means a trailing delimiter leaves an empty last field:
        // "a," gives "a" and "".
        start = end + 1;
    }
}
