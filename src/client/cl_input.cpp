// Movement buttons and the move message: the sixteen buttons that "+name" and "-name" press
// and release, turning by keys, the key part of each move command, the view-angle limits, and
// the move message carrying the last three commands with its checksum.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_cin.h"
#include "client/cl_local.h"
#include "client/cl_mouse.h"
#include "client/cl_netstats.h"
#include "client/scene/scene.h"
#include "client/client.h"
#include "shared/collision.h"

namespace {

// One button's state between two move commands. ButtonDown and ButtonUp fill it. Presses that have
// ended add their length to held_ms, and KeyFraction adds the part of a press still running. Up to
// two keys can hold a button at once, and 0 in down marks a free place.
struct input_button_t {
    int down[2];
    int press_time;
    int held_ms;
    int state;   // 1 held, 2 pressed since the last read, 4 released since the last read
};

enum button_id_t : int {
    BTN_UP, BTN_DOWN, BTN_LEFT, BTN_RIGHT, BTN_FORWARD, BTN_BACK, BTN_LOOKUP, BTN_LOOKDOWN, BTN_STRAFE,
    BTN_MOVELEFT, BTN_MOVERIGHT, BTN_SPEED, BTN_ATTACK, BTN_USE, BTN_KLOOK, BTN_ACTIVATE, BTN_COUNT
};

input_button_t buttons[BTN_COUNT];
int pending_impulse;
bool buttons_touched;   // a button went down or up since the last move
// Milliseconds since the previous move command, the divisor in KeyFraction. CL_TransmitMoves keeps
// it within 1..200, so it is not zero.
unsigned frame_msec = 1;
int previous_cmd_time;
bool previous_cmd_time_set;

cvar_t *cl_forwardspeed, *cl_sidespeed, *cl_upspeed, *cl_yawspeed, *cl_pitchspeed, *cl_anglespeedkey, *cl_run;
cvar_t *r_lightlevel;

// Follow state of the vehicle limits.
float follow[3] = {-999, -999, -999};
// Per axis, the previous vehicle frame's change as old angle minus new, so a turn to a larger yaw
// is negative. change_change holds how far that differed from the change before it.
float last_change[3];
float change_change[3];
float previous_dt;
// The key part of the last command, before mouse and joystick are read. The thrust limits take its
// sidemove to tell whether the player steers with the turn.
movecmd_t last_key_move;
bool held_turn_left, held_turn_right;

int SysFrameTime() { return cls.realtime; }

// Argument 1 is the key number and argument 2 the press time. A command without a key counts as
// key -1, which holds the button until that place is freed.
void ButtonDown(input_button_t& b)
{
    const char* arg = Cmd_ArgAt(1);
    int key = arg[0] ? std::atoi(arg) : -1;
    // A repeated press of a key already holding the button ends here, so it neither restarts the
    // press nor marks the input as touched.
    if (key == b.down[0] || key == b.down[1]) return;
    if (!b.down[0])
        b.down[0] = key;
    else if (!b.down[1])
        b.down[1] = key;
    else {
        Com_PrintArea(LOG_AREA_INPUT, "Three keys down for a button!\n");
        return;
    }
    buttons_touched = true;
    // A second key on a held button only takes its place in down. The first key's press time
    // stays, so no held time is lost.
    if (b.state & 1) return;
    int t = std::atoi(Cmd_ArgAt(2));
    // Without a time the press is dated 100 ms back, so the next KeyFraction counts it as held for
    // up to that long.
    b.press_time = t ? t : SysFrameTime() - 100;
    b.state |= 1 + 2;
}

// Releases one key, or both when the command names none. The button goes up only when its last key
// does.
void ButtonUp(input_button_t& b)
{
    const char* arg = Cmd_ArgAt(1);
    buttons_touched = true;
    if (!arg[0]) {
        b.down[0] = b.down[1] = 0;
        b.state = 4;
        return;
    }
    int key = std::atoi(arg);
    if (b.down[0] == key)
        b.down[0] = 0;
    else if (b.down[1] == key)
        b.down[1] = 0;
    else
        return;
    if (b.down[0] || b.down[1]) return;
    if (!(b.state & 1)) return;
    int t = std::atoi(Cmd_ArgAt(2));
    // Banks the finished press for KeyFraction: down at 5000 and up at 5030 adds 30 ms. A release
    // without a time counts as 10 ms.
    b.held_ms += t ? t - b.press_time : 10;
    // Only the held bit goes. The pressed bit stays, so a tap that begins and ends between two
    // commands still reaches the server through take in CL_TransmitMoves.
    b.state &= ~1;
    b.state |= 4;
}

// The share of the command's time, 0 to 1, that the button was held. Reading consumes the time: a
// second read in the same frame gives 0, so each button must be read once per command. With
// frame_msec 20, a press 5 ms old gives 0.25.
float KeyFraction(input_button_t& b)
{
    b.state &= 1;
    int total = b.held_ms;
    b.held_ms = 0;
    if (b.state & 1) {
        total += SysFrameTime() - b.press_time;
        // The running press now starts here, so the next read or the release counts only what
        // follows.
        b.press_time = SysFrameTime();
    }
    float f = static_cast<float>(total) / static_cast<float>(frame_msec);
    // A press dated 100 ms back in a 20 ms command would give 5, and a press time later than the
    // frame clock a negative share. Both are cut to the range.
    return f < 0 ? 0 : f > 1 ? 1 : f;
}

// Drops the fraction toward zero, then keeps 16 bits: 187.5 becomes 187.
short T16(float x) { return static_cast<short>(static_cast<int>(x)); }

// Command handlers take no argument, so each button needs its own pair of functions to name it.
#define BUTTON_COMMANDS(id, name)                              \
    void Down_##name() { ButtonDown(buttons[id]); }            \
    void Up_##name() { ButtonUp(buttons[id]); }
BUTTON_COMMANDS(BTN_UP, moveup)
BUTTON_COMMANDS(BTN_DOWN, movedown)
BUTTON_COMMANDS(BTN_LEFT, left)
BUTTON_COMMANDS(BTN_RIGHT, right)
BUTTON_COMMANDS(BTN_FORWARD, forward)
BUTTON_COMMANDS(BTN_BACK, back)
BUTTON_COMMANDS(BTN_LOOKUP, lookup)
BUTTON_COMMANDS(BTN_LOOKDOWN, lookdown)
BUTTON_COMMANDS(BTN_STRAFE, strafe)
BUTTON_COMMANDS(BTN_MOVELEFT, moveleft)
BUTTON_COMMANDS(BTN_MOVERIGHT, moveright)
BUTTON_COMMANDS(BTN_SPEED, speed)
#undef BUTTON_COMMANDS
void Down_attack()
{
    // Written out because a press also calls CL_NetStatsKeyTime, even for a repeat that ButtonDown
    // ignores.
    ButtonDown(buttons[BTN_ATTACK]);
    CL_NetStatsKeyTime(0);
}
void Up_attack() { ButtonUp(buttons[BTN_ATTACK]); }
#define BUTTON_COMMANDS(id, name)                              \
    void Down_##name() { ButtonDown(buttons[id]); }            \
    void Up_##name() { ButtonUp(buttons[id]); }
BUTTON_COMMANDS(BTN_USE, use)
BUTTON_COMMANDS(BTN_KLOOK, klook)
#undef BUTTON_COMMANDS

void IN_Impulse_f() { pending_impulse = std::atoi(Cmd_ArgAt(1)); }

void IN_CenterView_f()
{
    // The pitch in effect is the server's delta plus the view's own, so the negated delta makes
    // the sum level. A delta of 8192 units is 45 degrees and sets the view to -45.
    cl.viewangles[0] = -static_cast<float>(cl.frame.playerinfo.move.delta_angles[0]) * (360.0f / 65536.0f);
}

// Turns the view by the keys. It reads left and right only without strafe, and forward and back
// only with klook. CL_MakeMoveCmd reads them in the opposite cases, so no key time is taken twice.
void IN_KeyboardMove()
{
    float scale = cls.frametime;
    if (buttons[BTN_SPEED].state & 1) scale *= cl_anglespeedkey->value;
    held_turn_right = buttons[BTN_RIGHT].state & 1;
    held_turn_left = buttons[BTN_LEFT].state & 1;
    if (!(buttons[BTN_STRAFE].state & 1)) {
        cl.viewangles[1] -= scale * cl_yawspeed->value * KeyFraction(buttons[BTN_RIGHT]);
        cl.viewangles[1] += scale * cl_yawspeed->value * KeyFraction(buttons[BTN_LEFT]);
        if (cl.frame.playerinfo.move.move_type == MOVE_THRUST) {
            // The sideways keys also turn a thrust vehicle. Only their held bit is tested, because
            // CL_MakeMoveCmd still needs their key time for sidemove.
            if (buttons[BTN_MOVERIGHT].state & 1) cl.viewangles[1] -= scale * cl_yawspeed->value;
            if (buttons[BTN_MOVELEFT].state & 1) cl.viewangles[1] += scale * cl_yawspeed->value;
        }
    }
    if (buttons[BTN_KLOOK].state & 1) {
        cl.viewangles[0] -= scale * cl_pitchspeed->value * KeyFraction(buttons[BTN_FORWARD]);
        cl.viewangles[0] += scale * cl_pitchspeed->value * KeyFraction(buttons[BTN_BACK]);
    }
    cl.viewangles[0] -= scale * cl_pitchspeed->value * KeyFraction(buttons[BTN_LOOKUP]);
    cl.viewangles[0] += scale * cl_pitchspeed->value * KeyFraction(buttons[BTN_LOOKDOWN]);
}

// Brings an angle difference back to -180..180 by at most one turn: 190 becomes -170.
float Norm(float x)
{
    if (x > 180) return x - 360;
    if (x < -180) return x + 360;
    return x;
}

// Cuts an angle to the 16-bit steps that a move command carries and returns it in -180..180. For
// example, -90 becomes 49152 units, then 270, then -90 again.
float Quantise(float x)
{
    int units = static_cast<int>(x * 65536.0f / 360.0f) & 0xFFFF;
    float a = static_cast<float>(units) * (360.0f / 65536.0f);
    return a > 180 ? a - 360 : a;
}

// The view-angle limits: walking keeps the pitch within -89..89 of the server's delta pitch;
// the vehicle move types level the view and limit how fast it may turn and accelerate.
void CL_ClampViewAngles()
{
    float p = static_cast<float>(cl.frame.playerinfo.move.delta_angles[0]) * (360.0f / 65536.0f);
    if (p > 180) p -= 360;
    int type = cl.frame.playerinfo.move.move_type;
    float* view = cl.viewangles;
    if (type != MOVE_FLY && type != MOVE_LOWGRAVITY && type != MOVE_THRUST) {
        // Whole turns come off first, or the 89 degree limit would act on the wrong angle. A sum
        // of 400 gives ceil(220 / 360) = 1 turn and becomes 40.
        float f = p + view[0];
        if (f > 180) view[0] -= std::ceil((f - 180) / 360) * 360;
        if (f < -180) view[0] += std::ceil((-180 - f) / 360) * 360;
        if (p + view[0] > 89) view[0] = 89 - p;
        if (p + view[0] < -89) view[0] = -89 - p;
        return;
    }
    // d limits the yaw rate in degrees a second. r limits how much one frame's change may differ
    // from the last frame's, as r * dt degrees.
    float r = 45, d = 180;
    if (type == MOVE_FLY) {
        if (p + view[0] > 59) view[0] = 59 - p;
        if (p + view[0] < -59) view[0] = -59 - p;
    } else if (type == MOVE_LOWGRAVITY) {
        view[0] = -p;
    } else {
        const int* v = cl.frame.velocity32;
        // Velocity is in eighths of a unit, hence 0.125. The casts make the squares floats, so
        // large speeds don't overflow an int.
        float s = std::sqrt(static_cast<float>(v[0]) * v[0] + static_cast<float>(v[1]) * v[1] +
                            static_cast<float>(v[2]) * v[2]) *
                  0.125f;
        // Slow vehicles turn less. The ranges meet at 50, where both give 6.75 and 45, and at 100,
        // where both give 13.5 and 90.
        if (s < 50) {
            r = 6.75f;
            d = s > 10 ? 45.0f : 0.0f;
        } else if (s <= 100) {
            r = 13.5f * s / 100;
            d = 90 * s / 100;
        } else {
            r = 13.5f;
            d = 90;
        }
        if (previous_dt > 0) {
            float a = std::fabs(change_change[1] / previous_dt);
            // A turn that was nearly steady last frame gets a tighter limit: half of r at a = 0,
            // rising to all of it at a = 5.
            if (a < 5) r = r * 0.5f * (1 + 0.2f * a);
        }
        float dy = Norm(follow[1] - view[1]);
        short side = last_key_move.sidemove;
        // dy is negative when the yaw grows, a turn to the left, while a positive sidemove goes
        // right. The two agree when a sideways key is held and the turn doesn't go against it.
        bool agrees = side != 0 && !(dy < 0 && side > 0) && !(dy > 0 && side < 0);
        // Turning by mouse alone is slower: 40 percent of d from speed 100 up, 70 percent at 50,
        // where 45 becomes 31.5.
        if (!agrees && !held_turn_left && !held_turn_right) d *= s >= 100 ? 0.4f : 0.4f + 0.6f * (100 - s) / 100;
        view[0] = -p;
    }

    float dt = cls.frametime;
    // The start value -999 means no vehicle frame has been followed yet. The view is taken as it
    // is, so the first changes come out as 0.
    if (follow[1] <= -990) {
        for (int i = 0; i < 3; i++) follow[i] = view[i];
    } else {
        // Frames longer than 1/30 second loosen the limit: at 0.1 seconds the factor is 1 - (1 -
        // 3) * 0.5 = 2.
        if (dt > 1.0f / 30) r *= 1 - (1 - 30 * dt) * 0.5f;
        float e = Norm(follow[1] - view[1]), D = d * dt;
        if (std::fabs(e) > D) view[1] = Quantise(e > 0 ? follow[1] - D : follow[1] + D);
        e = Norm(follow[0] - view[0]);
        float M = 90 * dt;
        if (std::fabs(e) > M) view[0] = Quantise(e > 0 ? follow[0] - M : follow[0] + M);
        for (int i = 0; i < 3; i++) {
            if (i == 0 && type == MOVE_THRUST) continue;
            // Limits the change of the change. With a last change v of 1 degree, a new change u of
            // 3 and w of 0.27, the view may move only 1.27. Thrust skips pitch, whose levelling
            // keeps just the 90 degrees a second above.
            float u = Norm(follow[i] - view[i]), v = last_change[i], c = u - v, w = r * dt;
            if (std::fabs(c) > w) view[i] = Quantise(c > 0 ? follow[i] - v - w : follow[i] - v + w);
        }
    }
    for (int i = 0; i < 3; i++) {
        // The change must be taken before follow is overwritten, and last_change is read for
        // change_change before it is replaced.
        float change = Norm(follow[i] - view[i]);
        change_change[i] = change - last_change[i];
        last_change[i] = change;
        follow[i] = view[i];
    }
    previous_dt = dt;
}

void SendMoveMessage(int slot)
{
    byte data[128];
    szbuf_t buf;
    SZ_Init(&buf, data, sizeof data, cls.protocol);
    MSG_PutByte(&buf, clmsg_move);
    // The checksum covers the bytes after its own, so its place is held with 0 and filled once the
    // commands are written.
    int checksum_at = buf.cursize;
    MSG_PutByte(&buf, 0);
    // A recording waits for a full frame: ask for one.
    bool nodelta = (cl_nodelta && cl_nodelta->value != 0) || !cl.frame.valid || cls.demo_waiting;
    MSG_PutLong(&buf, nodelta ? -1 : cl.frame.serverframe);
    movecmd_t zero{};
    // Each command is a delta from the one before, the oldest from an all-zero command, so the
    // server can read them without earlier packets. A command travels in three messages and
    // survives the loss of two. The mask wraps slot 0 back to 62 and 63.
    const movecmd_t* a = &cl.cmds[(slot - 2) & (CMD_BACKUP - 1)];
    const movecmd_t* b = &cl.cmds[(slot - 1) & (CMD_BACKUP - 1)];
    const movecmd_t* c = &cl.cmds[slot & (CMD_BACKUP - 1)];
    MSG_PutMoveDelta(&buf, &zero, a);
    MSG_PutMoveDelta(&buf, a, b);
    MSG_PutMoveDelta(&buf, b, c);
    data[checksum_at] = static_cast<byte>(Com_MoveChecksum(data + checksum_at + 1, buf.cursize - checksum_at - 1,
                                                           cls.netchan.outgoing_sequence, cls.challenge) &
                                          0xFF);
    // Read before the send, so the statistics get the same number as the checksum.
    int sequence = cls.netchan.outgoing_sequence;
    Netchan_Send(&cls.netchan, buf.cursize, buf.data);
    CL_NetStatsMoveSent(sequence, nodelta ? -1 : cl.frame.serverframe, (c->buttons & MOVEBTN_ATTACK) != 0,
                        cls.move_early);
    CL_LagTraceMove(1, 0, c->msec);
}
}  // namespace

