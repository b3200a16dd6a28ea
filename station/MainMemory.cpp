// The main window's memory operations: the checks before writing a scenario,
// writing, verifying and erasing it, and reading the black box.
#include "station/Main.h"

void TMainForm::SaveBtnClick() {}
void TMainForm::CheckBtnClick() {}
void TMainForm::ClearMemActionExecute() {}
void TMainForm::ReadMemLogActionExecute() {}
void TMainForm::SavePDUActionExecute() {}
void TMainForm::CheckPDUActionExecute() {}
