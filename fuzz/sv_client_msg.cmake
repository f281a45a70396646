# The server's reader of client messages (moves, userinfo, string commands with the sign-on
# commands) fed through a connected slot.
dvx_fuzz(sv_client_msg sv_client_msg_fuzz.cpp dvx_server)