cvar_t* cl_nodelta;

void CL_InputShutdown()
{
    // The cvar pointers must be looked up again by CL_InputStartup before the next move, since
    // CL_MakeMoveCmd uses them without a check.
    cl_nodelta = cl_forwardspeed = cl_sidespeed = cl_upspeed = cl_yawspeed = cl_pitchspeed = nullptr;
    cl_anglespeedkey = cl_run = r_lightlevel = nullptr;
}

void CL_InputStartup()
{
    struct {
        const char* down;
        const char* up;
        cmd_handler_fn d;
        cmd_handler_fn u;
    } const table[] = {
        {"+moveup", "-moveup", Down_moveup, Up_moveup},
        {"+movedown", "-movedown", Down_movedown, Up_movedown},
        {"+left", "-left", Down_left, Up_left},
        {"+right", "-right", Down_right, Up_right},
        {"+forward", "-forward", Down_forward, Up_forward},
        {"+back", "-back", Down_back, Up_back},
        {"+lookup", "-lookup", Down_lookup, Up_lookup},
        {"+lookdown", "-lookdown", Down_lookdown, Up_lookdown},
        {"+strafe", "-strafe", Down_strafe, Up_strafe},
        {"+moveleft", "-moveleft", Down_moveleft, Up_moveleft},
        {"+moveright", "-moveright", Down_moveright, Up_moveright},
        {"+speed", "-speed", Down_speed, Up_speed},
        {"+attack", "-attack", Down_attack, Up_attack},
        {"+use", "-use", Down_use, Up_use},
        {"+klook", "-klook", Down_klook, Up_klook},
    };
    // The activate button has no row here; CL_ActivateButton presses and releases it.
    for (const auto& row : table) {
        Cmd_AddCommand(row.down, row.d);
        Cmd_AddCommand(row.up, row.u);
    }
    Cmd_AddCommand("impulse", IN_Impulse_f);
    Cmd_AddCommand("centerview", IN_CenterView_f);
    // A new start holds no buttons and follows no earlier move.
    for (input_button_t& b : buttons) b = {};
    pending_impulse = 0;
    buttons_touched = false;
    frame_msec = 1;
    previous_cmd_time = 0;
    previous_cmd_time_set = false;
    for (int i = 0; i < 3; i++) {
        follow[i] = -999;
        last_change[i] = change_change[i] = 0;
    }
    previous_dt = 0;
    last_key_move = {};
    held_turn_left = held_turn_right = false;
    cl_nodelta = Cvar_FindOrCreate("cl_nodelta", "0", 0);
    cl_forwardspeed = Cvar_FindOrCreate("cl_forwardspeed", "160", 0);
    cl_sidespeed = Cvar_FindOrCreate("cl_sidespeed", "160", 0);
    cl_upspeed = Cvar_FindOrCreate("cl_upspeed", "200", 0);
    cl_yawspeed = Cvar_FindOrCreate("cl_yawspeed", "140", 0);
    cl_pitchspeed = Cvar_FindOrCreate("cl_pitchspeed", "150", 0);
    cl_anglespeedkey = Cvar_FindOrCreate("cl_anglespeedkey", "1.5", 0);
    cl_run = Cvar_FindOrCreate("cl_run", "0", CVAR_SAVED);
    r_lightlevel = Cvar_FindOrCreate("r_lightlevel", "0", 0);
}

