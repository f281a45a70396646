// The least of the episodes' help icon until it is built.
#include "game/ai/ai_services.h"

void EP_ShowHelpIcon() {}
