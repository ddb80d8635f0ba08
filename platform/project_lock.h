// One running downloader per project and user: a lock named from the project's
// torrentId, held until the process ends, however it ends (a killed process leaves
// nothing that blocks the next start). Different projects have different locks.
#pragma once
#include <cstdint>

// Takes the lock of the project with the given 32-byte torrentId. False: another
// process of this user holds it. True: this process holds it now, or no lock could
// be made at all (a broken lock must not keep anyone from the download).
bool TakeProjectLock(const std::uint8_t* torrentId);

// Brings the window of the process that holds the project's lock to the front: its
// folder chooser or its progress window. Where there is no window to bring, one
// line says that the project's downloader runs already.
void ShowProjectLockHolder(const std::uint8_t* torrentId);
