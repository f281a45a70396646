// Mouse and joystick: the mouse is captured in SDL's relative mode while the game has the
// keys, its moves accumulate from the window's events and turn the view or move the player;
// the first joystick's axes, buttons and hat are read through SDL's joystick API.
#include "client/cl_mouse.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/cl_window.h"
#include "client/keys.h"
#include "client/menu/menu.h"
#include "client/scene/scene.h"

// Mouse moves are summed in in_mouse_state as window events arrive and are spent when a move
// command is filled, as changes to cl.viewangles or to the command's sidemove and forwardmove.
// IN_Startup has to come first, since it creates cvars the rest reads and opens the joystick;
// IN_RunFrame then decides per frame whether the mouse is captured. The joystick has its own
// record in joy: axes are scaled into the same angles and command, while buttons and the hat are
// compared with their previous state and turned into key events.
in_mouse_state_t in_mouse_state;

namespace {

constexpr int kAxes = 6;
enum axis_kind_t : int { AXIS_NONE = 0, AXIS_FORWARD, AXIS_LOOK, AXIS_SIDE, AXIS_TURN, AXIS_UP };
// Flag added to an axis kind in the joy_advaxis cvars: 20 is 16 + 4, an absolute AXIS_TURN.
constexpr int kAxisAbsolute = 16;
constexpr const char* kAxisCvars[kAxes] = {"joy_advaxisx", "joy_advaxisy", "joy_advaxisz",
                                           "joy_advaxisr", "joy_advaxisu", "joy_advaxisv"};
constexpr int K_AUX29 = 235;   // hat up; right, down and left follow

// previous_buttons and previous_pov hold what was last reported as key events, so a key goes down
// or up once per change. A null device makes the reading functions return early.
struct joy_state_t {
    SDL_Joystick* device;
    bool configured;
    unsigned previous_buttons;
    int previous_pov;
    int axis_kind[kAxes];
    bool axis_absolute[kAxes];
};
joy_state_t joy;

struct cvar_row_t {
    const char* name;
    const char* value;
    int flags;
};
constexpr cvar_row_t kCvars[] = {
    {"m_interpolate", "1", 0},         {"in_mouse", "1", CVAR_SAVED},
    {"in_statsframes", "0", 0},        {"in_joystick", "0", CVAR_SAVED},
    {"joy_name", "joystick", 0},       {"joy_advanced", "0", 0},
    {"joy_advaxisx", "0", 0},          {"joy_advaxisy", "0", 0},
    {"joy_advaxisz", "0", 0},          {"joy_advaxisr", "0", 0},
    {"joy_advaxisu", "0", 0},          {"joy_advaxisv", "0", 0},
    {"joy_forwardthreshold", "0.15", 0}, {"joy_sidethreshold", "0.15", 0},
    {"joy_upthreshold", "0.15", 0},    {"joy_pitchthreshold", "0.15", 0},
    {"joy_yawthreshold", "0.15", 0},   {"joy_forwardsensitivity", "-1", 0},
    {"joy_sidesensitivity", "-1", 0},  {"joy_upsensitivity", "-1", 0},
    {"joy_yawsensitivity", "-1", 0},   {"joy_pitchsensitivity", "1", 0},
    {"v_centermove", "0.15", 0},       {"v_centerspeed", "500", 0},
    {"in_initmouse", "1", CVAR_WRITE_PROTECTED}, {"in_initjoy", "1", CVAR_WRITE_PROTECTED},
};

// The fallback covers a cvar that does not exist; one that exists with value 0 gives 0.
float Value(const char* name, float fallback = 0)
{
    cvar_t* var = Cvar_Lookup(name);
    return var ? var->value : fallback;
}

// The fraction is cut toward zero, so 12.9 becomes 12 and -12.9 becomes -12.
short T16(float x) { return static_cast<short>(static_cast<int>(x)); }

bool FreeLook() { return in_mouse_state.mlook || Value("freelook") != 0; }

void IN_MLookDown_f() { in_mouse_state.mlook = true; }

// With lookspring on and freelook off, letting go of the key springs the pitch back. delta_angles
// counts 65536 to a full turn, so a delta of 8192 sets the pitch to -45 degrees. Yaw and roll stay
// as they are.
void IN_MLookUp_f()
{
    in_mouse_state.mlook = false;
    if (Value("freelook") == 0 && Value("lookspring") != 0)
        cl.viewangles[0] = -static_cast<float>(cl.frame.playerinfo.move.delta_angles[0]) * (360.0f / 65536.0f);
}

void IN_Stats_f()
{
    Com_PrintArea(LOG_AREA_INPUT,
                  "in_stats: raw %d failed %d active %d packets %u total %d %d viewangles %.4f %.4f %.4f sens %g m_yaw "
                  "%g m_pitch %g interp %g msgs %u geterr %d cursorlevel %d showing %d\n",
                  in_mouse_state.active ? 1 : 0, 0, in_mouse_state.active ? 1 : 0, in_mouse_state.packets,
                  in_mouse_state.total_x, in_mouse_state.total_y, cl.viewangles[0], cl.viewangles[1],
                  cl.viewangles[2], Value("sensitivity"), Value("m_yaw"), Value("m_pitch"), Value("m_interpolate"),
                  in_mouse_state.packets, 0, in_mouse_state.active ? -1 : 0, in_mouse_state.active ? 0 : 1);
}

// Fullscreen keeps the mouse even with the console or a menu open. In a window it is given up for
// the console, the menu, the vote menu and while the level is not prepared, so the desktop pointer
// is usable then.
bool WantsMouse()
{
    if (!vid_ref_state.active || !vid_window.mouse_wanted || vid_window.minimised) return false;
    if (Value("vid_fullscreen") != 0) return true;
    return cl_level_prepared && cls.key_dest != KEY_CONSOLE && cls.key_dest != KEY_MENU && !Vote_MenuOpen();
}

}  // namespace

