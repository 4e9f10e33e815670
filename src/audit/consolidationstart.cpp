// Where a due consolidation is started, on the user-interface thread, when the reader's
// "SetupConsolidate" reaches the page. The consolidation itself is not part of the console yet:
// nothing starts, and the page keeps its auditing status text.

#include "mainwindow/winmain.h"

bool winMain::consolidateData()
{
    return false;
}
