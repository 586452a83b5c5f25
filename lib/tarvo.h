// Public interface of the Tarvo library: every function a program may call.
#pragma once
