#include "prepare/WriterScenario.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

int LoadWriterScenario(const std::string& FileName, TProjectList& List) {
    List.Clear();
    std::ifstream file(FileName, std::ios::binary);
    if (!file) throw std::system_error(errno ? errno : EIO, std::generic_category(), FileName);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw std::system_error(EIO, std::generic_category(), FileName);
    std::vector<TProjectItem> cues;
    if (const int failedLine = ReadScenarioText(text, cues); failedLine != 0) return failedLine;
    for (auto& cue : cues) List.Add(std::move(cue));
    List.SortByTime();
    return 0;
}

std::string ScenarioLoadErrorText(int Line) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, Line).ptr;
    return "Ошибка загрузки сценария (строка: " + std::string(digits, end) + ").";
}
