#pragma once
// Qt's own texts (the buttons of message boxes, the file dialogs, the input
// dialog) in the language of the operator's desktop. Every program loads them
// once, right after it creates its application object.
class QCoreApplication;

namespace kv {

// Loads Qt's translations for the system's locale (LC_ALL, LC_MESSAGES, LANG)
// from the folder where Qt keeps them, into App. False when none is installed
// for that language, as for English, which Qt speaks itself. A second call
// for the same application changes nothing.
bool LoadQtTranslations(QCoreApplication& App);

}  // namespace kv
