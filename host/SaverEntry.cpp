#include "host/SaverEntry.h"

#include <windows.h>

void SaverEntry() {
    ExitProcess(0);
}