void CL_MakeMoveCmd(movecmd_t* cmd)
{
    IN_KeyboardMove();
    *cmd = {};
    // Only a first value in whole degrees. CL_TransmitMoves replaces it with 16-bit angles after
    // the view limits have run.
    for (int i = 0; i < 3; i++) cmd->angles[i] = static_cast<short>(static_cast<int>(cl.viewangles[i]));
    bool strafe = buttons[BTN_STRAFE].state & 1;
    bool klook = buttons[BTN_KLOOK].state & 1;
    // The speed button reverses cl_run: it runs when cl_run is 0 and walks when it is set.
    bool run = (static_cast<int>(cl_run->value) != 0) != ((buttons[BTN_SPEED].state & 1) != 0);
    float fs = cl_forwardspeed->value, ss = cl_sidespeed->value, us = cl_upspeed->value;
    float turn_right = 0, turn_left = 0, forward = 0, back = 0;
    if (strafe) {
        turn_right = KeyFraction(buttons[BTN_RIGHT]);
        turn_left = KeyFraction(buttons[BTN_LEFT]);
    }
    float move_right = KeyFraction(buttons[BTN_MOVERIGHT]);
    float move_left = KeyFraction(buttons[BTN_MOVELEFT]);
    float move_up = KeyFraction(buttons[BTN_UP]);
    float move_down = KeyFraction(buttons[BTN_DOWN]);
    if (!klook) {
        forward = KeyFraction(buttons[BTN_FORWARD]);
        back = KeyFraction(buttons[BTN_BACK]);
    }
    short side = 0;
    if (strafe) side = T16(T16(side + ss * turn_right) - ss * turn_left);
    side = T16(T16(side + ss * move_right) - ss * move_left);
    short up = T16(T16(us * move_up) - us * move_down);
    short fwd = 0;
    if (!klook) fwd = T16(T16(fs * forward) - fs * back);
    if (run) {
        // With the default speeds, running gives 160 * 2.5 = 400 forward and 200 * 2 = 400 up.
        fwd = T16(fwd * 2.5f);
        side = T16(side * 2.5f);
        up = T16(up * 2.0f);
    }
    cmd->forwardmove = fwd;
    cmd->sidemove = side;
    cmd->upmove = up;
    // Saved before mouse and joystick add to the command, since the thrust limits want the keys'
    // sidemove alone.
    last_key_move = *cmd;
    IN_ReadMouse(cmd, strafe);
    IN_ReadJoystick(cmd, strafe, run);
}

