// Client demo recording as the connection and the parser drive it.
#pragma once

#include "shared/shared.h"

void CL_DemoStartup();
// Ends a running recording with the end marker (stop, and the end of a connection).
void CL_StopRecording();
// One parsed packet as a record: the message from start to length (its channel header left
// out), without the ranges marked as download data while it was parsed.
void CL_DemoWritePacket(const byte* message, int start, int length);
// Marks message bytes [start, end) of the packet being parsed as download data.
void CL_DemoExcludeRange(int start, int end);
// Bytes written to the running (or last) recording, end marker included.
long CL_DemoBytes();
