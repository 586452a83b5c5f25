// Hooks for movies in graphs: no movie is ever open until that feature is built, so these keep
// the drawing paths' calls in place and do nothing.
#include "graphics/graphics.h"

int CloseGraphMovie(int) { return 0; }
int UpdateGraphMovieFrame(int, int) { return 0; }
int ReopenAllMovies() { return 0; }
int ReleaseAllMovieObjects() { return 0; }
int ResumeAllGraphMovies() { return 0; }
int PauseAllGraphMovies() { return 0; }
