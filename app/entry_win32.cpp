#include <windows.h>

#include "app/startup.h"

// Of the entry point's arguments only the module instance is used.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunStartUp(instance); }
