// Stand-ins for the user-access work that is landing on its own branch; removed when it is merged.

#include "mainwindow/winmain.h"

#include "platform/listbox.h"
#include "security/copylistbox.h"
#include "store/libraries.h"

void winMain::loadUser() {}

void winMain::saveUser()
{
    if (boxUsers->listIndex() < 0)
        return;
    rebuildUsers();
    Libraries::writeSettings();
}

void winMain::updateCheckAllBox() {}
