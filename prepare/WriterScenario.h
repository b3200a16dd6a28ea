#pragma once
// The scenario writer's loader: the scenario file read as the control station
// reads it, without keeping its name, its errors always in the built-in texts.
#include <string>

#include "core/CommonFiles.h"

// Replaces the cues of List by those of the file, sorted by time. Returns 0,
// or the 1-based number of the first line that does not read (List is empty
// then). A file that cannot be opened or read, or is no regular file, throws
// TFileError (utils/Files.h), List already emptied.
int LoadWriterScenario(const std::string& FileName, TProjectList& List);

// "Ошибка загрузки сценария (строка: N)."
std::string ScenarioLoadErrorText(int Line);
