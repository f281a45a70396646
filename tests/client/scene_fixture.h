// A client with the engine core started, the screen's commands and cvars registered, and an
// empty classic level (classic limits, blank configstrings, no effects left from before): the
// start of the view and scene tests.
#pragma once

#include "client/cl_local.h"
#include "client/cl_ref.h"
#include "client/scene/scene.h"
#include "common/msg.h"
#include "tests/support/engine_core.h"

namespace dvxtest {

inline void StartClassicClient()
{
    StartCore();
    SCR_Startup();
    cls = {};
    cl = {};
    CL_ResetState();   // effects, temporary entities, beams and flashlights of earlier tests
    MSG_ClassicServerCaps(&cl.caps);
    cl.configstrings.assign(static_cast<size_t>(cl.caps.cs_total) * MAX_CS_CHARS, 0);
}

// The same with 64 client entities, the frame's entity ring, 100 ms server frames and no
// renderer entry points yet: the start of the scene tests.
inline void StartSceneClient()
{
    StartClassicClient();
    cl.entities.assign(64, cl_entity_t{});
    CL_EnsureParseEntities(&cl.caps);
    cls.frame_ms = 100;
    vid_ref_state = {};
}

}  // namespace dvxtest
