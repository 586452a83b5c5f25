// The API lock: recursive per thread, handed over strictly in order of arrival.
#pragma once

void LockLibraryApi();
void UnlockLibraryApi();

// For the message thread: takes the lock like LockLibraryApi, but waits in 1000 ms slices and
// gives up (returns -1, still queued) once *quitFlag reads 1; 0 when the lock was taken.
int LockLibraryApiUnlessQuit(int* quitFlag);
// Releases one level like UnlockLibraryApi, without the 0 ms sleep after waking the next thread.
void UnlockLibraryApiNoYield();
// Removes the calling thread's pair from the wait queue, if it has one (waking the new head
// when the removed pair was the head).
void LeaveLibraryApiQueue();
// Closes the lock's events and critical section (after the last call; the next call re-creates them).
void FreeLibraryApiLock();