// The held buttons as full moves for the time being accumulated; key times stay for the
// command that is sent.
void CL_PeekMoveCmd(movecmd_t* cmd)
{
    *cmd = {};
    // Tests the held bit instead of calling KeyFraction, which would use up the time the sent
    // command needs.
    auto held = [](int id) { return (buttons[id].state & 1) ? 1.0f : 0.0f; };
    bool strafe = buttons[BTN_STRAFE].state & 1;
    bool klook = buttons[BTN_KLOOK].state & 1;
    bool run = (static_cast<int>(cl_run->value) != 0) != ((buttons[BTN_SPEED].state & 1) != 0);
    float fs = cl_forwardspeed->value, ss = cl_sidespeed->value, us = cl_upspeed->value;
    float side = ss * (held(BTN_MOVERIGHT) - held(BTN_MOVELEFT));
    if (strafe) side += ss * (held(BTN_RIGHT) - held(BTN_LEFT));
    float fwd = klook ? 0.0f : fs * (held(BTN_FORWARD) - held(BTN_BACK));
    float up = us * (held(BTN_UP) - held(BTN_DOWN));
    if (run) {
        fwd *= 2.5f;
        side *= 2.5f;
        up *= 2.0f;
    }
    cmd->forwardmove = T16(fwd);
    cmd->sidemove = T16(side);
    cmd->upmove = T16(up);
}

