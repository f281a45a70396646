# Requests of the dedicated console's front end, read from its shared block.
dvx_fuzz(frontend_block frontend_block_fuzz.cpp dvx_sys)
