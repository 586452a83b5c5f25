// Start-up and shut-down of the whole library, and COM for the device objects.
#pragma once

int InitializeLibrary();
int TerminateLibrary();
int StartupCom();
int ShutdownCom();
