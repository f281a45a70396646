// What the frame needs of the map overlay until overlays are loaded: no drips fall.
#include "renderer/r_frame.h"

void OVL_DrawDrips() {}
