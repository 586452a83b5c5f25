#include "game.h"

// The program's entry point hands over to the game's own main routine.
int main() { return GameMain(); }