// The server presses and releases the activate button with the forwarded "+activate" and
// "-activate" commands, whose arguments (key, time) are the current ones, as for a bound key.
void CL_ActivateButton(bool down)
{
    if (down)
        ButtonDown(buttons[BTN_ACTIVATE]);
    else
        ButtonUp(buttons[BTN_ACTIVATE]);
}

float CL_IdleMoveInterval(int server_rate)
{
    constexpr int kSlowServerRate = 11;        // frames a second below which idle moves keep 60 ms
    constexpr float kSlowIdleIntervalMs = 60.0f;
    // An unannounced rate of 0 also ends here, which keeps the division below from dividing by
    // zero. A rate of 20 gives 50 ms.
    if (server_rate < kSlowServerRate) return kSlowIdleIntervalMs;
    return 1000.0f / static_cast<float>(server_rate);
}

move_decision_t CL_MoveSendDecision(const move_timing_t& t)
{
    move_decision_t d{false, false, t.move_interval};
    bool urgent = false;
    if (t.idle && t.idle_interval > t.move_interval) {
        d.interval = t.idle_interval;
        urgent = t.new_snapshot;   // the server's new frame is acknowledged at once
    }
    // Nothing goes out before a whole millisecond has gathered, not even an urgent move or an
    // attack.
    if (t.move_time < 1) return d;
    // The carry makes up for whole-millisecond times: for an interval of 16.67, a move_time of 16
    // with a carry of 0.7 is due.
    bool due = d.interval <= static_cast<float>(t.move_time) + t.carry;
    d.send = urgent || due || t.attack_pressed;
    d.early = d.send && !urgent && !due;
    return d;
}

