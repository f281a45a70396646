// The vehicle test modes: modes 1 to 3 ride with the engine's player movement under their own
// move types and play the motorcycle's engine sounds (mode 3 adds a thruster); mode 4 simulates
// an engine, a gearbox, steering and traction, moves its body through the player movement and
// places four wheels around it. Owns the table of driven vehicles and the sound machine.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/g_save.h"
#include "game/vehicle/v_vehicle.h"

namespace {

constexpr int PITCH = 0;                    // angle indexes
constexpr int YAW = 1;
constexpr int BUTTON_ACTIVATE = 4;
constexpr unsigned RF_VEHICLE = 0x2000;
constexpr float MAX_RPM = 8000.0f;
constexpr float IDLE_RPM = 1000.0f;
// Going from idle at 1000 to the full 8000 takes 7000 / 20000 = 0.35 seconds.
constexpr float THROTTLE_RATE = 20000.0f;   // rpm per second
constexpr float MOVE_UNITS = 400.0f;        // a full forward or side move
constexpr float LB_PER_N = 0.44642857f;
constexpr float CRASH_SPEED = 300.0f;
constexpr float THRUST_WAIT = 4.0f;
constexpr double PI = 3.14159265358979323846;

// The values follow the field order of vehicledef_t: seven gears, then wheel size 29, track 150,
// wheelbase 250, mass 1650, steering 40, torque 180 and final drive 3. A gear's place in the list
// is what vehicle_t::gear holds, so Neutral has to stay at GEAR_NEUTRAL, and its ratio of 0 is
// what the driving code tests before it divides by a ratio.
const vehicledef_t viper = {
    {{"Reverse", 0, -2.0f}, {"Neutral", 1, 0.0f}, {"1st", 2, 2.8f}, {"2nd", 3, 2.0f}, {"3rd", 4, 1.5f},
     {"4th", 5, 1.0f}, {"5th", 6, 0.8f}},
    29.0f, 150.0f, 250.0f, 1650.0f, 40.0f, 180.0f, 3.0f, "models/vehicles/cars/misc/wheel.md2",
};

// Entity field vehicle_index is the slot here plus one, so 0 can mean no vehicle. A slot is free
// exactly when its owner is null.
vehicle_t vehicles[MAX_VEHICLES];

// The sound machine's gear and last speed belong to the whole game, not to one rider.
int sound_gear;
float last_speed;

void Moto_DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Moto_DebugPrint(const char* format, ...)
{
    // The buffer is static to keep 64 KB off the stack; longer text is cut by vsnprintf. The
    // finished text goes out through "%s" so that a percent sign in it is not read as a format
    // again.
    static char text[65536];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    gi.game_log("%s", text);
}

// Sizes in the definition are four times the world units used here, so a wheel size of 29 counts
// as a radius of 7.25 and gives about 45.6 units per turn.
float Circumference(const vehicledef_t* d) { return static_cast<float>(2.0 * PI * d->wheel_size * 0.25); }

void Play(edict_t* ent, const char* sound, float volume)
{
    gi.entity_sound(ent, CHAN_VOICE, gi.sound_index(sound), volume, 1.0f, 0.0f);
}

// Runs a three-state machine kept in bikestate: 2 accelerating, 1 coasting, 0 idle. A new sound is
// chosen only when the state changes or biketime, the planned end of the current one, has passed.
// Only horizontal speed counts, so a fall does not rev the engine.
void EngineSounds(edict_t* ent, const movecmd_t& cmd)
{
    float speed = std::sqrt(ent->velocity[0] * ent->velocity[0] + ent->velocity[1] * ent->velocity[1]);
    int old = ent->bikestate;
    // Holding forward counts as accelerating while the speed grows, and also at a steady speed
    // above 50, where it no longer grows.
    bool accelerating = cmd.forwardmove > 0 && (speed > last_speed || speed > 50.0f);
    // Letting go leads from 2 to 1 first; state 1 lasts until the speed is under 100 and then
    // becomes 0. Coasting is never entered straight from idle.
    int state = accelerating ? 2 : old == 2 ? 1 : old == 1 ? (speed < 100.0f ? 0 : 1) : 0;
    ent->bikestate = state;
    float t = level.level_time;
    if (t > ent->biketime || state != old) {
        if (accelerating) {
            // Speed 300 gives floor(400 / 280) = 1, 500 gives 2, and 740 is the first to give 3,
            // the looping sound. Leaving idle forces gear 1 below whatever the speed, so the first
            // clip is always accel1.
            sound_gear = static_cast<int>(std::floor((speed + 100.0f) / 280.0f));
            if (old == 0 || sound_gear == 0) {
                sound_gear = 1;
                ent->state.sound = 0;
                Play(ent, "motorcycle/accel1.wav", 1.0f);
                ent->biketime = t + 1.8f;
            } else if (sound_gear <= 2) {
                ent->state.sound = 0;
                Play(ent, sound_gear == 1 ? "motorcycle/accel2.wav" : "motorcycle/accel3.wav", 1.0f);
                ent->biketime = t + 2.4f;
            } else {
                ent->state.sound = gi.sound_index("motorcycle/running.wav");
                // The running sound loops through state.sound, so its end is put out of reach and
                // in practice only a change of state replaces it.
                ent->biketime = t + 9999.0f;
            }
        } else if (speed < 400.0f) {
            // The state changed before a clip of gear 2 or higher was due to end: no idle sound is
            // started and biketime stays. With the gear now 0, the next change or expiry at this
            // speed takes the branch below.
            if (sound_gear > 1 && !(t > ent->biketime)) {
                sound_gear = 0;
            } else {
                Play(ent, "motorcycle/idle.wav", 0.5f);
                ent->state.sound = 0;
                ent->biketime = t + 2.4f;
                sound_gear = 0;
            }
        } else {
            ent->state.sound = 0;
            Play(ent, "motorcycle/decel.wav", 1.0f);
            int g = sound_gear - 1;
            // Coming from gear 3, g is 2 and the next choice is due after 0.7 - 0.4 = 0.3 seconds;
            // from gear 2 after 0.5. Clearing the gear afterwards makes a repeated decel wait the
            // full 2.4.
            ent->biketime = g > 0 ? t + 0.7f - 0.2f * static_cast<float>(g) : t + 2.4f;
            sound_gear = 0;
        }
    }
    // Stored on every call, also when no sound was chosen, because the next call compares against
    // it to detect acceleration.
    last_speed = speed;
}

// Moves value toward target by at most step and stops on the target, so it cannot overshoot and
// swing around it.
float Approach(float value, float target, float step)
{
    if (value < target)
        return value + step > target ? target : value + step;
    return value - step < target ? target : value - step;
}

// One time step of the engine: throttle and steering first, then the push of the wheels along the
// facing direction, then the engine speed that follows from the new speed. The force uses the
// engine_rpm left by the previous step, so the order matters. dt must be above zero.
void Vehicle_Drive(vehicle_t* v, const movecmd_t& cmd, float dt)
{
    const vehicledef_t* d = v->def;
    vec3_t f, dir;
    Vec3_AnglesToAxes(v->angles, f, nullptr, nullptr);
    float speed = Vec3_Magnitude(v->velocity);
    // At a standstill the facing stands in for the direction of travel, which avoids a division by
    // zero and makes the alignment below 1.
    if (speed > 0.0f)
        Vec3_Scale(v->velocity, 1.0f / speed, dir);
    else
        Vec3_Copy(f, dir);
    float ratio = d->gears[v->gear].ratio;
    float C = Circumference(d);

    // Full forward (400) asks for 8000 rpm, no input for the idle 1000, and full back would give
    // -6000, which is held at 0.
    float target = std::fmax(0.0f, cmd.forwardmove / MOVE_UNITS * (MAX_RPM - IDLE_RPM) + IDLE_RPM);
    v->throttle = Approach(v->throttle, target, THROTTLE_RATE * dt);
    Moto_DebugPrint("Thr=%4i ", static_cast<int>(v->throttle));

    // A move to the right gives a negative angle, matching yaw, which grows to the left. The last
    // factor shrinks the lock with speed: the full 40 degrees at rest, 30 at speed 750 and 20 at
    // 1500.
    float steer_target = -(cmd.sidemove / MOVE_UNITS) * d->max_steer * ((1500.0f - speed) / 1500.0f * 0.5f + 0.5f);
    float rate = steer_target == 0.0f ? 150.0f : 75.0f;
    if ((steer_target >= 0.0f && v->steer < 0.0f) || (steer_target < 0.0f && v->steer > 0.0f))
        rate *= 2.0f;   // back toward the middle twice as fast
    v->steer = Approach(v->steer, steer_target, rate * dt);
    Moto_DebugPrint("Str=%2i ", static_cast<int>(v->steer));
    Moto_DebugPrint("G=%s ", d->gears[v->gear].name);

    // Stays 0 in neutral, so neither engine force nor drag changes the velocity in this function
    // then.
    float As = 0.0f;
    float along = Vec3_Dot(dir, f);
    if (ratio != 0.0f) {
        // The torque comes from the gap between throttle and engine speed, so it fades as the
        // engine catches up. Squaring the ratio loses the minus sign of reverse; the force gets it
        // back further down.
        float Tw = ((v->throttle - v->engine_rpm) / MAX_RPM) * d->torque * 1.5f * ratio * ratio * d->final_drive * 30.0f /
                   d->wheel_size;
        Moto_DebugPrint("Tw=%i ", static_cast<int>(Tw));
        // The most torque the tyres take before they slip. With half the weight in front and full
        // traction it is 0.5 * 1650 * 2.24 = 1848; at the lowest traction of 0.1 it falls to about
        // 1016, so wheels that already spin keep spinning more easily.
        float TwM = (1.0f - v->front_weight) * d->mass * 2.24f * (v->traction + 1.0f) * 0.5f;
        Moto_DebugPrint("TwM=%i ", static_cast<int>(TwM));
        // The speed the throttle would reach in this gear, negative in reverse. In 1st, 8000 / 2.8
        // / 3 * 45.6 / 60 is about 723.
        float iSpd = v->throttle / ratio / d->final_drive * C / 60.0f;
        Moto_DebugPrint("iSpd=%i ", static_cast<int>(iSpd));
        float cSpd = speed * along;
        Moto_DebugPrint("cSpd=%i ", static_cast<int>(cSpd));
        float Af;
        // The engine pushes only while the vehicle is slower than the throttle asks, in the
        // direction of the gear; otherwise the other branch lets the engine hold it back.
        if ((iSpd > 0.0f && cSpd < iSpd) || (iSpd < 0.0f && cSpd > iSpd)) {
            if (Tw <= TwM && v->traction < 1.0f)
                v->traction = std::fmin(1.0f, v->traction + (TwM - Tw) / TwM * dt * 7.0f);
            if (Tw > TwM)
                v->traction -= Tw / TwM * dt;
            // A floor above zero leaves some push even with the wheels spinning, so the vehicle
            // can still get away.
            v->traction = std::fmax(0.1f, v->traction);
            Af = 2.0f * Tw * LB_PER_N * 30.0f * 0.25f * v->traction / dt;
            if (iSpd < 0.0f)
                Af = -Af;
        } else {
            // The right side is the gear's speed at 8000 rpm. In a forward gear, traction recovers
            // up to that speed and beyond it, as after shifting down too early, slips toward 0.5.
            if (cSpd <= 1.0f / ratio * MAX_RPM / d->final_drive * C / 60.0f)
                v->traction = std::fmin(1.0f, v->traction + dt * 5.0f);
            else
                v->traction = std::fmax(0.5f, v->traction - 2.0f * dt);
            Af = d->torque * 1.5f * (v->engine_rpm / MAX_RPM) * ratio * ratio * d->final_drive * 30.0f / d->wheel_size *
                 LB_PER_N * -0.5f * 30.0f * 0.25f * v->traction / dt;
        }
        Moto_DebugPrint("Tr=%1.2f ", v->traction);
        Moto_DebugPrint("Af=%i ", static_cast<int>(Af));
        float drag = speed * 4.0f / 30.0f;
        As = Af / d->mass - speed * 0.0007656f - drag * drag * 0.00075f * 30.0f * 0.25f * 0.05f;
        Moto_DebugPrint("As=%i ", static_cast<int>(As));
    }
    Vec3_MA(v->velocity, As * dt, f, v->velocity);
    float new_speed = Vec3_Magnitude(v->velocity);
    Moto_DebugPrint("Spd=%i ", static_cast<int>(new_speed));
    if (ratio == 0.0f) {
        v->engine_rpm = v->throttle;
    } else {
        // Engine speed as the wheels dictate it: moving straight at 300 in 1st gives about 3320
        // rpm. Sliding fully sideways halves the figure.
        float w = std::fabs(new_speed * (std::fabs(along) + 1.0f) * 0.5f * ratio * d->final_drive * 60.0f / C);
        w = std::fmin(w, MAX_RPM);
        if (v->traction >= 1.0f) {
            v->engine_rpm = w;
            v->traction = 1.0f;
        } else {
            // Lost traction lets the engine follow the throttle instead: with 2000 rpm from the
            // wheels, 8000 from the throttle and traction 0.5, it turns at 5000.
            v->engine_rpm = w + (v->throttle - w) * (1.0f - v->traction);   // the wheels spin
        }
    }
    Moto_DebugPrint("Erpm=%4.0f ", v->engine_rpm);
    Moto_DebugPrint("\n");
}

// Carries the record through the player movement and then copies the results to the rider: both
// sets of view angles take the body's angles, and the entity takes the record's origin. The
// record, not the entity, is therefore the master copy of the position.
void Vehicle_Move(vehicle_t* v, move_context_t& ctx)
{
    edict_t* ent = v->owner;
    game_client_t* client = ent->client_record;
    Player_RunMovement(client, ctx, v->origin, v->velocity, nullptr);
    Vec3_Copy(v->angles, client->ps.viewangles);
    Vec3_Copy(v->angles, client->view_angles);
    client->ps.move.move_type = MOVE_FREEZE;   // the client does not predict the vehicle
    ent->eye_height = static_cast<int>(ctx.view_height);
    ent->water_level = ctx.water_level;
    ent->water_type = ctx.water_type;
    ent->groundentity = ctx.ground_entity;
    if (ent->groundentity)
        ent->ground_link_count = ent->groundentity->link_count;
    Vec3_Copy(v->origin, ent->state.origin);
}

// Applies the yaw rate to the heading, bends the velocity toward the new heading and shifts the
// body as if it swung around a pivot. This shift is a Vehicle_Move of its own, so a turning
// vehicle runs the player movement twice per command.
void Vehicle_Turn(vehicle_t* v, float dt, move_context_t& ctx)
{
    const vehicledef_t* d = v->def;
    Vec3_MA(v->angles, dt, v->angular_velocity, v->angles);
    vec3_t f, u;
    Vec3_AnglesToAxes(v->angles, f, nullptr, u);
    float speed = Vec3_Magnitude(v->velocity);
    if (speed > 0.0f) {
        vec3_t dir;
        Vec3_Scale(v->velocity, 1.0f / speed, dir);
        // The share of the speed that follows the facing; the rest keeps its old direction. Front
        // grip 1 and traction 0.5 give 0.75, and full grip turns all of it.
        float g = (v->front_grip + v->traction) * 0.5f;
        for (int i = 0; i < 3; i++)
            v->velocity[i] = f[i] * g * speed + dir[i] * (1.0f - g) * speed;
    }
    if (v->angular_velocity[YAW] == 0.0f)
        return;
    vec3_t pivot, from, to;
    // With full traction the pivot lies half a wheelbase, 125, behind the origin. With traction
    // 0.1 and front grip 1 it moves to 225 - 125 = 100 ahead, so the tail swings out instead of
    // the nose.
    float reach = (1.0f - v->traction) * d->wheelbase * (v->front_grip * 0.5f + 0.5f) - d->wheelbase * 0.5f;
    Vec3_MA(v->origin, reach, f, pivot);
    Vec3_Subtract(v->origin, pivot, from);
    Vec3_RotateAboutAxis(to, u, from, dt * v->angular_velocity[YAW]);
    vec3_t kept;
    Vec3_Copy(v->velocity, kept);
    // The offset is expressed as a velocity so that the movement code carries it out. The real
    // velocity is put back afterwards, so neither this value nor a change made to it during that
    // move lasts.
    for (int i = 0; i < 3; i++)
        v->velocity[i] = (to[i] - from[i]) * 0.3f / dt;
    float correction = Vec3_Magnitude(v->velocity);
    Vehicle_Move(v, ctx);
    Vec3_Copy(kept, v->velocity);
    Moto_DebugPrint("YawAdjust=%3.0f ", correction);
}

// The factor 0.125 is half of the quarter scale: the wheels sit 31.25 ahead or behind and 18.75 to
// the side, at 7.25 - 24 = -16.75 along the body's up axis. Wheels whose entity is gone are
// skipped.
void Vehicle_PlaceWheels(vehicle_t* v)
{
    const vehicledef_t* d = v->def;
    vec3_t f, r, u;
    Vec3_AnglesToAxes(v->angles, f, r, u);
    const float along[4] = {1, 1, -1, -1}, across[4] = {-1, 1, -1, 1};
    for (int w = 0; w < 4; w++) {
        edict_t* wheel = v->wheels[w];
        if (!wheel || !wheel->in_use)
            continue;
        for (int i = 0; i < 3; i++)
            wheel->state.origin[i] = v->origin[i] + f[i] * along[w] * d->wheelbase * 0.125f +
                                     r[i] * across[w] * d->track * 0.125f + u[i] * (d->wheel_size * 0.25f - 24.0f);
        Vec3_Copy(v->angles, wheel->state.angles);
        // Indexes 0 and 1 are the front wheels, the only ones that show the steering angle.
        if (w < 2)
            wheel->state.angles[YAW] += v->steer;
        gi.link_entity(wheel);
    }
}

// Takes the first free record for the rider and creates its four wheel entities, or returns null
// when all are taken. The record is reset as a whole first, so speed, rpm and steering start at
// zero, in neutral, at the rider's place.
vehicle_t* Claim(edict_t* ent)
{
    for (int k = 0; k < MAX_VEHICLES; k++) {
        vehicle_t& v = vehicles[k];
        if (v.owner)
            continue;
        v = vehicle_t{};
        v.owner = ent;
        v.def = &viper;
        v.front_grip = 1.0f;
        v.traction = 1.0f;
        v.front_weight = 0.5f;
        v.gear = GEAR_NEUTRAL;
        Vec3_Copy(ent->state.angles, v.angles);
        Vec3_Copy(ent->state.origin, v.origin);
        for (edict_t*& wheel : v.wheels) {
            wheel = ED_Alloc();
            wheel->classname = const_cast<char*>("vehicle_wheel");
            gi.set_model(wheel, viper.wheel_model);
        }
        ent->vehicle_index = k + 1;
        return &v;
    }
    return nullptr;
}

}  // namespace

