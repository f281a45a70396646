# The server's own readers of outside data: worldspawn keys and .mdx bounding-box headers.
dvx_fuzz(sv_parse sv_parse_fuzz.cpp dvx_server)