bool CL_MoveIdle()
{
    // Catches a button pressed and released since the last move, which the held bits below no
    // longer show.
    if (buttons_touched) return false;
    for (const input_button_t& b : buttons)
        if (b.state & 1) return false;
    if (pending_impulse != 0 || in_mouse_state.accum_x != 0 || in_mouse_state.accum_y != 0) return false;
    // If the last command still moved or pressed something, one more must go out at the full rate
    // to tell the server that it stopped.
    if (cl.cmd.forwardmove || cl.cmd.sidemove || cl.cmd.upmove || cl.cmd.buttons) return false;
    for (int i = 0; i < 3; i++)
        if (cl.cmd.angles[i] != static_cast<short>(static_cast<int>(cl.viewangles[i] * 65536.0f / 360.0f) & 0xFFFF))
            return false;
    return true;
}

// The pressed bit outlasts a release by key and stays until CL_TransmitMoves takes it into a
// command.
bool CL_AttackPressed() { return (buttons[BTN_ATTACK].state & 2) != 0; }

void CL_SendSignOnPacket()
{
    // An empty packet goes out when reliable data waits, when nothing was sent for over a second,
    // or when a new reliable message from the server needs acknowledging.
    if (cls.netchan.message.cursize || NET_Milliseconds() - cls.netchan.last_sent > 1000 ||
        cls.netchan.incoming_reliable_sequence != cls.last_reliable_ack)
        Netchan_Send(&cls.netchan, 0, nullptr);
    cls.last_reliable_ack = cls.netchan.incoming_reliable_sequence;
}