void IN_Startup()
{
    // The cvars must exist before in_initmouse and in_initjoy are read below, because Value gives
    // 0 for a missing one and both devices would stay off.
    for (const cvar_row_t& row : kCvars) Cvar_FindOrCreate(row.name, row.value, row.flags);
    Cmd_AddCommand("+mlook", IN_MLookDown_f);
    Cmd_AddCommand("-mlook", IN_MLookUp_f);
    Cmd_AddCommand("joy_advancedupdate", IN_JoyAdvancedUpdate_f);
    Cmd_AddCommand("in_stats", IN_Stats_f);
    in_mouse_state = {};
    in_mouse_state.initialised = Value("in_initmouse") != 0;

    // Clearing configured makes the first use of the axes read the joy_ cvars again.
    joy = {};
    if (Value("in_initjoy") == 0 || cls.headless) return;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0 || SDL_NumJoysticks() < 1) {
        Com_PrintAreaDebug(LOG_AREA_INPUT, "\njoystick not found -- no valid joysticks (%x)\n\n", 0);
        return;
    }
    joy.device = SDL_JoystickOpen(0);
    if (!joy.device) {
        Com_PrintAreaDebug(LOG_AREA_INPUT, "\njoystick not found -- invalid joystick capabilities (%x)\n\n", 0);
        return;
    }
    Com_PrintArea(LOG_AREA_INPUT, "\njoystick detected\n\n");
}