// The owner is compared as well as the range, so an index left over from a cleared or reassigned
// record yields null and not someone else's vehicle.
vehicle_t* Vehicle_Of(const edict_t* ent)
{
    int k = ent ? ent->vehicle_index : 0;
    if (k < 1 || k > MAX_VEHICLES || vehicles[k - 1].owner != ent)
        return nullptr;
    return &vehicles[k - 1];
}

// Only the records are reset. An entity's old vehicle_index may remain, but Vehicle_Of rejects it
// since the owner no longer matches.
void Vehicle_ClearAll()
{
    for (vehicle_t& v : vehicles)
        v = vehicle_t{};
}

// The flags are tested in a fixed order and the first one set wins: fly, low gravity, motorcycle,
// driven. A ghost gets no vehicle movement at all.
bool Vehicle_PrepareMove(edict_t* ent, const movecmd_t& cmd)
{
    (void)cmd;
    game_client_t* client = ent->client_record;
    if (ent->movetype == ENTMOVE_GHOST)
        return false;
    move_state_t& move = client->ps.move;
    if (ent->flags & ENTFLAG_VEHICLE_FLY) {
        ent->eye_height = 0;
        move.move_type = MOVE_FLY;
    } else if (ent->flags & ENTFLAG_VEHICLE_LOWGRAVITY) {
        ent->eye_height = 0;
        move.move_type = MOVE_LOWGRAVITY;
    } else if (ent->flags & ENTFLAG_VEHICLE_MOTORCYCLE) {
        move.move_type = MOVE_THRUST;
        // One press doubles the velocity and locks the thruster: used at time 10, it works again
        // only after 14. The entity's duration field holds that time.
        if ((client->latched_buttons & BUTTON_ACTIVATE) && level.level_time > ent->duration) {
            Vec3_Scale(ent->velocity, 2.0f, ent->velocity);
            ent->duration = level.level_time + THRUST_WAIT;
            client->kick_angles[PITCH] = -20.0f;
            gi.print_to_client(ent, PRINT_HIGH, "Sound Todo: Thruster\n");
        }
    } else if (ent->flags & ENTFLAG_VEHICLE_DRIVEN) {
        move.move_type = MOVE_MOTORCYCLE;
        move.flags |= MOVEFLAG_MOTORCYCLE;
        ent->state.render_flags |= RF_VEHICLE;
        return true;
    } else {
        return false;
    }
    ent->state.render_flags |= RF_VEHICLE;
    return false;
}

