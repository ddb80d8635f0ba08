// Where the process may load DLLs from: the system folder, never the program's own
// folder nor the working folder (a browser's Downloads folder holds whatever web
// pages saved there). On Windows a TLS callback in dll_search_win32.cpp calls it
// before anything else of the program runs, the C++ static constructors and the
// engine's threads included; every Windows executable of this project links that
// file (cmake/windows-executable.cmake).
#pragma once

// Restricts the DLL search of the whole process; safe to call more than once.
// Returns true when the system restricted it (SetDefaultDllDirectories), false
// when it could only apply the older fallback (no current folder in the search,
// and the DLLs the program and the shell load by name loaded by full path).
bool RestrictDllSearch();
