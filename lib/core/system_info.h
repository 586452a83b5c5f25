// The system information report written to the log at start-up.
#pragma once

// Fills the OS text, processor fields and flags of the library state and logs them; always 0.
int LogSystemInfo();
