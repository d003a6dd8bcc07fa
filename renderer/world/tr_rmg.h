// The look of a random-mission map: the generic map's placeholder sky, its
// light grid and its global fog take the values the mission set in its
// cvars once the main world is loaded.
#pragma once

// True while the loaded map is a random mission's (the cvar "RMG").
bool R_RandomMissionMap();
// Swaps the sky, relights the light grid from that sky's sun, copies the
// mission's fog into the global fog (and its opaque distance into the
// distance cull) and starts the mission's rain or snow.
void R_SetupRandomMissionWorld();
