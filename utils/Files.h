#pragma once
// Files the programs read whole (scenarios, settings and language files,
// black-box files), and the errors of file operations: each names its file and
// carries the system's reason, so that the operator is told which file failed
// and why, in the program's own words.
#include <string>
#include <string_view>
#include <system_error>

enum class TFileAction { Read, Write };

// A file operation that failed. code() is the system's error (an errno value),
// or NotRegularFileError() for a path that names neither a regular file nor a
// folder (a FIFO, a device, a socket).
class TFileError : public std::system_error {
public:
    TFileError(TFileAction Action, const std::string& FileName, std::error_code Code);

    TFileAction Action;
    std::string FileName;
};

// The error of a path that is no regular file and no folder.
std::error_code NotRegularFileError();

// The whole contents of the regular file FileName. Anything else is refused
// before a byte is read: a folder with EISDIR, a FIFO or a device with
// NotRegularFileError(), so that nothing waits for a writer or reads without
// end. The memory taken is the file's size. Throws TFileError (Read).
std::string ReadRegularFile(const std::string& FileName);

// Creates FileName, or empties it when it exists, and writes Bytes into it.
// Opening does not wait for the reader of a FIFO. Throws TFileError (Write)
// when the file cannot be created or written whole, closing included.
void WriteWholeFile(const std::string& FileName, std::string_view Bytes);

// The program's own words for a file error; each program passes its texts
// (the writer keeps these built-in ones).
struct TFileErrorTexts {
    std::string Read = "Ошибка чтения файла";
    std::string Write = "Ошибка записи файла";
    std::string NotRegular = "это не обычный файл";
};

// The text of the action, the file name in quotes, ": " and the reason:
// Ошибка чтения файла "/home/show/a.txt": Input/output error
std::string FileErrorMessage(const TFileError& Error, const TFileErrorTexts& Texts = {});
