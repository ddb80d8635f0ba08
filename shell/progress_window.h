// The progress window: runs modally until the user closes it or starts the installer.
#pragma once

void RunProgressWindow();
