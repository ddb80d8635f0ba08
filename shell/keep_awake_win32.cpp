// The request not to sleep for lack of input, held by the window's thread: the
// system keeps it until the thread changes it or ends. The display is left to
// turn off as usual.
#include <windows.h>

#include "shell/keep_awake.h"

void KeepSystemAwake(bool awake) {
  SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}
