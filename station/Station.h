#pragma once
// The control station's program block, as a library so that tests run it:
// the language file, the application title, the eight windows in their order.
#include <QWidget>
#include <string>
#include <vector>

inline constexpr char ApplicationTitle[] = "Kolvane";

// The windows of the station in the order they were created; the first is
// the main window. Empty before StartStation and after StopStation.
const std::vector<QWidget*>& StationForms();

// Names the language file and the application, loads Qt's own texts in the
// desktop's language (ui/QtTranslations.h), and creates the eight windows
// (the main window's creation opens the converters and starts the port thread).
// ProgramFolder, with its trailing '/', holds the program's own files.
void StartStation(const std::string& ProgramFolder);

// A signal that ends the program (SIGINT, SIGTERM, SIGHUP): logged, a show
// that runs is stopped as the stop key stops it, a long operation ends as
// its cancel ends it, and the event loops end (ui/EndSignals.h).
void EndStationOnSignal(int Signal);

// After the message loop: closes the main window as on its close button if
// the loop ended on a signal, ends the port thread, so that nothing is handed
// to a window being destroyed, then frees the windows and the firing core.
void StopStation();