void CL_TransmitMoves()
{
    int slot = cls.netchan.outgoing_sequence & (CMD_BACKUP - 1);
    cl.cmd_time[slot] = cls.realtime;
    unsigned elapsed = previous_cmd_time_set ? static_cast<unsigned>(SysFrameTime() - previous_cmd_time) : 1u;
    // Must be set before CL_MakeMoveCmd, whose key shares divide by it. The first command counts
    // as 1 ms.
    frame_msec = elapsed == 0 ? 1 : elapsed > 200 ? 200 : elapsed;

    movecmd_t cmd;
    CL_MakeMoveCmd(&cmd);
    auto take = [](input_button_t& b, int bit) {
        // A button held now or pressed since the last command counts. Clearing the pressed bit
        // makes a tap last one command.
        if (b.state & 3) {
            b.state &= ~2;
            return bit;
        }
        return 0;
    };
    cmd.buttons = static_cast<byte>(take(buttons[BTN_ATTACK], MOVEBTN_ATTACK) | take(buttons[BTN_USE], MOVEBTN_USE) |
                                    take(buttons[BTN_ACTIVATE], MOVEBTN_ACTIVATE));
    int msec = static_cast<int>(cls.frametime * 1000);
    // The field is one byte, so times above 250 ms are sent as 100 instead of wrapping.
    cmd.msec = static_cast<byte>(msec > 250 ? 100 : msec);
    // Runs after keys, mouse and joystick have turned the view and before the angles are packed,
    // so the command carries the limited view.
    CL_ClampViewAngles();
    for (int i = 0; i < 3; i++)
        cmd.angles[i] = static_cast<short>(static_cast<int>(cl.viewangles[i] * 65536.0f / 360.0f) & 0xFFFF);
    cmd.impulse = static_cast<byte>(pending_impulse);
    // Cleared once copied, so an impulse goes into one command only.
    pending_impulse = 0;
    cmd.lightlevel = static_cast<byte>(static_cast<int>(r_lightlevel->value));
    cl.cmd = cmd;
    cl.cmds[slot] = cmd;
    previous_cmd_time = SysFrameTime();
    previous_cmd_time_set = true;
    buttons_touched = false;

    // The command is stored and the input state reset in every connection state; only the sending
    // depends on it.
    if (cls.state == CA_DISCONNECTED || cls.state == CA_CONNECTING) return;
    if (cls.state == CA_CONNECTED) {
        CL_SendSignOnPacket();
        return;
    }
    if (userinfo_modified) {
        userinfo_modified = 0;
        const char* info = Cvar_BuildInfo(CVAR_IN_USERINFO);
        MSG_PutByte(&cls.netchan.message, clmsg_userinfo);
        MSG_PutString(&cls.netchan.message, info ? info : "");
    }
    if (cmd.buttons) CIN_ButtonPressed();
    SendMoveMessage(slot);
}

int CL_StrafeHeld()
{
    const bool left = buttons[BTN_MOVELEFT].state & 1, right = buttons[BTN_MOVERIGHT].state & 1;
    // Both keys held cancel out and give 0, the same as neither.
    return left == right ? 0 : left ? -1 : 1;
}
