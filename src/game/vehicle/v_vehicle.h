// The vehicle test modes of g_vehicle_test: the engine sounds of the ridden motorcycle modes,
// the driven four-wheeled test vehicle with its gearbox, and the motorcycle props of the maps.
#pragma once

#include "game/player/p_services.h"

constexpr int ENTFLAG_VEHICLE_LOWGRAVITY = 0x4000;   // mode 1
constexpr int ENTFLAG_VEHICLE_FLY = 0x2000;          // mode 2
constexpr int ENTFLAG_VEHICLE_MOTORCYCLE = 0x8000;   // mode 3
constexpr int ENTFLAG_VEHICLE_DRIVEN = 0x10000;      // mode 4
constexpr int MAX_VEHICLES = 64;
constexpr int VEHICLE_GEARS = 7;
constexpr int GEAR_NEUTRAL = 1;

struct gear_t {
    const char* name;
    int number;
    float ratio;
};

struct vehicledef_t {
    gear_t gears[VEHICLE_GEARS];
    float wheel_size;
    float track;
    float wheelbase;
    float mass;
    float max_steer;
    float torque;
    float final_drive;
    const char* wheel_model;
};

struct vehicle_t {
    edict_t* owner;             // null while the record is free
    const vehicledef_t* def;
    float front_grip;
    float traction;
    float front_weight;
    int gear;
    float engine_rpm;
    float throttle;
    float steer;
    vec3_t angles;
    vec3_t origin;
    vec3_t velocity;
    vec3_t angular_velocity;    // degrees per second; only the yaw is driven
    edict_t* wheels[4];         // front left, front right, rear left, rear right
};

// Sets the move type and flags of a vehicle mode before the player's movement; true for the
// driven vehicle, which then moves itself through Vehicle_Think instead.
bool Vehicle_PrepareMove(edict_t* ent, const movecmd_t& cmd);
// The engine sounds of modes 1 to 3 and the crash notes of the motorcycle, after the move.
void Vehicle_AfterMove(edict_t* ent, const movecmd_t& cmd, const move_context_t& ctx, const vec3_t velocity_before);
void Vehicle_Think(edict_t* ent, const movecmd_t& cmd, move_context_t& ctx);
vehicle_t* Vehicle_Of(const edict_t* ent);
// At a new map every record is free again: its wheels belonged to the level that ended.
void Vehicle_ClearAll();
void PlayerCmd_GearUp_f(edict_t* player);
void PlayerCmd_GearDown_f(edict_t* player);

// The motorcycle props.
void props_motorcycle(edict_t* ent);
void props_motorcycle_runaway(edict_t* ent);
void G_SpawnRideMotorcycle(edict_t* ent);