void IN_Shutdown()
{
    // Release comes first, while the mouse state still says it is captured. The joystick is closed
    // before its subsystem, and the subsystem is left alone if startup did not get as far as
    // starting it.
    IN_DeactivateMouse();
    if (joy.device) SDL_JoystickClose(joy.device);
    joy = {};
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

void IN_RunFrame()
{
    const int every = static_cast<int>(Value("in_statsframes"));
    // The test for a positive value also keeps the remainder from dividing by zero.
    if (every > 0 && cls.framecount % every == 0) IN_Stats_f();
    if (!in_mouse_state.initialised) return;
    cvar_t* in_mouse = Cvar_Lookup("in_mouse");
    // A changed in_mouse forces a release first. With in_mouse at 0, IN_ActivateMouse merely
    // clears the active flag and leaves SDL's relative mode on, and after that IN_DeactivateMouse
    // would return early.
    if (in_mouse && in_mouse->modified) {
        in_mouse->modified = 0;
        IN_DeactivateMouse();
    }
    if (in_mouse && WantsMouse())
        IN_ActivateMouse();
    else
        IN_DeactivateMouse();
}

void IN_ActivateMouse()
{
    if (!in_mouse_state.initialised) return;
    if (Value("in_mouse") == 0) {
        in_mouse_state.active = false;
        return;
    }
    // IN_RunFrame calls this each frame the mouse is wanted, so an existing capture must be left
    // untouched; otherwise the accumulated motion would be thrown away every time.
    if (in_mouse_state.active) return;
    in_mouse_state.active = true;
    in_mouse_state.accum_x = in_mouse_state.accum_y = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(SDL_TRUE);
    vid_window.mouse_grabbed = true;
    Com_PrintAreaDebug(LOG_AREA_INPUT, "IN_ActivateMouse: relative mouse mode\n");
}

void IN_DeactivateMouse()
{
    if (!in_mouse_state.initialised || !in_mouse_state.active) return;
    // Motion not yet read is discarded, so it cannot turn the view at the next capture.
    in_mouse_state.accum_x = in_mouse_state.accum_y = 0;
    in_mouse_state.active = false;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(SDL_FALSE);
    vid_window.mouse_grabbed = false;
    Com_PrintAreaDebug(LOG_AREA_INPUT, "IN_DeactivateMouse: cursor released\n");
}

void IN_MouseMotion(int dx, int dy)
{
    if (!in_mouse_state.active) return;
    in_mouse_state.accum_x += dx;
    in_mouse_state.accum_y += dy;
    in_mouse_state.total_x += dx;
    in_mouse_state.total_y += dy;
    in_mouse_state.packets++;
}

void IN_ReadMouse(movecmd_t* cmd, bool strafe)
{
    if (!in_mouse_state.active) return;
    const int dx = in_mouse_state.accum_x, dy = in_mouse_state.accum_y;
    // The sums are cleared before the vote menu is considered, so motion spent on its pointer does
    // not also swing the view once the menu closes.
    in_mouse_state.accum_x = in_mouse_state.accum_y = 0;
    if (Vote_MenuOpen()) {   // the captured mouse moves the vote menu's pointer, not the view
        if (dx || dy) Vote_MenuPointer(static_cast<float>(dx), static_cast<float>(dy), true);
        return;
    }
    IN_ApplyMouseMove(dx, dy, cmd, strafe);
}

void IN_ApplyMouseMove(int dx, int dy, movecmd_t* cmd, bool strafe)
{
    float mx = static_cast<float>(dx), my = static_cast<float>(dy);
    // Each move is averaged with the raw one before it, which spreads it over two reads: 10
    // followed by 0 gives 5 and 5. IN_ReadMouse passes zero moves on too, so the second half still
    // arrives.
    if (Value("m_interpolate") != 0) {
        mx = (mx + static_cast<float>(in_mouse_state.previous_x)) * 0.5f;
        my = (my + static_cast<float>(in_mouse_state.previous_y)) * 0.5f;
    }
    in_mouse_state.previous_x = dx;
    in_mouse_state.previous_y = dy;
    const float sensitivity = Value("sensitivity", 3);
    mx *= sensitivity;
    my *= sensitivity;

    // Strafing sends sideways motion to sidemove. lookstrafe does the same, but here just while
    // +mlook is held; freelook alone does not trigger it. With sensitivity 3, m_yaw 0.022 and an
    // averaged move of 5, yaw drops by 5 * 3 * 0.022 = 0.33 degrees.
    if (!strafe && (Value("lookstrafe") == 0 || !in_mouse_state.mlook))
        cl.viewangles[1] -= mx * Value("m_yaw");
    else
        cmd->sidemove = T16(static_cast<float>(cmd->sidemove) + mx * Value("m_side"));
    // Vertical motion becomes pitch under +mlook or freelook, unless strafe is held. The minus
    // sign makes a move away from the player, a negative dy, go forward when m_forward is
    // positive.
    if ((!in_mouse_state.mlook && Value("freelook") == 0) || strafe)
        cmd->forwardmove = T16(static_cast<float>(cmd->forwardmove) - my * Value("m_forward"));
    else
        cl.viewangles[0] += my * Value("m_pitch");
}

// Copies the axis layout from the cvars into joy. Later changes to joy_advanced or the joy_advaxis
// cvars have no effect until this runs again, whereas thresholds and sensitivities are read on
// each use.
void IN_JoyAdvancedUpdate_f()
{
    for (int i = 0; i < kAxes; i++) {
        joy.axis_kind[i] = AXIS_NONE;
        joy.axis_absolute[i] = false;
    }
    if (Value("joy_advanced") != 0) {
        const char* name = Cvar_StringOf("joy_name");
        if (std::strcmp(name, "joystick") != 0) Com_PrintArea(LOG_AREA_INPUT, "\n%s configured\n\n", name);
        for (int i = 0; i < kAxes; i++) {
            const int value = static_cast<int>(Value(kAxisCvars[i]));
            // The low four bits are the kind. A number outside axis_kind_t falls to the default
            // case when applied and does nothing.
            joy.axis_kind[i] = value & 15;
            joy.axis_absolute[i] = (value & kAxisAbsolute) != 0;
        }
    } else {
        joy.axis_kind[0] = AXIS_TURN;
        joy.axis_kind[1] = AXIS_FORWARD;
    }
    joy.configured = true;
}

// A value must exceed its threshold to count, and is then used whole, not measured from the
// threshold. Turning is a rate, so it is multiplied by the frame time unless the axis is absolute;
// movement is a speed and is not. With v 0.5, sensitivity -1, a 0.02 s frame and cl_yawspeed 140,
// yaw changes by -1.4 degrees.
void IN_ApplyJoystickAxes(const float values[6], movecmd_t* cmd, bool strafe, bool run)
{
    if (!joy.configured) IN_JoyAdvancedUpdate_f();
    const float speed = run ? 2.0f : 1.0f;
    const float t = cls.frametime;
    const bool free_look = FreeLook();
    for (int i = 0; i < kAxes; i++) {
        const float v = values[i];
        const float mag = std::fabs(v);
        switch (joy.axis_kind[i]) {
        case AXIS_FORWARD:
            // In the simple layout the forward axis serves as pitch during free look, its
            // direction following the sign of m_pitch. In the advanced layout it keeps moving the
            // player, as AXIS_LOOK is there for pitch.
            if (Value("joy_advanced") == 0 && free_look) {
                if (mag > Value("joy_pitchthreshold")) {
                    const float change = v * Value("joy_pitchsensitivity") * speed * t * Value("cl_pitchspeed");
                    cl.viewangles[0] += Value("m_pitch") < 0 ? -change : change;
                }
            } else if (mag > Value("joy_forwardthreshold")) {
                cmd->forwardmove =
                    T16(cmd->forwardmove + v * Value("joy_forwardsensitivity") * speed * Value("cl_forwardspeed"));
            }
            break;
        case AXIS_LOOK:
            if (free_look && mag > Value("joy_pitchthreshold"))
                cl.viewangles[0] += v * Value("joy_pitchsensitivity") * speed *
                                    (joy.axis_absolute[i] ? 180.0f : t * Value("cl_pitchspeed"));
            break;
        case AXIS_SIDE:
            if (mag > Value("joy_sidethreshold"))
                cmd->sidemove = T16(cmd->sidemove + v * Value("joy_sidesensitivity") * speed * Value("cl_sidespeed"));
            break;
        case AXIS_TURN:
            // Subtracting means that the default joy_sidesensitivity of -1 turns a positive axis
            // value into a positive sidemove.
            if (strafe || (Value("lookstrafe") != 0 && free_look)) {
                if (mag > Value("joy_sidethreshold"))
                    cmd->sidemove =
                        T16(cmd->sidemove - v * Value("joy_sidesensitivity") * speed * Value("cl_sidespeed"));
            } else if (mag > Value("joy_yawthreshold")) {
                cl.viewangles[1] += v * Value("joy_yawsensitivity") * speed *
                                    (joy.axis_absolute[i] ? 180.0f : t * Value("cl_yawspeed"));
            }
            break;
        case AXIS_UP:
            if (mag > Value("joy_upthreshold"))
                cmd->upmove = T16(cmd->upmove + v * Value("joy_upsensitivity") * speed * Value("cl_upspeed"));
            break;
        default:
            break;
        }
    }
}

void IN_ReadJoystick(movecmd_t* cmd, bool strafe, bool run)
{
    if (!joy.device || Value("in_joystick") == 0) return;
    float values[kAxes] = {};
    const int axes = std::min(kAxes, SDL_JoystickNumAxes(joy.device));
    // Dividing by 32768 maps SDL's -32768 to exactly -1 and 32767 to just under 1. Axes the device
    // lacks stay 0.
    for (int i = 0; i < axes; i++) values[i] = static_cast<float>(SDL_JoystickGetAxis(joy.device, i)) / 32768.0f;
    IN_ApplyJoystickAxes(values, cmd, strafe, run);
}

int IN_PovBits(int hundredths)
{
    switch (hundredths) {
    case 0: return 1;
    case 9000: return 2;
    case 18000: return 4;
    case 27000: return 8;
    default: return 0;
    }
}

// Exclusive or picks out the changed bits: going from 1 to 5 leaves 4, a press of the third button
// alone.
void IN_JoyButtonEvents(unsigned buttons, int hat_degrees)
{
    const unsigned changed = buttons ^ joy.previous_buttons;
    for (int i = 0; i < 32; i++) {
        if (!(changed & (1u << i))) continue;
        // Buttons 1 to 4 are JOY1 to JOY4; from 5 on, AUX5 onward.
        const int key = i < 4 ? K_JOY1 + i : K_AUX1 + i;
        // Keys from K_AUX29 up belong to the hat, so higher buttons send nothing.
        if (key >= K_AUX29) break;
        Key_HandleEvent(key, (buttons & (1u << i)) != 0, 0);
    }
    joy.previous_buttons = buttons;
    const int pov = IN_PovBits(hat_degrees);
    // Moving the hat from up to right turns bit 1 into bit 2, which releases K_AUX29 and presses
    // the key after it.
    for (int i = 0; i < 4; i++)
        if ((pov ^ joy.previous_pov) & (1 << i)) Key_HandleEvent(K_AUX29 + i, (pov & (1 << i)) != 0, 0);
    joy.previous_pov = pov;
}

void IN_JoyButtons()
{
    if (!joy.device) return;
    SDL_JoystickUpdate();
    unsigned buttons = 0;
    // The limit of 32 keeps the shift within the bits of the mask.
    const int count = std::min(32, SDL_JoystickNumButtons(joy.device));
    for (int i = 0; i < count; i++)
        if (SDL_JoystickGetButton(joy.device, i)) buttons |= 1u << i;
    // Any angle IN_PovBits does not list means no direction, so a stick without a hat reads as
    // centred.
    int hat = 65535;
    if (SDL_JoystickNumHats(joy.device) > 0) {
        switch (SDL_JoystickGetHat(joy.device, 0)) {
        case SDL_HAT_UP: hat = 0; break;
        case SDL_HAT_RIGHT: hat = 9000; break;
        case SDL_HAT_DOWN: hat = 18000; break;
        case SDL_HAT_LEFT: hat = 27000; break;
        case SDL_HAT_CENTERED: hat = 65535; break;
        default: hat = 4500; break;   // a diagonal: no direction
        }
    }
    IN_JoyButtonEvents(buttons, hat);
}
