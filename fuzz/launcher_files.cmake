# The launcher's readers of outside files: profiles, its settings, mod.ini credits and the
# dynamic symbols of a mod's game library.
file(GLOB launcher_fuzz_sources CONFIGURE_DEPENDS ${SRC}/src/launcher/*.cpp)
list(FILTER launcher_fuzz_sources EXCLUDE REGEX ".*/launcher_(main|window)\\.cpp$")
add_library(dvx_launcher_fuzz STATIC ${launcher_fuzz_sources})
dvx_area_includes(dvx_launcher_fuzz launcher)
# The core reports to the updater (fuzz/zip_update.cmake builds it for the fuzz targets).
target_link_libraries(dvx_launcher_fuzz PUBLIC dvx_shared dvx_launcher_update_fuzz Threads::Threads)
dvx_fuzz(launcher_files launcher_files_fuzz.cpp dvx_launcher_fuzz)
