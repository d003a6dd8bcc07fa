// The random mission's steps on the landscape's automap: building it during
// the spawn, saving it as a picture, releasing it with the manager. They are
// all here so that the automap joins the mission in one place.
#pragma once

struct cmLandscape_t;

void RMG_AutomapBuild(cmLandscape_t *land);
// Saves "save/<terrain>_<mission>_<seed>.png"; nothing where no automap exists.
void RMG_AutomapSave(const char *terrain, const char *mission, const char *seed);
void RMG_AutomapFree();
