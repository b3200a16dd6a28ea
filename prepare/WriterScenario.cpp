/*
 * Loads a scenario file into the writer's cue list, which is always emptied first so a failed read
 * leaves it empty, and builds the error text naming the failing line.
 */
#include "prepare/WriterScenario.h"

#include <charconv>
#include <vector>

int LoadWriterScenario(const std::string& FileName, TProjectList& List) {
    List.Clear();
    std::vector<TProjectItem> cues;
    if (const int failedLine = ReadScenarioFile(FileName, cues); failedLine != 0) return failedLine;
    List.Assign(std::move(cues));
    return 0;
}

std::string ScenarioLoadErrorText(int Line) {
    char digits[16];
    // Sixteen chars hold any int in decimal, so to_chars cannot run out of room here.
    const auto end = std::to_chars(digits, digits + sizeof digits, Line).ptr;
    return "Ошибка загрузки сценария (строка: " + std::string(digits, end) + ").";
}
