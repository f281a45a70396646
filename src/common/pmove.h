// Player movement: one deterministic step of a player for one movement command, shared by the
// server (through the game module) and the client's prediction. The step's context record,
// move_context_t, lives in shared/collision.h because the game module fills it.
#pragma once

#include <cstdint>

#include "shared/collision.h"

// One step on a context with the origin and velocity as three int32 eighths each (in/out).
// A null array stands for the state's 16-bit values. round_nearest: the player's client asked
// for positions rounded to the nearest eighth instead of truncated.
void Move_PlayerExtended(move_context_t* context, int32_t* origin32, int32_t* velocity32, bool round_nearest = false);
// The classic entry: runs the extended step on the context state's 16-bit origin and velocity.
void Move_Player(move_context_t* context, bool round_nearest = false);

// Ground tilt angles written by low-gravity and thrust steps, read by the client's prediction.
extern vec3_t move_ground_tilt;
