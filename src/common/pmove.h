// Player movement: one deterministic step of a player for one movement command, shared by the
// server (through the game module) and the client's prediction. The step's context record,
// move_context_t, lives in shared/collision.h because the game module fills it.
#pragma once

#include <cstdint>

#include "shared/collision.h"

// One step on a context with the origin and velocity as three int32 eighths each (in/out).
// A null array stands for an engine-wide one that keeps what the last step left there.
void Move_PlayerExtended(move_context_t* context, int32_t* origin32, int32_t* velocity32);
// The classic entry: runs the extended step on the context state's 16-bit origin and velocity.
void Move_Player(move_context_t* context);

// Ground tilt angles written by low-gravity and thrust steps, read by the client's prediction.
extern vec3_t move_ground_tilt;
// Non-zero: positions round to the nearest eighth instead of truncating.
extern int move_snap_rounding;
