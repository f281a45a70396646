// The least of the player code the core needs until it is built: the model-part hit boxes.
#include "game/player/p_services.h"

int MDX_PartBoxes(edict_t* ent, part_box_t* boxes, int capacity)
{
    (void)ent;
    (void)boxes;
    (void)capacity;
    return 0;   // no hit boxes until models carry object bounds for players and characters
}
