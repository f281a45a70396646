// Mouse and joystick: capture through SDL's relative mouse mode, the moves turned into view
// angles and movement for the move commands, the joystick's axes, buttons and hat through
// SDL's joystick API, and input statistics.
#pragma once

#include "shared/state.h"

void IN_Startup();
void IN_Shutdown();
// Per frame: periodic statistics and the mouse captured or released.
void IN_RunFrame();
void IN_ActivateMouse();
void IN_DeactivateMouse();
// A relative mouse move from the window (counted only while captured).
void IN_MouseMotion(int dx, int dy);
// Adds the mouse's movement since the last read (strafe: the strafe button is held).
void IN_ReadMouse(movecmd_t* cmd, bool strafe);
// Turns a mouse move into view angles and movement (the reading's arithmetic).
void IN_ApplyMouseMove(int dx, int dy, movecmd_t* cmd, bool strafe);
// Adds the joystick's state (run: the speed is doubled).
void IN_ReadJoystick(movecmd_t* cmd, bool strafe, bool run);
// Applies axis values -1..1 in the order X, Y, Z, R, U, V (the reading's arithmetic).
void IN_ApplyJoystickAxes(const float values[6], movecmd_t* cmd, bool strafe, bool run);
// Joystick buttons and hat directions become key events.
void IN_JoyButtons();
// The key events of a change of button bits and of a hat direction (exposed for tests).
void IN_JoyButtonEvents(unsigned buttons, int hat_degrees);
// The direction bit of a point-of-view angle (hundredths of degrees): 1 up, 2 right, 4 down,
// 8 left, 0 centred or between.
int IN_PovBits(int hundredths);
void IN_JoyAdvancedUpdate_f();

struct in_mouse_state_t {
    bool initialised;
    bool active;
    int accum_x, accum_y;
    int total_x, total_y;
    unsigned packets;
    int previous_x, previous_y;   // the previous move, for interpolation
    bool mlook;                   // +mlook held
};
extern in_mouse_state_t in_mouse_state;