// The caller passes the velocity from before the move, since a collision shows only as the
// difference. The driven vehicle has no part in this.
void Vehicle_AfterMove(edict_t* ent, const movecmd_t& cmd, const move_context_t& ctx, const vec3_t before)
{
    if (!(ent->flags & (ENTFLAG_VEHICLE_FLY | ENTFLAG_VEHICLE_LOWGRAVITY | ENTFLAG_VEHICLE_MOTORCYCLE)) ||
        ent->movetype == ENTMOVE_GHOST)
        return;
    if (ent->flags & ENTFLAG_VEHICLE_MOTORCYCLE) {
        vec3_t change;
        Vec3_Subtract(ent->velocity, before, change);
        // Both the earlier speed and the change must be large: 400 to a dead stop is a crash,
        // while 350 cut to 100 is a change of just 250 and is not.
        if (Vec3_Magnitude(before) > CRASH_SPEED && Vec3_Magnitude(change) >= CRASH_SPEED)
            gi.game_log("SOUND TODO: CRASH!\n");
        else if (ctx.steep_contact)
            gi.game_log("SOUND TODO: Scraped wall\n");
    }
    EngineSounds(ent, cmd);
}

// Claims a record on the first call, then runs drive, yaw rate, turn and move in that order: the
// turn redirects the velocity that the final move carries out. The wheels come last because they
// are placed around the finished position.
void Vehicle_Think(edict_t* ent, const movecmd_t& cmd, move_context_t& ctx)
{
    vehicle_t* v = Vehicle_Of(ent);
    if (!v)
        v = Claim(ent);
    if (!v)
        return;   // every record is taken: the player stands still
    float dt = cmd.msec * 0.001f;
    if (dt > 0.0f) {   // a command of no time drives nothing (the forces divide by it)
        Vehicle_Drive(v, cmd, dt);
        vec3_t f;
        Vec3_AnglesToAxes(v->angles, f, nullptr, nullptr);
        float speed = Vec3_Magnitude(v->velocity);
        float& yaw_rate = v->angular_velocity[YAW];
        if (speed == 0.0f) {
            yaw_rate += -yaw_rate * v->front_grip;
        } else {
            vec3_t dir;
            Vec3_Scale(v->velocity, 1.0f / speed, dir);
            // Heading straight on, the rate moves to speed / 62.5 * steer: at 300 with 10 degrees
            // of steering that is 48 degrees per second. The dot product weakens the correction
            // when the vehicle slides sideways.
            yaw_rate += Vec3_Dot(dir, f) * (speed / (v->def->wheelbase * 0.25f) * v->steer * v->front_grip - yaw_rate);
        }
        Moto_DebugPrint("YawVel=%3.0f\n", yaw_rate);
        Vehicle_Turn(v, dt, ctx);
        Vehicle_Move(v, ctx);
    }
    Vehicle_PlaceWheels(v);
}

// Shifts one gear up and stays in the last one. A record exists only once Vehicle_Think has
// claimed it, so before that the player gets the message.
void PlayerCmd_GearUp_f(edict_t* player)
{
    vehicle_t* v = Vehicle_Of(player);
    if (!v) {
        gi.print_to_client(player, PRINT_HIGH, "You aren't in a vehicle, can't change gears.\n");
        return;
    }
    if (++v->gear >= VEHICLE_GEARS)
        v->gear = VEHICLE_GEARS - 1;
}

void PlayerCmd_GearDown_f(edict_t* player)
{
    vehicle_t* v = Vehicle_Of(player);
    if (!v) {
        gi.print_to_client(player, PRINT_HIGH, "You aren't in a vehicle, can't change gears.\n");
        return;
    }
    if (--v->gear < 0)
        v->gear = VEHICLE_GEARS - 1;
}
